#include <cstring>

#include "archives/arj/arj.h"
#include "archives/arj/arj_probe.h"
#include "core/input.h"
#include "util/byte_view.h"
#include "util/crc.h"
#include "util/host_mem.h"
#include "util/names.h"

int arj_read_header(host_file_t* f, uint64_t fsize, uint64_t pos, arj_header_t* h, host_ctx_t* ctx) {
    std::memset(h, 0, sizeof *h);
    uint8_t idsize[4];
    if (fsize == 0 || !arc_read_exact(f, pos, idsize, 4, ctx)) return ARCERR_UNEXPECTED_EOF;
    ByteCursor id(idsize, 4);
    if (!arj_header_mark_at(id.view(2), 2)) return ARCERR_BAD_HEADER;
    const uint32_t size = id.u16le();
    if (size == 0) {
        h->end = 1;
        return ARCERR_UNEXPECTED_EOF;
    }
    const uint32_t take = size < ARJ_MAX_HEADER ? size : ARJ_MAX_HEADER;
    uint8_t b[ARJ_MAX_HEADER + 4];
    if (!arc_read_exact(f, pos + 4, b, take, ctx)) return ARCERR_BAD_HEADER;
    uint64_t at = pos + 4 + size;
    uint8_t crc_bytes[4];
    if (!arc_read_exact(f, at, crc_bytes, 4, ctx)) return ARCERR_BAD_HEADER;
    at += 4;
    int rc = size <= ARJ_MAX_HEADER && ByteCursor(crc_bytes, 4).u32le() == ~crc32_update(0xFFFFFFFFu, b, take)
                 ? 0
                 : ARCERR_MALFORMED_HEADER;

    ByteCursor c(b, take);
    h->first_size = static_cast<uint8_t>(c.u8());
    h->version = static_cast<uint8_t>(c.u8());
    h->min_version = static_cast<uint8_t>(c.u8());
    h->host_os = static_cast<uint8_t>(c.u8());
    h->flags = static_cast<uint8_t>(c.u8());
    h->method = static_cast<uint8_t>(c.u8());
    h->file_type = static_cast<uint8_t>(c.u8());
    c.skip(1);
    h->time = c.u32le();
    h->packed = c.u32le();
    h->original = c.u32le();
    h->crc = c.u32le();
    if (h->first_size < take) {
        const uint64_t room = take - h->first_size;
        const uint64_t n = str_nlen(b + h->first_size, room < 512 ? room : 512);
        std::memcpy(h->name, b + h->first_size, n);
        h->name[n] = 0;
    }

    // Extended headers: skipped, each with its CRC.
    for (;;) {
        uint8_t e[2];
        if (at + 2 > fsize || !arc_read_exact(f, at, e, 2, ctx)) return ARCERR_UNEXPECTED_EOF;
        const uint32_t n = ByteCursor(e, 2).u16le();
        at += 2;
        if (n == 0) break;
        if (at + n + 4 > fsize) return ARCERR_UNEXPECTED_EOF;
        at += n + 4;
    }
    h->data_offset = at;
    return rc;
}

namespace {

// ARJ-PROTECT's recovery data, which arj -hk writes behind the end mark: it
// repeats pieces of the archive, headers and all, so it is no sign of
// headers the listing passed over.
constexpr uint8_t kProtectMark[4] = {'P', 'S', 'i', 'g'};

// The size of a header at p (n bytes there) whose basic header's CRC-32
// matches, else 0.
uint32_t checked_header_size(const uint8_t* p, uint64_t n) {
    if (!arj_header_mark_at(p, n)) return 0;
    ByteCursor c(p + 2, n - 2);
    const uint32_t size = c.u16le();
    // A size of 0 is an end mark, not a header.
    if (size == 0 || size > ARJ_MAX_HEADER) return 0;
    const uint8_t* basic = c.view(size);
    const uint32_t crc = c.u32le();
    return c.ok() && crc == ~crc32_update(0xFFFFFFFFu, basic, size) ? size : 0;
}

// The basic header at p (n bytes there) of a header whose size field was
// lost: its size follows from its own fields (the first-header size, then
// the name and the comment, each NUL-terminated), and the CRC-32 behind that
// many bytes must match.
bool header_without_size(const uint8_t* p, uint64_t n) {
    const uint64_t first = n ? p[0] : 0;
    if (first < ARJ_FIRST_HEADER_MIN || first >= n) return false;
    const uint64_t name = str_nlen(p + first, n - first);
    if (first + name >= n) return false;
    const uint64_t comment_at = first + name + 1;
    const uint64_t comment = str_nlen(p + comment_at, n - comment_at);
    const uint64_t size = comment_at + comment + 1;
    if (size > ARJ_MAX_HEADER || size + 4 > n) return false;
    return ByteCursor(p + size, 4).u32le() == ~crc32_update(0xFFFFFFFFu, p, size);
}

}  // namespace

int arj_find_header(host_file_t* f, uint64_t fsize, uint64_t from, uint64_t* at, uint8_t* type, bool* found,
                    host_ctx_t* ctx) {
    *at = 0;
    *found = false;
    if (from >= fsize || fsize - from < 3) return ARCERR_OK;
    const uint64_t left = fsize - from;
    const uint64_t span = left < uint64_t{ARJ_SCAN_SPAN} ? left : uint64_t{ARJ_SCAN_SPAN};
    // The whole span is scanned in memory; a candidate's header may reach
    // past it and is then read from the file.
    HostBuf buf(ctx);
    if (!buf.alloc(span + ARJ_MAX_HEADER + 8)) return ARCERR_NO_MEMORY;
    uint8_t* b = buf.data();
    const uint64_t got = arc_read_at(f, from, b, span + ARJ_MAX_HEADER + 8, ctx);
    const uint64_t limit = span - 2;
    for (uint64_t p = 0; p < limit && p + 4 <= got; ++p) {
        if (!checked_header_size(b + p, got - p)) continue;
        *at = from + p;
        if (type) *type = b[p + ARJ_FILE_TYPE_AT];
        *found = true;
        return ARCERR_OK;
    }
    return ARCERR_OK;
}

int arj_find_main_header(host_file_t* f, uint64_t fsize, uint64_t* at, bool* found, host_ctx_t* ctx) {
    return arj_find_header(f, fsize, 0, at, nullptr, found, ctx);
}

int arj_headers_after_end(host_file_t* f, uint64_t fsize, uint64_t end_mark, bool* told, host_ctx_t* ctx) {
    *told = false;
    const uint64_t from = end_mark + 4;
    if (from >= fsize) return ARCERR_OK;
    uint8_t b[ARJ_MAX_HEADER + 4];
    const uint64_t n = arc_read_at(f, from, b, sizeof b, ctx);
    if (n >= sizeof kProtectMark && std::memcmp(b, kProtectMark, sizeof kProtectMark) == 0) return ARCERR_OK;
    // A file header whose size was set to 0 reads as the end mark.
    if (header_without_size(b, n)) {
        *told = true;
        return ARCERR_OK;
    }
    // A file header further on is one of this archive's; a main header
    // begins another archive put behind this one (arj reads that as whole).
    uint64_t at = 0;
    uint8_t type = 0;
    bool found = false;
    if (const int rc = arj_find_header(f, fsize, from, &at, &type, &found, ctx)) return rc;
    *told = found && type != ARJ_TYPE_COMMENT;
    return ARCERR_OK;
}
