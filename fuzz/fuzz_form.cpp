// Any keys, as raw keyboard bytes, against the settings form with its field checks: the form
// only ends by F1 or F2, whenever it waits for a key the cursor stands on a field, each field
// of the record ends within its width whenever the form has ended, and nothing outside the
// record changes (the configuration block, the line parameters and the port block are compared
// with their state before the keys; the ends of the record itself are watched by the address
// sanitizer's guard zones).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "console/config_block.h"
#include "console/console.h"
#include "console/keys.h"
#include "fuzz_keys.h"
#include "fuzz_support.h"
#include "platform/headless/headless.h"
#include "screens/form.h"
#include "screens/layout.h"
#include "screens/notice.h"
#include "serial/com.h"
#include "services/ufile.h"
#include "settings/settings.h"
#include "settings/settings_screen.h"
#include "shell/program.h"

namespace {

std::vector<fuzz_keys::FieldSpan> fields;

void watch_cursor() {
    if (headless::cursor_visible() && !fuzz_keys::cursor_on_a_field(fields)) __builtin_trap();
}

// The state beside the record that editing it must leave alone.
struct Neighbours {
    ConfigBlock config_block;
    LineParams params;
    SerialPortBlock port;

    static Neighbours now() {
        Neighbours n;
        std::memcpy(&n.config_block, &config(), sizeof n.config_block);
        std::memcpy(&n.params, &line_params, sizeof n.params);
        std::memcpy(&n.port, &serial_port, sizeof n.port);
        return n;
    }
    bool same_as(const Neighbours& other) const {
        return std::memcmp(&config_block, &other.config_block, sizeof config_block) == 0 &&
               std::memcmp(&params, &other.params, sizeof params) == 0 &&
               std::memcmp(&port, &other.port, sizeof port) == 0;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    const std::vector<std::string> keys = fuzz_keys::keystrokes(data, size);

    headless::Options options;
    options.time_limit_ms = static_cast<int64_t>(keys.size() + 50) * fuzz_keys::SPACING_MS + 60000;
    headless::reset(options);
    program_reset();
    set_notice_line(22, attr_bright);
    con_start();
    ufile_init(FILE_SLOTS);
    reset_settings();
    apply_settings();

    fields.clear();
    fuzz_keys::collect_fields(0, 0, SETTINGS_LAYOUT, fields);
    con_clear_screen();
    draw_layout(0, 0, SETTINGS_LAYOUT, 0);
    fuzz_keys::type_spaced(keys);

    const Neighbours before = Neighbours::now();
    const IdleHook saved_hook = con_idle_hook;
    con_idle_hook = watch_cursor;
    try {
        for (;;) {
            const int key = edit_form(0, 0, SETTINGS_LAYOUT, SETTINGS_CHECKS);
            if (key != KEY_ACCEPT && key != KEY_QUIT) __builtin_trap();
            require_record_terminated();
        }
    } catch (const headless::ScriptExhausted&) {
    } catch (const headless::TimeLimitExceeded&) {
    } catch (const headless::ProcessExit&) {
    }
    con_idle_hook = saved_hook;
    if (!Neighbours::now().same_as(before)) __builtin_trap();
    uclose_all();
    return 0;
}
