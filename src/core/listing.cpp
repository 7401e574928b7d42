// Listing an archive handle: first and next member around the member
// dispatcher, the cached member list that solid extractors walk, and the
// size and count queries that list the whole handle.
//
// Between calls the status record keeps the file position after the last
// member; the next call resumes there. Some listers tell the start of a
// listing by finding the file at position 0, so a member after which the
// file is left at 0 would make the next call start the listing over, forever.
// A call that begins at position 0 and gets the listing's first member of the
// same source back has started over: the listing ends there with
// ARCERR_BAD_FORMAT instead of repeating itself.
#include <cstring>

#include "core/handle.h"
#include "core/host_faults.h"
#include "core/input.h"
#include "abi.h"

namespace {

// The position after a member could not be told; the next call must fail
// rather than resume somewhere else.
constexpr uint64_t kPositionLost = UINT64_MAX;

void clear_member(arc_member_t* m, arc_handle_t* h) {
    void* prestate = m->prestate;
    std::memset(m, 0, sizeof *m);
    m->prestate = prestate;
    m->owner = h;
}

// The frame's own failures go to the caller of this step only; the status
// record keeps what the listers said.
arc_member_t* fail_step(int* err, int code) {
    if (err) *err = code;
    return nullptr;
}

arc_member_mark_t mark_of(const arc_member_t* m) {
    arc_member_mark_t k{};
    k.offset = m->offset;
    k.size = m->size;
    k.packed = m->packed;
    k.kind = m->kind;
    k.crc = m->crc;
    k.flags = m->flags;
    k.set = 1;
    return k;
}

bool same_member(const arc_member_mark_t& a, const arc_member_mark_t& b) {
    return a.offset == b.offset && a.size == b.size && a.packed == b.packed && a.kind == b.kind && a.crc == b.crc &&
           a.flags == b.flags;
}

// Records the first member of each source of a listing, and answers true when
// a step that began at position 0 gave that member back. Resource members are
// left out: their walker goes on by its own state, never by the position.
bool started_over(arc_handle_t* h, const arc_member_t* m, bool began_at_zero) {
    if (m->kind & ARCKIND_PE_RESOURCE) return false;
    arc_member_mark_t& first =
        (m->kind & ARCKIND_PE_SECTION) ? h->listing.first_section : h->listing.first_entry;
    arc_member_mark_t now = mark_of(m);
    if (!first.set) {
        first = now;
        return false;
    }
    return began_at_zero && same_member(first, now);
}

bool cache_append(arc_handle_t* h, const arc_member_t* m) {
    auto* n = static_cast<arc_member_node_t*>(host_malloc(sizeof(arc_member_node_t), &h->ctx));
    if (!n) return false;
    n->member = *m;
    n->next = nullptr;
    if (!h->cache_head || !h->cache_tail)
        h->cache_head = n;
    else
        h->cache_tail->next = n;
    h->cache_tail = n;
    return true;
}

// One listing step on a file the caller has positioned. After the host
// refused something (core/host_faults.h) a step that fails, or a listing
// that ends after a step met a refusal, answers what was refused, and a
// member the lister warns of ends the listing with it instead. So does a
// step that met a refusal itself and found a member all the same: it may
// be another member than the file holds there (one the refusal cut short,
// or bytes read past a record it lost).
arc_member_t* step(arc_handle_t* h, int* err, int first, bool began_at_zero) {
    arc_member_t* m = h->member;
    const uint8_t before = h->ctx.faults;
    h->ctx.faults = 0;
    int got = arc_read_member(h, m, first);
    // Where the next step resumes is part of this one.
    const int64_t pos = got == 1 ? host_ftell(h->file, &h->ctx) : 0;
    const uint8_t during = h->ctx.faults;
    h->listing.faults |= during;
    h->ctx.faults |= before;
    m->owner = h;
    if (got != 1) {
        const int rc = h->status->last_error;
        if (err) *err = rc == ARCERR_OK ? arc_fault_code(h->listing.faults) : arc_fault_answer(h->ctx.faults, rc);
        return nullptr;
    }
    if (during) return fail_step(err, arc_fault_code(during));
    if (h->ctx.faults && h->status->last_error == ARCERR_MALFORMED_HEADER)
        return fail_step(err, arc_fault_code(h->ctx.faults));
    if (started_over(h, m, !first && began_at_zero)) return fail_step(err, ARCERR_BAD_FORMAT);
    h->status->position = pos < 0 ? kPositionLost : static_cast<uint64_t>(pos);
    if (first) {
        m->index = 0;
        h->members = 1;
    } else {
        m->index = h->members++;
    }
    if ((m->flags & ARCFLAG_CACHE) && !cache_append(h, m)) return fail_step(err, ARCERR_NO_MEMORY);
    if (err) *err = h->status->last_error;
    return m;
}

bool usable(arc_handle_t* h, int* err) {
    if (h && h->file && h->status) return true;
    if (err) *err = ARCERR_BAD_HANDLE;
    return false;
}

arc_member_t* first_step(arc_handle_t* h, int* err) {
    clear_member(h->member, h);
    h->status->resource_pass = 1;
    h->status->section_pass = 1;
    h->listing = arc_listing_t{};
    // A new listing builds its own cached list: entries left from an earlier
    // listing would make a solid extractor decode members twice.
    arc_cached_members_free(h);
    if (host_rewind(h->file, &h->ctx) != 0) return fail_step(err, ARCERR_READ);
    return step(h, err, 1, true);
}

arc_member_t* next_step(arc_handle_t* h, int* err) {
    clear_member(h->member, h);
    uint64_t pos = h->status->position;
    if (!arc_seek_at(h->file, pos, &h->ctx)) return fail_step(err, ARCERR_READ);
    return step(h, err, 0, pos == 0);
}

// A listing call answers a count's refusal before anything else.
bool answer_owed(arc_handle_t* h, int* err) {
    const int owed = arc_take_owed(h);
    if (owed && err) *err = owed;
    return owed != 0;
}

// Lists the whole handle for a count or a sum, each member handed to `each`.
// The number answers no code: what the host refused during the walk is
// owed to the next call that answers one (arc_handle_t::owed).
template <class Each>
void walk_all(arc_handle_t* h, Each each) {
    if (!h->member) return;
    const uint8_t before = h->ctx.faults;
    h->ctx.faults = 0;
    int err = 0;
    for (arc_member_t* m = first_step(h, &err); m; m = next_step(h, &err)) each(m);
    const uint8_t during = h->ctx.faults;
    h->ctx.faults = before | during;
    if (during && !h->owed) h->owed = arc_fault_code(during);
}

}  // namespace

arc_member_t* arc_first_member(arc_handle_t* h, int* err) {
    if (!usable(h, err) || !h->member || answer_owed(h, err)) return nullptr;
    return first_step(h, err);
}

arc_member_t* arc_next_member(arc_handle_t* h, int* err) {
    if (!usable(h, err) || !h->member || answer_owed(h, err)) return nullptr;
    return next_step(h, err);
}

uint64_t arc_total_size(arc_handle_t* h) {
    if (!usable(h, nullptr)) return 0;
    uint64_t sum = 0;
    walk_all(h, [&sum](const arc_member_t* m) { sum = m->size > UINT64_MAX - sum ? UINT64_MAX : sum + m->size; });
    h->total_size = sum;
    return sum;
}

uint64_t arc_count_members(arc_handle_t* h) {
    if (!usable(h, nullptr)) return 0;
    uint64_t count = 0;
    walk_all(h, [&count](const arc_member_t* m) {
        if (m->kind & (ARCKIND_FILE | ARCKIND_SCRIPT | ARCKIND_COMMENT)) ++count;
    });
    return count;
}

bool arc_leave_listing_at(arc_handle_t* h, uint64_t pos) {
    if (arc_seek_at(h->file, pos, &h->ctx)) return true;
    h->status->last_error = ARCERR_READ;
    return false;
}

bool arc_listing_at_start(host_file_t* f, host_ctx_t* ctx) {
    int64_t pos = 0;
    return host_tell(f, &pos, ctx) == 0 && pos == 0;
}
