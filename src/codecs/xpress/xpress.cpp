#include "codecs/xpress/xpress.h"

#include <cstring>

#include "codecs/huffman_msb.h"
#include "codecs/match_copy.h"
#include "codecs/word_bits.h"
#include "util/cpu_x86.h"

// An 11-bit main table with sub-tables, not one entry per 15-bit prefix:
// building 32,768 entries for every 32 KiB chunk, and looking them up in a
// 128 KiB table, took 40% longer.
constexpr uint32_t kTableEntries = hufm_table_entries(XPRESS_TABLE_BITS, XPRESS_SYMBOLS);

struct xpress_tables_t {
    uint32_t table[kTableEntries];  // codecs/huffman_msb.h entries
    uint8_t lengths[XPRESS_SYMBOLS];
    uint32_t bits;   // valid bits at the top
    uint32_t count;  // how many
    bool bmi2;       // the fast loop's build for BMI2 is taken
};

PumpStatus xpress_create(xpress_state_t** out, host_ctx_t* ctx) {
    if (!out || !ctx) return PumpStatus::Misuse;
    *out = nullptr;
    auto* s = static_cast<xpress_state_t*>(host_calloc(1, sizeof(xpress_state_t), ctx));
    if (!s) return PumpStatus::NoMemory;
    s->tables = static_cast<xpress_tables_t*>(host_calloc(1, sizeof(xpress_tables_t), ctx));
    if (!s->tables) {
        host_free(s, ctx);
        return PumpStatus::NoMemory;
    }
    s->tables->bmi2 = cpu_has_bmi2() && !ctx->no_bmi2;
    *out = s;
    return PumpStatus::Ok;
}

void xpress_free(xpress_state_t* s, host_ctx_t* ctx) {
    if (!s || !ctx) return;
    if (s->tables) host_free(s->tables, ctx);
    host_free(s, ctx);
}

PumpStatus xpress_reset(xpress_state_t* s, host_ctx_t* /*ctx*/) {
    if (!s || !s->tables) return PumpStatus::Misuse;
    s->in = nullptr;
    s->out = nullptr;
    s->in_left = s->out_left = 0;
    // The table and lengths are rewritten whole by the next chunk's header
    // (a complete code writes every entry), so only the bit state starts over.
    s->tables->bits = 0;
    s->tables->count = 0;
    return PumpStatus::Ok;
}

namespace {

// The chunk's header: 512 code lengths of 4 bits, and the decode table of
// the canonical code they give, in (length, symbol) order. False for no code,
// or one that over- or under-fills the 15-bit space.
bool read_code(xpress_state_t* s, xpress_tables_t* t) {
    uint32_t used = 0;
    for (uint32_t k = 0; k < 256; ++k) {
        t->lengths[2 * k] = s->in[k] & 15;
        t->lengths[2 * k + 1] = s->in[k] >> 4;
        used += (t->lengths[2 * k] != 0) + (t->lengths[2 * k + 1] != 0);
    }
    s->in += 256;
    s->in_left -= 256;
    return used != 0 &&
           huff_make_table(XPRESS_SYMBOLS, XPRESS_TABLE_BITS, t->lengths, t->table, kTableEntries) == PumpStatus::Ok;
}

// The bit reader, kept in the decoder's locals. Refills keep their exact
// points (a word when fewer bits are held than the next read needs): long
// match lengths are read from the input bytes that follow the words loaded
// so far.
struct Bits {
    const uint8_t* ip;
    const uint8_t* end;
    uint32_t bits, count;

    void ensure(uint32_t n) {
        if (count >= n) return;
        if (end - ip < 2) {
            count = 32;
            return;
        }
        const uint32_t w = static_cast<uint32_t>(ip[0]) | static_cast<uint32_t>(ip[1]) << 8;
        ip += 2;
        bits |= w << (16 - count);
        count += 16;
    }
    uint32_t take(uint32_t n) {
        if (n == 0) return 0;
        const uint32_t v = bits >> (32 - n);
        bits <<= n;
        if (count > n) [[likely]]
            count -= n;
        else
            count = 0;
        return v;
    }
    // The next symbol, -1 for a code the table does not hold.
    int symbol(const uint32_t* table) {
        ensure(15);
        // 16 bits looked at where 15 are sure: a code of at most 15 bits
        // fills both halves of its sub-table place, so the 16th never counts.
        const uint32_t e = huff_entry(table, XPRESS_TABLE_BITS, bits >> 16);
        const uint32_t len = e & HUFM_LEN_MASK;
        if (len == 0) return -1;
        take(len);
        return static_cast<int>(e >> 8);
    }
    // A match's length less 3: the symbol's 4 bits, below 15; else 15 and
    // the next input byte, below 255; else the 16-bit word after it. Input
    // that ends early gives what was there (0 for a missing word).
    uint32_t match_length(uint32_t header) {
        uint32_t length = header;
        if (length == 15 && ip != end) {
            const uint32_t b = *ip++;
            length = b + 15;
            if (b == 255) {
                if (end - ip < 2) {
                    length = 0;
                } else {
                    length = static_cast<uint32_t>(ip[0]) | static_cast<uint32_t>(ip[1]) << 8;
                    ip += 2;
                }
            }
        }
        return length;
    }
};

// Copies a match the caller checked against the output: in words where the
// last may write up to 7 bytes past the match, all inside the output that
// later symbols fill; else byte by byte (an overlapping run repeats).
void copy_match(uint8_t* op, uint32_t offset, uint32_t length, const uint8_t* end) {
    const uint8_t* src = op - offset;
    if (offset >= 8 && static_cast<uint64_t>(end - op) >= length + 8) {
        for (uint32_t i = 0; i < length; i += 8) std::memcpy(op + i, src + i, 8);
    } else {
        for (uint32_t i = 0; i < length; ++i) op[i] = src[i];
    }
}

constexpr uint32_t kCopySlack = MATCH_COPY_SLACK;

// The fast loop runs while a turn cannot reach the input's end or the
// output's: it refills at most three times (an 8-byte load each, of which
// at most 6 bytes are taken) and a long length reads up to 3 bytes at or
// before where the refills stand; it writes two literals, or a literal and
// a match whose copy may reach kCopySlack bytes past it. A length the
// symbol gives alone (at most kShortMatch) fits without a look at the
// output's end; a longer one is checked (and copied exactly near the end).
constexpr ptrdiff_t kFastInMargin = 3 * 8 + 3;
constexpr uint32_t kShortMatch = 14 + 3;
constexpr ptrdiff_t kFastOutMargin = 1 + kShortMatch + kCopySlack;

// The fast loop reads ahead of the exact reader (Bits): a 64-bit buffer
// topped up with whole words from one 8-byte load. The bits are the same, in
// the same order; only where the input cursor stands differs, and that
// matters where a long length reads its bytes: they follow the last word the
// exact reader has loaded, which is found from the bits consumed. The exact
// reader loads a word when fewer bits are held than a check asks for (15
// before a symbol, 16 before a match's offset bits), one word each time, so
// after the checks at bit positions c_k (counted from a point where it held
// `lead` bits) it has loaded max(0, ceil((c_k + n_k - lead) / 16)) words
// since, at the most demanding check. With d = c - lead, which is 8 x (bytes
// taken since that point) - bits held for either reader, that is
// ceil((d_k + n_k) / 16). At a long length the last check (the match's
// offset check) is the most demanding; after the length's bytes the exact
// reader goes on from them with the bits it held, and the count starts over
// there. On leaving, the exact reader is set up as after the next symbol's
// check, which the careful loop then finds satisfied (or, when the last
// match read no offset bits, after that match's own check).
//
// Measured on WIM chunks of program files and text (against the careful
// loop alone, which takes a fifth to a quarter longer, and wimlib's
// decoder): looking the next symbol up before a match's copy gained 3-5%;
// refilling after two literals only when fewer than 32 bits are left,
// 3.5-4% over refilling always. No gain: a first copy of 32 bytes for
// matches 16 or more back; refilling after a match only when short of bits
// (1-1.5% slower).
//
// It stays one long function on purpose: the bit buffer, both cursors and
// the looked-up entry live in registers through every symbol.
__attribute__((always_inline)) inline PumpStatus fast_body(const uint32_t* table, Bits& b, uint8_t* const start,
                                                           uint8_t*& op_io, uint8_t* const end) {
    if (b.end - b.ip < kFastInMargin || end - op_io < kFastOutMargin) return PumpStatus::Ok;
    const uint8_t* ip = b.ip;
    const uint8_t* const in_limit = b.end - kFastInMargin;
    uint8_t* op = op_io;
    uint8_t* const op_limit = end - kFastOutMargin;
    uint64_t buf = static_cast<uint64_t>(b.bits) << 32;
    uint32_t count = b.count;
    // Where the exact reader's count of words starts, and the last offset
    // check since then (none: check_ip null).
    const uint8_t* sync = ip;
    const uint8_t* check_ip = nullptr;
    uint32_t check_count = 0;
    PumpStatus st = PumpStatus::Ok;
    constexpr uint32_t kLiteralEnd = 256u << 8;  // entries below are literals; links compare above
    static_assert((1u << XPRESS_TABLE_BITS) >= 256);
    auto drop = [&](uint32_t n) __attribute__((always_inline)) {
        buf <<= n;
        count -= n;
    };
    auto lookup = [&]() __attribute__((always_inline)) { return table[buf >> (64 - XPRESS_TABLE_BITS)]; };
    auto follow = [&](uint32_t e) __attribute__((always_inline)) {
        return table[(e >> 8) + (static_cast<uint32_t>(buf >> 48) & ((1u << (16 - XPRESS_TABLE_BITS)) - 1))];
    };
    // Every turn starts with 32 or more bits held (two symbols' worth) and
    // the next symbol's main-level entry looked up: a match tops the buffer
    // up and looks it up before its copy, so that the load does not wait
    // behind the copy's branches.
    word_bits_refill_63(ip, buf, count);
    uint32_t next = lookup();
    while (op < op_limit && ip <= in_limit) {
        // A complete code (read_code builds no other) leaves no empty entry.
        uint32_t e = next;
        if (e < kLiteralEnd) {
            drop(e & HUFM_LEN_MASK);
            *op++ = static_cast<uint8_t>(e >> 8);
            e = lookup();
            if (e < kLiteralEnd) {
                drop(e & HUFM_LEN_MASK);
                *op++ = static_cast<uint8_t>(e >> 8);
                if (count < 32) word_bits_refill_63(ip, buf, count);
                next = lookup();
                continue;
            }
        }
        if (e & HUFM_LINK) {
            e = follow(e);
            if (e < kLiteralEnd) {
                drop(e & HUFM_LEN_MASK);
                *op++ = static_cast<uint8_t>(e >> 8);
                if (count < 32) word_bits_refill_63(ip, buf, count);
                next = lookup();
                continue;
            }
        }
        drop(e & HUFM_LEN_MASK);
        // 256 + (offset bits << 4 | length header).
        const uint32_t m = (e >> 8) - 256;
        const uint32_t offset_bits = m >> 4;  // at most 15
        if (count < 16) word_bits_refill_63(ip, buf, count);
        check_ip = ip;
        check_count = count;
        const uint32_t offset = (1u << offset_bits) + static_cast<uint32_t>((buf >> 32) >> (32 - offset_bits));
        drop(offset_bits);
        uint32_t length = m & 15;
        if (length == 15) {
            // The exact reader's place: the words of its offset check.
            const int32_t d_check = 8 * static_cast<int32_t>(check_ip - sync) - static_cast<int32_t>(check_count);
            const int32_t words = d_check + 16 > 0 ? (d_check + 31) >> 4 : 0;
            const uint8_t* at = sync + 2 * words;
            // Bits it holds now: 1 to 31, the first of ours once ours are
            // topped up (48 or more).
            const int32_t d_now = d_check + static_cast<int32_t>(offset_bits);
            const uint32_t held = static_cast<uint32_t>(16 * words - d_now);
            const uint32_t byte = at[0];
            if (byte < 255) {
                length = byte + 15;
                at += 1;
            } else {
                length = static_cast<uint32_t>(at[1]) | static_cast<uint32_t>(at[2]) << 8;
                at += 3;
            }
            word_bits_refill_63(ip, buf, count);
            buf = buf >> (64 - held) << (64 - held);
            count = held;
            ip = sync = at;
            check_ip = nullptr;
        }
        length += 3;
        word_bits_refill_63(ip, buf, count);
        next = lookup();
        if (__builtin_expect(offset > static_cast<uint64_t>(op - start), 0)) {
            st = PumpStatus::BadData;
            break;
        }
        if (__builtin_expect(length > kShortMatch, 0)) {
            const uint64_t room = static_cast<uint64_t>(end - op);
            if (length > room) {
                st = PumpStatus::BadData;
                break;
            }
            if (length + kCopySlack > room) {
                copy_match(op, offset, length, end);
                op += length;
                continue;
            }
        }
        match_copy_slack(op, offset, length);
        op += length;
    }
    // The exact reader as after the check before the next symbol (and the
    // last offset check, when no symbol came after it).
    const int32_t d_now = 8 * static_cast<int32_t>(ip - sync) - static_cast<int32_t>(count);
    int32_t need = d_now + 15;
    if (check_ip) {
        const int32_t d_check = 8 * static_cast<int32_t>(check_ip - sync) - static_cast<int32_t>(check_count);
        if (d_check + 16 > need) need = d_check + 16;
    }
    const int32_t words = need > 0 ? (need + 15) >> 4 : 0;
    const uint32_t held = static_cast<uint32_t>(16 * words - d_now);
    b.ip = sync + 2 * words;
    b.bits = static_cast<uint32_t>(buf >> (64 - held)) << (32 - held);
    b.count = held;
    op_io = op;
    return st;
}

PumpStatus fast_loop(const uint32_t* table, Bits& b, uint8_t* start, uint8_t*& op, uint8_t* end) {
    return fast_body(table, b, start, op, end);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same loop built for BMI2: shifts by a register (shlx, shrx) in one
// instruction each, leaving the count register free. On an AMD EPYC (whose
// shifts by cl are cheap already) it ran 2.5% fewer instructions and was as
// fast as the plain build within the timings' noise (1-2%).
__attribute__((target("bmi2"))) PumpStatus fast_loop_bmi2(const uint32_t* table, Bits& b, uint8_t* start,
                                                            uint8_t*& op, uint8_t* end) {
    return fast_body(table, b, start, op, end);
}
#else
PumpStatus fast_loop_bmi2(const uint32_t* table, Bits& b, uint8_t* start, uint8_t*& op, uint8_t* end) {
    return fast_body(table, b, start, op, end);
}
#endif

}  // namespace

PumpStatus xpress_decode(xpress_state_t* s) {
    if (!s || !s->tables || (!s->in && s->in_left) || (!s->out && s->out_left)) return PumpStatus::Misuse;
    xpress_tables_t* t = s->tables;
    if (s->in_left < 256) return PumpStatus::BadData;
    if (!read_code(s, t)) return PumpStatus::BadTable;
    Bits b{s->in, s->in + s->in_left, t->bits, t->count};
    uint8_t* const start = s->out;
    uint8_t* const end = s->out + s->out_left;
    uint8_t* op = s->out;
    // The cursors and bits written back on every way out.
    auto leave = [&](PumpStatus rc) {
        s->in = b.ip;
        s->in_left = static_cast<uint64_t>(b.end - b.ip);
        s->out = op;
        s->out_left = static_cast<uint64_t>(end - op);
        t->bits = b.bits;
        t->count = b.count;
        return rc;
    };
    {
        const PumpStatus st = t->bmi2 ? fast_loop_bmi2(t->table, b, start, op, end)
                                      : fast_loop(t->table, b, start, op, end);
        if (st != PumpStatus::Ok) return leave(st);
    }
    while (op < end) {
        const int sym = b.symbol(t->table);
        if (sym < 0) return leave(PumpStatus::BadData);
        if (sym < 256) {
            *op++ = static_cast<uint8_t>(sym);
            continue;
        }
        // 256 + (offset bits << 4 | length header).
        const uint32_t m = static_cast<uint32_t>(sym) - 256;
        const uint32_t offset_bits = m >> 4;
        b.ensure(16);
        const uint32_t offset = (1u << offset_bits) + b.take(offset_bits);
        const uint32_t length = b.match_length(m & 15) + 3;
        if (offset > static_cast<uint64_t>(op - start) || length > static_cast<uint64_t>(end - op))
            return leave(PumpStatus::BadData);
        copy_match(op, offset, length, end);
        op += length;
    }
    // Output full with input left: the next symbol must be 256, the end of the data.
    if (b.ip != b.end) {
        if (b.symbol(t->table) != 256) return leave(PumpStatus::BadData);
        b.ip = b.end;
    }
    return leave(PumpStatus::Ok);
}
