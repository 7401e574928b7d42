/*
 * Decodes an ADC stream as a state machine that can pause between bytes. adc_create allocates the
 * state and its window, adc_decode runs one step per loop turn, and adc_free releases both. An
 * operation byte sets the length and picks the next step: literals go from input to output and
 * window, while matches first gather their offset, then extend the window and copy its newest
 * bytes out. Progress lives in adc_state_t, so the caller may supply different buffers on each
 * call.
 */
#include "codecs/adc/adc.h"

#include <cstring>

namespace {

// Matches reach at most 65,536 bytes back; the window holds four times that.
constexpr uint32_t kWindow = 262144;

enum Step : uint32_t { kOp = 0, kLiteral = 1, kLongHigh = 2, kLongLow = 3, kShortLow = 4, kMatch = 5 };

}  // namespace

struct adc_state_t {
    uint32_t step;
    // Set when a call stops for lack of input and cleared by the next step that runs, so finding
    // it set with input still empty means the data ended early; out_full does the same for output
    // room.
    uint8_t in_ended;
    uint8_t out_full;
    uint8_t op;
    uint8_t off_high;
    uint64_t literal_left;
    uint32_t match_left;
    uint32_t match_offset;
    uint64_t expected;
    uint64_t produced;
    win_t window;
};

PumpStatus adc_create(adc_stream_t* s, uint64_t expected_size, host_ctx_t* ctx) {
    if (!s || !ctx) return PumpStatus::Misuse;
    s->state = nullptr;
    // Zeroed memory is the start state: step is kOp and both stall flags are clear.
    auto* st = static_cast<adc_state_t*>(host_calloc(1, sizeof(adc_state_t), ctx));
    if (!st) return PumpStatus::NoMemory;
    if (win_init(&st->window, kWindow, ctx) != WIN_OK) {
        host_free(st, ctx);
        return PumpStatus::NoMemory;
    }
    st->expected = expected_size;
    s->state = st;
    return PumpStatus::Ok;
}

void adc_free(adc_stream_t* s, host_ctx_t* ctx) {
    if (!s || !s->state) return;
    win_free(&s->state->window, ctx);
    host_free(s->state, ctx);
    s->state = nullptr;
}

PumpStatus adc_decode(adc_stream_t* s) {
    if (!s || !s->state || (!s->next_in && s->avail_in) || (!s->next_out && s->avail_out)) return PumpStatus::Misuse;
    adc_state_t* st = s->state;
    for (;;) {
        // Tested before input is asked for, so an expected size of 0 ends without reading a byte.
        if (st->produced == st->expected) return PumpStatus::End;
        // What the step needs: an input byte, or (copies) output room.
        const bool needs_in = st->step != kMatch;
        const bool needs_out = st->step == kLiteral || st->step == kMatch;
        if (needs_in && s->avail_in == 0) {
            if (st->in_ended) return PumpStatus::BadData;
            st->in_ended = 1;
            return PumpStatus::NeedsInput;
        }
        if (needs_out && s->avail_out == 0) {
            if (st->out_full) return PumpStatus::BadData;
            st->out_full = 1;
            return PumpStatus::NeedsOutput;
        }
        st->in_ended = 0;
        st->out_full = 0;
        // Each run is held against this before it is copied, so produced cannot step past expected
        // and miss the equality test above.
        const uint64_t room = st->expected - st->produced;
        switch (st->step) {
            case kOp: {
                const uint8_t op = *s->next_in++;
                --s->avail_in;
                st->op = op;
                if (op & 0x80) {
                    st->literal_left = (op & 0x7Fu) + 1;
                    if (st->literal_left > room) return PumpStatus::BadData;
                    st->step = kLiteral;
                } else if (op & 0x40) {
                    st->match_left = (op & 0x3Fu) + 4;
                    st->step = kLongHigh;
                } else {
                    // For example, 0x0D gives 3 + 3 = 6 bytes and high offset bits 1; a following
                    // 0x02 makes the offset 0x102, a distance of 259.
                    st->match_left = ((op >> 2) & 0x0Fu) + 3;
                    st->off_high = op & 3;
                    st->step = kShortLow;
                }
                break;
            }
            case kLiteral: {
                uint64_t n = st->literal_left;
                if (n > s->avail_in) n = s->avail_in;
                if (n > s->avail_out) n = s->avail_out;
                std::memcpy(s->next_out, s->next_in, n);
                if (win_put(&st->window, s->next_in, static_cast<uint32_t>(n)) != WIN_OK) return PumpStatus::BadData;
                s->next_in += n;
                s->avail_in -= n;
                s->next_out += n;
                s->avail_out -= n;
                st->produced += n;
                st->literal_left -= n;
                if (!st->literal_left) st->step = kOp;
                break;
            }
            case kLongHigh:
                st->off_high = *s->next_in++;
                --s->avail_in;
                st->step = kLongLow;
                break;
            case kLongLow:
            case kShortLow: {
                st->match_offset = static_cast<uint32_t>(st->off_high) << 8 | *s->next_in++;
                --s->avail_in;
                // The distance is offset + 1, so after 5 bytes offset 4 reaches the first one and
                // offset 5 is refused.
                if (st->match_left > room || st->match_offset >= st->produced) return PumpStatus::BadData;
                st->step = kMatch;
                break;
            }
            case kMatch: {
                uint32_t n = st->match_left;
                if (n > s->avail_out) n = static_cast<uint32_t>(s->avail_out);
                // The window grows first, then its last n bytes go out. A match cut short by full
                // output resumes with the same offset, because the window's end has moved on by n
                // as well.
                if (win_copy_match(&st->window, st->match_offset + 1, n) != WIN_OK ||
                    win_copy_recent(&st->window, s->next_out, n, n) != WIN_OK)
                    return PumpStatus::BadData;
                s->next_out += n;
                s->avail_out -= n;
                st->produced += n;
                st->match_left -= n;
                if (!st->match_left) st->step = kOp;
                break;
            }
            default: return PumpStatus::BadData;
        }
    }
}
