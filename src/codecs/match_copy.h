// Copies of LZ77 matches in whole words, for the fast loops of LZX and
// XPRESS: both copy inside one linear buffer, with room after the match.
#pragma once

#include <cstdint>
#include <cstring>

// Bytes past a match's end that match_copy_slack may write.
enum : uint32_t { MATCH_COPY_SLACK = 16 };

inline void match_copy16(uint8_t* dst, const uint8_t* src) {
    uint64_t a, b;
    std::memcpy(&a, src, 8);
    std::memcpy(&b, src + 8, 8);
    std::memcpy(dst, &a, 8);
    std::memcpy(dst + 8, &b, 8);
}

// Copies len bytes from off (1 or more) behind dst, a length above the
// offset repeating, in whole words, the last reaching up to MATCH_COPY_SLACK
// bytes past len: only where those bytes lie inside the buffer and are no
// history a later match may read. Words where the source is 8 or more back,
// each word read only once its bytes are written.
inline void match_copy_slack(uint8_t* dst, uint32_t off, uint32_t len) {
    const uint8_t* src = dst - off;
    uint8_t* const end = dst + len;
    if (off >= 16) {
        // Most matches are shorter than 16: one copy and no loop.
        match_copy16(dst, src);
        if (len > 16) {
            dst += 16;
            src += 16;
            do {
                match_copy16(dst, src);
                dst += 16;
                src += 16;
            } while (dst < end);
        }
    } else if (off >= 8) {
        do {
            std::memcpy(dst, src, 8);
            dst += 8;
            src += 8;
        } while (dst < end);
    } else if (off == 1) {
        const uint64_t v = src[0] * 0x0101010101010101ull;
        do {
            std::memcpy(dst, &v, 8);
            std::memcpy(dst + 8, &v, 8);
            dst += 16;
        } while (dst < end);
    } else {
        for (uint32_t i = 0; i < len; ++i) dst[i] = src[i];
    }
}
