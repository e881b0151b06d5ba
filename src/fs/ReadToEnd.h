// The reading loop of nativefs::readWholeFile, shared by both halves.
#pragma once

#include "fs/NativeFiles.h"

#include <algorithm>
#include <cstdint>

namespace nativefs {

// Reads a file whose size was `size` when it was opened into the buffer
// `grow` gives. `readInto(at, n)` fills [at, at + n) until it is full or the
// file ends and returns how many bytes it read, or -1 on an error. A file
// that grew or shrank since (or a device without a size) is read to its end
// all the same.
template <class ReadInto>
ReadOutcome readToEnd(ReadInto readInto, std::int64_t size, std::int64_t maxBytes,
                      const std::function<char *(std::size_t)> &grow, std::size_t &length)
{
    length = 0;
    if (size > maxBytes)
        return ReadOutcome::TooLarge;
    std::size_t capacity = std::size_t(size);
    char *data = grow(capacity);
    for (;;) {
        const long long got = readInto(data + length, capacity - length);
        if (got < 0)
            return ReadOutcome::CannotOpen;
        length += std::size_t(got);
        if (length < capacity)
            break;
        // The buffer is full: one byte more tells whether the file goes on,
        // without moving the buffer when it does not.
        char probe = 0;
        const long long more = readInto(&probe, 1);
        if (more < 0)
            return ReadOutcome::CannotOpen;
        if (more == 0)
            break;
        if (std::int64_t(length) + 1 > maxBytes)
            return ReadOutcome::TooLarge;
        capacity = std::size_t(std::min<std::int64_t>(maxBytes + 1, std::max<std::int64_t>(2 * std::int64_t(length), 64 * 1024)));
        data = grow(capacity);
        data[length++] = probe;
    }
    return ReadOutcome::Read;
}

} // namespace nativefs
