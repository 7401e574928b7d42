#include "packages/cab/cab_codecs.h"

#include "abi.h"
#include "codecs/lzx.h"
#include "codecs/quantum.h"
#include "core/pump_errors.h"
#include "util/host_mem.h"

namespace {

// A Quantum window smaller than this still holds 32 KiB: a data block's
// bytes are handed out from it.
constexpr uint32_t kQuantumMinWindow = 32768;
// An LZX frame is one data block's bytes, at most a u16 count of them.
constexpr uint32_t kLzxMinWindow = 65536;

// The decoder window sized for a folder; an ARCERR_ code. The size is never
// 0 (cab_folder_window keeps a floor) and the window and context are the
// state's own, so the one way a reset fails is the allocation.
int size_decoder_window(cab_state_t* s, uint32_t size) {
    return win_reset(&s->decoder_window, size, s->ctx) == WIN_OK ? ARCERR_OK : ARCERR_NO_MEMORY;
}

}  // namespace

namespace {

int quantum_setup(cab_state_t* s, const cab_folder_t* folder) {
    const uint32_t bits = (folder->type >> CAB_QUANTUM_BITS_SHIFT) & CAB_QUANTUM_BITS_MASK;
    if (bits < QTM_MIN_WINDOW_BITS || bits > QTM_MAX_WINDOW_BITS) return ARCERR_UNSUPPORTED_VERSION;
    // Models are sized by the window: a folder with another window gets a
    // state of its own.
    if (s->quantum && s->quantum->window_bits != bits) {
        qtm_free(s->quantum, s->ctx);
        s->quantum = nullptr;
    }
    if (!s->quantum) {
        s->quantum = qtm_create(bits, &s->decoder_window, s->ctx);
        if (!s->quantum) return ARCERR_NO_MEMORY;
    }
    qtm_reset(s->quantum);
    // The history reaches 2^bits back, and never before the folder's start.
    const uint32_t window = 1u << bits < kQuantumMinWindow ? kQuantumMinWindow : 1u << bits;
    return size_decoder_window(s, cab_folder_window(folder, kQuantumMinWindow, window));
}

int quantum_block(cab_state_t* s, const cab_block_t* block, uint32_t stored) {
    qtm_state_t* q = s->quantum;
    // The setup made both, or failed and left the folder unentered.
    if (!q) return ARCERR_BAD_DATA;
    if (!s->decoder_window.data) return ARCERR_NO_MEMORY;
    // A block must fit in the window it is handed out from.
    if (block->size > s->decoder_window.size) return ARCERR_BAD_DATA;
    q->in_start = q->in_cursor = s->block_buffer;
    q->in_end = s->block_buffer + stored;
    qtm_reset_bits(q);
    s->pending_pos = s->decoder_window.position;
    s->pending_ptr = nullptr;
    PumpStatus st = qtm_decode(q, block->size);
    if (st != PumpStatus::Ok) return arc_pump_error(st);
    if (q->produced > s->decoder_window.size) return ARCERR_BAD_DATA;
    s->pending = q->produced;
    return ARCERR_OK;
}

int lzx_setup(cab_state_t* s, const cab_folder_t* folder) {
    const uint32_t type = folder->type;
    if (type < CAB_LZX_TYPE_MIN || type > CAB_LZX_TYPE_MAX) return ARCERR_BAD_DATA;
    // No LZX state fits a second folder: a reset leaves the frame counter and
    // the call translation's size as the last folder left them.
    lzx_free(s->lzx, s->ctx);
    // The type's window is one the decoder takes (checked above).
    PumpStatus st = lzx_create(&s->lzx, type >> CAB_LZX_BITS_SHIFT, LZX_MODE_CAB, s->ctx);
    if (st != PumpStatus::Ok) return arc_pump_error(st);
    s->lzx->window = &s->decoder_window;
    // A frame must fit (a block holds at most 65,535 bytes); beyond that the
    // window need not be larger than the folder: no match reaches before it.
    return size_decoder_window(s, cab_folder_window(folder, kLzxMinWindow, CAB_LZX_WINDOW));
}

int lzx_block(cab_state_t* s, const cab_block_t* block, uint32_t stored) {
    lzx_state_t* l = s->lzx;
    if (!l) return ARCERR_BAD_DATA;
    lzx_reset_block(l);
    l->in_start = l->in_cursor = s->block_buffer;
    l->in_end = s->block_buffer + stored;
    PumpStatus st = lzx_decode(l, block->size);
    if (st != PumpStatus::Ok) return arc_pump_error(st);
    // A data block holds one frame, its bits up to its last word: a frame
    // that ends before them was read out of step.
    if (l->in_cursor != l->in_end) return ARCERR_BAD_DATA;
    s->pending = l->produced;
    s->pending_ptr = l->frame;
    return ARCERR_OK;
}

constexpr cab_codec_t kCodecs[] = {
    {cab_mszip_setup, cab_mszip_block},  // CAB_MSZIP
    {quantum_setup, quantum_block},      // CAB_QUANTUM
    {lzx_setup, lzx_block},              // CAB_LZX
};
static_assert(CAB_QUANTUM == CAB_MSZIP + 1 && CAB_LZX == CAB_MSZIP + 2);

}  // namespace

const cab_codec_t& cab_codec_of(uint32_t method) { return kCodecs[method - CAB_MSZIP]; }

void cab_codecs_free(cab_state_t* s, host_ctx_t* ctx) {
    cab_mszip_free(s->mszip, ctx);
    s->mszip = nullptr;
    qtm_free(s->quantum, ctx);
    s->quantum = nullptr;
    lzx_free(s->lzx, ctx);
    s->lzx = nullptr;
}
