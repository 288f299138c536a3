// The program's link for the exchanges: the serial port, the console and the transfer file.
#pragma once

#include <cstdint>

#include "console/console.h"
#include "screens/notice.h"
#include "serial/com.h"
#include "serial/line_io.h"
#include "services/ufile.h"
#include "shell/messages.h"
#include "transfer/far_protocol.h"
#include "transfer/transfer.h"
#include "transfer/xmodem.h"

// A drain after a bad block or a non-ACK answer ends after a second of quiet, or after this
// long of input that never pauses (a NAK flood), so that ten such rounds stay under half a
// minute.
constexpr int DRAIN_NOISE_LIMIT_SECONDS = 2;
// Told on the line's status while the default mode meets a far end that speaks only the CRC
// variants (it asks with 'C', or sends 1024-byte blocks).
constexpr const char* CRC_HINT = "the far end speaks XMODEM-CRC/1K: set VIRURI_XMODEM=crc";

// The program's link for the exchanges: the serial port, the console and the transfer file.
// Every wait watches the abort key and the carrier at each of its idle points, and ends at
// once when either stops the transfer. The carrier is watched only when it was up as the
// transfer began (a cable without carrier detect never has it); once it drops, or the abort
// key comes, the link is stopped for good: its waits give no byte, its drain returns at once.
struct ProgramLink {
    ProgramLink() : watch_carrier_(com_carrier() != 0) {}

    void reset_input() { com_reset_input(); }
    void putc(uint8_t byte) { com_putc(byte); }
    void put(const uint8_t* bytes, int count) { com_write(bytes, count); }
    int take(uint8_t* buffer, int maximum) {
        return stop_ == xmodem::Stop::none ? com_read(buffer, maximum) : 0;
    }
    // A byte already waiting is taken at once, as com_getc_wait would; only an empty buffer
    // starts a timed wait (and its clock reads).
    int getc_wait(int seconds) { return wait(seconds, 0); }
    int getc_wait_hundredths(int hundredths) { return wait(0, hundredths); }
    void drain() {
        if (stop_ == xmodem::Stop::none) com_drain_watched(DRAIN_NOISE_LIMIT_SECONDS, watch());
    }
    long bits_per_second() { return speed_index_rate(serial_port.speed_index); }
    xmodem::Stop stop() {
        look_outside();
        return stop_;
    }
    void clear_line(int row) { con_clear_line(row); }
    void notice(const char* text) { ::notice(text); }
    void notice_wait(const char* text) { ::notice_wait(text); }
    void show_message(int number, int kind) { ::show_message(number, kind); }
    int write(const uint8_t* buffer, unsigned count) {
        return uwrite(transfer_file, buffer, count);
    }
    int read(uint8_t* buffer, unsigned count) { return uread(transfer_file, buffer, count); }
    // The far end asks for, or sends, what only the CRC modes speak: the line's status says
    // which setting would talk to it, once a transfer.
    void far_end_speaks_crc() {
        if (crc_noted_) return;
        crc_noted_ = true;
        pc::line_note(CRC_HINT);
    }
    bool crc_noted_ = false;
    // The abort key, for the exchanges that ask for it on its own.
    bool abort_requested() { return stop() == xmodem::Stop::abort_key; }
    // What the far end's bytes show of its protocol (far_protocol.h).
    void heard_noise(uint8_t byte) { lookout_.noise(byte); }
    void heard_block_zero() { lookout_.block_zero(); }
    void heard_long_start() { lookout_.long_start(); }
    void heard_block_one(bool long_block) { lookout_.block_one(long_block); }
    bool far_protocol_heard() const { return lookout_.heard; }
    xmodem::steps::Heard heard_before_request(int byte) { return lookout_.before_request(byte); }
    far_protocol::Lookout lookout_;
    // The carrier, for the exchanges that watch it on their own.
    bool carrier() { return com_carrier() != 0; }
    // Hundredths of a second since midnight, for the progress shown while a transfer runs.
    int64_t hundredths() {
        const uint32_t t = pack_time_of_day();
        return ((t >> 24) * 3600 + ((t >> 16) & 0xFF) * 60 + ((t >> 8) & 0xFF)) * 100 + (t & 0xFF);
    }

private:
    int wait(int seconds, int hundredths) {
        if (stop_ != xmodem::Stop::none) return -1;
        const int byte = com_getc();
        if (byte >= 0) return byte;
        const int got = com_getc_wait_watched(seconds, hundredths, watch());
        return got >= 0 ? got : -1;
    }
    WaitWatch watch() { return WaitWatch{stopped, this}; }
    static bool stopped(void* link) { return static_cast<ProgramLink*>(link)->look_outside(); }
    // True once the transfer is stopped; looks at the key and the carrier while it is not.
    bool look_outside() {
        if (stop_ != xmodem::Stop::none) return true;
        if (::abort_requested()) {
            stop_ = xmodem::Stop::abort_key;
        } else if (watch_carrier_ && com_carrier() == 0) {
            stop_ = xmodem::Stop::call_ended;
        }
        return stop_ != xmodem::Stop::none;
    }

    bool watch_carrier_;
    xmodem::Stop stop_ = xmodem::Stop::none;
};
