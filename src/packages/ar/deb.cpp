#include "packages/ar/deb.h"

#include <cstring>

#include "core/formats.h"
#include "abi.h"
#include "core/output.h"
#include "util/file_search.h"
#include "util/names.h"

namespace {

constexpr uint32_t kHeaderSize = 60;
const char kCharset[] = "US-ASCII";

bool is_blank_or_digit(uint8_t c) { return c == ' ' || (c >= '0' && c <= '9'); }

}  // namespace

int deb_read_ar_header(ar_header_t* h, host_file_t* f, host_ctx_t* ctx) {
    uint8_t b[kHeaderSize];
    if (host_fread(b, 1, kHeaderSize, f, ctx) != kHeaderSize) return ARCERR_UNEXPECTED_EOF;
    int rc = 0;
    for (int i = 0; i < 16; ++i) {
        uint8_t c = b[i];
        if (c < 0x20 || c > 0x7E) {
            c = '_';
            rc = ARCERR_MALFORMED_HEADER;
        }
        h->name[i] = static_cast<char>(c);
    }
    h->name[16] = 0;
    for (int i = 15; i >= 0 && h->name[i] == ' '; --i) h->name[i] = 0;
    for (int i = 16; i < 40; ++i)
        if (!is_blank_or_digit(b[i])) return ARCERR_BAD_HEADER;
    for (int i = 40; i < 48; ++i) {
        if (b[i] != ' ' && (b[i] < '0' || b[i] > '7')) return ARCERR_BAD_HEADER;
        h->mode[i - 40] = static_cast<char>(b[i]);
    }
    uint64_t size = 0;
    int i = 48;
    for (; i < 58 && b[i] >= '0' && b[i] <= '9'; ++i) size = size * 10 + static_cast<uint64_t>(b[i] - '0');
    if (i < 58 && b[i] != ' ') return ARCERR_BAD_HEADER;
    h->size = size;
    if (rc == 0 && (b[58] != '`' || b[59] != '\n')) rc = ARCERR_MALFORMED_HEADER;
    return rc;
}

int deb_next_entry(host_file_t* f, arc_member_t* m, int first, host_ctx_t* ctx, arc_status_t* status) {
    if (!status) return 0;
    status->last_error = 0;
    if (!f || !m || !ctx) {
        status->last_error = ARCERR_BAD_HANDLE;
        return 0;
    }
    bool head_malformed = false;
    if (first) {
        uint8_t magic[8];
        host_fseek(f, 0, 0, ctx);
        if (host_fread(magic, 1, 8, f, ctx) != 8) {
            status->last_error = ARCERR_NOT_FOUND;
            return 0;
        }
        if (std::memcmp(magic, "!<arch>", 7) != 0) {
            int64_t at = file_find(f, "!<arch>", 7, ctx);
            if (at < 0 || host_fseek(f, at + 8, 0, ctx) != 0) {
                status->last_error = ARCERR_NOT_FOUND;
                return 0;
            }
        }
        ar_header_t head{};
        int rc = deb_read_ar_header(&head, f, ctx);
        if (rc != 0 && rc != ARCERR_MALFORMED_HEADER) {
            status->last_error = static_cast<uint32_t>(rc);
            return 0;
        }
        head_malformed = rc != 0;
        if (std::strncmp(head.name, "debian-binary", 13) != 0) {
            status->last_error = ARCERR_BAD_FORMAT;  // an ar archive, but no Debian package
            return 0;
        }
        if (head.size != 4 || (std::memcmp(head.mode, "100", 3) != 0 && std::memcmp(head.mode, "644", 3) != 0)) {
            status->last_error = ARCERR_UNSUPPORTED_VERSION;
            return 0;
        }
        char version[4];
        if (host_fread(version, 1, 4, f, ctx) != 4) {
            status->last_error = ARCERR_UNEXPECTED_EOF;
            return 0;
        }
        if (std::memcmp(version, "2.0\n", 4) != 0) {
            status->last_error = ARCERR_UNSUPPORTED_VERSION;
            return 0;
        }
    }

    ar_header_t hd{};
    int rc = deb_read_ar_header(&hd, f, ctx);
    if (rc == ARCERR_BAD_HEADER || rc == ARCERR_UNEXPECTED_EOF || (rc == ARCERR_MALFORMED_HEADER && head_malformed)) {
        int64_t here = host_ftell(f, ctx);
        int64_t size = host_fsize(f, ctx);
        status->last_error = here == size ? 0 : static_cast<uint32_t>(rc);
        return 0;
    }
    int64_t data = host_ftell(f, ctx);
    if (data < 0) {
        status->last_error = ARCERR_READ;
        return 0;
    }
    uint64_t n = str_nlen(hd.name, 16);
    std::memcpy(m->name, hd.name, n);
    m->name[n] = 0;
    m->converted = {m->name, static_cast<uint32_t>(n), kCharset};
    m->size = m->packed = hd.size;
    m->kind = std::memcmp(hd.mode, "040", 3) == 0 ? ARCKIND_DIR : ARCKIND_FILE;
    m->offset = static_cast<uint64_t>(data);
    m->crc = m->fmt_value = 0;
    m->flags = 0;
    m->prestate = nullptr;
    // Sizes are at most ten digits: the sum cannot overflow or go backwards.
    uint64_t next = (static_cast<uint64_t>(data) + hd.size + 1) & ~uint64_t{1};
    host_fseek(f, static_cast<int64_t>(next), 0, ctx);
    return 1;
}

int deb_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    if (!h || !m || !out || !h->file) return ARCERR_BAD_HANDLE;
    if (m->kind != ARCKIND_FILE || m->size == 0) return 0;
    if (host_fseek(h->file, static_cast<int64_t>(m->offset), 0, &h->ctx) != 0) return ARCERR_UNEXPECTED_EOF;
    uint64_t n = m->size;
    int64_t limit = h->ctx.progress.limit;
    bool cut = limit > 0 && static_cast<uint64_t>(limit) < n;
    if (cut) n = static_cast<uint64_t>(limit);
    int rc = file_copy_range(out, h->file, n, &h->ctx.progress, &h->ctx);
    if (rc) return rc;
    return cut ? ARCERR_SIZE_LIMIT : 0;
}

int deb_map_error(int code) { return code; }

namespace {

int deb_list(arc_handle_t* h, arc_member_t* m, int first) {
    if (!h || !h->status) return 0;
    int got = deb_next_entry(h->file, m, first, &h->ctx, h->status);
    h->status->last_error = static_cast<uint32_t>(deb_map_error(static_cast<int>(h->status->last_error)));
    return got;
}

}  // namespace

const arc_format_t arc_format_deb = {
    .next_entry = deb_list,
    .extract = deb_extract,
};
