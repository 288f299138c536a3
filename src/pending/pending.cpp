// Weak stand-ins for operations whose subsystems are still being built, so that every test
// program and the program itself link while the subsystems land one by one. A real definition
// anywhere replaces its stand-in. This file goes away once everything is built.
#include "calls/calls.h"
#include "calls/modem_commands.h"
#include "platform/dos_files.h"
#include "platform/machine.h"
#include "platform/serial_hw.h"
#include "serial/com.h"
#include "services/critical_error.h"
#include "services/ufile.h"
#include "settings/settings.h"
#include "settings/settings_screen.h"
#include "transfer/transfer.h"

#define WEAK __attribute__((weak))

namespace pc::hw {
WEAK bool is_serial_port(uint16_t) { return false; }
WEAK uint8_t serial_in(uint16_t) { return 0xFF; }
WEAK void serial_out(uint16_t, uint8_t) {}
WEAK void serial_poll() {}
WEAK uint64_t serial_activity() { return 0; }
WEAK int serial_wake_fd() { return -1; }
WEAK int64_t serial_next_event_ms() { return INT64_MAX; }
WEAK void serial_reset() {}
WEAK void serial_shutdown() {}
WEAK void files_reset() {}
}  // namespace pc::hw

namespace pc {
WEAK InterruptHandler get_vector(uint16_t) { return nullptr; }
WEAK void set_vector(uint16_t, InterruptHandler) {}
WEAK bool disable_interrupts() { return true; }
WEAK void enable_interrupts() {}
WEAK CriticalErrorHandler get_critical_error_vector() { return nullptr; }
WEAK void set_critical_error_vector(CriticalErrorHandler) {}
WEAK BreakHandler get_break_vector() { return nullptr; }
WEAK void set_break_vector(BreakHandler) {}
WEAK uint8_t get_break_checking() { return 0; }
WEAK void set_break_checking(uint8_t) {}
}  // namespace pc

// Files and faults.
int16_t file_not_found WEAK = 0;
WEAK void ufile_init(int) {}
WEAK void uclose_all() {}
WEAK void set_file_dir(const char*) {}
WEAK void restore_file_dir() {}
WEAK int uopen(const char*, int, int) { return -1; }
WEAK int ucreat(const char*, int, int) { return -1; }
WEAK int uread(int, void*, unsigned) { return -1; }
WEAK int uwrite(int, const void*, unsigned) { return -1; }
WEAK void uclose(int) {}
WEAK int udelete(const char*) { return -1; }

// Serial line.
WEAK void com_release() {}
WEAK void com_select_port(uint8_t) {}
WEAK void com_set_line(uint8_t) {}
WEAK int com_set_speed(uint8_t) { return -1; }
WEAK int com_putc(uint8_t b) { return b; }
WEAK int com_getc() { return -1; }
WEAK int com_carrier() { return 0; }
WEAK void com_reset_input() {}
WEAK void com_drop_dtr() {}

// Settings and calls.
SettingsRecord settings_record WEAK = {};
LineParams line_params WEAK = {0, 1, 8, 1, 3};
WEAK void load_settings() {}
WEAK void save_settings() {}
WEAK void apply_settings() {}
WEAK void dial_number() {}
WEAK void answer_call() {}
WEAK void hang_up() {}
WEAK void call_menu() {}
WEAK void terminal_mode() {}
WEAK void modem_send(const char*) {}
WEAK int check_modem_type() { return 1; }
WEAK void settings_screen() {}

// Transfer.
int16_t transfer_file WEAK = -1;
WEAK void receive_file() {}
WEAK void send_file() {}
WEAK int check_send_name() { return 1; }
WEAK int check_receive_name() { return 1; }
