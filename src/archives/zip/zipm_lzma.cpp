// ZIP method 14: a 9-byte header (encoder version u8 u8, properties size u16
// = 5, the LZMA properties: lc/lp/pb byte and u32 dictionary size), then raw
// LZMA data, with or without an end marker. Decoded by the LZMA SDK into a
// dictionary this module sizes: never larger than the member's uncompressed
// size, and refused above 65 MiB.
#include "archives/zip/zipm_outside.h"
#include "abi.h"
#include "util/le.h"
#include "codecs/lzma_sdk.h"

namespace {

constexpr uint64_t kDictCap = 0x4100000;  // 65 MiB: what 7-Zip's largest presets use, and some room

struct Lzma {
    CLzmaDec dec;
    SdkHostAlloc alloc;
    uint8_t* dic = nullptr;
    host_ctx_t* ctx;
    explicit Lzma(host_ctx_t* c) : ctx(c) {
        LzmaDec_Construct(&dec);
        sdk_host_alloc_init(&alloc, c);
    }
    ~Lzma() {
        LzmaDec_FreeProbs(&dec, &alloc.vt);
        if (dic) host_free(dic, ctx);
    }
};

}  // namespace

int zipm_lzma(zip_state_t* st) {
    if (st->csize_to_read < 9 || st->usize == 0) return ARCERR_BAD_HEADER;
    uint8_t hd[9];
    if (zipm_read_piece(st, hd, 9) != 9) return ARCERR_READ;
    CLzmaProps props;
    if (rd_u16le(hd + 2) != LZMA_PROPS_SIZE || LzmaProps_Decode(&props, hd + 4, LZMA_PROPS_SIZE) != SZ_OK)
        return ARCERR_UNSUPPORTED_VERSION;
    Lzma z(st->ctx);
    if (LzmaDec_AllocateProbs(&z.dec, hd + 4, LZMA_PROPS_SIZE, &z.alloc.vt) != SZ_OK) return ARCERR_NO_MEMORY;
    // History beyond the member's own size is never needed.
    uint64_t dic_size = 0;
    if (!lzma_dict_size(props.dicSize, st->usize, 1, kDictCap, &dic_size)) return ARCERR_MEMORY_LIMIT;
    z.dic = static_cast<uint8_t*>(host_malloc(dic_size, st->ctx));
    if (!z.dic) return ARCERR_NO_MEMORY;
    CLzmaDec& d = z.dec;
    d.dic = z.dic;
    d.dicBufSize = static_cast<SizeT>(dic_size);
    LzmaDec_Init(&d);
    d.prop.dicSize = static_cast<UInt32>(dic_size);

    uint64_t produced = 0;
    SizeT written = 0;  // dictionary position up to which output is written
    for (;;) {
        if (!st->in_left && st->csize_to_read) {
            const uint64_t want = st->csize_to_read < ZIP_BUF_SIZE ? st->csize_to_read : uint64_t{ZIP_BUF_SIZE};
            const uint64_t got = zipm_read_piece(st, st->inbuf, ZIP_BUF_SIZE);
            if (got < want) return ARCERR_READ;
            st->in_pos = 0;
            st->in_left = static_cast<uint32_t>(got);
        }
        // Output is handed on at least every ZIP_BUF_SIZE bytes.
        const SizeT limit = d.dicBufSize - written < ZIP_BUF_SIZE ? d.dicBufSize : written + ZIP_BUF_SIZE;
        const uint64_t due = st->usize - produced;
        const SizeT start = d.dicPos;
        const SizeT room = limit - start;
        const SizeT dic_limit = start + (due < room ? static_cast<SizeT>(due) : room);
        SizeT src = st->in_left;
        ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
        const SRes res = LzmaDec_DecodeToDic(&d, dic_limit, st->inbuf + st->in_pos, &src, LZMA_FINISH_ANY, &status);
        st->in_pos += static_cast<uint32_t>(src);
        st->in_left -= static_cast<uint32_t>(src);
        produced += d.dicPos - start;
        const bool progress = src || d.dicPos != start;
        const bool done = produced >= st->usize;
        if (d.dicPos != limit && progress && !done && res == SZ_OK) continue;
        // Every piece written is charged, the last one too.
        const int w = zipm_write(st, d.dic + written, d.dicPos - written);
        written = d.dicPos;
        if (d.dicPos == d.dicBufSize) d.dicPos = written = 0;
        if (res != SZ_OK) return ARCERR_BAD_DATA;
        if (w) return w;
        if (done) return ARCERR_OK;
        if (!progress) return status == LZMA_STATUS_FINISHED_WITH_MARK ? ARCERR_OK : ARCERR_UNEXPECTED_EOF;
    }
}
