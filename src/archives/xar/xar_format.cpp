// The XAR row: the lister builds the state (h->state) on a listing's first
// call and hands out the nodes without children; the extractor decodes the
// listed node and compares its digests.
#include <cstring>

#include "archives/xar/xar.h"
#include "core/formats.h"
#include "core/input.h"
#include "core/output.h"
#include "abi.h"
#include "util/names.h"

namespace {

struct OutSink {
    host_file_t* out;
    progress_t* progress;
    host_ctx_t* ctx;
    xar_hasher_t* extracted;  // the digest of the decoded bytes
};

int write_sink(void* user, const uint8_t* p, uint64_t n) {
    auto* s = static_cast<OutSink*>(user);
    xar_hash_update(s->extracted, p, n);
    // The size limit and the host's abort are told as they are; any other
    // failure of the output is a failed write.
    const int rc = arc_write_charged(s->out, p, n, s->progress, 0, s->ctx);
    return rc == ARCERR_OK || rc == ARCERR_SIZE_LIMIT || rc == ARCERR_ABORTED ? rc : ARCERR_WRITE;
}

uint64_t kind_of(int32_t type) {
    switch (type) {
        case XAR_TYPE_DIR: return ARCKIND_DIR;
        case XAR_TYPE_FILE: return ARCKIND_FILE;
        case XAR_TYPE_HARDLINK:
        case XAR_TYPE_SYMLINK: return ARCKIND_LINK;
        default: return ARCKIND_SPECIAL;
    }
}

xar_state_t* state_of(arc_handle_t* h) { return static_cast<xar_state_t*>(h->state); }

int xar_list(arc_handle_t* h, arc_member_t* m, int first) {
    host_ctx_t* ctx = &h->ctx;
    arc_status_t* s = h->status;
    s->last_error = 0;
    if (first || arc_listing_at_start(h)) {
        xar_free(state_of(h), ctx);
        h->state = nullptr;
        xar_state_t* st = nullptr;
        const int rc = xar_open(&st, h->file, h->size, h->size_known, ctx);
        if (rc) {
            s->last_error = rc;
            return 0;
        }
        // The listing goes on where the header's read left the file: never
        // at 0 again.
        h->state = st;
    }
    xar_state_t* st = state_of(h);
    if (!st) {
        s->last_error = ARCERR_BAD_HANDLE;
        return 0;
    }
    xar_node_t* n = xar_next_file(st);
    st->current = n;
    if (!n) {
        s->last_error = st->end_status;
        arc_handle_t* owner = m->owner;
        std::memset(m, 0, sizeof *m);
        m->owner = owner;
        return 0;
    }
    m->fmt_value = static_cast<uint64_t>(static_cast<int64_t>(n->encoding));
    m->size = n->size;
    m->packed = n->length;
    m->offset = n->offset;
    m->crc = 0;
    m->flags = 0;
    m->kind = kind_of(n->type);
    m->name[0] = 0;
    if (n->name && n->name[0]) {
        const uint64_t len = str_nlen(n->name, ARC_NAME_MAX - 1);
        std::memcpy(m->name, n->name, len);
        m->name[len] = 0;
        name_make_safe(reinterpret_cast<uint8_t*>(m->name), len);
    }
    return 1;
}

int xar_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    xar_state_t* st = state_of(h);
    if (!st || !st->current || st->current->offset != m->offset) return ARCERR_BAD_HANDLE;
    return xar_extract_data(st->current, h->file, h->size, h->size_known, out, &h->ctx.progress, &h->ctx);
}

void xar_close(arc_handle_t* h) {
    xar_free(state_of(h), &h->ctx);
    h->state = nullptr;
}

}  // namespace

int xar_extract_data(const xar_node_t* node, host_file_t* f, uint64_t size, bool size_known, host_file_t* out,
                     progress_t* progress, host_ctx_t* ctx) {
    if (node->type != XAR_TYPE_FILE || node->length == 0) return ARCERR_OK;
    if (!size_known || node->offset > size) return ARCERR_BAD_HEADER;
    // The bytes the file holds are decoded; where it ends first, the member
    // ends short (a stream cut off answers so, not as bad data).
    const uint64_t held = size - node->offset;
    const bool cut = node->length > held;
    xar_hasher_t stored, extracted;
    xar_hash_init(&stored, node->archived.alg);
    xar_hash_init(&extracted, node->extracted.alg);
    OutSink sink{out, progress, ctx, &extracted};
    const int rc =
        xar_decode(node->encoding, f, node->offset, cut ? held : node->length, write_sink, &sink, &stored, ctx);
    if (cut && (rc == ARCERR_OK || rc == ARCERR_BAD_DATA)) return ARCERR_UNEXPECTED_EOF;
    if (rc) return rc;
    return xar_hash_matches(&stored, &node->archived) && xar_hash_matches(&extracted, &node->extracted) ? ARCERR_OK
                                                                                                     : ARCERR_BAD_DATA;
}

const arc_format_t arc_format_xar = {
    .free = xar_close,
    .next_entry = xar_list,
    .extract = xar_extract,
};
