// ZIP method 98: PPMd variant I revision 1. The data starts with a u16
// parameter word w: model order (w & 15) + 1, model memory ((w >> 4) & 0xFF)
// + 1 MiB, restore method w >> 12 (0 restart, 1 cut off; 2, freeze, is not
// supported). The symbols follow, ended by the model's end marker.
#include "archives/zip/zipm_outside.h"
#include "abi.h"
#include "util/byte_view.h"
#include "codecs/lzma_sdk_ppmd.h"

namespace {

// The range decoder's bytes: the member's compressed bytes, read in pieces
// into the input buffer, then zeros once they are used up (the decoder may
// look a few bytes ahead).
struct PpmdInput {
    zip_state_t* st;
    PpmdWindow w;
    bool ended;
};

uint8_t ppmdi_more(void* arg, PpmdWindow* w) {
    auto* in = static_cast<PpmdInput*>(arg);
    if (in->ended) return 0;
    const uint64_t got = zipm_read_piece(in->st, in->st->inbuf, ZIP_BUF_SIZE);
    if (!got) {
        in->ended = true;
        return 0;
    }
    *w = {in->st->inbuf + 1, in->st->inbuf + got};
    return in->st->inbuf[0];
}

struct Ppmd {
    PpmdI* model;
    host_ctx_t* ctx;
    Ppmd(host_ctx_t* c, PpmdInput* in) : ctx(c) {
        model = static_cast<PpmdI*>(host_calloc(1, sizeof(PpmdI), c));
        if (model) ppmd_i_create(model, &in->w, ppmdi_more, in, c);
    }
    ~Ppmd() {
        if (!model) return;
        ppmd_i_free(model);
        host_free(model, ctx);
    }
};

}  // namespace

int ppmdi_zip_decode(zip_state_t* st) {
    // The parameter word must lie inside the member: a compressed size of 0
    // or 1 has nothing to decode and nothing after it is read.
    uint8_t wb[2];
    if (zipm_read_piece(st, wb, 2) != 2) return ARCERR_READ;
    const uint32_t w = ByteCursor(wb, sizeof wb).u16le();
    const uint32_t order = (w & 15) + 1, mem_field = (w >> 4) & 0xFF, restore = w >> 12;
    if ((w & 15) == 0 || restore > 2) return ARCERR_BAD_FORMAT;
    if (restore == 2) return ARCERR_UNSUPPORTED_METHOD;
    if (mem_field >= 65) return ARCERR_UNSUPPORTED_VERSION;

    PpmdInput in{st, {nullptr, nullptr}, false};
    Ppmd p(st->ctx, &in);
    if (!p.model) return ARCERR_NO_MEMORY;
    if (!ppmd_i_alloc(p.model, (mem_field + 1) << 20)) return ARCERR_NO_MEMORY;
    if (!ppmd_i_start(p.model)) return ARCERR_BAD_FORMAT;
    ppmd_i_reset(p.model, order, restore);

    uint64_t produced = 0;
    for (;;) {
        if (st->usize && produced >= st->usize) {
            // All the directory promised is out: only the end marker may follow.
            const int sym = ppmd_i_decode(p.model);
            if (in.ended) return ARCERR_READ;
            if (sym != -1) return ARCERR_BAD_DATA;
            break;
        }
        const uint64_t due = st->usize ? st->usize - produced : uint64_t{ZIP_BUF_SIZE};
        const uint32_t n = due < ZIP_BUF_SIZE ? static_cast<uint32_t>(due) : ZIP_BUF_SIZE;
        uint32_t i = 0;
        int sym = 0;
        for (; i < n; ++i) {
            sym = ppmd_i_decode(p.model);
            if (in.ended || sym < 0) break;
            st->outbuf[i] = static_cast<uint8_t>(sym);
        }
        const int w_rc = zipm_write(st, st->outbuf, i);
        if (w_rc) return w_rc;
        produced += i;
        if (in.ended) return ARCERR_READ;
        if (sym < 0) {
            if (sym != -1) return ARCERR_BAD_DATA;
            break;
        }
    }
    return ppmd_i_finished_ok(p.model) ? ARCERR_OK : ARCERR_BAD_DATA;
}
