// Questions the volume reader asks of its loaded trees: key order, the next
// catalog item, a record by node ID, a node's path, a fork's overflow
// extents and an attribute's inline data.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "packages/hfs/hfs_tree.h"
#include "util/host_mem.h"

namespace {

const uint16_t kCaseFold[] = {
#include "packages/hfs/hfs_casefold.inc"
};
static_assert(sizeof kCaseFold / sizeof kCaseFold[0] == 2816);

// <0 when a sorts before b.
int compare_units(const uint16_t* a, uint32_t alen, const uint16_t* b, uint32_t blen) {
    uint32_t n = alen < blen ? alen : blen;
    for (uint32_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return alen < blen ? -1 : alen > blen ? 1 : 0;
}

int compare_u64(uint64_t a, uint64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

// The btree comparators answer positive when the node key sorts before the
// sought key: the opposite sign of (node - sought).
int as_btree_order(int node_minus_sought) { return -node_minus_sought; }

uint16_t fold(uint16_t c) {
    uint16_t page = kCaseFold[c >> 8];
    return page ? kCaseFold[page + (c & 0xFF)] : c;
}

constexpr uint32_t kRootFolder = 2;
constexpr uint32_t kMaxPathLevels = 100;
constexpr uint8_t kHfsFileThread = 0x02;  // HFS file flags: a file thread record exists

}  // namespace

int hfs_fast_unicode_compare(const uint16_t* a, uint32_t alen, const uint16_t* b, uint32_t blen) {
    uint32_t i = 0, j = 0;
    for (;;) {
        uint16_t ca = 0, cb = 0;
        while (ca == 0 && i < alen) ca = fold(a[i++]);
        while (cb == 0 && j < blen) cb = fold(b[j++]);
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;  // both ran out
    }
}

int hfs_key_compare_binary(const void* node_key, const void* sought, void*, host_ctx_t*) {
    auto* a = static_cast<const hfs_cat_key_t*>(node_key);
    auto* b = static_cast<const hfs_cat_key_t*>(sought);
    int c = compare_u64(a->parent, b->parent);
    if (!c) c = compare_units(a->name, a->name_len, b->name, b->name_len);
    return as_btree_order(c);
}

int hfs_key_compare_casefold(const void* node_key, const void* sought, void*, host_ctx_t*) {
    auto* a = static_cast<const hfs_cat_key_t*>(node_key);
    auto* b = static_cast<const hfs_cat_key_t*>(sought);
    int c = compare_u64(a->parent, b->parent);
    if (!c) c = hfs_fast_unicode_compare(a->name, a->name_len, b->name, b->name_len);
    return as_btree_order(c);
}

btree_cmp_fn hfs_catalog_comparator(const hfs_tree_t* t) {
    return t->compare_type == 0xBC ? hfs_key_compare_binary : hfs_key_compare_casefold;
}

int hfs_extents_key_compare(const void* node_key, const void* sought, void*, host_ctx_t*) {
    auto* a = static_cast<const hfs_ext_key_t*>(node_key);
    auto* b = static_cast<const hfs_ext_key_t*>(sought);
    int c = compare_u64(a->file_id, b->file_id);
    if (!c) c = compare_u64(a->fork_type, b->fork_type);
    if (!c) c = compare_u64(a->start_block, b->start_block);
    if (!c) c = compare_u64(a->key_len, b->key_len);
    return as_btree_order(c);
}

int hfs_attr_key_compare(const void* node_key, const void* sought, void*, host_ctx_t*) {
    auto* a = static_cast<const hfs_attr_key_t*>(node_key);
    auto* b = static_cast<const hfs_attr_key_t*>(sought);
    int c = compare_u64(a->file_id, b->file_id);
    if (!c) c = compare_units(a->name, a->name_len, b->name, b->name_len);
    return as_btree_order(c);
}

namespace {

// A catalog key on the stack: ID and a name of up to 255 units.
struct CatKey {
    hfs_cat_key_t head;
    uint16_t more[255];
};

void make_key(CatKey* k, uint32_t parent, const uint16_t* name, uint32_t n) {
    std::memset(k, 0, sizeof *k);
    k->head.parent = parent;
    k->head.name_len = static_cast<uint16_t>(n);
    if (n) std::memcpy(k->head.name, name, 2 * n);
}

const hfs_cat_rec_t* rec_of(const btree_node_t* leaf) { return static_cast<const hfs_cat_rec_t*>(btree_leaf_value(leaf)); }
const hfs_cat_key_t* key_of(const btree_node_t* leaf) { return static_cast<const hfs_cat_key_t*>(btree_key(leaf)); }

bool is_item(const hfs_cat_rec_t* r) { return r && (r->kind == HFS_REC_FOLDER || r->kind == HFS_REC_FILE); }

}  // namespace

namespace {

bool is_thread(const hfs_cat_rec_t* r) {
    return r && (r->kind == HFS_REC_FOLDER_THREAD || r->kind == HFS_REC_FILE_THREAD);
}

bool by_id(const hfs_cat_item_t& a, const hfs_cat_item_t& b) { return a.id != b.id ? a.id < b.id : a.seq < b.seq; }

// Whether the HFS+ item of leaf n has the thread its ID keys: of its kind,
// naming its parent and its name.
bool has_its_thread(const hfs_tree_t* t, const btree_node_t* n, host_ctx_t* ctx) {
    const hfs_cat_rec_t* r = rec_of(n);
    const hfs_cat_key_t* k = key_of(n);
    CatKey want;
    make_key(&want, r->id, nullptr, 0);
    const hfs_cat_rec_t* th = rec_of(btree_find_node(t->root, &want.head, hfs_catalog_comparator(t), nullptr, ctx));
    const uint16_t kind = r->kind == HFS_REC_FOLDER ? HFS_REC_FOLDER_THREAD : HFS_REC_FILE_THREAD;
    return th && th->kind == kind && th->thread_parent == k->parent &&
           compare_units(th->thread_name, th->thread_name_len, k->name, k->name_len) == 0;
}

// A classic catalog's thread records by the node ID their keys name.
struct ClassicThread {
    uint32_t id;
    const btree_node_t* leaf;
};

bool by_thread_id(const ClassicThread& a, const ClassicThread& b) { return a.id < b.id; }

// Whether a classic catalog's records agree with one another where its order
// and its threads let it be seen without the old Mac OS name order:
// - parent IDs never fall along the leaves, the first part of every key's
//   order (a key whose parent ID changed stands out of it);
// - every folder, and every file whose flags say it has one, has one thread
//   keyed by its ID alone, of its kind, naming its parent and its name; and
//   no thread names an item that is not there;
// - every folder holds as many folders and files as its record counts (its
//   valence), so an item moved between two folders, which may keep the order
//   and has no thread, leaves one short and one over.
// A damaged key that moves or renames a folder (hfsutils: "bad thread
// record"), or moves a file, is told so. false also when memory runs out
// (*rc set).
bool classic_agrees(const hfs_tree_t* t, uint64_t threads, int* rc, host_ctx_t* ctx) {
    *rc = ARCERR_OK;
    uint32_t last_parent = 0;
    for (const btree_node_t* n = t->cursor; n; n = btree_next(n)) {
        const hfs_cat_key_t* k = key_of(n);
        if (!k) continue;
        if (k->parent < last_parent) return false;
        last_parent = k->parent;
    }
    HostBuf buf(ctx);
    if (!buf.alloc((threads ? threads : 1) * sizeof(ClassicThread))) {
        *rc = ARCERR_NO_MEMORY;
        return false;
    }
    auto* list = reinterpret_cast<ClassicThread*>(buf.data());
    uint32_t count = 0;
    for (const btree_node_t* n = t->cursor; n; n = btree_next(n)) {
        if (!is_thread(rec_of(n)) || !key_of(n)) continue;
        if (key_of(n)->name_len) return false;  // a thread is keyed by its item's ID alone
        list[count++] = {key_of(n)->parent, n};
    }
    std::sort(list, list + count, by_thread_id);
    for (uint32_t i = 1; i < count; ++i)
        if (list[i].id == list[i - 1].id) return false;
    uint32_t owned = 0;
    for (uint32_t i = 0; i < t->item_count; ++i) {
        const hfs_cat_rec_t* r = rec_of(t->items[i].leaf);
        const hfs_cat_key_t* k = key_of(t->items[i].leaf);
        const bool folder = r->kind == HFS_REC_FOLDER;
        const ClassicThread* th = std::lower_bound(list, list + count, ClassicThread{r->id, nullptr}, by_thread_id);
        const bool found = th != list + count && th->id == r->id;
        if (!folder && !(r->hfs_flags & kHfsFileThread)) {
            // A file without the flag has no thread; one keyed by its ID
            // is no thread of it.
            if (found) return false;
            continue;
        }
        if (!found) return false;
        const hfs_cat_rec_t* tr = rec_of(th->leaf);
        if (tr->kind != (folder ? HFS_REC_FOLDER_THREAD : HFS_REC_FILE_THREAD) || tr->thread_parent != k->parent ||
            compare_units(tr->thread_name, tr->thread_name_len, k->name, k->name_len) != 0)
            return false;
        ++owned;
    }
    if (owned != count) return false;
    // The items found in each folder, by the folder's place in the index.
    HostBuf held(ctx);
    if (!held.alloc(uint64_t{t->item_count ? t->item_count : 1} * sizeof(uint32_t), true)) {
        *rc = ARCERR_NO_MEMORY;
        return false;
    }
    auto* in = reinterpret_cast<uint32_t*>(held.data());
    const hfs_cat_item_t* begin = t->items;
    const hfs_cat_item_t* end = begin + t->item_count;
    for (const hfs_cat_item_t* it = begin; it != end; ++it) {
        const uint32_t id = key_of(it->leaf)->parent;
        const hfs_cat_item_t* parent = std::lower_bound(begin, end, hfs_cat_item_t{id, 0, nullptr}, by_id);
        if (parent != end && parent->id == id) ++in[parent - begin];
    }
    for (const hfs_cat_item_t* it = begin; it != end; ++it) {
        const hfs_cat_rec_t* r = rec_of(it->leaf);
        if (r->kind == HFS_REC_FOLDER && in[it - begin] != r->valence) return false;
    }
    return true;
}

}  // namespace

int hfs_catalog_index(hfs_tree_t* t, host_ctx_t* ctx) {
    uint64_t items = 0, threads = 0;
    for (const btree_node_t* n = t->cursor; n; n = btree_next(n)) {
        items += is_item(rec_of(n)) && key_of(n);
        threads += is_thread(rec_of(n));
    }
    // Leaves come from whole nodes of the fork, each record at least a key:
    // their count fits in 32 bits.
    if (items > UINT32_MAX) return ARCERR_BAD_FORMAT;
    t->items = static_cast<hfs_cat_item_t*>(host_calloc(items ? items : 1, sizeof(hfs_cat_item_t), ctx));
    if (!t->items) return ARCERR_NO_MEMORY;
    uint32_t seq = 0;
    for (const btree_node_t* n = t->cursor; n; n = btree_next(n))
        if (is_item(rec_of(n)) && key_of(n)) t->items[seq] = {rec_of(n)->id, seq, n}, ++seq;
    t->item_count = seq;
    std::sort(t->items, t->items + seq, by_id);
    bool agree = true;
    for (uint32_t i = 1; i < seq; ++i) agree = agree && t->items[i].id != t->items[i - 1].id;
    if (t->kind != HFS_KIND_HFS) {
        // HFS+ and HFSX items all have their thread.
        agree = agree && threads == seq;
        for (uint32_t i = 0; i < seq && agree; ++i) agree = has_its_thread(t, t->items[i].leaf, ctx);
    } else if (agree) {
        int rc = ARCERR_OK;
        agree = classic_agrees(t, threads, &rc, ctx);
        if (rc != ARCERR_OK) return rc;
    }
    t->disagrees |= !agree;
    return ARCERR_OK;
}

uint32_t hfs_catalog_next(hfs_tree_t* t, const hfs_cat_rec_t** rec, const hfs_cat_key_t** key) {
    if (rec) *rec = nullptr;
    if (key) *key = nullptr;
    if (!t) return 0;
    if (t->kind != HFS_KIND_HFS) {
        while (t->next_item < t->item_count) {
            const hfs_cat_item_t& it = t->items[t->next_item++];
            // No node has ID 0, which would read as the walk's end.
            if (it.id == 0) {
                t->disagrees = 1;
                continue;
            }
            if (rec) *rec = rec_of(it.leaf);
            if (key) *key = key_of(it.leaf);
            return it.id;
        }
        return 0;
    }
    for (btree_node_t* n = t->cursor; n; n = btree_next(n)) {
        const hfs_cat_rec_t* r = rec_of(n);
        const hfs_cat_key_t* k = key_of(n);
        if (!k || !is_item(r)) continue;
        t->cursor = btree_next(n);
        if (r->id == 0) {
            t->disagrees = 1;
            continue;
        }
        if (rec) *rec = r;
        if (key) *key = k;
        return r->id;
    }
    t->cursor = nullptr;
    return 0;
}

int hfs_catalog_get_by_id(const hfs_tree_t* t, uint32_t id, const hfs_cat_rec_t** rec, const hfs_cat_key_t** key,
                          host_ctx_t*) {
    if (!t || !rec || !key) return ARCERR_BAD_HANDLE;
    *rec = nullptr;
    *key = nullptr;
    const hfs_cat_item_t* begin = t->items;
    const hfs_cat_item_t* end = begin + t->item_count;
    const hfs_cat_item_t* it = std::lower_bound(begin, end, hfs_cat_item_t{id, 0, nullptr}, by_id);
    if (it == end || it->id != id) return ARCERR_BAD_FORMAT;
    *rec = rec_of(it->leaf);
    *key = key_of(it->leaf);
    return ARCERR_OK;
}

int hfs_catalog_build_path(hfs_tree_t* t, uint32_t id, const hfs_cat_rec_t* rec, const hfs_cat_key_t* key,
                           uint8_t* buf, uint32_t size, uint32_t* len, host_ctx_t* ctx) {
    if (!t || !buf || !len) return ARCERR_BAD_HANDLE;
    *len = 0;
    // The chain of keys from the node up to the root folder's child, at most
    // 100 levels; a chain that does not reach the root starts with '/'.
    const hfs_cat_key_t* chain[kMaxPathLevels];
    uint32_t ids[kMaxPathLevels];
    uint32_t levels = 0;
    bool complete = false;
    uint32_t cur = id;
    while (levels < kMaxPathLevels) {
        const hfs_cat_key_t* k = nullptr;
        if (levels == 0 && rec && key) {
            k = key;
        } else {
            // A parent that is not there, or one met before (a loop), ends
            // the chain: the path keeps what was found.
            bool seen = false;
            for (uint32_t i = 0; i < levels && !seen; ++i) seen = ids[i] == cur;
            const hfs_cat_rec_t* r = nullptr;
            if (seen || hfs_catalog_get_by_id(t, cur, &r, &k, ctx) != ARCERR_OK) {
                t->disagrees = 1;
                break;
            }
        }
        ids[levels] = cur;
        chain[levels++] = k;
        if (k->parent == kRootFolder) {
            complete = true;
            break;
        }
        cur = k->parent;
    }
    const bool wide = t->kind != HFS_KIND_HFS;
    const uint32_t unit = wide ? 2 : 1;
    uint32_t at = 0;
    for (uint32_t i = levels; i-- > 0;) {
        const hfs_cat_key_t* k = chain[i];
        const bool sep = !(complete && i == levels - 1);
        const uint64_t need = (sep ? unit : 0) + static_cast<uint64_t>(k->name_len) * unit;
        if (need > size - at) break;  // cut after the last component that fits
        if (sep) {
            buf[at++] = '/';
            if (wide) buf[at++] = 0;
        }
        for (uint32_t j = 0; j < k->name_len; ++j) {
            buf[at++] = static_cast<uint8_t>(k->name[j]);
            if (wide) buf[at++] = static_cast<uint8_t>(k->name[j] >> 8);
        }
    }
    *len = at;
    return ARCERR_OK;
}

int hfs_extents_lookup(const hfs_tree_t* t, uint32_t file_id, uint8_t fork_type, uint64_t first_block,
                       uint32_t total_blocks, hfs_extent_t** list, uint32_t* count, host_ctx_t* ctx) {
    if (!t || !list || !count) return ARCERR_BAD_HANDLE;
    *list = nullptr;
    *count = 0;
    if (first_block >= total_blocks) return ARCERR_OK;
    const uint32_t per_record = t->kind == HFS_KIND_HFS ? 3 : 8;
    hfs_extent_t* out = nullptr;
    uint32_t n = 0;
    for (int pass = 0; pass < 2; ++pass) {
        uint64_t block = first_block;
        uint64_t left = total_blocks - first_block;
        uint32_t filled = 0;
        while (left) {
            hfs_ext_key_t k{};
            k.key_len = static_cast<uint16_t>(t->kind == HFS_KIND_HFS ? 7 : 10);
            k.fork_type = fork_type;
            k.file_id = file_id;
            k.start_block = static_cast<uint32_t>(block);
            if (t->kind == HFS_KIND_HFS && block > 0xFFFF) return ARCERR_BAD_FORMAT;
            auto* r = static_cast<const hfs_ext_rec_t*>(btree_find(t->root, &k, hfs_extents_key_compare, nullptr, ctx));
            if (!r || r->extents[0].start == 0) {
                host_free(out, ctx);
                return ARCERR_BAD_FORMAT;
            }
            uint64_t before = left;
            for (uint32_t i = 0; i < per_record && r->extents[i].start != 0 && left; ++i) {
                uint32_t c = r->extents[i].count;
                if (c == 0 || c > left) {
                    host_free(out, ctx);
                    return ARCERR_BAD_FORMAT;
                }
                if (out) out[filled] = r->extents[i];
                ++filled;
                block += c;
                left -= c;
            }
            if (left == before) {
                host_free(out, ctx);
                return ARCERR_BAD_FORMAT;
            }
        }
        if (pass == 0) {
            n = filled;
            if (n == 0 || n > total_blocks) return ARCERR_BAD_FORMAT;
            out = static_cast<hfs_extent_t*>(host_calloc(n, sizeof(hfs_extent_t), ctx));
            if (!out) return ARCERR_NO_MEMORY;
        }
    }
    *list = out;
    *count = n;
    return ARCERR_OK;
}

int hfs_attr_lookup(const hfs_tree_t* t, uint32_t file_id, const char* name, uint32_t name_len, uint8_t** data,
                    uint32_t* len, host_ctx_t* ctx) {
    if (!t || !name || !data || !len || name_len > 127) return ARCERR_BAD_HANDLE;
    *data = nullptr;
    *len = 0;
    struct {
        hfs_attr_key_t head;
        uint16_t more[127];
    } k{};
    k.head.file_id = file_id;
    k.head.name_len = static_cast<uint16_t>(name_len);
    uint16_t* units = k.head.name;
    for (uint32_t i = 0; i < name_len; ++i) units[i] = static_cast<uint16_t>(static_cast<int8_t>(name[i]));
    auto* r = static_cast<const hfs_attr_rec_t*>(btree_find(t->root, &k.head, hfs_attr_key_compare, nullptr, ctx));
    if (!r) return ARCERR_BAD_FORMAT;
    if (r->type != HFS_ATTR_INLINE || r->size == 0) return ARCERR_OK;  // fork and extents records: length 0
    if (!r->data) return ARCERR_BAD_FORMAT;
    *data = static_cast<uint8_t*>(host_malloc(r->size, ctx));
    if (!*data) return ARCERR_NO_MEMORY;
    std::memcpy(*data, r->data, r->size);
    *len = r->size;
    return ARCERR_OK;
}
