#include "codecs/xpress/xpress.h"

#include <cstring>

#include "codecs/huffman_msb.h"

// An 11-bit main table with sub-tables, not one entry per 15-bit prefix:
// building 32,768 entries for every 32 KiB chunk, and looking them up in a
// 128 KiB table, took 40% longer.
constexpr uint32_t kTableEntries = hufm_table_entries(XPRESS_TABLE_BITS, XPRESS_SYMBOLS);

struct xpress_tables_t {
    uint32_t table[kTableEntries];  // codecs/huffman_msb.h entries
    uint8_t lengths[XPRESS_SYMBOLS];
    uint32_t bits;   // valid bits at the top
    uint32_t count;  // how many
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
