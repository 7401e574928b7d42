/*
 * Decodes two LZSS variants in one loop that differs only in how flags and matches are read. Each
 * pass lets lz_may_decode finish a pending match and check room and input, then reads one item
 * whole and writes it only if the input did not run out. The window and unused flag bits live in
 * the decoder, so a call can stop between items and the next resumes there.
 */
#include "codecs/lzh/lzh_lzss.h"

#include <cstring>

namespace {

// -lz5- history before the first byte: runs that let early matches stand for
// common patterns (each byte value 13 times, the values rising and falling,
// zeros, spaces).
void preset_lz5(uint8_t* w) {
    // The runs take 13 * 256 = 3328 bytes, the two slopes 512 and the zeros 128, so the spaces
    // cover indexes 3968 to 4077 and the last 18 bytes are zero.
    uint32_t i = 0;
    for (uint32_t v = 0; v < 256; ++v)
        for (uint32_t k = 0; k < 13; ++k) w[i++] = static_cast<uint8_t>(v);
    for (uint32_t v = 0; v < 256; ++v) w[i++] = static_cast<uint8_t>(v);
    for (uint32_t v = 256; v-- > 0;) w[i++] = static_cast<uint8_t>(v);
    std::memset(w + i, 0, 128);
    i += 128;
    std::memset(w + i, ' ', 4078 - i);
    std::memset(w + 4078, 0, 18);
}

}  // namespace

lzss_decoder_t* lzh_lzss_create(char variant, uint64_t target, host_ctx_t* ctx) {
    if (variant != 's' && variant != '5') return nullptr;
    auto* d = static_cast<lzss_decoder_t*>(host_calloc(1, sizeof(lzss_decoder_t), ctx));
    if (!d) return nullptr;
    d->lz5 = variant == '5';
    const uint32_t size = d->lz5 ? 4096 : 2048;
    if (!lz_output_create(&d->out, size, ' ', target, ctx)) {
        host_free(d, ctx);
        return nullptr;
    }
    if (d->lz5) preset_lz5(d->out.win.data);
    // Writing starts just below the end, where the longest match fits.
    d->out.win.position = d->out.flushed = d->lz5 ? 4078 : 2031;
    return d;
}

void lzh_lzss_free(lzss_decoder_t* d, host_ctx_t* ctx) {
    if (!d) return;
    lz_output_free(&d->out, ctx);
    host_free(d, ctx);
}

PumpStatus lzh_lzss_decode(lzss_decoder_t* d, lz_input_t* input) {
    if (!d || !input) return PumpStatus::BadData;
    lzh_bits_t& in = d->in;
    lz_output_t* o = &d->out;
    in.attach(input);
    PumpStatus st;
    const uint32_t size = o->win.size;
    for (;;) {
        if (!lz_may_decode(o, size, false, in.left(), input->final, &st)) break;
        bool literal;
        if (d->lz5) {
            if (d->flags_left == 0) {
                d->flags = lzh_bits_get(in, 8);
                d->flags_left = 8;
            }
            literal = d->flags & 1;
            d->flags >>= 1;
            --d->flags_left;
        } else {
            literal = lzh_bits_get(in, 1);
        }
        uint32_t src = 0, len = 0, lit = 0;
        if (literal) {
            lit = lzh_bits_get(in, 8);
        } else if (d->lz5) {
            const uint32_t b0 = lzh_bits_get(in, 8), b1 = lzh_bits_get(in, 8);
            // The high nibble of b1 supplies position bits 8 to 11: b0 = 0x34 and b1 = 0x12 give
            // index 0x134 and length 5.
            src = b0 | (b1 & 0xF0) << 4;
            len = (b1 & 0x0F) + 3;
        } else {
            src = lzh_bits_get(in, 11);
            len = lzh_bits_get(in, 4) + 2;
        }
        // Checked before anything is written, so zero bits supplied past the end never become
        // output.
        if (in.overrun()) {
            st = PumpStatus::Truncated;
            break;
        }
        if (literal) {
            o->win.data[o->win.position++] = static_cast<uint8_t>(lit);
            ++o->produced;
        } else {
            lz_output_match(o, src, len);
        }
    }
    in.detach(input);
    return st;
}
