// The DOS prompt translated for a POSIX shell.
#include "platform/linux/shell_prompt.h"

#include <cctype>
#include <cstring>

namespace pc::linux_pc {
namespace {

// What each prompt code becomes in PS1; codes not listed are left out.
struct PromptCode {
    char code;
    const char* ps1;
};
constexpr PromptCode PROMPT_CODES[] = {
    {'_', "\n"}, {'P', "$PWD"}, {'G', ">"}, {'L', "<"}, {'B', "|"}, {'Q', "="}, {'$', "$"},
};

// Characters a shell would act on inside PS1.
constexpr char EXPANDED_IN_PS1[] = "\\`!$";

class Output {
public:
    Output(char* out, size_t size) : out_(out), size_(size) {
        if (size_ > 0) out_[0] = '\0';
    }
    void put(char c) {
        if (length_ + 1 >= size_) return;
        out_[length_++] = c;
        out_[length_] = '\0';
    }
    void put(const char* text) {
        for (; *text != '\0'; ++text) put(*text);
    }
    bool any() const { return length_ > 0; }

private:
    char* out_;
    size_t size_;
    size_t length_ = 0;
};

// Translates prompt; with first_line, stops at the first new line and gives plain text.
bool translate(const char* prompt, char* out, size_t size, bool first_line) {
    Output o(out, size);
    if (size == 0 || prompt == nullptr) return false;
    bool quoted = false;
    for (const char* p = prompt; *p != '\0'; ++p) {
        if (*p == '$' && p[1] != '\0') {
            char code = static_cast<char>(std::toupper(static_cast<unsigned char>(*++p)));
            if (code == '_' && first_line) break;
            for (const PromptCode& c : PROMPT_CODES)
                if (c.code == code) o.put(first_line && code == 'P' ? "" : c.ps1);
            continue;
        }
        if (std::strchr(EXPANDED_IN_PS1, *p) != nullptr) continue;
        if (static_cast<unsigned char>(*p) < 32) continue;
        if (*p == '\'') quoted = !quoted;
        o.put(quoted ? static_cast<char>(std::tolower(static_cast<unsigned char>(*p))) : *p);
    }
    return o.any();
}

}  // namespace

bool prompt_as_ps1(const char* prompt, char* out, size_t size) {
    return translate(prompt, out, size, false);
}

bool prompt_first_line(const char* prompt, char* out, size_t size) {
    return translate(prompt, out, size, true);
}

bool reads_ps1(const char* program) {
    if (program == nullptr) return false;
    const char* slash = std::strrchr(program, '/');
    const char* name = slash != nullptr ? slash + 1 : program;
    size_t length = std::strlen(name);
    return length >= 2 && std::strcmp(name + length - 2, "sh") == 0;
}

}  // namespace pc::linux_pc
