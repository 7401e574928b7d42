// The TNEF stream (little-endian):
//
//   u32 signature 0x223E9F78, u16 key
//   attributes: u8 level, u16 id, u16 type, u32 length, value, u16 checksum
//
// Attribute ids that shape the listing: 0x8010 attachment title, 0x800F
// attachment data, 0x9005 attachment rendering (begins the next attachment).
// Each listing step reads attributes until it has both a title and data, or
// until the next attachment begins after data.
#include "mail/tnef/tnef.h"
#include "core/formats.h"

#include <cstring>

#include "core/output.h"
#include "util/file_search.h"
#include "util/host_mem.h"
#include "util/le.h"

namespace {

constexpr uint32_t kSignature = 0x223E9F78;
constexpr uint32_t kAttachData = 0x800F;
constexpr uint32_t kAttachTitle = 0x8010;
constexpr uint32_t kAttachRendering = 0x9005;
constexpr uint64_t kChecksum = 2;

int tnef_create(arc_handle_t* h) {
    auto* st = static_cast<tnef_state_t*>(host_calloc(1, sizeof(tnef_state_t), &h->ctx));
    if (!st) return ARCERR_NO_MEMORY;
    h->state = st;
    return ARCERR_OK;
}

void tnef_free(arc_handle_t* h) {
    host_free(h->state, &h->ctx);
    h->state = nullptr;
}

// Moves forward n bytes; false when the file cannot be positioned there.
bool skip(host_file_t* f, uint64_t n, host_ctx_t* ctx) {
    const int64_t here = host_ftell(f, ctx);
    if (here < 0 || n > static_cast<uint64_t>(INT64_MAX - here)) return false;
    return host_fseek(f, here + static_cast<int64_t>(n), 0, ctx) == 0;
}

}  // namespace

int tnef_next_entry(arc_handle_t* h, arc_member_t* m, int) {
    if (!h || !h->file || !h->status || !m) return 0;
    host_ctx_t* ctx = &h->ctx;
    host_file_t* f = h->file;
    m->name[0] = 0;
    m->size = m->packed = m->crc = 0;
    m->flags = 0;
    m->kind = ARCKIND_FILE;
    if (host_ftell(f, ctx) == 0) {
        uint8_t head[6];
        if (host_fread(head, 1, sizeof head, f, ctx) != sizeof head || rd_u32le(head) != kSignature) return 0;
    }
    ++h->status->counter;
    bool have_title = false, have_data = false;
    while (!(have_title && have_data)) {
        uint8_t head[9];
        if (host_fread(head, 1, sizeof head, f, ctx) != sizeof head) return have_data ? 1 : 0;
        const uint32_t id = rd_u16le(head + 1);
        uint64_t length = rd_u32le(head + 5);
        if (id == kAttachData) {
            const int64_t at = host_ftell(f, ctx);
            if (at < 0) return 0;
            m->size = m->packed = length;
            m->offset = static_cast<uint64_t>(at);
            have_data = true;
        } else if (id == kAttachTitle) {
            const uint64_t n = length < ARC_NAME_MAX - 1 ? length : ARC_NAME_MAX - 1;
            const uint64_t got = host_fread(m->name, 1, n, f, ctx);
            m->name[got] = 0;
            length -= got;
            have_title = true;
        } else if (id == kAttachRendering && have_data) {
            if (!skip(f, length + kChecksum, ctx)) return 0;
            break;
        }
        if (!skip(f, length + kChecksum, ctx)) return 0;
    }
    h->status->last_error = ARCERR_OK;
    return 1;
}

int tnef_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    if (!h || !h->state) return ARCERR_BAD_HANDLE;
    if (!m || !out || !h->file) return ARCERR_NOT_FOUND;
    auto* st = static_cast<tnef_state_t*>(h->state);
    int rc = ARCERR_OK;
    if (m->size > 0) {
        if (m->offset > static_cast<uint64_t>(INT64_MAX) ||
            host_fseek(h->file, static_cast<int64_t>(m->offset), 0, &h->ctx) != 0)
            rc = ARCERR_READ;
        else
            rc = file_copy_range(out, h->file, m->size, &h->ctx.progress, &h->ctx);
        // An attachment cut short by the end of the file keeps what was there.
        if (rc == ARCERR_INCOMPLETE_BLOCK) rc = ARCERR_READ;
    }
    st->error = static_cast<uint32_t>(rc);
    return rc;
}

const arc_format_t arc_format_tnef = {
    .create = tnef_create,
    .free = tnef_free,
    .prestate_create = nullptr,
    .prestate_free = nullptr,
    .next_entry = tnef_next_entry,
    .extract = tnef_extract,
};
