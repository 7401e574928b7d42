#include "codecs/xz/xz_lzma2.h"

#include <cstring>

#include "codecs/xz/xz_stream.h"
#include "util/host_mem.h"

namespace {

// The dictionary's first size; it doubles from here as the block needs more.
constexpr uint64_t kDicStart = 64 << 10;
// The SDK's own smallest dictionary; nothing is gained below it.
constexpr uint64_t kDicMin = 4096;

uint64_t min64(uint64_t a, uint64_t b) { return a < b ? a : b; }

// The size a dictionary of `size` bytes is made or grown to: a quarter of the
// target or more goes straight to the target. The host has no realloc, so a
// growth holds the old and the new buffer at once: doubling from just below
// the target held nearly two dictionaries (15 MiB for one of 8 MiB).
uint64_t dic_step(uint64_t size, uint64_t target) { return size >= target / 4 ? target : size; }

}  // namespace

uint64_t xz_lzma2_dict_size(uint32_t prop) {
    if (prop >= 40) return 0xFFFFFFFFu;
    return uint64_t(2 | (prop & 1)) << (prop / 2 + 11);
}

int xz_lzma2_init(xz_lzma2_t* z, uint32_t props_size, const uint8_t* props, uint64_t known_size,
                  uint64_t input_left, host_ctx_t* ctx) {
    if (props_size != 1 || props[0] > 40) return XZ_DATA_ERROR;
    sdk_host_alloc_init(&z->alloc, ctx);
    if (!z->probs) Lzma2Dec_Construct(&z->dec);
    if (Lzma2Dec_AllocateProbs(&z->dec, props[0], &z->alloc.vt) != SZ_OK) return XZ_MEM_ERROR;
    z->probs = true;

    const uint64_t asked = xz_lzma2_dict_size(props[0]);
    // A dictionary asked beyond the cap is held at the cap; the stream fails
    // only if a match then reaches past it (z->capped).
    uint64_t target = 0;
    (void)lzma_dict_size(min64(asked, ARC_DEFAULT_MEMORY_CAP), known_size, kDicMin, UINT64_MAX, &target);
    z->capped = asked > ARC_DEFAULT_MEMORY_CAP && known_size > ARC_DEFAULT_MEMORY_CAP;
    z->target = target;

    const uint64_t first = dic_step(min64(target, input_left > kDicStart ? input_left : kDicStart), target);
    if (z->dic_alloc < first) {
        // Nothing in the old buffer is needed any more.
        if (z->dic) host_free(z->dic, ctx);
        z->dic = static_cast<uint8_t*>(host_malloc(first, ctx));
        z->dic_alloc = z->dic ? first : 0;
        if (!z->dic) return XZ_MEM_ERROR;
    }
    Lzma2Dec_Init(&z->dec);
    CLzmaDec& d = z->dec.decoder;
    // Matches may reach no further back than the dictionary really holds.
    d.prop.dicSize = static_cast<UInt32>(target);
    d.dic = z->dic;
    d.dicBufSize = static_cast<SizeT>(min64(z->dic_alloc, target));
    d.dicPos = 0;
    z->wrapped = false;
    z->finished = false;
    return XZ_OK;
}

int xz_lzma2_run(xz_lzma2_t* z, const uint8_t* in, uint64_t* in_len, uint8_t* out, uint64_t* out_len,
                 host_ctx_t* ctx) {
    const uint64_t room = *out_len;
    const uint64_t avail = *in_len;
    *in_len = 0;
    *out_len = 0;
    z->alloc.ctx = ctx;
    CLzmaDec& d = z->dec.decoder;
    if (d.dicPos == d.dicBufSize) {
        if (!z->wrapped && d.dicBufSize < z->target) {
            // Nothing has wrapped yet, so the history is the buffer's prefix
            // and survives a move to a larger buffer.
            const uint64_t grown = dic_step(min64(z->target, uint64_t(d.dicBufSize) * 2), z->target);
            if (grown > z->dic_alloc) {
                auto* p = static_cast<uint8_t*>(host_realloc(z->dic, grown, z->dic_alloc, ctx));
                if (!p) return XZ_MEM_ERROR;
                z->dic = p;
                z->dic_alloc = grown;
                d.dic = p;
            }
            d.dicBufSize = static_cast<SizeT>(grown);
        } else {
            d.dicPos = 0;
            z->wrapped = true;
        }
    }
    const SizeT start = d.dicPos;
    const SizeT limit = start + static_cast<SizeT>(min64(room, d.dicBufSize - start));
    SizeT src_len = static_cast<SizeT>(avail);
    ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
    const SRes res = Lzma2Dec_DecodeToDic(&z->dec, limit, in, &src_len, LZMA_FINISH_ANY, &status);
    const SizeT made = d.dicPos - start;
    if (made) std::memcpy(out, d.dic + start, made);
    *in_len = src_len;
    *out_len = made;
    if (res == SZ_ERROR_UNSUPPORTED) return XZ_UNSUPPORTED;
    // Only a dictionary that was cut down and has wrapped can have lost
    // history the data refers to; any other failure is bad data.
    if (res != SZ_OK) return z->capped && z->wrapped ? XZ_MEMLIMIT_ERROR : XZ_DATA_ERROR;
    if (status == LZMA_STATUS_FINISHED_WITH_MARK) z->finished = true;
    return XZ_OK;
}

void xz_lzma2_free(xz_lzma2_t* z, host_ctx_t* ctx) {
    z->alloc.ctx = ctx;
    if (z->probs) Lzma2Dec_FreeProbs(&z->dec, &z->alloc.vt);
    z->probs = false;
    if (z->dic) host_free(z->dic, ctx);
    z->dic = nullptr;
    z->dic_alloc = 0;
}
