// Random key streams against the settings form: wherever the keys lead, the cursor waits only
// inside a field, nothing is written outside a field's buffer, and afterwards valid values and
// F1 still end the screen.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/keys.h"
#include "platform/headless/headless.h"
#include "screens/form.h"
#include "screens/key_script.h"
#include "screens/layout.h"
#include "settings/settings.h"
#include "settings/settings_fixture.h"
#include "settings/settings_screen.h"

namespace {

using key_script::KEY_STROKES;
using key_script::strokes;

// ---- A copy of the settings form whose every field has guard bytes on both sides.

constexpr int GUARD = 16;
constexpr char GUARD_BYTE = '\x5A';

template <size_t WIDTH>
struct GuardedField {
    char front[GUARD];
    char text[WIDTH];
    char back[GUARD];

    void fill(const char* value) {
        std::memset(front, GUARD_BYTE, GUARD);
        std::memset(back, GUARD_BYTE, GUARD);
        std::memset(text, 0, WIDTH);
        std::memcpy(text, value, strnlen(value, WIDTH - 1));
    }
    bool intact() const {
        for (int i = 0; i < GUARD; ++i)
            if (front[i] != GUARD_BYTE || back[i] != GUARD_BYTE) return false;
        return true;
    }
    LayoutEntry entry(uint8_t row, uint8_t column) {
        return layout_field(row, column, text, static_cast<uint8_t>(WIDTH));
    }
};

GuardedField<2> g_port;
GuardedField<6> g_baud;
GuardedField<2> g_echo;
GuardedField<21> g_prefix, g_suffix, g_hangup, g_answer;
GuardedField<31> g_phone;
GuardedField<36> g_modem;

const LayoutEntry G_BAUD_GROUP[] = {layout_text(0, 24, "Baud Rate:"), g_baud.entry(0, 35),
                                    layout_end()};
const LayoutEntry G_ECHO_GROUP[] = {layout_text(0, 23, "Local Echo:"), g_echo.entry(0, 35),
                                    layout_end()};
const LayoutEntry G_MODEM_GROUP[] = {layout_text(0, 23, "Modem Type:"), g_modem.entry(0, 35),
                                     layout_end()};
const LayoutEntry G_PORT_GROUP[] = {layout_text(0, 22, "Serial Port:"), g_port.entry(0, 35),
                                    layout_end()};
// clang-format off
const LayoutEntry GUARDED_LAYOUT[] = {
    layout_group(5, 0, G_BAUD_GROUP),  layout_text(6, 21, "Phone Number:"),
    g_phone.entry(6, 35),              layout_group(7, 0, G_ECHO_GROUP),
    layout_group(8, 0, G_MODEM_GROUP), layout_group(9, 0, G_PORT_GROUP),
    g_prefix.entry(12, 35),            g_suffix.entry(13, 35),
    g_hangup.entry(14, 35),            g_answer.entry(15, 35),
    layout_end(),
};
// clang-format on

std::mt19937 verdicts;
int random_verdict() { return verdicts() % 3 != 0; }  // rejects one time in three

// clang-format off
const FieldCheck GUARDED_CHECKS[] = {
    {G_BAUD_GROUP, random_verdict}, {G_ECHO_GROUP, random_verdict},
    {G_MODEM_GROUP, random_verdict}, {G_PORT_GROUP, random_verdict},
    {nullptr, nullptr},
};
// clang-format on

// ---- Where the cursor may wait: on a field's positions 0 to its limit.

struct FieldSpan {
    int row;
    int column;
    int length;
};

void collect_fields(int row, int column, const LayoutEntry* table, std::vector<FieldSpan>& out) {
    for (const LayoutEntry* e = table; e->row != LAYOUT_END; ++e) {
        if ((e->flags & LF_LEAF) == 0)
            collect_fields(row + e->row, column + e->column, e->nested, out);
        else if ((e->flags & LF_DISPLAY_ONLY) == 0 && e->kind == 0)
            out.push_back({row + e->row, column + e->column, e->length});
    }
}

std::vector<FieldSpan> allowed;
std::vector<std::string> strays;
int waits_seen = 0;

// Runs while the program waits for a key.
void watch_cursor() {
    if (!headless::cursor_visible()) return;
    ++waits_seen;
    const int row = headless::cursor_row();
    const int col = headless::cursor_col();
    for (const FieldSpan& f : allowed)
        if (row == f.row && col >= f.column && col < f.column + f.length) return;
    if (strays.size() < 10)
        strays.push_back(std::to_string(row) + "," + std::to_string(col) + "\n" +
                         headless::screen_dump());
}

// One random key as raw bytes: named keys, printable characters and arbitrary codes.
std::string random_key(std::mt19937& rng) {
    const unsigned pick = rng() % 10;
    if (pick < 4) return key_script::stroke(KEY_STROKES[rng() % std::size(KEY_STROKES)].code);
    if (pick < 8) return std::string(1, static_cast<char>(32 + rng() % 95));
    if (pick == 8) return headless::extended(static_cast<uint8_t>(rng() % 256));
    return std::string(1, static_cast<char>(1 + rng() % 255));
}

class SettingsFormFuzz : public settings_test::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        saved_hook = con_idle_hook;
        strays.clear();
        waits_seen = 0;
    }
    void TearDown() override {
        con_idle_hook = saved_hook;
        SettingsFixture::TearDown();
    }

    // Types the keys one at a time (so that the program waits before each) and runs the form
    // over and over until they are used up; the fields stay as the keys left them.
    static void run_random_keys(const LayoutEntry* layout, const FieldCheck* checks, unsigned seed,
                                int count) {
        // Keys further apart than a beep lasts, so that none is taken without a wait before it.
        constexpr int64_t SPACING_MS = 200;
        std::mt19937 rng(seed);
        int64_t at = headless::now_ms();
        for (int i = 0; i < count; ++i) headless::type_at(at += SPACING_MS, random_key(rng));
        // The last form ends normally, so that the keys run out in a fresh form's first field.
        headless::type_at(at += SPACING_MS, key_script::stroke(KEY_QUIT));
        waits_seen = 0;
        allowed.clear();
        collect_fields(0, 0, layout, allowed);
        con_idle_hook = watch_cursor;
        try {
            for (;;) {
                const int result = edit_form(0, 0, layout, checks);
                ASSERT_TRUE(result == KEY_ACCEPT || result == KEY_QUIT) << result;
            }
        } catch (const headless::ScriptExhausted&) {
        }
        con_idle_hook = saved_hook;
    }

    static IdleHook saved_hook;
};
IdleHook SettingsFormFuzz::saved_hook = nullptr;

TEST_F(SettingsFormFuzz, NothingIsWrittenOutsideAFieldAndTheCursorStaysInTheFields) {
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
        SCOPED_TRACE(seed);
        g_port.fill("1");
        g_baud.fill("1200");
        g_echo.fill("Y");
        g_prefix.fill("~+++~ATD");
        g_suffix.fill("|");
        g_hangup.fill("~+++~ATH|ATS0=0|");
        g_answer.fill("~+++~ATS0=1|");
        g_phone.fill("123456789012345678901234567890");
        g_modem.fill("Hayes Smartmodem");
        verdicts.seed(seed);
        draw_layout(0, 0, GUARDED_LAYOUT, 0);
        run_random_keys(GUARDED_LAYOUT, GUARDED_CHECKS, seed, 3000);
        EXPECT_GT(waits_seen, 3000);  // one wait at least before every key
        EXPECT_TRUE(strays.empty()) << "cursor outside the fields at " << strays.front();
        EXPECT_TRUE(g_port.intact());
        EXPECT_TRUE(g_baud.intact());
        EXPECT_TRUE(g_echo.intact());
        EXPECT_TRUE(g_prefix.intact());
        EXPECT_TRUE(g_suffix.intact());
        EXPECT_TRUE(g_hangup.intact());
        EXPECT_TRUE(g_answer.intact());
        EXPECT_TRUE(g_phone.intact());
        EXPECT_TRUE(g_modem.intact());
    }
}

TEST_F(SettingsFormFuzz, AfterRandomKeysValidValuesAndAcceptEndTheScreen) {
    for (unsigned seed : {11u, 12u, 13u}) {
        SCOPED_TRACE(seed);
        reset_settings();
        con_clear_screen();
        draw_layout(0, 0, SETTINGS_LAYOUT, 0);
        run_random_keys(SETTINGS_LAYOUT, SETTINGS_CHECKS, seed, 2000);
        EXPECT_GT(waits_seen, 2000);
        EXPECT_TRUE(strays.empty()) << "cursor outside the fields at " << strays.front();

        // The screen starts at "Baud Rate:"; fill in valid values and accept from the port.
        headless::type(strokes({KEY_CLEAR_TO_END, '1', '2', '0', '0', KEY_ENTER,  // speed
                                KEY_ENTER,                                        // number
                                KEY_CLEAR_TO_END, 'Y', KEY_ENTER,                 // echo
                                KEY_ENTER,                                        // modem type
                                KEY_CLEAR_TO_END, '2', KEY_ACCEPT}));             // port
        std::filesystem::remove(settings_path());
        EXPECT_NO_THROW(settings_screen());
        EXPECT_EQ(headless::keys_left(), 0u);
        EXPECT_EQ(read_settings_file().size(), 161u);
        EXPECT_STREQ(settings_record.baud_rate, "1200");
        EXPECT_STREQ(settings_record.local_echo, "Y");
        EXPECT_STREQ(settings_record.port, "2");
        EXPECT_EQ(line_params.port_number, 2);
        // Every field of the record still ends within its width.
        const SettingsRecord& r = settings_record;
        EXPECT_LT(strnlen(r.phone_number, sizeof r.phone_number), sizeof r.phone_number);
        EXPECT_LT(strnlen(r.modem_type, sizeof r.modem_type), sizeof r.modem_type);
        EXPECT_LT(strnlen(r.dial_prefix, sizeof r.dial_prefix), sizeof r.dial_prefix);
        EXPECT_LT(strnlen(r.answer_sequence, sizeof r.answer_sequence), sizeof r.answer_sequence);
    }
}

}  // namespace
