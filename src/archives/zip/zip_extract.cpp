// Extraction of the member just listed: the local header is checked against
// the central entry, the sizes settled, and the method's decoder run.
//
// Members whose data overlap data already extracted (the non-recursive zip
// bomb: many entries sharing one compressed kernel) are delivered but marked
// malformed (100); each one is held by the host's size limit like any other.
#include <cstdlib>
#include <cstring>

#include "archives/zip/zip.h"
#include "archives/zip/zip_methods.h"
#include "core/progress.h"
#include "abi.h"
#include "core/output.h"
#include "util/host_mem.h"
#include "util/byte_view.h"

namespace {

// The member's data starts at pos: the decoders read from there on
// (zipm_read_at); a stored copy reads from the file's position, so it is set
// too. False when the file cannot be positioned there.
bool start_data(zip_state_t* st, uint64_t pos) {
    if (!arc_seek_at(st->in, pos, st->ctx)) return false;
    st->in_at = pos;
    return true;
}

uint64_t name_hash(const uint8_t* p, uint64_t n) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint64_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

int compare_entries(const void* a, const void* b) {
    auto* x = static_cast<const zip_local_entry_t*>(a);
    auto* y = static_cast<const zip_local_entry_t*>(b);
    if (x->hash != y->hash) return x->hash < y->hash ? -1 : 1;
    return x->offset < y->offset ? -1 : x->offset > y->offset ? 1 : 0;
}

bool index_add(zip_local_index_t* idx, uint64_t* cap, uint64_t hash, uint64_t offset, host_ctx_t* ctx) {
    if (idx->count == ZIP_LOCAL_INDEX_MAX) {
        idx->truncated = 1;
        return false;
    }
    if (idx->count == *cap) {
        uint64_t ncap = *cap ? *cap * 2 : 256;
        void* p = host_realloc(idx->entries, ncap * sizeof(zip_local_entry_t), *cap * sizeof(zip_local_entry_t), ctx);
        if (!p) return false;
        idx->entries = static_cast<zip_local_entry_t*>(p);
        *cap = ncap;
    }
    idx->entries[idx->count++] = {hash, offset};
    return true;
}

// The name length of the local header the cursor stands at, which is left
// past the header's fixed part; false when that is not all there.
bool local_name_length(ByteCursor& c, uint64_t* name_len) {
    c.skip(26);
    *name_len = c.u16le();
    c.skip(2);
    return c.ok();
}

// One pass over the file: every local header with a name, by name hash.
void build_local_index(zip_state_t* st, host_file_t* f, host_ctx_t* ctx) {
    zip_local_index_t* idx = &st->local_index;
    idx->built = 1;
    enum : uint32_t { WIN = 65536 };
    HostBuf buf(ctx);
    if (!buf.alloc(WIN)) return;
    uint8_t* b = buf.data();
    uint64_t cap = 0;
    uint8_t name[ZIP_NAME_KEEP];
    for (uint64_t start = 0;;) {
        uint64_t got = arc_read_at(f, start, b, WIN, ctx);
        if (got < 4) break;
        for (uint64_t i = 0; i + 4 <= got; ++i) {
            // Most bytes are no 'P': the signature test is called at those only.
            if (b[i] != 'P' || !zip_local_signature_at(b + i, got - i)) continue;
            const uint64_t at = start + i;
            uint64_t nl = 0, keep = 0;
            ByteCursor head(b + i, got - i);
            const uint8_t* np = nullptr;
            if (local_name_length(head, &nl)) {
                keep = nl < ZIP_NAME_KEEP ? nl : uint64_t{ZIP_NAME_KEEP};
                np = head.peek(keep);
            }
            if (!np) {  // the header runs past this window
                uint8_t h[30];
                ByteCursor reread(h, arc_read_at(f, at, h, sizeof h, ctx));
                if (!local_name_length(reread, &nl)) continue;
                keep = nl < ZIP_NAME_KEEP ? nl : uint64_t{ZIP_NAME_KEEP};
                if (!arc_read_exact(f, at + 30, name, keep, ctx)) continue;
                np = name;
            }
            if (nl == 0) continue;
            if (!index_add(idx, &cap, name_hash(np, keep), at, ctx)) goto done;
        }
        if (got < WIN) break;
        start += WIN - 3;
    }
done:
    if (idx->count) std::qsort(idx->entries, idx->count, sizeof(zip_local_entry_t), compare_entries);
}

bool file_holds(zip_state_t* st, uint64_t from, uint64_t n) {
    return st->size_known && from <= st->size && n <= st->size - from;
}

// The overlap test against the ranges already extracted.
bool overlaps(const zip_range_list_t* list, uint64_t s, uint64_t l, uint64_t c, uint64_t index) {
    if (!list->last || list->last->start + list->last->header_len + list->last->csize <= s) return false;
    const uint64_t a = s + l, e = a + c;
    for (const zip_range_t* r = list->first; r; r = r->next) {
        if (r->index == index) continue;
        const uint64_t ra = r->start + r->header_len, re = ra + r->csize;
        if ((ra < s && e == re) || (a < r->start && e == re) || (s != r->start && a == ra) ||
            (s == r->start && l == r->header_len))
            return true;
    }
    return false;
}

// Records a member's range, sorted by header offset. 0 or ARCERR_NO_MEMORY.
int add_range(zip_range_list_t* list, uint64_t s, uint64_t l, uint64_t c, uint64_t index, uint64_t* max_index,
              uint8_t* any, host_ctx_t* ctx) {
    if (*any && index <= *max_index)
        for (const zip_range_t* r = list->first; r; r = r->next)
            if (r->index == index && r->start <= s) return ARCERR_OK;
    if (list->count >= list->limit) zip_range_list_clear(list, ctx);
    auto* node = static_cast<zip_range_t*>(host_calloc(1, sizeof(zip_range_t), ctx));
    if (!node) return ARCERR_NO_MEMORY;
    *node = {s, l, c, index, nullptr};
    if (!*any || index > *max_index) *max_index = index;
    *any = 1;
    ++list->count;
    zip_range_t* last = list->last;
    if (!last) {
        list->first = list->last = node;
    } else if (s >= last->start + last->header_len + last->csize) {
        last->next = node;
        list->last = node;
    } else {
        zip_range_t* after = nullptr;
        for (zip_range_t* r = list->first; r && r->start < s; r = r->next) after = r;
        if (!after) {
            node->next = list->first;
            list->first = node;
        } else {
            node->next = after->next;
            after->next = node;
            if (list->last == after) list->last = node;
        }
    }
    return ARCERR_OK;
}

// Stored data: a plain copy, charged to the size limit. A member cut short
// keeps the bytes that were there and answers 19 (the copy's 7).
int copy_stored(zip_state_t* st) {
    int rc = file_copy_range(st->out, st->in, st->csize_to_read, &st->ctx->progress, st->ctx);
    return rc == ARCERR_INCOMPLETE_BLOCK ? ARCERR_UNEXPECTED_EOF : rc;
}

// What place_data finds of a member.
struct DataPlace {
    uint64_t s = 0, l = 0;  // the local header's offset and length, in central mode
    uint64_t csize = 0, usize = 0;
    uint16_t method = 0, flags = 0;
    bool malformed = false;
    bool check_overlap = false;
    bool nothing = false;  // a directory: no data to write
};

// Where the member's data lies by the central directory: behind its local
// header, or behind the first local header that carries its name.
int place_central(zip_state_t* st, zip_member_rec_t* rec, const arc_member_t* m, DataPlace* p) {
    zip_central_t* c = &rec->central;
    if (!st->apk && !zip_disk_matches(st, c)) return ARCERR_MULTI_VOLUME;
    if (c->sig != ZIP_SIG_CENTRAL || c->name_read < 0) return ARCERR_NOT_FOUND;
    uint64_t data = 0;
    uint64_t lpos = 0;
    if (rec->local.sig == ZIP_SIG_LOCAL && zip_local_header_pos(st, c, &lpos)) {
        p->s = lpos;
        p->l = 30ull + rec->local.name_len + rec->local.extra_len;
        if (zip_headers_disagree(st, rec)) p->malformed = true;
        data = p->s + p->l;
        if (!start_data(st, data)) return ARCERR_READ;
        p->check_overlap = (m->kind & ARCKIND_FILE) && st->prefix >= 0 && p->s >= c->local_offset &&
                           st->cd_start > 0 && p->s < st->cd_start && st->cd_start - p->s > p->l;
    } else {
        // The local header is not where the directory says: the first one
        // in the file that carries the entry's name stands in. With none,
        // the member's header is damaged.
        if (c->name_read == 0 || !c->raw_name[0]) return ARCERR_BAD_HEADER;
        uint64_t at = 0;
        if (!zip_find_local_by_name(st, rec, st->in, st->ctx, &at)) return ARCERR_BAD_HEADER;
        zip_apply_descriptor_sizes(c, &rec->local);
        data = at + 30 + rec->local.name_len + rec->local.extra_len;
        if (!start_data(st, data)) return ARCERR_READ;
        p->malformed = true;
    }
    if ((c->flags & ZIP_FLAG_ENCRYPTED) && !st->apk) return ARCERR_ENCRYPTED;
    if (m->kind & ARCKIND_DIR) {
        p->nothing = true;
        return ARCERR_OK;
    }
    p->csize = rec->local.csize > c->csize ? rec->local.csize : c->csize;
    p->usize = c->usize;
    p->method = rec->local.method;
    p->flags = c->flags;
    if (p->method == ZIP_METHOD_STORED && p->csize != p->usize) {
        uint64_t big = p->csize > p->usize ? p->csize : p->usize;
        if (st->cd_start > 0 && st->prefix >= 0 && data < st->cd_start && big <= st->cd_start - data)
            p->csize = p->usize = big;
    }
    return ARCERR_OK;
}

// Where the member's data lies and how it is packed, as the reader's mode
// finds it; the input is set to start there.
int place_data(zip_state_t* st, zip_member_rec_t* rec, const arc_member_t* m, DataPlace* p) {
    switch (st->mode) {
        case ZIP_MODE_PREFIX:
            p->csize = m->packed;
            p->usize = m->size;
            if (!start_data(st, m->offset)) return ARCERR_READ;
            return ARCERR_OK;
        case ZIP_MODE_LOCAL_SCAN:
            if (rec->local.flags & ZIP_FLAG_ENCRYPTED) return ARCERR_ENCRYPTED;
            p->csize = rec->listed_csize;
            p->usize = rec->listed_usize;
            p->flags = rec->local.flags;
            p->method = rec->local.method;
            if (p->method == ZIP_METHOD_STORED && p->csize != p->usize) {
                uint64_t big = p->csize > p->usize ? p->csize : p->usize;
                if (file_holds(st, m->offset, big))
                    p->csize = p->usize = big;
                else
                    p->malformed = true;
            }
            if (!start_data(st, m->offset)) return ARCERR_READ;
            return ARCERR_OK;
        case ZIP_MODE_CENTRAL:
            return place_central(st, rec, m, p);
        default:
            return ARCERR_BAD_HANDLE;
    }
}

}  // namespace

bool zip_find_local_by_name(zip_state_t* st, zip_member_rec_t* rec, host_file_t* f, host_ctx_t* ctx, uint64_t* at) {
    if (!st->local_index.built) build_local_index(st, f, ctx);
    const zip_local_index_t* idx = &st->local_index;
    const uint64_t n = static_cast<uint64_t>(rec->central.name_read);
    const uint64_t h = name_hash(reinterpret_cast<const uint8_t*>(rec->central.raw_name), n);
    uint64_t lo = 0, hi = idx->count;
    while (lo < hi) {
        uint64_t mid = lo + (hi - lo) / 2;
        if (idx->entries[mid].hash < h)
            lo = mid + 1;
        else
            hi = mid;
    }
    for (; lo < idx->count && idx->entries[lo].hash == h; ++lo) {
        const uint64_t here = idx->entries[lo].offset;
        zip_local_t l{};
        if (!zip_read_local_header(&l, here, f, st, ctx)) continue;
        rec->local = l;
        if (!zip_read_local_name(rec, here + 30, f, ctx)) continue;
        if (static_cast<uint64_t>(rec->local_name_read) == n && std::memcmp(rec->local_name, rec->central.raw_name, n) == 0) {
            *at = here;
            return true;
        }
    }
    rec->local = zip_local_t{};
    return false;
}

int zip_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    auto* st = static_cast<zip_state_t*>(h->state);
    if (!st || !m->owner || !m->owner->state) return ARCERR_BAD_HANDLE;
    auto* rec = static_cast<zip_member_rec_t*>(m->prestate);
    if (!rec) return ARCERR_NOT_FOUND;
    host_file_t* f = h->file;
    host_ctx_t* ctx = &h->ctx;
    st->ctx = ctx;
    st->in = f;
    st->out = out;
    st->out_count = 0;
    st->in_pos = st->in_left = 0;
    st->out_len = 0;
    st->flushed = 0;
    st->in_short = 0;

    DataPlace p;
    if (int rc = place_data(st, rec, m, &p); rc || p.nothing) return rc;
    bool malformed = p.malformed, check_overlap = p.check_overlap;
    const uint64_t s = p.s, l = p.l, csize = p.csize, usize = p.usize;
    uint16_t method = p.method;
    const uint16_t flags = p.flags;

    st->flags = flags;
    st->method = method;
    st->csize_to_read = csize;
    st->usize = usize;
    st->usize_left = usize;

    if (check_overlap && csize && st->cd_start - (s + l) >= csize) {
        if (overlaps(&st->ranges, s, l, csize, m->index)) malformed = true;
    } else {
        check_overlap = false;
    }

    if (method != ZIP_METHOD_STORED && !zip_method_known(method) && st->apk && st->mode == ZIP_MODE_CENTRAL &&
        rec->central.sig == ZIP_SIG_CENTRAL &&
        (rec->central.method == ZIP_METHOD_DEFLATE || rec->central.method == ZIP_METHOD_STORED)) {
        // An APK whose local method is unknown: trust the directory's.
        st->method = method = rec->central.method;
    }
    int rc = method == ZIP_METHOD_STORED ? copy_stored(st) : zip_run_method(st, method);

    if (check_overlap && (rc == ARCERR_OK || rc >= ARCERR_MALFORMED_HEADER)) {
        int r = add_range(&st->ranges, s, l, csize, m->index, &st->range_max_index, &st->range_any, ctx);
        if (r != ARCERR_OK) return r;
    }
    if (st->mode == ZIP_MODE_LOCAL_SCAN && rc != ARCERR_OK && rc != ARCERR_SIZE_LIMIT && rc != ARCERR_ABORTED &&
        !file_holds(st, m->offset, csize))
        rc = ARCERR_UNEXPECTED_EOF;
    if (rc == ARCERR_OK && malformed) rc = ARCERR_MALFORMED_HEADER;
    return rc;
}
