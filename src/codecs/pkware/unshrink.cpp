/*
 * Expands LZW codes by following parent links from a code down to a byte, which yields a string
 * last byte first, so it is spelled onto a stack from the top down and copied out forwards. The
 * decode loop empties that stack before it reads each code. A table entry is made only after the
 * code is spelled, because it needs the first byte of that string.
 */
#include "codecs/pkware/unshrink.h"

#include <cstring>

namespace {

enum : uint8_t { kFirst, kCode, kEscaped };
constexpr uint32_t kEscape = 256, kFirstMade = 257, kFirstWidth = 9, kMaxWidth = 13;
constexpr uint32_t kWiden = 1, kPartialClear = 2;

// Answers UNSHRINK_CODES when the table is full. The search may start just past the code last
// taken, since only partial_clear frees codes and it searches again from the bottom.
uint32_t next_free(const unshrink_t* d, uint32_t from) {
    while (from < UNSHRINK_CODES && d->parent[from] != UNSHRINK_FREE) ++from;
    return from;
}

// Frees every made code that no other code extends; answers the lowest free.
// The stack serves as the marks: no string waits while an escape is read.
uint32_t partial_clear(unshrink_t* d) {
    uint8_t* is_parent = d->stack;
    std::memset(is_parent, 0, UNSHRINK_CODES);
    // All marks are set before any code is freed, so a code whose only extension goes in this
    // clear still stays.
    for (uint32_t c = kFirstMade; c < UNSHRINK_CODES; ++c)
        if (d->parent[c] != UNSHRINK_FREE && d->parent[c] >= kFirstMade) is_parent[d->parent[c]] = 1;
    for (uint32_t c = kFirstMade; c < UNSHRINK_CODES; ++c)
        if (d->parent[c] != UNSHRINK_FREE && !is_parent[c]) d->parent[c] = UNSHRINK_FREE;
    return next_free(d, kFirstMade);
}

// Spells the code's string backwards onto the stack, so that it ends at the
// stack's top; false when it leads to a freed code or outgrows the stack.
bool spell(unshrink_t* d, uint32_t code) {
    uint32_t sp = UNSHRINK_CODES, c = code;
    // With code 97 and then 257 while 257 is free, this pushes 97 and goes on from prev, also 97,
    // which spells two bytes of 97.
    if (c >= kFirstMade && d->parent[c] == UNSHRINK_FREE) {
        d->stack[--sp] = d->prev_first;
        c = d->prev;
    }
    while (c >= kFirstMade) {
        // After a partial clear a new code can take the number of its own freed prefix and so
        // point at itself; the stack running out ends such a walk.
        if (sp == 0 || d->parent[c] == UNSHRINK_FREE) return false;
        d->stack[--sp] = d->value[c];
        c = d->parent[c];
    }
    if (c == kEscape || sp == 0) return false;
    d->stack[--sp] = static_cast<uint8_t>(c);
    d->sp = sp;
    return true;
}

}  // namespace

unshrink_t* unshrink_create(host_ctx_t* ctx) {
    auto* d = static_cast<unshrink_t*>(host_calloc(1, sizeof(unshrink_t), ctx));
    if (!d) return nullptr;
    for (uint32_t c = 0; c < UNSHRINK_CODES; ++c) {
        d->parent[c] = c < kFirstMade ? 0 : UNSHRINK_FREE;
        d->value[c] = static_cast<uint8_t>(c);
    }
    d->width = kFirstWidth;
    d->first_free = kFirstMade;
    d->stage = kFirst;
    d->done = PumpStatus::Ok;
    d->sp = UNSHRINK_CODES;
    return d;
}

void unshrink_free(unshrink_t* d, host_ctx_t* ctx) {
    if (d) host_free(d, ctx);
}

PumpStatus unshrink_decode(unshrink_t* d, PumpSpan* s, bool last) {
    s->used = s->made = 0;
    if (d->done != PumpStatus::Ok) return d->done;
    for (;;) {
        if (d->sp < UNSHRINK_CODES) {
            uint64_t n = UNSHRINK_CODES - d->sp;
            if (n > s->room - s->made) n = s->room - s->made;
            std::memcpy(s->out + s->made, d->stack + d->sp, n);
            s->made += n;
            d->sp += static_cast<uint32_t>(n);
            if (d->sp < UNSHRINK_CODES) return PumpStatus::NeedsOutput;
        }
        const uint32_t width = d->stage == kFirst ? kFirstWidth : d->width;
        // Leftover bits too few for a code are dropped, and an empty input ends here with no
        // output.
        if (!pk_bits_have(&d->in, s, width)) return last ? (d->done = PumpStatus::End) : PumpStatus::NeedsInput;
        const uint32_t code = pk_bits_take(&d->in, width);
        switch (d->stage) {
            case kFirst:
                if (code > 255) return d->done = PumpStatus::BadData;
                d->stack[d->sp = UNSHRINK_CODES - 1] = static_cast<uint8_t>(code);
                d->prev = code;
                d->prev_first = static_cast<uint8_t>(code);
                d->stage = kCode;
                break;
            case kEscaped:
                // What follows the escape; a value other than these two is
                // passed over.
                if (code == kWiden) {
                    // Codes of 13 bits stay below 8192, the size of the tables, so they index them
                    // without a range check.
                    if (d->width == kMaxWidth) return d->done = PumpStatus::BadData;
                    ++d->width;
                } else if (code == kPartialClear) {
                    d->first_free = partial_clear(d);
                }
                d->stage = kCode;
                break;
            default: {
                if (code == kEscape) {
                    d->stage = kEscaped;
                    break;
                }
                if (!spell(d, code)) return d->done = PumpStatus::BadData;
                const uint8_t first = d->stack[d->sp];
                // With the table full no string is made, but prev still moves on.
                if (d->first_free < UNSHRINK_CODES) {
                    d->parent[d->first_free] = static_cast<uint16_t>(d->prev);
                    d->value[d->first_free] = first;
                    d->first_free = next_free(d, d->first_free + 1);
                }
                d->prev = code;
                d->prev_first = first;
                break;
            }
        }
    }
}
