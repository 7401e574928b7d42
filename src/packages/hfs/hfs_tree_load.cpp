// Loading a B-tree whole: from the root node down, index records become inner
// nodes and leaf records become leaves of an ordered tree, each node read
// once. Every node is sized by its record count, and every record's fixed
// part is checked against the node before it is parsed.
#include <cstddef>
#include <cstring>

#include "packages/hfs/hfs_tree.h"
#include "util/host_mem.h"
#include "util/le.h"

namespace {

constexpr uint32_t kVariableIndexKeys = 0x4;
constexpr uint32_t kMaxInline = 1u << 20;
constexpr uint32_t kMaxDepth = 64;

struct Loader {
    hfs_tree_t* tree;
    const hfs_fork_t* fork;
    host_file_t* f;
    host_ctx_t* ctx;
    uint8_t* visited;     // one bit per node number below node_limit
    uint64_t node_limit;
    uint32_t max_depth;
    btree_cmp_fn cmp;
};

// A record of a node: start and length, checked against the node.
struct Span {
    uint32_t at;
    uint32_t len;
};

bool is_plus(const hfs_tree_t* t) { return t->kind != HFS_KIND_HFS; }

void free_cat_key(void* p, host_ctx_t* ctx) { host_free(p, ctx); }
void free_cat_rec(void* p, host_ctx_t* ctx) {
    if (!p) return;
    host_free(static_cast<hfs_cat_rec_t*>(p)->thread_name, ctx);
    host_free(p, ctx);
}
void free_attr_rec(void* p, host_ctx_t* ctx) {
    if (!p) return;
    host_free(static_cast<hfs_attr_rec_t*>(p)->data, ctx);
    host_free(p, ctx);
}
void free_plain(void* p, host_ctx_t* ctx) { host_free(p, ctx); }

item_free_fn value_free_of(uint32_t role) {
    switch (role) {
        case HFS_TREE_CATALOG: return free_cat_rec;
        case HFS_TREE_ATTRIBUTES: return free_attr_rec;
        default: return free_plain;
    }
}

int hfs_btree_read_node(Loader& L, uint32_t node, uint8_t* buf) {
    if (node >= L.node_limit) return HFS_OUT_OF_RANGE;
    uint8_t bit = static_cast<uint8_t>(1u << (node & 7));
    if (L.visited[node >> 3] & bit) return HFS_INVALID;  // a node reached twice: a loop or a shared child
    L.visited[node >> 3] |= bit;
    const uint64_t size = L.tree->node_size;
    return hfs_fork_read(L.fork, static_cast<uint64_t>(node) * size, size, buf, L.f, L.ctx);
}

int hfs_record_offset(const uint8_t* node, uint32_t size, uint32_t i, Span* out) {
    uint32_t off = rd_u16be(node + size - 2 - 2 * i);
    uint32_t next = rd_u16be(node + size - 4 - 2 * i);
    if (off >= size || next <= off || next > size) return HFS_INVALID;
    *out = {off, next - off};
    return HFS_OK;
}

// ---- keys --------------------------------------------------------------------

hfs_cat_key_t* new_cat_key(uint32_t key_len, uint32_t parent, const uint8_t* name, uint32_t n, bool wide,
                           host_ctx_t* ctx) {
    auto* k = static_cast<hfs_cat_key_t*>(
        host_calloc(1, offsetof(hfs_cat_key_t, name) + 2 * (n ? n : 1), ctx));
    if (!k) return nullptr;
    k->key_len = static_cast<uint16_t>(key_len);
    k->parent = parent;
    k->name_len = static_cast<uint16_t>(n);
    for (uint32_t i = 0; i < n; ++i) k->name[i] = static_cast<uint16_t>(wide ? rd_u16be(name + 2 * i) : name[i]);
    return k;
}

// A catalog key at the record; *data receives where the record's data (or an
// index record's child pointer, for variable keys) starts.
int parse_cat_key(const hfs_tree_t* t, const uint8_t* node, Span s, void** key, uint32_t* data, host_ctx_t* ctx) {
    const uint32_t size = t->node_size;
    const uint8_t* p = node + s.at;
    uint32_t key_len, parent, n, need;
    const uint8_t* name;
    if (is_plus(t)) {
        if (s.at + 8 > size) return HFS_INVALID;
        key_len = rd_u16be(p);
        parent = rd_u32be(p + 2);
        n = rd_u16be(p + 6);
        if (key_len < 6 || key_len > 516 || n > 255) return HFS_INVALID;
        need = 8 + 2 * n;
        name = p + 8;
        *data = s.at + key_len + 2;
    } else {
        if (s.at + 7 > size) return HFS_INVALID;
        key_len = p[0];
        parent = rd_u32be(p + 2);
        n = p[6];
        if (key_len < 6 || key_len > 37) return HFS_INVALID;
        need = 7 + n;
        name = p + 7;
        *data = s.at + ((key_len + 2) & ~1u);
    }
    if (s.at + need > size || need > s.len) return HFS_INVALID;
    *key = new_cat_key(key_len, parent, name, n, is_plus(t), ctx);
    return *key ? HFS_OK : HFS_NO_MEMORY;
}

int parse_ext_key(const hfs_tree_t* t, const uint8_t* node, Span s, void** key, uint32_t* data, host_ctx_t* ctx) {
    const uint8_t* p = node + s.at;
    hfs_ext_key_t k{};
    if (is_plus(t)) {
        if (s.len < 12 || s.at + 12 > t->node_size) return HFS_INVALID;
        k.key_len = static_cast<uint16_t>(rd_u16be(p));
        if (k.key_len > 10) return HFS_INVALID;
        k.fork_type = p[2];
        k.file_id = rd_u32be(p + 4);
        k.start_block = rd_u32be(p + 8);
        *data = s.at + k.key_len + 2;
    } else {
        if (s.len < 8 || s.at + 8 > t->node_size) return HFS_INVALID;
        k.key_len = p[0];
        if (k.key_len > 7) return HFS_INVALID;
        k.fork_type = p[1];
        k.file_id = rd_u32be(p + 2);
        k.start_block = rd_u16be(p + 6);
        *data = s.at + k.key_len + 1;
    }
    auto* out = static_cast<hfs_ext_key_t*>(host_calloc(1, sizeof k, ctx));
    if (!out) return HFS_NO_MEMORY;
    *out = k;
    *key = out;
    return HFS_OK;
}

int parse_attr_key(const hfs_tree_t* t, const uint8_t* node, Span s, void** key, uint32_t* data, host_ctx_t* ctx) {
    const uint8_t* p = node + s.at;
    if (s.at + 14 > t->node_size || s.len < 14) return HFS_INVALID;
    uint32_t key_len = rd_u16be(p), n = rd_u16be(p + 12);
    if (key_len < 12 || key_len > 266 || n > 127) return HFS_INVALID;
    if (s.at + 14 + 2 * n > t->node_size) return HFS_INVALID;
    auto* k = static_cast<hfs_attr_key_t*>(host_calloc(1, offsetof(hfs_attr_key_t, name) + 2 * (n ? n : 1), ctx));
    if (!k) return HFS_NO_MEMORY;
    k->key_len = static_cast<uint16_t>(key_len);
    k->file_id = rd_u32be(p + 4);
    k->start_block = rd_u32be(p + 8);
    k->name_len = static_cast<uint16_t>(n);
    for (uint32_t i = 0; i < n; ++i) k->name[i] = static_cast<uint16_t>(rd_u16be(p + 14 + 2 * i));
    *key = k;
    *data = s.at + key_len + 2;
    return HFS_OK;
}

int parse_key(const hfs_tree_t* t, const uint8_t* node, Span s, void** key, uint32_t* data, host_ctx_t* ctx) {
    switch (t->role) {
        case HFS_TREE_CATALOG: return parse_cat_key(t, node, s, key, data, ctx);
        case HFS_TREE_EXTENTS: return parse_ext_key(t, node, s, key, data, ctx);
        default: return parse_attr_key(t, node, s, key, data, ctx);
    }
}

// ---- leaf records -------------------------------------------------------------

void read_fork_plus(const uint8_t* p, hfs_fork_data_t* fd) {
    fd->logical_size = rd_u64be(p);
    fd->clump_size = rd_u32be(p + 8);
    fd->total_blocks = rd_u32be(p + 12);
    for (int i = 0; i < 8; ++i) fd->extents[i] = {rd_u32be(p + 16 + 8 * i), rd_u32be(p + 20 + 8 * i)};
}

void read_fork_hfs(uint32_t logical, const uint8_t* ext, hfs_fork_data_t* fd) {
    fd->logical_size = logical;
    fd->total_blocks = 0;
    for (int i = 0; i < 3; ++i) {
        fd->extents[i] = {rd_u16be(ext + 4 * i), rd_u16be(ext + 4 * i + 2)};
        fd->total_blocks += fd->extents[i].count;
    }
}

// Fixed parts of the catalog records.
constexpr uint32_t kPlusFolder = 88, kPlusFile = 248, kPlusThread = 10;
constexpr uint32_t kHfsFolder = 70, kHfsFile = 102, kHfsThread = 46;

int parse_cat_rec(const hfs_tree_t* t, const uint8_t* node, uint32_t d, void** value, host_ctx_t* ctx) {
    const uint32_t size = t->node_size;
    if (d + 2 > size) return HFS_INVALID;
    const uint8_t* p = node + d;
    const uint32_t room = size - d;
    auto* r = static_cast<hfs_cat_rec_t*>(host_calloc(1, sizeof(hfs_cat_rec_t), ctx));
    if (!r) return HFS_NO_MEMORY;
    int rc = HFS_OK;
    const uint8_t* thread_name = nullptr;
    if (is_plus(t)) {
        uint32_t type = rd_u16be(p);
        if (type == 1) {
            if (room < kPlusFolder) rc = HFS_INVALID;
            else r->id = rd_u32be(p + 8);
        } else if (type == 2) {
            if (room < kPlusFile) {
                rc = HFS_INVALID;
            } else {
                r->id = rd_u32be(p + 8);
                r->owner_flags = p[41];
                r->file_type = rd_u32be(p + 48);
                read_fork_plus(p + 88, &r->data);
                read_fork_plus(p + 168, &r->rsrc);
            }
        } else if (type == 3 || type == 4) {
            uint32_t n = room >= kPlusThread ? rd_u16be(p + 8) : 0;
            if (room < kPlusThread || n > 255 || room < kPlusThread + 2 * n) {
                rc = HFS_INVALID;
            } else {
                r->thread_parent = rd_u32be(p + 4);
                r->thread_name_len = static_cast<uint16_t>(n);
                thread_name = p + 10;
            }
        }
        r->kind = type >= 1 && type <= 4 ? static_cast<uint16_t>(type) : 0;
    } else {
        uint32_t type = p[0] + 256u * p[1];
        if (type == 1 || type == 256) {
            r->kind = HFS_REC_FOLDER;
            if (room < kHfsFolder) rc = HFS_INVALID;
            else r->id = rd_u32be(p + 6);
        } else if (type == 2 || type == 512) {
            r->kind = HFS_REC_FILE;
            if (room < kHfsFile) {
                rc = HFS_INVALID;
            } else {
                r->id = rd_u32be(p + 20);
                read_fork_hfs(rd_u32be(p + 26), p + 74, &r->data);
                read_fork_hfs(rd_u32be(p + 36), p + 86, &r->rsrc);
            }
        } else if (type == 3 || type == 4) {
            r->kind = static_cast<uint16_t>(type);
            uint32_t n = room >= kHfsThread ? p[14] : 0;
            if (room < kHfsThread || room < 15 + n) {
                rc = HFS_INVALID;
            } else {
                r->thread_parent = rd_u32be(p + 10);
                r->thread_name_len = static_cast<uint16_t>(n);
                thread_name = p + 15;
            }
        }
    }
    if (rc == HFS_OK && thread_name && r->thread_name_len) {
        uint32_t n = r->thread_name_len;
        r->thread_name = static_cast<uint16_t*>(host_calloc(n, 2, ctx));
        if (!r->thread_name) rc = HFS_NO_MEMORY;
        else
            for (uint32_t i = 0; i < n; ++i)
                r->thread_name[i] = static_cast<uint16_t>(is_plus(t) ? rd_u16be(thread_name + 2 * i) : thread_name[i]);
    }
    if (rc != HFS_OK) {
        free_cat_rec(r, ctx);
        return rc;
    }
    *value = r;
    return HFS_OK;
}

int parse_ext_rec(const hfs_tree_t* t, const uint8_t* node, Span s, uint32_t d, void** value, host_ctx_t* ctx) {
    const uint32_t fixed = is_plus(t) ? 64 : 12;
    const uint32_t key_len = d - s.at - (is_plus(t) ? 2 : 1);
    if (s.at + key_len + (is_plus(t) ? 66u : 13u) > t->node_size || d + fixed > t->node_size) return HFS_INVALID;
    auto* r = static_cast<hfs_ext_rec_t*>(host_calloc(1, sizeof(hfs_ext_rec_t), ctx));
    if (!r) return HFS_NO_MEMORY;
    const uint8_t* p = node + d;
    if (is_plus(t)) {
        for (int i = 0; i < 8; ++i) r->extents[i] = {rd_u32be(p + 8 * i), rd_u32be(p + 8 * i + 4)};
    } else {
        for (int i = 0; i < 3; ++i) r->extents[i] = {rd_u16be(p + 4 * i), rd_u16be(p + 4 * i + 2)};
    }
    *value = r;
    return HFS_OK;
}

int parse_attr_rec(const hfs_tree_t* t, const uint8_t* node, uint32_t d, void** value, host_ctx_t* ctx) {
    const uint32_t size = t->node_size;
    if (d + 4 > size) return HFS_INVALID;
    const uint8_t* p = node + d;
    uint32_t type = rd_u32be(p);
    hfs_attr_rec_t rec{};
    rec.type = type;
    if (type == HFS_ATTR_INLINE) {
        if (d + 16 > size) return HFS_INVALID;
        rec.size = rd_u32be(p + 12);
        if (rec.size > kMaxInline || rec.size > size - d - 16) return HFS_INVALID;
    } else if (type == HFS_ATTR_FORK) {
        if (size - d < 88) return HFS_INVALID;
    } else if (type == HFS_ATTR_EXTENTS) {
        if (size - d < 72) return HFS_INVALID;
    } else {
        return HFS_INVALID;
    }
    auto* r = static_cast<hfs_attr_rec_t*>(host_calloc(1, sizeof(hfs_attr_rec_t), ctx));
    if (!r) return HFS_NO_MEMORY;
    *r = rec;
    if (rec.size) {
        r->data = static_cast<uint8_t*>(host_malloc(rec.size, ctx));
        if (!r->data) {
            host_free(r, ctx);
            return HFS_NO_MEMORY;
        }
        std::memcpy(r->data, p + 16, rec.size);
    }
    *value = r;
    return HFS_OK;
}

int parse_leaf(const hfs_tree_t* t, const uint8_t* node, Span s, uint32_t d, void** value, host_ctx_t* ctx) {
    switch (t->role) {
        case HFS_TREE_CATALOG: return parse_cat_rec(t, node, d, value, ctx);
        case HFS_TREE_EXTENTS: return parse_ext_rec(t, node, s, d, value, ctx);
        default: return parse_attr_rec(t, node, d, value, ctx);
    }
}

// Where an index record's child node number lies.
uint32_t child_pointer_at(const hfs_tree_t* t, Span s, uint32_t data) {
    if (t->role == HFS_TREE_CATALOG) {
        if (!is_plus(t)) return s.at + t->max_key_len + 1;
        if (!(t->attributes & kVariableIndexKeys)) return s.at + t->max_key_len + 2;
    }
    return data;
}

// ---- nodes ---------------------------------------------------------------------

// The 14-byte descriptor at the start of every node: links, kind (-1 leaf,
// 0 index, 1 header, 2 map), height and record count.
struct NodeDescriptor {
    uint32_t forward, backward;
    int8_t kind;
    uint8_t height;
    uint16_t records;
};

NodeDescriptor hfs_parse_node_descriptor(const uint8_t* node) {
    NodeDescriptor d{};
    d.forward = rd_u32be(node);
    d.backward = rd_u32be(node + 4);
    d.kind = static_cast<int8_t>(node[8]);
    d.height = node[9];
    d.records = static_cast<uint16_t>(rd_u16be(node + 10));
    return d;
}

int fill(Loader& L, const uint8_t* node, btree_node_t* parent, uint32_t depth);

int add_index_child(Loader& L, void* key, uint32_t child, btree_node_t* parent, uint32_t depth) {
    host_ctx_t* ctx = L.ctx;
    const uint32_t size = L.tree->node_size;
    HostBuf buf(ctx);
    if (!buf.alloc(size)) {
        host_free(key, ctx);
        return HFS_NO_MEMORY;
    }
    int rc = hfs_btree_read_node(L, child, buf.data());
    if (rc != HFS_OK) {
        host_free(key, ctx);
        return rc;
    }
    uint32_t count = hfs_parse_node_descriptor(buf.data()).records;
    btree_node_t* inner = btree_node_create(key, count ? count : 1, ctx);
    if (!inner) {
        host_free(key, ctx);
        return HFS_NO_MEMORY;
    }
    if (btree_add_child(nullptr, parent, inner, L.cmp, nullptr, ctx) != 0) {
        btree_node_free(inner, nullptr, free_plain, ctx);
        return HFS_INVALID;
    }
    return fill(L, buf.data(), inner, depth + 1);
}

// Adds the records of a node already read to parent, which stands for it.
int fill(Loader& L, const uint8_t* node, btree_node_t* parent, uint32_t depth) {
    const hfs_tree_t* t = L.tree;
    host_ctx_t* ctx = L.ctx;
    const uint32_t size = t->node_size;
    if (depth > L.max_depth) return HFS_INVALID;
    const NodeDescriptor desc = hfs_parse_node_descriptor(node);
    const int8_t kind = desc.kind;
    const uint32_t count = desc.records;
    if (2 * count + 2 > size || 14 + 2 * count > size) return HFS_INVALID;
    if (kind != -1 && kind != 0) return HFS_OK;
    if (count > parent->capacity) return HFS_INVALID;
    for (uint32_t i = 0; i < count; ++i) {
        Span s{};
        int rc = hfs_record_offset(node, size, i, &s);
        if (rc != HFS_OK) return rc;
        void* key = nullptr;
        uint32_t data = 0;
        rc = parse_key(t, node, s, &key, &data, ctx);
        if (rc != HFS_OK) return rc;
        if (kind == -1) {
            void* value = nullptr;
            rc = parse_leaf(t, node, s, data, &value, ctx);
            if (rc != HFS_OK) {
                host_free(key, ctx);
                return rc;
            }
            btree_node_t* leaf = btree_leaf_create(key, value, ctx);
            if (!leaf) {
                value_free_of(t->role)(value, ctx);
                host_free(key, ctx);
                return HFS_NO_MEMORY;
            }
            if (btree_add_child(nullptr, parent, leaf, L.cmp, nullptr, ctx) != 0) {
                btree_node_free(leaf, value_free_of(t->role), free_plain, ctx);
                return HFS_INVALID;
            }
        } else {
            const uint32_t at = child_pointer_at(t, s, data);
            if (at < s.at || at + 4 > s.at + s.len) {
                host_free(key, ctx);
                return HFS_INVALID;
            }
            rc = add_index_child(L, key, rd_u32be(node + at), parent, depth);
            if (rc != HFS_OK) return rc;
        }
    }
    return HFS_OK;
}

btree_cmp_fn comparator_of(const hfs_tree_t* t) {
    switch (t->role) {
        case HFS_TREE_CATALOG: return hfs_catalog_comparator(t);
        case HFS_TREE_EXTENTS: return hfs_extents_key_compare;
        default: return hfs_attr_key_compare;
    }
}

void destroy(hfs_tree_t* t, host_ctx_t* ctx) {
    if (t->root) btree_destroy(t->root, value_free_of(t->role), free_cat_key, ctx);
    host_free(t, ctx);
}

// The header record (the first record of node 0, behind its descriptor): the
// fields the loader uses.
void hfs_parse_header_record(const uint8_t* h, hfs_tree_t* t) {
    t->depth = rd_u16be(h);
    t->root_node = rd_u32be(h + 2);
    t->node_size = rd_u16be(h + 18);
    t->max_key_len = rd_u16be(h + 20);
    t->total_nodes = rd_u32be(h + 22);
    t->compare_type = h[37];
    t->attributes = rd_u32be(h + 38);
}

int load(hfs_tree_t* t, const hfs_fork_t* fork, host_file_t* f, host_ctx_t* ctx) {
    uint8_t head[120];
    int rc = hfs_fork_read(fork, 0, sizeof head, head, f, ctx);
    if (rc != HFS_OK) return rc;
    hfs_parse_header_record(head + 14, t);
    const bool big_nodes = t->role == HFS_TREE_ATTRIBUTES || (t->role == HFS_TREE_CATALOG && is_plus(t));
    if (t->node_size < (big_nodes ? 4096u : 512u) || t->node_size > 32768) return HFS_INVALID;

    Loader L{};
    L.tree = t;
    L.fork = fork;
    L.f = f;
    L.ctx = ctx;
    L.cmp = comparator_of(t);
    L.max_depth = t->depth >= 1 && t->depth <= kMaxDepth ? t->depth : kMaxDepth;
    // Nodes past the fork cannot be read; past the volume neither.
    uint64_t limit = fork->logical_size / t->node_size;
    uint64_t by_volume = fork->volume_size / t->node_size + 1;
    if (limit > by_volume) limit = by_volume;
    if (limit > 0xFFFFFFFFull) limit = 0xFFFFFFFFull;
    L.node_limit = limit;
    HostBuf visited(ctx), node(ctx);
    if (!visited.alloc(limit / 8 + 1, true) || !node.alloc(t->node_size)) return HFS_NO_MEMORY;
    L.visited = visited.data();

    rc = hfs_btree_read_node(L, t->root_node, node.data());
    if (rc != HFS_OK) return rc;
    uint32_t count = hfs_parse_node_descriptor(node.data()).records;
    void* root_key = host_calloc(1, sizeof(hfs_attr_key_t), ctx);  // zeroed: fits every key type
    if (!root_key) return HFS_NO_MEMORY;
    t->root = btree_node_create(root_key, count ? count : 1, ctx);
    if (!t->root) {
        host_free(root_key, ctx);
        return HFS_NO_MEMORY;
    }
    return fill(L, node.data(), t->root, 0);
}

}  // namespace

int hfs_tree_open(hfs_tree_t** out, hfs_tree_role role, const hfs_fork_t* fork, uint32_t kind, host_file_t* f,
                  host_ctx_t* ctx) {
    if (!out || !fork || !ctx) return HFS_BAD_ARGUMENT;
    *out = nullptr;
    auto* t = static_cast<hfs_tree_t*>(host_calloc(1, sizeof(hfs_tree_t), ctx));
    if (!t) return HFS_NO_MEMORY;
    t->kind = kind;
    t->role = role;
    int rc = load(t, fork, f, ctx);
    if (rc == HFS_OK && role == HFS_TREE_CATALOG) {
        // The first leaf: the leftmost node of the deepest level.
        btree_node_t* n = t->root;
        while (n && !n->leaf) n = n->child_count ? n->child_nodes[0] : nullptr;
        if (!n) rc = HFS_INVALID;
        t->cursor = n;
    }
    if (rc != HFS_OK) {
        destroy(t, ctx);
        return rc;
    }
    *out = t;
    return HFS_OK;
}

int hfs_tree_close(hfs_tree_t* tree, host_ctx_t* ctx) {
    if (!tree || !ctx) return HFS_BAD_ARGUMENT;
    destroy(tree, ctx);
    return HFS_OK;
}
