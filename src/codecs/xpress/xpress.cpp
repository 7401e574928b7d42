#include "codecs/xpress/xpress.h"

#include <cstring>

#include "codecs/huffman_msb.h"

struct xpress_tables_t {
    uint32_t table[1u << XPRESS_TABLE_BITS];  // symbol << 8 | length, one per 15-bit prefix
    uint8_t lengths[XPRESS_SYMBOLS];
    uint32_t bits;   // valid bits at the top
    uint32_t count;  // how many
};

namespace {

// Bit input over the state's cursor: words are placed below the bits held;
// with fewer than two bytes left the reader makes up zeros.
struct Bits {
    xpress_state_t* s;
    uint32_t& bits;
    uint32_t& count;

    void ensure(uint32_t n) {
        if (count >= n) return;
        if (s->in_left < 2) {
            count = 32;
            return;
        }
        uint32_t w = static_cast<uint32_t>(s->in[0]) | static_cast<uint32_t>(s->in[1]) << 8;
        s->in += 2;
        s->in_left -= 2;
        bits |= w << (16 - count);
        count += 16;
    }
    uint32_t take(uint32_t n) {
        if (n == 0) return 0;
        uint32_t v = bits >> (32 - n);
        bits <<= n;
        count = count > n ? count - n : 0;
        return v;
    }
    int symbol(const uint32_t* table) {
        ensure(15);
        uint32_t e = table[bits >> (32 - XPRESS_TABLE_BITS)];
        uint32_t len = e & 0xFF;
        if (len == 0) return -1;
        take(len);
        return static_cast<int>(e >> 8);
    }
};

}  // namespace

int xpress_init(xpress_state_t** out, host_ctx_t* ctx) {
    if (!out || !ctx) return XPRESS_NULL;
    *out = nullptr;
    auto* s = static_cast<xpress_state_t*>(host_calloc(1, sizeof(xpress_state_t), ctx));
    if (!s) return XPRESS_NO_MEMORY;
    s->tables = static_cast<xpress_tables_t*>(host_calloc(1, sizeof(xpress_tables_t), ctx));
    if (!s->tables) {
        host_free(s, ctx);
        return XPRESS_NO_MEMORY;
    }
    *out = s;
    return XPRESS_OK;
}

int xpress_free(xpress_state_t* s, host_ctx_t* ctx) {
    if (!s || !ctx) return XPRESS_NULL;
    if (s->tables) host_free(s->tables, ctx);
    host_free(s, ctx);
    return XPRESS_OK;
}

int xpress_reset(xpress_state_t* s, host_ctx_t* /*ctx*/) {
    if (!s || !s->tables) return XPRESS_NULL;
    s->in = nullptr;
    s->out = nullptr;
    s->in_left = s->out_left = 0;
    // The table and lengths are rewritten whole by the next chunk's header
    // (a complete code writes every entry), so only the bit state starts over.
    s->tables->bits = 0;
    s->tables->count = 0;
    return XPRESS_OK;
}

int xpress_decode(xpress_state_t* s) {
    if (!s || !s->tables || (!s->in && s->in_left) || (!s->out && s->out_left)) return XPRESS_NULL;
    xpress_tables_t* t = s->tables;
    if (s->in_left < 256) return XPRESS_BAD_DATA;
    uint32_t used = 0;
    for (uint32_t k = 0; k < 256; ++k) {
        t->lengths[2 * k] = s->in[k] & 15;
        t->lengths[2 * k + 1] = s->in[k] >> 4;
        used += (t->lengths[2 * k] != 0) + (t->lengths[2 * k + 1] != 0);
    }
    s->in += 256;
    s->in_left -= 256;
    // The canonical code in (length, symbol) order; no code, or one that
    // over- or under-fills the 15-bit space, is damage.
    if (used == 0 || huff_make_table(XPRESS_SYMBOLS, XPRESS_TABLE_BITS, t->lengths, t->table, 1u << XPRESS_TABLE_BITS))
        return XPRESS_BAD_DATA;

    Bits in{s, t->bits, t->count};
    uint8_t* const start = s->out;
    uint8_t* const end = s->out + s->out_left;
    uint8_t* op = s->out;
    while (op < end) {
        int sym = in.symbol(t->table);
        if (sym < 0) return XPRESS_BAD_DATA;
        if (sym < 256) {
            *op++ = static_cast<uint8_t>(sym);
        } else {
            uint32_t m = static_cast<uint32_t>(sym) - 256;
            uint32_t offset_bits = m >> 4;
            in.ensure(16);
            uint32_t offset = (1u << offset_bits) + in.take(offset_bits);
            uint32_t length = m & 15;
            if (length == 15) {
                if (s->in_left == 0) {
                    length = 15;
                } else {
                    uint32_t b = *s->in++;
                    --s->in_left;
                    length = b + 15;
                    if (b == 255) {
                        if (s->in_left < 2) {
                            length = 0;
                        } else {
                            length = static_cast<uint32_t>(s->in[0]) | static_cast<uint32_t>(s->in[1]) << 8;
                            s->in += 2;
                            s->in_left -= 2;
                        }
                    }
                }
            }
            length += 3;
            if (offset > static_cast<uint64_t>(op - start) || length > static_cast<uint64_t>(end - op))
                return XPRESS_BAD_DATA;
            const uint8_t* src = op - offset;
            for (uint32_t i = 0; i < length; ++i) op[i] = src[i];
            op += length;
        }
        s->out_left = static_cast<uint64_t>(end - op);
        s->out = op;
    }
    s->out = op;
    s->out_left = 0;
    if (s->in_left > 0) {
        if (in.symbol(t->table) != 256) return XPRESS_BAD_DATA;
        s->in += s->in_left;
        s->in_left = 0;
    }
    return XPRESS_OK;
}
