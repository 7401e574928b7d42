// The WIM row of the format table: a fresh state for every listing, members
// made from the entries, and extraction from the member slot with the
// listing's state.
#include <cstring>

#include "core/formats.h"
#include "abi.h"
#include "packages/wim/wim.h"
#include "util/utf8.h"

namespace {

void wim_drop_state(arc_handle_t* h) {
    wim_free(static_cast<wim_state_t*>(h->state), &h->ctx);
    h->state = nullptr;
}

int wim_slot_create(arc_handle_t* h, arc_member_t* m) {
    m->prestate = host_calloc(1, sizeof(wim_prestate_t), &h->ctx);
    return m->prestate ? ARCERR_OK : ARCERR_NO_MEMORY;
}

void wim_slot_free(void* slot, host_ctx_t* ctx) { host_free(slot, ctx); }

int wim_list(arc_handle_t* h, arc_member_t* m, int first) {
    arc_status_t* st = h->status;
    host_ctx_t* ctx = &h->ctx;
    wim_entry_t* e = nullptr;
    int rc;
    if (first || !h->state || arc_listing_at_start(h)) {
        wim_drop_state(h);
        auto* s = wim_create(ctx);
        if (!s) {
            st->last_error = ARCERR_NO_MEMORY;
            return 0;
        }
        h->state = s;
        rc = wim_open(s, h->file, h->size, h->size_known, &e, ctx);
    } else {
        rc = wim_next_entry(static_cast<wim_state_t*>(h->state), h->file, &e, ctx);
    }
    st->last_error = rc;
    // An entry comes with ARCERR_OK or its warning; any other code ends the listing.
    if ((rc != ARCERR_OK && rc != ARCERR_MALFORMED_HEADER) || !e) return 0;

    // The path is handed on as the image stores it, in UTF-16LE, when its
    // bytes fit the member's name. One that does not (512 units or more)
    // goes in UTF-8, as 7-Zip's names do (a surrogate without its partner
    // becoming U+FFFD), measured so: a path of mostly ASCII then fits whole,
    // and one that fits in neither form keeps the first ARC_NAME_MAX - 1
    // bytes of its UTF-8, ending on a whole character, as the other readers
    // cut a name too long for the record.
    uint32_t n = 0;
    const char* charset = "UTF-16LE";
    if (e->path_len <= ARC_NAME_MAX - 1) {
        n = e->path_len;
        std::memcpy(m->name, e->path, n);
    } else {
        uint8_t utf8[utf16_to_utf8_room(WIM_PATH_MAX / 2)];
        const uint64_t len = utf16_to_utf8(e->path, e->path_len / 2, false, utf8);
        n = static_cast<uint32_t>(utf8_fit(reinterpret_cast<const char*>(utf8), len, ARC_NAME_MAX - 1));
        std::memcpy(m->name, utf8, n);
        charset = "UTF-8";
    }
    m->name[n] = 0;
    if (n) m->converted = {m->name, n, charset};
    const wim_prestate_t& d = e->data;
    m->kind = (d.attributes & WIM_ATTR_DIRECTORY) ? ARCKIND_DIR : ARCKIND_FILE;
    if (d.attributes & WIM_ATTR_REPARSE) m->kind |= ARCKIND_LINK;
    m->size = d.size;
    m->packed = d.stored;
    m->offset = d.offset;
    // Stored: a resource kept as it is, or the no bytes of an empty file.
    const bool empty_file = d.source == WIM_DATA_NONE && !(d.attributes & WIM_ATTR_DIRECTORY);
    const bool stored = d.codec == WIM_CODEC_STORED && (d.source == WIM_DATA_HERE || empty_file);
    m->flags = stored ? uint32_t(ARCFLAG_STORED) : 0u;
    m->fmt_value = d.codec;
    m->crc = 0;
    if (m->prestate) *static_cast<wim_prestate_t*>(m->prestate) = d;
    return 1;
}

}  // namespace

int wim_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    if (!m->prestate) return ARCERR_BAD_HANDLE;
    // The member's facts come from its slot; the header's (file size, chunk
    // size, compression) and the chunk decoder from the listing's state. The
    // decoder starts over at every chunk (wim_resource.cpp), so extraction
    // leaves nothing behind that the listing reads.
    wim_state_t* listing = static_cast<wim_state_t*>(h->state);
    if (!listing) return ARCERR_BAD_HANDLE;
    const auto* slot = static_cast<wim_prestate_t*>(m->prestate);
    switch (slot->source) {
        case WIM_DATA_NONE: return ARCERR_OK;  // an empty file: nothing to write
        case WIM_DATA_MISSING: return ARCERR_BAD_DATA;
        case WIM_DATA_OTHER_PART: return ARCERR_MULTI_VOLUME;
        case WIM_DATA_HERE: break;
    }
    wim_sink_t sink{out, &h->ctx.progress, nullptr, 0, nullptr, false};
    int rc = wim_read_resource(listing, slot, h->file, &sink, &h->ctx);
    if (rc == ARCERR_OK && slot->size && !(slot->attributes & WIM_ATTR_DIRECTORY))
        rc = wim_pipable_head_check(listing, h->file, slot->offset, slot->size, slot->hash, &h->ctx);
    return rc;
}

const arc_format_t arc_format_wim = {
    .free = wim_drop_state,
    .prestate_create = wim_slot_create,
    .prestate_free = wim_slot_free,
    .next_entry = wim_list,
    .extract = wim_extract,
};
