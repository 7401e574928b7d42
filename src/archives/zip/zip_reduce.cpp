// Methods 2 to 5, reduce: bytes coded through follower sets (for each byte,
// up to 63 bytes likely to follow it), then an escape-byte scheme of
// literals and back-references into a 16 KiB history. The compression factor
// f = method - 1 splits the escape's second byte between length and distance.
#include <cstring>

#include "archives/zip/zip_methods.h"

namespace {

constexpr uint32_t HISTORY = 16384;
constexpr uint32_t SET = 64;
constexpr uint8_t ESCAPE = 144;

bool read_bits(zip_state_t* st, uint32_t n, uint32_t* v) { return zipm_take_bits(st, n, v); }

// Bits of an index into a follower set of n bytes.
uint32_t index_bits(uint32_t n) {
    if (n <= 2) return 1;
    if (n <= 4) return 2;
    if (n <= 8) return 3;
    if (n <= 16) return 4;
    if (n <= 32) return 5;
    return 6;
}

}  // namespace

PumpStatus zipm_read_follower_sets(zip_state_t* st, uint8_t* sets, uint8_t* set_len) {
    for (int b = 255; b >= 0; --b) {
        uint32_t n, v;
        if (!read_bits(st, 6, &n)) return PumpStatus::Truncated;
        set_len[b] = static_cast<uint8_t>(n);
        for (uint32_t i = 0; i < n; ++i) {
            if (!read_bits(st, 8, &v)) return PumpStatus::Truncated;
            sets[b * SET + i] = static_cast<uint8_t>(v);
        }
    }
    return PumpStatus::Ok;
}

PumpStatus zipm_unreduce(zip_state_t* st, ZipStatus* why) {
    const uint32_t f = st->method - 1u;  // 1..4
    static const uint8_t kLenMask[4] = {127, 63, 31, 15};
    static const uint8_t kDistShift[4] = {7, 6, 5, 4};
    static const uint8_t kDistMask[4] = {1, 3, 7, 15};
    const uint32_t lmask = kLenMask[f - 1], dshift = kDistShift[f - 1], dmask = kDistMask[f - 1];

    uint8_t* sets = st->window + HISTORY;  // after the history
    uint8_t set_len[256];
    std::memset(sets, 0, 256 * SET);
    st->bitbuf = 0;
    st->bitcnt = 0;
    st->out_count = 0;
    if (st->usize == 0) return PumpStatus::End;

    if (PumpStatus r = zipm_read_follower_sets(st, sets, set_len); r != PumpStatus::Ok) return r;

    ZipHistory<HISTORY> out{st, why};
    uint32_t state = 0, v = 0, len = 0, prev = 0;
    PumpStatus rc = PumpStatus::Ok;
    while (out.total < st->usize && rc == PumpStatus::Ok) {
        uint32_t byte, bit;
        if (set_len[prev] == 0) {
            if (!read_bits(st, 8, &byte)) break;
        } else {
            if (!read_bits(st, 1, &bit)) break;
            if (bit) {
                if (!read_bits(st, 8, &byte)) break;
            } else {
                uint32_t idx;
                if (!read_bits(st, index_bits(set_len[prev]), &idx)) break;
                byte = sets[prev * SET + idx];
            }
        }
        prev = byte;
        switch (state) {
            case 0:
                if (byte != ESCAPE)
                    rc = out.put(static_cast<uint8_t>(byte));
                else
                    state = 1;
                break;
            case 1:
                if (byte == 0) {
                    rc = out.put(ESCAPE);
                    state = 0;
                } else {
                    v = byte;
                    len = byte & lmask;
                    state = len == lmask ? 2 : 3;
                }
                break;
            case 2:
                len += byte;
                state = 3;
                break;
            default: {
                // A copy from before the first byte of the output gives zeros;
                // a copy longer than what is left still goes whole.
                uint32_t dist = ((v >> dshift) & dmask) * 256 + byte + 1;
                for (uint32_t i = 0; i < len + 3 && rc == PumpStatus::Ok; ++i)
                    rc = out.put(out.back(dist));
                state = 0;
                break;
            }
        }
    }
    st->out_count = out.total;
    if (rc != PumpStatus::Ok) return rc;
    if (PumpStatus r = out.flush(); r != PumpStatus::Ok) return r;
    return out.total < st->usize ? PumpStatus::Truncated : PumpStatus::End;
}
