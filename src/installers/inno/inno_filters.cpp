/*
 * Turns absolute call and jump targets in a code buffer back into relative ones, in place, by
 * subtracting the address just after the instruction. The variants differ in operand width and in
 * how they treat an instruction at the buffer's end. No state passes between calls, so the caller
 * supplies the running offset.
 */
#include "installers/inno/inno_filters.h"

#include "util/le.h"

namespace {

bool is_call_or_jump(uint8_t b) { return (b & 0xFE) == 0xE8; }

void put24(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
}

template <bool kFlipTop>
void filter24(uint8_t* buf, uint64_t len, uint32_t offset) {
    if (!buf || len < 5) return;
    uint64_t i = 0;
    while (i + 4 < len) {
        if (!is_call_or_jump(buf[i])) {
            ++i;
            continue;
        }
        uint8_t top = buf[i + 4];
        if (top == 0x00 || top == 0xFF) {
            uint32_t at = offset + uint32_t(i) + 5;
            if (kFlipTop) at &= 0xFFFFFFu;
            uint32_t diff = rd_u24le(buf + i + 1) - at;
            put24(buf + i + 1, diff & 0xFFFFFFu);
            // At offset 0 and i = 0x10, a stored 000005 with top 00 gives FFFFF0; the top then
            // becomes FF and the whole operand reads as -16.
            if (kFlipTop && (diff & 0x800000u)) buf[i + 4] = uint8_t(~top);
        }
        // Steps over the operand even when it was left unchanged, so that its bytes are not taken
        // for opcodes.
        i += 5;
    }
}

}  // namespace

int inno_x86_filter_abs32(uint8_t* buf, uint64_t len, uint32_t offset) {
    if (!buf || len < 5) return 0;
    uint64_t i = 0;
    while (i < len) {
        if (is_call_or_jump(buf[i]) && i + 4 < len) {
            uint32_t v = rd_u32le(buf + i + 1) - (offset + uint32_t(i) + 5);
            for (int k = 0; k < 4; ++k) buf[i + 1 + k] = uint8_t(v >> (8 * k));
            i += 5;
        } else {
            ++i;
        }
    }
    return 0;
}

int inno_x86_filter_stream(uint8_t* buf, uint64_t len, uint32_t offset) {
    if (!buf) return 0;
    uint32_t add = 0;   // what remains to add to the operand, low byte first
    uint32_t carry = 0;
    int left = 0;       // operand bytes still to change
    for (uint64_t i = 0; i < len; ++i) {
        if (left > 0) {
            // Subtracts one byte at a time: for an opcode at position 0, add is FFFFFFFB, so a low
            // byte of 05 becomes 00 with carry 1.
            uint32_t sum = uint32_t(buf[i]) + (add & 0xFF) + carry;
            buf[i] = uint8_t(sum);
            carry = sum >> 8;
            add >>= 8;
            --left;
        } else if (is_call_or_jump(buf[i])) {
            add = 0u - (offset + uint32_t(i) + 5);
            carry = 0;
            left = 4;
        }
    }
    return 0;
}

int inno_x86_filter_v2(uint8_t* buf, uint64_t len, uint32_t offset) {
    filter24<false>(buf, len, offset);
    return 0;
}

int inno_x86_filter_v3(uint8_t* buf, uint64_t len, uint32_t offset) {
    filter24<true>(buf, len, offset);
    return 0;
}
