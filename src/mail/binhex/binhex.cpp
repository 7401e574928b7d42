// Decoded stream of a BinHex 4.0 file (big-endian numbers):
//
//   u8 name length (1..255), name, u8 version (0)
//   type[4] creator[4] u16 flags u32 data length u32 resource length
//   u16 header CRC                 over the bytes from the name length on
//   data fork, u16 CRC             over the data fork
//   resource fork, u16 CRC
//
// Every CRC is CRC-16/XMODEM. The data fork is the member; the resource
// fork is not listed.
#include "mail/binhex/binhex.h"
#include "core/formats.h"

#include <cstring>

#include "core/output.h"
#include "util/host_mem.h"
#include "util/le.h"

namespace {

constexpr uint64_t kBuf = 4096;

bool is_break(uint8_t c) { return c == '\r' || c == '\n'; }

bool starts_nocase(const uint8_t* p, const char* s, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) {
        uint8_t a = p[i], b = static_cast<uint8_t>(s[i]);
        if (a >= 'A' && a <= 'Z') a = static_cast<uint8_t>(a + 32);
        if (b >= 'A' && b <= 'Z') b = static_cast<uint8_t>(b + 32);
        if (a != b) return false;
    }
    return true;
}

void reader_init(hqx_reader_t* r, host_file_t* f, host_ctx_t* ctx, uint8_t* buf) {
    *r = hqx_reader_t{};
    r->file = f;
    r->ctx = ctx;
    r->in = buf;
    r->cap = kBuf;
    hqx_reset(&r->dec);
}

int hqx_create(arc_handle_t* h) {
    auto* st = static_cast<hqx_state_t*>(host_calloc(1, sizeof(hqx_state_t), &h->ctx));
    if (!st) return ARCERR_NO_MEMORY;
    h->state = st;
    return ARCERR_OK;
}

void hqx_free(arc_handle_t* h) {
    host_free(h->state, &h->ctx);
    h->state = nullptr;
}

// Extraction: the header again, then the data fork checked against its CRC.
int extract_data(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    host_ctx_t* ctx = &h->ctx;
    HostBuf in(ctx), obuf(ctx);
    if (!in.alloc(kBuf) || !obuf.alloc(kBuf)) return ARCERR_NO_MEMORY;
    if (host_rewind(h->file, ctx) != 0 || !hqx_find_start(h->file, ctx)) return ARCERR_BAD_HEADER;
    hqx_reader_t r;
    reader_init(&r, h->file, ctx, in.data());
    arc_member_t header{};
    if (!hqx_read_header(&r, &header)) return ARCERR_BAD_HEADER;
    (void)m;
    uint64_t left = header.size;
    r.crc = 0;
    while (left > 0) {
        const uint64_t want = left < kBuf ? left : kBuf;
        const uint64_t got = hqx_read(&r, obuf.data(), want);
        int rc = arc_write_charged(out, obuf.data(), got, &ctx->progress, 0, ctx);
        if (rc) return rc;
        if (got < want) return ARCERR_UNEXPECTED_EOF;
        left -= got;
    }
    const uint16_t crc = r.crc;
    uint8_t stored[2];
    if (hqx_read(&r, stored, 2) != 2) return ARCERR_UNEXPECTED_EOF;
    return rd_u16be(stored) == crc ? ARCERR_OK : ARCERR_FILE_CRC;
}

}  // namespace

int hqx_find_start(host_file_t* f, host_ctx_t* ctx) {
    if (!f || !ctx) return 0;
    uint8_t buf[kBuf];
    int64_t base = host_ftell(f, ctx);
    if (base < 0) return 0;
    uint64_t have = host_fread(buf, 1, sizeof buf, f, ctx), i = 0;
    bool at_end = have < sizeof buf, line_start = true, seen = false;
    constexpr uint64_t kMark = 10;  // "(This file"
    for (;;) {
        if (have - i < kMark && !at_end) {
            base += static_cast<int64_t>(i);
            if (host_fseek(f, base, 0, ctx) != 0) return 0;
            have = host_fread(buf, 1, sizeof buf, f, ctx);
            at_end = have < sizeof buf;
            i = 0;
        }
        if (i >= have) return 0;
        const uint8_t c = buf[i];
        if (line_start && seen && c == ':') {
            return host_fseek(f, base + static_cast<int64_t>(i) + 1, 0, ctx) == 0 ? 1 : 0;
        }
        if (line_start && !seen && have - i >= kMark && starts_nocase(buf + i, "(This file", kMark)) {
            seen = true;
            i += kMark;
            line_start = false;
            continue;
        }
        line_start = is_break(c);
        ++i;
    }
}

uint64_t hqx_read(hqx_reader_t* r, uint8_t* out, uint64_t n) {
    uint64_t got = 0;
    while (got < n) {
        if (r->pos == r->len && !r->eof) {
            r->len = host_fread(r->in, 1, r->cap, r->file, r->ctx);
            r->pos = 0;
            if (r->len == 0) r->eof = 1;
        }
        size_t used = 0, made = 0;
        HqxStatus st = hqx_decode(&r->dec, r->in + r->pos, r->len - r->pos, &used, out + got, n - got, &made,
                                  r->eof != 0);
        r->pos += used;
        r->crc = hqx_crc16(r->crc, out + got, made);
        got += made;
        if (st == HqxStatus::Done) break;
    }
    return got;
}

int hqx_read_header(hqx_reader_t* r, arc_member_t* m) {
    if (!r || !m) return 0;
    hqx_reset(&r->dec);
    r->crc = 0;
    uint8_t len = 0;
    if (hqx_read(r, &len, 1) != 1 || len == 0) return 0;
    // The name, and the version byte after it.
    uint8_t name[256 + 1];
    if (hqx_read(r, name, len + 1u) != len + 1u) return 0;
    uint8_t fields[18];
    if (hqx_read(r, fields, sizeof fields) != sizeof fields) return 0;
    const uint16_t crc = r->crc;
    uint8_t stored[2];
    if (hqx_read(r, stored, 2) != 2 || rd_u16be(stored) != crc) return 0;
    std::memcpy(m->name, name, len);
    m->name[len] = 0;
    m->size = rd_u32be(fields + 10);
    const int64_t at = host_ftell(r->file, r->ctx);
    m->offset = at < 0 ? 0 : static_cast<uint64_t>(at) - (r->len - r->pos);
    return 1;
}

int hqx_next_entry(arc_handle_t* h, arc_member_t* m, int) {
    if (!h || !h->file || !m) return 0;
    host_ctx_t* ctx = &h->ctx;
    m->kind = ARCKIND_FILE;
    m->offset = 0;
    m->name[0] = 0;
    m->size = m->packed = m->crc = 0;
    m->flags = 0;
    if (host_ftell(h->file, ctx) != 0) return 0;
    if (!hqx_find_start(h->file, ctx)) return 0;
    HostBuf in(ctx);
    if (!in.alloc(kBuf)) {
        if (h->status) h->status->last_error = ARCERR_NO_MEMORY;
        return 0;
    }
    hqx_reader_t r;
    reader_init(&r, h->file, ctx, in.data());
    if (!hqx_read_header(&r, m)) return 0;
    if (h->status) h->status->last_error = ARCERR_OK;
    return 1;
}

int hqx_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    if (!h || !h->state) return ARCERR_BAD_HANDLE;
    if (!m || !out || !h->file) return ARCERR_NOT_FOUND;
    auto* st = static_cast<hqx_state_t*>(h->state);
    st->error = ARCERR_OK;
    int rc = extract_data(h, m, out);
    st->error = static_cast<uint32_t>(rc);
    return rc;
}

int binhex_detect(const uint8_t* p, uint64_t rem) {
    if (!p || rem <= 14) return 0;
    const uint64_t bound = rem - 14 < 256 ? rem - 14 : 256;
    bool seen = false;
    for (uint64_t k = 0; k < bound; ++k) {
        if (!seen) {
            if (p[k] == '(' && starts_nocase(p + k, "(This file", 10)) {
                seen = true;
                k += 9;  // the loop's step makes it k + 10
            }
            continue;
        }
        if (p[k] != ')') continue;
        // The line ends (CR, CR LF, CR LF CR LF, LF or LF LF) and the data's
        // ':' (or a '#' of the older form) follows.
        static const char* const kEnds[] = {"\r\n\r\n", "\r\n", "\r", "\n\n", "\n"};
        const uint64_t j = k + 1;
        for (const char* e : kEnds) {
            const uint64_t n = std::strlen(e);
            if (j + n < rem && std::memcmp(p + j, e, n) == 0 && (p[j + n] == ':' || p[j + n] == '#')) return 1;
        }
        return 0;
    }
    return 0;
}

const arc_format_t arc_format_binhex = {
    .create = hqx_create,
    .free = hqx_free,
    .prestate_create = nullptr,
    .prestate_free = nullptr,
    .next_entry = hqx_next_entry,
    .extract = hqx_extract,
};
