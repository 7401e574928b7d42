// Opening a volume (headers, then the three trees) and listing its members:
// the startup file and an embedded HFS+ volume first, both nameless, then
// every folder and file of the catalog with its path.
#include <cstring>
#include <initializer_list>

#include "core/input.h"
#include "packages/hfs/hfs.h"
#include "packages/hfs/hfs_probe.h"
#include "util/byte_view.h"
#include "util/names.h"

namespace {

constexpr uint16_t kSigHfs = 0x4244;   // "BD"
constexpr uint16_t kSigPlus = 0x482B;  // "H+"
constexpr uint16_t kSigX = 0x4858;     // "HX"
constexpr uint16_t kVersionPlus = 4, kVersionX = 5;
constexpr uint16_t kBitmapStart = 3;   // the classic volume bitmap's first sector
constexpr uint32_t kCatalogId = 4, kAttributesId = 8;
constexpr uint32_t kRootFolder = 2;
constexpr uint8_t kCompressed = 0x20;
constexpr uint32_t kSymlink = 0x736C6E6B;   // "slnk"
constexpr uint32_t kHardlink = 0x686C6E6B;  // "hlnk"

// The 512 bytes of a header are always there (read_headers reads them whole),
// so the cursor never runs short.
void hfs_parse_volume_header(ByteCursor c, hfs_header_t* h) {
    std::memset(h, 0, sizeof *h);
    h->signature = static_cast<uint16_t>(c.u16be());
    h->version = static_cast<uint16_t>(c.u16be());
    c.seek(40);
    h->block_size = c.u32be();
    h->total_blocks = c.u32be();
    c.seek(192);
    hfs_parse_fork(c, &h->extents);
    hfs_parse_fork(c, &h->catalog);
    hfs_parse_fork(c, &h->attributes);
    hfs_parse_fork(c, &h->startup);
}

void hfs_parse_mdb(ByteCursor c, hfs_header_t* h) {
    std::memset(h, 0, sizeof *h);
    h->signature = static_cast<uint16_t>(c.u16be());
    c.seek(14);
    h->bitmap_start = static_cast<uint16_t>(c.u16be());
    c.seek(18);
    h->total_blocks = c.u16be();
    h->block_size = c.u32be();
    c.seek(28);
    h->first_block = static_cast<uint16_t>(c.u16be());
    c.seek(124);
    h->embed_signature = static_cast<uint16_t>(c.u16be());
    h->embed_start = static_cast<uint16_t>(c.u16be());
    h->embed_count = static_cast<uint16_t>(c.u16be());
    // The two B-tree files: their size is both their logical and their
    // physical size, so it says how many blocks lie past the three extents.
    const uint32_t extents_size = c.u32be();
    hfs_parse_classic_fork(c, extents_size, extents_size, h->block_size, &h->extents);
    const uint32_t catalog_size = c.u32be();
    hfs_parse_classic_fork(c, catalog_size, catalog_size, h->block_size, &h->catalog);
}

// HFS+ allocation blocks are powers of two from 512 to 16,384 bytes.
bool power_of_two_block(uint32_t size) { return size >= 512 && size <= 16384 && (size & (size - 1)) == 0; }

// A classic HFS volume counts at most 65,535 allocation blocks in 16 bits, so
// its formatter takes the least multiple of 512 that covers the volume in
// that many: 1,536 bytes at 80 MB, 32,768 at 2 GB. Any nonzero multiple of
// 512 is sound.
bool classic_block(uint32_t size) { return size != 0 && size % 512 == 0; }

// The alternate header's block size as the volume is read through it: its
// own when the kind allows it (for HFS+ any power of two from 512 up), else
// 2^31, which no read stays inside the volume with.
uint32_t alternate_block(uint32_t kind, uint32_t size) {
    if (kind == HFS_KIND_HFS) return classic_block(size) ? size : 1u << 31;
    for (uint32_t n = 9; n < 31; ++n)
        if ((1u << n) == size) return size;
    return 1u << 31;
}

void close_trees(hfs_volume_t* v, host_ctx_t* ctx) {
    if (v->attributes) hfs_tree_close(v->attributes, ctx);
    if (v->catalog) hfs_tree_close(v->catalog, ctx);
    if (v->extents) hfs_tree_close(v->extents, ctx);
    v->attributes = v->catalog = v->extents = nullptr;
}

// Loads one tree from a fork record whose overflow extents (if any) the
// extents tree holds under file_id.
int open_tree(hfs_volume_t* v, hfs_tree_role role, uint32_t file_id, const hfs_fork_data_t* rec, hfs_tree_t** out,
              host_file_t* f, host_ctx_t* ctx) {
    hfs_extent_t* overflow = nullptr;
    uint32_t count = 0;
    int rc = ARCERR_OK;
    if (v->extents)
        rc = hfs_extents_lookup(v->extents, file_id, 0, hfs_inline_blocks(rec), rec->total_blocks, &overflow, &count,
                                ctx);
    if (rc != ARCERR_OK) return rc;
    hfs_fork_t* fork = nullptr;
    rc = hfs_fork_open(&fork, rec, overflow, count, v->space, ctx);
    host_free(overflow, ctx);
    if (rc != ARCERR_OK) return rc;
    rc = hfs_tree_open(out, role, fork, v->kind, f, ctx);
    hfs_fork_close(fork, ctx);
    return rc;
}

int open_trees(hfs_volume_t* v, const hfs_header_t* h, host_file_t* f, host_ctx_t* ctx) {
    v->used = h;
    int rc = open_tree(v, HFS_TREE_EXTENTS, 3, &h->extents, &v->extents, f, ctx);
    if (rc == ARCERR_OK) rc = open_tree(v, HFS_TREE_CATALOG, kCatalogId, &h->catalog, &v->catalog, f, ctx);
    if (rc == ARCERR_OK && v->kind != HFS_KIND_HFS && h->attributes.logical_size)
        rc = open_tree(v, HFS_TREE_ATTRIBUTES, kAttributesId, &h->attributes, &v->attributes, f, ctx);
    if (rc != ARCERR_OK) close_trees(v, ctx);
    return rc;
}

int read_headers(hfs_volume_t* v, host_file_t* f, uint64_t size, bool size_known, host_ctx_t* ctx) {
    uint8_t prim[HFS_HEADER_SIZE], alt[HFS_HEADER_SIZE];
    if (!size_known || size < HFS_HEADER_AT + HFS_HEADER_SIZE) return ARCERR_READ;
    v->space.size = size;
    if (!arc_read_exact(f, HFS_HEADER_AT, prim, sizeof prim, ctx) ||
        !arc_read_exact(f, size - HFS_COPY_FROM_END, alt, sizeof alt, ctx))
        return ARCERR_READ;
    const ByteCursor prim_c(prim, sizeof prim), alt_c(alt, sizeof alt);
    const uint16_t ps = static_cast<uint16_t>(ByteCursor(prim_c).u16be());
    const uint16_t as = static_cast<uint16_t>(ByteCursor(alt_c).u16be());
    if (ps != kSigHfs && as != kSigHfs) {
        if (ps == kSigPlus || (ps == kSigX && as == kSigPlus))
            v->kind = HFS_KIND_PLUS;
        else if (ps == kSigX)
            v->kind = HFS_KIND_X;
        else if (as == kSigPlus)
            v->kind = HFS_KIND_PLUS;
        else if (as == kSigX)
            v->kind = HFS_KIND_X;
        else
            return ARCERR_BAD_FORMAT;
        hfs_parse_volume_header(prim_c, &v->primary);
        hfs_parse_volume_header(alt_c, &v->alternate);
        const hfs_header_t& p = v->primary;
        const bool versioned = (p.signature == kSigX && p.version == kVersionX) ||
                               (p.signature == kSigPlus && p.version == kVersionPlus);
        if (!versioned) return ARCERR_BAD_FORMAT;
        if (!power_of_two_block(p.block_size)) return ARCERR_BAD_FORMAT;
        v->space.block_size = p.block_size;
        v->space.offset = 0;
    } else {
        v->kind = HFS_KIND_HFS;
        hfs_parse_mdb(prim_c, &v->primary);
        hfs_parse_mdb(alt_c, &v->alternate);
        const hfs_header_t& p = v->primary;
        if (p.signature != kSigHfs || p.bitmap_start != kBitmapStart || !classic_block(p.block_size))
            return ARCERR_BAD_FORMAT;
        v->space.block_size = p.block_size;
        v->space.offset = static_cast<uint64_t>(p.first_block) * 512;
        // The volume bitmap, from sector 3: every extent is held to it.
        const uint64_t bitmap_at = uint64_t{kBitmapStart} * 512, bytes = (p.total_blocks + 7u) / 8;
        if (bitmap_at + bytes > size) return ARCERR_UNEXPECTED_EOF;
        if (bytes && !arc_read_exact(f, bitmap_at, v->bitmap, bytes, ctx)) return ARCERR_READ;
        v->space.bitmap = v->bitmap;
        v->space.blocks = p.total_blocks;
    }
    return ARCERR_OK;
}

void clear_member(arc_member_t* m) {
    void* prestate = m->prestate;
    arc_handle_t* owner = m->owner;
    std::memset(m, 0, sizeof *m);
    m->prestate = prestate;
    m->owner = owner;
}

// The path of an item into the member's name, made safe and terminated.
int fill_name(hfs_volume_t* v, arc_member_t* m, uint32_t id, const hfs_cat_rec_t* rec, const hfs_cat_key_t* key,
              host_ctx_t* ctx) {
    const bool wide = v->kind != HFS_KIND_HFS;
    uint32_t len = 0;
    auto* name = reinterpret_cast<uint8_t*>(m->name);
    int rc = hfs_catalog_build_path(v->catalog, id, rec, key, name, ARC_NAME_MAX - 2, &len, ctx);
    if (rc != ARCERR_OK) return rc;
    uint64_t kept = wide ? name_make_safe_u16le(name, len) : name_make_safe(name, len);
    name[kept] = 0;
    name[kept + 1] = 0;
    m->converted = {m->name, static_cast<uint32_t>(kept), wide ? "UTF-16LE" : "macintosh"};
    return ARCERR_OK;
}

// Sizes of a file the file system keeps compressed (decmpfs).
int fill_compressed(hfs_volume_t* v, arc_member_t* m, const hfs_cat_rec_t* rec, host_ctx_t* ctx) {
    uint8_t* attr = nullptr;
    uint32_t len = 0;
    int rc = hfs_attr_lookup(v->attributes, rec->id, "com.apple.decmpfs", 17, &attr, &len, ctx);
    if (rc != ARCERR_OK) return rc;
    hfs_decmpfs_t d{};
    if (!hfs_parse_decmpfs(attr, len, &d)) {
        host_free(attr, ctx);
        return ARCERR_BAD_FORMAT;
    }
    const uint32_t type = d.type;
    const uint64_t size = d.size;
    m->fmt_value = type;
    m->flags = 0;
    if (type == 4) {
        m->size = size;
        m->packed = rec->rsrc.logical_size;
    } else if (type == 3) {
        m->size = size;
        m->packed = d.data_len;
        if (hfs_decmpfs_stored(d)) m->packed = size;
    } else if (type == 1) {
        m->size = m->packed = d.data_len;
    } else {
        m->size = m->packed = 0;
    }
    host_free(attr, ctx);
    return ARCERR_OK;
}

}  // namespace

int hfs_volume_signature_at(const uint8_t* p, uint64_t rem) {
    if (rem < 2) return 0;
    const uint16_t s = static_cast<uint16_t>(ByteCursor(p, 2).u16be());
    return s == kSigPlus ? 1 : s == kSigX ? 2 : s == kSigHfs ? 3 : 0;
}

int hfs_volume_header_kind_at(const uint8_t* p, uint64_t rem) {
    if (rem < 512) return 0;
    const int sig = hfs_volume_signature_at(p, rem);
    if (sig == 0) return 0;
    const ByteCursor c(p, 512);
    hfs_header_t h;
    if (sig == 3) {
        hfs_parse_mdb(c, &h);
        return h.bitmap_start == kBitmapStart && h.block_size % 512 == 0 ? sig : 0;
    }
    hfs_parse_volume_header(c, &h);
    const uint16_t version = sig == 1 ? kVersionPlus : kVersionX;
    return h.version == version && h.block_size % 512 == 0 ? sig : 0;
}

int hfs_open(hfs_volume_t** out, host_file_t* f, uint64_t size, bool size_known, host_ctx_t* ctx) {
    *out = nullptr;
    auto* v = static_cast<hfs_volume_t*>(host_calloc(1, sizeof(hfs_volume_t), ctx));
    if (!v) return ARCERR_NO_MEMORY;
    int rc = read_headers(v, f, size, size_known, ctx);
    if (rc != ARCERR_OK) {
        hfs_close(v, ctx);
        return rc;
    }
    rc = open_trees(v, &v->primary, f, ctx);
    if (rc != ARCERR_OK) {
        // The primary header's trees are damaged: try the copy at the end.
        const hfs_header_t& a = v->alternate;
        hfs_space_t& sp = v->space;
        sp.block_size = alternate_block(v->kind, a.block_size);
        const uint64_t bs = sp.block_size;
        if (v->kind == HFS_KIND_HFS)
            sp.offset = static_cast<uint64_t>(a.first_block) * 512;
        else
            sp.offset = sp.size % bs == 0 ? 0 : (a.total_blocks + 1ull) * bs - sp.size;
        rc = open_trees(v, &v->alternate, f, ctx);
        v->from_alternate = rc == ARCERR_OK;
    }
    if (rc != ARCERR_OK) {
        hfs_close(v, ctx);
        return rc;
    }
    *out = v;
    return ARCERR_OK;
}

void hfs_close(hfs_volume_t* v, host_ctx_t* ctx) {
    if (!v) return;
    close_trees(v, ctx);
    host_free(v, ctx);
}

int hfs_next_entry(hfs_volume_t* v, arc_member_t* m, bool* listed, host_ctx_t* ctx) {
    *listed = false;
    if (!v || !v->catalog || !v->used) return ARCERR_BAD_HANDLE;
    clear_member(m);
    const hfs_header_t* h = v->used;
    if (h->startup.logical_size && !v->startup_listed) {
        v->startup_listed = 1;
        *listed = true;
        m->kind = ARCKIND_FILE;
        m->offset = HFS_MEMBER_STARTUP;
        m->flags = ARCFLAG_STORED;
        m->size = m->packed = h->startup.logical_size;
        return ARCERR_OK;
    }
    if (v->kind == HFS_KIND_HFS && (h->embed_signature == kSigPlus || h->embed_signature == kSigX) &&
        !v->embedded_listed) {
        v->embedded_listed = 1;
        *listed = true;
        m->kind = ARCKIND_FILE;
        m->offset = HFS_MEMBER_EMBEDDED;
        m->flags = ARCFLAG_STORED;
        m->size = m->packed = static_cast<uint64_t>(h->embed_count) * h->block_size;
        return ARCERR_OK;
    }
    // Every folder and file record is given once, whatever the threads say;
    // a catalog with records left out or at odds with one another ends the
    // walk with the damage after them.
    for (;;) {
        const hfs_cat_rec_t* rec = nullptr;
        const hfs_cat_key_t* key = nullptr;
        uint32_t id = hfs_catalog_next(v->catalog, &rec, &key);
        if (id == 0) return v->catalog->damaged || v->catalog->disagrees ? ARCERR_BAD_FORMAT : ARCERR_OK;
        if (id == kRootFolder) continue;
        *listed = true;
        int rc = fill_name(v, m, id, rec, key, ctx);
        if (rc != ARCERR_OK) return rc;
        if (rec->kind == HFS_REC_FOLDER) {
            m->kind = ARCKIND_DIR;
            return ARCERR_OK;
        }
        if (rec->file_type == kSymlink || rec->file_type == kHardlink) {
            m->kind = ARCKIND_LINK;
            return ARCERR_OK;
        }
        m->kind = ARCKIND_FILE;
        m->offset = id;
        if ((rec->owner_flags & kCompressed) && v->attributes) return fill_compressed(v, m, rec, ctx);
        m->flags = ARCFLAG_STORED;
        m->size = m->packed = rec->data.logical_size;
        return ARCERR_OK;
    }
}

FileProbeAnswer hfs_detect(host_file_t* f, uint64_t size, host_ctx_t* ctx) {
    // A file that holds both headers apart is the least the test reads.
    if (size <= HFS_HEADER_AT + HFS_HEADER_SIZE + HFS_COPY_FROM_END) return FileProbeAnswer::No;
    int counts[4] = {};  // by kind, as hfs_volume_header_kind_at answers it
    uint8_t block[HFS_HEADER_SIZE];
    for (uint64_t at : {HFS_HEADER_AT, size - HFS_COPY_FROM_END}) {
        std::memset(block, 0, sizeof block);
        if (arc_read_exact(f, at, block, sizeof block, ctx)) counts[hfs_volume_header_kind_at(block, sizeof block)]++;
    }
    return file_probe_answer(counts[1] == 2 || counts[2] == 2 || counts[3] == 2);
}
