// The depth-first walk over the directory tree: one frame per directory on
// the current path, one block buffer shared by all of them (a parent's block
// is read again when its child is done).
//
// Damage: a record that breaks the block's layout ends that block (the next
// starts afresh: records never cross one), a record whose fields cannot be
// believed is passed over, an extent that does not open with its dot records
// or lies past the end of the file is left; the walk goes on and answers the
// first damage at its end.
//
// Rock Ridge (ISO_NAMES_ROCK): a record's "NM" names it, one holding "SL" is
// a symbolic link, one marked "RE" is a relocated directory kept where its
// "CL" record stands, and that record is walked as the directory it points
// at, when that directory's ".." names it back ("PL"). A relocated directory
// no "CL" record led to (one damaged, or leading elsewhere) is not lost: when
// the tree is done, a second pass over it hands out such directories where
// they are kept, with what they hold, and nothing else.
//
// Hostile trees: a directory whose extent is already on the path (itself or
// an ancestor) is handed out but not entered, the depth is capped, and the
// bytes one walk reads (continuation areas and extended attribute records
// too) are budgeted, so directories that many parents share cannot make the
// walk grow beyond a few passes over the image. Nothing else bounds how many
// records a walk hands out: an image lists every entry it holds.
#include <algorithm>
#include <cstring>

#include "abi.h"
#include "core/input.h"
#include "packages/iso/iso.h"
#include "util/byte_view.h"
#include "util/utf8.h"

namespace {

// A sound walk reads every directory block once, and its parent's block once
// more per subdirectory (each of which has a block of its own): twice the
// image at most. Continuation areas and extended attribute records lie apart
// from each other and from the directories, once more the image between
// them. Four times the image, and a few blocks, leave room for any sound one.
uint64_t read_budget(uint64_t file_size, uint32_t block_size) { return 4 * file_size + 64ull * block_size; }

int read_block(iso_walk_t* w, uint32_t block, host_file_t* f, host_ctx_t* ctx) {
    if (!iso_walk_charge(w, w->block_size)) return ARCERR_BAD_FORMAT;
    if (!arc_read_exact(f, uint64_t(block) * w->block_size, w->block, w->block_size, ctx)) return ARCERR_READ;
    return ARCERR_OK;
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

// The fixed part of a directory record (33 bytes) and where its name lies.
struct record_t {
    uint32_t len, ea_len, extent, data_len, flags, unit_size, gap, vol_seq, name_len;
    bool twins_agree;     // extent, data length and volume sequence match their big-endian copies
    const uint8_t* name;  // the name's first byte
    uint32_t avail;       // bytes from there to the block's end
};

// Reads the record at the cursor (the rest of the block); false when its fixed
// part does not fit.
bool read_record(ByteCursor c, record_t* r) {
    r->len = c.u8();
    r->ea_len = c.u8();
    r->extent = c.u32le();
    const uint32_t extent_be = c.u32be();
    r->data_len = c.u32le();
    const uint32_t length_be = c.u32be();
    c.skip(7);  // the recording date
    r->flags = c.u8();
    r->unit_size = c.u8();
    r->gap = c.u8();
    r->vol_seq = c.u16le();
    const uint32_t vol_seq_be = c.u16be();
    r->name_len = c.u8();
    r->twins_agree = extent_be == r->extent && length_be == r->data_len && vol_seq_be == r->vol_seq;
    r->avail = static_cast<uint32_t>(c.remaining());
    r->name = c.peek(0);
    return c.ok();
}

// A record at offset `at` of a block of bs bytes ends where the next one must
// start: its length is even, holds its fixed part and its name, and stays in
// the block (records never cross one).
bool record_fits(const record_t& r, uint32_t at, uint32_t bs) {
    return r.len >= ISO_RECORD_MIN && r.len % 2 == 0 && r.len <= bs - at && r.name_len >= 1 &&
           ISO_RECORD_FIXED + r.name_len <= r.len;
}

// The system use area: after the name, padded to an even offset, to the
// record's end (callers have checked that the record fits its block).
const uint8_t* su_area(const record_t& r, uint32_t* len) {
    const uint32_t at = ISO_RECORD_FIXED + r.name_len + (r.name_len % 2 == 0 ? 1 : 0);
    *len = at < r.len ? r.len - at : 0;
    return r.name + (at - ISO_RECORD_FIXED);
}

// Joliet's big-endian UTF-16 in UTF-8: a surrogate pair is one character, a
// lone surrogate becomes U+FFFD, a zero unit ends the name.
void joliet_name(const uint8_t* name, uint32_t name_len, char* out) {
    uint32_t n = 0;
    for (uint32_t i = 0; i + 1 < name_len; i += 2) {
        uint32_t cp = static_cast<uint32_t>(name[i]) << 8 | name[i + 1];
        if (cp == 0) break;
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < name_len) {
            const uint32_t low = static_cast<uint32_t>(name[i + 2]) << 8 | name[i + 3];
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
        uint8_t u[4];
        const uint32_t k = utf8_encode(cp, u);
        if (n + k > ISO_PATH_MAX - 1) break;
        std::memcpy(out + n, u, k);
        n += k;
    }
    out[n] = 0;
}

// Bytes as they stand, up to the first NUL.
void byte_name(const uint8_t* name, uint32_t len, char* out) {
    uint32_t k = 0;
    while (k < len && k < ISO_PATH_MAX - 1 && name[k] != 0) {
        out[k] = static_cast<char>(name[k]);
        ++k;
    }
    out[k] = 0;
}

// The cleaned name of a record: a Rock Ridge name (rock_name, when not empty)
// as it stands, an ISO or Joliet name cut at its version. An ISO name keeps
// the dot before its extension even when none follows ("SEED.;1"): there it
// separates nothing and goes, as bsdtar, 7zz and xorriso drop it. Joliet and
// Rock Ridge names are the file's own, dot and all.
void clean_name(const record_t& r, uint32_t mode, const char* rock_name, char* out) {
    if (rock_name && rock_name[0]) {
        copy_bounded(out, rock_name);
    } else {
        if (mode == ISO_NAMES_JOLIET) joliet_name(r.name, r.name_len, out);
        else byte_name(r.name, r.name_len, out);
        if (char* semi = std::strrchr(out, ';')) *semi = 0;
        const uint64_t n = std::strlen(out);
        if (mode != ISO_NAMES_JOLIET && n > 1 && out[n - 1] == '.' && out[n - 2] != '.') out[n - 1] = 0;
    }
    iso_remove_all(out, "../");
    iso_remove_all(out, "/");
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
    uint32_t su_len = 0;
    const uint8_t* su = su_area(r, &su_len);
    f->md5_index = su_len ? iso_md5_index(su, su_len) : 0;
}

// A file's extended attribute record, in the blocks before its bytes: the
// fixed part's both-endian fields agree with their twins and its version is
// 1 (another extent's bytes, where a changed length would point, seldom do):
//   0 owner, 4 group (both-endian u16), 80 record length (both-endian u16),
//   180 version, 246 application use length (both-endian u16)
constexpr uint32_t kEaFixed = 250;

bool ea_sound(iso_walk_t* w, uint32_t extent, host_file_t* f, host_ctx_t* ctx) {
    uint8_t ea[kEaFixed];
    if (!iso_walk_charge(w, sizeof ea)) return false;
    if (!arc_read_exact(f, uint64_t{extent} * w->block_size, ea, sizeof ea, ctx)) return false;
    ByteCursor c(ea, sizeof ea);
    const auto twins = [&c](uint64_t at) {
        c.seek(at);
        return c.u16le() == c.u16be();
    };
    const bool halves = twins(0) && twins(4) && twins(80) && twins(246);
    c.seek(180);
    return halves && c.u8() == 1 && c.ok();
}

// Damage the walk passes over; the first is answered at its end.
void note_damage(iso_walk_t* w, int status = ARCERR_BAD_FORMAT) {
    if (!w->damage) w->damage = status;
}

// Reads the next block of directory F into the walk's buffer. One the file
// cannot give (it ends before it) is passed over with the directory's rest,
// so a cut image lists all the blocks it still holds; a spent budget stops
// the walk.
int read_directory_block(iso_walk_t* w, iso_frame_t* F, host_file_t* f, host_ctx_t* ctx) {
    const int rc = read_block(w, F->block, f, ctx);
    if (rc != ARCERR_READ) return rc;
    note_damage(w, rc);
    F->left = 0;
    return ARCERR_OK;
}

// On to the directory's next block, past the `rest` bytes left of this one.
int next_block(iso_walk_t* w, iso_frame_t* F, uint32_t rest, host_file_t* f, host_ctx_t* ctx) {
    F->offset = 0;
    if (F->left < rest || (F->left > rest && F->block == UINT32_MAX)) {
        // The directory's length ends inside a block, or past the last one.
        note_damage(w);
        F->left = 0;
        return ARCERR_OK;
    }
    F->left -= rest;
    if (F->left == 0) return ARCERR_OK;
    ++F->block;
    return read_directory_block(w, F, f, ctx);
}

// ---- sets of relocated directories ---------------------------------------------

[[nodiscard]] bool extents_add(iso_extents_t* set, uint32_t extent, host_ctx_t* ctx) {
    if (set->count == set->cap) {
        const uint32_t cap = set->cap ? 2 * set->cap : 16;
        void* grown = host_realloc(set->items, uint64_t{cap} * sizeof(uint32_t), uint64_t{set->cap} * sizeof(uint32_t), ctx);
        if (!grown) return false;
        set->items = static_cast<uint32_t*>(grown);
        set->cap = cap;
    }
    set->items[set->count++] = extent;
    return true;
}

void extents_sort(iso_extents_t* set) {
    std::sort(set->items, set->items + set->count);
    set->count = static_cast<uint32_t>(std::unique(set->items, set->items + set->count) - set->items);
}

// The place of extent in a sorted set, or -1.
int64_t extents_find(const iso_extents_t& set, uint32_t extent) {
    const uint32_t* begin = set.items;
    const uint32_t* end = begin + set.count;
    const uint32_t* at = std::lower_bound(begin, end, extent);
    return at != end && *at == extent ? at - begin : -1;
}

void extents_free(iso_extents_t* set, host_ctx_t* ctx) {
    if (set->items) host_free(set->items, ctx);
    *set = iso_extents_t{};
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
    if (!w) return ARCERR_NO_MEMORY;
    w->desc = static_cast<iso_descriptor_t*>(host_calloc(1, sizeof(iso_descriptor_t), ctx));
    w->top = static_cast<iso_frame_t*>(host_calloc(1, sizeof(iso_frame_t), ctx));
    *out = w;
    if (!w->desc || !w->top) return ARCERR_NO_MEMORY;
    return ARCERR_OK;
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
    if (w->su_block) host_free(w->su_block, ctx);
    if (w->md5s) host_free(w->md5s, ctx);
    extents_free(&w->relocated, ctx);
    extents_free(&w->holding, ctx);
    extents_free(&w->followed, ctx);
    if (w->walked) host_free(w->walked, ctx);
    host_free(w, ctx);
}

int iso_open_root(iso_walk_t* w, uint64_t position, uint64_t file_size, host_file_t* f, host_ctx_t* ctx) {
    if (!w || !w->desc || !w->top) return ARCERR_BAD_HANDLE;
    int rc = iso_read_descriptor(w->desc, position, f, ctx);
    if (rc) return rc;
    const iso_descriptor_t& d = *w->desc;
    if (d.block_size < ISO_MIN_BLOCK) return ARCERR_BAD_FORMAT;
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
    if (!w->block) return ARCERR_NO_MEMORY;
    w->depth = 1;
    w->read_left = read_budget(file_size, w->block_size);
    rc = read_block(w, root->block, f, ctx);
    if (rc || w->name_mode != ISO_NAMES_PLAIN) return rc;
    // Rock Ridge names when the root's "." record says the tree has them.
    record_t dot;
    if (!read_record(ByteCursor(w->block, w->block_size), &dot) || !record_fits(dot, 0, w->block_size))
        return ARCERR_OK;
    uint32_t su_len = 0;
    const uint8_t* su = su_area(dot, &su_len);
    if (iso_rock_present(su, su_len, &w->su_skip)) w->name_mode = ISO_NAMES_ROCK;
    return ARCERR_OK;
}

bool iso_walk_charge(iso_walk_t* w, uint64_t n) {
    if (n > w->read_left) {
        w->read_left = 0;
        return false;
    }
    w->read_left -= n;
    return true;
}

uint64_t iso_record_mark(const iso_walk_t* w, const iso_frame_t* f) {
    return uint64_t{f->block} * w->block_size + f->offset;
}

namespace {

// After the tree's first pass: whether a relocated directory that holds
// anything was led to by no "CL" record (*any), the sets sorted for the
// second pass.
[[nodiscard]] int gather_stranded(iso_walk_t* w, host_ctx_t* ctx, bool* any) {
    *any = false;
    extents_sort(&w->relocated);
    extents_sort(&w->holding);
    extents_sort(&w->followed);
    for (uint32_t i = 0; i < w->holding.count && !*any; ++i) *any = extents_find(w->followed, w->holding.items[i]) < 0;
    if (!*any) return ARCERR_OK;
    w->walked = static_cast<uint8_t*>(host_calloc(w->relocated.count, 1, ctx));
    return w->walked ? ARCERR_OK : ARCERR_NO_MEMORY;
}

// A relocated directory the second pass may still hand out: none led to it,
// and it is not handed out yet; marked as handed out when take is set.
bool still_stranded(iso_walk_t* w, uint32_t extent, bool take) {
    const int64_t at = extents_find(w->relocated, extent);
    if (at < 0 || w->walked[at] || extents_find(w->followed, extent) >= 0) return false;
    if (take) w->walked[at] = 1;
    return true;
}

// Leaves a directory whose records are all read: back to its parent's block.
// true when the walk answers *rc now (the root is done, or a step failed).
bool leave_frame(iso_walk_t* w, host_file_t* f, host_ctx_t* ctx, int* rc) {
    iso_frame_t* F = w->top;
    iso_frame_t* up = F->parent;
    if (!up && !w->second_pass && w->name_mode == ISO_NAMES_ROCK && w->relocated.count) {
        bool any = false;
        *rc = gather_stranded(w, ctx, &any);
        if (*rc) return true;
        if (any) {
            // The root again, for the second pass.
            w->second_pass = 1;
            std::memset(F, 0, sizeof *F);
            F->block = F->own_extent = w->desc->root_extent;
            F->left = w->desc->root_length;
            *rc = read_block(w, F->block, f, ctx);
            return *rc != ARCERR_OK;
        }
    }
    if (!up) {
        w->over = 1;  // the root frame stays for the free
        *rc = w->damage;
        return true;
    }
    if (w->depth <= 1) {
        *rc = ARCERR_BAD_FORMAT;
        return true;
    }
    host_free(F, ctx);
    w->top = up;
    --w->depth;
    *rc = read_block(w, up->block, f, ctx);
    return *rc != ARCERR_OK;
}

// A directory reached through a "CL" record names, in its ".." record's
// "PL", the directory that holds that record: one that does not was reached
// through a damaged "CL" (another directory's extent), and is left; the
// relocated directory the "CL" meant is then walked where it is kept.
// Answers a module code; *back is whether it names it.
int relocation_leads_back(iso_walk_t* w, const iso_frame_t* F, const record_t& dotdot, host_file_t* f,
                          host_ctx_t* ctx, bool* back) {
    uint32_t su_len = 0;
    const uint8_t* su = su_area(dotdot, &su_len);
    const uint32_t skip = su_len > w->su_skip ? w->su_skip : su_len;
    iso_rock_t rock{};
    const int rc = iso_rock_read(w, su + skip, su_len - skip, f, ctx, &rock);
    *back = rc == ARCERR_OK && !rock.damaged && rock.parent_link && F->parent &&
            rock.parent_extent == F->parent->own_extent;
    return rc;
}

// A directory opens with its "." and "..": without them the extent holds no
// directory, and is left. rec is the frame's first or second record.
int take_dot_record(iso_walk_t* w, iso_frame_t* F, const record_t& rec, bool dot, host_file_t* f, host_ctx_t* ctx) {
    const uint32_t len = rec.len;
    if (!dot || rec.name[0] != F->records - 1) {
        note_damage(w);
        F->left = 0;
        return ARCERR_OK;
    }
    if (!rec.twins_agree) note_damage(w);
    if (F->length_from_dot) {
        // A relocated directory: its length is its "." record's.
        F->length_from_dot = 0;
        if (rec.data_len < len) note_damage(w);
        F->left = rec.data_len > len ? rec.data_len - len : 0;
    }
    if (F->relocation && F->records == 2) {
        F->relocation = 0;
        bool back = false;
        if (int rc = relocation_leads_back(w, F, rec, f, ctx, &back)) return rc;
        if (!back) {
            note_damage(w);
            F->left = 0;
            return ARCERR_OK;
        }
        // Followed: the directory is listed here, not where it is kept.
        if (!w->second_pass) return extents_add(&w->followed, F->own_extent, ctx) ? ARCERR_OK : ARCERR_NO_MEMORY;
        (void)still_stranded(w, F->own_extent, true);
    }
    return ARCERR_OK;
}

// Whether a "CL" record is followed. The second pass follows only those in
// the stranded directories it walks, and to a stranded directory not handed
// out yet: every other was listed by the first.
bool follows(iso_walk_t* w, const iso_frame_t* F, uint32_t extent) {
    return !w->second_pass || (F->stranded && still_stranded(w, extent, false));
}

// The first pass enters a directory marked "RE" only to learn what it holds:
// what relocated directories, and whether anything else.
int enter_hidden(iso_walk_t* w, iso_frame_t* F, const record_t& rec, host_file_t* f, host_ctx_t* ctx) {
    if (!(rec.flags & ISO_FLAG_DIR) || on_path(F, rec.extent) || w->depth >= ISO_MAX_DEPTH) return ARCERR_OK;
    iso_frame_t* C = new_frame(F, rec.extent, rec.data_len, ctx);
    if (!C) return ARCERR_NO_MEMORY;
    C->hidden = 1;
    w->top = C;
    ++w->depth;
    return C->left ? read_directory_block(w, C, f, ctx) : ARCERR_OK;
}

// Hands out the record taken into F: its name joined to its parent's path,
// and for a directory not yet on the path, a frame of its own to walk next.
// stranded: the record is a relocated directory the second pass lists where
// it stands.
int hand_out(iso_walk_t* w, iso_frame_t* F, const record_t& rec, const iso_rock_t& rock, bool stranded,
             host_file_t* f, host_ctx_t* ctx, iso_frame_t** out) {
    take_fields(F, rec);
    F->record_stranded = F->stranded || stranded;
    if (rock.child_link) {
        F->flags = ISO_FLAG_DIR;
        F->extent = rock.child_extent;
        F->data_len = 0;
    }
    F->link = rock.symlink && !(F->flags & ISO_FLAG_DIR);
    if (w->name_mode != ISO_NAMES_PLAIN) F->skip_names = 0;
    clean_name(rec, w->name_mode, rock.name, F->name);
    if (F->name[0] == 0 && w->name_mode != ISO_NAMES_PLAIN) F->skip_names = 1;
    bool parent_skips = F->parent && F->parent->skip_names;
    if (!(F->flags & ISO_FLAG_DIR)) {
        if (parent_skips) {
            F->skip_names = 1;
            F->name[0] = 0;
        } else if (F->name[0] && F->parent) {
            iso_join_path(F);
        }
    } else {
        // Deeper than the walk follows (relocations let a sound tree go on).
        if (w->depth >= ISO_MAX_DEPTH) return ARCERR_UNSUPPORTED_TYPE;
        if (parent_skips) {
            F->skip_names = 1;
            F->name[0] = 0;
        } else if (F->name[0]) {
            iso_join_path(F);
        } else {
            F->skip_names = 1;
        }
        const bool up_its_path = on_path(F, F->extent);
        // Handed out, not entered. A relocation that leads back up its own
        // path is no writer's: damage.
        if (up_its_path && rock.child_link) note_damage(w);
        if (!up_its_path && (!rock.child_link || follows(w, F, F->extent))) {
            // A relocated directory's length is read from its "." record.
            const uint32_t length = rock.child_link ? w->block_size : F->data_len;
            iso_frame_t* C = new_frame(F, F->extent, length, ctx);
            if (!C) return ARCERR_NO_MEMORY;
            C->length_from_dot = rock.child_link;
            C->relocation = rock.child_link;
            C->stranded = F->record_stranded;
            copy_bounded(C->path, F->name);
            w->top = C;
            ++w->depth;
            *out = F;
            if (C->left == 0) return ARCERR_OK;  // an empty directory holds no block to read
            return read_directory_block(w, C, f, ctx);
        }
    }
    *out = F;
    return ARCERR_OK;
}

}  // namespace

int iso_next_record(iso_walk_t* w, host_file_t* f, host_ctx_t* ctx, iso_frame_t** out) {
    if (!w || !w->top || !w->block) return ARCERR_BAD_HANDLE;
    *out = nullptr;
    const uint32_t bs = w->block_size;
    for (;;) {
        iso_frame_t* F = w->top;
        if (F->left == 0) {
            int rc = ARCERR_OK;
            if (leave_frame(w, f, ctx, &rc)) return rc;
            continue;
        }
        const uint32_t at = F->offset < bs ? F->offset : bs;
        if (at == bs || w->block[at] == 0) {
            // The block's records end here; the bytes after them are zeros,
            // and a block of a directory holds at least one record.
            if (at == 0 || !iso_all_zero(w->block + at, bs - at)) note_damage(w);
            int rc = next_block(w, F, bs - at, f, ctx);
            if (rc) return rc;
            continue;
        }
        record_t rec;
        if (!read_record(ByteCursor(w->block + at, bs - at), &rec) || !record_fits(rec, at, bs)) {
            // No record ends where this one says: where the next starts in
            // this block is lost, the next block starts afresh.
            note_damage(w);
            int rc = next_block(w, F, bs - at, f, ctx);
            if (rc) return rc;
            continue;
        }
        const uint32_t len = rec.len;
        F->offset += len;
        F->left = F->left > len ? F->left - len : 0;
        ++F->records;
        const bool dot = rec.name_len == 1 && (rec.name[0] == 0 || rec.name[0] == 1);
        if (F->records <= 2) {
            if (int rc = take_dot_record(w, F, rec, dot, f, ctx)) return rc;
            continue;
        }
        if (dot || !rec.twins_agree || (rec.flags & ISO_FLAG_RESERVED)) {
            // A third dot, a field that disagrees with its twin, flags no
            // writer sets: the record is passed over.
            note_damage(w);
            continue;
        }

        iso_rock_t rock{};
        bool stranded = false;
        if (w->name_mode == ISO_NAMES_ROCK) {
            uint32_t su_len = 0;
            const uint8_t* su = su_area(rec, &su_len);
            const uint32_t skip = su_len > w->su_skip ? w->su_skip : su_len;
            int rc = iso_rock_read(w, su + skip, su_len - skip, f, ctx, &rock);
            if (rc) return rc;
            if (rock.damaged) note_damage(w);
            if (F->hidden && !rock.relocated) {
                // It holds more than relocated directories (a frame's records
                // come together, so it is noted about once).
                const iso_extents_t& h = w->holding;
                if ((h.count == 0 || h.items[h.count - 1] != F->own_extent) &&
                    !extents_add(&w->holding, F->own_extent, ctx))
                    return ARCERR_NO_MEMORY;
                continue;
            }
            if (rock.relocated) {
                // Listed where its "CL" record stands; the second pass lists
                // it here when no "CL" led to it, and it holds anything.
                if (!w->second_pass) {
                    if (!extents_add(&w->relocated, rec.extent, ctx)) return ARCERR_NO_MEMORY;
                    if (int rc = enter_hidden(w, F, rec, f, ctx)) return rc;
                    continue;
                }
                if (!still_stranded(w, rec.extent, true)) continue;
                stranded = extents_find(w->holding, rec.extent) >= 0;
            }
        }
        if (rec.ea_len && !(rec.flags & ISO_FLAG_DIR) && !rock.child_link && !ea_sound(w, rec.extent, f, ctx)) {
            note_damage(w);
            continue;
        }
        if (int rc = hand_out(w, F, rec, rock, stranded, f, ctx, out)) return rc;
        // The second pass goes through the whole tree to find the stranded
        // directories, and hands out only them and what they hold.
        if (w->second_pass && !(*out)->record_stranded) {
            *out = nullptr;
            continue;
        }
        return ARCERR_OK;
    }
}
