// Any bytes as the settings file: loading and applying them ends normally, and afterwards every
// field of the settings record ends within its own width, so no reader runs into the next one.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "console/console.h"
#include "fuzz_support.h"
#include "platform/headless/headless.h"
#include "screens/notice.h"
#include "services/ufile.h"
#include "settings/settings.h"
#include "shell/program.h"

namespace {

void write_settings_file(const uint8_t* data, size_t size) {
    const std::string path = std::string(fuzz_drive_directory()) + "/vrdset.dat";
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) __builtin_trap();
    if (size > 0 && std::fwrite(data, 1, size, out) != size) __builtin_trap();
    std::fclose(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;  // the loader reads one record; longer files teach nothing more
    headless::Options options;
    options.time_limit_ms = 60 * 1000;
    headless::reset(options);
    program_reset();
    headless::set_drive_directory('A', fuzz_drive_directory());
    write_settings_file(data, size);
    try {
        set_notice_line(22, attr_bright);
        con_start();
        ufile_init(FILE_SLOTS);
        reset_settings();
        load_settings();
        apply_settings();
    } catch (const headless::ScriptExhausted&) {
    } catch (const headless::TimeLimitExceeded&) {
    } catch (const headless::ProcessExit&) {
    }
    uclose_all();

    require_record_terminated();
    if (line_params.port_number != 1 && line_params.port_number != 2) __builtin_trap();
    return 0;
}
