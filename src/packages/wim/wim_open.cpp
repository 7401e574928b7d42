// The WIM state: header and lookup-table checks, and the listing order that
// matches the lookup table against each image's reference table.
#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "abi.h"
#include "packages/wim/wim_probe.h"
#include "core/input.h"
#include "packages/wim/wim.h"
#include "util/byte_view.h"
#include "util/host_mem.h"

namespace {

// The header versions the reader reads (the scanner tests them too): the
// one every WIM had before solid resources, and the one whose lookup table
// may hold them (wimlib-imagex --solid, and its LZMS files).
constexpr uint32_t kVersion = 0x10D00;
constexpr uint32_t kSolidVersion = 0xE00;
// The tags of a WIM, and of one wimlib made to be read in one pass (a
// pipable WIM: each resource's chunks carry their own sizes, and the
// header whose resource headers count is the copy at the file's end).
constexpr uint8_t kTag[8] = {'M', 'S', 'W', 'I', 'M', 0, 0, 0};
constexpr uint8_t kPipableTag[8] = {'W', 'L', 'P', 'W', 'M', 0, 0, 0};
// The lookup table is read in runs of this many entries (just under 32 KiB).
constexpr uint32_t kLookupRun = 655;

wim_resource_t resource(ByteCursor& c) {
    wim_resource_t r{};
    uint64_t word = c.u64le();
    r.stored = word & 0x00FFFFFFFFFFFFFFull;
    r.flags = static_cast<uint8_t>(word >> 56);
    r.offset = c.u64le();
    r.original = c.u64le();
    return r;
}

bool is_pow2(uint32_t v) { return v && !(v & (v - 1)); }

int check_header(wim_state_t* s, const uint8_t* h) {
    ByteCursor c(h, WIM_HEADER_SIZE);
    uint8_t tag[8];
    c.bytes(tag, 8);
    uint32_t size = c.u32le();
    s->version = c.u32le();
    s->flags = c.u32le();
    s->chunk_size = c.u32le();
    c.skip(16);
    s->part = static_cast<uint16_t>(c.u16le());
    s->total_parts = static_cast<uint16_t>(c.u16le());
    s->image_count = c.u32le();
    s->lookup_res = resource(c);
    s->xml_res = resource(c);
    s->boot_res = resource(c);
    s->boot_index = c.u32le();
    s->integrity_res = resource(c);
    if (!c.ok()) return ARCERR_READ;
    for (const wim_resource_t* r : {&s->lookup_res, &s->xml_res, &s->boot_res, &s->integrity_res})
        if (r->offset > WIM_FIELD_MAX || r->original > WIM_FIELD_MAX) return ARCERR_BAD_HEADER;

    if (std::memcmp(tag, s->pipable ? kPipableTag : kTag, 8) != 0) return ARCERR_BAD_HEADER;
    if (size != WIM_HEADER_SIZE) return ARCERR_BAD_HEADER;
    if (!wim_version_at(h + WIM_VERSION_AT, 4)) return ARCERR_UNKNOWN_FORMAT;
    uint32_t kinds = s->flags & (WIM_XPRESS | WIM_LZX | WIM_LZMS);
    if (s->flags & WIM_FLAG_COMPRESSED) {
        if (kinds != WIM_XPRESS && kinds != WIM_LZX && kinds != WIM_LZMS) return ARCERR_UNSUPPORTED_METHOD;
        if (!is_pow2(s->chunk_size)) return ARCERR_BAD_HEADER;
        if (kinds == WIM_XPRESS && (s->chunk_size < 4096 || s->chunk_size > 65536)) return ARCERR_BAD_HEADER;
        if (kinds == WIM_LZX && (s->chunk_size < 32768 || s->chunk_size > 2097152)) return ARCERR_BAD_HEADER;
        if (kinds == WIM_LZMS && (s->chunk_size < 32768 || s->chunk_size > (1u << 30))) return ARCERR_BAD_HEADER;
    } else {
        if (kinds) return ARCERR_BAD_HEADER;
        if (s->chunk_size) return ARCERR_BAD_HEADER;
    }
    if (s->part == 0 || s->total_parts == 0 || s->part > s->total_parts) return ARCERR_BAD_HEADER;
    if (s->flags & WIM_FLAG_SPANNED) {
        if (s->total_parts < 2) return ARCERR_BAD_HEADER;
        if (s->part > 1) return ARCERR_MULTI_VOLUME;
    } else if (s->part != 1 || s->total_parts != 1) {
        return ARCERR_BAD_HEADER;
    }
    if (s->image_count == 0 || s->image_count < s->boot_index) return ARCERR_BAD_HEADER;
    return ARCERR_OK;
}

bool overlap(const wim_resource_t& a, const wim_resource_t& b) {
    if (!a.stored || !b.stored) return false;
    return a.offset < b.offset + b.stored && b.offset < a.offset + a.stored;
}

int check_resources(const wim_state_t* s) {
    for (const wim_resource_t* r : {&s->lookup_res, &s->xml_res, &s->integrity_res})
        if (r->flags & WIM_RES_COMPRESSED) return ARCERR_BAD_HEADER;
    if (s->lookup_res.offset < WIM_HEADER_SIZE || s->xml_res.offset < WIM_HEADER_SIZE) return ARCERR_BAD_HEADER;
    for (const wim_resource_t* r : {&s->lookup_res, &s->xml_res, &s->boot_res, &s->integrity_res}) {
        if (r->stored > UINT64_MAX - r->offset || r->offset + r->stored > s->file_size) return ARCERR_BAD_HEADER;
        if (r->stored != r->original) {
            bool boot = r == &s->boot_res && (r->flags & WIM_RES_COMPRESSED);
            if (!boot) return ARCERR_BAD_HEADER;
            if (!(s->flags & WIM_FLAG_COMPRESSED)) return ARCERR_BAD_HEADER;
        }
        if (r->flags & (WIM_RES_FREE | WIM_RES_SPANNED)) return ARCERR_UNSUPPORTED_TYPE;
    }
    if (overlap(s->lookup_res, s->xml_res) || overlap(s->xml_res, s->boot_res) ||
        overlap(s->boot_res, s->integrity_res))
        return ARCERR_BAD_HEADER;
    return ARCERR_OK;
}

bool zero_hash(const uint8_t* h) {
    for (uint32_t i = 0; i < WIM_HASH_LEN; ++i)
        if (h[i]) return false;
    return true;
}

// Drops the records whose hash an earlier record of file data holds (told
// with the first entry: s->duplicates): the first is kept. Metadata records
// are never duplicates: two images with the same tree have the same metadata.
int drop_duplicates(wim_state_t* s, host_ctx_t* ctx) {
    const uint32_t k = s->kept;
    if (k < 2) return ARCERR_OK;
    HostBuf order_buf(ctx), drop(ctx);
    if (!order_buf.alloc(uint64_t{k} * sizeof(uint32_t)) || !drop.alloc(k, true)) return ARCERR_NO_MEMORY;
    auto* order = reinterpret_cast<uint32_t*>(order_buf.data());
    wim_sort_by_hash(order, k, reinterpret_cast<const uint8_t*>(s->lookup) + offsetof(wim_lookup_t, hash),
                     sizeof(wim_lookup_t));
    // A run of equal hashes is in table order: all but its first data record go.
    bool dropped = false;
    for (uint32_t i = 0; i < k;) {
        const uint8_t* key = s->lookup[order[i]].hash;
        bool data_seen = false;
        for (; i < k && std::memcmp(s->lookup[order[i]].hash, key, WIM_HASH_LEN) == 0; ++i) {
            if (s->lookup[order[i]].res.flags & WIM_RES_METADATA) continue;
            if (data_seen) drop.data()[order[i]] = 1, dropped = true;
            data_seen = true;
        }
    }
    if (!dropped) return ARCERR_OK;
    uint32_t n = 0;
    for (uint32_t i = 0; i < k; ++i)
        if (!drop.data()[i]) s->lookup[n++] = s->lookup[i];
    s->kept = n;
    s->duplicates = 1;
    return ARCERR_OK;
}

int read_lookup(wim_state_t* s, host_file_t* f, host_ctx_t* ctx) {
    uint64_t bytes = s->lookup_res.stored;
    if (bytes == 0 || bytes % WIM_LOOKUP_ENTRY) return ARCERR_BAD_HEADER;
    if (bytes > WIM_MAX_LOOKUP_BYTES) return ARCERR_MEMORY_LIMIT;
    uint32_t entries = static_cast<uint32_t>(bytes / WIM_LOOKUP_ENTRY);
    s->lookup = static_cast<wim_lookup_t*>(host_calloc(entries, sizeof(wim_lookup_t), ctx));
    if (!s->lookup) return ARCERR_NO_MEMORY;
    s->lookup_count = entries;
    HostBuf buf(ctx);
    if (!buf.alloc(WIM_LOOKUP_ENTRY * kLookupRun)) return ARCERR_NO_MEMORY;
    // The table is read in runs from its offset on.
    uint64_t at = s->lookup_res.offset;
    uint32_t k = 0;
    for (uint32_t done = 0; done < entries;) {
        uint32_t n = entries - done < kLookupRun ? entries - done : kLookupRun;
        if (!arc_read_exact(f, at, buf.data(), n * WIM_LOOKUP_ENTRY, ctx)) return ARCERR_READ;
        at += n * WIM_LOOKUP_ENTRY;
        for (uint32_t i = 0; i < n; ++i) {
            ByteCursor c(buf.data() + i * WIM_LOOKUP_ENTRY, WIM_LOOKUP_ENTRY);
            wim_lookup_t e{};
            e.res = resource(c);
            e.part = static_cast<uint16_t>(c.u16le());
            e.refs = c.u32le();
            c.bytes(e.hash, WIM_HASH_LEN);
            e.solid = (e.res.flags & WIM_RES_SOLID) ? 1 : 0;
            if (e.res.offset > WIM_FIELD_MAX || e.res.original > WIM_FIELD_MAX || e.part > s->total_parts)
                return ARCERR_BAD_HEADER;
            // Solid resources came with the version that names them.
            if (e.solid && s->version != kSolidVersion) return ARCERR_UNSUPPORTED_TYPE;
            // A record with a zero hash names no one's data: a solid
            // resource's own record (its members' records follow it).
            if (zero_hash(e.hash)) continue;
            s->lookup[k++] = e;
        }
        done += n;
    }
    s->kept = k;
    return drop_duplicates(s, ctx);
}

wim_entry_t* emit(wim_state_t* s, const wim_ref_t* r) {
    wim_entry_t& e = s->entry;
    const wim_lookup_t* l = s->current;
    e = {};
    e.path = s->path;
    e.path_len = wim_ref_path(s, r);
    wim_prestate_t& d = e.data;
    d.attributes = r->attributes;
    std::memcpy(d.hash, l->hash, WIM_HASH_LEN);
    d.source = WIM_DATA_HERE;
    if (l->solid) {
        // A solid resource's member: its record holds its size where a
        // resource holds the stored one, and its offset inside the
        // resource's decoded bytes.
        d.size = l->res.stored;
        d.codec = WIM_CODEC_SOLID;
        return &e;
    }
    d.size = l->res.original;
    d.stored = l->res.stored;
    d.offset = l->res.offset;
    if (!(l->res.flags & WIM_RES_COMPRESSED)) d.codec = WIM_CODEC_STORED;
    else if (s->flags & WIM_XPRESS) d.codec = WIM_CODEC_XPRESS;
    else d.codec = (s->flags & WIM_LZMS) ? WIM_CODEC_LZMS : WIM_CODEC_LZX;
    return &e;
}

// An entry no lookup record holds the data of: an empty file or folder
// (a zero hash), one whose data another part of a split set holds, or,
// in a whole file, one whose key names no resource (wimlib-imagex verify:
// "file resource missing"): listed all the same, sizes unknown, so that
// its extraction can tell the damage instead of the member vanishing.
wim_entry_t* emit_rest(wim_state_t* s, const wim_ref_t* r) {
    wim_entry_t& e = s->entry;
    e = {};
    e.path = s->path;
    e.path_len = wim_ref_path(s, r);
    e.data.attributes = r->attributes;
    e.data.codec = WIM_CODEC_STORED;
    std::memcpy(e.data.hash, r->hash, WIM_HASH_LEN);
    if (zero_hash(r->hash)) e.data.source = WIM_DATA_NONE;
    else e.data.source = (s->flags & WIM_FLAG_SPANNED) ? WIM_DATA_OTHER_PART : WIM_DATA_MISSING;
    return &e;
}

}  // namespace

int wim_signature_at(const uint8_t* p, uint64_t rem) {
    return rem >= 8 && (std::memcmp(p, kTag, 8) == 0 || std::memcmp(p, kPipableTag, 8) == 0);
}

int wim_version_at(const uint8_t* p, uint64_t rem) {
    if (rem < 4) return 0;
    const uint32_t v = ByteCursor(p, 4).u32le();
    return v == kVersion || v == kSolidVersion;
}

ProbeAnswer wim_probe_at(const uint8_t* p, uint64_t rem) {
    if (rem < WIM_VERSION_AT + 4) return ProbeAnswer::NeedMore;
    return probe_answer(wim_signature_at(p, rem) && wim_version_at(p + WIM_VERSION_AT, rem - WIM_VERSION_AT));
}

wim_state_t* wim_create(host_ctx_t* ctx) {
    return static_cast<wim_state_t*>(host_calloc(1, sizeof(wim_state_t), ctx));
}

void wim_free(wim_state_t* s, host_ctx_t* ctx) {
    if (!s) return;
    wim_refs_free(&s->refs, ctx);
    if (s->lookup) host_free(s->lookup, ctx);
    if (s->meta) host_free(s->meta, ctx);
    wim_codec_free(s->codec, ctx);
    host_free(s, ctx);
}

int wim_open(wim_state_t* s, host_file_t* f, uint64_t file_size, bool size_known, wim_entry_t** out,
             host_ctx_t* ctx) {
    *out = nullptr;
    if (!s->opened) {
        if (!size_known) return ARCERR_READ;
        s->file_size = file_size;
        if (s->file_size < WIM_HEADER_SIZE) return ARCERR_BAD_FORMAT;
        uint8_t h[WIM_HEADER_SIZE];
        if (!arc_read_exact(f, 0, h, sizeof h, ctx)) return ARCERR_READ;
        // A pipable WIM's first header was written before its resources
        // were: the copy at the end is the one that names them.
        s->pipable = std::memcmp(h, kPipableTag, 8) == 0;
        if (s->pipable && !arc_read_exact(f, s->file_size - WIM_HEADER_SIZE, h, sizeof h, ctx)) return ARCERR_READ;
        int rc = check_header(s, h);
        if (rc == ARCERR_OK) rc = check_resources(s);
        if (rc == ARCERR_OK) rc = read_lookup(s, f, ctx);
        if (rc != ARCERR_OK) return rc;
        s->opened = 1;
    }
    s->run_at = s->run_end = 0;
    s->emission = s->kept;
    s->scan = 0;
    s->image = 0;
    s->rest_pass = 0;
    int rc = wim_read_directory(s, f, out, ctx);
    if (rc) return rc;
    if (!*out) return ARCERR_NO_FILES;
    return s->duplicates ? ARCERR_MALFORMED_HEADER : ARCERR_OK;
}

int wim_next_entry(wim_state_t* s, host_file_t* f, wim_entry_t** out, host_ctx_t* ctx) {
    *out = nullptr;
    if (!s->opened) return ARCERR_BAD_HANDLE;
    return wim_read_directory(s, f, out, ctx);
}

int wim_read_directory(wim_state_t* s, host_file_t* f, wim_entry_t** out, host_ctx_t* ctx) {
    *out = nullptr;
    wim_refs_t& refs = s->refs;
    for (;;) {
        if (s->run_at < s->run_end) {
            *out = emit(s, &refs.items[refs.by_hash[s->run_at++]]);
            return ARCERR_OK;
        }
        if (s->emission < s->kept) {
            s->current = &s->lookup[s->emission++];
            uint32_t lo = 0, hi = 0;
            wim_refs_find(&refs, s->current->hash, &lo, &hi);
            // Two metadata records may share a hash (images with the same
            // tree): names an earlier record gave are not given again.
            if (lo == hi || refs.items[refs.by_hash[lo]].matched) continue;
            for (uint32_t i = lo; i < hi; ++i) refs.items[refs.by_hash[i]].matched = 1;
            s->run_at = lo;
            s->run_end = hi;
            // One copy of a very large stream is enough to scan.
            if (hi - lo >= 2 && !s->current->solid && s->current->res.original > WIM_BIG_STREAM)
                s->run_end = lo + 1;
            continue;
        }
        if (s->rest_pass) {
            while (s->rest_index < refs.count) {
                const wim_ref_t* r = &refs.items[s->rest_index++];
                // A folder is made by its members; only an empty one is listed.
                if (r->matched || (r->has_children && zero_hash(r->hash))) continue;
                *out = emit_rest(s, r);
                return (*out)->data.source == WIM_DATA_MISSING ? ARCERR_MALFORMED_HEADER : ARCERR_OK;
            }
            s->rest_pass = 0;
        }
        while (s->scan < s->kept) {
            const wim_lookup_t* l = &s->lookup[s->scan++];
            if (l->res.flags & WIM_RES_METADATA) {
                int rc = wim_load_image(s, l, f, ctx);
                if (rc) return rc;
                s->emission = 0;
                s->rest_pass = 1;
                s->rest_index = 0;
                break;
            }
        }
        if (s->emission >= s->kept) {
            // The scan is over: every image the header counts was listed.
            if (s->image != s->image_count) return ARCERR_BAD_HEADER;
            return s->unchecked ? ARCERR_BAD_DATA : ARCERR_OK;
        }
    }
}
