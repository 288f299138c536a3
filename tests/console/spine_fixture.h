// A fresh headless PC and program with the console started, for the tests of the console and of the
// screens built on it. The configuration block is restored after each test, so a test may patch it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "console/config_block.h"
#include "console/console.h"
#include "platform/headless/headless.h"
#include "shell/program.h"

class SpineTest : public ::testing::Test {
protected:
    void SetUp() override {
        program_reset();
        start();
    }
    void TearDown() override { config() = saved_config_; }

    // Resets the machine and the console and starts the console again, e.g. after a patch.
    void start(const headless::Options& options = {}) {
        headless::reset(options);
        reset_console();  // the patched block stays
        con_start();
    }

    // The text of a row from a column on, trailing blanks removed.
    static std::string text_at(int row, int column = 0) {
        std::string text = headless::row_text(row).substr(column);
        return text.substr(0, text.find_last_not_of(' ') + 1);
    }

    static void expect_cursor(int row, int column) {
        EXPECT_EQ(console.cursor_row, row);
        EXPECT_EQ(console.cursor_col, column);
        EXPECT_EQ(headless::cursor_row(), row);
        EXPECT_EQ(headless::cursor_col(), column);
    }

private:
    ConfigBlock saved_config_ = config();
};
