#include "codecs/lzh/lz_pump.h"

#include <cstring>

#include "core/output.h"
#include "util/bufio.h"
#include "util/host_mem.h"

namespace {

// Pieces of packed input: large enough that small members take one read.
constexpr uint64_t kInput = 64 * 1024;
constexpr uint64_t kTextPiece = 4096;

int write_out(const lz_pump_t* p, HostBuf& text, const uint8_t* data, uint64_t n) {
    if (p->text_mask == 0 || p->text_mask == 0xFF)
        return arc_write_charged(p->dest, data, n, &p->ctx->progress, 0, p->ctx);
    // Text members: the history must keep the bytes as decoded, so the
    // masked copy is made apart.
    while (n) {
        uint64_t k = n < kTextPiece ? n : kTextPiece;
        uint8_t* t = text.data();
        for (uint64_t i = 0; i < k; ++i) t[i] = data[i] & p->text_mask;
        if (int rc = arc_write_charged(p->dest, t, k, &p->ctx->progress, 0, p->ctx)) return rc;
        data += k;
        n -= k;
    }
    return 0;
}

}  // namespace

int lz_pump_run(const lz_pump_t* p, lz_status_t* status) {
    *status = LZ_BAD_DATA;
    HostBuf buf(p->ctx), text(p->ctx);
    const uint64_t margin = LZ_INPUT_MARGIN;
    const uint64_t cap = p->packed < kInput ? (p->packed < margin ? margin : p->packed) : kInput;
    if (!buf.alloc(cap)) return ARCERR_NO_MEMORY;
    if (p->text_mask && p->text_mask != 0xFF && !text.alloc(kTextPiece)) return ARCERR_NO_MEMORY;
    // The member's extent, read through a reader that cannot pass it however
    // the decoder misbehaves.
    bufio_reader_t* reader = bufio_reader_create(p->in, cap, p->packed, p->ctx);
    if (!reader) return ARCERR_NO_MEMORY;
    struct Closer {
        bufio_reader_t* r;
        host_ctx_t* ctx;
        ~Closer() { bufio_reader_free(r, ctx); }
    } closer{reader, p->ctx};
    uint8_t* b = buf.data();
    lz_input_t in{b, b, 0};
    // Keeps what the decoder did not take and tops the buffer up.
    auto refill = [&] {
        uint64_t keep = static_cast<uint64_t>(in.end - in.next);
        if (keep && in.next != b) std::memmove(b, in.next, keep);
        uint64_t want = cap - keep, got = 0;
        if (want && bufio_read(reader, b + keep, want, &got, p->ctx) == BUFIO_BAD_READER_ARGS) got = 0;
        in = {b, b + keep + got, static_cast<uint8_t>(got < want)};
    };
    refill();
    for (;;) {
        lz_status_t st = p->step(p->decoder, &in);
        *status = st;
        if (st == LZ_NEED_INPUT) {
            if (!in.final) {
                refill();
                continue;
            }
            *status = st = LZ_TRUNCATED;  // a decoder that asks again after the end
        }
        uint32_t n = lz_output_ready(p->out);
        if (n) {
            if (int rc = write_out(p, text, lz_output_data(p->out), n)) return rc;
        }
        lz_output_drained(p->out);
        if (st != LZ_NEED_OUTPUT) break;
    }
    return 0;
}
