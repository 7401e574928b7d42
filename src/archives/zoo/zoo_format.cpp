#include <cstring>

#include "archives/zoo/zoo.h"
#include "core/formats.h"
#include "core/input.h"

namespace {

void zoo_state_free(arc_handle_t* h) {
    auto* st = static_cast<zoo_state_t*>(h->state);
    if (!st) return;
    if (st->visited) host_free(st->visited, &h->ctx);
    host_free(st, &h->ctx);
    h->state = nullptr;
}

// Notes the entry at `at`: 0; ARCERR_BAD_HEADER when the chain came back to
// it (a loop), ARCERR_NO_MEMORY. A sound chain only moves forward, so the
// common case appends.
[[nodiscard]] int visit(zoo_state_t* v, uint64_t at, host_ctx_t* ctx) {
    uint64_t lo = 0, hi = v->count;
    if (v->count && v->visited[v->count - 1] < at) {
        lo = hi = v->count;
    } else {
        while (lo < hi) {
            const uint64_t mid = lo + (hi - lo) / 2;
            if (v->visited[mid] < at)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo < v->count && v->visited[lo] == at) return ARCERR_BAD_HEADER;
    }
    if (v->count == v->cap) {
        const uint64_t cap = v->cap ? v->cap * 2 : 64;
        void* p = host_realloc(v->visited, cap * sizeof(uint64_t), v->cap * sizeof(uint64_t), ctx);
        if (!p) return ARCERR_NO_MEMORY;
        v->visited = static_cast<uint64_t*>(p);
        v->cap = cap;
    }
    std::memmove(v->visited + lo + 1, v->visited + lo, (v->count - lo) * sizeof(uint64_t));
    v->visited[lo] = at;
    ++v->count;
    return 0;
}

}  // namespace

// The chain's end mark ends the listing with 0, or with ARCERR_BAD_HEADER
// when an entry on the way had to be mended. An archive header or entry
// the file cuts short, an entry that is not there, a chain that points back
// to an entry met before and a lack of memory end it with their error, after
// the members read so far. The state carries the next entry's offset from
// call to call; the file is left there too, so that it never rests at the
// start between members.
int zoo_next_entry(arc_handle_t* h, arc_member_t* m, int first) {
    arc_status_t* s = h->status;
    s->last_error = 0;
    host_ctx_t* ctx = &h->ctx;
    m->crc = 0;
    m->flags = 0;
    m->size = m->packed = 0;
    m->kind = ARCKIND_FILE;
    auto* st = static_cast<zoo_state_t*>(h->state);
    if (first || !st || arc_listing_at_start(h)) {
        zoo_state_free(h);
        zoo_archive_header_t hd;
        if (const int rc = zoo_read_archive_header(&hd, h->file, ctx)) {
            s->last_error = rc;
            return 0;
        }
        st = static_cast<zoo_state_t*>(host_calloc(1, sizeof(zoo_state_t), ctx));
        if (!st) {
            s->last_error = ARCERR_NO_MEMORY;
            return 0;
        }
        h->state = st;
        st->next = hd.first;
    }
    const uint64_t pos = st->next;
    zoo_dir_entry_t e;
    if (const int rc = zoo_read_dir_entry(h->file, pos, &e, ctx)) {
        s->last_error = rc;
        return 0;
    }
    st->mended = st->mended || e.mended;
    if (e.last) {
        if (st->mended) s->last_error = ARCERR_BAD_HEADER;
        return 0;
    }
    if (int err = visit(st, pos, ctx)) {
        s->last_error = err;
        return 0;
    }
    if (!arc_leave_listing_at(h, e.next)) return 0;
    st->next = e.next;
    m->offset = pos;
    std::memcpy(m->name, e.name, sizeof e.name);
    m->crc = e.crc;
    m->size = e.original;
    m->packed = e.stored;
    return 1;
}

const arc_format_t arc_format_zoo = {
    .free = zoo_state_free,
    .next_entry = zoo_next_entry,
    .extract = zoo_extract,
};
