// The program's side of a YMODEM batch: the files the batch names, made in the transfer
// directory; each file's progress (progress.h) starts as its block 0 is taken.
//
// The first file of a received batch goes into the file the Receive File screen made under
// the typed name; every further one gets the sender's name made safe and unique
// (safe_names.h). A file is reported as it ends: whole, cut to the length it was announced
// with, or short of it; a file of which no byte came is deleted, so no empty file stays
// behind, and so is the typed name's file when the batch brought no file at all.
#pragma once

#include <cstdint>

#include "transfer/ymodem.h"

void batch_start();                                       // a receive's batch starts
bool batch_begin_file(const ymodem::FileHeader& header);  // false: the file cannot be made
void batch_end_file(const ymodem::FileResult& result);
// After the batch: the typed name's file removed when no file came; the closing notice when
// the batch ended whole, or when a block out of order ended it (the other ends have said
// theirs).
void batch_finish(ymodem::BatchEnd end, int files);
