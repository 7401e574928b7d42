// Quantum coding, as the decoder reads it: every symbol comes from one of
// nine adaptive models through a 16-bit arithmetic decoder fed by big-endian
// 16-bit words, most significant bit first. A selector symbol says what
// follows: 0-3 a literal from that literal model; 4 a 3-byte match and 5 a
// 4-byte match, each with a position slot from its own model; 6 a longer match
// with a length slot, then a position slot from the long model. Slots carry
// extra bits read straight from the bit stream.
#include "codecs/quantum.h"

#include <cstring>

#include "util/host_mem.h"

namespace {

// Each base is the one before plus the span of its extra bits, so the slots leave no gap: 0, 1, 2,
// 3, 4, 6, 8, 12. Every two slots double the reach.
struct PositionTables {
    uint8_t extra[42];
    uint32_t base[42];
    constexpr PositionTables() : extra(), base() {
        for (uint32_t i = 0; i < 42; ++i) extra[i] = static_cast<uint8_t>(i < 2 ? 0 : i / 2 - 1);
        base[0] = 0;
        for (uint32_t i = 1; i < 42; ++i) base[i] = base[i - 1] + (1u << extra[i - 1]);
    }
};
constexpr PositionTables kPos;
static_assert(kPos.base[41] == 1572864 && kPos.extra[41] == 19);

// Slots 6 to 25 carry 1 to 5 extra bits, four slots to each count; slot 26 carries none and gives
// just 254.
struct LengthTables {
    uint8_t extra[27];
    uint32_t base[27];
    constexpr LengthTables() : extra(), base() {
        for (uint32_t i = 0; i < 27; ++i) extra[i] = static_cast<uint8_t>(i < 6 || i == 26 ? 0 : (i - 2) / 4);
        for (uint32_t i = 0; i < 6; ++i) base[i] = i;
        for (uint32_t i = 6; i < 27; ++i) base[i] = base[i - 1] + (1u << extra[i - 1]);
    }
};
constexpr LengthTables kLen;
static_assert(kLen.base[26] == 254 && kLen.base[25] == 222 && kLen.extra[25] == 5);

// Fills entries + 1 records, the last a sentinel with cumfreq 0. A symbol's frequency is its
// cumfreq less the next record's, so each starts at 1.
void model_init(qtm_model_t* m, uint32_t first_symbol, uint32_t entries) {
    m->shifts_left = 4;
    m->entries = entries;
    for (uint32_t i = 0; i <= entries; ++i) {
        m->rec[i].symbol = static_cast<uint16_t>(first_symbol + i);
        m->rec[i].cumfreq = static_cast<uint16_t>(entries - i);
    }
}

// Halves the frequencies, or every 50th time rebuilds and re-sorts the model
// so that the most frequent symbols are searched first.
void model_rescale(qtm_model_t* m) {
    const uint32_t n = m->entries;
    auto& r = m->rec;
    // Starting from 4, three halvings come before the first rebuild; later rebuilds have 49
    // between them.
    if (--m->shifts_left) {
        // Runs from the end, so r[j + 1] is already halved. The bump keeps every frequency at
        // least 1: 5 above 4 halves to 2 above 2 and becomes 3.
        for (uint32_t j = n; j-- > 0;) {
            r[j].cumfreq = static_cast<uint16_t>(r[j].cumfreq >> 1);
            if (r[j].cumfreq <= r[j + 1].cumfreq) r[j].cumfreq = static_cast<uint16_t>(r[j + 1].cumfreq + 1);
        }
        return;
    }
    m->shifts_left = 50;
    // Turns cumulative counts into single ones, going forwards while r[j + 1] is still cumulative.
    // Rounding up keeps a frequency of 1 from falling to 0.
    for (uint32_t j = 0; j < n; ++j)
        r[j].cumfreq = static_cast<uint16_t>(((r[j].cumfreq - r[j + 1].cumfreq + 1) >> 1) & 0x7FFF);
    // The order of equal frequencies decides the code intervals, so this exact sort matters: a, b,
    // c with 1, 1, 2 become c, b, a, where a stable sort would give c, a, b.
    for (uint32_t i = 0; i + 1 < n; ++i)
        for (uint32_t j = i + 1; j < n; ++j)
            if (r[i].cumfreq < r[j].cumfreq) {
                auto t = r[i];
                r[i] = r[j];
                r[j] = t;
            }
    for (uint32_t j = n; j-- > 0;) r[j].cumfreq = static_cast<uint16_t>(r[j].cumfreq + r[j + 1].cumfreq);
}

// The bit reader in locals.
struct Bits {
    const uint8_t* p;
    const uint8_t* end;
    uint32_t buf;
    uint32_t count;

    // The unread bits sit at the top of buf and a new word goes right below them: with 5 held it
    // is shifted left by 11. Past the end of the input, zeros are supplied.
    void refill() {
        while (count < 17) {
            uint32_t w = 0;
            if (end - p >= 2) {
                w = uint32_t(p[0]) << 8 | p[1];
                p += 2;
            } else if (p != end) {
                w = uint32_t(p[0]) << 8;
                ++p;
            }
            buf |= w << (16 - count);
            count += 16;
        }
    }
    uint32_t read(uint32_t n) {
        // A shift by 32 would be undefined, and slots without extra bits ask for 0.
        if (n == 0) return 0;
        if (count < n) refill();
        uint32_t v = buf >> (32 - n);
        buf <<= n;
        count -= n;
        return v;
    }
};

// Decodes one symbol with model m and updates the model.
uint32_t qtm_update_model(qtm_state_t* s, Bits& in, qtm_model_t* m) {
    uint32_t& L = s->low;
    uint32_t& H = s->high;
    uint32_t& C = s->code;
    auto& r = m->rec;
    const uint32_t range = ((H - L) & 0xFFFF) + 1;
    const uint32_t total = r[0].cumfreq;
    // Scales the code's place in the interval to the model's total. A fresh selector model (total
    // 7) with L 0, H 0xFFFF and C 0x8000 gives 3; the search stops at i = 4 and the symbol is 3.
    const uint32_t target = ((((C - L) & 0xFFFF) + 1) * total - 1) / range & 0xFFFF;
    uint32_t i = 1;
    while (i < m->entries && r[i].cumfreq > target) ++i;
    const uint32_t sym = r[i - 1].symbol;
    // H must come first, as it needs the old L.
    H = (L + r[i - 1].cumfreq * range / total - 1) & 0xFFFF;
    L = (L + r[i].cumfreq * range / total) & 0xFFFF;
    // Raising every record up to the symbol's adds 8 to that symbol's frequency alone.
    for (uint32_t j = 0; j < i; ++j) r[j].cumfreq = static_cast<uint16_t>(r[j].cumfreq + 8);
    if (r[0].cumfreq > 3800) model_rescale(m);
    for (;;) {
        if ((L ^ H) & 0x8000) {
            // L and H straddle the middle closely, so no top bit is settled. Dropping the second
            // bit widens the interval: 0x7FFF to 0x8000 becomes 0x7FFE to 0x8001 after the shift.
            if ((L & 0x4000) && !(H & 0x4000)) {
                C ^= 0x4000;
                L &= 0x3FFF;
                H |= 0x4000;
            } else {
                break;
            }
        }
        L = (L << 1) & 0xFFFF;
        H = ((H << 1) | 1) & 0xFFFF;
        C = ((C << 1) | in.read(1)) & 0xFFFF;
    }
    return sym;
}

}  // namespace

qtm_state_t* qtm_create(uint32_t window_bits, win_t* window, host_ctx_t* ctx) {
    if (!ctx || !window || window_bits < QTM_MIN_WINDOW_BITS || window_bits > QTM_MAX_WINDOW_BITS) return nullptr;
    auto* s = host_new<qtm_state_t>(ctx);
    if (!s) return nullptr;
    s->window_bits = window_bits;
    s->window_size = 1u << window_bits;
    s->window = window;
    s->ctx = ctx;
    qtm_reset(s);
    return s;
}

void qtm_free(qtm_state_t* s, host_ctx_t* ctx) { host_delete(s, ctx); }

void qtm_reset(qtm_state_t* s) {
    if (!s) return;
    // Two slots per window bit reach just the window's size. The caps hold 3-byte matches to
    // offsets of 4096 and 4-byte ones to 262144.
    const uint32_t bits2 = 2 * s->window_bits;
    model_init(&s->selector, 0, 7);
    for (uint32_t i = 0; i < 4; ++i) model_init(&s->literal[i], 64 * i, 64);
    model_init(&s->pos3, 0, bits2 < 24 ? bits2 : 24);
    model_init(&s->pos4, 0, bits2 < 36 ? bits2 : 36);
    model_init(&s->pos5, 0, bits2);
    model_init(&s->length, 0, 27);
    s->stream_pos = 0;
    qtm_reset_bits(s);
}

void qtm_reset_bits(qtm_state_t* s) {
    if (!s) return;
    s->bitbuf = 0;
    s->bitcount = 0;
}

PumpStatus qtm_decode(qtm_state_t* s, uint32_t n) {
    win_t* w = s->window;
    if (!w || !w->data) return PumpStatus::Misuse;
    Bits in{s->in_cursor, s->in_end, s->bitbuf, s->bitcount};
    if (!in.p || !in.end || in.p > in.end) in.p = in.end = nullptr;
    s->produced = 0;
    // Each call starts a new interval and reads a new 16-bit code, while the models carry over, so
    // n has to end where the coder began afresh.
    s->low = 0;
    s->high = 0xFFFF;
    s->code = in.read(16);

    uint8_t* const win = w->data;
    const uint32_t wsize = w->size;
    uint32_t pos = w->position;
    uint64_t made = 0;
    PumpStatus st = PumpStatus::Ok;
    while (made < n) {
        uint32_t sel = qtm_update_model(s, in, &s->selector);
        if (sel < 4) {
            win[pos] = static_cast<uint8_t>(qtm_update_model(s, in, &s->literal[sel]));
            if (++pos == wsize) {
                pos = 0;
                ++w->wraps;
            }
            ++made;
            continue;
        }
        uint32_t len, slot;
        if (sel == 4) {
            slot = qtm_update_model(s, in, &s->pos3);
            len = 3;
        } else if (sel == 5) {
            slot = qtm_update_model(s, in, &s->pos4);
            len = 4;
        } else {
            uint32_t ls = qtm_update_model(s, in, &s->length);
            // The length's extra bits come before the position slot in the stream. Slot 7 with an
            // extra bit of 1 gives 8 + 1 + 5 = 14.
            len = kLen.base[ls] + in.read(kLen.extra[ls]) + 5;
            slot = qtm_update_model(s, in, &s->pos5);
        }
        uint32_t off = kPos.base[slot] + in.read(kPos.extra[slot]) + 1;
        // Nothing before the folder's first byte is history.
        if (off > s->window_size || off > s->stream_pos + made) {
            st = PumpStatus::BadData;
            break;
        }
        // win_copy_match works from the window's own position, so the local one is stored before
        // the call and read back after it.
        w->position = pos;
        if (win_copy_match(w, off, len)) {
            st = PumpStatus::BadData;
            break;
        }
        pos = w->position;
        // The last match is not cut at n, so produced can exceed it by up to 258.
        made += len;
    }
    // Failures come through here too; after a refused copy pos is still the place before it.
    w->position = pos;
    s->in_cursor = in.p;
    s->bitbuf = in.buf;
    s->bitcount = in.count;
    s->produced = made;
    s->stream_pos += made;
    return st;
}
