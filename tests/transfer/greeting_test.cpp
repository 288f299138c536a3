// Our sender meeting a receiver that speaks ZMODEM: its greeting (a ZRINIT header) ends the
// send at once with the hint and the cancel, in every XMODEM mode and in YMODEM; anything
// less than a whole header with a good CRC changes nothing.
#include "transfer/ymodem.h"
#include "transfer/zmodem_frames.h"
#include "transfer_fixture.h"

namespace transfer_test {
namespace {

using xmodem::NAK;

// A ZMODEM receiver's greeting as it goes on the line: the hex ZRINIT header.
std::string greeting(uint8_t type = zmodem::ZRINIT) {
    const zmodem::Header header =
        zmodem::flags_header(type, zmodem::CANFDX | zmodem::CANOVIO | zmodem::CANFC32);
    uint8_t out[zmodem::HEADER_ROOM];
    const int count = zmodem::encode_hex_header(header, out);
    return std::string(reinterpret_cast<const char*>(out), static_cast<size_t>(count));
}

// The greeting with one of its CRC digits changed.
std::string damaged_greeting() {
    std::string bytes = greeting();
    const size_t digit = bytes.find('\r') - 1;
    bytes[digit] = bytes[digit] == '0' ? '1' : '0';
    return bytes;
}

const std::string ZMODEM_CANCEL = std::string(10, '\x18') + std::string(10, '\b');

class SendToZmodem : public TransferFixture {
protected:
    // Runs "Send File" of a small file in `protocol`, with `arrival` from the far end two
    // seconds in, every block acknowledged; notes when the first CAN went out.
    void send(Protocol protocol, const std::string& arrival) {
        write_file("OUT.vrd", pattern(300, 4));
        transfer_protocol = protocol;
        cancel_at = -1;
        receiver = ScriptedReceiver{};
        receiver.check_bytes = protocol == Protocol::checksum ? 1 : 2;
        receiver.attach(remote());
        auto collect = remote().on_byte;
        remote().on_byte = [this, collect](uint8_t byte, int64_t at) {
            if (byte == xmodem::CAN && cancel_at < 0) cancel_at = at;
            collect(byte, at);
        };
        type_name("OUT");
        arrived_at = headless::now_ms() + 2000;
        remote().send_at(arrived_at, arrival);
        send_file();
    }
    ScriptedReceiver receiver;
    int64_t arrived_at = 0;
    int64_t cancel_at = -1;
};

TEST_F(SendToZmodem, GreetingEndsTheSendAtOnceWithTheHintAndTheCancel) {
    const Protocol protocols[] = {Protocol::checksum, Protocol::crc, Protocol::one_k,
                                  Protocol::ymodem};
    // Some receivers say a few words before their greeting: within the waits' limit.
    const std::string arrivals[] = {greeting(), "rz\r" + greeting()};
    for (const Protocol protocol : protocols) {
        for (const std::string& arrival : arrivals) {
            SCOPED_TRACE(std::string(protocol_name(protocol)) + " " + arrival.substr(0, 3));
            SetUp();
            send(protocol, arrival);
            EXPECT_EQ(sent(), ZMODEM_CANCEL);  // no block, no request answered
            EXPECT_TRUE(noticed("The far end speaks ZMODEM")) << all_notices();
            EXPECT_FALSE(noticed("Remote System Not Responding")) << all_notices();
            EXPECT_GE(cancel_at, arrived_at);
            EXPECT_LT(cancel_at, arrived_at + 1000);  // not the waits' minute
            TearDown();
        }
    }
}

// In the checksum mode every other arrival ends as it always has: bytes that are no NAK are
// failed waits, and the eleventh ends the send; a NAK after them still starts it.
TEST_F(SendToZmodem, AnythingButAWholeGreetingKeepsTheChecksumModesEnds) {
    struct Case {
        const char* what;
        std::string arrival;
        bool sends;  // a NAK came within the limit: the file goes out
    };
    const Case cases[] = {
        {"greeting with a bad crc", damaged_greeting(), false},
        {"a sender's greeting", greeting(zmodem::ZRQINIT), false},
        {"the start of one in text",
         "**\x18"
         "B01 is what it said\r\n",
         false},
        {"the limit inside a look-alike",
         "123456789**\x18"
         "B0100000023",
         false},
        {"a header cut by a NAK",
         "**\x18"
         "B01\x15",
         true},
        {"C requests", "CCCCCCCCCCCC", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        send(Protocol::checksum, c.arrival);
        EXPECT_FALSE(noticed("The far end speaks")) << all_notices();
        EXPECT_EQ(noticed("Remote System Not Responding. "), !c.sends) << all_notices();
        if (!c.sends) {
            EXPECT_EQ(sent(), "");
        }
        EXPECT_EQ(noticed("Send Complete. "), c.sends) << all_notices();
        TearDown();
    }
}

// A single CAN of line noise just before the YMODEM receiver's 'C': the byte looked at after
// the CAN is still the request, and the file goes out at once.
TEST_F(SendToZmodem, YmodemRequestAfterALoneCanIsStillTheRequest) {
    send(Protocol::ymodem,
         "\x18"
         "C");
    ASSERT_FALSE(sent().empty()) << all_notices();
    EXPECT_EQ(static_cast<uint8_t>(sent()[0]), xmodem::SOH);
    EXPECT_EQ(static_cast<uint8_t>(sent()[1]), 0);  // block 0
    EXPECT_EQ(static_cast<uint8_t>(sent()[2]), 0xFF);
}

}  // namespace
}  // namespace transfer_test
