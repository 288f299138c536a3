// The message line and the function-key line: notices that stay (notice), notices that wait
// for Enter (notice_wait), yes/no questions, letter choices, and the line that names the keys
// ending a screen.
#pragma once

using AttrOperation = void (*)();

extern int notice_row;
extern AttrOperation notice_attr;

void reset_notice_line();  // row 23, normal attribute, as the program loads
void set_notice_line(int row, AttrOperation attribute);  // only attr_normal/reverse/bright
void clear_notice();
void notice(const char* text);
void notice_wait(const char* text);
void show_key_line(int row, const char* accept_text, const char* quit_text);
void show_save_quit_line();
int read_yes_no();
int ask_yes_no(const char* text);                   // 1 yes, 0 no
int ask_choice(char& answer, const char* letters);  // returns the key that ended it
