#include "codecs/base64.h"

namespace {

// A value with this bit is no symbol in the group tables below.
constexpr uint32_t kGroupBad = 1u << 24;

// One table per place in a group of four: the symbol's six bits already
// shifted into the 24 bits the group makes, kGroupBad for any other byte. A
// group is four lookups and three ORs; one test tells whether all four were
// symbols.
struct GroupTables {
    uint32_t v[4][256];
};

constexpr GroupTables make_group_tables() {
    GroupTables t{};
    for (uint32_t place = 0; place < 4; ++place) {
        for (uint32_t c = 0; c < 256; ++c) {
            const uint8_t value = b64_alphabet.value[c];
            t.v[place][c] = value == B64_NOT_SYMBOL ? kGroupBad : static_cast<uint32_t>(value) << (18 - 6 * place);
        }
    }
    return t;
}

constexpr GroupTables kGroups = make_group_tables();

}  // namespace

PumpStatus b64_create(b64_stream_t** out, host_ctx_t* ctx) {
    if (!out || !ctx) return PumpStatus::Misuse;
    *out = nullptr;
    auto* s = static_cast<b64_stream_t*>(host_calloc(1, sizeof(b64_stream_t), ctx));
    if (!s) return PumpStatus::NoMemory;
    s->state = static_cast<b64_state_t*>(host_calloc(1, sizeof(b64_state_t), ctx));
    if (!s->state) {
        host_free(s, ctx);
        return PumpStatus::NoMemory;
    }
    *out = s;
    return PumpStatus::Ok;
}

PumpStatus b64_set_pad_line_end(b64_stream_t* s, uint32_t value) {
    if (!s || !s->state || value > 1) return PumpStatus::Misuse;
    s->state->pad_line = value;
    return PumpStatus::Ok;
}

namespace {

// One call's decoding: the cursors and the group being assembled, in locals
// (positions below k of g hold carried symbols).
struct Run {
    const uint8_t* in;
    const uint8_t* in_end;
    uint8_t* out;
    uint8_t* out_end;
    uint8_t g[4];
    uint32_t k;
    uint8_t pad_seen, line_start, foreign_seen, blank_pending;

    // A symbol or '=' comes: blanks skipped before it stood inside the text.
    void text_goes_on() {
        foreign_seen |= blank_pending;
        blank_pending = 0;
    }

    // Whole groups of four symbols, on a group boundary: what the byte steps
    // below would do with them, four bytes at a time. False when the first
    // four bytes are no group.
    bool whole_groups() {
        const uint8_t* const group_start = in;
        do {
            const uint32_t v = kGroups.v[0][in[0]] | kGroups.v[1][in[1]] | kGroups.v[2][in[2]] | kGroups.v[3][in[3]];
            if (v & kGroupBad) break;
            out[0] = static_cast<uint8_t>(v >> 16);
            out[1] = static_cast<uint8_t>(v >> 8);
            out[2] = static_cast<uint8_t>(v);
            in += 4;
            out += 3;
        } while (in_end - in >= 4 && out_end - out >= 3);
        if (in == group_start) return false;
        text_goes_on();
        g[0] = in[-4];
        g[1] = in[-3];
        g[2] = in[-2];
        line_start = 0;
        pad_seen = 0;
        return true;
    }
    // A '=': true when it ends the data (at a line start under the pad-line
    // option, after three symbols, or the second after two); one before two
    // symbols means nothing.
    bool pad(uint32_t pad_line) {
        if (line_start && pad_line == 1) return true;
        if (k == 3) return true;
        if (k == 2) {
            if (pad_seen) return true;
            pad_seen = 1;
        }
        return false;
    }
    // A symbol c of its value into the group, and the byte it completes.
    void symbol(uint8_t c, uint8_t value) {
        line_start = 0;
        g[k] = c;
        switch (k) {
            case 0:
                break;
            case 1:
                *out++ = static_cast<uint8_t>(b64_symbol_value(g[0]) << 2 | value >> 4);
                break;
            case 2:
                *out++ = static_cast<uint8_t>(b64_symbol_value(g[1]) << 4 | value >> 2);
                pad_seen = 0;
                break;
            default:
                *out++ = static_cast<uint8_t>(b64_symbol_value(g[2]) << 6 | value);
                break;
        }
        k = (k + 1) & 3;
    }
};

}  // namespace

PumpStatus b64_decode(b64_stream_t* s) {
    if (!s || !s->state) return PumpStatus::Misuse;
    if (!s->next_in || !s->next_out) return PumpStatus::Stalled;
    b64_state_t* st = s->state;
    Run r{s->next_in,  s->next_in + s->avail_in,
          s->next_out, s->next_out + s->avail_out,
          {st->group[0], st->group[1], st->group[2], 0},
          st->carried, st->pad_seen, st->line_start, st->foreign_seen, st->blank_pending};
    bool ended = false;
    while (r.in != r.in_end) {
        if (r.k == 0 && r.in_end - r.in >= 4 && r.out_end - r.out >= 3 && r.whole_groups() && r.in == r.in_end) break;
        if (r.out == r.out_end) break;
        const uint8_t c = *r.in++;
        if (c == '=') {
            r.text_goes_on();
            if (r.pad(st->pad_line)) {
                ended = true;
                break;
            }
            // Padding stands after two symbols; anywhere else it pads nothing.
            if (r.k < 2) r.foreign_seen = 1;
            continue;
        }
        const uint8_t value = b64_symbol_value(c);
        if (value == B64_NOT_SYMBOL) {
            if (c == '\r' || c == '\n') r.line_start = 1;
            else if (c == ' ' || c == '\t') r.blank_pending = 1;
            else r.foreign_seen = 1;
            continue;
        }
        r.text_goes_on();
        r.symbol(c, value);
    }

    const uint64_t used = static_cast<uint64_t>(r.in - s->next_in);
    const uint64_t made = static_cast<uint64_t>(r.out - s->next_out);
    s->next_in = r.in;
    s->avail_in -= used;
    s->total_in += used;
    s->next_out = r.out;
    s->avail_out -= made;
    s->total_out += made;
    st->carried = r.k;
    st->group[0] = r.g[0];
    st->group[1] = r.g[1];
    st->group[2] = r.g[2];
    st->pad_seen = r.pad_seen;
    st->line_start = r.line_start;
    st->foreign_seen = r.foreign_seen;
    st->blank_pending = r.blank_pending;
    if (ended) return PumpStatus::End;
    return r.k == 0 ? PumpStatus::Ok : PumpStatus::NeedsInput;
}

void b64_free(b64_stream_t* s, host_ctx_t* ctx) {
    if (!s || !ctx) return;
    host_free(s->state, ctx);
    host_free(s, ctx);
}

uint64_t b64_closing_blanks(const uint8_t* p, uint64_t n) {
    uint64_t i = 0;
    while (i < n && (p[i] == '\n' || p[i] == '\r' || p[i] == ' ' || p[i] == '\t')) ++i;
    return i;
}
