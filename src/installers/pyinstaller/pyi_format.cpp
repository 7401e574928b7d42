#include "installers/pyinstaller/pyi.h"

#include <cstring>

#include "abi.h"
#include "core/formats.h"
#include "core/input.h"
#include "core/output.h"
#include "installers/pyinstaller/pyi_probe.h"
#include "core/pump_drive.h"
#include "core/pump_errors.h"
#include "util/byte_view.h"
#include "util/host_mem.h"
#include "util/le.h"

namespace {

constexpr uint64_t kTail = PYI_COOKIE_SPAN;
constexpr uint32_t kEntryHead = 18;
constexpr uint32_t kMaxName = ARC_NAME_MAX - 1;
constexpr uint64_t kPyzModule = 5;  // the per-format value of a PYZ module
constexpr uint64_t kInChunk = 0x10000;
constexpr uint64_t kOutChunk = 0x40000;

void pyi_close(arc_handle_t* h) {
    auto* st = static_cast<pyi_state_t*>(h->state);
    if (st) pyi_pyz_free(&st->pyz, &h->ctx);
    arc_state_free(h);
}

// Reads the cookie and places the table inside the file; a module code.
int start(arc_handle_t* h) {
    host_ctx_t* ctx = &h->ctx;
    pyi_close(h);
    uint64_t cookie = 0;
    // The cookie's search finds nothing in a file whose size was not told.
    const int form = pyi_find_cookie(h->file, h->size, h->size_known, ctx, &cookie);
    if (form == 0) return ARCERR_UNSUPPORTED_VERSION;
    const uint64_t size = h->size;  // the cookie's search found it no less than its tail
    uint8_t c[24] = {};
    if (!arc_seek_at(h->file, cookie, ctx)) return ARCERR_BAD_FORMAT;
    (void)arc_read_at(h->file, cookie, c, 24, ctx);  // a short read leaves zeros
    ByteCursor cc(c, sizeof c);
    cc.skip(8);  // the cookie's magic
    const uint64_t package = cc.u32be(), table = cc.u32be(), table_len = cc.u32be();
    // The sums are taken in 64 bits and must stay inside the file.
    if (package > size) return ARCERR_BAD_HEADER;
    const uint64_t package_start = size - package;
    if (table > size - package_start || table_len > size - package_start - table) return ARCERR_BAD_HEADER;
    auto* st = static_cast<pyi_state_t*>(host_calloc(1, sizeof(pyi_state_t), ctx));
    if (!st) return ARCERR_NO_MEMORY;
    st->ctx = ctx;
    st->file_size = size;
    st->form = uint32_t(form);
    st->package_start = package_start;
    st->table_offset = package_start + table;
    st->table_end = st->table_offset + table_len;
    st->position = st->table_offset;
    h->state = st;
    return ARCERR_OK;
}

bool ends_with_pyz(const char* name, uint64_t n) {
    if (n < 5) return false;
    const char* t = name + n - 4;
    return t[0] == '.' && (t[1] | 0x20) == 'p' && (t[2] | 0x20) == 'y' && (t[3] | 0x20) == 'z';
}

void set_name(arc_member_t* m, const char* name, uint64_t n) {
    std::memcpy(m->name, name, n);
    m->name[n] = 0;
    m->converted = {m->name, uint32_t(n), "UTF-8"};
}

// The next module of the open PYZ: 1 a member, 0 the PYZ is done (or broken).
int pyz_member(pyi_state_t* st, arc_member_t* m, host_file_t* f, host_ctx_t* ctx, bool* broken) {
    pyi_pyz_entry_t e;
    bool end = false;
    const int rc = pyi_next_pyz_entry(&e, &end, &st->pyz, f, ctx);
    if (rc != ARCERR_OK || end) {
        *broken = rc != ARCERR_OK;
        st->in_pyz = 0;
        pyi_pyz_free(&st->pyz, ctx);
        return 0;
    }
    uint64_t n = e.name_len;
    if (n > 0 && e.name[n - 1] == 0) n = std::strlen(e.name);
    char name[300];
    std::memcpy(name, e.name, n);
    if (!(n >= 4 && std::memcmp(name + n - 4, ".pyc", 4) == 0)) {
        std::memcpy(name + n, ".pyc", 4);
        n += 4;
    }
    set_name(m, name, n);
    m->kind = ARCKIND_FILE;
    m->offset = st->pyz.start + e.offset;
    m->packed = m->size = e.length;
    // The PYZ's magic rides along, so the module's header does not depend on
    // where the listing stands when it is extracted.
    m->fmt_value = kPyzModule | (uint64_t(st->pyz.magic) << 32);
    return 1;
}

// One listing step: 1 with a member, 0 with *code set.
int step(pyi_state_t* st, arc_member_t* m, host_file_t* f, host_ctx_t* ctx, int* code) {
    *code = ARCERR_OK;
    for (;;) {
        if (st->in_pyz) {
            bool broken = false;
            if (pyz_member(st, m, f, ctx, &broken)) return 1;
            // A malformed PYZ table ends the whole listing without an error.
            if (broken) return 0;
        }
        if (st->position >= st->table_end) return 0;
        uint8_t hd[kEntryHead];
        if (st->table_end - st->position < kEntryHead ||
            !arc_read_exact(f, st->position, hd, kEntryHead, ctx)) {
            *code = ARCERR_UNEXPECTED_EOF;
            return 0;
        }
        ByteCursor e(hd, kEntryHead);
        const uint32_t len = e.u32be(), off = e.u32be();
        const uint32_t packed = e.u32be(), size = e.u32be();
        const uint8_t compressed = uint8_t(e.u8()), type = uint8_t(e.u8());
        // An entry shorter than its head would walk backwards or stand still;
        // one that runs past the table's end would take the entries behind
        // it for its name and step over them: the table is damaged there.
        if (!e.ok() || len > st->table_end - st->position || len < kEntryHead ||
            st->package_start + off >= st->file_size) {
            *code = ARCERR_BAD_HEADER;
            return 0;
        }
        m->offset = st->package_start + off;
        m->packed = packed;
        m->size = size;
        m->fmt_value = compressed ? 1 : 0;
        m->kind = ARCKIND_FILE;
        m->name[0] = 0;
        m->converted = {m->name, 0, "UTF-8"};
        uint64_t n = 0;
        if (len > kEntryHead) {
            const uint32_t want = len - kEntryHead < kMaxName ? len - kEntryHead : kMaxName;
            char name[ARC_NAME_MAX];
            if (!arc_read_exact(f, st->position + kEntryHead, name, want, ctx)) {
                *code = ARCERR_UNEXPECTED_EOF;
                return 0;
            }
            n = want;
            while (n > 0 && name[n - 1] == 0) --n;
            set_name(m, name, n);
        }
        st->position += len;
        if (type < 'a' || type > 'z') {
            *code = ARCERR_MALFORMED_HEADER;
            return 1;
        }
        if (type == 'd' || type == 'o') continue;
        if (std::strchr("abmpstux", type)) return 1;
        if (type != 'z') {
            *code = ARCERR_MALFORMED_HEADER;
            return 1;
        }
        if (compressed || m->packed < 5 || !ends_with_pyz(m->name, n)) return 1;
        if (pyi_open_pyz(&st->pyz, m->offset, uint32_t(m->packed), compressed, f, ctx) != ARCERR_OK) {
            pyi_pyz_free(&st->pyz, ctx);
            return 1;
        }
        st->in_pyz = 1;
    }
}

// The 12-byte header written before a PYZ module, chosen by the PYZ's magic.
bool module_header(uint32_t magic, uint8_t* h) {
    if (magic == 0) return false;
    uint32_t head;
    switch (magic) {
        case 0x550D0D0A: case 0xA70D0D0A: head = magic; break;
        case 0x610D0D0A: case 0x630D0D0A: head = 0x610D0D0A; break;
        case 0x6F0D0D0A: case 0xD10D0D0A: head = 0x6F0D0D0A; break;
        case 0x2B0E0D0A: case 0x2C0E0D0A: case 0x2D0E0D0A: case 0xB70E0D0A: head = 0x2B0E0D0A; break;
        default: head = 0xCB0D0D0A; break;
    }
    std::memset(h, 0, 12);
    for (int k = 0; k < 4; ++k) h[k] = uint8_t(head >> (24 - 8 * k));
    return true;
}

// The member's stored bytes as the drive's source, read in pieces: a file
// that ends inside them gives what it holds, and the member is cut short.
struct StoredRange {
    host_file_t* file;
    uint64_t at, left;
    bool cut;
    host_ctx_t* ctx;
};

int stored_source(void* arg, PumpFeed* feed) {
    auto* r = static_cast<StoredRange*>(arg);
    const uint64_t want = r->left < feed->cap ? r->left : feed->cap;
    const uint64_t got = want ? arc_read_on(r->file, &r->at, feed->buf, want, r->ctx) : 0;
    r->left -= got;
    if (got < want) {
        r->cut = true;
        r->left = 0;
    }
    feed->next = feed->buf;
    feed->avail = got;
    feed->dry = r->left == 0;
    return ARCERR_OK;
}

// Where the inflated bytes go: a table entry's up to its unpacked length (a
// stream that makes more is damaged, and is not decoded further), a PYZ
// module's all of them.
struct EntryOutput {
    PumpOutput out;
    uint64_t size;  // UINT64_MAX: no length to hold the stream to
    uint64_t written;
};

int entry_sink(void* arg, const uint8_t* p, uint64_t n) {
    auto* o = static_cast<EntryOutput*>(arg);
    const uint64_t room = o->size - o->written;
    if (int rc = pump_output_sink(&o->out, p, n < room ? n : room)) return rc;
    o->written += n < room ? n : room;
    return n > room ? ARCERR_BAD_DATA : ARCERR_OK;
}

// The member's answer once the drive stopped: only a zlib stream that ends,
// its Adler-32 verified, where its stored bytes end and with the entry's
// unpacked length is whole.
int inflate_outcome(const PumpResult& r, const PumpFeed& feed, const StoredRange& in, const EntryOutput& o) {
    switch (r.end) {
        case PumpEnd::Ended:
            // Stored bytes after the stream's end are none of it.
            if (feed.avail || in.left) return ARCERR_BAD_DATA;
            if (in.cut || (o.size != UINT64_MAX && o.written < o.size)) return ARCERR_UNEXPECTED_EOF;
            return ARCERR_OK;
        case PumpEnd::Failed: return arc_pump_error(r.status);
        case PumpEnd::SinkFailed: return r.code;  // the output's codes, or a stream longer than its entry
        case PumpEnd::Starved:
        case PumpEnd::Stuck:
        case PumpEnd::Full:  // no bound is set on what is made
            // The stream does not end within its stored bytes, or the file
            // ended first.
            return in.cut ? ARCERR_UNEXPECTED_EOF : ARCERR_BAD_DATA;
        case PumpEnd::SourceFailed: return ARCERR_READ;  // the source answers none
    }
    return ARCERR_BAD_DATA;  // the switch names every end; no other is made
}

struct Inflating {
    PumpDrive drive;
    uint8_t in[kInChunk];
    uint8_t out[kOutChunk];
};

// Inflates the member: a table entry up to its unpacked length, a PYZ
// module to the end of its zlib stream.
int inflate_member(arc_handle_t* h, arc_member_t* m, host_file_t* out, bool module) {
    host_ctx_t* ctx = &h->ctx;
    auto* w = static_cast<Inflating*>(host_malloc(sizeof(Inflating), ctx));
    if (!w) return ARCERR_NO_MEMORY;
    if (const PumpStatus st = pump_drive_create(&w->drive, PumpCodec::Zlib, ZLIB_FRAMING_ZLIB, ctx);
        st != PumpStatus::Ok) {
        host_free(w, ctx);
        return arc_pump_error(st);
    }
    StoredRange in{h->file, m->offset, m->packed, false, ctx};
    EntryOutput o{{out, &ctx->progress, ctx}, module ? UINT64_MAX : m->size, 0};
    PumpFeed feed{nullptr, 0, false, w->in, kInChunk, stored_source, &in};
    const PumpOut sink{w->out, kOutChunk, UINT64_MAX, entry_sink, &o, false};
    const int rc = inflate_outcome(pump_drive_run(&w->drive, &feed, &sink), feed, in, o);
    pump_drive_free(&w->drive);
    host_free(w, ctx);
    return rc;
}

// A table entry stored without compression: its stored bytes are the
// member, as many as its unpacked length, which the writer sets to the
// stored one. Lengths that differ are damage, told after the bytes both
// cover: more stored bytes are none of the member (11), fewer leave it short
// (19), as an inflated entry's stream is judged.
int copy_stored(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    host_ctx_t* ctx = &h->ctx;
    if (!arc_seek_at(h->file, m->offset, ctx)) return ARCERR_READ;
    const uint64_t n = m->packed < m->size ? m->packed : m->size;
    const int rc = file_copy_range(out, h->file, n, &ctx->progress, ctx);
    if (rc != ARCERR_OK) return rc == ARCERR_INCOMPLETE_BLOCK ? ARCERR_UNEXPECTED_EOF : rc;
    if (m->packed > m->size) return ARCERR_BAD_DATA;
    return m->packed < m->size ? ARCERR_UNEXPECTED_EOF : ARCERR_OK;
}

}  // namespace

const uint8_t pyi_cookie_magic[PYI_COOKIE_MAGIC_LEN] = {'M', 'E', 'I', 0x0C, 0x0B, 0x0A, 0x0B, 0x0E};

FileProbeAnswer pyi_detect(host_file_t* f, uint64_t size, bool size_known, host_ctx_t* ctx) {
    return file_probe_answer(pyi_find_cookie(f, size, size_known, ctx, nullptr) != 0);
}

int pyi_find_cookie(host_file_t* f, uint64_t size, bool size_known, host_ctx_t* ctx, uint64_t* cookie_offset) {
    if (!f || !ctx) return 0;
    if (!size_known || size < kTail) return 0;
    uint8_t w[kTail];
    if (!arc_read_exact(f, size - kTail, w, kTail, ctx)) return 0;
    int form = 0;
    uint64_t at = 0;
    if (std::memcmp(w + kTail - PYI_COOKIE_PY_SIZE, pyi_cookie_magic, PYI_COOKIE_MAGIC_LEN) == 0) {
        form = 2;
        at = kTail - PYI_COOKIE_PY_SIZE;
    } else if (std::memcmp(w + kTail - PYI_COOKIE_SIZE, pyi_cookie_magic, PYI_COOKIE_MAGIC_LEN) == 0) {
        form = 1;
        at = kTail - PYI_COOKIE_SIZE;
    } else {
        for (uint64_t p = kTail - PYI_COOKIE_SIZE; p-- > 0;) {
            if (std::memcmp(w + p, pyi_cookie_magic, PYI_COOKIE_MAGIC_LEN) != 0) continue;
            form = p < 98 && std::memcmp(w + p + PYI_COOKIE_SIZE, "python", 6) == 0 ? 2 : 1;
            at = p;
            break;
        }
    }
    if (!form) return 0;
    if (cookie_offset) *cookie_offset = uint64_t(size) - kTail + at;
    return form;
}

int pyi_next_entry(arc_handle_t* h, arc_member_t* m, int first) {
    host_ctx_t* ctx = &h->ctx;
    if (first || arc_listing_at_start(h)) {
        int rc = start(h);
        if (rc) {
            h->status->last_error = rc;
            return 0;
        }
    }
    auto* st = static_cast<pyi_state_t*>(h->state);
    if (!st) {
        h->status->last_error = ARCERR_BAD_HANDLE;
        return 0;
    }
    int code = 0;
    int got = step(st, m, h->file, ctx, &code);
    h->status->last_error = code;
    if (got && !arc_leave_listing_at(h, st->in_pyz ? st->pyz.cursor : st->position)) {
        pyi_close(h);
        return 0;
    }
    return got;
}

int pyi_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    if (m->kind != ARCKIND_FILE) return ARCERR_UNSUPPORTED_SPECIAL;
    if (m->packed == 0) return ARCERR_OK;
    if (!(m->fmt_value & 1)) return copy_stored(h, m, out);
    const bool module = (m->fmt_value & 0xFFFFFFFF) == kPyzModule;
    if (module) {
        uint8_t head[12];
        if (module_header(uint32_t(m->fmt_value >> 32), head)) {
            int rc = arc_write_charged(out, head, 12, &h->ctx.progress, 0, &h->ctx);
            if (rc) return rc;
        }
    }
    return inflate_member(h, m, out, module);
}

const arc_format_t arc_format_pyinstaller = {
    .free = pyi_close,
    .next_entry = pyi_next_entry,
    .extract = pyi_extract,
};
