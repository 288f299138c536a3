// The main operation: start-up with the title screen, the main menu loop, the two recovery
// points to which an Abort of the critical-error dialog unwinds, and the orderly shutdown that
// releases the serial port, the transfer file, the files with their handlers and the console,
// in the reverse order of their installation.
#include "shell/program.h"

#include <cstring>

#include "calls/call_screen.h"
#include "calls/calls.h"
#include "console/config_block.h"
#include "console/console.h"
#include "platform/pc.h"
#include "screens/banner.h"
#include "screens/form.h"
#include "screens/layout.h"
#include "screens/line_editor.h"
#include "screens/notice.h"
#include "serial/com.h"
#include "services/critical_error.h"
#include "services/shell_escape.h"
#include "services/ufile.h"
#include "settings/settings.h"
#include "settings/settings_screen.h"
#include "shell/messages.h"
#include "transfer/transfer.h"

const MenuItem main_menu[] = {
    {"Dial", nullptr},
    {"Answer", nullptr},
    {"Hang up", nullptr},
    {"Continue Call", nullptr},
    {"View/Change Settings", nullptr},
    {"Return to System", nullptr},
    {nullptr, nullptr},
};

const LayoutEntry TITLE_LAYOUT[] = {
    layout_rule(2, 16, "-", 45),
    layout_rule(4, 16, "-", 45),
    layout_rule(15, 3, "-", 73),
    layout_rule(20, 3, "-", 73),
    layout_text(3, 16, "K I N W R I G H T"),
    layout_text(6, 27, "A GENEALOGICAL MANAGEMENT"),
    layout_text(7, 34, "SYSTEM FOR"),
    layout_text(8, 32, "HOME COMPUTERS"),
    layout_text(16, 24, "Copyright (C) KINWRIGHT Software"),
    layout_text(17, 3, "All rights reserved.  This program and its documentation may not be"),
    layout_text(18, 3, "copied, in whole or in part, except for the owner's own back-up copies."),
    layout_text(19, 3, "Telephone charges for every call placed are the user's responsibility."),
    layout_end(),
};

namespace {

// The start directory stays the file library's prefix for the whole run; it is copied out of
// the block bounded by its field.
char start_prefix[sizeof(ConfigBlock::start_dir) + 1];

// Each step of the shutdown runs to its end: an Abort from inside one (a failing close, say)
// goes on with the next step instead of leaving the program without its way out.
template <typename Step>
void shutdown_step(Step step) {
    try {
        step();
    } catch (const pc::RecoveryUnwind&) {
    }
}

[[noreturn]] void leave_from_running() {
    shutdown_step(com_release);
    shutdown_step(close_transfer_file);
    program_exit();
}

}  // namespace

void program_reset() {
    reset_console();
    reset_config_block();
    reset_menu_bounds();
    reset_notice_line();
    reset_line_editor();
    reset_form();
    reset_serial_port();
    reset_error_handlers();
    reset_shell_escape();
    reset_file_library();
    reset_settings();
    reset_transfer();
    reset_call_screen();
    std::memset(start_prefix, 0, sizeof start_prefix);
}

void program_main() {
    int running = 1;

    // Before the first recovery point there is nothing to release but the files and the
    // console: an Abort there ends the program as one at the first recovery point does.
    try {
        program_start();
    } catch (const pc::RecoveryUnwind&) {
        program_exit();
    }

    // First recovery point: the serial port is not installed yet.
    try {
        load_settings();
        apply_settings();
    } catch (const pc::RecoveryUnwind&) {
        program_exit();
    }

    // Second recovery point: the serial port is installed.
    try {
        while (running == 1) {
            menu_top = 3;
            menu_left = 0;
            menu_bottom = 22;
            menu_right = 79;
            con_clear_screen();
            draw_layout(0, 0, BANNER_LAYOUT, 0);
            int choice = menu_choose(main_menu, nullptr, "MAIN MENU");
            switch (choice) {
            case 1:
                dial_number();
                break;
            case 2:
                answer_call();
                break;
            case 3:
                hang_up();
                break;
            case 4:
                call_menu();
                break;
            case 5:
                settings_screen();
                break;
            default:
                running = 0;
                break;
            }
        }
        if (line_params.call_active == 1 && !call_is_gone() &&
            show_message(TEXT_HANG_UP_CURRENT_CALL, MSG_QUESTION)) {
            hang_up();
        } else {
            con_clear_line(22);
        }
    } catch (const pc::RecoveryUnwind&) {
    }
    leave_from_running();
}

int program_start() {
    set_notice_line(22, attr_bright);
    con_start();
    show_title_screen("Y V A   C O M M U N I C A T I O N S", "Release 2.1");
    ufile_init(4);
    set_file_dir(config_text(config().start_dir, start_prefix));
    notice_wait("");
    return 1;
}

void show_title_screen(const char* title, const char* release) {
    con_clear_screen();
    con_goto(11, (80 - static_cast<int>(std::strlen(title))) / 2);
    con_puts(title);
    con_goto(14, (80 - static_cast<int>(std::strlen(release))) / 2);
    con_puts(release);
    draw_layout(0, 0, TITLE_LAYOUT, 0);
}

void program_exit() {
    con_clear_screen();
    shutdown_step(uclose_all);
    con_stop();
    pc::dos_exit(0);
}
