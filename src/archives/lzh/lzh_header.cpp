#include <cstring>

#include "archives/lzh/lzh.h"
#include "archives/lzh/lzh_probe.h"
#include "core/input.h"
#include "util/crc.h"
#include "util/unix_mode.h"
#include "util/host_mem.h"
#include "util/byte_view.h"

namespace {

constexpr uint32_t kMaxHeader = 65535;
// The packed size is a signed 32-bit field: one with its top bit set is no
// size, a damaged header whose data are taken as none.
constexpr uint64_t kPackedSign = 0x80000000u;
constexpr uint16_t kDefaultMode = UNIX_MODE_REGULAR | 0666;

// Copies an extended-header name, turning the separators other systems
// wrote (backslash, and 0xFF on some) into '/'.
void copy_ext_name(char* dst, const uint8_t* src, uint32_t n) {
    if (n > LZH_NAME_MAX - 1) n = LZH_NAME_MAX - 1;
    for (uint32_t i = 0; i < n; ++i) dst[i] = (src[i] == '\\' || src[i] == 0xFF) ? '/' : static_cast<char>(src[i]);
    dst[n] = 0;
}

// What the three levels share after their first bytes: method, packed size,
// original size, time, attribute (level 2: a reserved 0x20) and level.
constexpr uint32_t kCommonFields = 5 + 4 + 4 + 4 + 1 + 1;

// Levels 0 and 1: the header whose size byte (less 2) is `first_byte`, with
// its checksum, name and data CRC; level 1 adds the OS id and extended headers.
[[nodiscard]] int read_level01(host_file_t* f, uint64_t pos, uint64_t fsize, uint32_t first_byte, lzh_header_t* h,
                               host_ctx_t* ctx) {
    const uint32_t total = first_byte + 2u;
    if (total < 22) return ARCERR_BAD_HEADER;
    uint8_t b[257 + 2];
    if (!arc_read_exact(f, pos, b, total, ctx)) return ARCERR_READ;
    uint32_t sum = 0;
    for (uint32_t i = 2; i < total; ++i) sum += b[i];
    ByteCursor c(b, total);
    c.skip(1);
    if ((sum & 0xFF) != c.u8()) h->damaged = 1;
    c.skip(kCommonFields);
    const uint32_t n = c.u8();
    if (n + 24 > total) return ARCERR_BAD_HEADER;
    c.bytes(h->name, n);
    h->name[n] = 0;
    h->data_crc = static_cast<uint16_t>(c.u16le());
    h->header_size = total;
    if (h->level == 0) return ARCERR_OK;
    if (n + 27 > total) return ARCERR_BAD_HEADER;
    c.skip(1);  // the OS id
    const uint32_t ext_size = c.u16le();
    uint64_t ext = 0, crc_at = 0;
    if (const int rc = lzh_read_ext_headers(f, pos + total, ext_size, fsize, h, &ext, &crc_at, ctx)) return rc;
    // The packed size of level 1 counts the extended headers.
    h->header_size += static_cast<uint32_t>(ext);
    if (h->packed >= kPackedSign || ext > h->packed || h->header_size > kMaxHeader) return ARCERR_BAD_HEADER;
    h->packed -= ext;
    return ARCERR_OK;
}

// Level 2: the 26 bytes at pos (in `head`) give the whole header's size, the
// data CRC and the first extended header's size.
[[nodiscard]] int read_level2(host_file_t* f, uint64_t pos, uint64_t fsize, ByteCursor head, lzh_header_t* h,
                              host_ctx_t* ctx) {
    const uint32_t total = head.u16le();
    head.skip(kCommonFields);
    h->data_crc = static_cast<uint16_t>(head.u16le());
    head.skip(1);  // the OS id
    const uint32_t ext_size = head.u16le();
    if (!head.ok()) return ARCERR_UNEXPECTED_EOF;
    if (total < 26) return ARCERR_BAD_HEADER;
    uint64_t ext = 0, crc_at = 0;
    if (const int rc = lzh_read_ext_headers(f, pos + 26, ext_size, fsize, h, &ext, &crc_at, ctx)) return rc;
    const uint64_t used = 26 + ext;
    if (used > total) h->damaged = 1;
    h->header_size = static_cast<uint32_t>(used > total ? used : total);
    if (!h->has_header_crc) return ARCERR_OK;
    // The stored CRC covers the whole header with its own field zeroed.
    HostBuf buf(ctx);
    if (!buf.alloc(h->header_size)) return ARCERR_NO_MEMORY;
    if (!arc_read_exact(f, pos, buf.data(), h->header_size, ctx)) return ARCERR_READ;
    const uint64_t at = crc_at - pos;
    buf.data()[at] = buf.data()[at + 1] = 0;
    if (crc16_update(0, buf.data(), h->header_size) != h->header_crc) h->damaged = 1;
    return ARCERR_OK;
}

}  // namespace

int lzh_read_ext_headers(host_file_t* f, uint64_t at, uint32_t size, uint64_t fsize, lzh_header_t* h, uint64_t* bytes,
                         uint64_t* crc_at, host_ctx_t* ctx) {
    *bytes = 0;
    HostBuf buf(ctx);
    if (size && !buf.alloc(kMaxHeader)) return ARCERR_NO_MEMORY;
    while (size) {
        if (size < 3) return ARCERR_BAD_HEADER;  // no room for the type and the next size
        if (at > fsize || size > fsize - at) return ARCERR_UNEXPECTED_EOF;
        if (*bytes + size > kMaxHeader) return ARCERR_BAD_HEADER;
        if (!arc_read_exact(f, at, buf.data(), size, ctx)) return ARCERR_READ;
        // type (1), its data, the next header's size (2; 0 ends them)
        ByteCursor c(buf.data(), size);
        const uint32_t type = c.u8();
        ByteCursor data(c.view(size - 3), size - 3);
        const uint32_t next = c.u16le();
        switch (type) {
            case 0x00:
                if (size < 5) return ARCERR_BAD_HEADER;
                h->header_crc = static_cast<uint16_t>(data.u16le());
                h->has_header_crc = 1;
                *crc_at = at + 1;
                break;
            case 0x01: copy_ext_name(h->name, data.view(size - 3), size - 3); break;
            case 0x02: copy_ext_name(h->dir, data.view(size - 3), size - 3); break;
            case 0x50:
                if (size < 5) return ARCERR_BAD_HEADER;
                h->unix_mode = static_cast<uint16_t>(data.u16le());
                break;
            default: break;
        }
        *bytes += size;
        at += size;
        size = next;
    }
    return ARCERR_OK;
}

bool lzh_mode_names_other_kind(uint16_t unix_mode) {
    switch (unix_mode & UNIX_MODE_TYPE) {
        case UNIX_MODE_FIFO:
        case UNIX_MODE_CHAR_DEVICE:
        case UNIX_MODE_DIRECTORY:
        case UNIX_MODE_BLOCK_DEVICE:
        case UNIX_MODE_LINK:
        case UNIX_MODE_SOCKET: return true;
        default: return false;
    }
}

lzh_class_t lzh_method_class(const char* m) {
    if (!std::strcmp(m, "-lh0-") || !std::strcmp(m, "-lz4-")) return LZH_CLASS_STORED;
    if (!std::strcmp(m, "-lh1-")) return LZH_CLASS_DYNAMIC;
    if (!std::strncmp(m, "-lh", 3) && m[3] >= '4' && m[3] <= '7' && m[4] == '-' && !m[5]) return LZH_CLASS_STATIC;
    if (!std::strcmp(m, "-lzs-") || !std::strcmp(m, "-lz5-")) return LZH_CLASS_LZSS;
    if (!std::strcmp(m, "-lhd-")) return LZH_CLASS_DIR;
    return LZH_CLASS_UNSUPPORTED;
}

int lzh_read_header(host_file_t* f, uint64_t size, uint64_t pos, lzh_header_t* h, int extracting, host_ctx_t* ctx) {
    std::memset(h, 0, sizeof *h);
    h->unix_mode = kDefaultMode;
    h->end_mark = 1;
    if (pos >= size) return ARCERR_UNEXPECTED_EOF;
    uint8_t base[26] = {};
    // pos lies inside the file, so the read can always be positioned.
    const uint64_t got = arc_read_at(f, pos, base, sizeof base, ctx);
    ByteCursor c(base, got);
    const uint32_t first_byte = c.u8();
    if (got == 0 || first_byte == 0) return ARCERR_UNEXPECTED_EOF;  // the archive's end mark
    h->end_mark = 0;
    if (got < 21) return ARCERR_UNEXPECTED_EOF;
    c.skip(1);  // the checksum (levels 0, 1) or the size's high byte (level 2)
    const uint8_t* method = c.view(5);
    h->packed = c.u32le();
    h->original = c.u32le();
    c.skip(4 + 1);  // time, attribute
    h->level = static_cast<uint8_t>(c.u8());
    if (!c.ok()) return ARCERR_UNEXPECTED_EOF;
    std::memcpy(h->method, method, 5);
    h->method[5] = 0;
    if (h->packed >= kPackedSign) h->damaged = 1;
    if (extracting && !lzh_method_id_at(method, 5)) return ARCERR_BAD_HEADER;
    h->method_class = lzh_method_class(h->method);
    if (extracting && h->method_class == LZH_CLASS_UNSUPPORTED) return ARCERR_UNSUPPORTED_METHOD;
    int rc;
    switch (h->level) {
        case 0:
        case 1: rc = read_level01(f, pos, size, first_byte, h, ctx); break;
        case 2: rc = got < 26 ? ARCERR_UNEXPECTED_EOF : read_level2(f, pos, size, ByteCursor(base, got), h, ctx); break;
        case 3: rc = ARCERR_UNSUPPORTED_VERSION; break;
        default: rc = ARCERR_BAD_HEADER; break;
    }
    if (rc) return rc;
    if (h->packed >= kPackedSign) h->packed = 0;
    // The member is still listed and extracted, with the warning.
    return extracting && h->damaged ? ARCERR_MALFORMED_HEADER : ARCERR_OK;
}

int lzh_find_first_header(host_file_t* f, uint64_t* start, host_ctx_t* ctx) {
    *start = 0;
    HostBuf buf(ctx);
    if (!buf.alloc(LZH_SFX_SEARCH)) return ARCERR_NO_MEMORY;
    const uint8_t* b = buf.data();
    const uint64_t got = arc_read_at(f, 0, buf.data(), LZH_SFX_SEARCH, ctx);
    if (got < 6) return ARCERR_OK;
    // An archive that starts at the file's start is read from there, even
    // when its first header is damaged: the search would pass over it.
    if (got >= 7 && lzh_method_frame_at(b + LZH_METHOD_AT, got - LZH_METHOD_AT)) return ARCERR_OK;
    for (uint64_t p = 2; p + 5 <= got; ++p) {
        if (!lzh_method_frame_at(b + p, got - p)) continue;
        const uint64_t h = p - 2;
        ByteCursor c(b + h, got - h);
        const uint32_t s = c.u8();
        // A candidate whose header would pass what was read ends the search
        // where the reading stopped.
        if (p + s > got) {
            *start = got;
            return ARCERR_OK;
        }
        const uint32_t checksum = c.u8();
        c.skip(kCommonFields - 2);  // method, sizes and time
        const uint32_t attribute = c.u8();  // level 2: a reserved 0x20
        const uint32_t level = c.u8();
        if (!c.ok()) continue;
        if (level == 2) {
            if (s >= 24 && attribute == 0x20) {
                *start = h;
                return ARCERR_OK;
            }
        } else if (level <= 1 && s >= 21) {
            uint32_t sum = 0;
            for (uint32_t i = 0; i < s; ++i) sum += b[h + 2 + i];
            if ((sum & 0xFF) == checksum) {
                *start = h;
                return ARCERR_OK;
            }
        }
    }
    return ARCERR_OK;
}
