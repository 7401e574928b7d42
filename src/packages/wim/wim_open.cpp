// The WIM state: header and lookup-table checks, and the listing order that
// matches the lookup table against each image's reference table.
#include <cstring>
#include <initializer_list>

#include "abi.h"
#include "core/probes.h"
#include "core/input.h"
#include "packages/wim/wim.h"
#include "util/byte_view.h"

namespace {

// The one header version the reader reads (the scanner tests it too).
constexpr uint32_t kVersion = 0x10D00;
// The lookup table is read in runs of this many entries (just under 32 KiB).
constexpr uint32_t kLookupRun = 655;

wim_resource_t resource(ByteCursor& c) {
    wim_resource_t r{};
    uint64_t word = c.u64le();
    r.stored = word & 0x00FFFFFFFFFFFFFFull;
    r.flags = static_cast<uint8_t>(word >> 56);
    r.offset = static_cast<int64_t>(c.u64le());
    r.original = static_cast<int64_t>(c.u64le());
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
    if (!c.ok()) return WIM_READ;
    for (const wim_resource_t* r : {&s->lookup_res, &s->xml_res, &s->boot_res, &s->integrity_res})
        if (r->offset < 0 || r->original < 0) return WIM_BAD_HEADER;

    if (!wim_signature_at(tag, 8)) return WIM_BAD_SIGNATURE;
    if (size != WIM_HEADER_SIZE) return WIM_BAD_HEADER;
    if (s->version == 0xE00) return WIM_UNSUPPORTED_VERSION;
    if (s->version != kVersion) return WIM_UNKNOWN_VERSION;
    if (s->flags & WIM_LZMS) return WIM_UNSUPPORTED_VERSION;
    uint32_t kinds = s->flags & (WIM_XPRESS | WIM_LZX | WIM_LZMS);
    if (s->flags & WIM_FLAG_COMPRESSED) {
        if (kinds != WIM_XPRESS && kinds != WIM_LZX) return WIM_UNKNOWN_COMPRESSION;
        if (!is_pow2(s->chunk_size)) return WIM_BAD_HEADER;
        if (kinds == WIM_XPRESS && (s->chunk_size < 4096 || s->chunk_size > 65536)) return WIM_BAD_HEADER;
        if (kinds == WIM_LZX && (s->chunk_size < 32768 || s->chunk_size > 2097152)) return WIM_BAD_HEADER;
    } else {
        if (kinds) return WIM_BAD_FLAGS;
        if (s->chunk_size) return WIM_BAD_HEADER;
    }
    if (s->part == 0 || s->total_parts == 0 || s->part > s->total_parts) return WIM_BAD_HEADER;
    if (s->flags & WIM_FLAG_SPANNED) {
        if (s->total_parts < 2) return WIM_BAD_HEADER;
        if (s->part > 1) return WIM_NOT_FIRST_PART;
    } else if (s->part != 1 || s->total_parts != 1) {
        return WIM_BAD_HEADER;
    }
    if (s->image_count == 0 || s->image_count < s->boot_index) return WIM_BAD_HEADER;
    return WIM_OK;
}

bool overlap(const wim_resource_t& a, const wim_resource_t& b) {
    if (!a.stored || !b.stored) return false;
    uint64_t a0 = static_cast<uint64_t>(a.offset), b0 = static_cast<uint64_t>(b.offset);
    return a0 < b0 + b.stored && b0 < a0 + a.stored;
}

int check_resources(const wim_state_t* s) {
    for (const wim_resource_t* r : {&s->lookup_res, &s->xml_res, &s->integrity_res})
        if (r->flags & WIM_RES_COMPRESSED) return WIM_BAD_FLAGS;
    if (s->lookup_res.offset < WIM_HEADER_SIZE || s->xml_res.offset < WIM_HEADER_SIZE) return WIM_BAD_HEADER;
    for (const wim_resource_t* r : {&s->lookup_res, &s->xml_res, &s->boot_res, &s->integrity_res}) {
        uint64_t off = static_cast<uint64_t>(r->offset);
        if (r->stored > UINT64_MAX - off || off + r->stored > static_cast<uint64_t>(s->file_size))
            return WIM_BAD_RESOURCE;
        if (r->stored != static_cast<uint64_t>(r->original)) {
            bool boot = r == &s->boot_res && (r->flags & WIM_RES_COMPRESSED);
            if (!boot) return WIM_BAD_RESOURCE;
            if (!(s->flags & WIM_FLAG_COMPRESSED)) return WIM_BAD_FLAGS;
        }
        if (r->flags & (WIM_RES_FREE | WIM_RES_SPANNED)) return WIM_UNSUPPORTED;
    }
    if (overlap(s->lookup_res, s->xml_res) || overlap(s->xml_res, s->boot_res) ||
        overlap(s->boot_res, s->integrity_res))
        return WIM_BAD_RESOURCE;
    return WIM_OK;
}

int read_lookup(wim_state_t* s, host_file_t* f, host_ctx_t* ctx) {
    uint64_t bytes = s->lookup_res.stored;
    if (bytes == 0 || bytes % WIM_LOOKUP_ENTRY) return WIM_BAD_HEADER;
    if (bytes > WIM_MAX_LOOKUP_BYTES) return WIM_LIMIT;
    uint32_t entries = static_cast<uint32_t>(bytes / WIM_LOOKUP_ENTRY);
    s->lookup = static_cast<wim_lookup_t*>(host_calloc(entries, sizeof(wim_lookup_t), ctx));
    if (!s->lookup) return WIM_NO_MEMORY;
    s->lookup_count = entries;
    // Duplicates are told by a temporary table of the hashes kept so far.
    wim_hash_t* seen = wim_hash_create(entries, ctx);
    uint8_t* buf = static_cast<uint8_t*>(host_malloc(WIM_LOOKUP_ENTRY * kLookupRun, ctx));
    int rc = (!seen || !buf) ? WIM_NO_MEMORY : WIM_OK;
    // The table is read in runs from its offset on (not negative: check_resources).
    uint64_t at = static_cast<uint64_t>(s->lookup_res.offset);
    uint32_t k = 0, done = 0;
    int soft = WIM_OK;
    while (rc == WIM_OK && done < entries) {
        uint32_t n = entries - done < kLookupRun ? entries - done : kLookupRun;
        if (!arc_read_exact(f, at, buf, n * WIM_LOOKUP_ENTRY, ctx)) {
            rc = WIM_READ;
            break;
        }
        at += n * WIM_LOOKUP_ENTRY;
        for (uint32_t i = 0; i < n && rc == WIM_OK; ++i) {
            ByteCursor c(buf + i * WIM_LOOKUP_ENTRY, WIM_LOOKUP_ENTRY);
            wim_lookup_t e{};
            e.res = resource(c);
            e.part = static_cast<uint16_t>(c.u16le());
            e.refs = c.u32le();
            c.bytes(e.hash, WIM_HASH_LEN);
            e.solid = (e.res.flags & WIM_RES_SOLID) ? 1 : 0;
            if (e.res.offset < 0 || e.res.original < 0 || e.part > s->total_parts) rc = WIM_BAD_HEADER;
            else if (e.solid) rc = WIM_UNSUPPORTED;
            if (rc) break;
            bool zero = true;
            for (uint8_t b : e.hash) zero = zero && b == 0;
            if (zero) continue;
            uint32_t dup = 0;
            wim_hash_count(seen, e.hash, &dup);
            if (dup) {
                soft = WIM_SOFT_DUPLICATE;
                continue;
            }
            wim_ref_t key{};
            std::memcpy(key.hash, e.hash, WIM_HASH_LEN);
            rc = wim_hash_insert(seen, &key, ctx);
            if (rc) break;
            s->lookup[k++] = e;
        }
        done += n;
    }
    s->kept = k;
    wim_hash_free(seen, ctx);
    if (buf) host_free(buf, ctx);
    if (rc) return rc;
    s->refs = wim_hash_create(k, ctx);
    if (!s->refs) return WIM_NO_MEMORY;
    s->opened = 1;
    return soft;
}

wim_entry_t* emit(wim_state_t* s, const wim_ref_t* r) {
    wim_entry_t& e = s->entry;
    const wim_lookup_t* l = s->current;
    e.path = r->path;
    e.path_len = r->path_len;
    wim_prestate_t& d = e.data;
    d.attributes = r->attributes;
    d.size = static_cast<uint64_t>(l->res.original);
    d.stored = l->res.stored;
    d.offset = static_cast<uint64_t>(l->res.offset);
    std::memcpy(d.hash, l->hash, WIM_HASH_LEN);
    d.missing = 0;
    if (!(l->res.flags & WIM_RES_COMPRESSED)) d.codec = WIM_CODEC_STORED;
    else d.codec = (s->flags & WIM_XPRESS) ? WIM_CODEC_XPRESS : WIM_CODEC_LZX;
    return &e;
}

// An entry whose hash names no resource (wimlib-imagex verify: "file
// resource missing"): listed all the same, sizes unknown, so that its
// extraction can tell the damage instead of the member vanishing.
wim_entry_t* emit_missing(wim_state_t* s, const wim_ref_t* r) {
    wim_entry_t& e = s->entry;
    e = {};
    e.path = r->path;
    e.path_len = r->path_len;
    e.data.attributes = r->attributes;
    e.data.codec = WIM_CODEC_STORED;
    std::memcpy(e.data.hash, r->hash, WIM_HASH_LEN);
    e.data.missing = 1;
    return &e;
}

}  // namespace

int wim_signature_at(const uint8_t* p, uint64_t rem) { return rem >= 8 && std::memcmp(p, "MSWIM\0\0\0", 8) == 0; }

int wim_version_at(const uint8_t* p, uint64_t rem) { return rem >= 4 && ByteCursor(p, 4).u32le() == kVersion; }

int wim_map_error(int status) {
    switch (static_cast<wim_status>(status)) {
        case WIM_OK: return ARCERR_OK;
        case WIM_NOT_OPEN: return ARCERR_BAD_HANDLE;
        case WIM_NO_MEMORY: return ARCERR_NO_MEMORY;
        case WIM_LIMIT: return ARCERR_MEMORY_LIMIT;
        case WIM_READ: return ARCERR_READ;
        case WIM_SHORT_FILE: return ARCERR_BAD_FORMAT;
        case WIM_BAD_HEADER:
        case WIM_BAD_SIGNATURE:
        case WIM_BAD_FLAGS:
        case WIM_BAD_RESOURCE: return ARCERR_BAD_HEADER;
        case WIM_UNKNOWN_VERSION: return ARCERR_UNKNOWN_FORMAT;
        case WIM_UNSUPPORTED_VERSION: return ARCERR_UNSUPPORTED_VERSION;
        case WIM_UNKNOWN_COMPRESSION: return ARCERR_UNSUPPORTED_METHOD;
        case WIM_UNSUPPORTED: return ARCERR_UNSUPPORTED_TYPE;
        case WIM_BAD_METADATA: return ARCERR_BAD_FORMAT;
        case WIM_DECOMPRESS:
        case WIM_DIGEST:
        case WIM_MISSING: return ARCERR_BAD_DATA;
        case WIM_WRITE: return ARCERR_WRITE;
        case WIM_SIZE_LIMIT: return ARCERR_SIZE_LIMIT;
        case WIM_ABORTED: return ARCERR_ABORTED;
        case WIM_INCOMPLETE: return ARCERR_INCOMPLETE_BLOCK;
        case WIM_NOT_FIRST_PART: return ARCERR_MULTI_VOLUME;
        case WIM_NO_ENTRIES: return ARCERR_NO_FILES;
        case WIM_SOFT:
        case WIM_SOFT_DUPLICATE: return ARCERR_MALFORMED_HEADER;
    }
    return ARCERR_BAD_FORMAT;  // no status of this reader: nothing answers it
}

wim_state_t* wim_create(host_ctx_t* ctx) {
    auto* s = static_cast<wim_state_t*>(host_calloc(1, sizeof(wim_state_t), ctx));
    if (!s) return nullptr;
    s->arena = wim_arena_create(32768, 32u << 20, ctx);
    if (!s->arena) {
        host_free(s, ctx);
        return nullptr;
    }
    return s;
}

void wim_free(wim_state_t* s, host_ctx_t* ctx) {
    if (!s) return;
    wim_hash_free(s->refs, ctx);
    if (s->lookup) host_free(s->lookup, ctx);
    if (s->matches) host_free(s->matches, ctx);
    wim_arena_free(s->arena, ctx);
    wim_codec_free(s->codec, ctx);
    host_free(s, ctx);
}

int wim_open(wim_state_t* s, host_file_t* f, int64_t file_size, wim_entry_t** out, host_ctx_t* ctx) {
    *out = nullptr;
    int soft = WIM_OK;
    if (!s->opened) {
        s->file_size = file_size;
        if (s->file_size < 0) return WIM_READ;
        if (s->file_size < WIM_HEADER_SIZE) return WIM_SHORT_FILE;
        uint8_t h[WIM_HEADER_SIZE];
        if (!arc_read_exact(f, 0, h, sizeof h, ctx)) return WIM_READ;
        int rc = check_header(s, h);
        if (rc == WIM_OK) rc = check_resources(s);
        if (rc == WIM_OK) rc = read_lookup(s, f, ctx);
        if (rc == WIM_SOFT_DUPLICATE) soft = rc;
        else if (rc) return rc;
    }
    s->match_count = s->match_cursor = 0;
    s->emission = s->kept;
    s->scan = 0;
    s->orphan_pass = 0;
    int rc = wim_read_directory(s, f, out, ctx);
    if (rc) return rc;
    if (!*out) return WIM_NO_ENTRIES;
    return soft;
}

int wim_next_entry(wim_state_t* s, host_file_t* f, wim_entry_t** out, host_ctx_t* ctx) {
    *out = nullptr;
    if (!s->opened) return WIM_NOT_OPEN;
    return wim_read_directory(s, f, out, ctx);
}

int wim_read_directory(wim_state_t* s, host_file_t* f, wim_entry_t** out, host_ctx_t* ctx) {
    *out = nullptr;
    for (;;) {
        if (s->match_cursor < s->match_count) {
            *out = emit(s, s->matches[s->match_cursor++]);
            return WIM_OK;
        }
        if (s->emission < s->kept) {
            s->current = &s->lookup[s->emission++];
            uint32_t n = 0;
            wim_hash_count(s->refs, s->current->hash, &n);
            if (n > WIM_MAX_MATCHES) n = WIM_MAX_MATCHES;
            if (n > s->match_cap) {
                auto* grown = static_cast<wim_ref_t**>(host_malloc(static_cast<uint64_t>(n) * sizeof(wim_ref_t*), ctx));
                if (!grown) return WIM_NO_MEMORY;
                if (s->matches) host_free(s->matches, ctx);
                s->matches = grown;
                s->match_cap = n;
            }
            s->match_cursor = s->match_count = 0;
            if (n) wim_hash_get(s->refs, s->current->hash, s->matches, n, &s->match_count);
            for (uint32_t i = 0; i < s->match_count; ++i) s->matches[i]->matched = 1;
            // One copy of a very large stream is enough to scan.
            if (s->match_count >= 2 && static_cast<uint64_t>(s->current->res.original) > WIM_BIG_STREAM)
                s->match_count = 1;
            continue;
        }
        if (s->orphan_pass) {
            while (wim_ref_t* r = wim_hash_next(s->refs, &s->orphan_bucket, &s->orphan_index)) {
                if (r->matched) continue;
                *out = emit_missing(s, r);
                return WIM_SOFT;
            }
            s->orphan_pass = 0;
        }
        while (s->scan < s->kept) {
            const wim_lookup_t* l = &s->lookup[s->scan++];
            if (l->solid) return s->unchecked;
            if (l->res.flags & WIM_RES_METADATA) {
                int rc = wim_load_image(s, l, f, ctx);
                if (rc) return rc;
                s->emission = 0;
                // A split set's first part holds only its own share of the
                // resources: what the others hold is no damage.
                s->orphan_pass = !(s->flags & WIM_FLAG_SPANNED);
                s->orphan_bucket = 0;
                s->orphan_index = 0;
                break;
            }
        }
        if (s->emission >= s->kept) return s->unchecked;  // the scan is over
    }
}
