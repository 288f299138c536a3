// A headless PC whose drive A (the settings directory as delivered) is a fresh temporary
// directory, with the file table made and the built-in settings in force.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "console/console.h"
#include "fresh_program.h"
#include "host_files.h"
#include "platform/dos/dos_files.h"
#include "platform/headless/headless.h"
#include "screens/notice.h"
#include "services/ufile.h"
#include "settings/settings.h"
#include "temp_dir.h"

namespace settings_test {

class SettingsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        fresh_program();
        headless::set_drive_directory('A', drive_a.string());
        set_notice_line(22, attr_bright);
        con_start();
        ufile_init(FILE_SLOTS);
    }
    void TearDown() override {
        pc::hw::clear_file_faults();
        uclose_all();
    }

    std::filesystem::path settings_path() const { return drive_a / "vrdset.dat"; }

    void write_settings_file(const std::string& bytes) const {
        std::ofstream out(settings_path(), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    std::string read_settings_file() const { return read_host(settings_path()); }

    static std::string image(const SettingsRecord& record) {
        return std::string(reinterpret_cast<const char*>(&record), sizeof(record));
    }

    TempDir drive_{"vrdset_test"};
    std::filesystem::path drive_a = drive_.path();
};

}  // namespace settings_test
