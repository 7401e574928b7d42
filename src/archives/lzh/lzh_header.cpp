#include <cstring>

#include "archives/lzh/lzh.h"
#include "core/input.h"
#include "core/probes.h"
#include "util/crc.h"
#include "util/host_mem.h"
#include "util/byte_view.h"

namespace {

constexpr uint32_t kMaxHeader = 65535;
constexpr uint16_t kDefaultMode = LZH_MODE_REGULAR | 0666;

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
lzh_result_t read_level01(host_file_t* f, uint64_t pos, uint64_t fsize, uint32_t first_byte, lzh_header_t* h,
                 host_ctx_t* ctx) {
    const uint32_t total = first_byte + 2u;
    if (total < 22) return LZH_BAD_HEADER;
    uint8_t b[257 + 2];
    if (!arc_read_exact(f, pos, b, total, ctx)) return LZH_READ;
    uint32_t sum = 0;
    for (uint32_t i = 2; i < total; ++i) sum += b[i];
    ByteCursor c(b, total);
    c.skip(1);
    if ((sum & 0xFF) != c.u8()) h->damaged = 1;
    c.skip(kCommonFields);
    const uint32_t n = c.u8();
    if (n + 24 > total) return LZH_BAD_HEADER;
    c.bytes(h->name, n);
    h->name[n] = 0;
    h->data_crc = static_cast<uint16_t>(c.u16le());
    h->header_size = total;
    if (h->level == 0) return LZH_OK;
    if (n + 27 > total) return LZH_BAD_HEADER;
    c.skip(1);  // the OS id
    const uint32_t ext_size = c.u16le();
    uint64_t ext = 0;
    int64_t crc_at = -1;
    if (lzh_result_t rc = lzh_read_ext_headers(f, pos + total, ext_size, fsize, h, &ext, &crc_at, ctx)) return rc;
    // The packed size of level 1 counts the extended headers.
    h->packed -= static_cast<int64_t>(ext);
    h->header_size += static_cast<uint32_t>(ext);
    if (h->packed < 0 || h->header_size > kMaxHeader) return LZH_BAD_HEADER;
    return LZH_OK;
}

// Level 2: the 26 bytes at pos (in `head`) give the whole header's size, the
// data CRC and the first extended header's size.
lzh_result_t read_level2(host_file_t* f, uint64_t pos, uint64_t fsize, ByteCursor head, lzh_header_t* h,
                host_ctx_t* ctx) {
    const uint32_t total = head.u16le();
    head.skip(kCommonFields);
    h->data_crc = static_cast<uint16_t>(head.u16le());
    head.skip(1);  // the OS id
    const uint32_t ext_size = head.u16le();
    if (!head.ok()) return LZH_END;
    if (total < 26) return LZH_BAD_HEADER;
    uint64_t ext = 0;
    int64_t crc_at = -1;
    if (lzh_result_t rc = lzh_read_ext_headers(f, pos + 26, ext_size, fsize, h, &ext, &crc_at, ctx)) return rc;
    const uint64_t used = 26 + ext;
    if (used > total) h->damaged = 1;
    h->header_size = static_cast<uint32_t>(used > total ? used : total);
    if (!h->has_header_crc) return LZH_OK;
    // The stored CRC covers the whole header with its own field zeroed.
    HostBuf buf(ctx);
    if (!buf.alloc(h->header_size)) return LZH_NO_MEMORY;
    if (!arc_read_exact(f, pos, buf.data(), h->header_size, ctx)) return LZH_READ;
    const uint64_t at = static_cast<uint64_t>(crc_at) - pos;
    buf.data()[at] = buf.data()[at + 1] = 0;
    if (crc16_update(0, buf.data(), h->header_size) != h->header_crc) h->damaged = 1;
    return LZH_OK;
}

}  // namespace

const uint8_t lzh_method_lead[2] = {'-', 'l'};

int lzh_method_frame_at(const uint8_t* p, uint64_t rem) {
    return rem >= 5 && std::memcmp(p, lzh_method_lead, sizeof lzh_method_lead) == 0 && p[4] == '-';
}

int lzh_method_id_at(const uint8_t* p, uint64_t rem) {
    return lzh_method_frame_at(p, rem) && (p[2] == 'z' || p[2] == 'h') && p[3] && std::strchr("01234567sd", p[3]);
}

lzh_result_t lzh_read_ext_headers(host_file_t* f, uint64_t at, uint32_t size, uint64_t fsize, lzh_header_t* h, uint64_t* bytes,
                         int64_t* crc_at, host_ctx_t* ctx) {
    *bytes = 0;
    HostBuf buf(ctx);
    if (size && !buf.alloc(kMaxHeader)) return LZH_NO_MEMORY;
    while (size) {
        if (size < 3) return LZH_BAD_HEADER;  // no room for the type and the next size
        if (at > fsize || size > fsize - at) return LZH_END;
        if (*bytes + size > kMaxHeader) return LZH_BAD_HEADER;
        if (!arc_read_exact(f, at, buf.data(), size, ctx)) return LZH_READ;
        // type (1), its data, the next header's size (2; 0 ends them)
        ByteCursor c(buf.data(), size);
        const uint32_t type = c.u8();
        ByteCursor data(c.view(size - 3), size - 3);
        const uint32_t next = c.u16le();
        switch (type) {
            case 0x00:
                if (size < 5) return LZH_BAD_HEADER;
                h->header_crc = static_cast<uint16_t>(data.u16le());
                h->has_header_crc = 1;
                *crc_at = static_cast<int64_t>(at + 1);
                break;
            case 0x01: copy_ext_name(h->name, data.view(size - 3), size - 3); break;
            case 0x02: copy_ext_name(h->dir, data.view(size - 3), size - 3); break;
            case 0x50:
                if (size < 5) return LZH_BAD_HEADER;
                h->unix_mode = static_cast<uint16_t>(data.u16le());
                break;
            default: break;
        }
        *bytes += size;
        at += size;
        size = next;
    }
    return LZH_OK;
}

bool lzh_mode_names_other_kind(uint16_t unix_mode) {
    switch (unix_mode & LZH_MODE_TYPE) {
        case LZH_MODE_FIFO:
        case LZH_MODE_CHAR_DEVICE:
        case LZH_MODE_DIRECTORY:
        case LZH_MODE_BLOCK_DEVICE:
        case LZH_MODE_LINK:
        case LZH_MODE_SOCKET: return true;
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

lzh_result_t lzh_read_header(host_file_t* f, int64_t size, uint64_t pos, lzh_header_t* h, int extracting, host_ctx_t* ctx) {
    std::memset(h, 0, sizeof *h);
    h->unix_mode = kDefaultMode;
    h->end_mark = 1;
    if (size <= 0 || pos >= static_cast<uint64_t>(size)) return LZH_END;
    const uint64_t fsize = static_cast<uint64_t>(size);
    uint8_t base[26] = {};
    // pos lies inside the file, so the read can always be positioned.
    const uint64_t got = arc_read_at(f, pos, base, sizeof base, ctx);
    ByteCursor c(base, got);
    const uint32_t first_byte = c.u8();
    if (got == 0 || first_byte == 0) return LZH_END;  // the archive's end mark
    h->end_mark = 0;
    if (got < 21) return LZH_END;
    c.skip(1);  // the checksum (levels 0, 1) or the size's high byte (level 2)
    const uint8_t* method = c.view(5);
    h->packed = static_cast<int32_t>(c.u32le());
    h->original = c.u32le();
    c.skip(4 + 1);  // time, attribute
    h->level = static_cast<uint8_t>(c.u8());
    if (!c.ok()) return LZH_END;
    std::memcpy(h->method, method, 5);
    h->method[5] = 0;
    if (h->packed < 0) h->damaged = 1;
    if (extracting && !lzh_method_id_at(method, 5)) return LZH_BAD_HEADER;
    h->method_class = lzh_method_class(h->method);
    if (extracting && h->method_class == LZH_CLASS_UNSUPPORTED) return LZH_BAD_METHOD;
    lzh_result_t rc;
    switch (h->level) {
        case 0:
        case 1: rc = read_level01(f, pos, fsize, first_byte, h, ctx); break;
        case 2: rc = got < 26 ? LZH_END : read_level2(f, pos, fsize, ByteCursor(base, got), h, ctx); break;
        case 3: rc = LZH_BAD_LEVEL; break;
        default: rc = LZH_BAD_HEADER; break;
    }
    if (rc) return rc;
    if (h->packed < 0) h->packed = 0;
    return extracting && h->damaged ? LZH_DAMAGED : LZH_OK;
}

int lzh_map_error(lzh_result_t result) {
    switch (result) {
        case LZH_OK: return ARCERR_OK;
        case LZH_BAD_LEVEL: return ARCERR_UNSUPPORTED_VERSION;
        case LZH_BAD_METHOD: return ARCERR_UNSUPPORTED_METHOD;
        case LZH_BAD_HEADER: return ARCERR_BAD_HEADER;
        case LZH_NO_MEMORY: return ARCERR_NO_MEMORY;
        case LZH_READ: return ARCERR_READ;
        case LZH_WRITE: return ARCERR_WRITE;
        case LZH_END: return ARCERR_UNEXPECTED_EOF;
        case LZH_SIZE_LIMIT: return ARCERR_SIZE_LIMIT;
        case LZH_ABORTED: return ARCERR_ABORTED;
        case LZH_DAMAGED: return ARCERR_MALFORMED_HEADER;
        case LZH_BAD_DATA: return ARCERR_BAD_TABLE;
    }
    return ARCERR_BAD_HEADER;  // a value outside the enum (none is made)
}

int64_t lzh_find_first_header(host_file_t* f, host_ctx_t* ctx) {
    HostBuf buf(ctx);
    if (!buf.alloc(LZH_SFX_SEARCH)) return -1;
    const uint8_t* b = buf.data();
    const uint64_t got = arc_read_at(f, 0, buf.data(), LZH_SFX_SEARCH, ctx);
    if (got < 6) return 0;
    // An archive that starts at the file's start is read from there, even
    // when its first header is damaged: the search would pass over it.
    if (got >= 7 && lzh_method_frame_at(b + 2, got - 2)) return 0;
    for (uint64_t p = 2; p + 5 <= got; ++p) {
        if (!lzh_method_frame_at(b + p, got - p)) continue;
        const uint64_t h = p - 2;
        ByteCursor c(b + h, got - h);
        const uint32_t s = c.u8();
        // A candidate whose header would pass what was read ends the search
        // where the reading stopped.
        if (p + s > got) return static_cast<int64_t>(got);
        const uint32_t checksum = c.u8();
        c.skip(kCommonFields - 2);  // method, sizes and time
        const uint32_t attribute = c.u8();  // level 2: a reserved 0x20
        const uint32_t level = c.u8();
        if (!c.ok()) continue;
        if (level == 2) {
            if (s >= 24 && attribute == 0x20) return static_cast<int64_t>(h);
        } else if (level <= 1 && s >= 21) {
            uint32_t sum = 0;
            for (uint32_t i = 0; i < s; ++i) sum += b[h + 2 + i];
            if ((sum & 0xFF) == checksum) return static_cast<int64_t>(h);
        }
    }
    return 0;
}
