/*
 * Puts the deflate, bzip2 and LZMA decoders behind one reset and one step call. A reset records
 * the method, creates that method's decoder the first time it is asked for and prepares it for a
 * new stream; each step then passes its span to the decoder of the recorded method. Decoders stay
 * allocated when the method changes and go only when the codec is freed. A step before the first
 * reset answers Misuse. LZMA also needs a dictionary buffer, which its holder owns and resizes on
 * reset.
 */
#include "codecs/nsis/nsis_codec.h"

#include "codecs/nsis/nsis_inflate.h"
#include "codecs/lzma_sdk.h"
#include "codecs/nsis/nsis_bzip2.h"
#include "util/host_mem.h"
#include "util/le.h"

struct nsis_lzma_holder_t {
    host_ctx_t* ctx;
    bool live;  // dec holds a set-up decoder
    LzmaPump dec;
    uint8_t* dic;
    uint32_t dic_size;
};

// Once the holder is allocated it stays in *out even if the reset fails, so the caller still owns
// it and may reset it again or free it.
PumpStatus nsis_lzma_create(nsis_lzma_holder_t** out, const uint8_t* props, host_ctx_t* ctx, uint64_t out_most) {
    if (!out || !props || !ctx) return PumpStatus::Misuse;
    auto* l = static_cast<nsis_lzma_holder_t*>(host_calloc(1, sizeof(nsis_lzma_holder_t), ctx));
    *out = l;
    if (!l) return PumpStatus::NoMemory;
    l->ctx = ctx;
    return nsis_lzma_reset(l, props, out_most);
}

PumpStatus nsis_lzma_reset(nsis_lzma_holder_t* l, const uint8_t* props, uint64_t out_most) {
    if (!l || !props) return PumpStatus::Misuse;
    // The zeroed holder starts with live false, so the decoder is set up once and nsis_lzma_free
    // knows whether there is one to release.
    if (!l->live) {
        lzma_pump_create(&l->dec, l->ctx);
        l->live = true;
    }
    // Reuses the probabilities while their count stays the same; bad
    // properties answer Unsupported before anything is allocated.
    const PumpStatus r = lzma_pump_props(&l->dec, props, kLzmaPropsBytes);
    if (r == PumpStatus::NoMemory) return PumpStatus::NoMemory;
    if (r != PumpStatus::Ok) return PumpStatus::Unsupported;
    // The dictionary size is the little-endian 32-bit number after the first property byte.
    uint32_t asked = rd_u32le(props + 1);
    uint32_t want = asked == 0 ? 0x400000u : asked >= NSIS_LZMA_DICT_CAP ? NSIS_LZMA_DICT_CAP : asked;
    // A stream of at most out_most bytes cannot refer back further than that, so a smaller
    // dictionary serves. With 8 MiB wanted and out_most 100,000, want becomes 100,000; with
    // out_most 1,000 it ends at 4,096.
    if (want > out_most) want = static_cast<uint32_t>(out_most);
    if (want < 4096) want = 4096;  // the SDK's own floor
    // A buffer of the right size is kept. Otherwise the old one goes first, so the two are never
    // held together; on failure dic is null and dic_size 0, and the next reset allocates again.
    if (!l->dic || l->dic_size != want) {
        if (l->dic) host_free(l->dic, l->ctx);
        l->dic = static_cast<uint8_t*>(host_malloc(want, l->ctx));
        l->dic_size = l->dic ? want : 0;
        if (!l->dic) return PumpStatus::NoMemory;
    }
    // The decoder checks distances against the stream's dictionary size: it
    // must be the size actually allocated.
    lzma_pump_set_window(&l->dec, l->dic, want, want);
    lzma_pump_start(&l->dec);
    return PumpStatus::Ok;
}

void nsis_lzma_free(nsis_lzma_holder_t* l) {
    if (!l) return;
    if (l->live) lzma_pump_free(&l->dec);
    if (l->dic) host_free(l->dic, l->ctx);
    host_free(l, l->ctx);
}

// The three decoder pointers are null until a reset first needs them.
struct nsis_codec_t {
    host_ctx_t* ctx;
    uint32_t method;
    nsis_inflate_state_t* inflate;
    nsis_bzip2_state_t* bzip2;
    nsis_lzma_holder_t* lzma;
};

nsis_codec_t* nsis_codec_create(host_ctx_t* ctx) {
    auto* c = static_cast<nsis_codec_t*>(host_calloc(1, sizeof(nsis_codec_t), ctx));
    if (c) {
        c->ctx = ctx;
    }
    return c;
}

void nsis_codec_free(nsis_codec_t* c) {
    if (!c) return;
    host_ctx_t* ctx = c->ctx;
    nsis_inflate_free(&c->inflate, ctx);
    nsis_bzip2_free(c->bzip2, ctx);
    nsis_lzma_free(c->lzma);
    host_free(c, ctx);
}

// The form matters only to NSIS_METHOD_DEFLATE, the properties and out_most only to LZMA.
PumpStatus nsis_codec_reset(nsis_codec_t* c, uint32_t method, NsisStoredForm form, const uint8_t* lzma_props,
                            uint64_t out_most) {
    if (!c) return PumpStatus::Misuse;
    c->method = method;
    switch (method) {
        case NSIS_METHOD_BZIP2:
            if (!c->bzip2 && !(c->bzip2 = nsis_bzip2_create(c->ctx))) return PumpStatus::NoMemory;
            nsis_bzip2_reset(c->bzip2);
            return PumpStatus::Ok;
        case NSIS_METHOD_LZMA:
            // Creation already runs the reset, so its status is the answer.
            if (!c->lzma) return nsis_lzma_create(&c->lzma, lzma_props, c->ctx, out_most);
            return nsis_lzma_reset(c->lzma, lzma_props, out_most);
        case NSIS_METHOD_DEFLATE:
        case NSIS_METHOD_DEFLATE_STD: {
            if (!c->inflate) {
                const PumpStatus made = nsis_inflate_create(&c->inflate, c->ctx);
                if (made != PumpStatus::Ok) return made;
            }
            // The standard form reads LEN NLEN; the older stubs' form LEN
            // alone, or either when no stub was recognised.
            InflateVariant v = method == NSIS_METHOD_DEFLATE_STD ? InflateVariant::NsisLenNlen
                               : form == NsisStoredForm::Short  ? InflateVariant::NsisLen16
                                                                 : InflateVariant::NsisEither;
            return nsis_inflate_reset(c->inflate, v);
        }
        default:
            c->method = 0;
            return PumpStatus::Unsupported;
    }
}

namespace {

// With at given, LZMA may leave its bytes in the dictionary and point *at there; the other methods
// write to s->out, which *at names from the start.
PumpStatus codec_step(nsis_codec_t* c, PumpSpan* s, const uint8_t** at) {
    s->used = 0;
    s->made = 0;
    if (at) *at = s->out;
    if (!c) return PumpStatus::Misuse;
    switch (c->method) {
        case NSIS_METHOD_BZIP2:
            if (!c->bzip2) return PumpStatus::Misuse;
            return nsis_bzip2_decode(c->bzip2, s);
        case NSIS_METHOD_LZMA: {
            // The dictionary is missing after a reset that ran out of memory.
            if (!c->lzma || !c->lzma->dic) return PumpStatus::Misuse;
            LzmaEnd end = LzmaEnd::Going;
            const bool finish = s->avail == 0;
            const PumpStatus r = at ? lzma_pump_in_window(&c->lzma->dec, s, finish, &end, at)
                                    : lzma_pump_to_buf(&c->lzma->dec, s, finish, &end);
            if (r != PumpStatus::Ok) return r;
            if (end == LzmaEnd::Mark) return PumpStatus::End;
            // Input and room were both there, yet nothing moved: another call would do the same,
            // so this counts as the end. Without input or without room, standing still is no sign
            // of it and the answer is Ok.
            if (s->avail && !s->used && s->room && !s->made) return PumpStatus::End;
            return PumpStatus::Ok;
        }
        case NSIS_METHOD_DEFLATE:
        case NSIS_METHOD_DEFLATE_STD: {
            nsis_inflate_state_t* d = c->inflate;
            if (!d) return PumpStatus::Misuse;
            d->next_in = s->in;
            d->avail_in = static_cast<uint32_t>(s->avail);
            d->next_out = s->out;
            d->avail_out = static_cast<uint32_t>(s->room);
            const PumpStatus st = nsis_inflate(d);
            // The decoder counts down what is left: 100 bytes offered and 30 remaining give 70
            // used.
            s->used = s->avail - d->avail_in;
            s->made = s->room - d->avail_out;
            return st;
        }
        default:
            return PumpStatus::Misuse;
    }
}

}  // namespace

PumpStatus nsis_codec_step(nsis_codec_t* c, PumpSpan* s) { return codec_step(c, s, nullptr); }

PumpStatus nsis_codec_step_at(nsis_codec_t* c, PumpSpan* s, const uint8_t** at) { return codec_step(c, s, at); }
