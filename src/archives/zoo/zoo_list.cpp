#include <cstring>

#include "archives/zoo/zoo.h"
#include "core/formats.h"
#include "util/le.h"

namespace {

// The entries met in this listing, sorted, so that a chain that points back
// ends instead of going round. A sound chain only moves forward, so the
// common case appends.
struct Visited {
    uint64_t* offsets;
    uint64_t count, cap;
};

void visited_free(arc_handle_t* h) {
    if (!h || !h->status) return;
    auto* v = static_cast<Visited*>(h->status->lister_state);
    if (!v) return;
    if (v->offsets) host_free(v->offsets, &h->ctx);
    host_free(v, &h->ctx);
    h->status->lister_state = nullptr;
}

// false when the offset was seen before or no memory is left.
bool visit(Visited* v, uint64_t at, host_ctx_t* ctx) {
    uint64_t lo = 0, hi = v->count;
    if (v->count && v->offsets[v->count - 1] < at) {
        lo = hi = v->count;
    } else {
        while (lo < hi) {
            const uint64_t mid = lo + (hi - lo) / 2;
            if (v->offsets[mid] < at)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo < v->count && v->offsets[lo] == at) return false;
    }
    if (v->count == v->cap) {
        const uint64_t cap = v->cap ? v->cap * 2 : 64;
        void* p = host_realloc(v->offsets, cap * sizeof(uint64_t), v->cap * sizeof(uint64_t), ctx);
        if (!p) return false;
        v->offsets = static_cast<uint64_t*>(p);
        v->cap = cap;
    }
    std::memmove(v->offsets + lo + 1, v->offsets + lo, (v->count - lo) * sizeof(uint64_t));
    v->offsets[lo] = at;
    ++v->count;
    return true;
}

}  // namespace

// Listing never reports an error: an unreadable header or entry, the chain's
// end, a loop and a lack of memory all end it quietly.
int zoo_next_entry(arc_handle_t* h, arc_member_t* m, int /*first*/) {
    if (!h || !h->status) return 0;
    arc_status_t* s = h->status;
    s->last_error = 0;
    if (!h->file || !m) return 0;
    host_ctx_t* ctx = &h->ctx;
    m->crc = 0;
    m->flags = 0;
    m->size = m->packed = 0;
    m->kind = ARCKIND_FILE;
    int64_t pos = host_ftell(h->file, ctx);
    if (pos < 0) return 0;
    if (pos == 0 || !s->lister_state) {
        uint8_t hd[ZOO_HEADER_SIZE];
        if (host_fseek(h->file, 0, 0, ctx) != 0 || host_fread(hd, 1, sizeof hd, h->file, ctx) != sizeof hd) return 0;
        visited_free(h);
        s->lister_state = host_calloc(1, sizeof(Visited), ctx);
        if (!s->lister_state) return 0;
        pos = rd_u32le(hd + 24);
    }
    zoo_dir_entry_t e;
    if (zoo_read_dir_entry(h->file, static_cast<uint64_t>(pos), &e, ctx) != ZOO_ENTRY_OK) return 0;
    if (!visit(static_cast<Visited*>(s->lister_state), static_cast<uint64_t>(pos), ctx)) return 0;
    if (host_fseek(h->file, static_cast<int64_t>(e.next), 0, ctx) != 0) return 0;
    m->offset = static_cast<uint64_t>(pos);
    std::memcpy(m->name, e.name, sizeof e.name);
    m->crc = e.crc;
    m->size = e.original;
    m->packed = e.stored;
    return 1;
}

const arc_format_t arc_format_zoo = {
    .free = visited_free,
    .next_entry = zoo_next_entry,
    .extract = zoo_extract,
};
