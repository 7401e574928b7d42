// Loading a B-tree whole: from the root node down, index records become inner
// nodes and leaf records become leaves of an ordered tree, each node read
// once. Every node is sized by its record count, and every record's fixed
// part is checked against the node before it is parsed.
#include <cstddef>
#include <cstring>

#include "packages/hfs/hfs_tree.h"
#include "util/host_mem.h"
#include "util/byte_view.h"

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
    if (node >= L.node_limit) return ARCERR_UNEXPECTED_EOF;
    uint8_t bit = static_cast<uint8_t>(1u << (node & 7));
    if (L.visited[node >> 3] & bit) return ARCERR_BAD_FORMAT;  // a node reached twice: a loop or a shared child
    L.visited[node >> 3] |= bit;
    const uint64_t size = L.tree->node_size;
    return hfs_fork_read(L.fork, static_cast<uint64_t>(node) * size, size, buf, L.f, L.ctx);
}

// A cursor over the node from byte at to its end; a failed one when at lies
// past the node.
ByteCursor cursor_at(const uint8_t* node, uint32_t size, uint32_t at) {
    if (at <= size) return ByteCursor(node + at, size - at);
    ByteCursor none(node, 0);
    none.skip(1);
    return none;
}

int hfs_record_offset(const uint8_t* node, uint32_t size, uint32_t i, Span* out) {
    // The offsets run backwards from the node's end: record i's, then i + 1's
    // (the end of record i) just before it.
    ByteCursor c = cursor_at(node, size, size - 4 - 2 * i);
    uint32_t next = c.u16be();
    uint32_t off = c.u16be();
    if (!c.ok() || off >= size || next <= off || next > size) return ARCERR_BAD_FORMAT;
    *out = {off, next - off};
    return ARCERR_OK;
}

// ---- keys --------------------------------------------------------------------

// name stands at the key's name, whose n units the caller checked are there.
hfs_cat_key_t* new_cat_key(uint32_t key_len, uint32_t parent, ByteCursor name, uint32_t n, bool wide,
                           host_ctx_t* ctx) {
    auto* k = static_cast<hfs_cat_key_t*>(
        host_calloc(1, offsetof(hfs_cat_key_t, name) + 2 * (n ? n : 1), ctx));
    if (!k) return nullptr;
    k->key_len = static_cast<uint16_t>(key_len);
    k->parent = parent;
    k->name_len = static_cast<uint16_t>(n);
    for (uint32_t i = 0; i < n; ++i) k->name[i] = static_cast<uint16_t>(wide ? name.u16be() : name.u8());
    return k;
}

// A catalog key at the record; *data receives where the record's data (or an
// index record's child pointer, for variable keys) starts. An HFS+ leaf key
// holds its name and nothing more: a length that says otherwise would move
// the record's data off its fields.
int parse_cat_key(const hfs_tree_t* t, const uint8_t* node, Span s, bool leaf, void** key, uint32_t* data,
                  host_ctx_t* ctx) {
    const uint32_t size = t->node_size;
    ByteCursor c = cursor_at(node, size, s.at);
    uint32_t key_len, parent, n, need;
    if (is_plus(t)) {
        if (s.at + 8 > size) return ARCERR_BAD_FORMAT;
        key_len = c.u16be();
        parent = c.u32be();
        n = c.u16be();
        if (key_len < 6 || key_len > 516 || n > 255) return ARCERR_BAD_FORMAT;
        if (leaf && key_len != 6 + 2 * n) return ARCERR_BAD_FORMAT;
        need = 8 + 2 * n;
        *data = s.at + key_len + 2;
    } else {
        if (s.at + 7 > size) return ARCERR_BAD_FORMAT;
        key_len = c.u8();
        c.skip(1);
        parent = c.u32be();
        n = c.u8();
        if (key_len < 6 || key_len > 37) return ARCERR_BAD_FORMAT;
        need = 7 + n;
        *data = s.at + ((key_len + 2) & ~1u);
    }
    if (!c.ok() || s.at + need > size || need > s.len) return ARCERR_BAD_FORMAT;
    *key = new_cat_key(key_len, parent, c, n, is_plus(t), ctx);
    return *key ? ARCERR_OK : ARCERR_NO_MEMORY;
}

int parse_ext_key(const hfs_tree_t* t, const uint8_t* node, Span s, void** key, uint32_t* data, host_ctx_t* ctx) {
    ByteCursor c = cursor_at(node, t->node_size, s.at);
    hfs_ext_key_t k{};
    if (is_plus(t)) {
        if (s.len < 12 || s.at + 12 > t->node_size) return ARCERR_BAD_FORMAT;
        k.key_len = static_cast<uint16_t>(c.u16be());
        if (k.key_len > 10) return ARCERR_BAD_FORMAT;
        k.fork_type = static_cast<uint8_t>(c.u8());
        c.skip(1);
        k.file_id = c.u32be();
        k.start_block = c.u32be();
        *data = s.at + k.key_len + 2;
    } else {
        if (s.len < 8 || s.at + 8 > t->node_size) return ARCERR_BAD_FORMAT;
        k.key_len = static_cast<uint16_t>(c.u8());
        if (k.key_len > 7) return ARCERR_BAD_FORMAT;
        k.fork_type = static_cast<uint8_t>(c.u8());
        k.file_id = c.u32be();
        k.start_block = c.u16be();
        *data = s.at + k.key_len + 1;
    }
    if (!c.ok()) return ARCERR_BAD_FORMAT;
    auto* out = static_cast<hfs_ext_key_t*>(host_calloc(1, sizeof k, ctx));
    if (!out) return ARCERR_NO_MEMORY;
    *out = k;
    *key = out;
    return ARCERR_OK;
}

int parse_attr_key(const hfs_tree_t* t, const uint8_t* node, Span s, void** key, uint32_t* data, host_ctx_t* ctx) {
    if (s.at + 14 > t->node_size || s.len < 14) return ARCERR_BAD_FORMAT;
    ByteCursor c = cursor_at(node, t->node_size, s.at);
    const uint32_t key_len = c.u16be();
    c.skip(2);  // pad
    const uint32_t file_id = c.u32be(), start_block = c.u32be(), n = c.u16be();
    if (!c.ok() || key_len < 12 || key_len > 266 || n > 127) return ARCERR_BAD_FORMAT;
    if (s.at + 14 + 2 * n > t->node_size) return ARCERR_BAD_FORMAT;
    auto* k = static_cast<hfs_attr_key_t*>(host_calloc(1, offsetof(hfs_attr_key_t, name) + 2 * (n ? n : 1), ctx));
    if (!k) return ARCERR_NO_MEMORY;
    k->key_len = static_cast<uint16_t>(key_len);
    k->file_id = file_id;
    k->start_block = start_block;
    k->name_len = static_cast<uint16_t>(n);
    for (uint32_t i = 0; i < n; ++i) k->name[i] = static_cast<uint16_t>(c.u16be());
    *key = k;
    *data = s.at + key_len + 2;
    return ARCERR_OK;
}

int parse_key(const hfs_tree_t* t, const uint8_t* node, Span s, bool leaf, void** key, uint32_t* data,
              host_ctx_t* ctx) {
    switch (t->role) {
        case HFS_TREE_CATALOG: return parse_cat_key(t, node, s, leaf, key, data, ctx);
        case HFS_TREE_EXTENTS: return parse_ext_key(t, node, s, key, data, ctx);
        default: return parse_attr_key(t, node, s, key, data, ctx);
    }
}

// ---- leaf records -------------------------------------------------------------

constexpr uint32_t kForkRecord = 80;

// The fork record at rec (kForkRecord bytes the caller took from its record).
void read_fork_plus(const uint8_t* rec, hfs_fork_data_t* fd) {
    ByteCursor c(rec, kForkRecord);
    hfs_parse_fork(c, fd);
}

// Fixed parts of the catalog records.
constexpr uint32_t kPlusFolder = 88, kPlusFile = 248, kPlusThread = 10;
constexpr uint32_t kHfsFolder = 70, kHfsFile = 102, kHfsThread = 46;

// An HFS+ catalog record (big-endian, a 16-bit type) at c, room bytes left
// in the record: its fields into r, its thread name's place into *thread_name.
int read_cat_plus(ByteCursor& c, uint32_t room, hfs_cat_rec_t* r, ByteCursor* thread_name) {
    int rc = ARCERR_OK;
    uint32_t type = c.u16be();
    if (type == 1) {
        if (room < kPlusFolder) {
            rc = ARCERR_BAD_FORMAT;
        } else {
            c.seek(8);
            r->id = c.u32be();
        }
    } else if (type == 2) {
        if (room < kPlusFile) {
            rc = ARCERR_BAD_FORMAT;
        } else {
            c.seek(8);
            r->id = c.u32be();
            c.seek(41);  // the BSD info's owner flags
            r->owner_flags = static_cast<uint8_t>(c.u8());
            c.seek(48);  // the Finder info's file type
            r->file_type = c.u32be();
            c.seek(88);
            const uint8_t* data = c.view(kForkRecord);
            const uint8_t* rsrc = c.view(kForkRecord);
            if (c.ok()) {
                read_fork_plus(data, &r->data);
                read_fork_plus(rsrc, &r->rsrc);
            }
        }
    } else if (type == 3 || type == 4) {
        c.seek(4);
        const uint32_t parent = room >= kPlusThread ? c.u32be() : 0;
        const uint32_t n = room >= kPlusThread ? c.u16be() : 0;
        if (room < kPlusThread || n > 255 || room < kPlusThread + 2 * n) {
            rc = ARCERR_BAD_FORMAT;
        } else {
            r->thread_parent = parent;
            r->thread_name_len = static_cast<uint16_t>(n);
            *thread_name = c;
        }
    } else {
        rc = ARCERR_BAD_FORMAT;  // an HFS+ catalog holds no other kind of record
    }
    r->kind = type >= 1 && type <= 4 ? static_cast<uint16_t>(type) : 0;
    return rc;
}

// An HFS catalog record, as read_cat_plus.
int read_cat_hfs(ByteCursor& c, uint32_t room, uint32_t block_size, hfs_cat_rec_t* r, ByteCursor* thread_name) {
    int rc = ARCERR_OK;
    // The record type byte, then a reserved one. The type byte decides: a
    // reserved byte that is not 0 takes nothing from a record (hls lists
    // such a file and hcopy copies it). A type byte of 0 with the kind in
    // the reserved byte (256 folder, 512 file) is read as that kind.
    const uint32_t type_byte = c.u8(), reserved = c.u8();
    const uint32_t type = type_byte ? type_byte : reserved << 8;
    if (type == 1 || type == 256) {
        r->kind = HFS_REC_FOLDER;
        if (room < kHfsFolder) {
            rc = ARCERR_BAD_FORMAT;
        } else {
            c.seek(4);
            r->valence = c.u16be();
            r->id = c.u32be();
        }
    } else if (type == 2 || type == 512) {
        r->kind = HFS_REC_FILE;
        if (room < kHfsFile) {
            rc = ARCERR_BAD_FORMAT;
        } else {
            c.seek(2);
            r->hfs_flags = static_cast<uint8_t>(c.u8());
            c.seek(20);
            r->id = c.u32be();
            c.seek(26);
            const uint32_t data_size = c.u32be(), data_physical = c.u32be();
            c.seek(36);
            const uint32_t rsrc_size = c.u32be(), rsrc_physical = c.u32be();
            c.seek(74);
            hfs_parse_classic_fork(c, data_size, data_physical, block_size, &r->data);
            hfs_parse_classic_fork(c, rsrc_size, rsrc_physical, block_size, &r->rsrc);
        }
    } else if (type == 3 || type == 4) {
        r->kind = static_cast<uint16_t>(type);
        c.seek(10);
        const uint32_t parent = room >= kHfsThread ? c.u32be() : 0;
        const uint32_t n = room >= kHfsThread ? c.u8() : 0;
        if (room < kHfsThread || room < 15 + n) {
            rc = ARCERR_BAD_FORMAT;
        } else {
            r->thread_parent = parent;
            r->thread_name_len = static_cast<uint16_t>(n);
            *thread_name = c;
        }
    } else {
        rc = ARCERR_BAD_FORMAT;  // nor does an HFS catalog hold any other kind
    }
    return rc;
}

// A catalog leaf record: its data at d, behind key, within the record s.
// Every field read lies inside the record: a key length that runs on past it,
// or a record too short for its kind, is damage, not another kind of record.
int parse_cat_rec(const hfs_tree_t* t, const uint8_t* node, Span s, uint32_t d, const hfs_cat_key_t* key,
                  void** value, host_ctx_t* ctx) {
    const uint32_t end = s.at + s.len;  // within the node: hfs_record_offset checked it
    if (d > end || end - d < 2) return ARCERR_BAD_FORMAT;
    ByteCursor c = cursor_at(node, end, d);
    const uint32_t room = end - d;
    auto* r = static_cast<hfs_cat_rec_t*>(host_calloc(1, sizeof(hfs_cat_rec_t), ctx));
    if (!r) return ARCERR_NO_MEMORY;
    ByteCursor thread_name(node, 0);
    int rc = is_plus(t) ? read_cat_plus(c, room, r, &thread_name)
                         : read_cat_hfs(c, room, t->block_size, r, &thread_name);
    if (rc == ARCERR_OK && !c.ok()) rc = ARCERR_BAD_FORMAT;
    // A thread is keyed by its item's ID alone; the catalog's walk finds
    // items by such keys.
    const bool thread = r->kind == HFS_REC_FOLDER_THREAD || r->kind == HFS_REC_FILE_THREAD;
    if (rc == ARCERR_OK && is_plus(t) && thread && key->name_len) rc = ARCERR_BAD_FORMAT;
    if (rc == ARCERR_OK && r->thread_name_len) {
        uint32_t n = r->thread_name_len;
        r->thread_name = static_cast<uint16_t*>(host_calloc(n, 2, ctx));
        if (!r->thread_name) rc = ARCERR_NO_MEMORY;
        else
            for (uint32_t i = 0; i < n; ++i)
                r->thread_name[i] = static_cast<uint16_t>(is_plus(t) ? thread_name.u16be() : thread_name.u8());
    }
    if (rc != ARCERR_OK) {
        free_cat_rec(r, ctx);
        return rc;
    }
    *value = r;
    return ARCERR_OK;
}

int parse_ext_rec(const hfs_tree_t* t, const uint8_t* node, Span s, uint32_t d, void** value, host_ctx_t* ctx) {
    const uint32_t fixed = is_plus(t) ? 64 : 12;
    const uint32_t key_len = d - s.at - (is_plus(t) ? 2 : 1);
    if (s.at + key_len + (is_plus(t) ? 66u : 13u) > t->node_size || d + fixed > t->node_size) return ARCERR_BAD_FORMAT;
    hfs_ext_rec_t rec{};
    ByteCursor c = cursor_at(node, t->node_size, d);
    const int count = is_plus(t) ? 8 : 3;
    for (int i = 0; i < count; ++i) {
        rec.extents[i].start = is_plus(t) ? c.u32be() : c.u16be();
        rec.extents[i].count = is_plus(t) ? c.u32be() : c.u16be();
    }
    if (!c.ok()) return ARCERR_BAD_FORMAT;
    auto* r = static_cast<hfs_ext_rec_t*>(host_calloc(1, sizeof(hfs_ext_rec_t), ctx));
    if (!r) return ARCERR_NO_MEMORY;
    *r = rec;
    *value = r;
    return ARCERR_OK;
}

int parse_attr_rec(const hfs_tree_t* t, const uint8_t* node, uint32_t d, void** value, host_ctx_t* ctx) {
    const uint32_t size = t->node_size;
    if (d + 4 > size) return ARCERR_BAD_FORMAT;
    ByteCursor c = cursor_at(node, size, d);
    uint32_t type = c.u32be();
    hfs_attr_rec_t rec{};
    rec.type = type;
    const uint8_t* inline_data = nullptr;
    if (type == HFS_ATTR_INLINE) {
        if (d + 16 > size) return ARCERR_BAD_FORMAT;
        c.seek(12);
        rec.size = c.u32be();
        if (rec.size > kMaxInline || rec.size > size - d - 16) return ARCERR_BAD_FORMAT;
        inline_data = c.view(rec.size);
        if (!c.ok()) return ARCERR_BAD_FORMAT;
    } else if (type == HFS_ATTR_FORK) {
        if (size - d < 88) return ARCERR_BAD_FORMAT;
    } else if (type == HFS_ATTR_EXTENTS) {
        if (size - d < 72) return ARCERR_BAD_FORMAT;
    } else {
        return ARCERR_BAD_FORMAT;
    }
    auto* r = static_cast<hfs_attr_rec_t*>(host_calloc(1, sizeof(hfs_attr_rec_t), ctx));
    if (!r) return ARCERR_NO_MEMORY;
    *r = rec;
    if (rec.size) {
        r->data = static_cast<uint8_t*>(host_malloc(rec.size, ctx));
        if (!r->data) {
            host_free(r, ctx);
            return ARCERR_NO_MEMORY;
        }
        std::memcpy(r->data, inline_data, rec.size);
    }
    *value = r;
    return ARCERR_OK;
}

int parse_leaf(const hfs_tree_t* t, const uint8_t* node, Span s, uint32_t d, const void* key, void** value,
               host_ctx_t* ctx) {
    switch (t->role) {
        case HFS_TREE_CATALOG:
            return parse_cat_rec(t, node, s, d, static_cast<const hfs_cat_key_t*>(key), value, ctx);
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

// Nodes are at least 512 bytes (load checks the node size), so the
// descriptor is always there.
NodeDescriptor hfs_parse_node_descriptor(const uint8_t* node, uint32_t size) {
    ByteCursor c(node, size);
    NodeDescriptor d{};
    d.forward = c.u32be();
    d.backward = c.u32be();
    d.kind = static_cast<int8_t>(c.u8());
    d.height = static_cast<uint8_t>(c.u8());
    d.records = static_cast<uint16_t>(c.u16be());
    return d;
}

int fill(Loader& L, const uint8_t* node, btree_node_t* parent, uint32_t depth);

int add_index_child(Loader& L, void* key, uint32_t child, btree_node_t* parent, uint32_t depth) {
    host_ctx_t* ctx = L.ctx;
    const uint32_t size = L.tree->node_size;
    HostBuf buf(ctx);
    if (!buf.alloc(size)) {
        host_free(key, ctx);
        return ARCERR_NO_MEMORY;
    }
    int rc = hfs_btree_read_node(L, child, buf.data());
    if (rc != ARCERR_OK) {
        host_free(key, ctx);
        return rc;
    }
    uint32_t count = hfs_parse_node_descriptor(buf.data(), size).records;
    btree_node_t* inner = btree_node_create(key, count ? count : 1, ctx);
    if (!inner) {
        host_free(key, ctx);
        return ARCERR_NO_MEMORY;
    }
    if (btree_add_child(nullptr, parent, inner, L.cmp, nullptr, ctx) != 0) {
        btree_node_free(inner, nullptr, free_plain, ctx);
        return ARCERR_BAD_FORMAT;
    }
    return fill(L, buf.data(), inner, depth + 1);
}

// Adds the records of a node already read to parent, which stands for it.
int fill(Loader& L, const uint8_t* node, btree_node_t* parent, uint32_t depth) {
    const hfs_tree_t* t = L.tree;
    host_ctx_t* ctx = L.ctx;
    const uint32_t size = t->node_size;
    if (depth > L.max_depth) return ARCERR_BAD_FORMAT;
    const NodeDescriptor desc = hfs_parse_node_descriptor(node, size);
    const int8_t kind = desc.kind;
    const uint32_t count = desc.records;
    if (2 * count + 2 > size || 14 + 2 * count > size) return ARCERR_BAD_FORMAT;
    if (kind != -1 && kind != 0) return ARCERR_OK;
    if (count > parent->capacity) return ARCERR_BAD_FORMAT;
    for (uint32_t i = 0; i < count; ++i) {
        Span s{};
        int rc = hfs_record_offset(node, size, i, &s);
        if (rc != ARCERR_OK) return rc;
        void* key = nullptr;
        uint32_t data = 0;
        // A catalog leaf record that cannot be read is left out and the
        // catalog marked damaged: the walk hands out every other item and
        // then says so. A node that cannot be read refuses the tree.
        const bool item = kind == -1 && t->role == HFS_TREE_CATALOG;
        rc = parse_key(t, node, s, kind == -1, &key, &data, ctx);
        if (rc == ARCERR_BAD_FORMAT && item) {
            L.tree->damaged = 1;
            continue;
        }
        if (rc != ARCERR_OK) return rc;
        if (kind == -1) {
            void* value = nullptr;
            rc = parse_leaf(t, node, s, data, key, &value, ctx);
            if (rc != ARCERR_OK) host_free(key, ctx);
            if (rc == ARCERR_BAD_FORMAT && item) {
                L.tree->damaged = 1;
                continue;
            }
            if (rc != ARCERR_OK) return rc;
            btree_node_t* leaf = btree_leaf_create(key, value, ctx);
            if (!leaf) {
                value_free_of(t->role)(value, ctx);
                host_free(key, ctx);
                return ARCERR_NO_MEMORY;
            }
            if (btree_add_child(nullptr, parent, leaf, L.cmp, nullptr, ctx) != 0) {
                btree_node_free(leaf, value_free_of(t->role), free_plain, ctx);
                return ARCERR_BAD_FORMAT;
            }
        } else {
            const uint32_t at = child_pointer_at(t, s, data);
            ByteCursor c = cursor_at(node, size, at);
            const uint32_t child = c.u32be();
            if (!c.ok() || at < s.at || at + 4 > s.at + s.len) {
                host_free(key, ctx);
                return ARCERR_BAD_FORMAT;
            }
            rc = add_index_child(L, key, child, parent, depth);
            if (rc != ARCERR_OK) return rc;
        }
    }
    return ARCERR_OK;
}

// The order records are placed in. A classic HFS catalog is sorted by the old
// Mac OS name order (MacRoman letters folded with their accents and case),
// which is neither byte nor Unicode order, and nothing asks it for a name:
// its records are kept in the order the volume stores them (null: each child
// appended in turn), so the leaves chain as its nodes do.
btree_cmp_fn comparator_of(const hfs_tree_t* t) {
    switch (t->role) {
        case HFS_TREE_CATALOG: return is_plus(t) ? hfs_catalog_comparator(t) : nullptr;
        case HFS_TREE_EXTENTS: return hfs_extents_key_compare;
        default: return hfs_attr_key_compare;
    }
}

void destroy(hfs_tree_t* t, host_ctx_t* ctx) {
    if (t->root) btree_destroy(t->root, value_free_of(t->role), free_cat_key, ctx);
    host_free(t->items, ctx);
    host_free(t, ctx);
}

// The header record (the first record of node 0, behind its descriptor): the
// fields the loader uses.
void hfs_parse_header_record(ByteCursor h, hfs_tree_t* t) {
    t->depth = h.u16be();
    t->root_node = h.u32be();
    t->leaf_records = h.u32be();
    h.seek(18);
    t->node_size = h.u16be();
    t->max_key_len = h.u16be();
    t->total_nodes = h.u32be();
    h.seek(37);
    t->compare_type = static_cast<uint8_t>(h.u8());
    t->attributes = h.u32be();
}

int load(hfs_tree_t* t, const hfs_fork_t* fork, host_file_t* f, host_ctx_t* ctx) {
    uint8_t head[120];
    int rc = hfs_fork_read(fork, 0, sizeof head, head, f, ctx);
    if (rc != ARCERR_OK) return rc;
    hfs_parse_header_record(ByteCursor(head + 14, sizeof head - 14), t);  // behind node 0's descriptor
    const bool big_nodes = t->role == HFS_TREE_ATTRIBUTES || (t->role == HFS_TREE_CATALOG && is_plus(t));
    if (t->node_size < (big_nodes ? 4096u : 512u) || t->node_size > 32768) return ARCERR_BAD_FORMAT;

    Loader L{};
    L.tree = t;
    L.fork = fork;
    L.f = f;
    L.ctx = ctx;
    L.cmp = comparator_of(t);
    L.max_depth = t->depth >= 1 && t->depth <= kMaxDepth ? t->depth : kMaxDepth;
    // Nodes past the fork cannot be read; past the volume neither.
    uint64_t limit = fork->logical_size / t->node_size;
    uint64_t by_volume = fork->space.size / t->node_size + 1;
    if (limit > by_volume) limit = by_volume;
    if (limit > 0xFFFFFFFFull) limit = 0xFFFFFFFFull;
    L.node_limit = limit;
    HostBuf visited(ctx), node(ctx);
    if (!visited.alloc(limit / 8 + 1, true) || !node.alloc(t->node_size)) return ARCERR_NO_MEMORY;
    L.visited = visited.data();

    rc = hfs_btree_read_node(L, t->root_node, node.data());
    if (rc != ARCERR_OK) return rc;
    uint32_t count = hfs_parse_node_descriptor(node.data(), t->node_size).records;
    void* root_key = host_calloc(1, sizeof(hfs_attr_key_t), ctx);  // zeroed: fits every key type
    if (!root_key) return ARCERR_NO_MEMORY;
    t->root = btree_node_create(root_key, count ? count : 1, ctx);
    if (!t->root) {
        host_free(root_key, ctx);
        return ARCERR_NO_MEMORY;
    }
    return fill(L, node.data(), t->root, 0);
}

}  // namespace

int hfs_tree_open(hfs_tree_t** out, hfs_tree_role role, const hfs_fork_t* fork, uint32_t kind, host_file_t* f,
                  host_ctx_t* ctx) {
    if (!out || !fork) return ARCERR_BAD_HANDLE;
    *out = nullptr;
    auto* t = static_cast<hfs_tree_t*>(host_calloc(1, sizeof(hfs_tree_t), ctx));
    if (!t) return ARCERR_NO_MEMORY;
    t->kind = kind;
    t->role = role;
    t->block_size = fork->space.block_size;
    int rc = load(t, fork, f, ctx);
    if (rc == ARCERR_OK && role == HFS_TREE_CATALOG) {
        // The first leaf: the leftmost node of the deepest level.
        btree_node_t* n = t->root;
        while (n && !n->leaf) n = n->child_count ? n->child_nodes[0] : nullptr;
        if (!n) rc = ARCERR_BAD_FORMAT;
        t->cursor = n;
        // The header counts the leaf records: a chain that holds fewer lost
        // some (a node out of place, a record left out), and the walk, which
        // follows the chain, says so after what it found.
        uint64_t chained = 0;
        for (const btree_node_t* l = n; l; l = btree_next(l)) ++chained;
        if (chained < t->leaf_records) t->damaged = 1;
        if (rc == ARCERR_OK) rc = hfs_catalog_index(t, ctx);
    }
    if (rc != ARCERR_OK) {
        destroy(t, ctx);
        return rc;
    }
    *out = t;
    return ARCERR_OK;
}

void hfs_tree_close(hfs_tree_t* tree, host_ctx_t* ctx) {
    if (tree) destroy(tree, ctx);
}
