// Method 1, shrink: LZW with codes of 9 to 13 bits. Code 256 escapes: then
// 1 widens the codes by a bit, 2 frees every code that no other code extends
// (a partial clear). Freed codes are reused lowest first.
#include <new>

#include "archives/zip/zip_methods.h"

namespace {

constexpr uint32_t CODES = 8192;
constexpr uint16_t FREE = 0xFFFF;

// Kept in the state's window: 32 KiB of its 64.
struct ShrinkTables {
    uint16_t parent[CODES];
    uint8_t value[CODES];
    uint8_t stack[CODES];
};
static_assert(sizeof(ShrinkTables) <= ZIP_WINDOW_SIZE, "shrink tables live in the window");

bool read_code(zip_state_t* st, uint32_t n, uint32_t* v) { return zipm_take_bits(st, n, v); }

uint32_t next_free(const ShrinkTables* t, uint32_t from) {
    while (from < CODES && t->parent[from] != FREE) ++from;
    return from;
}

// Frees every code that is no other code's parent; answers the lowest free.
uint32_t partial_clear(ShrinkTables* t) {
    uint8_t* is_parent = t->stack;
    for (uint32_t c = 0; c < CODES; ++c) is_parent[c] = 0;
    for (uint32_t c = 257; c < CODES; ++c)
        if (t->parent[c] != FREE && t->parent[c] >= 257) is_parent[t->parent[c]] = 1;
    for (uint32_t c = 257; c < CODES; ++c)
        if (t->parent[c] != FREE && !is_parent[c]) t->parent[c] = FREE;
    return next_free(t, 257);
}

PumpStatus put(zip_state_t* st, uint8_t b, ZipStatus* why) {
    st->outbuf[st->out_len++] = b;
    ++st->out_count;
    return st->out_len == ZIP_BUF_SIZE ? zipm_written(zipm_flush_output(st), why) : PumpStatus::Ok;
}

}  // namespace

PumpStatus zipm_unshrink(zip_state_t* st, ZipStatus* why) {
    auto* t = new (st->window) ShrinkTables;
    for (uint32_t c = 0; c < CODES; ++c) {
        t->parent[c] = c < 257 ? 0 : FREE;
        t->value[c] = static_cast<uint8_t>(c);
    }
    st->bitbuf = 0;
    st->bitcnt = 0;
    st->out_count = 0;
    uint32_t size = 9, first_free = 257, code = 0;

    // The data ends where the bits run out; output short of the declared size
    // means the member was cut.
    auto finish = [st]() { return st->out_count < st->usize ? PumpStatus::Truncated : PumpStatus::End; };
    if (!read_code(st, 9, &code)) return finish();
    if (code > 255) return PumpStatus::BadData;
    if (PumpStatus r = put(st, static_cast<uint8_t>(code), why); r != PumpStatus::Ok) return r;
    uint32_t prev = code;
    uint8_t prev_first = static_cast<uint8_t>(code);

    for (;;) {
        if (!read_code(st, size, &code)) return finish();
        while (code == 256) {
            uint32_t sub;
            if (!read_code(st, size, &sub)) return finish();
            if (sub == 1) {
                if (size == 13) return PumpStatus::BadData;
                ++size;
            } else if (sub == 2) {
                first_free = partial_clear(t);
            }
            if (!read_code(st, size, &code)) return finish();
        }
        // The string of the code, built backwards on the stack; an undefined
        // code stands for the previous string plus its own first byte.
        uint32_t sp = CODES;
        uint32_t c = code;
        if (c >= 257 && t->parent[c] == FREE) {
            t->stack[--sp] = prev_first;
            c = prev;
        }
        while (c >= 257) {
            if (sp == 0 || t->parent[c] == FREE) return PumpStatus::BadData;
            t->stack[--sp] = t->value[c];
            c = t->parent[c];
        }
        if (c == 256 || sp == 0) return PumpStatus::BadData;
        t->stack[--sp] = static_cast<uint8_t>(c);
        uint8_t first = t->stack[sp];
        for (uint32_t i = sp; i < CODES; ++i)
            if (PumpStatus r = put(st, t->stack[i], why); r != PumpStatus::Ok) return r;

        if (first_free < CODES) {
            t->parent[first_free] = static_cast<uint16_t>(prev);
            t->value[first_free] = first;
            first_free = next_free(t, first_free + 1);
        }
        prev = code;
        prev_first = first;
    }
}
