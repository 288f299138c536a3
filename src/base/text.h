// Small text helpers shared by several subsystems.
#pragma once

#include <cstddef>

// Compares position by position with only a-z folded to capitals; the difference of the first
// differing folded characters (first minus second), 0 when equal.
int compare_nocase(const char* first, const char* second);
// Copies at most size - 1 characters, fills the rest of those size - 1 bytes with NULs once the
// source has ended, and always writes a NUL into the last byte; size 0 writes nothing.
void copy_bounded(char* destination, const char* source, size_t size);
