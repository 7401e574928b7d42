/*
 * Flattens the resource tree of an image's .rsrc section into an array of leaves sorted by file
 * offset, which callers search by id and type or step through with a cursor. Opening finds the
 * section, sets up the read windows, walks the directories recursively and sorts the leaves it
 * collected. A damaged branch is noted and passed over, while a lack of memory ends the open. File
 * reads go through pe_res_read, whose windows live in the same record, so even reading changes the
 * record.
 */
#include "util/pe_resources.h"

#include <cstring>

#include "abi.h"
#include "util/byte_view.h"
#include "util/host_mem.h"
#include "util/le.h"

namespace {

constexpr uint64_t kDirHeader = 16;
constexpr uint64_t kDirEntry = 8;
constexpr uint64_t kDataEntry = 16;
// In an entry's name field this bit marks the offset of a text instead of a number; in its target
// field it marks a subdirectory instead of a data entry.
constexpr uint32_t kTopBit = 0x80000000u;
// The tree is read in many small pieces: directory headers and entry arrays
// (cache 0), data entries (cache 1) and names (cache 2) each keep their own
// window, so the three kinds of read do not evict each other.
constexpr uint64_t kSmallSection = 16384;
constexpr uint64_t kCacheCapacity[3] = {16384, 8192, 1024};
// Cannot collide with a stored offset: walk_dir is given 0 or a target with its top bit cleared.
constexpr uint32_t kFreeSlot = 0xFFFFFFFFu;

// The values index both caches and kCacheCapacity, so their order must match.
enum Cache : uint32_t { kDirs = 0, kData = 1, kNames = 2 };

int setup_caches(pe_res_t* r, host_ctx_t* ctx) {
    const uint64_t raw = r->section.raw_size;
    r->cache_count = raw > kSmallSection ? 3 : 1;
    for (uint32_t i = 0; i < r->cache_count; ++i) {
        // With a single window the capacity is the whole section. The first read is the root
        // directory at the section's start, so that one fill loads everything the later reads
        // need.
        const uint64_t cap = r->cache_count == 1 ? raw : kCacheCapacity[i];
        r->caches[i].buf = static_cast<uint8_t*>(host_malloc(cap, ctx));
        // Buffers obtained so far stay in the record, where pe_res_close finds them.
        if (!r->caches[i].buf) return ARCERR_NO_MEMORY;
        r->caches[i].capacity = cap;
    }
    return ARCERR_OK;
}

uint32_t hash_offset(uint32_t v) { return v * 0x9E3779B1u; }

// Marks a directory offset as walked: 1 when it is new, 0 when it was walked
// before, -1 without memory.
int mark_walked(pe_res_t* r, uint32_t offset, host_ctx_t* ctx) {
    // The table stays at most half full, so the probe loops below always meet a free slot. With 64
    // slots, the 33rd offset makes it grow to 128. The capacity must remain a power of two because
    // it is used as a mask.
    if ((r->seen_count + 1) * 2 > r->seen_capacity) {
        const uint32_t cap = r->seen_capacity ? r->seen_capacity * 2 : 64;
        auto* grown = static_cast<uint32_t*>(host_malloc(uint64_t(cap) * sizeof(uint32_t), ctx));
        if (!grown) return -1;
        std::memset(grown, 0xFF, uint64_t(cap) * sizeof(uint32_t));
        for (uint32_t i = 0; i < r->seen_capacity; ++i) {
            const uint32_t v = r->seen[i];
            if (v == kFreeSlot) continue;
            // Slots depend on the mask, so each offset is placed anew in the larger table.
            uint32_t j = hash_offset(v) & (cap - 1);
            while (grown[j] != kFreeSlot) j = (j + 1) & (cap - 1);
            grown[j] = v;
        }
        if (r->seen) host_free(r->seen, ctx);
        r->seen = grown;
        r->seen_capacity = cap;
    }
    uint32_t j = hash_offset(offset) & (r->seen_capacity - 1);
    while (r->seen[j] != kFreeSlot) {
        if (r->seen[j] == offset) return 0;
        j = (j + 1) & (r->seen_capacity - 1);
    }
    r->seen[j] = offset;
    ++r->seen_count;
    return 1;
}

uint64_t section_at(const pe_res_t* r, uint32_t offset) { return uint64_t{r->section.raw_offset} + offset; }

// Reads a resource name at section offset o: its length (cut to 128 units)
// and, when it is not empty, a zero-terminated copy.
int read_name(pe_res_t* r, uint32_t o, pe_res_entry_t* e, host_file_t* f, host_ctx_t* ctx) {
    uint8_t len_bytes[2];
    if (pe_res_read(r, len_bytes, 2, kNames, section_at(r, o), f, ctx) != 2) return ARCERR_UNEXPECTED_EOF;
    uint32_t units = rd_u16le(len_bytes);
    if (units > PE_RES_MAX_NAME_UNITS) units = PE_RES_MAX_NAME_UNITS;
    // Set before the length is looked at: an empty name has length 0 and would otherwise pass for
    // the numeric id 0.
    e->named = 1;
    e->id_or_len = units;
    if (units == 0) return ARCERR_OK;
    // The two extra zeroed bytes are the 16-bit terminator. On a failed read the buffer stays in
    // the entry, and add_leaf frees both.
    e->name = static_cast<uint8_t*>(host_calloc(1, 2 * uint64_t(units) + 2, ctx));
    if (!e->name) return ARCERR_NO_MEMORY;
    if (pe_res_read(r, e->name, 2 * uint64_t(units), kNames, section_at(r, o) + 2, f, ctx) != 2 * uint64_t(units))
        return ARCERR_UNEXPECTED_EOF;
    return ARCERR_OK;
}

int append_entry(pe_res_t* r, pe_res_entry_t* e, host_ctx_t* ctx) {
    if (r->count == r->capacity) {
        uint32_t cap = r->capacity ? r->capacity * 2 : 16;
        // The clamp relies on add_leaf setting full at PE_RES_MAX_LEAVES, which stops the walk;
        // one more append at that count would gain no slot.
        if (cap > PE_RES_MAX_LEAVES) cap = PE_RES_MAX_LEAVES;
        void* grown = host_realloc(r->entries, uint64_t(cap) * sizeof(pe_res_entry_t*),
                                   uint64_t(r->capacity) * sizeof(pe_res_entry_t*), ctx);
        if (!grown) return ARCERR_NO_MEMORY;
        r->entries = static_cast<pe_res_entry_t**>(grown);
        r->capacity = cap;
    }
    r->entries[r->count++] = e;
    return ARCERR_OK;
}

// A piece of the tree that cannot be followed is passed over: the entries
// beside it are read all the same, and the first such piece's code kept.
void note_damage(pe_res_t* r, int rc) {
    if (rc != ARCERR_OK && r->damage == ARCERR_OK) r->damage = rc;
}

struct Walk {
    pe_res_t* r;
    host_file_t* f;
    host_ctx_t* ctx;
};

// A leaf: its data entry at section offset `at`, named by this entry's name
// field or, at the language level, by the entry one level up.
int add_leaf(Walk& w, uint32_t at, uint32_t type, uint32_t own_name, uint32_t parent_name, uint32_t depth) {
    pe_res_t* r = w.r;
    uint8_t raw[kDataEntry];
    if (pe_res_read(r, raw, kDataEntry, kData, section_at(r, at), w.f, w.ctx) != kDataEntry)
        return ARCERR_UNEXPECTED_EOF;
    ByteCursor c(raw, sizeof raw);
    const uint32_t data_rva = c.u32le(), size = c.u32le();

    auto* e = static_cast<pe_res_entry_t*>(host_calloc(1, sizeof(pe_res_entry_t), w.ctx));
    if (!e) return ARCERR_NO_MEMORY;
    e->type = type;
    e->size = size;
    // Turns a virtual address into a file offset: address 0x5040 in a section at 0x5000 with raw
    // data at 0x1200 gives 0x1240.
    e->file_offset = uint32_t(data_rva - r->section.virtual_address + r->section.raw_offset);
    int rc = ARCERR_OK;
    // At this depth own_name is the language, which is not kept. Two languages of resource 5
    // therefore become two leaves that both carry id 5.
    if (depth == 2) {
        if (parent_name & kTopBit)
            rc = read_name(r, parent_name & ~kTopBit, e, w.f, w.ctx);
        else
            e->id_or_len = parent_name;
    } else {
        e->named = (own_name & kTopBit) ? 1 : 0;
        if (e->named && depth != 0 && !(parent_name & kTopBit))
            rc = read_name(r, own_name & ~kTopBit, e, w.f, w.ctx);
        else
            e->id_or_len = own_name;
    }
    // Appending comes last, so an entry that fails is not yet in the array and can be freed here
    // without leaving a dangling pointer there.
    if (rc == ARCERR_OK) rc = append_entry(r, e, w.ctx);
    if (rc != ARCERR_OK) {
        pe_res_entry_free(e, w.ctx);
        return rc;
    }
    if (r->count >= PE_RES_MAX_LEAVES) r->full = 1;
    return ARCERR_OK;
}

int walk_dir(Walk& w, uint32_t dir, uint32_t type, uint32_t parent_name, uint32_t depth) {
    pe_res_t* r = w.r;
    if (depth > PE_RES_MAX_DEPTH || r->full) return ARCERR_OK;
    // Marked before its entries are read, so a descendant that points back here is recognised
    // while this directory is still being walked.
    const int fresh = mark_walked(r, dir, w.ctx);
    if (fresh < 0) return ARCERR_NO_MEMORY;
    if (fresh == 0) return ARCERR_OK;  // a loop or a shared directory: walked once

    uint8_t head[kDirHeader];
    if (pe_res_read(r, head, kDirHeader, kDirs, section_at(r, dir), w.f, w.ctx) != kDirHeader)
        return ARCERR_UNEXPECTED_EOF;
    // Named and numeric entries are counted separately but stored as one array: 2 and 3 make 5
    // entries, or 40 bytes.
    const uint64_t count = uint64_t(rd_u16le(head + 12)) + rd_u16le(head + 14);
    if (count == 0) return ARCERR_OK;
    // Checked before the allocation, so a count the section cannot hold does not size a buffer.
    // This counts as damage, while exceeding PE_RES_MAX_DIR_ENTRIES skips the directory without a
    // note.
    if (count * kDirEntry > r->section.raw_size) return ARCERR_BAD_FORMAT;
    if (count > PE_RES_MAX_DIR_ENTRIES) return ARCERR_OK;

    // The entries need their own copy because the recursion below moves the kDirs window.
    HostBuf buf(w.ctx);
    if (!buf.alloc(count * kDirEntry)) return ARCERR_NO_MEMORY;
    if (pe_res_read(r, buf.data(), count * kDirEntry, kDirs, section_at(r, dir) + kDirHeader, w.f, w.ctx) !=
        count * kDirEntry)
        return ARCERR_UNEXPECTED_EOF;
    ByteCursor c(buf.data(), buf.size());
    for (uint64_t i = 0; i < count; ++i) {
        // Visits are summed over the whole tree, not per directory. Once full is set, every level
        // of the recursion returns at its next entry.
        if (r->visits >= PE_RES_MAX_VISITS) r->full = 1;
        if (r->full) return ARCERR_OK;
        ++r->visits;
        const uint32_t name = c.u32le(), target = c.u32le();
        // Only a numeric root entry sets the type, and everything below inherits it. Leaves under
        // a named root entry keep the initial 0.
        const uint32_t entry_type = (depth == 0 && !(name & kTopBit)) ? name : type;
        // A target of 0x80000018 walks the directory at section offset 0x18; a target of 0x48
        // reads the data entry there.
        int rc = (target & kTopBit) ? walk_dir(w, target & ~kTopBit, entry_type, name, depth + 1)
                                    : add_leaf(w, target, entry_type, name, parent_name, depth);
        if (rc == ARCERR_NO_MEMORY) return rc;
        note_damage(r, rc);
    }
    return ARCERR_OK;
}

// A stable merge sort by file offset: trees list their leaves in any order,
// and leaves at one offset keep the order the walk met them.
int sort_entries(pe_res_t* r, host_ctx_t* ctx) {
    const uint32_t n = r->count;
    if (n < 2) return ARCERR_OK;
    auto* tmp = static_cast<pe_res_entry_t**>(host_malloc(uint64_t(n) * sizeof(pe_res_entry_t*), ctx));
    if (!tmp) return ARCERR_NO_MEMORY;
    pe_res_entry_t** src = r->entries;
    pe_res_entry_t** dst = tmp;
    // Each pass merges neighbouring runs of this width from src to dst, then swaps the two. Five
    // leaves take passes of width 1, 2 and 4.
    for (uint64_t width = 1; width < n; width *= 2) {
        for (uint64_t lo = 0; lo < n; lo += 2 * width) {
            const uint64_t mid = lo + width < n ? lo + width : n;
            const uint64_t hi = lo + 2 * width < n ? lo + 2 * width : n;
            // The right run goes first only when strictly smaller; taking the left on a tie is
            // what keeps the sort stable.
            uint64_t a = lo, b = mid, k = lo;
            while (a < mid && b < hi) dst[k++] = pe_res_compare(src[b], src[a]) < 0 ? src[b++] : src[a++];
            while (a < mid) dst[k++] = src[a++];
            while (b < hi) dst[k++] = src[b++];
        }
        pe_res_entry_t** t = src;
        src = dst;
        dst = t;
    }
    // After an odd number of passes the sorted order is in tmp and must be copied back.
    if (src != r->entries) std::memcpy(r->entries, src, uint64_t(n) * sizeof(pe_res_entry_t*));
    host_free(tmp, ctx);
    return ARCERR_OK;
}

}  // namespace

// Stores a record through out only on success; the caller then releases it with pe_res_close.
// Damage inside the tree does not fail the open: even an unreadable root directory gives a record,
// with no entries and its damage field set.
int pe_res_open(pe_res_t** out, host_file_t* f, const pe_info_t* image, host_ctx_t* ctx) {
    if (out) *out = nullptr;
    if (!out || !f || !image || !ctx) return ARCERR_BAD_HANDLE;
    auto* r = static_cast<pe_res_t*>(host_calloc(1, sizeof(pe_res_t), ctx));
    if (!r) return ARCERR_NO_MEMORY;
    r->file_size = image->file_size;
    const pe_section_t* rsrc = nullptr;
    // Compares five bytes because the name field need not be terminated; the first section that
    // matches is used.
    for (uint32_t i = 0; i < image->section_count && image->sections && !rsrc; ++i)
        if (std::memcmp(image->sections[i].name, ".rsrc", 5) == 0) rsrc = &image->sections[i];
    int rc = ARCERR_OK;
    if (!rsrc || rsrc->raw_size == 0) {
        rc = ARCERR_NO_FILES;
    } else {
        // Copied by value, so the record keeps no pointer into the image. An unknown file size is
        // refused too, since pe_res_read needs file_size as its bound.
        r->section = *rsrc;
        // Summed in 64 bits: a 32-bit sum could wrap and pass a section that
        // lies beyond the file.
        if (!image->size_known || pe_section_raw_end(*rsrc) > image->file_size)
            rc = ARCERR_UNEXPECTED_EOF;
    }
    if (rc == ARCERR_OK) rc = setup_caches(r, ctx);
    if (rc == ARCERR_OK) {
        Walk w{r, f, ctx};
        rc = walk_dir(w, 0, 0, 0, 0);
        if (rc != ARCERR_NO_MEMORY) {
            note_damage(r, rc);
            rc = ARCERR_OK;
        }
    }
    if (rc == ARCERR_OK) rc = sort_entries(r, ctx);
    // The walk's bookkeeping is not needed once the tree is read.
    if (r->seen) host_free(r->seen, ctx);
    // Cleared because pe_res_close, called below on failure, would otherwise free the table again.
    r->seen = nullptr;
    r->seen_count = r->seen_capacity = 0;
    if (rc != ARCERR_OK) {
        pe_res_close(r, ctx);
        return rc;
    }
    *out = r;
    return ARCERR_OK;
}

// Also handles a half-built record: the zeroed allocation in pe_res_open leaves whatever was not
// reached null or zero.
void pe_res_close(pe_res_t* r, host_ctx_t* ctx) {
    if (!r || !ctx) return;
    for (uint32_t i = 0; i < r->count; ++i) pe_res_entry_free(r->entries[i], ctx);
    if (r->entries) host_free(r->entries, ctx);
    for (pe_res_cache_t& c : r->caches)
        if (c.buf) host_free(c.buf, ctx);
    if (r->seen) host_free(r->seen, ctx);
    host_free(r, ctx);
}

void pe_res_entry_free(pe_res_entry_t* e, host_ctx_t* ctx) {
    if (!e || !ctx) return;
    if (e->name) host_free(e->name, ctx);
    host_free(e, ctx);
}

// A named resource keeps its name's length where an id would stand, so only
// numeric entries can match an id.
int pe_res_find(const pe_res_t* r, uint32_t id, uint32_t type, pe_res_loc_t* out) {
    if (!r || !out) return ARCERR_BAD_HANDLE;
    // Entries are in file order, so among several languages of one id the leaf with the lowest
    // offset is found.
    for (uint32_t i = 0; i < r->count; ++i) {
        const pe_res_entry_t* e = r->entries[i];
        if (e->type == type && !e->named && e->id_or_len == id) {
            *out = {e->file_offset, e->size};
            return ARCERR_OK;
        }
    }
    return ARCERR_NOT_FOUND;
}

// The cursor is part of the record, so two iterations over one record disturb each other. The
// entries handed out still belong to the record.
int pe_res_first(pe_res_t* r, const pe_res_entry_t** out) {
    if (r) r->cursor = 0;
    return pe_res_next(r, out);
}

int pe_res_next(pe_res_t* r, const pe_res_entry_t** out) {
    const pe_res_entry_t* e = r && r->cursor < r->count ? r->entries[r->cursor] : nullptr;
    if (e) ++r->cursor;
    if (out) *out = e;
    return e ? 1 : 0;
}

const pe_res_entry_t* pe_res_last(const pe_res_t* r) { return r && r->count ? r->entries[r->count - 1] : nullptr; }

// Answers from the window when it holds the whole range, else refills the window from offset on.
// The result is the number of bytes copied, which falls short of n at the end of the file, so
// callers compare it with n.
uint64_t pe_res_read(pe_res_t* r, void* dst, uint64_t n, uint32_t cache, uint64_t offset, host_file_t* f,
                     host_ctx_t* ctx) {
    if (!r || !dst || !f || !ctx || n == 0 || r->cache_count == 0) return 0;
    pe_res_cache_t& c = r->caches[r->cache_count == 1 || cache > 2 ? 0 : cache];
    auto* out = static_cast<uint8_t*>(dst);
    // Written with subtractions so that a large offset or n cannot wrap. With start 1000 and 100
    // valid bytes, 10 bytes at 1090 are a hit and 11 are a miss.
    if (c.start <= offset && offset - c.start <= c.valid && n <= c.valid - (offset - c.start)) {
        std::memcpy(out, c.buf + (offset - c.start), n);
        return n;
    }
    if (offset >= r->file_size) return 0;
    c.start = offset;
    c.valid = 0;
    uint64_t copied = 0;
    for (;;) {
        // Adds nothing on the first round, as valid was just cleared. A request of 40000 bytes
        // through a 16384-byte window copies 16384, 16384 and 7232, and the last block stays
        // cached.
        c.start += c.valid;
        c.valid = arc_read_at(f, c.start, c.buf, c.capacity, ctx);
        const uint64_t take = c.valid < n - copied ? c.valid : n - copied;
        std::memcpy(out + copied, c.buf, take);
        copied += take;
        // A short fill means the file has no more to give; without this test the loop would not
        // end there.
        if (c.valid < c.capacity || copied == n) break;
    }
    return copied;
}

int pe_res_compare(const pe_res_entry_t* a, const pe_res_entry_t* b) {
    if (!a || !b) return 0;
    // Compared instead of subtracted, since the difference of two unsigned 32-bit offsets can wrap
    // and lose its sign.
    return a->file_offset > b->file_offset ? 1 : a->file_offset < b->file_offset ? -1 : 0;
}
