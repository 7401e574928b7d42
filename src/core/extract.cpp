// Extraction of the member just listed: into a file the host supplies, or
// into a file below a directory the host names.
//
// The work is framed by output accounting: progress_begin with the member's
// size, the extractor (PE resource or section copy for members the program
// passes found, a copy of the bytes for a ZIP that followed the reader's
// members, else the type's row), progress_end. A host callback that
// aborts at the begin or the end report makes the result ARCERR_ABORTED.
// A failure after the host refused something answers what it refused, and
// so does a success after a refusal during the extraction itself: the bytes
// written may not be the member's (core/host_faults.h).
#include "core/detect.h"
#include "core/dispatch.h"
#include "core/host_faults.h"
#include "core/path_confine.h"
#include "core/paths.h"
#include "core/progress.h"
#include "abi.h"

namespace {

// What an extractor may take for granted (core/format.h). A member record
// belongs to the handle that listed it; one of another handle would send its
// offsets into the wrong file.
bool usable(const arc_handle_t* h, const arc_member_t* m) {
    return h && m && h->ctx.io && h->file && h->status && (!m->owner || m->owner == h);
}

int run_extractor(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    if (m->kind & ARCKIND_PE_RESOURCE) return h->pe ? h->pe->res_extract(h, m, out) : ARCERR_UNSUPPORTED_TYPE;
    if (m->kind & ARCKIND_PE_SECTION) return h->pe ? h->pe->sect_extract(h, m, out) : ARCERR_UNSUPPORTED_TYPE;
    if (arc_is_following_zip(h, m)) return arc_embedded_extract(h, m, out);
    if (!h->format || !h->format->extract) return ARCERR_UNSUPPORTED_TYPE;
    return h->format->extract(h, m, out);
}

}  // namespace

int arc_extract_to_file(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    if (!usable(h, m) || !out) return ARCERR_BAD_HANDLE;
    if (const int owed = arc_take_owed(h)) return owed;  // a count's refusal (arc_handle_t::owed)
    if (m->kind == ARCKIND_DIR) return ARCERR_OK;
    progress_t* p = &h->ctx.progress;
    const uint8_t before = h->ctx.faults;
    h->ctx.faults = 0;
    int rc = progress_begin(p, m->size) != 0 ? ARCERR_ABORTED : run_extractor(h, m, out);
    if (progress_end(p) != 0) rc = ARCERR_ABORTED;
    const uint8_t during = h->ctx.faults;
    h->ctx.faults |= before;
    return arc_operation_answer(before, during, rc);
}

int arc_extract_to_path(arc_handle_t* h, arc_member_t* m, const char* dir, const char* name) {
    if (!usable(h, m) || !name) return ARCERR_BAD_HANDLE;
    if (const int owed = arc_take_owed(h)) return owed;  // before an output is made
    if (m->kind == ARCKIND_DIR) return ARCERR_OK;
    char path[ARC_NAME_MAX];
    if (path_join_confined(path, sizeof path, dir, name) != PATH_JOIN_OK) return ARCERR_CREATE;
    host_file_t* f = host_fopen_create(path, "wb", &h->ctx);
    if (!f) return ARCERR_CREATE;
    const int rc = arc_extract_to_file(h, m, f);
    // A file system may report a write it could not make only at the close
    // (a full disk over NFS, a quota): the bytes are not where the host
    // will look for them, as after a failed write.
    if (host_fclose(f, &h->ctx) != 0) return arc_operation_answer(h->ctx.faults, HOST_FAULT_WRITE, rc);
    return rc;
}
