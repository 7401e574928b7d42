// A bounds-checked cursor over bytes with a sticky error: a read past the end
// yields zeros and sets the flag, so a parser reads a whole header and checks
// once.
#pragma once

#include <cstdint>
#include <cstring>

#include "util/le.h"

class ByteCursor {
public:
    ByteCursor(const uint8_t* p, uint64_t n) : p_(p), n_(n) {}

    uint32_t u8() { return take(1) ? p_[pos_ - 1] : 0; }
    uint32_t u16le() { return take(2) ? rd_u16le(p_ + pos_ - 2) : 0; }
    uint32_t u32le() { return take(4) ? rd_u32le(p_ + pos_ - 4) : 0; }
    uint64_t u64le() { return take(8) ? rd_u64le(p_ + pos_ - 8) : 0; }
    uint32_t u16be() { return take(2) ? rd_u16be(p_ + pos_ - 2) : 0; }
    uint32_t u32be() { return take(4) ? rd_u32be(p_ + pos_ - 4) : 0; }
    uint64_t u64be() { return take(8) ? rd_u64be(p_ + pos_ - 8) : 0; }
    // Copies n bytes (zeros on overrun).
    void bytes(void* out, uint64_t n) {
        if (take(n))
            std::memcpy(out, p_ + pos_ - n, n);
        else
            std::memset(out, 0, n);
    }
    // A pointer to the next n bytes, or null (and the flag) when they are not there.
    const uint8_t* view(uint64_t n) { return take(n) ? p_ + pos_ - n : nullptr; }
    // The next n bytes without taking them, or null when they are not there
    // (the flag stays as it is).
    const uint8_t* peek(uint64_t n) const { return !failed_ && n <= n_ - pos_ ? p_ + pos_ : nullptr; }
    void skip(uint64_t n) { take(n); }
    void seek(uint64_t pos) {
        if (pos > n_) {
            failed_ = true;
            pos_ = n_;
        } else {
            pos_ = pos;
        }
    }

    uint64_t pos() const { return pos_; }
    uint64_t remaining() const { return n_ - pos_; }
    bool failed() const { return failed_; }
    bool ok() const { return !failed_; }

private:
    bool take(uint64_t n) {
        if (failed_ || n > n_ - pos_) {
            failed_ = true;
            pos_ = n_;
            return false;
        }
        pos_ += n;
        return true;
    }

    const uint8_t* p_;
    uint64_t n_;
    uint64_t pos_ = 0;
    bool failed_ = false;
};
