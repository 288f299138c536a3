// Small text helpers shared by several subsystems.
#include "base/text.h"

namespace {

int fold(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c; }

}  // namespace

int compare_nocase(const char* first, const char* second) {
    const unsigned char* a = reinterpret_cast<const unsigned char*>(first);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(second);
    for (;; ++a, ++b) {
        // Reading the bytes as unsigned keeps codes above 127 positive, so they sort after ASCII.
        // When one string ends first, its NUL differs from the other's character and the loop
        // stops there.
        int difference = fold(*a) - fold(*b);
        if (difference != 0 || *a == '\0') return difference;
    }
}

void copy_bounded(char* destination, const char* source, size_t size) {
    if (size == 0) return;
    size_t i = 0;
    // With size 4, "ABCDE" stops after "ABC", which leaves the last byte for the NUL.
    for (; i + 1 < size && source[i] != '\0'; ++i) destination[i] = source[i];
    for (; i + 1 < size; ++i) destination[i] = '\0';
    destination[size - 1] = '\0';
}
