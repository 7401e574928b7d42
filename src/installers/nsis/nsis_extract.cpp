// Extraction: the header member from memory, a stored item by copying, a
// compressed item of a non-solid installer by decoding it on its own, and a
// solid item by running the one stream to it (continuing from the window
// when the item starts at or after the data held there).
#include "abi.h"
#include "core/input.h"
#include "core/output.h"
#include "installers/nsis/nsis.h"
#include "util/byte_view.h"

namespace {

// Decoded bytes handed to the host per write: large enough for few calls,
// small enough that the same pages serve every write.
constexpr uint32_t kWriteChunk = 1u << 20;

int write_header(arc_handle_t* h, const nsis_state_t* st, host_file_t* out) {
    if (!st->header || !st->header_length) return ARCERR_MALFORMED_HEADER;
    for (uint32_t done = 0; done < st->header_length;) {
        uint32_t n = st->header_length - done < 32768 ? st->header_length - done : 32768;
        int rc = arc_write_charged(out, st->header + done, n, &h->ctx.progress, done + n == st->header_length, &h->ctx);
        if (rc) return rc;
        done += n;
    }
    return ARCERR_OK;
}

int extract_plain(arc_handle_t* h, nsis_state_t* st, const arc_member_t* m, host_file_t* out) {
    if (!arc_seek_at(h->file, m->offset, &h->ctx)) return ARCERR_UNEXPECTED_EOF;
    if (m->fmt_value & NSIS_NODE_STORED) {
        int rc = file_copy_range(out, h->file, m->packed, &h->ctx.progress, &h->ctx);
        return rc == ARCERR_INCOMPLETE_BLOCK ? ARCERR_UNEXPECTED_EOF : rc;
    }
    // A stored header says nothing of how its items are compressed.
    if (st->method == NSIS_METHOD_STORED) return ARCERR_UNSUPPORTED_METHOD;
    int rc = nsis_stream_start(st, m->offset, m->packed, UINT64_MAX);
    if (rc) return rc;
    for (;;) {
        uint32_t produced = 0;
        const uint8_t* p = nullptr;
        rc = nsis_stream_read_at(st, kWriteChunk, &p, &produced);
        if (produced) {
            int w = arc_write_charged(out, p, produced, &h->ctx.progress, 0, &h->ctx);
            if (w) return w;
        }
        if (rc == ARCERR_UNEXPECTED_EOF && nsis_stream_done(st)) return ARCERR_OK;
        if (rc) return rc;
    }
}

// Failures that leave the solid stream unusable for later members.
bool poisons_stream(int rc) {
    return rc == ARCERR_BAD_DATA || rc == ARCERR_UNEXPECTED_EOF || rc == ARCERR_READ;
}

int extract_solid(arc_handle_t* h, nsis_state_t* st, const arc_member_t* m, host_file_t* out) {
    uint64_t pos = m->offset;
    uint8_t word[4];
    for (uint32_t i = 0; i < 4; ++i) {
        const uint8_t* p;
        uint32_t avail;
        int rc = nsis_solid_at(st, pos + i, &p, &avail);
        if (rc) return rc;
        word[i] = *p;
    }
    pos += 4;
    const uint64_t end = pos + ByteCursor(word, sizeof word).u32le();
    if (pos == end) return arc_write_charged(out, nullptr, 0, &h->ctx.progress, 1, &h->ctx);
    while (pos < end) {
        const uint8_t* p;
        uint32_t avail;
        int rc = nsis_solid_at(st, pos, &p, &avail);
        if (rc) return rc;
        uint64_t n = avail < end - pos ? avail : end - pos;
        rc = arc_write_charged(out, p, n, &h->ctx.progress, pos + n == end, &h->ctx);
        if (rc) return rc;
        pos += n;
    }
    return ARCERR_OK;
}

}  // namespace

namespace {

int extract_member(arc_handle_t* h, nsis_extract_state_t* x, const arc_member_t* m, host_file_t* out) {
    nsis_state_t* st = x->nsis;
    if (m->kind == ARCKIND_SCRIPT) return write_header(h, st, out);
    if (!(m->fmt_value & NSIS_NODE_SOLID)) return extract_plain(h, st, m, out);
    if (x->error) return ARCERR_TOTAL_LOSS;
    int rc = extract_solid(h, st, m, out);
    if (poisons_stream(rc)) x->error = static_cast<uint32_t>(rc);
    return rc;
}

}  // namespace

int nsis_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    if (h->ctx.svc_value == 0) return ARCERR_BAD_HANDLE;
    auto* x = static_cast<nsis_extract_state_t*>(h->state);
    if (!x || !x->nsis) return ARCERR_BAD_HANDLE;
    if (m->kind != ARCKIND_SCRIPT && m->kind != ARCKIND_FILE) return ARCERR_OK;
    const int rc = extract_member(h, x, m, out);
    // The CRC covers the header and every item: a member whose bytes came out
    // whole still tells that the installer around it is damaged.
    if (rc != ARCERR_OK) return rc;
    return nsis_check_crc(x->nsis);
}
