// Opening a compound file: the header, the DIFAT of the header, the whole
// directory turned into nodes (names decoded, fields checked and repaired),
// then the links checked so that every node has at most one linker, orphans
// adopted and the root's child list built.
#include <cstring>
#include <initializer_list>

#include "abi.h"
#include "core/input.h"
#include "installers/cfb/cfb_probe.h"
#include "installers/cfb/cfb.h"
#include "util/byte_view.h"

namespace {

constexpr uint32_t kEntrySize = CFB_ENTRY_SIZE;
constexpr uint32_t kHeaderDifat = CFB_HEADER_DIFAT;

// The 64 characters packed two to a name unit in installer stream names.
char packed_char(uint32_t v) {
    static const char kSet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz._";
    return kSet[v & 63];
}

// units: the entry's 64 name bytes; field: its name-length word.
void decode_name(const uint8_t* units_at, uint32_t field, cfb_node_t* n) {
    int32_t units;
    if (field >= 66) {
        units = 31;
        n->flags |= CFB_NODE_LONG_NAME;
    } else {
        units = static_cast<int32_t>(field / 2) - 1;
    }
    uint32_t len = 0;
    ByteCursor c(units_at, 64);
    if (units <= 0) {
        n->name[len++] = '?';
        n->flags |= CFB_NODE_BAD_NAME | CFB_NODE_EMPTY_NAME;
    }
    for (int32_t i = 0; i < units; ++i) {
        uint32_t u = c.u16le();
        if (u == 0 || u == '!' || u == '/' || u == ':' || u == '\\') {
            n->name[len++] = '?';
            n->flags |= CFB_NODE_BAD_NAME;
            if (u == 0 && i == 0) n->flags |= CFB_NODE_EMPTY_NAME;
        } else if (u == 0x4840) {
            // The prefix of table streams, shown as '!'.
            if (i == 0) n->name[len++] = '!';
        } else if (u >= 0x3800 && u < 0x4800) {
            n->name[len++] = packed_char(u);
            n->name[len++] = packed_char((u - 0x3800) >> 6);
        } else if (u >= 0x4800 && u < 0x4840) {
            n->name[len++] = packed_char(u - 0x4800);
        } else {
            n->name[len++] = static_cast<char>(u & 0xFF);
        }
    }
    n->name[len] = 0;
    n->name_len = static_cast<uint8_t>(len);
}

bool is_valid_did(const cfb_reader_t* r, int32_t did) { return did >= 0 && did < r->node_count && r->nodes[did]; }

// Turns one directory entry (kEntrySize bytes) into the pending node; true
// when it is kept.
bool make_node(cfb_reader_t* r, const uint8_t* e, int32_t slot, cfb_node_t* n) {
    std::memset(n, 0, sizeof *n);
    ByteCursor c(e, kEntrySize);
    const uint8_t* name = c.view(64);
    const uint32_t name_field = c.u16le();
    const uint8_t type = static_cast<uint8_t>(c.u8());
    const uint8_t colour = static_cast<uint8_t>(c.u8());
    uint32_t link_words[3];
    for (uint32_t& w : link_words) w = c.u32le();
    const uint8_t* clsid = c.view(16);
    c.seek(116);
    const uint32_t start = c.u32le();
    const uint32_t size = c.u32le();
    if (!c.ok()) return false;  // never: the caller hands whole entries
    int32_t* links[3] = {&n->left, &n->right, &n->child};
    for (int k = 0; k < 3; ++k) {
        int32_t v = static_cast<int32_t>(link_words[k]);
        if (v != -1 && (v < 1 || v >= r->node_capacity)) {
            v = -1;
            n->flags |= CFB_NODE_BAD_LINK;
        }
        *links[k] = v;
    }
    decode_name(name, name_field, n);
    const bool root = slot == 0;
    if (root) {
        n->type = CFB_TYPE_ROOT;
        n->flags |= CFB_NODE_TYPE_FIXED;
    }
    n->size = size;
    if (uint64_t(n->size) > (uint64_t(uint32_t(r->sector_count)) << r->shift)) n->flags |= CFB_NODE_BAD_SIZE;
    n->uses_fat = root || n->size >= CFB_MINI_CUTOFF;
    n->start = static_cast<int32_t>(start);
    bool has_data;
    if (n->start < 0 || (n->uses_fat && n->start >= r->sector_count)) {
        n->start = -1;
        n->flags |= CFB_NODE_BAD_START;
        has_data = false;
    } else {
        has_data = n->start != 0 || n->size != 0;
    }
    bool has_child = n->child >= 1;
    if (has_data && has_child) n->flags |= CFB_NODE_DATA_AND_CHILD;
    if (!root) {
        uint8_t t = type;
        if (t != CFB_TYPE_STORAGE && t != CFB_TYPE_STREAM) {
            t = !has_data && has_child ? CFB_TYPE_STORAGE : CFB_TYPE_STREAM;
            n->flags |= CFB_NODE_TYPE_FIXED;
        }
        n->type = t;
        if (t == CFB_TYPE_STREAM) {
            n->child = -1;
            has_child = false;
        }
        // An entry with nothing in it and nothing to say is not kept (unused
        // slots end here).
        if (!has_data && !has_child && (n->flags & CFB_NODE_BAD_NAME) && n->left == -1 && n->right == -1)
            return false;
    }
    n->black = colour != 0;
    std::memcpy(n->clsid, clsid, 16);
    if (root) {
        r->ministream_chain.start = n->start;
        r->ministream_chain.mini = 0;
    }
    return true;
}

bool name_is_deleted(const cfb_node_t* n) {
    static const char kPrefix[] = "_deleted_name_";
    if (n->name_len < 14) return false;
    for (int i = 0; i < 14; ++i) {
        char c = n->name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != kPrefix[i]) return false;
    }
    return true;
}

// Every node keeps at most one linker; the root can have none (no link may
// name DID 0), so what is reachable from a node without a linker is a tree.
void check_links(cfb_reader_t* r) {
    for (int32_t d = 0; d < r->node_count; ++d) {
        cfb_node_t* n = r->nodes[d];
        if (!n) continue;
        for (int32_t* side : {&n->left, &n->right}) {
            if (!is_valid_did(r, *side)) {
                *side = -1;
                continue;
            }
            cfb_node_t* t = r->nodes[*side];
            if (t->linker) {
                *side = -1;
                t->flags |= CFB_NODE_SHARED;
            } else {
                t->linker = n;
            }
        }
        if (!is_valid_did(r, n->child)) {
            n->child = -1;
            continue;
        }
        cfb_node_t* c = r->nodes[n->child];
        if (!c->linker) {
            c->linker = n;
            continue;
        }
        c->flags |= CFB_NODE_SHARED;
        // A storage left behind by a deletion loses the child to the live one.
        // Only a child link can be taken away: were the first link a sibling
        // link, the node would end up in two lists.
        if (name_is_deleted(c->linker) && c->linker != n && is_valid_did(r, c->linker->child) &&
            r->nodes[c->linker->child] == c) {
            c->linker->child = -1;
        } else {
            n->child = -1;
        }
    }
}

void release_buffers(cfb_reader_t* r, uint8_t* dir_buf) {
    host_free(dir_buf, r->ctx);
    host_free(r->fat, r->ctx);
    r->fat = nullptr;
}

// The header: the sector size, the FAT's buffer and the DIFAT (the header's
// part read), the count of FAT sectors, the directory and mini-FAT chains.
// A header is taken by the rule detection takes it by (cfb_header_read):
// the sizes a version allows, which the sector buffer holds.
int read_header(cfb_reader_t* r, uint64_t file_size) {
    cfb_header_t h;
    if (const int rc = cfb_header_read(r->header, sizeof r->header, &h)) return rc;
    const uint32_t shift = h.sector_shift, fat_count = h.fat_sectors, dir_start = h.dir_start;
    const uint32_t minifat = h.minifat_start, difat_first = h.difat_start;
    uint32_t difat_sectors = h.difat_sectors;
    const uint8_t* header_difat = r->header + CFB_HEADER_DIFAT_AT;
    static_assert(CFB_HEADER_DIFAT_AT + 4 * kHeaderDifat == CFB_HEADER_SIZE, "the DIFAT entries end the header");
    static_assert(uint32_t{1} << CFB_V4_SHIFT <= CFB_MAX_SECTOR, "the sector buffer holds the largest sector");
    r->shift = shift;
    r->sector_size = 1u << shift;
    const int32_t ss = static_cast<int32_t>(r->sector_size);
    const int32_t per = ss / 4;
    r->fat = static_cast<uint32_t*>(host_calloc(per, sizeof(uint32_t), r->ctx));
    if (!r->fat) return ARCERR_NO_MEMORY;

    // Files of 2 GiB and more are read within their first 2^31 - 1 bytes; the
    // count is the format's signed arithmetic (a file below two sectors
    // rounds toward zero).
    const int32_t size = file_size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(file_size);
    r->sector_count = (size - ss - 1) / ss + 1;
    if (r->sector_count < 0) r->sector_count = 0;
    r->difat_last = -1;

    if (difat_sectors > 256) difat_sectors = 256;
    r->difat_capacity = static_cast<int32_t>(kHeaderDifat + uint32_t(per - 1) * difat_sectors);
    r->difat = static_cast<uint32_t*>(host_malloc(uint64_t(r->difat_capacity + 1) * 4, r->ctx));
    if (!r->difat) {
        release_buffers(r, nullptr);
        return ARCERR_NO_MEMORY;
    }
    ByteCursor dc(header_difat, 4 * kHeaderDifat);
    for (uint32_t k = 0; k < kHeaderDifat; ++k) r->difat[k] = dc.u32le();
    r->difat[kHeaderDifat] = difat_first;
    r->difat_loaded = kHeaderDifat;
    int64_t cover = r->sector_count > 0 ? int64_t(r->sector_count - 1) / per + 1 : 1;
    int64_t fats = fat_count;
    if (fats > r->difat_capacity) fats = r->difat_capacity;
    if (fats > cover) fats = cover;
    r->fat_sectors = static_cast<int32_t>(fats);

    r->dir_start = static_cast<int32_t>(dir_start);
    r->dir_chain = {r->dir_start, r->dir_start, 0, 0};
    r->minifat_chain = {static_cast<int32_t>(minifat), static_cast<int32_t>(minifat), 0, 0};
    return ARCERR_OK;
}

// Counts the directory sectors into *count. The walk stops at the end of the
// chain, at a FAT sector that cannot be loaded, a self-link or a sector past
// the file; a chain as long as the file is a loop (ARCERR_BAD_DATA). Any
// stop but the end mark leaves the directory cut: what was read is kept, and
// the reader says so.
int count_dir_sectors(cfb_reader_t* r, int32_t* count) {
    int32_t dir_sectors = 0;
    r->dir_cut = 1;
    for (int32_t s = r->dir_start; s >= 0 && s < r->sector_count;) {
        ++dir_sectors;
        int32_t next = s;
        cfb_next_sector(r, &next);
        if (next == CFB_END_OF_CHAIN) r->dir_cut = 0;
        if (next < 0 || next == s) break;
        if (dir_sectors >= r->sector_count) return ARCERR_BAD_DATA;
        s = next;
    }
    *count = dir_sectors;
    return ARCERR_OK;
}

// The directory's entries, dir_sectors sectors read through dir_buf, made
// into nodes slot by slot.
int read_directory(cfb_reader_t* r, int32_t dir_sectors, uint8_t* dir_buf) {
    cfb_node_t* pending = nullptr;
    int32_t slot = 0;
    int32_t s = r->dir_start;
    for (int32_t k = 0; k < dir_sectors && slot < r->node_capacity; ++k) {
        if (cfb_read_sector(r, s, dir_buf) != ARCERR_OK) {
            host_free(pending, r->ctx);
            return ARCERR_BAD_DATA;
        }
        for (uint32_t at = 0; at + kEntrySize <= r->sector_size && slot < r->node_capacity; at += kEntrySize, ++slot) {
            if (!pending) {
                pending = static_cast<cfb_node_t*>(host_calloc(1, sizeof(cfb_node_t), r->ctx));
                if (!pending) return ARCERR_NO_MEMORY;
            }
            if (!make_node(r, dir_buf + at, slot, pending)) continue;
            r->nodes[slot] = pending;
            r->node_count = slot + 1;
            pending = nullptr;
        }
        cfb_next_sector(r, &s);
        if (s < 0) break;
    }
    host_free(pending, r->ctx);
    return ARCERR_OK;
}

// The root's child list: entries nothing links to are adopted behind the
// root's own children (put in front first, the root's own tree last).
int adopt_into_root(cfb_reader_t* r) {
    cfb_node_t* root = r->nodes[0];
    if (root) {
        for (int32_t d = 1; d < r->node_count; ++d) {
            cfb_node_t* n = r->nodes[d];
            if (!n || n->linker) continue;
            bool plain = !(n->flags & (CFB_NODE_BAD_NAME | CFB_NODE_BAD_START));
            if (plain || n->left > 0 || n->right > 0 || n->child >= 1) {
                if (int rc = cfb_load_children(r, root, d)) return rc;
            }
        }
        if (root->child >= 1) {
            if (int rc = cfb_load_children(r, root, root->child)) return rc;
        }
    }
    return ARCERR_OK;
}

}  // namespace

const uint8_t cfb_signature[CFB_SIGNATURE_LEN] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

int cfb_signature_at(const uint8_t* p, uint64_t rem) {
    return rem >= CFB_SIGNATURE_LEN && std::memcmp(p, cfb_signature, CFB_SIGNATURE_LEN) == 0 ? 1 : 0;
}

int cfb_header_read(const uint8_t* p, uint64_t rem, cfb_header_t* out) {
    ByteCursor c(p, rem);
    c.skip(CFB_SIGNATURE_LEN);
    c.bytes(out->class_id, sizeof out->class_id);
    c.skip(2);  // the minor version: writers put 0x3E or 0x3B, and nothing depends on it
    out->major_version = c.u16le();
    const uint32_t byte_order = c.u16le();
    out->sector_shift = c.u16le();
    const uint32_t mini_shift = c.u16le();
    c.skip(6 + 4);  // reserved, the directory sector count (0 in version 3; the chain says it)
    out->fat_sectors = c.u32le();
    out->dir_start = c.u32le();
    c.skip(4 + 4);  // the transaction signature, the mini-stream cut-off (always 4096)
    out->minifat_start = c.u32le();
    c.skip(4);  // the mini-FAT sector count: its chain says it
    out->difat_start = c.u32le();
    out->difat_sectors = c.u32le();
    if (!c.ok()) return ARCERR_READ;
    const bool sizes = (out->major_version == 3 && out->sector_shift == CFB_V3_SHIFT) ||
                       (out->major_version == 4 && out->sector_shift == CFB_V4_SHIFT);
    return cfb_signature_at(p, rem) && byte_order == CFB_BYTE_ORDER && sizes && mini_shift == CFB_MINI_SHIFT
               ? ARCERR_OK
               : ARCERR_UNKNOWN_FORMAT;
}

ProbeAnswer cfb_probe_at(const uint8_t* p, uint64_t rem) {
    cfb_header_t h;
    switch (cfb_header_read(p, rem, &h)) {
        case ARCERR_OK: return ProbeAnswer::Yes;
        case ARCERR_READ:  // a header cut short: what is shown of its signature tells
            return probe_bytes(p, rem, 0, cfb_signature, CFB_SIGNATURE_LEN) == ProbeAnswer::No ? ProbeAnswer::No
                                                                                           : ProbeAnswer::NeedMore;
        default: return ProbeAnswer::No;
    }
}

ProbeAnswer cfb_plain_probe_at(const uint8_t* p, uint64_t rem) {
    if (rem < CFB_CLASS_ID_AT + 4) return ProbeAnswer::NeedMore;
    ByteCursor c(p, rem);
    c.seek(CFB_CLASS_ID_AT);
    return probe_answer(cfb_signature_at(p, rem) && c.u32le() == 0);
}

int cfb_load_children(cfb_reader_t* r, cfb_node_t* parent, int32_t did) {
    if (!r || !parent) return ARCERR_BAD_HANDLE;
    if (!is_valid_did(r, did)) return ARCERR_OK;
    // The list is built in reverse tree order (right subtree, node, left
    // subtree), each node put in front, so it reads in tree order. An
    // explicit stack replaces the recursion down right links; the links form
    // trees, so no node is met twice and the stack never holds more than
    // node_count entries (the count bounds the walk all the same).
    // One stack serves every call: the root's adoptions alone may call this
    // once per directory entry.
    if (!r->walk_stack) {
        r->walk_stack = static_cast<int32_t*>(host_malloc(uint64_t(r->node_count) * sizeof(int32_t), r->ctx));
        if (!r->walk_stack) return ARCERR_NO_MEMORY;
    }
    int32_t* stack = r->walk_stack;
    int32_t depth = 0;
    int32_t budget = r->node_count;
    int32_t cur = did;
    for (;;) {
        while (is_valid_did(r, cur) && depth < r->node_count && budget > 0) {
            cfb_node_t* d = r->nodes[cur];
            --budget;
            if (!d->linker || (d->linker->flags & CFB_NODE_ADOPTED)) d->flags |= CFB_NODE_ADOPTED;
            stack[depth++] = cur;
            cur = d->right >= 1 ? d->right : -1;
        }
        if (!depth) break;
        cfb_node_t* d = r->nodes[stack[--depth]];
        d->next_sibling = parent->first_child;
        parent->first_child = d;
        cur = d->left >= 1 ? d->left : -1;
    }
    return ARCERR_OK;
}

int cfb_open(cfb_reader_t* r, host_file_t* f, uint64_t file_size, host_ctx_t* ctx) {
    if (!r || !f || !ctx) return ARCERR_BAD_HANDLE;
    std::memset(r, 0, sizeof *r);
    r->fat_cached = -1;
    r->sector_held = r->minifat_held = -1;
    r->minifat_units = r->ministream_units = -1;
    if (!arc_read_exact(f, 0, r->header, sizeof r->header, ctx)) return ARCERR_READ;
    r->file = f;
    r->ctx = ctx;
    int rc = read_header(r, file_size);
    if (rc) return rc;
    int32_t dir_sectors = 0;
    rc = count_dir_sectors(r, &dir_sectors);
    if (rc) {
        release_buffers(r, nullptr);
        return rc;
    }
    // No directory entry at all: nothing to list, and no root.
    int64_t capacity = int64_t(r->sector_size / kEntrySize) * dir_sectors;
    if (capacity < 1) {
        release_buffers(r, nullptr);
        return ARCERR_BAD_DATA;
    }
    r->node_capacity = static_cast<int32_t>(capacity);
    r->nodes = static_cast<cfb_node_t**>(host_calloc(uint64_t(capacity), sizeof(cfb_node_t*), ctx));
    auto* dir_buf = static_cast<uint8_t*>(host_malloc(r->sector_size, ctx));
    if (!r->nodes || !dir_buf) {
        release_buffers(r, dir_buf);
        return ARCERR_NO_MEMORY;
    }
    rc = read_directory(r, dir_sectors, dir_buf);
    if (!rc) {
        check_links(r);
        rc = adopt_into_root(r);
    }
    if (rc) {
        release_buffers(r, dir_buf);
        return rc;
    }
    host_free(dir_buf, ctx);
    return ARCERR_OK;
}

int cfb_close(cfb_reader_t* r) {
    if (!r) return ARCERR_BAD_HANDLE;
    if (r->ctx) {
        for (int32_t d = 0; d < r->node_capacity && r->nodes; ++d) host_free(r->nodes[d], r->ctx);
        host_free(r->nodes, r->ctx);
        host_free(r->walk_stack, r->ctx);
        host_free(r->seen, r->ctx);
        host_free(r->difat, r->ctx);
        host_free(r->fat, r->ctx);
        cfb_free_claims(r);
    }
    r->nodes = nullptr;
    r->walk_stack = nullptr;
    r->seen = nullptr;
    r->difat = nullptr;
    r->fat = nullptr;
    r->node_count = r->node_capacity = 0;
    r->difat_loaded = r->difat_capacity = r->fat_sectors = 0;
    r->fat_cached = -1;
    return ARCERR_OK;
}
