// program_reset puts the program's globals back to their values as the program loads, after
// a run that has changed them all.
#include <gtest/gtest.h>

#include <cstring>

#include "console/config_block.h"
#include "console/console.h"
#include "console/keys.h"
#include "platform/headless/headless.h"
#include "screens/form.h"
#include "screens/layout.h"
#include "screens/line_editor.h"
#include "screens/notice.h"
#include "serial/com.h"
#include "services/ufile.h"
#include "settings/settings.h"
#include "shell/program.h"
#include "transfer/protocol_setting.h"
#include "transfer/transfer.h"

namespace {

// Gives the globals values that differ from those at load; a value equal to its load value would
// let the check below pass without any reset. A new global needs a line here and one in the test.
void spoil_everything() {
    // Static, because field_checks and exit_keys keep pointers to these arrays after the function
    // has returned.
    static const FieldCheck checks[] = {{nullptr, nullptr}};
    static const int keys[] = {KEY_ENTER, 0};
    set_notice_line(22, attr_bright);
    con_start();
    console.cursor_row = 12;
    con_idle_hook = [] {};
    config().display_mode = 2;
    config().transfer_dir[0] = 'Q';
    menu_top = 3;
    menu_last_zero = false;
    exit_keys = keys;
    field_checks = checks;
    ufile_init(FILE_SLOTS);
    file_not_found = 1;
    com_select_port(2);
    tx_pacing = 15000;
    ring_buffer.count.store(7);
    std::strcpy(settings_record.phone_number, "5550199");
    line_params.call_active = 1;
    line_params.speed_index = 15;
    transfer_file = 3;
    std::strcpy(transfer_name, "X.vrd");
    transfer_protocol = protocol_of(xmodem::Mode::one_k);
}

// The first reset gives the spoiling a known start; the second is the one under test.
TEST(ProgramReset, EveryGlobalIsBackAtItsLoadValue) {
    headless::reset();
    program_reset();
    spoil_everything();
    // Files are closed through the file library while its state from ufile_init still stands,
    // before the resets.
    uclose_all();
    headless::reset();
    program_reset();

    EXPECT_EQ(notice_row, 23);
    EXPECT_EQ(notice_attr, attr_normal);
    EXPECT_EQ(console.cursor_row, 0);
    EXPECT_EQ(con_idle_hook, nullptr);
    EXPECT_EQ(config().display_mode, 0);
    EXPECT_STREQ(config().transfer_dir, "A:");
    EXPECT_EQ(menu_top, 0);
    EXPECT_TRUE(menu_last_zero);
    // exit_keys is a pointer, so looking at its keys shows that it points to the default list
    // again and no longer to the spoiled one.
    EXPECT_EQ(exit_keys[0], KEY_ENTER);
    EXPECT_EQ(exit_keys[1], KEY_ACCEPT);
    EXPECT_EQ(field_checks, nullptr);
    EXPECT_EQ(file_not_found, 0);
    EXPECT_EQ(serial_port.port_number, 0);
    EXPECT_EQ(serial_port.installed, 0);
    EXPECT_EQ(tx_pacing, 0);
    EXPECT_EQ(ring_buffer.count.load(), 0);
    EXPECT_STREQ(settings_record.phone_number, "");
    EXPECT_STREQ(settings_record.baud_rate, "1200");
    EXPECT_EQ(line_params.call_active, 0);
    EXPECT_EQ(line_params.speed_index, 8);
    // -1 stands for no transfer file, so a reset to plain zero would be wrong here.
    EXPECT_EQ(transfer_file, -1);
    EXPECT_STREQ(transfer_name, "");
    EXPECT_EQ(transfer_protocol, Protocol::checksum);
}

}  // namespace
