/*
 * Undoes delta and branch filters in place on a buffer that a chain shares. A reset prepares a
 * filter from its flags; each run then passes the bytes from done up to the given end to the delta
 * or branch decoder and advances done by what became final. Delta finishes every byte it is given,
 * while the branch converters may leave a tail to be offered again with more input. Position and
 * history live in the state, so a block can arrive in pieces of any size.
 */
#include "codecs/xz/xz_filters.h"

#include <cstring>

#include "util/byte_view.h"
#include "util/le.h"
#include "codecs/lzma_sdk.h"

PumpStatus bcj_reset(bcj_state_t* s, uint32_t type, uint32_t props_size, const uint8_t* props) {
    std::memset(s, 0, sizeof *s);
    if (type > BCJ_SPARC) return PumpStatus::Unsupported;
    s->type = type;
    if (props_size == 0) return PumpStatus::Ok;
    if (props_size != 4 || !props) return PumpStatus::BadHeader;
    ByteCursor c(props, props_size);  // the start offset, u32
    const uint32_t start = c.u32le();
    // Indexed by type, which the range check above keeps inside the table. A start offset of 6
    // suits ARM-Thumb (2) but is refused for ARM (4).
    static const uint32_t kAlign[] = {1, 4, 16, 4, 2, 4};
    if (start % kAlign[type]) return PumpStatus::BadHeader;
    s->pos = start;
    return PumpStatus::Ok;
}

PumpStatus xz_filter_reset(xz_filter_t* f, const xz_filter_flags_t* flags) {
    std::memset(f, 0, sizeof *f);
    f->id = flags->id;
    if (flags->id == XZ_FILTER_DELTA) {
        if (flags->props_size != 1 || !flags->props) return PumpStatus::BadHeader;
        xz_delta_reset(&f->delta, flags->props[0]);
        return PumpStatus::Ok;
    }
    // Ids 4 to 9 become types 0 to 5; testing the 64-bit id first keeps the narrowing below from
    // folding a huge id onto a valid type.
    if (flags->id < 4 || flags->id > 9) return PumpStatus::Unsupported;
    return bcj_reset(&f->bcj, static_cast<uint32_t>(flags->id - 4), static_cast<uint32_t>(flags->props_size),
                    flags->props);
}

uint64_t xz_filter_run(xz_filter_t* f, uint8_t* buf, uint64_t upto) {
    // Nothing new to convert; this also keeps the unsigned subtraction below from wrapping.
    if (upto <= f->done) return 0;
    const uint64_t n = upto - f->done;
    uint64_t made = n;
    if (f->id == XZ_FILTER_DELTA)
        xz_delta_decode(&f->delta, buf + f->done, n);
    else
        made = bcj_decode(&f->bcj, buf + f->done, n);
    f->done += made;
    return made;
}

uint64_t bcj_decode(bcj_state_t* s, uint8_t* buf, uint64_t size) {
    uint64_t done = 0;
    switch (s->type) {
        case BCJ_X86: done = sdk_x86_decode(buf, size, s->pos, &s->x86_mask); break;
        case BCJ_POWERPC: done = bcj_powerpc(buf, size, s->pos); break;
        case BCJ_IA64: done = bcj_ia64(buf, size, s->pos); break;
        case BCJ_ARM: done = bcj_arm(buf, size, s->pos); break;
        case BCJ_ARMTHUMB: done = bcj_armthumb(buf, size, s->pos); break;
        case BCJ_SPARC: done = bcj_sparc(buf, size, s->pos); break;
        default: break;
    }
    // Only converted bytes count, so a tail offered again is seen at the same stream position. The
    // position wraps at 32 bits, as the target arithmetic does.
    s->pos += static_cast<uint32_t>(done);
    return done;
}

// PowerPC: big-endian "bl" (opcode 18 with AA=0, LK=1); 24-bit word target.
uint64_t bcj_powerpc(uint8_t* buf, uint64_t size, uint32_t pos) {
    uint64_t i = 0;
    for (; i + 4 <= size; i += 4) {
        if ((buf[i] >> 2) != 0x12 || (buf[i + 3] & 3) != 1) continue;
        // The absolute target without the two flag bits. At position 0x1000 the bytes 48 00 12 01
        // give 0x1200, less the position 0x200, and are written back as 48 00 02 01.
        const uint32_t src = (uint32_t(buf[i] & 3) << 24) | (uint32_t(buf[i + 1]) << 16) |
                             (uint32_t(buf[i + 2]) << 8) | (buf[i + 3] & ~3u);
        const uint32_t dest = src - (pos + static_cast<uint32_t>(i));
        buf[i] = static_cast<uint8_t>(0x48 | ((dest >> 24) & 3));
        buf[i + 1] = static_cast<uint8_t>(dest >> 16);
        buf[i + 2] = static_cast<uint8_t>(dest >> 8);
        buf[i + 3] = static_cast<uint8_t>((buf[i + 3] & 3) | (dest & ~3u));
    }
    return i;
}

// IA-64: 16-byte bundles; the template says which 41-bit slots hold branch
// instructions worth testing (bit n = slot n).
uint64_t bcj_ia64(uint8_t* buf, uint64_t size, uint32_t pos) {
    static const uint8_t kSlots[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                       4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
    uint64_t i = 0;
    for (; i + 16 <= size; i += 16) {
        const uint32_t mask = kSlots[buf[i] & 0x1F];
        // Slots start at bits 5, 46 and 87, after the 5-bit template.
        for (uint32_t slot = 0, bit = 5; slot < 3; ++slot, bit += 41) {
            if (!((mask >> slot) & 1)) continue;
            // Slot 2 starts at byte 10, shift 7: its 41 bits and the shift just fill the six bytes
            // loaded, which end with the bundle's last byte.
            const uint32_t at = bit >> 3, shift = bit & 7;
            uint64_t insn = 0;
            for (uint32_t j = 0; j < 6; ++j) insn |= uint64_t(buf[i + at + j]) << (8 * j);
            uint64_t norm = insn >> shift;
            if (((norm >> 37) & 0xF) != 5 || ((norm >> 9) & 7) != 0) continue;
            // The target is 21 bits in two places, 20 at bit 13 and the top one at bit 36. It
            // counts 16-byte bundles, hence the shift by 4 to get a byte address.
            uint32_t src = static_cast<uint32_t>((norm >> 13) & 0xFFFFF);
            src |= static_cast<uint32_t>((norm >> 36) & 1) << 20;
            src <<= 4;
            uint32_t dest = (src - (pos + static_cast<uint32_t>(i))) >> 4;
            // The mask clears just those two places: bits 0 to 19 and 23, moved up by 13, are bits
            // 13 to 32 and 36.
            norm &= ~(uint64_t(0x8FFFFF) << 13);
            norm |= uint64_t(dest & 0xFFFFF) << 13;
            norm |= uint64_t(dest & 0x100000) << (36 - 20);
            // The low bits belong to the template or the slot before and must survive; bits above
            // this slot are carried along in norm.
            insn &= (uint64_t(1) << shift) - 1;
            insn |= norm << shift;
            for (uint32_t j = 0; j < 6; ++j) buf[i + at + j] = static_cast<uint8_t>(insn >> (8 * j));
        }
    }
    return i;
}

// ARM: little-endian BL (top byte EB); 24-bit word offset from pc + 8.
uint64_t bcj_arm(uint8_t* buf, uint64_t size, uint32_t pos) {
    uint64_t i = 0;
    for (; i + 4 <= size; i += 4) {
        if (buf[i + 3] != 0xEB) continue;
        const uint32_t src = ((uint32_t(buf[i + 2]) << 16) | (uint32_t(buf[i + 1]) << 8) | buf[i]) << 2;
        // At position 0x100 a field of 0x50 means address 0x140; less 0x108 that is 0x38, stored
        // as the word offset 0x0E.
        const uint32_t dest = (src - (pos + static_cast<uint32_t>(i) + 8)) >> 2;
        buf[i + 2] = static_cast<uint8_t>(dest >> 16);
        buf[i + 1] = static_cast<uint8_t>(dest >> 8);
        buf[i] = static_cast<uint8_t>(dest);
    }
    return i;
}

// ARM-Thumb: a BL pair of 16-bit halves (F000-F7FF then F800-FFFF) holding a
// 22-bit halfword offset from pc + 4.
uint64_t bcj_armthumb(uint8_t* buf, uint64_t size, uint32_t pos) {
    uint64_t i = 0;
    // A pair may start at any halfword, so the step is 2. If the last two bytes were not part of a
    // converted pair, they stay unfinished because they may be a first half.
    for (; i + 4 <= size; i += 2) {
        if ((buf[i + 1] & 0xF8) != 0xF0 || (buf[i + 3] & 0xF8) != 0xF8) continue;
        const uint32_t src = ((uint32_t(buf[i + 1] & 7) << 19) | (uint32_t(buf[i]) << 11) |
                              (uint32_t(buf[i + 3] & 7) << 8) | buf[i + 2])
                             << 1;
        const uint32_t dest = (src - (pos + static_cast<uint32_t>(i) + 4)) >> 1;
        buf[i + 1] = static_cast<uint8_t>(0xF0 | ((dest >> 19) & 7));
        buf[i] = static_cast<uint8_t>(dest >> 11);
        buf[i + 3] = static_cast<uint8_t>(0xF8 | ((dest >> 8) & 7));
        buf[i + 2] = static_cast<uint8_t>(dest);
        // Together with the loop's step this passes the whole pair, so its second half is not
        // tested as a new start.
        i += 2;
    }
    return i;
}

// SPARC: big-endian CALL whose 30-bit word displacement is small enough that
// its top bits are all zeros or all ones.
uint64_t bcj_sparc(uint8_t* buf, uint64_t size, uint32_t pos) {
    uint64_t i = 0;
    for (; i + 4 <= size; i += 4) {
        const bool call = (buf[i] == 0x40 && (buf[i + 1] & 0xC0) == 0x00) ||
                          (buf[i] == 0x7F && (buf[i + 1] & 0xC0) == 0xC0);
        if (!call) continue;
        // The shift pushes out the two opcode bits and turns words into a byte address.
        const uint32_t src = rd_u32be(buf + i) << 2;
        uint32_t dest = (src - (pos + static_cast<uint32_t>(i))) >> 2;
        // Bit 22 is the sign and is copied through bit 29, then the opcode is put back. At
        // position 0x80 the word 0x40000010 means address 0x40, which is 16 words back, and
        // becomes 0x7FFFFFF0.
        dest = (((0u - ((dest >> 22) & 1)) << 22) & 0x3FFFFFFF) | (dest & 0x3FFFFF) | 0x40000000;
        buf[i] = static_cast<uint8_t>(dest >> 24);
        buf[i + 1] = static_cast<uint8_t>(dest >> 16);
        buf[i + 2] = static_cast<uint8_t>(dest >> 8);
        buf[i + 3] = static_cast<uint8_t>(dest);
    }
    return i;
}

void xz_delta_reset(xz_delta_state_t* s, uint8_t prop) {
    std::memset(s->history, 0, sizeof s->history);
    s->pos = 0;
    s->distance = uint32_t(prop) + 1;
}

void xz_delta_decode(xz_delta_state_t* s, uint8_t* buf, uint64_t size) {
    uint8_t pos = s->pos;
    const uint32_t dist = s->distance;
    for (uint64_t i = 0; i < size; ++i) {
        // The history is a ring filled downwards, so pos + dist, wrapped to 8 bits, is the output
        // byte dist places back; at 256 it is the slot about to be overwritten. The first dist
        // bytes add zero. With distance 1, input 5 1 1 gives 5 6 7.
        const uint8_t b = static_cast<uint8_t>(buf[i] + s->history[static_cast<uint8_t>(pos + dist)]);
        buf[i] = b;
        s->history[pos--] = b;
    }
    s->pos = pos;
}
