// The virtual PC: the one interface between the program and the machine it runs on.
//
// The program is written for an IBM PC under DOS: it writes text video memory, programs an
// 8250 UART and the 8259 interrupt controller through I/O ports, installs interrupt handlers in
// the vector table, reads the BIOS tick count and the DOS time of day, and calls DOS for keys,
// files, the environment and programs. This header offers exactly those services, in the PC's
// own terms, and nothing else of the operating system. Behind it stands one installed Machine
// (machine.h): the Linux machine (a terminal through ncursesw, real files, real serial devices
// or the virtual modem) or the headless machine of the tests (in-memory screen, scripted
// keyboard and remote, simulated clock).
//
// Everything here is called from the main flow only, except the interrupt lock, which the
// line keeper also takes when it raises the serial interrupt while the main flow is away.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace pc {

// ---- I/O ports -------------------------------------------------------------------------------
// 0x3F8-0x3FF COM1 UART, 0x2F8-0x2FF COM2 UART, 0x20/0x21 the 8259 command and mask ports,
// 0x3DA the CGA status port (its retrace bit alternates on every read), 0x42/0x43 timer
// channel 2, 0x61 the speaker gate (bits 0 and 1 set sound the terminal bell). Other ports
// read 0xFF and ignore writes.
constexpr uint16_t CGA_STATUS_PORT = 0x3DA;
constexpr uint16_t TIMER_CHANNEL_2_PORT = 0x42;
constexpr uint16_t TIMER_CONTROL_PORT = 0x43;
constexpr uint16_t SPEAKER_GATE_PORT = 0x61;
constexpr uint8_t SPEAKER_ON_BITS = 0x03;  // of the speaker gate: bit 0 timer 2 gate, bit 1 data
uint8_t inp(uint16_t port);
void outp(uint16_t port, uint8_t value);
// String output to a port (the processor's REP OUTSB), for a UART's transmit register: the
// bytes go out in order, each as if written once LSR showed THRE; the run stops at the first
// byte the transmitter cannot take. Returns how many were written.
size_t outp_run(uint16_t port, const uint8_t* data, size_t count);

// The UART's input clock (1.8432 MHz) over 16: the divisor latch gives UART_RATE / divisor
// bit/s, and divisor 0 no line at all.
constexpr long UART_RATE = 115200;
constexpr long divisor_rate(uint16_t divisor) { return divisor == 0 ? 0 : UART_RATE / divisor; }

// ---- Interrupts ------------------------------------------------------------------------------
// The real-mode vector table: 256 slots addressed by byte offset (vector number * 4), so the
// COM1 vector 0x0C is at offset 0x30. Slots hold handlers; at power-on every slot holds the
// machine's own "system" handler, which acknowledges and returns.
using InterruptHandler = void (*)();
InterruptHandler get_vector(uint16_t table_offset);
void set_vector(uint16_t table_offset, InterruptHandler handler);

// The interrupt lock. disable_interrupts() returns whether interrupts were enabled before
// (the processor's flag); enable_interrupts() enables them. They nest: an enable inside a
// section that was already disabled when it began does not open that section early (the lock
// keeps a depth per thread). A handler raised by the machine runs with interrupts disabled.
bool disable_interrupts();
void enable_interrupts();

// The run form of a receive handler, as a UART with a receive FIFO lets a handler empty it in
// one pass: given the bytes the UART holds, in arrival order, it does for each of them what
// the handler does for one interrupt, stops where the handler would leave a byte in RBR, and
// returns how many it took (it acknowledges the controller once for the run). It runs as the
// handler does, with interrupts disabled. The machine calls it only while `handler` itself is
// in the vector slot; a slot holding anything else gets one interrupt per byte.
using ReceiveRunHandler = size_t (*)(const uint8_t* bytes, size_t count);
void set_receive_run(InterruptHandler handler, ReceiveRunHandler run);

// The count of the program's receive buffer, which its receive interrupt raises and its reads
// lower. A wait for a line byte never sleeps while this count is above 0 (the program takes
// the bytes already waiting first, as a drain does); the headless machine keeps its clock
// still while the count moves.
void watch_receive_buffer(const std::atomic<uint16_t>* count);

// ---- Video -----------------------------------------------------------------------------------
constexpr uint16_t MONO_SEGMENT = 0xB000;
constexpr uint16_t COLOUR_SEGMENT = 0xB800;
constexpr int SCREEN_ROWS = 25;
constexpr int SCREEN_COLS = 80;
constexpr int SCREEN_BYTES = SCREEN_ROWS * SCREEN_COLS * 2;  // 4000: character, attribute

// The 4000-byte text buffer at segment 0xB800 or 0xB000 (both give the same buffer).
uint8_t* video_memory(uint16_t segment);
// The BIOS equipment word at 0040:0010: bits 4 and 5 both set mean a monochrome adapter
// (the terminal has no colours), 10 binary an 80x25 colour adapter.
uint16_t equipment_word();

// BIOS video service, interrupt 0x10, page 0.
void bios_set_cursor_type(uint8_t start_line,
                          uint8_t end_line);                 // function 1; start 15, end 0: off
void bios_set_cursor_position(uint8_t row, uint8_t column);  // function 2
// function 6: scroll the window up by `lines`, the rows brought in blank in `attr`.
void bios_scroll_up(uint8_t lines, uint8_t attr, uint8_t top, uint8_t left, uint8_t bottom,
                    uint8_t right);
// function 9: write the character and attribute `count` times from the cursor; the cursor
// does not move; the run continues over row ends and stops at the end of the screen.
void bios_write_char_attr(uint8_t character, uint8_t attr, uint16_t count);
// function 0x0E: teletype output at the cursor; 7 rings the bell.
void bios_teletype(uint8_t character, uint8_t colour);
// function 0x10, subfunction 3: bit 7 of an attribute blinks the character (true, as at power
// on) or brightens the background (false).
void bios_set_blink(bool enabled);

// ---- Keyboard --------------------------------------------------------------------------------
// DOS direct console input (interrupt 0x21, function 6, DL = 0xFF): a waiting byte 0-255, or
// -1. A key without a character code comes as 0 and then its PC scan code. A character typed
// as Unicode arrives as its code page 437 byte. This is the machine's poll: it brings the
// terminal up to date and moves line bytes. An empty poll releases the time slice until input
// arrives only inside a wait that said it waits for input (key_wait, input_wait); any other poll
// (the abort key's, in a loop that waits on the clock or the line) never sleeps, and the loop's own
// timed wait does.
int dos_direct_input();
// The console says when a waiting read for a key begins (true) and ends (false). The headless
// machine fails the test when a waiting read begins with its key script run dry; the Linux
// machine may then sleep until input.
void key_wait(bool waiting);
// A loop says when its wait for a key or a line byte, with no deadline, begins (true) and ends
// (false): terminal mode. The Linux machine may then sleep until either comes.
void input_wait(bool waiting);
// A wait for a line byte says how long it waits at most (milliseconds from now; 0 when it
// ends): the Linux machine's clock reads inside it then sleep until a line byte, a key, a
// signal or that moment, instead of a moment at a time.
void line_wait(unsigned milliseconds);
// A loop that waits on the clock alone (a countdown, the bell's delay) says how long it waits
// at most (0 when it ends): the Linux machine's clock reads inside it then sleep to that
// moment, woken only to serve what the line or a signal brings. Outside a wait that said what
// it waits for, a clock read never sleeps.
void clock_wait(unsigned milliseconds);
// The serial driver's wait for the transmitter (THR empty) says how long it waits at most (0
// when it ends): the Linux machine's clock reads inside it sleep until the line takes bytes
// again, and not at all once the transmitter is free.
void transmitter_wait(unsigned milliseconds);
// BIOS keyboard service 16h function 2: bit 0 right Shift, bit 1 left Shift, bit 2 Ctrl.
uint8_t bios_shift_status();

// ---- DOS console output (display mode 2) -------------------------------------------------------
// DOS direct console output (function 6, DL = the byte): the byte goes to the terminal as is.
void dos_direct_output(uint8_t character);

// ---- The call's capture file ------------------------------------------------------------------
// Bytes received in terminal mode, appended as received to the capture file the user asked
// for (VIRURI_CAPTURE); nothing when there is none. Never fails: a file that cannot be
// written stops the capture and says so on the status row.
void capture_received(const uint8_t* bytes, size_t count);

// ---- Time ------------------------------------------------------------------------------------
// BIOS tick count at 0040:006C: ticks since midnight at 18.2 a second; 0x1800B0 a day.
uint32_t bios_tick_count();
// The same count for a mere look (is the beep still heard?): no idle point, so a loop that only
// looks never gives its time slice away. Counted from an arbitrary start, not from midnight.
uint32_t bios_tick_peek();
struct TimeOfDay {
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    uint8_t hundredths;
};
TimeOfDay dos_get_time();  // DOS function 2Ch
// A timed pause that stands in for the PC's counted busy loops (pacing, DTR drop).
void timed_pause(unsigned milliseconds);

// ---- DOS files -------------------------------------------------------------------------------
// Paths are DOS paths: an optional drive letter and colon, "\" between directories. Drive X
// is the directory VIRURI_DRIVE_X (unset: the directory the program started in); existing
// names are found whatever their case; files are binary. Results: a handle (>= 0), a count,
// or -1 with the error in dos_errno(). Faults that DOS raises as critical errors (a drive whose
// directory does not exist, a read-only file system, an I/O error) first call the
// critical-error vector, which answers Retry (1: the system call is repeated) or unwinds.
enum DosAccess { DOS_READ_ONLY = 0, DOS_WRITE_ONLY = 1, DOS_READ_WRITE = 2 };
int dos_create(const char* path, unsigned permission);  // create or empty; returns a handle
int dos_open(const char* path, int access);
int dos_read(int handle, void* buffer, unsigned count);
int dos_write(int handle, const void* buffer, unsigned count);
int32_t dos_seek(int handle, int32_t offset, int origin);  // 0 start, 1 current, 2 end
// The file's time of last change (DOS function 57h), as seconds since 1970; -1 when unknown.
int64_t dos_file_time(int handle);
// Sets the time of the file's last change (seconds since 1970); 0, or -1 on failure.
int dos_set_file_time(int handle, int64_t seconds);
int dos_close(int handle);
int dos_delete(const char* path);
int dos_errno();                      // error number of the last failure, 0 when none
const char* dos_strerror(int error);  // the system's own text; ENOENT: "No such file or directory"

int dos_get_drive();            // function 19h: 0 = A
void dos_set_drive(int drive);  // function 0Eh
// function 47h: the current directory of drive (0 current, 1 = A) without drive and leading
// backslash, e.g. "DATA\OLD" or "" for the root of the drive. False when it does not fit.
bool dos_get_directory(int drive, char* buffer, size_t size);
bool dos_change_directory(const char* path);  // function 3Bh; may name a drive

// ---- Critical error and Ctrl-Break -----------------------------------------------------------
struct DeviceHeader {
    uint16_t attribute;  // bit 15 set: character device
    char name[8];        // space padded
};
struct CriticalErrorInfo {
    const DeviceHeader* device;
    uint16_t
        flags_drive;  // high byte: flags (bit 7 not a disk error, bit 0 write); low: drive (0 = A)
    uint16_t error_code;  // 0 write-protected, 2 drive not ready, 10 write fault, 11 read fault ...
};
// Returns 1 for Retry. Abort does not return: it throws RecoveryUnwind.
using CriticalErrorHandler = int (*)(const CriticalErrorInfo& info);
CriticalErrorHandler get_critical_error_vector();
void set_critical_error_vector(CriticalErrorHandler handler);  // nullptr: the system's own (fails)
using BreakHandler = void (*)();
BreakHandler get_break_vector();
void set_break_vector(BreakHandler handler);
uint8_t get_break_checking();
void set_break_checking(uint8_t state);

// The one non-local exit: back to the main operation's recovery point with the value -1.
// Thrown by an Abort in the critical-error dialog, and by the machine at a poll after SIGTERM
// or SIGHUP, so that the program ends in order.
struct RecoveryUnwind {
    int value = -1;
};

// ---- The far end's echo -----------------------------------------------------------------------
// True while the far end of the line behind COM`port` (1 or 2) has agreed to echo what it is
// sent (a telnet host's WILL ECHO); false when it has not, or the line cannot tell.
bool far_end_echoes(int port);

// ---- The line's front panel ------------------------------------------------------------------
// A note of the program's about the line (what the far end seems to speak), shown where the
// machine shows the line's state and results (its status row, the terminal's title) and told
// at the end as the run's last line problem. Nothing else changes.
void line_note(const char* text);
// The file transfer protocol in force, shown with the line's state ("ZMODEM"; empty: none).
void line_protocol(const char* text);

// The program's session on the line (what it speaks with the far end, since when, its keys),
// shown where the machine shows the line's state; empty: none.
void line_session(const char* text);

// ---- Environment and programs ----------------------------------------------------------------
const char* env_get(const char* name);  // nullptr when unset
// "NAME=value" sets, "NAME=" removes. The entry is referenced, not copied: keep it alive.
void env_put(const char* entry);
// Runs a program with the given arguments (argv[0] included, nullptr-terminated) and waits for
// it; the terminal is handed over to it and taken back afterwards. Returns its exit status, or
// -1 when it could not be started.
int spawn_wait(const char* program, char* const argv[]);

// Ends the process with the code (DOS function 4Ch); the terminal is restored.
[[noreturn]] void dos_exit(int code);

}  // namespace pc
