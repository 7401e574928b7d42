// MSZIP folders: every data block holds "CK" and then deflate data that
// decodes to exactly that block's bytes; the 32 KiB history runs on from one
// block to the next within a folder. The shared inflate codec decodes them:
// a plain reset at the folder's first block, a reset that keeps the history
// at every later one. A block's input is its stored bytes in memory and
// nothing after them (the bytes behind a block are the next block's header).
#include <cstring>

#include "codecs/inflate/inflate.h"
#include "abi.h"
#include "packages/cab/cab_codecs.h"

namespace {

constexpr uint8_t kBlockSignature[2] = {'C', 'K'};

}  // namespace

struct mszip_state_t {
    inflate_t* inflate;
    bool first_block;
};

void cab_mszip_free(mszip_state_t* m, host_ctx_t* ctx) {
    if (!m) return;
    inflate_free(m->inflate, ctx);
    host_free(m, ctx);
}

// Any folder: the history never reaches before the folder's first block.
int cab_mszip_setup(cab_state_t* s, const cab_folder_t*) {
    if (!s->mszip) {
        auto* m = static_cast<mszip_state_t*>(host_calloc(1, sizeof(mszip_state_t), s->ctx));
        if (!m) return ARCERR_NO_MEMORY;
        m->inflate = inflate_create(s->ctx);
        if (!m->inflate) {
            host_free(m, s->ctx);
            return ARCERR_NO_MEMORY;
        }
        s->mszip = m;
    }
    s->mszip->first_block = true;
    return ARCERR_OK;
}

int cab_mszip_block(cab_state_t* s, const cab_block_t* block, uint32_t stored) {
    mszip_state_t* m = s->mszip;
    if (!m) return ARCERR_BAD_DATA;
    const uint8_t* in = s->block_buffer;
    if (stored < sizeof kBlockSignature || std::memcmp(in, kBlockSignature, sizeof kBlockSignature) != 0)
        return ARCERR_BAD_DATA;
    inflate_reset(m->inflate, InflateVariant::Deflate, !m->first_block);
    m->first_block = false;
    size_t used = 0;
    PumpStatus st = inflate_decode(m->inflate, in + sizeof kBlockSignature, stored - sizeof kBlockSignature, &used);
    // The codec's buffer has room for far more than a block: all of it is
    // pending in one piece, and stays there until the next block is decoded.
    size_t len = 0;
    const uint8_t* out = inflate_pending(m->inflate, &len);
    if (st == PumpStatus::BadData || st == PumpStatus::NeedsOutput || len > block->size) return ARCERR_BAD_DATA;
    // Deflate data that ends early keeps what it made; the block's count
    // judges it.
    s->pending = len;
    s->pending_ptr = out;
    return ARCERR_OK;
}
