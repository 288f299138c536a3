// A headless PC whose drive A (the settings directory as delivered) is a fresh temporary
// directory, with the file table made and the built-in settings in force.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "console/console.h"
#include "platform/dos_files.h"
#include "platform/headless/headless.h"
#include "screens/notice.h"
#include "services/ufile.h"
#include "settings/settings.h"

namespace settings_test {

class SettingsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vrdset_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        drive_a = pattern;
        headless::reset();
        headless::set_drive_directory('A', drive_a.string());
        set_notice_line(22, attr_bright);
        con_start();
        ufile_init(FILE_SLOTS);
        reset_settings();
    }
    void TearDown() override {
        pc::hw::clear_file_faults();
        uclose_all();
        std::error_code ignored;
        std::filesystem::remove_all(drive_a, ignored);
    }

    std::filesystem::path settings_path() const { return drive_a / "vrdset.dat"; }

    void write_settings_file(const std::string& bytes) const {
        std::ofstream out(settings_path(), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    std::string read_settings_file() const {
        std::ifstream in(settings_path(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    static std::string image(const SettingsRecord& record) {
        return std::string(reinterpret_cast<const char*>(&record), sizeof(record));
    }

    std::filesystem::path drive_a;
};

}  // namespace settings_test
