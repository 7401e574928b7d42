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

PumpStatus xz_lzma2_create(xz_lzma2_t* z, uint32_t props_size, const uint8_t* props, uint64_t known_size,
                         uint64_t input_left, host_ctx_t* ctx) {
    if (props_size != 1 || props[0] > 40) return PumpStatus::BadData;
    if (!z->live)
        lzma_pump_create(&z->dec, ctx);
    else
        lzma_pump_set_ctx(&z->dec, ctx);
    if (lzma2_pump_props(&z->dec, props[0]) != PumpStatus::Ok) return PumpStatus::NoMemory;
    z->live = true;

    const uint64_t asked = lzma2_dict_size(props[0]);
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
        if (!z->dic) return PumpStatus::NoMemory;
    }
    lzma_pump_start(&z->dec);
    // Matches may reach no further back than the dictionary really holds.
    lzma_pump_set_window(&z->dec, z->dic, min64(z->dic_alloc, target), target);
    z->wrapped = false;
    z->finished = false;
    return PumpStatus::Ok;
}

PumpStatus xz_lzma2_run(xz_lzma2_t* z, PumpSpan* s, host_ctx_t* ctx) {
    const uint64_t room = s->room;
    const uint64_t avail = s->avail;
    s->used = 0;
    s->made = 0;
    uint64_t start = lzma_pump_pos(&z->dec), size = lzma_pump_window_size(&z->dec);
    if (start == size) {
        if (!z->wrapped && size < z->target) {
            // Nothing has wrapped yet, so the history is the buffer's prefix
            // and survives a move to a larger buffer.
            const uint64_t grown = dic_step(min64(z->target, size * 2), z->target);
            if (grown > z->dic_alloc) {
                auto* p = static_cast<uint8_t*>(host_realloc(z->dic, grown, z->dic_alloc, ctx));
                if (!p) return PumpStatus::NoMemory;
                z->dic = p;
                z->dic_alloc = grown;
            }
            lzma_pump_move_window(&z->dec, z->dic, grown);
            size = grown;
        } else {
            lzma_pump_rewind(&z->dec);
            start = 0;
            z->wrapped = true;
        }
    }
    const uint64_t limit = start + min64(room, size - start);
    uint64_t src_len = avail;
    LzmaEnd end = LzmaEnd::Going;
    const PumpStatus res = lzma_pump_to_window(&z->dec, limit, s->in, &src_len, &end);
    const uint64_t made = lzma_pump_pos(&z->dec) - start;
    if (made) std::memcpy(s->out, z->dic + start, made);  // the window is always z->dic
    s->used = src_len;
    s->made = made;
    if (res == PumpStatus::Unsupported) return PumpStatus::Unsupported;
    // Only a dictionary that was cut down and has wrapped can have lost
    // history the data refers to; any other failure is bad data.
    if (res != PumpStatus::Ok) return z->capped && z->wrapped ? PumpStatus::MemoryLimit : PumpStatus::BadData;
    if (end == LzmaEnd::Mark) z->finished = true;
    return PumpStatus::Ok;
}

void xz_lzma2_free(xz_lzma2_t* z, host_ctx_t* ctx) {
    if (z->live) {
        lzma_pump_set_ctx(&z->dec, ctx);
        lzma_pump_free(&z->dec);
    }
    z->live = false;
    if (z->dic) host_free(z->dic, ctx);
    z->dic = nullptr;
    z->dic_alloc = 0;
}
