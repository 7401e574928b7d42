// gzip header (RFC 1952), as far as the lister reads it:
//
//   1F 8B, method (GZIP_METHOD_DEFLATE), flags, mtime u32, xfl, os    10 bytes
//   kFlagExtra:    xlen u16, xlen bytes of extra fields
//   kFlagName:     stored name, NUL-terminated
//   kFlagComment:  comment, NUL-terminated
//   kFlagHeaderCrc: header CRC-16
//   deflate data, then CRC-32 and ISIZE (u32 each): the file's last 8 bytes
//   describe its last member.
//
// kFlagEncrypted is an old gzip extension: such a member is listed and not
// extracted.
#include "archives/gzip/gz_format.h"

#include <cstring>

#include "archives/gzip/gzip_probe.h"
#include "archives/gzip/gzip_reader.h"
#include "core/input.h"
#include "core/output.h"
#include "core/progress.h"
#include "util/host_mem.h"
#include "util/names.h"
#include "core/paths.h"

namespace {

constexpr uint64_t kChunk = 16384;

// The header's flag byte.
constexpr uint32_t kFlagHeaderCrc = 0x02;
constexpr uint32_t kFlagExtra = 0x04;
constexpr uint32_t kFlagName = 0x08;
constexpr uint32_t kFlagComment = 0x10;
constexpr uint32_t kFlagEncrypted = 0x20;

// Reads a NUL-terminated field at *pos, keeping at most cap bytes of it in
// out (may be null); moves *pos after the NUL, or to the end. Answers the
// bytes kept.
uint64_t read_cstring(host_file_t* f, uint64_t* pos, host_ctx_t* ctx, char* out, uint64_t cap) {
    uint8_t buf[512];
    uint64_t kept = 0;
    for (;;) {
        const uint64_t at = *pos;
        const uint64_t got = arc_read_on(f, pos, buf, sizeof buf, ctx);
        if (!got) return kept;
        const auto* z = static_cast<const uint8_t*>(std::memchr(buf, 0, got));
        const uint64_t len = z ? static_cast<uint64_t>(z - buf) : got;
        const uint64_t take = out && kept < cap ? (len < cap - kept ? len : cap - kept) : 0;
        if (take) std::memcpy(out + kept, buf, take);
        kept += take;
        if (z) {
            *pos = at + len + 1;
            return kept;
        }
    }
}

bool ends_with_folded(const char* s, uint64_t len, const char* tail) {
    const uint64_t n = std::strlen(tail);
    if (len < n) return false;
    for (uint64_t i = 0; i < n; ++i) {
        char c = s[len - n + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != tail[i]) return false;
    }
    return true;
}

// notes.gz / notes-gz → notes, logs.tgz → logs.tar, anything else: empty.
void name_after_archive(const char* archive, arc_member_t* m) {
    const char* base = path_basename(archive);
    if (!base) return;
    const uint64_t len = std::strlen(base);
    if (len >= ARC_NAME_MAX) return;
    if (len >= 4 && (ends_with_folded(base, len, ".gz") || ends_with_folded(base, len, "-gz"))) {
        std::memcpy(m->name, base, len - 3);
        m->name[len - 3] = 0;
    } else if (len >= 5 && ends_with_folded(base, len, ".tgz")) {
        std::memcpy(m->name, base, len - 4);
        std::memcpy(m->name + len - 4, ".tar", 5);
    }
}

}  // namespace

int gz_next_entry(arc_handle_t* h, arc_member_t* m, int first) {
    arc_status_t* st = h->status;
    m->crc = 0;
    m->flags = 0;
    m->size = 0;
    m->name[0] = 0;
    host_file_t* f = h->file;
    host_ctx_t* ctx = &h->ctx;
    if (!first && !arc_listing_at_start(h)) return 0;
    uint64_t pos = 0;
    uint8_t hd[10];
    if (arc_read_on(f, &pos, hd, sizeof hd, ctx) != sizeof hd) {
        st->last_error = ARCERR_UNEXPECTED_EOF;
        return 0;
    }
    ByteCursor c(hd, sizeof hd);
    const uint8_t* magic = c.view(2);
    const uint32_t method = c.u8();
    const uint32_t flags = c.u8();  // then mtime, extra flags, OS
    if (!gzip_signature_at(magic, 2)) return 0;
    if (method != GZIP_METHOD_DEFLATE) {
        st->last_error = ARCERR_UNSUPPORTED_VERSION;
        return 0;
    }
    if (flags & kFlagExtra) {
        uint8_t x[2];
        if (arc_read_on(f, &pos, x, 2, ctx) != 2) return 0;
        pos += ByteCursor(x, sizeof x).u16le();
    }
    uint64_t len = 0;
    if (flags & kFlagName) len = read_cstring(f, &pos, ctx, m->name, ARC_NAME_MAX - 1);
    m->name[len] = 0;
    // A stored name is the file's to choose: it may only name something
    // below the folder the host extracts to.
    if (len) len = name_make_safe(reinterpret_cast<uint8_t*>(m->name), len);
    const bool from_header = len != 0;
    if (!from_header) name_after_archive(st->name, m);
    if (flags & kFlagEncrypted) m->flags |= ARCFLAG_ENCRYPTED;
    m->kind = from_header && m->name[len - 1] == '/' ? ARCKIND_DIR : ARCKIND_FILE;
    if (flags & kFlagComment) read_cstring(f, &pos, ctx, nullptr, 0);
    if (flags & kFlagHeaderCrc) pos += 2;

    // The data start at pos; the file's last 8 bytes (a size the host could
    // not tell is 0: it holds none).
    const uint64_t end = h->size;
    uint8_t tail[8];
    if (end >= 8 && end - 8 >= pos && arc_read_exact(f, end - 8, tail, 8, ctx)) {
        ByteCursor t(tail, sizeof tail);  // the CRC-32 and the size mod 2^32
        m->crc = t.u32le();
        m->size = t.u32le();
        m->packed = end - pos - 8;
    } else {
        m->crc = m->size = m->packed = 0;
    }
    st->last_error = ARCERR_OK;
    return 1;
}

int gzr_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    if (m->flags & ARCFLAG_ENCRYPTED) return ARCERR_ENCRYPTED;
    host_ctx_t* ctx = &h->ctx;
    gzr_state_t* st = gzr_open(h->file, ctx);
    if (!st) return ARCERR_NO_MEMORY;
    HostBuf buf(ctx);
    if (!buf.alloc(kChunk)) {
        gzr_close(st);
        return ARCERR_NO_MEMORY;
    }
    int rc = ARCERR_OK;
    for (;;) {
        const uint64_t n = gzr_read(st, buf.data(), kChunk);
        // The reader keeps ARCERR_UNEXPECTED_EOF (input that ended inside a
        // member), ARCERR_NO_MEMORY or ARCERR_BAD_DATA.
        rc = gzr_error(st);
        if (n == 0) break;
        if (int w = arc_write_charged(out, buf.data(), n, &ctx->progress, 0, ctx)) {
            rc = w;
            break;
        }
    }
    gzr_close(st);
    return rc;
}

const arc_format_t arc_format_gz = {
    .next_entry = gz_next_entry,
    .extract = gzr_extract,
};
