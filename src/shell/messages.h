// The message catalogue: the program's fixed user messages, shown by number in one of four ways.
#pragma once

enum MessageKind { MSG_PRINT = 1, MSG_QUESTION = 2, MSG_NOTICE_WAIT = 3, MSG_NOTICE = 4 };

constexpr int MESSAGE_COUNT = 32;
extern const char* const MESSAGES[MESSAGE_COUNT];

int show_message(int number, int kind);
