/*
 * Decodes base64 text to bytes as a stream. The caller sets the input and output pointers and
 * counts, and b64_decode moves them on until either side runs out or a '=' ends the data. The
 * unfinished group of four and the padding and line flags stay in the state between calls, so
 * input may be cut anywhere.
 */
#include "util/base64.h"

namespace {

constexpr uint8_t kNotSymbol = 255;

struct SymbolTable {
    uint8_t v[128];
};

constexpr SymbolTable make_table() {
    SymbolTable t{};
    // Filled first because 0 is the value of 'A' and cannot mark an unused slot.
    for (auto& x : t.v) x = kNotSymbol;
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (uint8_t i = 0; i < 64; ++i) t.v[static_cast<uint8_t>(alphabet[i])] = i;
    return t;
}

constexpr SymbolTable kSymbols = make_table();

// The value of c, or kNotSymbol; bytes of 0x80 and above are never symbols.
inline uint8_t symbol_value(uint8_t c) { return c < 128 ? kSymbols.v[c] : kNotSymbol; }

}  // namespace

int b64_create(b64_stream_t** out, host_ctx_t* ctx) {
    if (!out || !ctx) return B64_BAD_ARG;
    *out = nullptr;
    auto* s = static_cast<b64_stream_t*>(host_calloc(1, sizeof(b64_stream_t), ctx));
    if (!s) return B64_NO_MEMORY;
    s->state = static_cast<b64_state_t*>(host_calloc(1, sizeof(b64_state_t), ctx));
    if (!s->state) {
        host_free(s, ctx);
        return B64_NO_MEMORY;
    }
    *out = s;
    return B64_OK;
}

int b64_set_pad_line_end(b64_stream_t* s, uint32_t value) {
    if (!s || !s->state || value > 1) return B64_BAD_ARG;
    s->state->pad_line = value;
    return B64_OK;
}

int b64_decode(b64_stream_t* s) {
    if (!s || !s->state) return B64_BAD_ARG;
    if (!s->next_in || !s->next_out) return B64_NO_BUFFER;
    b64_state_t* st = s->state;

    // The group of four being assembled; positions below k hold carried symbols.
    uint8_t g[4] = {st->group[0], st->group[1], st->group[2], 0};
    uint32_t k = st->carried;
    bool ended = false;

    while (s->avail_in > 0) {
        // Checked before a byte is taken, so no symbol is consumed without room for the byte it
        // may complete.
        if (s->avail_out == 0) break;
        uint8_t c = *s->next_in++;
        --s->avail_in;
        ++s->total_in;

        if (c == '=') {
            // The zeroed state starts with line_start at 0, so only a '=' after a line break
            // counts here.
            if (st->line_start && st->pad_line == 1) {
                ended = true;
                break;
            }
            if (k == 3) {
                ended = true;
                break;
            }
            // Two symbols need two '='; pad_seen lives in the state, so the pair may be split
            // between calls.
            if (k == 2) {
                if (st->pad_seen) {
                    ended = true;
                    break;
                }
                st->pad_seen = 1;
            }
            continue;  // a '=' before two symbols means nothing
        }
        if (symbol_value(c) == kNotSymbol) {
            if (c == '\r' || c == '\n') st->line_start = 1;
            continue;
        }

        st->line_start = 0;
        g[k] = c;
        bool emit = true;
        uint8_t byte = 0;
        // Each symbol after the first completes one byte: "TWFu" has values 19, 22, 5, 46 and
        // gives 77, 97, 110.
        switch (k) {
            case 0:
                emit = false;
                break;
            case 1:
                byte = static_cast<uint8_t>(symbol_value(g[0]) << 2 | symbol_value(g[1]) >> 4);
                break;
            case 2:
                byte = static_cast<uint8_t>(symbol_value(g[1]) << 4 | symbol_value(g[2]) >> 2);
                st->pad_seen = 0;
                break;
            default:
                byte = static_cast<uint8_t>(symbol_value(g[2]) << 6 | symbol_value(g[3]));
                break;
        }
        if (emit) {
            *s->next_out++ = byte;
            --s->avail_out;
            ++s->total_out;
        }
        k = (k + 1) & 3;
    }

    // The fourth symbol is used as soon as it is read, so three are enough to carry.
    st->carried = k;
    st->group[0] = g[0];
    st->group[1] = g[1];
    st->group[2] = g[2];
    if (ended) return B64_END;
    // B64_PARTIAL means a group is still open, though its finished bytes are already written.
    return k == 0 ? B64_OK : B64_PARTIAL;
}

void b64_destroy(b64_stream_t* s, host_ctx_t* ctx) {
    if (!s || !ctx) return;
    host_free(s->state, ctx);
    host_free(s, ctx);
}
