// Opening a help file: the three headers, the lookup of the special entries
// through the index chunks, the section names with the LZX section's control
// data and reset table, and the directory listing sorted by where each
// entry's bytes lie.
#include <strings.h>

#include <cstring>

#include "abi.h"
#include "core/probes.h"
#include "core/input.h"
#include "packages/chm/chm.h"
#include "util/byte_view.h"

int chm_signature_at(const uint8_t* p, uint64_t rem) { return rem >= 4 && std::memcmp(p, "ITSF", 4) == 0; }

namespace {

constexpr uint32_t kNone = 0xFFFFFFFF;
constexpr uint32_t kItspLen = 84;
const char kNameList[] = "::DataSpace/NameList";
const char kControl[] = "::DataSpace/Storage/MSCompressed/ControlData";
const char kContent[] = "::DataSpace/Storage/MSCompressed/Content";
const char kResetTable[] =
    "::DataSpace/Storage/MSCompressed/Transform/{7FC28940-9D31-11D0-9B27-00A0C91E9C7C}/InstanceData/ResetTable";

bool read_at(host_file_t* f, int64_t at, void* buf, uint64_t n, host_ctx_t* ctx) {
    return at >= 0 && arc_read_at(f, at, buf, n, ctx) == n;
}

bool add_ok(int64_t a, int64_t b) { return a >= 0 && b >= 0 && a <= INT64_MAX - b; }

bool chm_read_itsf_header(host_file_t* f, int64_t at, chm_state_t* s, host_ctx_t* ctx) {
    uint8_t h[96];
    if (!read_at(f, at, h, 88, ctx)) return false;
    ByteCursor c(h, 88);
    if (!chm_signature_at(c.view(4), 4)) return false;
    s->version = c.u32le();
    s->header_len = c.u32le();
    if (!((s->version == 2 && s->header_len == 88) || (s->version == 3 && s->header_len == 96))) return false;
    c.seek(56);
    s->sect0_offset = static_cast<int64_t>(c.u64le());
    s->sect0_length = static_cast<int64_t>(c.u64le());
    s->dir_offset = static_cast<int64_t>(c.u64le());
    s->dir_length = static_cast<int64_t>(c.u64le());
    if (s->sect0_offset < s->header_len || s->sect0_length < 24) return false;
    if (!add_ok(s->sect0_offset, s->sect0_length) || !add_ok(s->dir_offset, s->dir_length)) return false;
    if (s->dir_length > 0 && s->dir_offset < s->sect0_offset + s->sect0_length &&
        s->sect0_offset < s->dir_offset + s->dir_length)
        return false;
    if (s->version == 3) {
        if (!read_at(f, at + 88, h + 88, 8, ctx)) return false;
        s->content_offset = static_cast<int64_t>(rd_u64le(h + 88));
        if (s->content_offset < 0) return false;
    } else {
        s->content_offset = s->dir_offset + s->dir_length;
    }
    return true;
}

bool chm_read_section0(host_file_t* f, int64_t at, chm_state_t* s, host_ctx_t* ctx) {
    uint8_t h[24];
    if (!read_at(f, at, h, sizeof h, ctx) || rd_u32le(h) != 0x1FE) return false;
    s->file_size = rd_u64le(h + 8);
    return true;
}

bool chm_read_itsp_header(host_file_t* f, int64_t at, chm_state_t* s, host_ctx_t* ctx) {
    uint8_t h[kItspLen];
    if (!read_at(f, at, h, sizeof h, ctx) || std::memcmp(h, "ITSP", 4) != 0) return false;
    if (rd_u32le(h + 4) != 1 || rd_u32le(h + 8) != kItspLen) return false;
    s->chunk_size = rd_u32le(h + 16);
    s->index_depth = rd_u32le(h + 24);
    s->root_chunk = rd_u32le(h + 28);
    s->first_chunk = rd_u32le(h + 32);
    s->last_chunk = rd_u32le(h + 36);
    s->chunk_count = rd_u32le(h + 44);
    if (s->chunk_size < 4096 || s->chunk_size > 32768) return false;
    if (s->first_chunk > s->last_chunk || s->last_chunk >= s->chunk_count) return false;
    if (s->root_chunk != kNone && s->root_chunk >= s->chunk_count) return false;
    if (static_cast<uint64_t>(s->last_chunk) - s->first_chunk + 1 > s->chunk_count) return false;
    return true;
}

// An ENCINT within budget = min(left, 8) bytes.
bool encint(const uint8_t** p, uint64_t* left, uint64_t* out) {
    uint64_t budget = *left < 8 ? *left : 8, v = 0;
    for (uint64_t i = 0; i < budget; ++i) {
        uint8_t b = (*p)[i];
        v = v << 7 | (b & 0x7F);
        if (!(b & 0x80)) {
            *p += i + 1;
            *left -= i + 1;
            *out = v;
            return true;
        }
    }
    return false;
}

int read_chunk(chm_state_t* s, uint32_t chunk, host_file_t* f) {
    int64_t at = s->dir_offset + kItspLen + static_cast<int64_t>(s->chunk_size) * chunk;
    return read_at(f, at, s->chunk, s->chunk_size, s->ctx) ? 0 : ARCERR_READ;
}

// Finds the listing entry whose name begins with `name`, through the index.
int chm_find_entry(chm_state_t* s, host_file_t* f, const char* name, chm_entry_t* out, bool* found) {
    uint64_t want = std::strlen(name);
    if (want > CHM_NAME_MAX) return ARCERR_UNSUPPORTED_TYPE;
    *found = false;
    uint32_t chunk = s->start_chunk;
    char entry_name[CHM_NAME_MAX + 1];
    for (uint32_t level = 1;; ++level) {
        if (chunk >= 0xFFFFFFFE) return 0;
        if (read_chunk(s, chunk, f)) return ARCERR_READ;
        const uint8_t* c = s->chunk;
        uint32_t cs = s->chunk_size;
        if (std::memcmp(c, "PMG", 3) != 0) return ARCERR_BAD_HEADER;
        uint32_t free_space = rd_u32le(c + 4);
        uint32_t count = rd_u16le(c + cs - 2);
        if (c[3] == 'L') {
            if (free_space >= cs - 20) return ARCERR_BAD_HEADER;
            if (count == 0) return ARCERR_BAD_FORMAT;
            const uint8_t* p = c + 20;
            uint64_t left = cs - free_space - 20;
            for (uint32_t i = 0; i < count && left; ++i) {
                chm_entry_t e{};
                int rc = chm_read_entry(&e, entry_name, &p, &left);
                if (rc) return rc;
                if (e.name_len >= want && std::memcmp(entry_name, name, want) == 0) {
                    *out = e;
                    *found = true;
                    return 0;
                }
            }
            return 0;
        }
        if (c[3] != 'I') return ARCERR_BAD_FORMAT;
        if (level >= s->index_depth) return ARCERR_BAD_FORMAT;
        if (level == 65535) return ARCERR_UNSUPPORTED_TYPE;
        if (free_space >= cs - 8) return ARCERR_BAD_HEADER;
        if (count == 0) return ARCERR_BAD_FORMAT;
        const uint8_t* p = c + 8;
        uint64_t left = cs - free_space - 8;
        uint64_t before = kNone, last = kNone;
        bool stop = false;
        for (uint32_t i = 0; i < count && left && !stop; ++i) {
            uint64_t len = 0, next = 0;
            if (!encint(&p, &left, &len) || len < 1 || len >= left) return ARCERR_BAD_FORMAT;
            uint64_t keep = len < uint64_t{CHM_NAME_MAX} ? len : uint64_t{CHM_NAME_MAX};
            std::memcpy(entry_name, p, keep);
            entry_name[keep] = 0;
            p += len;
            left -= len;
            if (!encint(&p, &left, &next)) return ARCERR_BAD_HEADER;
            if (next > 0xFFFFFFFE || next == chunk) return ARCERR_BAD_HEADER;
            if (strcasecmp(entry_name, name) > 0) {
                stop = true;
                break;
            }
            before = last = next;
        }
        uint64_t into = stop ? before : last;
        if (into == kNone) return 0;
        chunk = static_cast<uint32_t>(into);
    }
}

// The bytes of a section-0 entry.
int read_entry_bytes(chm_state_t* s, host_file_t* f, const chm_entry_t& e, uint8_t* buf, uint64_t n) {
    if (!add_ok(s->content_offset, e.offset)) return ARCERR_BAD_FORMAT;
    return read_at(f, s->content_offset + e.offset, buf, n, s->ctx) ? 0 : ARCERR_READ;
}

// The decoder starts over every frames_per_reset frames (every frame when
// that is 0) and no match reaches before its last start, so the window need
// hold no more than that span: 64 KiB for the common 2-frame interval instead
// of the 2 MiB a window may declare. At least one frame, at most 2 MiB.
uint32_t history_size(const chm_lzx_section_t* x, uint64_t interval, uint64_t window) {
    const uint64_t cap = 2u << 20;
    const uint64_t frames = x->cache_size * (interval / (window / 2));
    uint64_t span = (frames ? frames : 1) * (x->frame_size ? x->frame_size : 32768);
    if (frames > cap || span > cap) span = cap;
    return static_cast<uint32_t>(span < 32768 ? 32768 : span);
}

int setup_lzx(chm_state_t* s, host_file_t* f, chm_lzx_section_t* x) {
    chm_entry_t control{}, reset{}, content{};
    bool found = false;
    int rc = chm_find_entry(s, f, kControl, &control, &found);
    if (rc) return rc;
    if (!found) return ARCERR_BAD_FORMAT;
    rc = chm_find_entry(s, f, kResetTable, &reset, &found);
    if (rc) return rc;
    if (!found) return ARCERR_BAD_FORMAT;
    rc = chm_find_entry(s, f, kContent, &content, &found);
    if (rc) return rc;
    if (!found) return ARCERR_BAD_FORMAT;

    if (control.section != 0) return ARCERR_BAD_HEADER;
    if (control.length != 28) return ARCERR_UNSUPPORTED_VERSION;
    uint8_t cd[28];
    if (read_entry_bytes(s, f, control, cd, sizeof cd)) return ARCERR_BAD_HEADER;
    if (rd_u32le(cd + 8) != 2) return ARCERR_UNSUPPORTED_VERSION;
    if (std::memcmp(cd + 4, "LZXC", 4) != 0 || (static_cast<int64_t>(rd_u32le(cd)) + 1) * 4 != control.length)
        return ARCERR_BAD_HEADER;
    uint64_t interval = static_cast<uint64_t>(rd_u32le(cd + 12)) * 32768;
    uint64_t window = static_cast<uint64_t>(rd_u32le(cd + 16)) * 32768;
    x->cache_size = rd_u32le(cd + 20);

    if (reset.section != 0) return ARCERR_BAD_HEADER;
    if (reset.length != 0) {
        if (reset.length < 40) return ARCERR_UNSUPPORTED_VERSION;
        uint8_t rt[40];
        if (read_entry_bytes(s, f, reset, rt, sizeof rt)) return ARCERR_BAD_HEADER;
        uint32_t count = rd_u32le(rt + 4), header = rd_u32le(rt + 12);
        if (rd_u32le(rt) != 2 || rd_u32le(rt + 8) != 8) return ARCERR_UNSUPPORTED_VERSION;
        if (count > 0x20000) return ARCERR_UNSUPPORTED_VERSION;
        x->uncompressed = rd_u64le(rt + 16);
        x->compressed = rd_u64le(rt + 24);
        x->frame_size = rd_u64le(rt + 32);
        if (x->frame_size < 1 || x->frame_size > 32768) return ARCERR_BAD_HEADER;
        if (header < 40 || static_cast<int64_t>(count) * 8 + header != reset.length) return ARCERR_BAD_HEADER;
        x->resets = static_cast<uint64_t*>(host_malloc(static_cast<uint64_t>(count) * 8 + 8, s->ctx));
        if (!x->resets) return ARCERR_NO_MEMORY;
        chm_entry_t table = reset;
        table.offset += header;
        if (count && read_entry_bytes(s, f, table, reinterpret_cast<uint8_t*>(x->resets), static_cast<uint64_t>(count) * 8)) return ARCERR_READ;
        for (uint32_t i = 0; i < count; ++i) x->resets[i] = rd_u64le(reinterpret_cast<uint8_t*>(&x->resets[i]));
        x->frame_count = count;
    }
    x->content_offset = content.offset;
    if (content.section != 0) return ARCERR_BAD_HEADER;

    if (window < 2) return ARCERR_BAD_HEADER;
    if (window > (1u << LZX_MAX_WINDOW_BITS)) return ARCERR_UNSUPPORTED_VERSION;
    x->lzx = static_cast<lzx_state_t*>(host_calloc(1, sizeof(lzx_state_t), s->ctx));
    x->input = static_cast<uint8_t*>(host_calloc(1, CHM_INPUT_BUFFER, s->ctx));
    if (!x->lzx || !x->input || win_init(&x->window, history_size(x, interval, window), s->ctx) != WIN_OK)
        return ARCERR_NO_MEMORY;
    uint32_t bits = 0;
    while (!((window >> bits) & 1)) ++bits;
    lzx_status_t st = lzx_init(x->lzx, bits, LZX_MODE_CHM, s->ctx);
    if (st != LZX_OK) {
        lzx_free(x->lzx, s->ctx);
        x->lzx = nullptr;
        return st;
    }
    x->lzx->in_start = x->lzx->in_cursor = x->input;
    x->lzx->in_end = x->input + CHM_INPUT_BUFFER;
    x->lzx->window = &x->window;
    x->current = -1;
    uint64_t half = window / 2;
    if (interval % half) return ARCERR_BAD_HEADER;
    x->frames_per_reset = static_cast<uint32_t>(x->cache_size * (interval / half));
    x->reset_interval = static_cast<uint32_t>(interval);
    x->window_size = static_cast<uint32_t>(window);
    return 0;
}

void free_lzx(chm_lzx_section_t* x, host_ctx_t* ctx) {
    if (!x) return;
    if (x->lzx) lzx_free(x->lzx, ctx);
    win_free(&x->window, ctx);
    if (x->input) host_free(x->input, ctx);
    if (x->resets) host_free(x->resets, ctx);
    host_free(x, ctx);
}

int read_sections(chm_state_t* s, host_file_t* f) {
    chm_entry_t nl{};
    bool found = false;
    int rc = chm_find_entry(s, f, kNameList, &nl, &found);
    if (rc) return rc;
    if (!found) return ARCERR_BAD_FORMAT;
    if (nl.section != 0 || nl.length < 10) return ARCERR_BAD_HEADER;
    if (nl.length > 0x800000) return ARCERR_UNSUPPORTED_SPECIAL;
    uint64_t n = static_cast<uint64_t>(nl.length);
    auto* buf = static_cast<uint8_t*>(host_malloc(n, s->ctx));
    if (!buf) return ARCERR_NO_MEMORY;
    struct Free {
        uint8_t* p;
        host_ctx_t* ctx;
        ~Free() { host_free(p, ctx); }
    } guard{buf, s->ctx};
    if (read_entry_bytes(s, f, nl, buf, n)) return ARCERR_READ;
    if (static_cast<uint64_t>(rd_u16le(buf)) * 2 != n) return ARCERR_BAD_HEADER;
    uint32_t count = rd_u16le(buf + 2);
    if (count == 0) return ARCERR_BAD_HEADER;
    if (count > CHM_MAX_SECTIONS) return ARCERR_UNSUPPORTED_SPECIAL;
    s->sections = static_cast<chm_section_t*>(host_calloc(count, sizeof(chm_section_t), s->ctx));
    if (!s->sections) return ARCERR_NO_MEMORY;
    uint64_t at = 4;
    static const char kMs[] = "MSCompressed";
    static const char kUn[] = "Uncompressed";
    bool have_lzx = false;
    for (uint32_t i = 0; i < count; ++i) {
        if (at + 2 > n) return ARCERR_BAD_HEADER;
        uint64_t chars = rd_u16le(buf + at);
        at += 2;
        if (at + 2 * chars + 2 > n) return ARCERR_BAD_HEADER;
        auto is = [&](const char* word) {
            if (chars != 12) return false;
            for (uint32_t k = 0; k < 12; ++k)
                if (buf[at + 2 * k] != static_cast<uint8_t>(word[k]) || buf[at + 2 * k + 1] != 0) return false;
            return true;
        };
        chm_section_t& sec = s->sections[i];
        if (is(kMs)) {
            if (i == 0 || have_lzx) return ARCERR_BAD_FORMAT;
            have_lzx = true;
            sec.kind = 1;
            sec.lzx = static_cast<chm_lzx_section_t*>(host_calloc(1, sizeof(chm_lzx_section_t), s->ctx));
            s->section_count = static_cast<uint16_t>(i + 1);
            if (!sec.lzx) return ARCERR_NO_MEMORY;
            rc = setup_lzx(s, f, sec.lzx);
            if (rc) {
                free_lzx(sec.lzx, s->ctx);
                sec.lzx = nullptr;
                sec.kind = 2;
                return rc;
            }
        } else if (is(kUn)) {
            if (i != 0) return ARCERR_BAD_FORMAT;
            sec.kind = 0;
        } else {
            sec.kind = 2;
        }
        s->section_count = static_cast<uint16_t>(i + 1);
        at += 2 * chars;
        uint32_t term = rd_u16le(buf + at);
        at += 2;
        if (term != 0) return i + 1 < count ? ARCERR_BAD_HEADER : ARCERR_BAD_FORMAT;
    }
    return at == n ? 0 : ARCERR_BAD_FORMAT;
}

bool push_entry(chm_state_t* s, const chm_entry_t& e, const char* name) {
    if (s->entry_count == s->entry_cap) {
        uint64_t cap = s->entry_cap ? s->entry_cap * 2 : 64;
        void* p = host_realloc(s->entries, cap * sizeof(chm_entry_t), s->entry_cap * sizeof(chm_entry_t), s->ctx);
        if (!p) return false;
        s->entries = static_cast<chm_entry_t*>(p);
        s->entry_cap = cap;
    }
    if (s->names_cap - s->names_len < e.name_len + 1) {
        uint64_t cap = s->names_cap ? s->names_cap * 2 : 4096;
        while (cap - s->names_len < e.name_len + 1) cap *= 2;
        void* p = host_realloc(s->names, cap, s->names_cap, s->ctx);
        if (!p) return false;
        s->names = static_cast<char*>(p);
        s->names_cap = cap;
    }
    chm_entry_t kept = e;
    kept.name_at = s->names_len;
    std::memcpy(s->names + s->names_len, name, e.name_len);
    s->names[s->names_len + e.name_len] = 0;
    s->names_len += e.name_len + 1;
    s->entries[s->entry_count++] = kept;
    return true;
}

bool chm_compare_entries(const chm_entry_t& a, const chm_entry_t& b) {
    return a.section != b.section ? a.section < b.section : a.offset < b.offset;
}

// Bottom-up merge sort: stable, so equal keys keep directory order.
bool sort_entries(chm_state_t* s) {
    uint64_t n = s->entry_count;
    if (n < 2) return true;
    auto* tmp = static_cast<chm_entry_t*>(host_malloc(n * sizeof(chm_entry_t), s->ctx));
    if (!tmp) return false;
    chm_entry_t* a = s->entries;
    chm_entry_t* b = tmp;
    for (uint64_t width = 1; width < n; width *= 2) {
        for (uint64_t lo = 0; lo < n; lo += 2 * width) {
            uint64_t mid = lo + width < n ? lo + width : n, hi = lo + 2 * width < n ? lo + 2 * width : n;
            uint64_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) b[k++] = chm_compare_entries(a[j], a[i]) ? a[j++] : a[i++];
            while (i < mid) b[k++] = a[i++];
            while (j < hi) b[k++] = a[j++];
        }
        chm_entry_t* t = a;
        a = b;
        b = t;
    }
    if (a != s->entries) std::memcpy(s->entries, a, n * sizeof(chm_entry_t));
    host_free(tmp, s->ctx);
    return true;
}

int index_directory(chm_state_t* s, host_file_t* f) {
    char name[CHM_NAME_MAX + 1];
    uint64_t dir_bytes = static_cast<uint64_t>(s->dir_length) - kItspLen;
    for (uint32_t chunk = 0; static_cast<uint64_t>(chunk) * s->chunk_size < dir_bytes; ++chunk) {
        if (read_chunk(s, chunk, f)) return 19;
        const uint8_t* c = s->chunk;
        if (std::memcmp(c, "PMG", 3) != 0) return ARCERR_BAD_HEADER;
        if (c[3] != 'L') continue;
        uint32_t free_space = rd_u32le(c + 4);
        if (free_space >= s->chunk_size - 20) return ARCERR_BAD_HEADER;
        const uint8_t* p = c + 20;
        uint64_t left = s->chunk_size - free_space - 20;
        while (left) {
            chm_entry_t e{};
            int rc = chm_read_entry(&e, name, &p, &left);
            if (rc) return rc;
            if (!push_entry(s, e, name)) return ARCERR_NO_MEMORY;
        }
    }
    return sort_entries(s) ? 0 : ARCERR_NO_MEMORY;
}

}  // namespace

int chm_read_entry(chm_entry_t* e, char* name, const uint8_t** p, uint64_t* left) {
    uint64_t len = 0;
    if (!encint(p, left, &len) || len < 1 || len >= *left) return ARCERR_BAD_FORMAT;
    uint64_t keep = len < uint64_t{CHM_NAME_MAX} ? len : uint64_t{CHM_NAME_MAX};
    std::memcpy(name, *p, keep);
    name[keep] = 0;
    *p += len;
    *left -= len;
    e->name_len = static_cast<uint32_t>(keep);
    uint64_t v[3];
    for (uint64_t& x : v)
        if (!encint(p, left, &x) || static_cast<int64_t>(x) < 0) return ARCERR_BAD_FORMAT;
    e->section = static_cast<int64_t>(v[0]);
    e->offset = static_cast<int64_t>(v[1]);
    e->length = static_cast<int64_t>(v[2]);
    return 0;
}

int chm_detect(host_file_t* f, int64_t offset, host_ctx_t* ctx) {
    if (!f || !ctx || offset < 0) return 0;
    chm_state_t s{};
    if (!chm_read_itsf_header(f, offset, &s, ctx)) return 0;
    if (!add_ok(offset, s.sect0_offset) || !chm_read_section0(f, offset + s.sect0_offset, &s, ctx)) return 0;
    if (!add_ok(offset, s.dir_offset) || !chm_read_itsp_header(f, offset + s.dir_offset, &s, ctx)) return 0;
    return 1;
}

chm_state_t* chm_create(host_ctx_t* ctx) {
    if (!ctx) return nullptr;
    auto* s = static_cast<chm_state_t*>(host_calloc(1, sizeof(chm_state_t), ctx));
    if (s) s->ctx = ctx;
    return s;
}

void chm_free_state(chm_state_t* s) {
    if (!s || !s->ctx) return;
    host_ctx_t* ctx = s->ctx;
    for (uint32_t i = 0; s->sections && i < s->section_count; ++i) free_lzx(s->sections[i].lzx, ctx);
    if (s->sections) host_free(s->sections, ctx);
    if (s->entries) host_free(s->entries, ctx);
    if (s->names) host_free(s->names, ctx);
    if (s->chunk) host_free(s->chunk, ctx);
    std::memset(s, 0, sizeof *s);
    s->ctx = ctx;
}

void chm_close(chm_state_t* s) {
    if (!s || !s->ctx) return;
    host_ctx_t* ctx = s->ctx;
    chm_free_state(s);
    host_free(s, ctx);
}

int chm_open(chm_state_t* s, host_file_t* f) {
    if (!s || !f || !s->ctx) return ARCERR_BAD_HANDLE;
    chm_free_state(s);
    host_ctx_t* ctx = s->ctx;
    if (!chm_read_itsf_header(f, 0, s, ctx) || !chm_read_section0(f, s->sect0_offset, s, ctx) || !chm_read_itsp_header(f, s->dir_offset, s, ctx))
        return ARCERR_BAD_HEADER;
    if (s->chunk_count == 0) return ARCERR_BAD_FORMAT;
    if (static_cast<uint64_t>(s->dir_length) != static_cast<uint64_t>(s->chunk_size) * s->chunk_count + kItspLen)
        return ARCERR_BAD_HEADER;
    s->start_chunk = s->root_chunk != kNone ? s->root_chunk : s->first_chunk;
    s->chunk = static_cast<uint8_t*>(host_malloc(s->chunk_size, ctx));
    if (!s->chunk) return ARCERR_NO_MEMORY;
    int rc = read_sections(s, f);
    if (rc == 0) rc = index_directory(s, f);
    if (rc) return rc;
    s->cursor = 0;
    return 0;
}
