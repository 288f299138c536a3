// The phonebook and the dial string: pure text handling, plus one bounded file read.
#include "platform/modem/phonebook.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

namespace pc {

namespace {

constexpr int TELNET_PORT = 23;
constexpr size_t HOST_LIMIT = 253;
constexpr char TELNET_PREFIX[] = "telnet:";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Characters of a telephone number that carry no digit: blanks, punctuation and modifiers.
bool is_ignored_in_number(char c) {
    return c != '\0' && std::strchr(" \t-(),TPWtpw", c) != nullptr;
}

bool is_modifier(char c) { return c != '\0' && std::strchr("TPWtpw,", c) != nullptr; }

// The digits of a telephone number, or "" when `text` is not one (another character, or no
// digit at all).
std::string number_digits(const std::string& text) {
    std::string digits;
    for (char c : text) {
        if (is_digit(c)) {
            digits.push_back(c);
        } else if (!is_ignored_in_number(c)) {
            return "";
        }
    }
    return digits;
}

std::string trim(const std::string& text) {
    size_t first = 0, last = text.size();
    while (first < last && is_blank(text[first])) ++first;
    while (last > first && is_blank(text[last - 1])) --last;
    return text.substr(first, last - first);
}

bool starts_with_telnet(const std::string& text) {
    size_t length = sizeof TELNET_PREFIX - 1;
    if (text.size() < length) return false;
    for (size_t i = 0; i < length; ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != TELNET_PREFIX[i]) return false;
    return true;
}

bool valid_port(const std::string& text, int& port) {
    if (text.empty() || text.size() > 5) return false;
    int value = 0;
    for (char c : text) {
        if (!is_digit(c)) return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) return false;
    port = value;
    return true;
}

bool valid_name(const std::string& host) {
    if (host.empty() || host.size() > HOST_LIMIT || host[0] == '-' || host[0] == '.') return false;
    for (char c : host)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_')
            return false;
    return true;
}

bool valid_ipv6(const std::string& host) {
    if (host.empty() || host.size() > HOST_LIMIT) return false;
    for (char c : host)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != ':' && c != '.' && c != '%')
            return false;
    return true;
}

// "HOST", "HOST:PORT", "[V6]" or "[V6]:PORT" into host and port (`default_port` when none).
// False for an empty or malformed host or a bad port.
bool split_address(const std::string& address, int default_port, std::string& host, int& port,
                   bool& had_port) {
    std::string port_text;
    had_port = false;
    if (!address.empty() && address[0] == '[') {
        size_t close = address.find(']');
        if (close == std::string::npos) return false;
        host = address.substr(1, close - 1);
        std::string rest = address.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return false;
            port_text = rest.substr(1);
            had_port = true;
        }
        if (!valid_ipv6(host)) return false;
    } else {
        size_t colon = address.find(':');
        if (colon != std::string::npos) {
            port_text = address.substr(colon + 1);
            had_port = true;
        }
        host = address.substr(0, colon);
        if (!valid_name(host)) return false;
    }
    if (!had_port) {
        port = default_port;
        return true;
    }
    return valid_port(port_text, port);
}

// A target as a phonebook line or a dial string writes it after any modifiers:
// "telnet:HOST[:PORT]" or "HOST[:PORT]". `need_port` asks for the explicit port of a
// phonebook entry (a "telnet:" target may leave it out).
DialTarget parse_target(const std::string& text, bool need_port) {
    DialTarget target;
    bool telnet = starts_with_telnet(text);
    std::string address = telnet ? text.substr(sizeof TELNET_PREFIX - 1) : text;
    bool had_port = false;
    if (!split_address(address, TELNET_PORT, target.host, target.port, had_port)) return {};
    if (need_port && !had_port && !telnet) return {};
    target.kind = telnet || target.port == TELNET_PORT ? DialKind::telnet : DialKind::tcp;
    return target;
}

// One phonebook line split into the digits of its number and its target text. False for a
// blank line, a comment or a malformed line.
bool parse_line(std::string line, std::string& digits, std::string& target) {
    size_t comment = line.find('#');
    if (comment != std::string::npos) line.erase(comment);
    line = trim(line);
    if (!line.empty() && line.back() == '\r') line = trim(line.substr(0, line.size() - 1));
    size_t gap = line.find_last_of(" \t");
    if (gap == std::string::npos) return false;
    target = line.substr(gap + 1);
    digits = number_digits(line.substr(0, gap));
    return !digits.empty() && parse_target(target, true).kind != DialKind::unknown;
}

// The dial string without its leading modifiers, where they are modifiers (see the header).
std::string without_modifiers(const std::string& text) {
    size_t run = 0;
    size_t after_blank = 0;
    while (run < text.size() && (is_modifier(text[run]) || is_blank(text[run]))) {
        if (is_blank(text[run])) after_blank = run + 1;
        ++run;
    }
    if (run == text.size()) return "";
    // Modifiers that a blank ends are gone; the letters after the last blank may be a
    // modifier or the name's own ("T telnet:host", "T tbbs.example.org").
    std::string rest = text.substr(after_blank);
    size_t letters = run - after_blank;
    if (letters == 0 || starts_with_telnet(rest)) return rest;
    char last = rest[letters - 1];
    char next = rest[letters];
    bool separated = last == ',' || is_digit(next) || next == '[';
    bool case_change = std::isupper(static_cast<unsigned char>(last)) &&
                       std::islower(static_cast<unsigned char>(next));
    return separated || case_change ? rest.substr(letters) : rest;
}

}  // namespace

bool phonebook_load(const char* path, std::string& text) {
    text.clear();
    if (path == nullptr || *path == '\0') return false;
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat info {};
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
              static_cast<unsigned long long>(info.st_size) <= PHONEBOOK_LIMIT;
    // Read at most one byte past the limit, so a file that grew since fstat is refused too.
    char buffer[8192];
    while (ok) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0) {
            ok = false;
        } else if (got == 0) {
            break;
        } else if (text.size() + static_cast<size_t>(got) > PHONEBOOK_LIMIT) {
            ok = false;
        } else {
            text.append(buffer, static_cast<size_t>(got));
        }
    }
    close(fd);
    if (!ok) text.clear();
    return ok;
}

bool phonebook_lookup(const std::string& file_text, const std::string& dialled,
                      std::string& host_port) {
    std::string wanted = number_digits(dialled);
    if (wanted.empty()) return false;
    size_t start = 0;
    while (start < file_text.size()) {
        size_t end = file_text.find('\n', start);
        if (end == std::string::npos) end = file_text.size();
        std::string digits, target;
        if (parse_line(file_text.substr(start, end - start), digits, target) && digits == wanted) {
            host_port = target;
            return true;
        }
        start = end + 1;
    }
    return false;
}

bool parse_address(const std::string& address, int default_port, std::string& host, int& port) {
    bool had_port = false;
    return split_address(address, default_port, host, port, had_port);
}

DialTarget parse_dial_string(const std::string& number, const std::string& phonebook_text) {
    std::string text = trim(number);
    while (!text.empty() && (text.back() == ';' || is_blank(text.back()))) text.pop_back();

    if (!number_digits(text).empty()) {  // a telephone number: only the phonebook knows it
        std::string target;
        if (!phonebook_lookup(phonebook_text, text, target)) return {};
        return parse_target(target, true);
    }
    if (!starts_with_telnet(text)) text = without_modifiers(text);
    std::string address;
    for (char c : text)
        if (!is_blank(c) && c != ',') address.push_back(c);
    return parse_target(address, false);
}

}  // namespace pc
