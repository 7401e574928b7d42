/*
 * Turns LZW codes into bytes and can stop and resume between calls. Each string is spelled out
 * backwards onto a stack, which the next turn of the loop empties into the output window before
 * another code is read. Bit accumulator, table and stack live in the decoder record, so the caller
 * can add input or empty the window and call again.
 */
#include "codecs/zoo/zoo_lzw.h"

namespace {

constexpr uint32_t kClear = 256, kEnd = 257, kFirstFree = 258;
constexpr uint32_t kMaxWidth = 13;
constexpr uint32_t kOutput = 4096;

// Old prefix and suffix entries may stay: the decoder looks up only codes below next, and those
// have been written again by then.
void reset_table(zoo_lzw_t* d) {
    d->width = 9;
    d->limit = 1u << 9;
    d->next = kFirstFree;
    d->cleared = 1;
}

// The next code, or false when the input has none left.
bool read_code(zoo_lzw_t* d, lz_input_t* in, uint32_t* code) {
    while (d->nacc < d->width) {
        if (in->next == in->end) return false;
        d->acc |= static_cast<uint32_t>(*in->next++) << d->nacc;
        d->nacc += 8;
    }
    *code = d->acc & (d->limit - 1);
    d->acc >>= d->width;
    d->nacc -= d->width;
    return true;
}

}  // namespace

zoo_lzw_t* zoo_lzw_create(host_ctx_t* ctx) {
    auto* d = static_cast<zoo_lzw_t*>(host_calloc(1, sizeof(zoo_lzw_t), ctx));
    if (!d) return nullptr;
    if (!lz_output_create(&d->out, kOutput, 0, UINT64_MAX, ctx)) {
        host_free(d, ctx);
        return nullptr;
    }
    reset_table(d);
    return d;
}

void zoo_lzw_free(zoo_lzw_t* d, host_ctx_t* ctx) {
    if (!d) return;
    lz_output_free(&d->out, ctx);
    host_free(d, ctx);
}

PumpStatus zoo_lzw_decode(zoo_lzw_t* d, lz_input_t* in) {
    if (!d || !in) return PumpStatus::BadData;
    lz_output_t* o = &d->out;
    for (;;) {
        while (d->sp) {
            if (o->win.position == kOutput) return PumpStatus::NeedsOutput;
            o->win.data[o->win.position++] = d->stack[--d->sp];
            ++o->produced;
        }
        if (d->ended) return PumpStatus::End;
        if (o->win.position == kOutput) return PumpStatus::NeedsOutput;
        // A code needs at most two more bytes, so read_code cannot run dry here before final is
        // set; up to three bytes stay unread until then.
        if (!in->final && static_cast<uint64_t>(in->end - in->next) < 4) return PumpStatus::NeedsInput;
        uint32_t c;
        if (!read_code(d, in, &c)) return in->final ? PumpStatus::Truncated : PumpStatus::NeedsInput;
        if (c == kClear) {
            reset_table(d);
            continue;
        }
        if (c == kEnd) {
            d->ended = 1;
            continue;
        }
        if (d->cleared) {
            // The first code after a clear stands for itself.
            if (c > 255) return PumpStatus::BadData;
            d->cleared = 0;
            d->prev = c;
            d->first = static_cast<uint8_t>(c);
            d->stack[d->sp++] = d->first;
            continue;
        }
        const uint32_t incoming = c;
        if (c > d->next) return PumpStatus::BadData;
        // After a clear, codes 65 and 258 lead here: 65 is pushed twice, giving "AA", which
        // becomes entry 258.
        if (c == d->next) {
            // The string being defined: the previous one plus its own first byte.
            d->stack[d->sp++] = d->first;
            c = d->prev;
        }
        // An entry's prefix is a lower code than its own, so the walk ends at a plain byte; the
        // stack bound keeps one slot for that byte.
        while (c >= 256) {
            if (c >= d->next || d->sp >= ZOO_LZW_STACK - 1) return PumpStatus::BadData;
            d->stack[d->sp++] = d->suffix[c];
            c = d->prefix[c];
        }
        d->first = static_cast<uint8_t>(c);
        d->stack[d->sp++] = d->first;
        if (d->next >= ZOO_LZW_CODES) return PumpStatus::BadData;
        d->prefix[d->next] = static_cast<uint16_t>(d->prev);
        d->suffix[d->next] = d->first;
        // Filling entry 511 makes next 512, so the following code is read with 10 bits; at 13 bits
        // the width stays.
        if (++d->next >= d->limit && d->width < kMaxWidth) {
            ++d->width;
            d->limit <<= 1;
        }
        d->prev = incoming;
    }
}
