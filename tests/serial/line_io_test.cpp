// Timed line input and output on the simulated clock.
#include "serial/line_io.h"

#include <string>

#include "serial_fixture.h"

namespace {

// One byte per field with the hour on top, so later times give larger numbers. 12:35:05.20 becomes
// 0x0C230514.
uint32_t packed(int h, int m, int s, int hs) {
    return static_cast<uint32_t>(h) << 24 | m << 16 | s << 8 | hs;
}

class LineIo : public SerialTest {
protected:
    // Each call starts a fresh program at the given time, so a test can run several start times in
    // a loop without one case leaving bytes or clock time to the next.
    void at(pc::TimeOfDay t) {
        headless::Options options;
        options.start_time = t;
        start(options);
        apply(1);
    }
};

// The first case adds 10 to 55 seconds, and 65 becomes one minute and 5 seconds. The second
// carries twice, 12:59:68 to 12:60:08 to 13:00:08.
TEST_F(LineIo, DeadlinesCarryOnceIntoMinutesAndHours) {
    struct Case {
        pc::TimeOfDay start;
        int seconds;
        uint32_t deadline;
    };
    const Case cases[] = {
        {{12, 34, 55, 20}, 10, packed(12, 35, 5, 20)},
        {{12, 59, 58, 0}, 10, packed(13, 0, 8, 0)},
        {{12, 0, 0, 0}, 1, packed(12, 0, 1, 0)},
        {{23, 59, 55, 0}, 10, packed(24, 0, 5, 0)},  // hours are not wrapped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        at(c.start);
        EXPECT_EQ(make_deadline(c.seconds), c.deadline);
    }
}

// The starts make the wait cross a minute, an hour and midnight. The wait must be strictly longer
// than 10 seconds, with 100 ms allowed for the last polls.
TEST_F(LineIo, GetcWaitGivesUpJustAfterTheDeadline) {
    const pc::TimeOfDay starts[] = {
        {12, 34, 55, 20}, {12, 59, 58, 0}, {23, 59, 55, 0}, {23, 59, 59, 99}};
    for (const auto& s : starts) {
        SCOPED_TRACE(s.hour * 100 + s.second);
        at(s);
        int64_t begin = now();
        EXPECT_EQ(com_getc_wait(10), -1);
        int64_t waited = now() - begin;
        EXPECT_GT(waited, 10000);
        EXPECT_LE(waited, 10100);
    }
}

TEST_F(LineIo, WaitingByteReturnedAtOnce) {
    at({12, 0, 0, 0});
    headless::remote(1).send("x");
    idle();
    int64_t begin = now();
    EXPECT_EQ(com_getc_wait(10), 'x');
    EXPECT_LE(now() - begin, 10);  // the one clock read that builds the deadline
}

TEST_F(LineIo, ByteArrivingDuringTheWaitEndsIt) {
    at({12, 0, 0, 0});
    // The byte is due halfway through the six-second wait. The checks below use the absolute
    // clock, which counts from the fresh start.
    headless::remote(1).send_at(now() + 3000, "y");
    EXPECT_EQ(com_getc_wait(6), 'y');
    EXPECT_GE(now(), 3000);
    EXPECT_LT(now(), 3100);
}

TEST_F(LineIo, WaitSecondsEndsAtTheDeadline) {
    // The second start makes a one-second wait cross midnight, where the hour of the clock and
    // that of the deadline can differ.
    for (const pc::TimeOfDay& s : {pc::TimeOfDay{12, 0, 0, 50}, pc::TimeOfDay{23, 59, 59, 50}}) {
        SCOPED_TRACE(s.hour);
        at(s);
        int64_t begin = now();
        wait_seconds(1);
        EXPECT_GE(now() - begin, 1000);
        EXPECT_LE(now() - begin, 1060);
    }
}

TEST_F(LineIo, DrainReturnsAboutASecondAfterTheLastByte) {
    at({12, 0, 0, 0});
    // Bytes come at 0, 300 and so on up to 2700 ms. Each gap is shorter than the second of silence
    // that com_drain waits for, so the end is expected at about 3700 ms.
    for (int i = 0; i < 10; ++i) headless::remote(1).send_at(300 * i, "d");
    com_drain();
    EXPECT_GE(now(), 2700 + 1000);
    EXPECT_LE(now(), 2700 + 1100);
    EXPECT_EQ(com_getc(), -1);
}

TEST_F(LineIo, DrainDiscardsWhatIsWaitingAtOnceThenWaitsASecond) {
    at({12, 0, 0, 0});
    headless::remote(1).send(std::string(503, 'w'));  // a burst already in the buffer
    idle();
    // Taken after idle has delivered the burst, so the second of silence is measured from the last
    // byte rather than from the send.
    const int64_t last_byte = now();
    com_drain();
    EXPECT_GE(now(), last_byte + 1000);
    EXPECT_LE(now(), last_byte + 1100);
    EXPECT_EQ(com_getc(), -1);
}

TEST_F(LineIo, DrainOfALineThatNeverFallsSilentIsBounded) {
    at({12, 0, 0, 0});
    // The bytes keep coming until 99.5 seconds, 500 ms apart, so silence cannot end the drain. It
    // has to stop by its own limit of about 30 seconds.
    for (int i = 0; i < 200; ++i) headless::remote(1).send_at(500 * i, "n");
    com_drain();
    EXPECT_GE(now(), 30000);
    EXPECT_LE(now(), 31100);
}

TEST_F(LineIo, ReadTakesWhatIsWaitingUpToTheMaximum) {
    at({12, 0, 0, 0});
    uint8_t buffer[100];
    // With nothing waiting the result is a count of 0, unlike com_getc, which gives -1.
    EXPECT_EQ(com_read(buffer, 40), 0);
    headless::remote(1).send(std::string(60, 'a') + std::string(40, 'b'));
    idle();
    EXPECT_EQ(com_read(buffer, 40), 40);
    // Of the 100 bytes 40 are taken, which leaves 20 of 'a' and 40 of 'b' in the ring.
    EXPECT_EQ(ring_buffer.count.load(), 60);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 40), std::string(40, 'a'));
}

TEST_F(LineIo, WriteSendsInOrder) {
    at({12, 0, 0, 0});
    const uint8_t text[] = {'A', 'T', 'D', '5', '\r'};
    EXPECT_EQ(com_write(text, 0), 0);
    EXPECT_EQ(com_write(text, 5), 5);
    idle();
    EXPECT_EQ(headless::remote(1).sent_bytes(), "ATD5\r");
}

TEST_F(LineIo, WriteOfARunLongerThanTheTransmitterHoldsSendsItAllInOrder) {
    at({12, 0, 0, 0});
    std::string text;
    // 31 is odd, so the sequence runs through all 256 byte values before it repeats. A lost,
    // doubled or swapped byte therefore shows in the comparison, and zero and control bytes are
    // covered too.
    for (int i = 0; i < 3000; ++i) text.push_back(static_cast<char>(i * 31 % 256));
    EXPECT_EQ(com_write(reinterpret_cast<const uint8_t*>(text.data()), 3000), 3000);
    idle();
    EXPECT_EQ(headless::remote(1).sent_bytes(), text);
}

}  // namespace
