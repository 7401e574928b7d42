/*
 * Decodes ARJ method 4 one symbol per loop turn into the window of an lz_output_t. Each turn asks
 * lz_may_decode whether to go on, reads a length value, then stores a literal or reads a distance
 * for lz_output_match. The bit reader borrows the caller's input for one call, so exits after
 * attach must break out to reach detach.
 */
#include "codecs/arj/arj_fast.h"

arj_fast_t* arj_fast_create(uint64_t target, host_ctx_t* ctx) {
    auto* d = static_cast<arj_fast_t*>(host_calloc(1, sizeof(arj_fast_t), ctx));
    if (!d) return nullptr;
    if (!lz_output_create(&d->out, ARJ_WINDOW_SIZE, 0, target, ctx)) {
        host_free(d, ctx);
        return nullptr;
    }
    return d;
}

void arj_fast_free(arj_fast_t* d, host_ctx_t* ctx) {
    if (!d) return;
    lz_output_free(&d->out, ctx);
    host_free(d, ctx);
}

PumpStatus arj_fast_decode(arj_fast_t* d, lz_input_t* input) {
    if (!d || !input) return PumpStatus::BadData;
    lzh_bits_t& in = d->in;
    lz_output_t* o = &d->out;
    in.attach(input);
    PumpStatus st;
    for (;;) {
        if (!lz_may_decode(o, ARJ_WINDOW_SIZE, false, in.left(), input->final, &st)) break;
        // At most 7 + 7 + 8 bits here and 4 + 13 below: one refill serves.
        in.refill();
        uint32_t ones = 0;
        while (ones < 7 && lzh_bits_get(in, 1)) ++ones;
        // Two ones, a zero and the bits 01 give 3 + 1 = 4, a match of 6 bytes.
        const uint32_t value = (1u << ones) - 1 + lzh_bits_get(in, ones);
        if (value == 0) {
            const uint32_t lit = lzh_bits_get(in, 8);
            // Checked before the store, so bits past the end never become a literal.
            if (in.overrun()) {
                st = PumpStatus::Truncated;
                break;
            }
            o->win.data[o->win.position++] = static_cast<uint8_t>(lit);
            ++o->produced;
            continue;
        }
        uint32_t width = 9, base = 0;
        while (width < 13 && lzh_bits_get(in, 1)) {
            base += 1u << width;
            ++width;
        }
        const uint32_t dist = base + lzh_bits_get(in, width);
        if (in.overrun()) {
            st = PumpStatus::Truncated;
            break;
        }
        const uint32_t pos = o->win.position;
        // A source before the window's start wraps: position 10 with dist 20 gives 10 + 26624 - 21
        // = 26613.
        const uint32_t src = pos >= dist + 1 ? pos - dist - 1 : pos + ARJ_WINDOW_SIZE - dist - 1;
        lz_output_match(o, src, value + 2);
    }
    in.detach(input);
    return st;
}
