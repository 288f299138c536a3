// The bytes that set, keep and give back a terminal's title.
#include "platform/linux/terminal_title.h"

#include <cstdio>
#include <cstring>

namespace pc::linux_pc {
namespace {

// Terminal families that take OSC 2 and keep a title stack, by the start of TERM.
constexpr const char* TITLE_FAMILIES[] = {"xterm", "tmux", "screen", "rxvt"};

bool of_family(const char* type) {
    if (type == nullptr) return false;
    for (const char* family : TITLE_FAMILIES)
        if (std::strncmp(type, family, std::strlen(family)) == 0) return true;
    return false;
}

bool present(const char* capability) { return capability != nullptr && capability[0] != '\0'; }

// Copies a capability that fits, else nothing (a title half set is worse than none).
bool take(char* out, size_t size, const char* value) {
    if (!present(value) || std::strlen(value) >= size) return false;
    std::snprintf(out, size, "%s", value);
    return true;
}

}  // namespace

void TerminalTitle::choose(const char* type, const char* tsl, const char* fsl, const char* dsl,
                           bool enabled) {
    *this = TerminalTitle{};
    if (!enabled) return;
    const bool family = of_family(type);
    if (take(start_, sizeof start_, tsl) && take(end_, sizeof end_, fsl)) {
        available_ = true;
        // A title set by OSC is an xterm-style title: it has the stack.
        stack_ = family || std::strncmp(start_, "\x1b]", 2) == 0;
    } else if (family) {
        take(start_, sizeof start_, "\x1b]2;");
        take(end_, sizeof end_, "\x07");
        available_ = stack_ = true;
    }
    if (available_ && !stack_) take(disable_, sizeof disable_, dsl);
}

const char* TerminalTitle::closing() const {
    if (!available_) return "";
    return stack_ ? RESTORE : disable_;
}

const char* TerminalTitle::show(const char* text) {
    if (!available_ || text == nullptr || text[0] == '\0') return "";  // nothing to tell yet
    char title[TITLE_LIMIT + 1];
    size_t length = 0;
    for (; text != nullptr && text[length] != '\0' && length < TITLE_LIMIT; ++length) {
        const unsigned char c = static_cast<unsigned char>(text[length]);
        title[length] = c < 32 || c >= 127 ? '?' : static_cast<char>(c);
    }
    title[length] = '\0';
    if (shown_valid_ && std::strcmp(title, shown_) == 0) return "";
    std::memcpy(shown_, title, length + 1);
    shown_valid_ = true;
    std::snprintf(bytes_, sizeof bytes_, "%s%s%s", start_, title, end_);
    return bytes_;
}

const char* TerminalTitle::again() {
    if (!available_ || !shown_valid_) return "";
    std::snprintf(bytes_, sizeof bytes_, "%s%s%s", start_, shown_, end_);
    return bytes_;
}

}  // namespace pc::linux_pc
