// The member dispatcher: the next member of a handle, whatever its type.
//
// For program files it first lists the archives carried in the program's
// resources, then those in "_winzip_" sections, each pass resuming by its own
// walker; when a pass ends it rewinds the file, so the format's lister always
// starts on a file at position 0. Then the lister of the type's row runs; a
// type without a row lists nothing and leaves the status alone. A resource
// tree the walker could not follow whole is told when the listing ends, after
// every member the passes and the lister found. Behind the lister's last
// member, a row whose reader leaves the file's end to others may have one
// more: a ZIP archive that ends the file (following_zip).
#include <cstring>

#include "core/dispatch.h"
#include "core/carriers.h"
#include "core/format_probes.h"
#include "core/type_rows.h"
#include "abi.h"

const arc_pe_ops_t arc_pe_ops = {
    peres_open,       peres_next_entry, peres_close,   peres_extract,
    wzsfx_next_entry, wzsfx_iter_free,  wzsfx_extract, peres_damage,
};

bool arc_type_has_program_passes(uint32_t type) { return arc_type_has_flag(type, ARC_ROW_PROGRAM_PASSES); }

namespace {

enum class Pass { Member, Done, Failed };

// A source that produced nothing may still have written to the record; the
// next one gets it clean, as the caller handed it over.
void reclear(arc_member_t* m) {
    void* prestate = m->prestate;
    arc_handle_t* owner = m->owner;
    std::memset(m, 0, sizeof *m);
    m->prestate = prestate;
    m->owner = owner;
}

[[nodiscard]] Pass end_pass_rewound(arc_handle_t* h, arc_member_t* m) {
    reclear(m);
    if (host_rewind(h->file, &h->ctx) != 0) {
        h->status->last_error = ARCERR_READ;
        return Pass::Failed;
    }
    return Pass::Done;
}

void close_resource_walker(arc_handle_t* h) {
    arc_status_t* st = h->status;
    if (st->peres_walker) h->pe->res_close(static_cast<peres_walker_t*>(st->peres_walker), &h->ctx);
    st->peres_walker = nullptr;
}

[[nodiscard]] Pass resource_pass(arc_handle_t* h, arc_member_t* m, int first) {
    arc_status_t* st = h->status;
    if (first) {
        peres_walker_t* walker = nullptr;
        int rc = h->pe->res_open(&walker, nullptr, h->file, h->size, h->size_known, &h->ctx);
        if (rc != ARCERR_OK || !walker) {
            if (walker) h->pe->res_close(walker, &h->ctx);
            close_resource_walker(h);
            st->resource_pass = 0;
            // A program without resources is no failure, and the pass never
            // reports one; but a walker that found no memory would turn the
            // listing into a silent, empty one.
            if (rc == ARCERR_NO_MEMORY) {
                st->last_error = ARCERR_NO_MEMORY;
                return Pass::Failed;
            }
            st->last_error = ARCERR_OK;
            return end_pass_rewound(h, m);
        }
        close_resource_walker(h);
        st->peres_walker = walker;
    }
    auto* walker = static_cast<peres_walker_t*>(st->peres_walker);
    if (walker) {
        h->pe->res_next(walker, m, first, h->file, &h->ctx);
        if (m->kind & ARCKIND_PE_RESOURCE) return Pass::Member;
        // Members lost with a piece of the tree are told when the listing
        // ends, after the program's own members.
        if (h->pe->res_damage) h->listing.resource_damage = h->pe->res_damage(walker);
    }
    close_resource_walker(h);
    st->resource_pass = 0;
    st->last_error = ARCERR_OK;
    return end_pass_rewound(h, m);
}

[[nodiscard]] Pass section_pass(arc_handle_t* h, arc_member_t* m) {
    if (h->pe->sect_next(h->status, h->file, h->size, h->size_known, m, &h->ctx) == 1 && (m->kind & ARCKIND_PE_SECTION))
        return Pass::Member;
    h->status->section_pass = 0;
    return end_pass_rewound(h, m);
}

// 1 with a member, 0 when the passes are over (the file rewound), -1 when
// the step must end without a member.
int program_passes(arc_handle_t* h, arc_member_t* m, int first) {
    arc_status_t* st = h->status;
    Pass p = Pass::Done;
    if (h->type != ARCTYPE_PE_SECTION && st->resource_pass) p = resource_pass(h, m, first);
    if (p == Pass::Done && st->section_pass) p = section_pass(h, m);
    switch (p) {
        case Pass::Member: return 1;
        case Pass::Failed: return -1;
        case Pass::Done: return 0;
    }
    return -1;
}

// A listing that ends whole ends with the resource tree's damage, if the
// resource pass met any.
int end_of_listing(arc_handle_t* h) {
    if (h->status->last_error == ARCERR_OK) h->status->last_error = h->listing.resource_damage;
    return 0;
}

// After the reader's last member, of a row whose reader leaves the file's end
// to others: a ZIP archive that ends the file is one more member, its bytes
// from its first local header to the end, which the host reads as the ZIP it
// is. The reader's members and its verdict stay as they were; the listing
// ends with the reader's own status after it, but for "no files" (27), which
// no longer holds once the archive is listed.
int following_zip(arc_handle_t* h, arc_member_t* m) {
    arc_following_zip_t* z = &h->listing.following_zip;
    if (!arc_type_has_flag(h->type, ARC_ROW_ZIP_MAY_FOLLOW) || z->listed) return 0;
    uint64_t at = 0;
    if (zip_trailing_detect(h->file, h->size, h->size_known, &at, &h->ctx) != FileProbeAnswer::Yes) return 0;
    const int32_t status = h->status->last_error;
    reclear(m);
    m->size = h->size - at;
    m->packed = m->size;
    m->kind = ARCKIND_FILE;
    m->offset = at;
    *z = {at, m->size, status == ARCERR_NO_FILES ? ARCERR_OK : status, 1};
    h->status->last_error = ARCERR_OK;
    return arc_leave_listing_at(h, at) ? 1 : 0;
}

// The step after the following ZIP: the listing ends as the reader's did.
int after_following_zip(arc_handle_t* h) {
    h->status->last_error = h->listing.following_zip.status;
    return 0;
}

}  // namespace

bool arc_is_following_zip(const arc_handle_t* h, const arc_member_t* m) {
    const arc_following_zip_t& z = h->listing.following_zip;
    return z.listed && m->kind == ARCKIND_FILE && m->name[0] == 0 && m->offset == z.offset && m->size == z.size;
}

// The checks a lister may take for granted (core/format.h).
int arc_read_member(arc_handle_t* h, arc_member_t* m, int first) {
    if (!h || !h->status) return 0;
    if (!h->file || !m) {
        h->status->last_error = ARCERR_BAD_HANDLE;
        return 0;
    }
    if (arc_type_has_program_passes(h->type)) {
        int r = program_passes(h, m, first);
        if (r != 0) return r > 0 ? 1 : 0;
        if (h->type == ARCTYPE_PE_RESOURCE || h->type == ARCTYPE_PE_SECTION) return end_of_listing(h);
    }
    if (!h->format || !h->format->next_entry) return end_of_listing(h);
    if (h->listing.following_zip.listed) return after_following_zip(h);
    if (h->format->next_entry(h, m, first) == 1) return 1;
    return following_zip(h, m) == 1 ? 1 : end_of_listing(h);
}
