// Decoded stream of a BinHex 4.0 file (big-endian numbers):
//
//   u8 name length (1..255), name, u8 version (0)
//   type[4] creator[4] u16 flags u32 data length u32 resource length
//   u16 header CRC                 over the bytes from the name length on
//   data fork, u16 CRC             over the data fork
//   resource fork, u16 CRC
//
// Every CRC is CRC-16/XMODEM. The data fork is the member; the resource
// fork is not listed, but its extraction decodes on through the resource
// fork to check its CRC: a file whose resource fork fails is damaged, as
// hexbin refuses it.
//
// The text is streamed: a 4 KiB window filled through arc_read_at feeds the
// 6-bit decoder, since the encoded data may be any length and the line
// breaks fall anywhere. The decoded header is then parsed through a cursor.
#include "mail/binhex/binhex.h"
#include "mail/binhex/binhex_probe.h"
#include "core/formats.h"

#include <cstring>

#include "core/input.h"
#include "core/output.h"
#include "util/host_mem.h"
#include "util/byte_view.h"
#include "mail/mail_text.h"

namespace {

constexpr uint64_t kBuf = 4096;


bool starts_nocase(const uint8_t* p, const char* s, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) {
        uint8_t a = p[i], b = static_cast<uint8_t>(s[i]);
        if (a >= 'A' && a <= 'Z') a = static_cast<uint8_t>(a + 32);
        if (b >= 'A' && b <= 'Z') b = static_cast<uint8_t>(b + 32);
        if (a != b) return false;
    }
    return true;
}

constexpr uint64_t kMark = BINHEX_MARK_LEN;

bool mark_at(const uint8_t* p) { return starts_nocase(p, binhex_mark, kMark); }

void reader_init(hqx_reader_t* r, host_file_t* f, uint64_t at, host_ctx_t* ctx, uint8_t* buf) {
    *r = hqx_reader_t{};
    r->file = f;
    r->at = at;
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

// A fork of len bytes and the CRC after it, each piece of kBuf bytes handed
// to out (or dropped, for null). ARCERR_OK when the CRC matches,
// ARCERR_FILE_CRC when not, ARCERR_UNEXPECTED_EOF when the data ends first,
// or the writer's code.
int read_fork(hqx_reader_t* r, uint64_t len, uint8_t* buf, host_file_t* out, host_ctx_t* ctx) {
    r->crc = 0;
    while (len > 0) {
        const uint64_t want = len < kBuf ? len : kBuf;
        const uint64_t got = hqx_read(r, buf, want);
        if (out) {
            int rc = arc_write_charged(out, buf, got, &ctx->progress, 0, ctx);
            if (rc) return rc;
        }
        if (got < want) return ARCERR_UNEXPECTED_EOF;
        len -= got;
    }
    const uint16_t crc = r->crc;
    uint16_t stored = 0;
    if (!hqx_read_u16(r, &stored)) return ARCERR_UNEXPECTED_EOF;
    return stored == crc ? ARCERR_OK : ARCERR_FILE_CRC;
}

// Extraction: the header again, then the data fork checked against its CRC,
// and the resource fork decoded (not written) for its CRC.
int extract_data(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    host_ctx_t* ctx = &h->ctx;
    HostBuf in(ctx), obuf(ctx);
    if (!in.alloc(kBuf) || !obuf.alloc(kBuf)) return ARCERR_NO_MEMORY;
    uint64_t at = 0;
    if (!hqx_find_start(h->file, &at, ctx)) return ARCERR_BAD_HEADER;
    hqx_reader_t r;
    reader_init(&r, h->file, at, ctx, in.data());
    arc_member_t header{};
    uint32_t rsrc_len = 0;
    if (hqx_read_header(&r, &header, &rsrc_len) != ARCERR_OK) return ARCERR_BAD_HEADER;
    (void)m;
    int rc = read_fork(&r, header.size, obuf.data(), out, ctx);
    if (rc) return rc;
    return read_fork(&r, rsrc_len, obuf.data(), nullptr, ctx);
}

}  // namespace

int hqx_find_start(host_file_t* f, uint64_t* at, host_ctx_t* ctx) {
    uint8_t buf[kBuf];
    uint64_t base = *at;
    uint64_t have = arc_read_at(f, base, buf, sizeof buf, ctx), i = 0;
    bool at_end = have < sizeof buf, line_start = true, seen = false;
    for (;;) {
        if (have - i < kMark && !at_end) {
            base += i;
            have = arc_read_at(f, base, buf, sizeof buf, ctx);
            at_end = have < sizeof buf;
            i = 0;
        }
        if (i >= have) return 0;
        const uint8_t c = buf[i];
        if (line_start && seen && c == ':') {
            *at = base + i + 1;
            return 1;
        }
        if (line_start && !seen && have - i >= kMark && mark_at(buf + i)) {
            seen = true;
            i += kMark;
            line_start = false;
            continue;
        }
        line_start = mail_is_break(c);
        ++i;
    }
}

uint64_t hqx_read(hqx_reader_t* r, uint8_t* out, uint64_t n) {
    uint64_t got = 0;
    while (got < n) {
        if (r->pos == r->len && !r->eof) {
            r->len = arc_read_on(r->file, &r->at, r->in, r->cap, r->ctx);
            r->pos = 0;
            if (r->len == 0) r->eof = 1;
        }
        size_t used = 0, made = 0;
        PumpStatus st = hqx_decode(&r->dec, r->in + r->pos, r->len - r->pos, &used, out + got, n - got, &made,
                                   r->eof != 0);
        r->pos += used;
        r->crc = hqx_crc16_update(r->crc, out + got, made);
        got += made;
        if (st == PumpStatus::End) break;
    }
    return got;
}

int hqx_getc(hqx_reader_t* r) {
    uint8_t b = 0;
    return hqx_read(r, &b, 1) == 1 ? b : -1;
}

bool hqx_read_u16(hqx_reader_t* r, uint16_t* v) {
    uint8_t b[2];
    ByteCursor c(b, hqx_read(r, b, sizeof b));
    const uint32_t x = c.u16be();
    if (!c.ok()) return false;
    *v = static_cast<uint16_t>(x);
    return true;
}

int hqx_read_header(hqx_reader_t* r, arc_member_t* m, uint32_t* rsrc_len) {
    hqx_reset(&r->dec);
    r->crc = 0;
    const int len = hqx_getc(r);
    if (len <= 0) return ARCERR_BAD_HEADER;
    // The name, the version byte, type and creator, flags and the two fork
    // lengths: all that the header CRC covers after the name length.
    constexpr uint64_t kFixed = 1 + 8 + 2 + 4 + 4;
    uint8_t head[255 + kFixed];
    const uint64_t want = static_cast<uint64_t>(len) + kFixed;
    ByteCursor c(head, hqx_read(r, head, want));
    const uint8_t* name = c.view(static_cast<uint64_t>(len));
    c.skip(1 + 8 + 2);  // version, type and creator, flags
    const uint32_t data_len = c.u32be();
    const uint32_t resource_len = c.u32be();
    if (!name || !c.ok()) return ARCERR_BAD_HEADER;
    const uint16_t crc = r->crc;
    uint16_t stored = 0;
    if (!hqx_read_u16(r, &stored)) return ARCERR_BAD_HEADER;
    if (stored != crc) return ARCERR_HEADER_CRC;
    std::memcpy(m->name, name, static_cast<size_t>(len));
    m->name[len] = 0;
    m->size = data_len;
    m->offset = r->at - (r->len - r->pos);
    *rsrc_len = resource_len;
    return ARCERR_OK;
}

int hqx_next_entry(arc_handle_t* h, arc_member_t* m, int first) {
    host_ctx_t* ctx = &h->ctx;
    m->kind = ARCKIND_FILE;
    m->offset = 0;
    m->name[0] = 0;
    m->size = m->packed = m->crc = 0;
    m->flags = 0;
    if (!first && !arc_listing_at_start(h)) return 0;
    // The detector took the file as BinHex: a text whose data cannot be
    // found, or whose header is cut or fails its CRC, is a damaged file, and
    // the listing ends with that error rather than with no member and 0.
    const auto fail = [h](int rc) {
        h->status->last_error = rc;
        return 0;
    };
    uint64_t at = 0;
    if (!hqx_find_start(h->file, &at, ctx)) return fail(ARCERR_BAD_HEADER);
    HostBuf in(ctx);
    if (!in.alloc(kBuf)) return fail(ARCERR_NO_MEMORY);
    hqx_reader_t r;
    reader_init(&r, h->file, at, ctx, in.data());
    uint32_t rsrc_len = 0;
    if (int rc = hqx_read_header(&r, m, &rsrc_len)) return fail(rc);
    h->status->last_error = ARCERR_OK;
    // One member: the file is left past 0, so the next step ends the listing.
    return arc_leave_listing_at(h, m->offset) ? 1 : 0;
}

int hqx_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    if (!h->state) return ARCERR_BAD_HANDLE;
    auto* st = static_cast<hqx_state_t*>(h->state);
    st->error = ARCERR_OK;
    int rc = extract_data(h, m, out);
    st->error = rc;
    return rc;
}

const char binhex_mark[BINHEX_MARK_LEN + 1] = "(This file";

ProbeAnswer binhex_probe_at(const uint8_t* p, uint64_t rem) {
    if (rem <= 14) return ProbeAnswer::NeedMore;
    const uint64_t bound = rem - 14 < BINHEX_MARK_SPAN ? rem - 14 : BINHEX_MARK_SPAN;
    bool seen = false;
    for (uint64_t k = 0; k < bound; ++k) {
        if (!seen) {
            if (p[k] == '(' && mark_at(p + k)) {
                seen = true;
                k += kMark - 1;  // the loop's step makes it k + kMark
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
            if (j + n < rem && std::memcmp(p + j, e, n) == 0 && (p[j + n] == ':' || p[j + n] == '#'))
                return ProbeAnswer::Yes;
        }
        return ProbeAnswer::No;
    }
    return ProbeAnswer::No;
}

const arc_format_t arc_format_binhex = {
    .create = hqx_create,
    .free = hqx_free,
    .next_entry = hqx_next_entry,
    .extract = hqx_extract,
};
