// What the RAR 2.9 and 5.0 decoders share below the format: the caller's
// input and output functions, and the bit input they read codes from.
//
// Bit order: most significant bit first. Peeks past the bytes read see
// zeros; a decoder notices that it has run past its data by overrun() and
// decides then, once per step, instead of testing every read.
#pragma once

#include <cstdint>
#include <cstring>

enum : uint32_t {
    RAR_IN_SIZE = 0x8000,  // bytes read from the entry at a time
    RAR_IN_PAD = 64,       // zeros behind the data: every peek of a step stays inside
};

// Where packed bytes come from and decoded bytes go.
struct rar_io_t {
    void* user;
    // Up to n packed bytes of the entry into buf: the count, 0 at its end, -1
    // when the file could not be read.
    int64_t (*read)(void* user, uint8_t* buf, uint32_t n);
    // The next n bytes of the entry being extracted: false when the caller
    // refused them (it keeps why; the decoder answers OutputFailed).
    bool (*write)(void* user, const uint8_t* p, uint32_t n);
};

struct rar_bitinput_t;
inline void rar_bits_reset(rar_bitinput_t* in);
inline uint32_t rar_getbits(const rar_bitinput_t* in);
inline uint32_t rar_getbits32(const rar_bitinput_t* in);
inline void rar_addbits(rar_bitinput_t* in, uint32_t n);

struct rar_bitinput_t {
    uint8_t buf[RAR_IN_SIZE + RAR_IN_PAD];
    uint32_t pos;     // byte of the next bit
    uint32_t bit;     // 0..7 bits of that byte already taken
    uint32_t valid;   // bytes of buf that hold data
    uint64_t base;    // offset in the entry's packed data of buf[0]
    uint8_t eof;      // the entry has no more bytes
    uint8_t failed;   // the file could not be read

    uint32_t bits(uint32_t n);  // n <= 16
    void align() {
        if (bit) {
            bit = 0;
            ++pos;
        }
    }
    // Offset in the packed data of the next bit's byte.
    uint64_t offset() const { return base + pos; }
    // More bits were taken than the entry's packed bytes hold.
    bool overrun() const { return pos > valid || (pos == valid && bit > 0); }
    bool ahead(uint32_t n) const { return pos + n <= valid; }

    // Keeps at least `want` (< RAR_IN_SIZE / 2) bytes ahead while the entry
    // has more; false when the file could not be read.
    [[nodiscard]] bool refill(const rar_io_t* io, uint32_t want) {
        if (eof || pos + want <= valid || pos > valid) return !failed;
        uint32_t keep = valid - pos;
        std::memmove(buf, buf + pos, keep);
        base += pos;
        pos = 0;
        valid = keep;
        while (valid < RAR_IN_SIZE) {
            int64_t got = io->read(io->user, buf + valid, RAR_IN_SIZE - valid);
            if (got < 0) {
                failed = 1;
                eof = 1;
                break;
            }
            if (got == 0) {
                eof = 1;
                break;
            }
            valid += static_cast<uint32_t>(got);
        }
        std::memset(buf + valid, 0, sizeof buf - valid);
        return !failed;
    }
};

// Empty, at the start of an entry's data.
inline void rar_bits_reset(rar_bitinput_t* in) {
    in->pos = in->bit = in->valid = 0;
    in->base = 0;
    in->eof = in->failed = 0;
    std::memset(in->buf, 0, sizeof in->buf);
}

// A bit input over n (<= RAR_IN_SIZE) bytes held in memory: a filter's
// code, with nothing behind it to read.
inline void rar_bits_init(rar_bitinput_t* in, const uint8_t* data, uint32_t n) {
    rar_bits_reset(in);
    std::memcpy(in->buf, data, n);
    in->valid = n;
    in->eof = 1;
}

// The next 16 bits, not taken.
inline uint32_t rar_getbits(const rar_bitinput_t* in) {
    const uint8_t* b = in->buf + in->pos;
    return ((uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | b[2]) >> (8 - in->bit)) & 0xFFFF;
}

// The next 32 bits, not taken.
inline uint32_t rar_getbits32(const rar_bitinput_t* in) {
    const uint8_t* b = in->buf + in->pos;
    uint64_t v = uint64_t(b[0]) << 32 | uint64_t(b[1]) << 24 | uint64_t(b[2]) << 16 | uint64_t(b[3]) << 8 | b[4];
    return static_cast<uint32_t>(v >> (8 - in->bit));
}

// Takes n bits.
inline void rar_addbits(rar_bitinput_t* in, uint32_t n) {
    n += in->bit;
    in->pos += n >> 3;
    in->bit = n & 7;
}

inline uint32_t rar_bitinput_t::bits(uint32_t n) {
    if (n == 0) return 0;
    uint32_t v = rar_getbits(this) >> (16 - n);
    rar_addbits(this, n);
    return v;
}
