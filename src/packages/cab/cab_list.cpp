// Walking a cabinet's CFFILE records: one member per record, and the
// structure checks cab.h names.
#include <cstring>

#include "abi.h"
#include "core/input.h"
#include "packages/cab/cab.h"
#include "util/byte_view.h"
#include "util/names.h"

namespace {

// A file beyond this lists nothing, and its listing ends with the limit's
// code (not 0: a cabinet is there that is not read).
constexpr uint64_t kMaxListedFile = UINT32_MAX;

// Where the first data block lies: the lowest block offset of a folder
// that lies behind the first CFFILE (CAB_NO_DATA_BLOCK when none does). A
// folder record the file does not hold leaves the walk to find the damage.
uint64_t first_data_block(host_file_t* f, const cab_layout_t& lay, host_ctx_t* ctx) {
    uint64_t lowest = CAB_NO_DATA_BLOCK;
    for (uint32_t i = 0; i < lay.folder_count; ++i) {
        cab_folder_t fo{};
        if (!cab_read_folder(f, lay, i, &fo, ctx)) return CAB_NO_DATA_BLOCK;
        if (fo.first_block < lay.header.files_offset) continue;
        const uint64_t at = lay.start + fo.first_block;
        if (at < lowest) lowest = at;
    }
    return lowest;
}

// Reads the header and sets the walk up; an ARCERR_ code.
int start_walk(arc_handle_t* h, cab_walk_t* w) {
    cab_layout_t lay;
    if (int rc = cab_read_header(h->file, h->size, h->size_known, &h->ctx, &lay)) return rc;
    if (h->size > kMaxListedFile) return ARCERR_SIZE_LIMIT;
    const cab_header_t& hd = lay.header;
    w->files_left = hd.files;
    w->folders = lay.folder_count;
    w->next = lay.start + hd.files_offset;
    const uint64_t room = w->next - lay.folders_at;
    w->counts_wrong = hd.folders == 0 || room != uint64_t(hd.folders) * (CAB_FOLDER_SIZE + lay.reserve.folder);
    w->data_at = first_data_block(h->file, lay, &h->ctx);
    // The header's cabinet size counts every byte of the cabinet: a file
    // that ends before it was cut ("possibly truncated", says cabextract).
    w->cut = lay.start + hd.size > h->size;
    return ARCERR_OK;
}

}  // namespace

int cab_next_entry(arc_handle_t* h, arc_member_t* m, int first) {
    arc_status_t* st = h->status;
    host_file_t* f = h->file;
    host_ctx_t* ctx = &h->ctx;
    m->name[0] = 0;
    m->size = m->packed = m->crc = 0;
    m->kind = ARCKIND_FILE;
    m->flags = ARCFLAG_CACHE;  // the extractor walks the cached list
    auto* s = static_cast<cab_state_t*>(h->state);
    if (!s) {
        st->last_error = ARCERR_BAD_HANDLE;
        return 0;
    }
    cab_walk_t* w = &s->walk;

    if (first || arc_listing_at_start(h)) {
        *w = cab_walk_t{};
        w->stopped_with = static_cast<uint32_t>(start_walk(h, w));
    }
    if (w->stopped_with) {
        st->last_error = w->stopped_with;
        return 0;
    }
    if (w->files_left == 0) {
        // Every record read: the header's counts must agree with them, the
        // records ending where the data begins.
        const bool filled = w->data_at == CAB_NO_DATA_BLOCK || w->next == w->data_at;
        if (w->cut)
            st->last_error = ARCERR_UNEXPECTED_EOF;
        else
            st->last_error = w->counts_wrong || !filled ? ARCERR_MALFORMED_HEADER : ARCERR_OK;
        return 0;
    }
    const uint64_t at = w->next;
    uint8_t rec[CAB_FILE_SIZE];
    uint64_t next = 0;
    // A record the header counts that the file does not hold whole, or whose
    // fixed part the data blocks begin inside (the count is more than the
    // records): the walk stops there.
    if ((w->data_at != CAB_NO_DATA_BLOCK && at + CAB_FILE_SIZE > w->data_at) ||
        !arc_read_exact(f, at, rec, sizeof rec, ctx) ||
        !cab_read_string(f, at + CAB_FILE_SIZE, m->name, ARC_NAME_MAX, &next, ctx)) {
        m->name[0] = 0;
        w->stopped_with = st->last_error = ARCERR_BAD_HEADER;
        return 0;
    }
    st->last_error = ARCERR_OK;
    --w->files_left;
    w->next = next;
    ByteCursor c(rec, sizeof rec);
    const uint32_t size = c.u32le();
    c.skip(4);  // the offset in the folder
    const uint32_t folder = c.u16le();
    if (w->data_at != CAB_NO_DATA_BLOCK && next > w->data_at) {
        // The name runs into the data blocks: its NUL is lost. The member
        // keeps the bytes before them, and the walk goes on where they are
        // (the record's fixed part lies before them, as checked above).
        const uint64_t kept = w->data_at - (at + CAB_FILE_SIZE);
        if (kept < ARC_NAME_MAX) m->name[kept] = 0;
        w->next = w->data_at;
        st->last_error = ARCERR_BAD_HEADER;
    }
    // Continued files (CAB_FOLDER_CONTINUED and above) name a folder of
    // another cabinet; any other index must name one of this cabinet's.
    if (folder < CAB_FOLDER_CONTINUED && folder >= w->folders) st->last_error = ARCERR_BAD_HEADER;
    uint64_t len = std::strlen(m->name);
    len = name_make_safe(reinterpret_cast<uint8_t*>(m->name), len);
    m->name[len] = 0;
    m->size = size;
    m->offset = at;
    return 1;
}
