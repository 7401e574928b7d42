#include "codecs/lzma_sdk.h"

#include <cstddef>

uint64_t sdk_x86_decode(uint8_t* data, uint64_t size, uint32_t ip, uint32_t* state) {
    Byte* end = z7_BranchConvSt_X86_Dec(data, static_cast<SizeT>(size), ip, state);
    return static_cast<uint64_t>(end - data);
}

bool sdk_ppmd8_range_dec_init(CPpmd8* p) { return Ppmd8_Init_RangeDec(p) != 0; }
bool sdk_ppmd7z_range_dec_init(CPpmd7* p) { return Ppmd7z_RangeDec_Init(&p->rc.dec) != 0; }
int sdk_ppmd7z_decode_symbol(CPpmd7* p) { return Ppmd7z_DecodeSymbol(p); }

bool lzma_dict_size(uint64_t asked, uint64_t known_size, uint64_t floor, uint64_t cap, uint64_t* out) {
    uint64_t d = asked < known_size ? asked : known_size;
    if (d < floor) d = floor;
    *out = d;
    return d <= cap;
}

namespace {

void* sdk_alloc(ISzAllocPtr p, size_t size) {
    auto* a = reinterpret_cast<const SdkHostAlloc*>(p);
    return host_malloc(size, a->ctx);
}

void sdk_free(ISzAllocPtr p, void* address) {
    if (!address) return;
    auto* a = reinterpret_cast<const SdkHostAlloc*>(p);
    host_free(address, a->ctx);
}

}  // namespace

void sdk_host_alloc_init(SdkHostAlloc* a, host_ctx_t* ctx) {
    a->vt.Alloc = sdk_alloc;
    a->vt.Free = sdk_free;
    a->ctx = ctx;
}
