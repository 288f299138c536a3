// Critical-error and Ctrl-Break handling: a device or disk fault during a system call is
// answered by a question on the message line ("...  Abort or Retry? "); Retry repeats the
// call, Abort resumes at the main flow's recovery point. Ctrl-Break does nothing.
#pragma once

#include "platform/pc.h"

constexpr int CRITICAL_ERROR_TEXT_COUNT = 13;
extern const char* const CRITICAL_ERROR_TEXTS[CRITICAL_ERROR_TEXT_COUNT];

void reset_error_handlers();  // nothing saved, not installed, as the program loads
void install_error_handlers();
void remove_error_handlers();
int critical_error_dialog(const pc::CriticalErrorInfo& info);  // 1 retry; Abort throws
void break_handler();
