// The program's link for the exchanges: the serial port, the console and the transfer file.
#pragma once

#include <cstdint>

#include "console/console.h"
#include "screens/notice.h"
#include "serial/com.h"
#include "serial/line_io.h"
#include "services/ufile.h"
#include "shell/messages.h"
#include "transfer/transfer.h"

// Told on the line's status while the default mode meets a far end that speaks only the CRC
// variants (it asks with 'C', or sends 1024-byte blocks).
constexpr const char* CRC_HINT = "the far end speaks XMODEM-CRC/1K: set VIRURI_XMODEM=crc";

struct ProgramLink {
    void reset_input() { com_reset_input(); }
    void putc(uint8_t byte) { com_putc(byte); }
    void put(const uint8_t* bytes, int count) { com_write(bytes, count); }
    int take(uint8_t* buffer, int maximum) { return com_read(buffer, maximum); }
    // A byte already waiting is taken at once, as com_getc_wait would; only an empty buffer
    // starts a timed wait (and its clock reads).
    int getc_wait(int seconds) {
        const int byte = com_getc();
        return byte >= 0 ? byte : com_getc_wait(seconds);
    }
    int getc_wait_hundredths(int hundredths) {
        const int byte = com_getc();
        return byte >= 0 ? byte : com_getc_wait_hundredths(hundredths);
    }
    void drain() { com_drain(); }
    long bits_per_second() { return speed_index_rate(serial_port.speed_index); }
    bool abort_requested() { return ::abort_requested(); }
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
    bool carrier() { return com_carrier() != 0; }
    // Hundredths of a second since midnight, for the progress shown while a transfer runs.
    int64_t hundredths() {
        const uint32_t t = pack_time_of_day();
        return ((t >> 24) * 3600 + ((t >> 16) & 0xFF) * 60 + ((t >> 8) & 0xFF)) * 100 + (t & 0xFF);
    }
};
