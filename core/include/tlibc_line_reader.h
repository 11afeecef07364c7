// Reading a settings file line by line, its bytes as they stand (a NUL or a
// byte that is no UTF-8 is a byte like any other).
#pragma once

#include <cstdio>
#include <source_location>
#include <string_view>

#include "tlibc_raii.h"

namespace tlibc {

// Lines of any length, each with its newline (the last may lack one).
class LineReader {
public:
    explicit LineReader(FILE *fp) : fp_(fp) {}
    ~LineReader();
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;

    // The next line, valid until the next call; false at the end or on a
    // read error. The text is the reader's own and may be changed in place.
    bool Next(std::string_view *line);
    char *Data() { return buf_; }
    // After the last Next: false, with the code set (at the caller's
    // place), when reading stopped before the end of the file.
    bool ReachedEnd(int code, std::source_location where = std::source_location::current()) const;

private:
    FILE *fp_;
    char *buf_ = nullptr;
    size_t cap_ = 0;
};

// Opens a regular file for reading, links followed; anything else there (a
// FIFO, a device, a folder) is neither waited on nor opened (errno EINVAL).
// Null with 0x0900 set at the caller's place.
tlibc::File OpenToRead(const char *path, std::source_location where = std::source_location::current());

}  // namespace tlibc
