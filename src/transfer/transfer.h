// File transfer: the send and receive screens with their file-name checks, and the XMODEM
// receiver and sender.
#pragma once

#include <cstdint>

#include "screens/form.h"
#include "screens/layout.h"

extern int16_t transfer_file;  // file number of the open transfer file, -1 when none
extern char transfer_name[13];
extern char file_name_field[13];

extern const LayoutEntry SEND_LAYOUT[];
extern const LayoutEntry RECEIVE_LAYOUT[];
extern const LayoutEntry SEND_NAME_GROUP[];  // keys of the two name checks
extern const LayoutEntry RECEIVE_NAME_GROUP[];
// The two screens' file-name checks, handed to the form of a transfer screen.
extern const FieldCheck TRANSFER_CHECKS[];

void reset_transfer();  // no transfer file, empty names, checksum XMODEM, as the program loads
int transfer_screen(const LayoutEntry* layout);
int check_send_name();
int check_receive_name();
void receive_file();
void send_file();
void close_transfer_file();
// ZMODEM started by the host in terminal mode: a receive into the transfer disk, the Send File
// screen, and the outcome shown again on the message line once the terminal is back.
void receive_from_host();
void send_to_host();
void show_host_outcome();
// The directory of the disk last used on a transfer screen ("A:" as the program loads).
const char* transfer_dir_prefix();
