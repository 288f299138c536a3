// A headless PC with the port installed from the built-in settings, and a recorder that
// watches the message line from the console's idle hook: every empty key poll (the abort-key
// test once a second while counting down, every wait for a key) notes what row 22 shows, so
// a test can read the whole sequence of notices afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/text.h"
#include "console/console.h"
#include "fresh_program.h"
#include "platform/headless/headless.h"
#include "screens/layout.h"
#include "screens/notice.h"
#include "serial/com.h"
#include "services/ufile.h"
#include "settings/settings.h"

namespace calls_test {

struct Seen {
    int64_t at_ms;
    std::string notice;  // row 22 without trailing blanks
    int16_t call_active;
    uint16_t pacing;
    bool call_menu_shown;  // the call menu's last item is on the screen
};

inline std::vector<Seen>& seen() {
    static std::vector<Seen> list;
    return list;
}

inline std::string trimmed(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

inline void record_screen() {
    Seen now{headless::now_ms(), trimmed(headless::row_text(22)), line_params.call_active,
             tx_pacing,
             headless::row_text(11).find("0. Return to VIRURI Main Menu") != std::string::npos};
    std::vector<Seen>& list = seen();
    if (list.empty() || list.back().notice != now.notice ||
        list.back().call_active != now.call_active || list.back().pacing != now.pacing ||
        list.back().call_menu_shown != now.call_menu_shown) {
        list.push_back(now);
    }
}

inline bool any_seen(bool (*test)(const Seen&)) {
    for (const Seen& s : seen())
        if (test(s)) return true;
    return false;
}

class CallFixture : public ::testing::Test {
protected:
    void SetUp() override {
        fresh_program();
        set_notice_line(22, attr_bright);
        con_start();
        ufile_init(FILE_SLOTS);
        copy_bounded(settings_record.phone_number, "5551234", sizeof(settings_record.phone_number));
        apply_settings();
        // The menu area as the main menu leaves it: below the banner.
        menu_top = 3;
        menu_left = 0;
        menu_bottom = 22;
        menu_right = 79;
        seen().clear();
        con_idle_hook = record_screen;
    }
    void TearDown() override { con_idle_hook = nullptr; }

    static headless::Remote& modem() { return headless::remote(1); }
    // The UART hands gathered bytes to the line at the next idle point; a clock read is one.
    static std::string sent_bytes() {
        pc::dos_get_time();
        return modem().sent_bytes();
    }
    static const std::vector<headless::SentByte>& sent() {
        pc::dos_get_time();
        return modem().sent();
    }
};

}  // namespace calls_test
