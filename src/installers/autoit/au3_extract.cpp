// Extraction: the data generator is seeded afresh for each member; a
// compressed record is unscrambled chunk by chunk and run through the
// decoder, any other record is copied unscrambled.
#include "abi.h"
#include "codecs/au3/au3_decomp.h"
#include "core/input.h"
#include "core/output.h"
#include "core/pump_errors.h"
#include "installers/autoit/au3.h"
#include "installers/autoit/au3_fixed.h"
#include "util/host_mem.h"

namespace {

constexpr uint64_t kChunk = 8192;

// Returns a module code.
int decode(arc_handle_t* h, arc_member_t* m, host_file_t* out, void* gen, uint32_t kind, uint32_t version) {
    host_ctx_t* ctx = &h->ctx;
    HostBuf in(ctx), outbuf(ctx);
    if (!in.alloc(kChunk) || !outbuf.alloc(kChunk)) return ARCERR_NO_MEMORY;
    au3_decomp_t* d = host_new<au3_decomp_t>(ctx);
    if (!d) return ARCERR_NO_MEMORY;
    if (const PumpStatus st = au3_decomp_create(d, version, ctx); st != PumpStatus::Ok) {
        host_delete(d, ctx);
        return arc_pump_error(st);
    }
    uint64_t pos = m->offset, remaining = m->packed;
    int result = ARCERR_OK;
    for (bool done = false; !done;) {
        const uint64_t chunk = remaining < kChunk ? remaining : kChunk;
        if (chunk == 0) {
            // The packed bytes ran out before the decoded size was reached.
            result = ARCERR_BAD_DATA;
            break;
        }
        if (!arc_read_exact(h->file, pos, in.data(), chunk, ctx)) {
            result = ARCERR_READ;
            break;
        }
        pos += chunk;
        remaining -= chunk;
        if (const int rc = au3_unscramble_data(in.data(), chunk, gen, kind); rc != ARCERR_OK) {
            result = rc;
            break;
        }
        d->in = in.data();
        d->in_left = chunk;
        for (;;) {
            d->out = outbuf.data();
            d->out_left = kChunk;
            const PumpStatus st = au3_decompress(d);
            const uint64_t made = kChunk - d->out_left;
            // The statuses a step goes on with aside, the decoder answers
            // Misuse, BadTable or Unsupported (an unknown signature).
            if (st != PumpStatus::NeedsOutput && st != PumpStatus::End && st != PumpStatus::NeedsInput) {
                result = arc_pump_error(st);
                done = true;
                break;
            }
            if (made) {
                result = arc_write_charged(out, outbuf.data(), made, &ctx->progress, st == PumpStatus::End, ctx);
                if (result) {
                    done = true;
                    break;
                }
            }
            if (st == PumpStatus::End) {
                done = true;
                break;
            }
            if (st == PumpStatus::NeedsInput) break;
        }
    }
    au3_decomp_free(d, ctx);
    host_delete(d, ctx);
    return result;
}

// Copies the stored bytes unscrambled: at most the packed bytes, which is
// all the record holds.
int copy(arc_handle_t* h, arc_member_t* m, host_file_t* out, void* gen, uint32_t kind) {
    host_ctx_t* ctx = &h->ctx;
    const uint64_t count = m->size < m->packed ? m->size : m->packed;
    HostBuf buf(ctx);
    if (count && !buf.alloc(kChunk)) return ARCERR_NO_MEMORY;
    uint64_t pos = m->offset;
    for (uint64_t left = count; left;) {
        const uint64_t n = left < kChunk ? left : kChunk;
        if (!arc_read_exact(h->file, pos, buf.data(), n, ctx)) return ARCERR_READ;
        int rc = au3_unscramble_data(buf.data(), n, gen, kind);
        if (rc) return rc;
        left -= n;
        pos += n;
        rc = arc_write_charged(out, buf.data(), n, &ctx->progress, left == 0, ctx);
        if (rc) return rc;
    }
    // A record listing more bytes than it holds ended short.
    return m->size > m->packed ? ARCERR_UNEXPECTED_EOF : ARCERR_OK;
}

}  // namespace

int au3_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    auto* st = static_cast<au3_state_t*>(h->state);
    if (!st) return ARCERR_BAD_HANDLE;
    if (m->flags & ARCFLAG_ENCRYPTED) return ARCERR_ENCRYPTED;
    void* gen;
    if (st->kind == AU3_GEN_ROTATE) {
        if (au3_rng_seed(&st->rng, st->seed) != ARCERR_OK) return ARCERR_BAD_DATA;
        gen = &st->rng;
    } else {
        if (mt_seed(&st->mt, st->seed) != 0) return ARCERR_BAD_DATA;
        gen = &st->mt;
    }
    const uint64_t before = au3_sizes_block(st->version) + AU3_FILE_TIMES;
    uint8_t flag = 0;
    const bool compressed = m->offset >= before &&
                            arc_read_exact(h->file, m->offset - before, &flag, 1, &h->ctx) && flag == 1;
    if (compressed) return decode(h, m, out, gen, st->kind, st->version);
    return copy(h, m, out, gen, st->kind);
}
