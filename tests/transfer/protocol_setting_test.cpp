// VIRURI_PROTOCOL and its older name VIRURI_XMODEM.
#include "transfer/protocol_setting.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// One row of the table: the two environment values to set before the call, and the outcome
// expected. The test compares chosen only in rows where accepted is true; a refused row is held to
// the starting value instead.
struct ProtocolCase {
    const char* label;
    const char* protocol;  // nullptr: unset
    const char* xmodem;    // nullptr: unset
    bool accepted;
    Protocol chosen;
};
void PrintTo(const ProtocolCase& c, std::ostream* os) { *os << c.label; }

// A null value removes the variable instead of setting it to "", so the table can tell unset from
// empty, as the older_empty row does.
void put(const char* name, const char* value) {
    if (value == nullptr)
        unsetenv(name);
    else
        setenv(name, value, 1);
}

class ProtocolSetting : public ::testing::TestWithParam<ProtocolCase> {};

TEST_P(ProtocolSetting, ReadsBothNames) {
    put("VIRURI_PROTOCOL", GetParam().protocol);
    put("VIRURI_XMODEM", GetParam().xmodem);
    // The starting value differs from checksum, so the unset row passes only if the call really
    // writes checksum, and a refused row shows that the setting was left as it was.
    transfer_protocol = Protocol::one_k;
    const char* problem = read_protocol_setting();
    // Both names are cleared before the checks, because a failing ASSERT_NE returns from the test
    // at once and would leave them set for later tests.
    unsetenv("VIRURI_PROTOCOL");
    unsetenv("VIRURI_XMODEM");
    if (GetParam().accepted) {
        EXPECT_EQ(problem, nullptr);
        EXPECT_EQ(transfer_protocol, GetParam().chosen);
    } else {
        // This has to be an ASSERT: the next line builds a std::string from problem, which is
        // undefined for a null pointer.
        ASSERT_NE(problem, nullptr);
        EXPECT_EQ(std::string(problem).find('\n'), std::string::npos);
        EXPECT_EQ(transfer_protocol, Protocol::one_k);
    }
    // The setting is a global that outlives this test, so it is put back to checksum.
    transfer_protocol = Protocol::checksum;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, ProtocolSetting, ::testing::Values(
    ProtocolCase{"unset",          nullptr,   nullptr,    true,  Protocol::checksum},
    ProtocolCase{"zmodem",         "zmodem",  nullptr,    true,  Protocol::zmodem},
    ProtocolCase{"ymodem_upper",   "YMODEM",  nullptr,    true,  Protocol::ymodem},
    ProtocolCase{"one_k",          "1K",      nullptr,    true,  Protocol::one_k},
    ProtocolCase{"older_name",     nullptr,   "crc",      true,  Protocol::crc},
    ProtocolCase{"both_agree",     "crc",     "CRC",      true,  Protocol::crc},
    ProtocolCase{"older_empty",    "zmodem",  "",         true,  Protocol::zmodem},
    ProtocolCase{"both_differ",    "zmodem",  "crc",      false, Protocol::checksum},
    ProtocolCase{"unknown",        "kermit",  nullptr,    false, Protocol::checksum},
    ProtocolCase{"older_no_zmodem", nullptr,  "zmodem",   false, Protocol::checksum}),
    [](const auto& param_info) { return std::string(param_info.param.label); });
// clang-format on

TEST(ProtocolSetting, NamesForTheStatusRowAndTheXmodemModes) {
    EXPECT_STREQ(protocol_name(Protocol::checksum), "XMODEM");
    EXPECT_STREQ(protocol_name(Protocol::crc), "XMODEM-CRC");
    EXPECT_STREQ(protocol_name(Protocol::one_k), "XMODEM-1K");
    EXPECT_STREQ(protocol_name(Protocol::ymodem), "YMODEM");
    EXPECT_STREQ(protocol_name(Protocol::zmodem), "ZMODEM");
    // Starts at a value other than one_k, so the mode seen below can only have come from the call.
    xmodem::Mode mode = xmodem::Mode::checksum;
    EXPECT_TRUE(xmodem_mode_of(Protocol::one_k, mode));
    EXPECT_EQ(mode, xmodem::Mode::one_k);
    EXPECT_FALSE(xmodem_mode_of(Protocol::zmodem, mode));
}

}  // namespace
