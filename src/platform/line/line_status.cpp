// The state of the lines, kept for the status row.
#include "platform/line/line_status.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/line/line_record.h"

namespace pc::line_status {
namespace {

struct PortStatus {
    bool opened = false;
    char behind[TEXT_SIZE] = {};
    unsigned speed = 0;
    bool dtr = false;
    bool carrier = false;
    char note[32] = {};
    char result[TEXT_SIZE] = {};
};

std::mutex status_mutex;
PortStatus ports[2];
int shown_port = 0;  // the port posted to last, 0 before any
char problem[TEXT_SIZE + 8] = {};
char record[TEXT_SIZE] = {};   // the capture's state, shown at the end of the row
char session[TEXT_SIZE] = {};  // the program's session, shown before it
char protocol[16] = {};        // the file transfer protocol chosen, after the line's format
std::atomic<uint64_t> changes{0};

PortStatus& port_of(int port) { return ports[port == 2 ? 1 : 0]; }
int number_of(int port) { return port == 2 ? 2 : 1; }

// Copies text, cut to fit, with control characters (a device path may hold anything) as "?".
void copy_shown(char* out, size_t size, const char* text) {
    size_t i = 0;
    for (; text != nullptr && text[i] != '\0' && i + 1 < size; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        out[i] = c < 32 || c == 127 ? '?' : static_cast<char>(c);
    }
    out[i] = '\0';
}

// Caller holds status_mutex.
void changed(int port) {
    shown_port = number_of(port);
    changes.fetch_add(1, std::memory_order_release);
}

// The line's part of the row. Caller holds status_mutex.
void format_line(char* out, size_t size) {
    out[0] = '\0';
    if (shown_port == 0) return;
    const PortStatus& p = port_of(shown_port);
    if (!p.opened) return;
    char speed[16] = "-";
    if (p.speed != 0) std::snprintf(speed, sizeof speed, "%u", p.speed);
    const char* gap = p.result[0] ? "  " : "";
    const char* note_gap = p.note[0] ? "  " : "";
    const char* protocol_gap = protocol[0] ? " " : "";
    // The result and its reason matter most: when the whole row does not fit, the line's
    // state is told more briefly, then by the port alone, before the result is cut.
    int length = std::snprintf(out, size, "COM%d %s  %s 8N1%s%s  DTR %s  CD %s%s%s%s%s", shown_port,
                               p.behind, speed, protocol_gap, protocol, p.dtr ? "on" : "off",
                               p.carrier ? "on" : "off", note_gap, p.note, gap, p.result);
    if (length >= 0 && static_cast<size_t>(length) < size) return;
    length =
        std::snprintf(out, size, "COM%d %s DTR%c CD%c%s%s%s%s", shown_port, speed,
                      p.dtr ? '+' : '-', p.carrier ? '+' : '-', note_gap, p.note, gap, p.result);
    if (length >= 0 && static_cast<size_t>(length) < size) return;
    std::snprintf(out, size, "COM%d%s%s%s%s", shown_port, note_gap, p.note, gap, p.result);
}

}  // namespace

void post_line(int port, const char* behind) {
    std::lock_guard<std::mutex> lock(status_mutex);
    PortStatus& p = port_of(port);
    p.opened = true;
    copy_shown(p.behind, sizeof p.behind, behind);
    p.note[0] = '\0';
    p.result[0] = '\0';
    changed(port);
}

void post_speed(int port, unsigned bits_per_second) {
    std::lock_guard<std::mutex> lock(status_mutex);
    PortStatus& p = port_of(port);
    if (p.speed == bits_per_second && shown_port == number_of(port)) return;
    p.speed = bits_per_second;
    changed(port);
}

void post_dtr(int port, bool raised) {
    {
        std::lock_guard<std::mutex> lock(status_mutex);
        PortStatus& p = port_of(port);
        if (p.dtr == raised && shown_port == number_of(port)) return;
        p.dtr = raised;
        changed(port);
    }
    line_record::trace_note(port, raised ? "DTR on" : "DTR off");
}

// Carrier is read at every look at the modem status register: a change only is news, and it
// does not make its port the one shown.
void post_carrier(int port, bool present) {
    {
        std::lock_guard<std::mutex> lock(status_mutex);
        PortStatus& p = port_of(port);
        if (p.carrier == present) return;
        p.carrier = present;
        changes.fetch_add(1, std::memory_order_release);
    }
    line_record::trace_note(port, present ? "CD on" : "CD off");
}

void post_result(int port, const char* text, bool is_problem) {
    char shown[TEXT_SIZE];
    {
        std::lock_guard<std::mutex> lock(status_mutex);
        PortStatus& p = port_of(port);
        copy_shown(p.result, sizeof p.result, text);
        std::memcpy(shown, p.result, sizeof shown);
        if (is_problem)
            std::snprintf(problem, sizeof problem, "COM%d: %s", number_of(port), p.result);
        changed(port);
    }
    line_record::trace_note(port, shown);
}

void post_record(const char* text) {
    std::lock_guard<std::mutex> lock(status_mutex);
    copy_shown(record, sizeof record, text);
    changes.fetch_add(1, std::memory_order_release);
}

void post_session(const char* text) {
    std::lock_guard<std::mutex> lock(status_mutex);
    copy_shown(session, sizeof session, text);
    changes.fetch_add(1, std::memory_order_release);
}

void post_protocol(const char* text) {
    std::lock_guard<std::mutex> lock(status_mutex);
    copy_shown(protocol, sizeof protocol, text);
    changes.fetch_add(1, std::memory_order_release);
}

void post_note(int port, const char* note, const char* text) {
    std::lock_guard<std::mutex> lock(status_mutex);
    PortStatus& p = port_of(port);
    copy_shown(p.note, sizeof p.note, note);
    char shown[TEXT_SIZE];
    copy_shown(shown, sizeof shown, text);
    std::snprintf(problem, sizeof problem, "COM%d: %s", number_of(port), shown);
    changed(port);
}

uint64_t generation() { return changes.load(std::memory_order_acquire); }

void format_row(char* out, size_t size) {
    if (size == 0) return;
    std::lock_guard<std::mutex> lock(status_mutex);
    out[0] = '\0';
    // The session and the capture's state keep their room at the end of the row; the line's
    // part fits before.
    char tail[TEXT_SIZE * 2 + 2];
    std::snprintf(tail, sizeof tail, "%s%s%s", session, session[0] && record[0] ? "  " : "",
                  record);
    const size_t kept = tail[0] ? std::strlen(tail) + 2 : 0;
    if (kept != 0 && kept < size) {
        format_line(out, size - kept);
        std::snprintf(out + std::strlen(out), kept + 1, "%s%s", out[0] ? "  " : "", tail);
        return;
    }
    format_line(out, size);
}

void format_title(char* out, size_t size) {
    if (size == 0) return;
    std::lock_guard<std::mutex> lock(status_mutex);
    out[0] = '\0';
    if (shown_port == 0) return;
    const PortStatus& p = port_of(shown_port);
    if (!p.opened) return;
    std::snprintf(out, size, "VIRURI COM%d%s%s: %s%s%s", shown_port, protocol[0] ? " " : "",
                  protocol, session, session[0] ? "  " : "", p.result[0] ? p.result : p.behind);
}

void post_program_note(const char* text) {
    int port = 0;
    {
        std::lock_guard<std::mutex> lock(status_mutex);
        port = shown_port;
    }
    post_result(port != 0 ? port : 1, text, true);
}

bool last_problem(char* out, size_t size) {
    if (size == 0) return false;
    std::lock_guard<std::mutex> lock(status_mutex);
    copy_shown(out, size, problem);
    return out[0] != '\0';
}

void reset() {
    std::lock_guard<std::mutex> lock(status_mutex);
    for (PortStatus& p : ports) p = PortStatus{};
    shown_port = 0;
    problem[0] = '\0';
    record[0] = '\0';
    session[0] = '\0';
    protocol[0] = '\0';
    changes.fetch_add(1, std::memory_order_release);
}

}  // namespace pc::line_status
