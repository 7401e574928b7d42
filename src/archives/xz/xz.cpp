#include "archives/xz/xz.h"

#include <cstring>

#include "archives/xz/xz_probe.h"
#include "codecs/xz/xz_stream.h"
#include "core/formats.h"
#include "core/input.h"
#include "core/output.h"
#include "core/progress.h"
#include "core/pump_errors.h"
#include "util/host_mem.h"
#include "core/paths.h"

ProbeAnswer xz_probe_at(const uint8_t* p, uint64_t rem) {
    return probe_bytes(p, rem, 0, xz_signature, XZ_SIGNATURE_LEN);
}

namespace {

constexpr uint64_t kBuf = 256 << 10;

// The member name: the archive's last path component without ".xz", or
// with ".txz" turned into ".tar"; empty for any other name.
void name_after_archive(const char* archive, arc_member_t* m) {
    const char* base = path_basename(archive);
    if (!base || !*base) return;
    const char* dot = std::strrchr(base, '.');
    if (!dot || dot == base) return;
    const uint64_t stem = static_cast<uint64_t>(dot - base);
    const bool xz = std::strcmp(dot, ".xz") == 0, txz = std::strcmp(dot, ".txz") == 0;
    if (!xz && !txz) return;
    if (stem + (txz ? 4 : 0) >= ARC_NAME_MAX) return;
    std::memcpy(m->name, base, stem);
    uint64_t len = stem;
    if (txz) {
        std::memcpy(m->name + len, ".tar", 4);
        len += 4;
    }
    m->name[len] = 0;
    m->converted = {m->name, static_cast<uint32_t>(len), "UTF-8"};
}

int format_create(arc_handle_t* h) {
    xz_state_t* s = xz_create(&h->ctx, &h->ctx.progress);
    if (!s) return ARCERR_NO_MEMORY;
    h->state = s;
    return ARCERR_OK;
}

void format_free(arc_handle_t* h) {
    xz_free(static_cast<xz_state_t*>(h->state), &h->ctx);
    h->state = nullptr;
}

}  // namespace

xz_state_t* xz_create(host_ctx_t* ctx, progress_t* progress) {
    if (!ctx || !progress) return nullptr;
    auto* s = static_cast<xz_state_t*>(host_calloc(1, sizeof(xz_state_t), ctx));
    if (s) s->progress = progress;
    return s;
}

void xz_free(xz_state_t* s, host_ctx_t* ctx) {
    if (s) host_free(s, ctx);
}

int xz_next_entry(arc_handle_t* h, arc_member_t* m, int first) {
    h->status->last_error = ARCERR_OK;
    auto* state = static_cast<xz_state_t*>(h->state);
    if (!first && !arc_listing_at_start(h)) {
        if (state) h->status->last_error = state->end_status;
        return 0;
    }
    // The content decodes as far as the file goes, so the member is listed
    // whatever the file's end says; the listing ends with it.
    if (state)
        state->end_status = h->size_known ? xz_check_layout(h->file, h->size, &h->ctx) : ARCERR_OK;
    m->kind = ARCKIND_FILE;
    m->offset = 0;
    name_after_archive(h->status->name, m);
    // One member, the whole file: the next step must find the listing over.
    if (!arc_leave_listing_at(h, ARC_PAST_START)) return 0;
    return 1;
}

int xz_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    auto* state = static_cast<xz_state_t*>(h->state);
    if (!state || (m->owner && !m->owner->state)) return ARCERR_BAD_HANDLE;
    host_ctx_t* ctx = &h->ctx;
    uint64_t at = m->offset;

    HostBuf in(ctx), outb(ctx);
    if (!in.alloc(kBuf) || !outb.alloc(kBuf)) return ARCERR_NO_MEMORY;
    xz_stream_t* s = xz_decoder_create(ctx);
    if (!s) return ARCERR_NO_MEMORY;
    s->total_in = h->size;  // 0 when the host could not tell it

    int rc = ARCERR_OK;
    for (;;) {
        int last = 0;
        if (!s->avail_in) {
            const uint64_t got = arc_read_on(h->file, &at, in.data(), kBuf, ctx);
            s->next_in = in.data();
            s->avail_in = got;
            last = got < kBuf;
        }
        s->next_out = outb.data();
        s->avail_out = kBuf;
        const PumpStatus status = xz_decode(s, last, ctx);
        const uint64_t made = kBuf - s->avail_out;
        if (made) {
            if (int w = arc_write_charged(out, outb.data(), made, state->progress, 0, ctx)) {
                rc = w;
                break;
            }
        }
        if (status != PumpStatus::Ok) {
            rc = xz_map_error(status, s->check_mismatch);
            break;
        }
    }
    xz_decoder_free(s, ctx);
    return rc;
}

int xz_map_error(PumpStatus status, uint32_t check_mismatch) {
    if (status == PumpStatus::End && check_mismatch) return ARCERR_MALFORMED_HEADER;
    // The decoder answers BadMagic for a stream off its four-byte grid, which
    // is no .xz data where it stands, and BadHeader for a damaged header,
    // index or footer, as xz_check_layout tells them.
    return arc_pump_error(status, {{PumpStatus::BadMagic, ARCERR_BAD_FORMAT},
                                   {PumpStatus::BadHeader, ARCERR_BAD_HEADER}});
}

const arc_format_t arc_format_xz = {
    .create = format_create,
    .free = format_free,
    .next_entry = xz_next_entry,
    .extract = xz_extract,
};
