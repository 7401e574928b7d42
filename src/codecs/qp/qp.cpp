#include "codecs/qp/qp.h"
#include "util/hex.h"

namespace {

enum : uint8_t { kPlain = 0, kEquals = 1, kEqualsCr = 2, kDigit = 3 };

// The escape's '=' (and CR) written back as they stood.
uint64_t put_escape_head(const qp_state_t* s, uint8_t* out) {
    uint64_t n = 0;
    out[n++] = '=';
    if (s->cr) out[n++] = '\r';
    return n;
}

}  // namespace

PumpStatus qp_decode(qp_state_t* s, PumpSpan* span) {
    const uint8_t* in = span->in;
    const uint64_t in_len = span->avail, out_cap = span->room;
    uint8_t* out = span->out;
    uint64_t i = 0, o = 0;
    uint8_t stage = s->stage;
    // Plain runs are the common case: copy them in a tight loop.
    while (i < in_len && out_cap - o >= QP_MAX_EXPANSION) {
        uint8_t c = in[i];
        if (stage == kPlain) {
            if (c != '=') {
                out[o++] = c;
                ++i;
                continue;
            }
            stage = kEquals;
            s->cr = 0;
            ++i;
            continue;
        }
        if (stage == kEquals || stage == kEqualsCr) {
            if (c == '\n') {  // soft line break
                stage = kPlain;
                ++i;
                continue;
            }
            if (c == '\r' && stage == kEquals) {
                stage = kEqualsCr;
                s->cr = 1;
                ++i;
                continue;
            }
            if (hex_digit_value(c) < 0) {
                // Not an escape: the '=' stays and c is read again as text.
                s->stage = stage;
                o += put_escape_head(s, out + o);
                stage = kPlain;
                continue;
            }
            s->first = c;
            stage = kDigit;
            ++i;
            continue;
        }
        // stage == kDigit
        const int lo = hex_digit_value(c);
        if (lo < 0) {
            o += put_escape_head(s, out + o);
            out[o++] = s->first;
            stage = kPlain;
            continue;  // c is read again as text
        }
        out[o++] = static_cast<uint8_t>(hex_digit_value(s->first) * 16 + lo);
        stage = kPlain;
        ++i;
    }
    s->stage = stage;
    span->used = i;
    span->made = o;
    return i == in_len ? PumpStatus::NeedsInput : PumpStatus::NeedsOutput;
}

uint64_t qp_finish(qp_state_t* s, uint8_t* out) {
    uint64_t n = 0;
    if (s->stage == kDigit) {
        n = put_escape_head(s, out);
        out[n++] = s->first;
    }
    s->stage = kPlain;
    return n;
}
