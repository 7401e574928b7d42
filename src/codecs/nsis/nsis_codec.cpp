#include "codecs/nsis/nsis_codec.h"

#include "codecs/inflate/inflate.h"
#include "codecs/lzma_sdk.h"
#include "codecs/nsis/nsis_bzip2.h"
#include "util/host_mem.h"
#include "util/le.h"

struct nsis_codec_t {
    host_ctx_t* ctx;
    uint32_t method;
    bool lzma_live;  // dec holds a constructed record
    inflate_t* inflate;
    nsis_bzip2_t* bzip2;
    CLzmaDec lzma;
    SdkHostAlloc alloc;
    uint8_t* dic;
    uint32_t dic_size;
};

namespace {

int reset_lzma(nsis_codec_t* c, const uint8_t* props) {
    if (!props) return 1;
    CLzmaProps p;
    if (LzmaProps_Decode(&p, props, LZMA_PROPS_SIZE) != SZ_OK) return 6;
    if (!c->lzma_live) {
        LzmaDec_Construct(&c->lzma);
        c->lzma_live = true;
    }
    // Reuses the probabilities while their count stays the same.
    SRes r = LzmaDec_AllocateProbs(&c->lzma, props, LZMA_PROPS_SIZE, &c->alloc.vt);
    if (r == SZ_ERROR_MEM) return 3;
    if (r != SZ_OK) return 6;
    uint32_t asked = rd_u32le(props + 1);
    uint32_t want = asked == 0 ? 0x400000u : asked >= NSIS_LZMA_DICT_CAP ? NSIS_LZMA_DICT_CAP : asked;
    if (want < 4096) want = 4096;  // the SDK's own floor
    if (!c->dic || c->dic_size != want) {
        if (c->dic) host_free(c->dic, c->ctx);
        c->dic = static_cast<uint8_t*>(host_malloc(want, c->ctx));
        c->dic_size = c->dic ? want : 0;
        if (!c->dic) return 3;
    }
    c->lzma.prop = p;
    // The decoder checks distances against the stream's dictionary size: it
    // must be the size actually allocated.
    c->lzma.prop.dicSize = want;
    c->lzma.dic = c->dic;
    c->lzma.dicBufSize = want;
    LzmaDec_Init(&c->lzma);
    return 0;
}

}  // namespace

nsis_codec_t* nsis_codec_create(host_ctx_t* ctx) {
    auto* c = static_cast<nsis_codec_t*>(host_calloc(1, sizeof(nsis_codec_t), ctx));
    if (c) {
        c->ctx = ctx;
        sdk_host_alloc_init(&c->alloc, ctx);
    }
    return c;
}

void nsis_codec_free(nsis_codec_t* c) {
    if (!c) return;
    host_ctx_t* ctx = c->ctx;
    inflate_destroy(c->inflate, ctx);
    nsis_bzip2_free(c->bzip2, ctx);
    if (c->lzma_live) LzmaDec_FreeProbs(&c->lzma, &c->alloc.vt);
    if (c->dic) host_free(c->dic, ctx);
    host_free(c, ctx);
}

int nsis_codec_reset(nsis_codec_t* c, uint32_t method, NsisStoredForm form, const uint8_t* lzma_props) {
    if (!c) return 1;
    c->method = method;
    switch (method) {
        case NSIS_METHOD_BZIP2:
            if (!c->bzip2 && !(c->bzip2 = nsis_bzip2_create(c->ctx))) return 3;
            nsis_bzip2_reset(c->bzip2);
            return 0;
        case NSIS_METHOD_LZMA:
            return reset_lzma(c, lzma_props);
        case NSIS_METHOD_DEFLATE:
        case NSIS_METHOD_DEFLATE_STD: {
            if (!c->inflate && !(c->inflate = inflate_create(c->ctx))) return 3;
            InflateVariant v = method == NSIS_METHOD_DEFLATE_STD ? InflateVariant::NsisLenNlen
                               : form == NsisStoredForm::Short  ? InflateVariant::NsisLen16
                                                                 : InflateVariant::NsisEither;
            inflate_reset(c->inflate, v);
            return 0;
        }
        default:
            c->method = 0;
            return -1;
    }
}

int nsis_codec_step(nsis_codec_t* c, const uint8_t* in, uint32_t n, uint32_t* used, uint8_t* out, uint32_t room,
                    uint32_t* produced) {
    *used = 0;
    *produced = 0;
    if (!c) return NSIS_STEP_DATA;
    switch (c->method) {
        case NSIS_METHOD_BZIP2: {
            size_t u = 0, p = 0;
            int st = nsis_bzip2_decode(c->bzip2, in, n, &u, out, room, &p);
            *used = static_cast<uint32_t>(u);
            *produced = static_cast<uint32_t>(p);
            return st == NSIS_BZ_PROGRESS ? NSIS_STEP_MORE : st == NSIS_BZ_END ? NSIS_STEP_END : NSIS_STEP_DATA;
        }
        case NSIS_METHOD_LZMA: {
            if (!c->lzma_live || !c->dic) return NSIS_STEP_DATA;
            SizeT out_len = room, in_len = n;
            ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
            SRes r = LzmaDec_DecodeToBuf(&c->lzma, out, &out_len, in, &in_len, n ? LZMA_FINISH_ANY : LZMA_FINISH_END,
                                         &status);
            *used = static_cast<uint32_t>(in_len);
            *produced = static_cast<uint32_t>(out_len);
            if (r != SZ_OK) return NSIS_STEP_DATA;
            if (status == LZMA_STATUS_FINISHED_WITH_MARK) return NSIS_STEP_END;
            if (n && !in_len && room && !out_len) return NSIS_STEP_END;
            return NSIS_STEP_MORE;
        }
        case NSIS_METHOD_DEFLATE:
        case NSIS_METHOD_DEFLATE_STD: {
            size_t u = 0, p = 0;
            InflateStatus st = inflate_run(c->inflate, in, n, &u, out, room, &p);
            *used = static_cast<uint32_t>(u);
            *produced = static_cast<uint32_t>(p);
            if (st == InflateStatus::Done) return NSIS_STEP_END;
            if (st == InflateStatus::Error) return NSIS_STEP_DATA;
            return NSIS_STEP_MORE;
        }
        default:
            return NSIS_STEP_DATA;
    }
}
