// The "Embedded" member: an archive found at an offset inside another file,
// listed as one member that runs from the archive's first byte to the end of
// the file, and copied out byte for byte.
#include <cstring>

#include "core/detect.h"
#include "core/formats.h"
#include "core/input.h"
#include "core/output.h"

namespace {

int embedded_next_entry(arc_handle_t* h, arc_member_t* m, int /*first*/) {
    h->status->last_error = ARCERR_OK;
    return arc_embedded_next(h->file, h->size, h->size_known, h->embedded_limit, m, &h->ctx);
}

}  // namespace

int arc_embedded_next(host_file_t* file, uint64_t size, bool size_known, uint64_t scan_limit, arc_member_t* m,
                      host_ctx_t* ctx) {
    if (!file || !m || !ctx) return 0;
    // The member exists only as the first one: a listing that goes on resumes
    // past the start.
    if (!arc_listing_at_start(file, ctx)) return 0;
    // Disk images and known non-archives are not carriers.
    arc_type_filter_t disks = {};
    disks.w[4] = 0xFFFFFFFFu;
    int status = 0;
    if (arc_detect_content(file, &disks, &status, ctx) != 0 || status == ARCERR_UNSUPPORTED_TYPE) return 0;
    uint64_t offset = 0;
    uint32_t inner = 0;
    if (arc_scan_signatures(file, ctx, scan_limit, &ARC_EMBEDDED_SCAN_MASK, &inner, &offset) != ARCERR_OK || inner == 0)
        return 0;
    if (!size_known || size <= offset) return 0;

    m->name[0] = 0;
    m->size = size - offset;
    m->packed = size;
    m->kind = ARCKIND_FILE;
    m->offset = offset;
    m->crc = 0;
    m->flags = 0;
    return 1;
}

int arc_embedded_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    // Copying from wherever a failed seek left the file would hand out the
    // wrong bytes as the member.
    if (!arc_seek_at(h->file, m->offset, &h->ctx)) return ARCERR_READ;
    return file_copy_range(out, h->file, m->size, &h->ctx.progress, &h->ctx);
}

const arc_format_t arc_format_embedded = {
    .next_entry = embedded_next_entry,
    .extract = arc_embedded_extract,
};
