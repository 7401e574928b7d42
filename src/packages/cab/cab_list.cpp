// Walking a cabinet's CFFILE records: one member per record.
#include <cstring>

#include "abi.h"
#include "core/input.h"
#include "packages/cab/cab.h"
#include "util/byte_view.h"
#include "util/names.h"

namespace {

// The walk keeps the next record's offset in a 32-bit word of the status
// record: a file beyond that lists nothing, and its listing ends with the
// limit's code (not 0: a cabinet is there that is not read).
constexpr int64_t kMaxListedFile = int64_t(UINT32_MAX);

}  // namespace

// The status record carries the walk between calls: counter = files still to
// read, word[0] = the header's folder count, word[1] = the offset of the next
// CFFILE record.
int cab_next_entry(arc_handle_t* h, arc_member_t* m, int first) {
    arc_status_t* st = h->status;
    host_file_t* f = h->file;
    host_ctx_t* ctx = &h->ctx;
    m->name[0] = 0;
    m->size = m->packed = m->crc = 0;
    m->kind = ARCKIND_FILE;
    m->flags = ARCFLAG_CACHE;  // the extractor walks the cached list

    if (first || arc_listing_at_start(h)) {
        st->last_error = 0;
        st->counter = 0;
        cab_layout_t lay;
        const int rc = cab_read_header(f, h->file_size, ctx, &lay);
        if (rc) {
            st->last_error = static_cast<uint32_t>(rc);
            return 0;
        }
        if (h->file_size > kMaxListedFile) {
            st->last_error = ARCERR_SIZE_LIMIT;
            return 0;
        }
        st->counter = lay.header.files;
        st->word[0] = lay.header.folders;
        st->word[1] = static_cast<uint32_t>(lay.start + lay.header.files_offset);
    }

    for (;;) {
        if (st->counter == 0) return 0;
        const int64_t at = st->word[1];
        uint8_t rec[CAB_FILE_SIZE];
        int64_t next = 0;
        // A record the header counts that the file does not hold whole.
        if (!arc_read_exact(f, at, rec, sizeof rec, ctx) ||
            !cab_read_string(f, at + CAB_FILE_SIZE, m->name, ARC_NAME_MAX, &next, ctx)) {
            m->name[0] = 0;
            st->counter = 0;
            st->last_error = ARCERR_BAD_HEADER;
            return 0;
        }
        --st->counter;
        st->word[1] = next > kMaxListedFile ? UINT32_MAX : static_cast<uint32_t>(next);
        ByteCursor c(rec, sizeof rec);
        const uint32_t size = c.u32le();
        c.skip(4);  // the offset in the folder
        const uint32_t folder = c.u16le();
        // Files of folders the header does not have are left out (index equal
        // to the count still lists, continued files too).
        if (folder < CAB_FOLDER_CONTINUED && folder > st->word[0]) continue;
        uint64_t len = std::strlen(m->name);
        len = name_make_safe(reinterpret_cast<uint8_t*>(m->name), len);
        m->name[len] = 0;
        m->size = size;
        m->offset = static_cast<uint64_t>(at);
        return 1;
    }
}
