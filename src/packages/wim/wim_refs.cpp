// The references of one image (directory entries and streams in tree
// order, found by the hash of their data), its folders, and the paths made
// from them when an entry is listed.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "packages/wim/wim.h"
#include "util/byte_view.h"

void wim_sort_by_hash(uint32_t* order, uint32_t count, const uint8_t* keys, uint64_t stride) {
    for (uint32_t i = 0; i < count; ++i) order[i] = i;
    // Ties go by index, so every key sorts to one place and a run of equal
    // hashes keeps the order the entries came in. std::sort is n log n
    // whatever the input: a table of crafted hashes costs no more.
    std::sort(order, order + count, [keys, stride](uint32_t a, uint32_t b) {
        const int c = std::memcmp(keys + a * stride, keys + b * stride, WIM_HASH_LEN);
        return c < 0 || (c == 0 && a < b);
    });
}

namespace {

// Appends one record to a growing array. The tree bounds the count: each
// entry or stream is 40 bytes or more of a metadata resource of at most
// WIM_MAX_METADATA bytes, so it stays far below 2^32.
template <class T>
int append(T** items, uint32_t* count, uint32_t* cap, const T& v, uint32_t* index, host_ctx_t* ctx) {
    if (*count == *cap) {
        const uint32_t grown_cap = *cap ? *cap * 2 : 256;
        void* grown = host_realloc(*items, uint64_t{grown_cap} * sizeof(T), uint64_t{*cap} * sizeof(T), ctx);
        if (!grown) return ARCERR_NO_MEMORY;
        *items = static_cast<T*>(grown);
        *cap = grown_cap;
    }
    if (index) *index = *count;
    (*items)[(*count)++] = v;
    return ARCERR_OK;
}

}  // namespace

int wim_refs_add(wim_refs_t* t, const wim_ref_t* r, uint32_t* index, host_ctx_t* ctx) {
    return append(&t->items, &t->count, &t->cap, *r, index, ctx);
}

int wim_folders_add(wim_refs_t* t, const wim_folder_t& f, uint32_t* index, host_ctx_t* ctx) {
    return append(&t->folders, &t->folder_count, &t->folder_cap, f, index, ctx);
}

void wim_refs_reset(wim_refs_t* t) {
    t->count = 0;
    t->folder_count = 0;
}

int wim_refs_sort(wim_refs_t* t, host_ctx_t* ctx) {
    if (t->count > t->by_hash_cap) {
        if (t->by_hash) host_free(t->by_hash, ctx);
        t->by_hash = static_cast<uint32_t*>(host_malloc(uint64_t{t->count} * sizeof(uint32_t), ctx));
        t->by_hash_cap = t->by_hash ? t->count : 0;
        if (!t->by_hash) return ARCERR_NO_MEMORY;
    }
    static_assert(offsetof(wim_ref_t, hash) == 0);
    wim_sort_by_hash(t->by_hash, t->count, reinterpret_cast<const uint8_t*>(t->items), sizeof(wim_ref_t));
    return ARCERR_OK;
}

void wim_refs_find(const wim_refs_t* t, const uint8_t* key, uint32_t* lo, uint32_t* hi) {
    const auto below = [t](uint32_t i, const uint8_t* k) { return std::memcmp(t->items[i].hash, k, WIM_HASH_LEN) < 0; };
    const auto above = [t](const uint8_t* k, uint32_t i) { return std::memcmp(k, t->items[i].hash, WIM_HASH_LEN) < 0; };
    const uint32_t* end = t->by_hash + t->count;
    const uint32_t* first = std::lower_bound(static_cast<const uint32_t*>(t->by_hash), end, key, below);
    const uint32_t* last = std::upper_bound(first, end, key, above);
    *lo = static_cast<uint32_t>(first - t->by_hash);
    *hi = static_cast<uint32_t>(last - t->by_hash);
}

void wim_refs_free(wim_refs_t* t, host_ctx_t* ctx) {
    if (t->items) host_free(t->items, ctx);
    if (t->by_hash) host_free(t->by_hash, ctx);
    if (t->folders) host_free(t->folders, ctx);
    *t = {};
}

namespace {

// Appends a UTF-16LE path piece at *n when it fits (the walk checked that
// every path does).
void put(uint8_t* path, uint32_t* n, const uint8_t* bytes, uint64_t len) {
    if (!bytes || len > WIM_PATH_MAX - *n) return;
    std::memcpy(path + *n, bytes, len);
    *n += static_cast<uint32_t>(len);
}

void put_char(uint8_t* path, uint32_t* n, char c) {
    const uint8_t unit[2] = {static_cast<uint8_t>(c), 0};
    put(path, n, unit, 2);
}

// The name of the directory entry at `at`, as the walk checked it: u16
// length at 100, the UTF-16LE name at 102.
void put_entry_name(const wim_state_t* s, uint32_t at, uint8_t* path, uint32_t* n) {
    ByteCursor c(s->meta, s->meta_len);
    c.seek(uint64_t{at} + 100);
    const uint32_t len = c.u16le();
    put(path, n, c.view(len), len);
}

}  // namespace

uint32_t wim_ref_path(wim_state_t* s, const wim_ref_t* r) {
    uint8_t* path = s->path;
    uint32_t n = 0;
    // The root is named by the image's number.
    char digits[16];
    uint32_t k = 0;
    for (uint32_t v = s->image; k == 0 || v; v /= 10) digits[k++] = static_cast<char>('0' + v % 10);
    while (k) put_char(path, &n, digits[--k]);
    put_char(path, &n, '/');
    if (r->folder == WIM_NO_FOLDER) return n;
    // The folders from the one below the root down to r's own; the walk
    // bounds their depth.
    uint32_t chain[WIM_MAX_DEPTH + 1];
    uint32_t depth = 0;
    for (uint32_t f = r->folder; f != WIM_NO_FOLDER && depth <= WIM_MAX_DEPTH; f = s->refs.folders[f].parent)
        chain[depth++] = f;
    // chain[depth - 1] is the root, already named.
    for (uint32_t i = depth - 1; i-- > 0;) {
        put_entry_name(s, s->refs.folders[chain[i]].entry, path, &n);
        put_char(path, &n, '/');
    }
    put_entry_name(s, r->entry, path, &n);
    ByteCursor attrs(s->meta, s->meta_len);
    attrs.seek(uint64_t{r->entry} + 8);
    if (attrs.u32le() & WIM_ATTR_DIRECTORY) put_char(path, &n, '/');
    if (r->stream) {
        // A named stream: u16 name length at 36, the name at 38.
        ByteCursor c(s->meta, s->meta_len);
        c.seek(uint64_t{r->stream} + 36);
        const uint32_t len = c.u16le();
        put_char(path, &n, '_');
        put(path, &n, c.view(len), len);
    }
    return n;
}
