// The depth-first walk over the directory tree: one frame per directory on
// the current path, one block buffer shared by all of them (a parent's block
// is read again when its child is done).
//
// Hostile trees: a directory whose extent is already on the path (itself or
// an ancestor) is handed out but not entered, the depth is capped, and the
// block reads of one walk are budgeted, so directories that many parents
// share cannot make the walk grow beyond a few passes over the image.
#include <cstring>

#include "abi.h"
#include "core/input.h"
#include "packages/iso/iso.h"
#include "util/byte_view.h"

namespace {

// A legitimate walk reads every directory block once and its parent's block
// once more per subdirectory, so twice the image plus twice the member bound
// leaves room for any sound image.
uint64_t read_budget(int64_t file_size, uint32_t block_size) {
    uint64_t blocks = static_cast<uint64_t>(file_size) / block_size + 1;
    return 2 * blocks + 2 * static_cast<uint64_t>(ISO_MAX_MEMBERS) + 64;
}

int read_block(iso_walk_t* w, uint32_t block, host_file_t* f, host_ctx_t* ctx) {
    if (w->reads_left == 0) return ISO_DAMAGED;
    --w->reads_left;
    if (!arc_read_exact(f, uint64_t(block) * w->block_size, w->block, w->block_size, ctx)) return ISO_READ_ERROR;
    return ISO_OK;
}

iso_frame_t* new_frame(iso_frame_t* parent, uint32_t extent, uint32_t length, host_ctx_t* ctx) {
    auto* c = static_cast<iso_frame_t*>(host_calloc(1, sizeof(iso_frame_t), ctx));
    if (!c) return nullptr;
    c->parent = parent;
    c->block = c->own_extent = extent;
    c->left = length;
    return c;
}

bool on_path(const iso_frame_t* f, uint32_t extent) {
    for (; f; f = f->parent)
        if (f->own_extent == extent) return true;
    return false;
}

void copy_bounded(char* dst, const char* src) {
    uint64_t n = strnlen(src, ISO_PATH_MAX - 1);
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

// Cut at the last ';' (the version), then take out "../" and "/".
void finish_name(char* name) {
    if (char* semi = std::strrchr(name, ';')) *semi = 0;
    iso_remove_all(name, "../");
    iso_remove_all(name, "/");
}

// The fixed part of a directory record (33 bytes) and where its name lies.
struct record_t {
    uint32_t len, ea_len, extent, data_len, flags, unit_size, gap, vol_seq, name_len;
    const uint8_t* name;  // the name's first byte
    uint32_t avail;       // bytes from there to the block's end
};

// Reads the record at the cursor (the rest of the block); false when its fixed
// part does not fit.
bool read_record(ByteCursor c, record_t* r) {
    r->len = c.u8();
    r->ea_len = c.u8();
    r->extent = c.u32le();
    c.skip(4);  // the big-endian halves
    r->data_len = c.u32le();
    c.skip(4 + 7);  // and the recording date
    r->flags = c.u8();
    r->unit_size = c.u8();
    r->gap = c.u8();
    r->vol_seq = c.u16le();
    c.skip(2);
    r->name_len = c.u8();
    r->avail = static_cast<uint32_t>(c.remaining());
    r->name = c.peek(0);
    return c.ok();
}

// The system use area: after the name, padded to an even offset, to the
// record's end (callers have checked that the record fits its block).
uint32_t su_index(const record_t& r) {
    const uint32_t at = 33 + r.name_len + (r.name_len % 2 == 0 ? 1 : 0);
    if (at >= r.len) return 0;
    return iso_md5_index(r.name + (at - 33), r.len - at);
}

// The cleaned name of a record; answers false when a Joliet character had to
// be refused.
bool clean_name(const record_t& r, uint32_t mode, char* out) {
    out[0] = 0;
    const uint8_t* name = r.name;
    const uint32_t name_len = r.name_len, avail = r.avail;
    if (mode == ISO_NAMES_JOLIET) {
        uint32_t n = 0;
        for (uint32_t i = 0; i + 1 < name_len; i += 2) {
            if (i + 2 > avail || name[i] != 0) {
                out[0] = 0;
                return false;
            }
            uint8_t lo = name[i + 1];
            if (lo == 0) break;
            if (n < ISO_PATH_MAX - 1) out[n++] = static_cast<char>(lo);
        }
        out[n] = 0;
    } else {
        uint32_t n = name_len < avail ? name_len : avail;
        if (n > ISO_PATH_MAX - 1) n = ISO_PATH_MAX - 1;
        uint32_t k = 0;
        while (k < n && name[k] != 0) {
            out[k] = static_cast<char>(name[k]);
            ++k;
        }
        out[k] = 0;
    }
    finish_name(out);
    return true;
}

void take_fields(iso_frame_t* f, const record_t& r) {
    f->rec_len = r.len;
    f->ea_len = r.ea_len;
    f->extent = r.extent;
    f->data_len = r.data_len;
    f->flags = r.flags;
    f->unit_size = r.unit_size;
    f->gap = r.gap;
    f->vol_seq = r.vol_seq;
    f->name_len = r.name_len;
    f->md5_index = su_index(r);
}

}  // namespace

void iso_remove_all(char* text, const char* pattern) {
    if (!text || !pattern || !*pattern) return;
    uint64_t pn = std::strlen(pattern);
    for (char* at = std::strstr(text, pattern); at; at = std::strstr(text, pattern))
        std::memmove(at, at + pn, std::strlen(at + pn) + 1);
}

void iso_join_path(iso_frame_t* f) {
    if (!f) return;
    char joined[ISO_PATH_MAX];
    uint64_t n = 0;
    auto put = [&](const char* s) {
        for (; *s && n < ISO_PATH_MAX - 1; ++s) joined[n++] = *s;
    };
    put(f->path);
    if (f->parent) put("/");
    put(f->name);
    joined[n] = 0;
    std::memcpy(f->name, joined, n + 1);
}

int iso_walk_create(host_ctx_t* ctx, iso_walk_t** out) {
    *out = nullptr;
    auto* w = static_cast<iso_walk_t*>(host_calloc(1, sizeof(iso_walk_t), ctx));
    if (!w) return ISO_NO_MEMORY;
    w->desc = static_cast<iso_descriptor_t*>(host_calloc(1, sizeof(iso_descriptor_t), ctx));
    w->top = static_cast<iso_frame_t*>(host_calloc(1, sizeof(iso_frame_t), ctx));
    *out = w;
    if (!w->desc || !w->top) return ISO_NO_MEMORY;
    return ISO_OK;
}

void iso_walk_free(iso_walk_t* w, host_ctx_t* ctx) {
    if (!w) return;
    while (w->top) {
        iso_frame_t* up = w->top->parent;
        host_free(w->top, ctx);
        w->top = up;
    }
    if (w->desc) host_free(w->desc, ctx);
    if (w->block) host_free(w->block, ctx);
    if (w->md5s) host_free(w->md5s, ctx);
    host_free(w, ctx);
}

int iso_open_root(iso_walk_t* w, int64_t position, int64_t file_size, host_file_t* f, host_ctx_t* ctx) {
    if (!w || !w->desc || !w->top || file_size < 0) return ISO_BAD_ARGS;
    int rc = iso_read_descriptor(w->desc, position, f, ctx);
    if (rc) return rc;
    const iso_descriptor_t& d = *w->desc;
    if (d.block_size < ISO_MIN_BLOCK) return ISO_DAMAGED;
    w->block_size = d.block_size;
    w->name_mode = d.type == 2 && d.escapes[0] == 0x25 && d.escapes[1] == 0x2F &&
                           (d.escapes[2] == 0x40 || d.escapes[2] == 0x43 || d.escapes[2] == 0x45)
                       ? ISO_NAMES_JOLIET
                       : ISO_NAMES_PLAIN;
    iso_frame_t* root = w->top;
    std::memset(root, 0, sizeof *root);
    root->block = root->own_extent = d.root_extent;
    root->left = d.root_length;
    w->block = static_cast<uint8_t*>(host_malloc(w->block_size, ctx));
    if (!w->block) return ISO_NO_MEMORY;
    w->depth = 1;
    w->reads_left = read_budget(file_size, w->block_size);
    return read_block(w, root->block, f, ctx);
}

uint64_t iso_record_mark(const iso_walk_t* w, const iso_frame_t* f) {
    return static_cast<uint64_t>(f->block) * w->block_size + f->offset;
}

int iso_next_record(iso_walk_t* w, host_file_t* f, host_ctx_t* ctx, iso_frame_t** out) {
    if (!w || !w->top || !w->block) return ISO_BAD_ARGS;
    *out = nullptr;
    const uint32_t bs = w->block_size;
    for (;;) {
        iso_frame_t* F = w->top;
        if (F->left == 0) {
            iso_frame_t* up = F->parent;
            if (!up) return ISO_OK;  // the walk is over; the root frame stays for the free
            if (w->depth <= 1) return ISO_DAMAGED;
            host_free(F, ctx);
            w->top = up;
            --w->depth;
            int rc = read_block(w, up->block, f, ctx);
            if (rc) return rc;
            continue;
        }
        const uint32_t at = F->offset < bs ? F->offset : bs;
        record_t rec;
        bool fits = read_record(ByteCursor(w->block + at, bs - at), &rec) && at + ISO_RECORD_MIN <= bs &&
                    rec.len >= ISO_RECORD_MIN && at + rec.len <= bs;
        if (!fits) {
            // On to the directory's next block. The bytes a block's records
            // leave are zero: a length there that is no record's (one too
            // short to hold a record, or running past the block) is a
            // damaged record, whose directory cannot be read on.
            if (w->block[0] == 0 || (at < bs && w->block[at] != 0)) return ISO_DAMAGED;
            uint32_t rest = bs - at;
            if (F->left < rest) return ISO_DAMAGED;
            F->left -= rest;
            F->offset = 0;
            if (F->block == UINT32_MAX) return ISO_DAMAGED;
            ++F->block;
            if (F->left == 0) continue;
            int rc = read_block(w, F->block, f, ctx);
            if (rc) return rc;
            continue;
        }
        uint32_t len = rec.len;
        if (rec.name_len == 1 && (rec.name[0] == 0 || rec.name[0] == 1)) {
            if (++F->dots > 2) return ISO_DAMAGED;
            F->offset += len;
            F->left = F->left > len ? F->left - len : 0;
            continue;
        }
        if (w->record_limit && w->records >= w->record_limit) return ISO_TOO_MANY;

        take_fields(F, rec);
        if (w->name_mode == ISO_NAMES_JOLIET) F->skip_names = 0;
        bool named = clean_name(rec, w->name_mode, F->name);
        if (!named || F->name[0] == 0) {
            F->name[0] = 0;
            if (w->name_mode == ISO_NAMES_JOLIET) F->skip_names = 1;
        }
        bool parent_skips = F->parent && F->parent->skip_names;
        if (!(F->flags & ISO_FLAG_DIR)) {
            if (parent_skips) {
                F->skip_names = 1;
                F->name[0] = 0;
            } else if (F->name[0] && F->parent) {
                iso_join_path(F);
            }
        } else {
            if (w->depth >= ISO_MAX_DEPTH) return ISO_TOO_DEEP;
            if (parent_skips) {
                F->skip_names = 1;
                F->name[0] = 0;
            } else if (F->name[0]) {
                iso_join_path(F);
            } else {
                F->skip_names = 1;
            }
            if (!on_path(F, F->extent)) {
                iso_frame_t* C = new_frame(F, F->extent, F->data_len, ctx);
                if (!C) return ISO_NO_MEMORY;
                copy_bounded(C->path, F->name);
                F->offset += len;
                F->left = F->left > len ? F->left - len : 0;
                w->top = C;
                ++w->depth;
                ++w->records;
                *out = F;
                if (C->left == 0) return ISO_OK;  // an empty directory holds no block to read
                return read_block(w, C->block, f, ctx);
            }
        }
        F->offset += len;
        F->left = F->left > len ? F->left - len : 0;
        ++w->records;
        *out = F;
        return ISO_OK;
    }
}
