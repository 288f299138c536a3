// The files of a ZMODEM machine in a test: the source in memory, what is written kept, the
// names and the time the sender told noted.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "transfer/zmodem.h"

namespace zmodem_test {

using Bytes = std::vector<uint8_t>;

struct MemoryFiles : zmodem::Files {
    Bytes source;
    Bytes written;
    std::vector<std::string> names;
    int64_t resume_from = -1;  // the part a resumable file already holds
    int64_t time = -1;         // the time the sender told, -1 when none
    bool complete = false;
    bool begin_file(const uint8_t* name, int length, int64_t, bool resume,
                    int64_t& offset) override {
        names.emplace_back(reinterpret_cast<const char*>(name), static_cast<size_t>(length));
        offset = resume && resume_from >= 0 ? resume_from : 0;
        written.resize(static_cast<size_t>(offset));
        return true;
    }
    void file_time(int64_t seconds) override { time = seconds; }
    bool write(const uint8_t* bytes, int count) override {
        written.insert(written.end(), bytes, bytes + count);
        return true;
    }
    bool end_file(bool c) override {
        complete = c;
        return true;
    }
    int read_at(int64_t offset, uint8_t* bytes, int count) override {
        const int64_t left = static_cast<int64_t>(source.size()) - offset;
        const int n = static_cast<int>(std::min<int64_t>(count, std::max<int64_t>(left, 0)));
        if (n > 0) std::memcpy(bytes, source.data() + offset, static_cast<size_t>(n));
        return n;
    }
};

}  // namespace zmodem_test
