/*
 * Turns ranges of unpacked bytes back into the form they had before packing. The x86, ARM and
 * Itanium functions work in place and use an instruction's own position to convert its operand, so
 * a wrong offset garbles code without any error. Delta, audio and RGB read one buffer and fill
 * another: the input holds whole channels in turn, and an output byte starts as a prediction minus
 * the next input byte. No state outlives a call.
 */
#include "codecs/rar/rar_filters.h"

#include <cstdlib>

#include "util/le.h"

namespace {

// Itanium slots: which of a bundle's three instruction slots may hold a
// branch, by the bundle's template (templates 0x10 to 0x1F).
constexpr uint8_t kItaniumSlots[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};

void put_le32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Reads n bits (n < 32) from bit `at` on, lowest bit first. A shift of up to 7 and a 20-bit field
// need only 27 bits, but p[byte] to p[byte + 4] must all be readable.
uint32_t get_bits(const uint8_t* p, uint32_t at, uint32_t n) {
    uint32_t byte = at / 8, shift = at & 7;
    uint64_t v = 0;
    for (uint32_t i = 0; i < 5; ++i) v |= uint64_t(p[byte + i]) << (8 * i);
    return static_cast<uint32_t>((v >> shift) & ((1u << n) - 1));
}

// Neighbouring bits go back as they were read, and bits of value above n are masked off.
void set_bits(uint8_t* p, uint32_t at, uint32_t n, uint32_t value) {
    uint32_t byte = at / 8, shift = at & 7;
    uint64_t v = 0;
    for (uint32_t i = 0; i < 5; ++i) v |= uint64_t(p[byte + i]) << (8 * i);
    uint64_t mask = uint64_t((1u << n) - 1) << shift;
    v = (v & ~mask) | (uint64_t(value) << shift & mask);
    for (uint32_t i = 0; i < 5; ++i) p[byte + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

void rar_filter_x86(uint8_t* data, uint32_t n, uint32_t offset, bool jumps, bool mask24) {
    constexpr uint32_t kFileSize = 0x1000000;
    if (n < 5) return;
    // An opcode needs four operand bytes behind it, so the last position tried is n - 5.
    for (uint32_t p = 0; p + 4 < n;) {
        uint8_t b = data[p++];
        if (b != 0xE8 && !(jumps && b == 0xE9)) continue;
        uint32_t at = p + offset;
        if (mask24) at &= kFileSize - 1;
        uint32_t addr = rd_u32le(data + p);
        // With at = 0x101, a stored 0xFFFFFFF0 becomes 0x00FFFFF0 here, and 0x1101 becomes 0x1000
        // in the branch below. Operands outside both ranges stay as they are.
        if (addr & 0x80000000u) {
            if (!((addr + at) & 0x80000000u)) put_le32(data + p, addr + kFileSize);
        } else if (addr < kFileSize) {
            put_le32(data + p, addr - at);
        }
        // The operand is skipped even when unchanged, or an 0xE8 inside it would pass for an
        // opcode.
        p += 4;
    }
}

void rar_filter_arm(uint8_t* data, uint32_t n, uint32_t offset) {
    for (uint32_t i = 0; i + 3 < n; i += 4) {
        if (data[i + 3] != 0xEB) continue;
        uint32_t v = data[i] | uint32_t(data[i + 1]) << 8 | uint32_t(data[i + 2]) << 16;
        // The operand counts 4-byte words: 0x12 at position 0x40 becomes 2. A borrow beyond 24
        // bits is dropped, and the 0xEB byte stays.
        v -= (offset + i) >> 2;
        data[i] = static_cast<uint8_t>(v);
        data[i + 1] = static_cast<uint8_t>(v >> 8);
        data[i + 2] = static_cast<uint8_t>(v >> 16);
    }
}

void rar_filter_itanium(uint8_t* data, uint32_t n, uint32_t offset) {
    if (n < 22) return;
    const uint32_t base = offset >> 4;
    // The furthest load, for bit 124 of a bundle, touches its bytes 15 to 19, which this bound
    // keeps inside the data.
    for (uint32_t q = 0, k = 0; q + 21 < n; q += 16, ++k) {
        int t = (data[q] & 0x1F) - 16;
        if (t < 0) continue;
        uint32_t slots = kItaniumSlots[t];
        for (uint32_t i = 0; i < 3; ++i) {
            if (!(slots & (1u << i))) continue;
            // Slots of 41 bits follow the 5-bit template. Only a slot whose top four bits are 5 is
            // changed, by the bundle's number modulo 2^20.
            uint32_t at = 41 * i + 5;
            if (get_bits(data + q, at + 37, 4) != 5) continue;
            uint32_t field = get_bits(data + q, at + 13, 20);
            set_bits(data + q, at + 13, 20, (field - (base + k)) & 0xFFFFF);
        }
    }
}

void rar_filter_delta(const uint8_t* in, uint8_t* out, uint32_t n, uint32_t channels) {
    uint32_t src = 0;
    for (uint32_t c = 0; c < channels; ++c) {
        uint8_t prev = 0;
        // With two channels, FF FF FE FF gives 1 and 2 for the first and 2 and 3 for the second,
        // stored as 1 2 2 3.
        for (uint32_t i = c; i < n; i += channels) {
            prev = static_cast<uint8_t>(prev - in[src++]);
            out[i] = prev;
        }
    }
}

void rar_filter_audio(const uint8_t* in, uint8_t* out, uint32_t n, uint32_t channels) {
    uint32_t src = 0;
    for (uint32_t c = 0; c < channels; ++c) {
        uint32_t prev_byte = 0, count = 0;
        int32_t prev_delta = 0, d1 = 0, d2 = 0, d3 = 0, w1 = 0, w2 = 0, w3 = 0;
        int32_t err[7] = {};
        for (uint32_t i = c; i < n; i += channels, ++count) {
            // The order matters: d3 takes the old d2, and d2 needs the old d1, before either is
            // replaced.
            d3 = d2;
            d2 = prev_delta - d1;
            d1 = prev_delta;
            int32_t predicted = ((8 * static_cast<int32_t>(prev_byte) + w1 * d1 + w2 * d2 + w3 * d3) >> 3) & 0xFF;
            uint32_t cur = in[src++];
            uint32_t byte = static_cast<uint32_t>(predicted - static_cast<int32_t>(cur)) & 0xFF;
            out[i] = static_cast<uint8_t>(byte);
            prev_delta = static_cast<int8_t>(byte - prev_byte);
            prev_byte = byte;
            int32_t e = static_cast<int32_t>(static_cast<int8_t>(cur)) * 8;
            err[0] += std::abs(e);
            err[1] += std::abs(e - d1);
            err[2] += std::abs(e + d1);
            err[3] += std::abs(e - d2);
            err[4] += std::abs(e + d2);
            err[5] += std::abs(e - d3);
            err[6] += std::abs(e + d3);
            // Every 32 samples the weight step that would have given the smallest error sum is
            // taken, and the sums restart. At the first sample all sums are equal, so nothing
            // changes. Weights stay within -17 to 16.
            if ((count & 31) == 0) {
                int best = 0;
                for (int k = 1; k < 7; ++k)
                    if (err[k] < err[best]) best = k;
                for (int32_t& x : err) x = 0;
                switch (best) {
                    case 1: if (w1 >= -16) --w1; break;
                    case 2: if (w1 < 16) ++w1; break;
                    case 3: if (w2 >= -16) --w2; break;
                    case 4: if (w2 < 16) ++w2; break;
                    case 5: if (w3 >= -16) --w3; break;
                    case 6: if (w3 < 16) ++w3; break;
                    default: break;
                }
            }
        }
    }
}

bool rar_filter_rgb(const uint8_t* in, uint8_t* out, uint32_t n, uint32_t width, uint32_t red_pos) {
    if (red_pos > 2 || n < 3 || width > n) return false;
    uint32_t src = 0;
    for (uint32_t c = 0; c < 3; ++c) {
        uint32_t prev = 0;
        for (uint32_t i = c; i < n; i += 3) {
            uint32_t predicted = prev;
            // Picks whichever of left, above and above-left is nearest to left + above -
            // above-left: 10, 20 and 12 give 18, so 20 is used. If width is no multiple of 3, the
            // bytes above belong to another plane, perhaps one not yet written.
            if (i >= width + 3) {
                uint32_t u = out[i - width], ul = out[i - width - 3];
                int32_t v = static_cast<int32_t>(prev + u) - static_cast<int32_t>(ul);
                int32_t pa = std::abs(v - static_cast<int32_t>(prev));
                int32_t pb = std::abs(v - static_cast<int32_t>(u));
                int32_t pc = std::abs(v - static_cast<int32_t>(ul));
                predicted = pa <= pb && pa <= pc ? prev : pb <= pc ? u : ul;
            }
            prev = (predicted - in[src++]) & 0xFF;
            out[i] = static_cast<uint8_t>(prev);
        }
    }
    // Green is added only now, because the predictions above work on the values without it.
    for (uint32_t i = red_pos; i + 2 < n; i += 3) {
        uint8_t g = out[i + 1];
        out[i] = static_cast<uint8_t>(out[i] + g);
        out[i + 2] = static_cast<uint8_t>(out[i + 2] + g);
    }
    return true;
}
