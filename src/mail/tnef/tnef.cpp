// The TNEF stream (little-endian):
//
//   u32 signature 0x223E9F78, u16 key
//   attributes: u8 level, u16 id, u16 type, u32 length, value, u16 checksum
//
// Attribute ids that shape the listing: 0x8010 attachment title, 0x800F
// attachment data, 0x9005 attachment rendering (begins the next attachment).
// Each listing step reads attributes until it has both a title and data, or
// until the next attachment begins after data. The step takes each attribute
// head through a cursor from an InputView at its own offset: 0 at the start
// of a listing, else where the previous step stopped (the status record's
// resume position).
#include "mail/tnef/tnef.h"
#include "core/probes.h"
#include "core/formats.h"

#include <cstring>

#include "core/input.h"
#include "core/output.h"
#include "util/file_search.h"
#include "util/host_mem.h"

int tnef_signature_at(const uint8_t* p, uint64_t rem) { return rem >= 4 && std::memcmp(p, "\x78\x9F\x3E\x22", 4) == 0; }

namespace {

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

// Moves forward n bytes; false when the offset would leave the 63-bit range.
bool skip(uint64_t* at, uint64_t n) {
    if (*at > static_cast<uint64_t>(INT64_MAX) || n > static_cast<uint64_t>(INT64_MAX) - *at) return false;
    *at += n;
    return true;
}

}  // namespace

int tnef_next_entry(arc_handle_t* h, arc_member_t* m, int first) {
    InputView in(h->file, &h->ctx);
    m->name[0] = 0;
    m->size = m->packed = m->crc = 0;
    m->flags = 0;
    m->kind = ARCKIND_FILE;
    const bool start = first || arc_listing_at_start(h);
    uint64_t at = start ? 0 : h->status->position;
    if (at > static_cast<uint64_t>(INT64_MAX)) return 0;
    if (start) {
        ByteCursor head = in.at(at, 6);  // signature, key
        const uint8_t* sig = head.view(6);
        if (!sig || !tnef_signature_at(sig, 6)) return 0;
        at += 6;
    }
    ++h->status->counter;
    bool have_title = false, have_data = false;
    while (!(have_title && have_data)) {
        ByteCursor head = in.at(at, 9);
        const uint64_t there = head.remaining();
        head.skip(1);  // level
        const uint32_t id = head.u16le();
        head.skip(2);  // type
        uint64_t length = head.u32le();
        if (!head.ok()) {
            // A head cut by the end of the file: the step ends past what is there.
            at += there;
            return have_data && arc_leave_listing_at(h, at) ? 1 : 0;
        }
        at += 9;
        if (id == kAttachData) {
            m->size = m->packed = length;
            m->offset = at;
            have_data = true;
        } else if (id == kAttachTitle) {
            const uint64_t n = length < ARC_NAME_MAX - 1 ? length : ARC_NAME_MAX - 1;
            ByteCursor title = in.at(at, static_cast<uint32_t>(n));
            const uint64_t got = title.remaining();
            title.bytes(m->name, got);
            m->name[got] = 0;
            at += got;
            length -= got;
            have_title = true;
        } else if (id == kAttachRendering && have_data) {
            if (!skip(&at, length + kChecksum)) return 0;
            break;
        }
        if (!skip(&at, length + kChecksum)) return 0;
    }
    h->status->last_error = ARCERR_OK;
    // The next step resumes behind the member (past the signature, never 0).
    return arc_leave_listing_at(h, at) ? 1 : 0;
}

int tnef_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    if (!h->state) return ARCERR_BAD_HANDLE;
    auto* st = static_cast<tnef_state_t*>(h->state);
    int rc = ARCERR_OK;
    if (m->size > 0) {
        if (!arc_seek_at(h->file, m->offset, &h->ctx))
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
    .next_entry = tnef_next_entry,
    .extract = tnef_extract,
};
