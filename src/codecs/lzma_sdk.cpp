/*
 * Adapts the SDK's LZMA, LZMA2 and x86 branch decoders to the module's own types, with SDK result
 * codes and end states mapped to PumpStatus and LzmaEnd. An LzmaPump is raw storage:
 * lzma_pump_create builds a PumpSdk in it, and the other pump calls work on that record.
 * Properties come next, then a window unless the SDK allocated one, then lzma_pump_start, then
 * decoding. The flag `two`, set with the properties, picks between LZMA2 and LZMA entry points,
 * while the window is reached through the inner LZMA decoder for both.
 */
#include "codecs/lzma_sdk.h"

#include <cstddef>
#include <new>

extern "C" {
#include "Bra.h"
#include "Lzma2Dec.h"
#include "LzmaDec.h"
}

#include "codecs/lzma_sdk_alloc.h"

uint64_t sdk_x86_decode(uint8_t* data, uint64_t size, uint32_t ip, uint32_t* state) {
    Byte* end = z7_BranchConvSt_X86_Dec(data, static_cast<SizeT>(size), ip, state);
    return static_cast<uint64_t>(end - data);
}

bool lzma_dict_size(uint64_t asked, uint64_t known_size, uint64_t floor, uint64_t cap, uint64_t* out) {
    uint64_t d = asked < known_size ? asked : known_size;
    // The floor is applied last and so wins over a small known size: asked 64 MiB, known 1000,
    // floor 4096 gives 4096. The size is stored even when the answer is false.
    if (d < floor) d = floor;
    *out = d;
    return d <= cap;
}

namespace {

void* sdk_alloc(ISzAllocPtr p, size_t size) {
    // The cast holds because vt is the first member of SdkHostAlloc, so the SDK's pointer to it is
    // also the record's address.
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

namespace {

// What LzmaPump holds for the SDK.
struct PumpSdk {
    CLzma2Dec dec;  // dec.decoder is the LZMA decoder of both kinds
    SdkHostAlloc alloc;
};
// An SDK whose CLzma2Dec has grown stops the build here; the array in LzmaPump must then grow with
// it.
static_assert(sizeof(PumpSdk) <= sizeof(LzmaPump::sdk) && alignof(PumpSdk) <= alignof(LzmaPump));

PumpSdk* sdk(LzmaPump* p) { return std::launder(reinterpret_cast<PumpSdk*>(p->sdk)); }
const PumpSdk* sdk(const LzmaPump* p) { return std::launder(reinterpret_cast<const PumpSdk*>(p->sdk)); }

PumpStatus from_sres(SRes r) {
    switch (r) {
        case SZ_OK: return PumpStatus::Ok;
        case SZ_ERROR_DATA: return PumpStatus::BadData;
        case SZ_ERROR_MEM: return PumpStatus::NoMemory;
        case SZ_ERROR_UNSUPPORTED: return PumpStatus::Unsupported;
        default: return PumpStatus::Misuse;
    }
}

LzmaEnd from_status(ELzmaStatus s) {
    switch (s) {
        case LZMA_STATUS_FINISHED_WITH_MARK: return LzmaEnd::Mark;
        case LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK: return LzmaEnd::MaybeNoMark;
        case LZMA_STATUS_NEEDS_MORE_INPUT: return LzmaEnd::NeedsInput;
        case LZMA_STATUS_NOT_FINISHED: return LzmaEnd::NotFinished;
        // LZMA_STATUS_NOT_SPECIFIED, which the decoding calls below start from, ends up here as
        // Going.
        default: return LzmaEnd::Going;
    }
}

CLzma2Dec* lz2(LzmaPump* p) { return &sdk(p)->dec; }
CLzmaDec* lz(LzmaPump* p) { return &sdk(p)->dec.decoder; }
const CLzmaDec* lz(const LzmaPump* p) { return &sdk(p)->dec.decoder; }
ISzAllocPtr alloc(LzmaPump* p) { return &sdk(p)->alloc.vt; }

}  // namespace

bool lzma_props_parse(const uint8_t* props, uint64_t n, LzmaProps* out) {
    // Keeps the narrowing to unsigned exact: a count of 2^32 + 5 would otherwise pass as 5.
    if (n >= (1ull << 31)) return false;
    CLzmaProps p;
    if (LzmaProps_Decode(&p, props, static_cast<unsigned>(n)) != SZ_OK) return false;
    out->dict = p.dicSize;
    out->lc = p.lc;
    out->lp = p.lp;
    out->pb = p.pb;
    return true;
}

uint64_t lzma2_dict_size(uint8_t prop) {
    if (prop >= kLzma2MaxDictByte) return 0xFFFFFFFFu;
    // A mantissa of 2 or 3, shifted: byte 0 gives 2 << 11 = 4 KiB, byte 1 gives 6 KiB, byte 39
    // gives 3 << 30 = 3 GiB.
    return uint64_t(2 | (prop & 1)) << (prop / 2 + 11);
}

// A fixed part plus 0x300 entries for each of the 2^(lc+lp) literal contexts, at two bytes an
// entry: lc 3, lp 0 gives (1984 + 6144) * 2 = 16,256.
uint64_t lzma_probs_bytes(const LzmaProps& p) { return (1984 + (uint64_t(0x300) << (p.lc + p.lp))) * 2; }

void lzma_pump_create(LzmaPump* p, host_ctx_t* ctx) {
    PumpSdk* s = ::new (static_cast<void*>(p->sdk)) PumpSdk;
    // Placement new leaves the decoder's fields unset; this nulls its pointers, so that
    // lzma_pump_free may follow with nothing allocated.
    Lzma2Dec_CONSTRUCT(&s->dec);
    sdk_host_alloc_init(&s->alloc, ctx);
    p->two = false;
    p->probs = false;
    p->window = false;
}

void lzma_pump_set_ctx(LzmaPump* p, host_ctx_t* ctx) { sdk(p)->alloc.ctx = ctx; }

PumpStatus lzma_pump_props(LzmaPump* p, const uint8_t* props, uint64_t n) {
    if (n >= (1ull << 31)) return PumpStatus::Unsupported;
    p->two = false;
    const SRes r = LzmaDec_AllocateProbs(lz(p), props, static_cast<unsigned>(n), alloc(p));
    if (r == SZ_OK) p->probs = true;
    return from_sres(r);
}

PumpStatus lzma2_pump_props(LzmaPump* p, uint8_t prop) {
    p->two = true;
    // The byte gives only the dictionary size. LZMA2 chunks carry their own lc, lp and pb, so the
    // SDK allocates for the largest lc + lp allowed.
    const SRes r = Lzma2Dec_AllocateProbs(lz2(p), prop, alloc(p));
    if (r == SZ_OK) p->probs = true;
    return from_sres(r);
}

PumpStatus lzma_pump_allocate(LzmaPump* p, bool two, const uint8_t* props, uint64_t n) {
    p->two = two;
    SRes r;
    if (two)
        r = n == 1 ? Lzma2Dec_Allocate(lz2(p), props[0], alloc(p)) : SZ_ERROR_UNSUPPORTED;
    else
        r = n < (1ull << 31) ? LzmaDec_Allocate(lz(p), props, static_cast<unsigned>(n), alloc(p))
                             : SZ_ERROR_UNSUPPORTED;
    // With window set, lzma_pump_free releases the dictionary too.
    if (r == SZ_OK) p->probs = p->window = true;
    return from_sres(r);
}

// Call it after the properties, whose allocation overwrites prop.dicSize, and not on a pump whose
// window the SDK allocated: lzma_pump_free would then hand buf to the host's allocator.
void lzma_pump_set_window(LzmaPump* p, uint8_t* buf, uint64_t size, uint64_t reach) {
    CLzmaDec* d = lz(p);
    d->dic = buf;
    d->dicBufSize = static_cast<SizeT>(size);
    d->prop.dicSize = static_cast<UInt32>(reach);
}

uint8_t* lzma_pump_window(const LzmaPump* p) { return lz(p)->dic; }
uint64_t lzma_pump_window_size(const LzmaPump* p) { return lz(p)->dicBufSize; }
uint64_t lzma_pump_pos(const LzmaPump* p) { return lz(p)->dicPos; }

// The position and the reach stay as they were, so the bytes already decoded must lie at the same
// offsets in buf.
void lzma_pump_move_window(LzmaPump* p, uint8_t* buf, uint64_t size) {
    lz(p)->dic = buf;
    lz(p)->dicBufSize = static_cast<SizeT>(size);
}

// A match reaching back before index 0 is read from the window's end, so the history carries on
// only if the window was full.
void lzma_pump_rewind(LzmaPump* p) { lz(p)->dicPos = 0; }

void lzma_pump_start(LzmaPump* p) {
    if (p->two)
        Lzma2Dec_Init(lz2(p));
    else
        LzmaDec_Init(lz(p));
}

// The limit is an index into the window, not a count: from position 100, a limit of 356 allows 256
// bytes. The caller learns what was made from lzma_pump_pos.
PumpStatus lzma_pump_to_window(LzmaPump* p, uint64_t limit, const uint8_t* in, uint64_t* in_len, LzmaEnd* end) {
    SizeT len = static_cast<SizeT>(*in_len);
    ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
    const SRes r = p->two ? Lzma2Dec_DecodeToDic(lz2(p), static_cast<SizeT>(limit), in, &len, LZMA_FINISH_ANY, &status)
                          : LzmaDec_DecodeToDic(lz(p), static_cast<SizeT>(limit), in, &len, LZMA_FINISH_ANY, &status);
    *in_len = len;
    *end = from_status(status);
    return from_sres(r);
}

PumpStatus lzma_pump_to_buf(LzmaPump* p, PumpSpan* s, bool finish, LzmaEnd* end) {
    SizeT in_size = static_cast<SizeT>(s->avail), out_size = static_cast<SizeT>(s->room);
    const ELzmaFinishMode mode = finish ? LZMA_FINISH_END : LZMA_FINISH_ANY;
    ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
    const SRes r = p->two ? Lzma2Dec_DecodeToBuf(lz2(p), s->out, &out_size, s->in, &in_size, mode, &status)
                          : LzmaDec_DecodeToBuf(lz(p), s->out, &out_size, s->in, &in_size, mode, &status);
    s->used = in_size;
    s->made = out_size;
    *end = from_status(status);
    return from_sres(r);
}

PumpStatus lzma_pump_in_window(LzmaPump* p, PumpSpan* s, bool finish, LzmaEnd* end, const uint8_t** at) {
    // Driving the inner decoder directly would bypass LZMA2's chunk headers. The span and the
    // other results are left unset here.
    if (p->two) return PumpStatus::Misuse;
    CLzmaDec* d = lz(p);
    // The SDK's own decoding to a buffer, less its copy: decoding into the
    // window up to position + room, or to the window's end when the room
    // reaches past it (which leaves the stream's finish for a later call).
    if (d->dicPos == d->dicBufSize) d->dicPos = 0;
    // With a window of 4096, position 4000 and room 200, ahead is 96: this call makes at most 96
    // bytes, without finish, and the next one starts at index 0.
    const SizeT start = d->dicPos, ahead = d->dicBufSize - start;
    const bool whole = s->room <= ahead;
    const SizeT limit = start + (whole ? static_cast<SizeT>(s->room) : ahead);
    const ELzmaFinishMode mode = whole && finish ? LZMA_FINISH_END : LZMA_FINISH_ANY;
    const Byte* src = s->in;
    SizeT left = static_cast<SizeT>(s->avail);
    ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
    SRes r;
    for (;;) {
        SizeT took = left;
        const SizeT before = d->dicPos;
        r = LzmaDec_DecodeToDic(d, limit, src, &took, mode, &status);
        src += took;
        left -= took;
        // Stops on an error, at the limit, or after a round without output, which also ends the
        // loop once the input is used up.
        if (r != SZ_OK || d->dicPos == before || d->dicPos == limit) break;
    }
    s->used = s->avail - left;
    // The position cannot wrap inside the loop, so the difference counts every round's output.
    s->made = d->dicPos - start;
    *at = d->dic + start;
    *end = from_status(status);
    return from_sres(r);
}

void lzma_pump_free(LzmaPump* p) {
    // A window set by the caller is left alone: FreeProbs releases the probabilities only.
    if (p->window)
        LzmaDec_Free(lz(p), alloc(p));
    else
        LzmaDec_FreeProbs(lz(p), alloc(p));
    p->probs = p->window = false;
}
