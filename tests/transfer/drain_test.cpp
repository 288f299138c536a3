// The second of quiet that both ends wait for after a bad answer or a repeated block, with a
// burst of bytes already waiting: the burst is discarded at once and the answer comes about a
// second after its last byte, in time for the far end, which then goes on.
#include "transfer_fixture.h"

namespace transfer_test {
namespace {

using xmodem::ACK;
using xmodem::NAK;

class Drain : public TransferFixture {};

TEST_F(Drain, RepeatedBlockWithABurstBehindIsAnsweredASecondAfterTheBurst) {
    const std::string one = pattern(128, 1);
    const std::string two = pattern(128, 2);
    const std::string burst = block(1, one) + std::string(500, 'z');
    int64_t burst_at = -1;
    std::deque<std::string> replies = {block(1, one), burst, block(2, two), eot()};
    remote().on_byte = [&](uint8_t byte, int64_t at) {
        record_notice();
        if ((byte == NAK || byte == ACK) && !replies.empty()) {
            if (replies.front() == burst) burst_at = at;
            remote().send(replies.front());  // all of it at once, as a fast line gives it
            replies.pop_front();
        }
    };
    type_name("BURST");
    receive_file();

    EXPECT_EQ(sent(), bytes({NAK, ACK, ACK, ACK, ACK}));
    EXPECT_EQ(read_file("BURST.vrd"), one + two);
    EXPECT_TRUE(noticed("Receive Complete.  2 Blocks Received.")) << all_notices();
    ASSERT_GE(burst_at, 0);
    const auto& s = remote().sent();
    const int64_t answer_at = s[2].at_ms;  // the ACK of the repeated block
    EXPECT_GE(answer_at - burst_at, 1000);
    EXPECT_LE(answer_at - burst_at, 1500);
}

TEST_F(Drain, SenderGivenALongWrongAnswerResendsASecondAfterIt) {
    write_file("LONG.vrd", pattern(200, 4));
    const std::string wrong(300, 'q');
    int64_t wrong_at = -1;
    size_t units = 0;
    std::string pending;
    remote().on_byte = [&](uint8_t byte, int64_t at) {
        record_notice();
        if (pending.empty() && byte != xmodem::SOH && byte != xmodem::EOT) return;
        pending.push_back(static_cast<char>(byte));
        if (pending[0] != static_cast<char>(xmodem::EOT) && pending.size() < 132) return;
        pending.clear();
        if (++units == 1) {
            wrong_at = at;
            remote().send(wrong);  // a 300-byte answer that is not an ACK
        } else {
            remote().send(std::string(1, static_cast<char>(ACK)));
        }
    };
    type_name("LONG");
    remote().send_at(headless::now_ms() + 2000, std::string(1, NAK));
    send_file();

    EXPECT_TRUE(noticed("Non-ACK Received. ")) << all_notices();
    EXPECT_TRUE(noticed("Send Complete. ")) << all_notices();
    ASSERT_GE(wrong_at, 0);
    const auto& s = remote().sent();
    ASSERT_GT(s.size(), 133u);
    const int64_t resent_at = s[132].at_ms;  // the repeat's SOH
    EXPECT_GE(resent_at - wrong_at, 1000);
    EXPECT_LE(resent_at - wrong_at, 1500);
}

}  // namespace
}  // namespace transfer_test
