// Block headers of RAR 1.5 to 4.x archives: the main header and one file,
// comment or stream header per call, skipping every other block.
#include <cstring>

#include "archives/rar/rar.h"
#include "abi.h"
#include "core/input.h"
#include "util/byte_view.h"
#include "util/crc.h"

namespace {

constexpr uint32_t kBlockHead = 7;
constexpr uint32_t kMainBody = 13;
constexpr uint32_t kFileMin = 32;
constexpr uint32_t kFileLargeMin = 40;
constexpr uint32_t kNameMax = 1023;
constexpr uint32_t kStreamPrefix = 8;  // "STM:" in UTF-16LE
// A block's CRC starts behind its own two bytes.
constexpr uint32_t kCrcFrom = 2;
constexpr uint32_t kCrcPiece = 4096;

// The low 16 bits of the CRC-32 of bytes [kCrcFrom, end) of a header held
// in memory.
uint32_t header_crc(const uint8_t* header, uint64_t end) {
    return ~crc32_update(0xFFFFFFFFu, header + kCrcFrom, end - kCrcFrom) & 0xFFFF;
}

// The same over len bytes of the file at pos (the header at pos - kCrcFrom),
// read in pieces; false when the file holds fewer.
bool file_crc(host_file_t* f, uint64_t pos, uint64_t len, uint32_t* crc, host_ctx_t* ctx) {
    uint8_t piece[kCrcPiece];
    uint32_t reg = 0xFFFFFFFFu;
    while (len) {
        const uint32_t n = len < kCrcPiece ? static_cast<uint32_t>(len) : kCrcPiece;
        if (!arc_read_exact(f, pos, piece, n, ctx)) return false;
        reg = crc32_update(reg, piece, n);
        pos += n;
        len -= n;
    }
    *crc = ~reg & 0xFFFF;
    return true;
}

// Whether a block other than a file header, at `at` with `size` header
// bytes and `added` bytes behind them, holds its stored CRC: over its header
// (recovery records, end blocks), or over its header and the bytes behind
// it (the subblocks of RAR 2.x, such as a Unix owner).
bool block_crc_holds(host_file_t* f, uint64_t at, uint32_t size, uint64_t added, uint32_t stored, host_ctx_t* ctx) {
    uint32_t crc = 0;
    if (file_crc(f, at + kCrcFrom, size - kCrcFrom, &crc, ctx) && crc == stored) return true;
    return added && file_crc(f, at + kCrcFrom, size - kCrcFrom + added, &crc, ctx) && crc == stored;
}

bool named(const rar_file_header_t* h, const char* what) {
    return std::strcmp(reinterpret_cast<const char*>(h->name), what) == 0;
}

// The stream's own name follows "STM" in the header; it becomes
// "STM:" + that name, both UTF-16LE.
[[nodiscard]] int rebuild_stream_name(rar_file_header_t* out, const uint8_t* header, uint32_t size,
                                      uint32_t name_offset) {
    uint32_t from = name_offset + 5;
    uint32_t count = size > from ? size - from : 0;
    if (count >= RAR_NAME_BUFFER - kStreamPrefix - 1) return ARCERR_READ;
    std::memset(out->name, 0, sizeof out->name);
    std::memcpy(out->name, "S\0T\0M\0:\0", kStreamPrefix);
    if (count) std::memcpy(out->name + kStreamPrefix, header + from, count);
    out->name_length = count + 10;
    return ARCERR_OK;
}

}  // namespace

int rar_read_main_header_v3(host_file_t* f, uint64_t at, rar_main_header_t* out, uint64_t* next, host_ctx_t* ctx) {
    std::memset(out, 0, sizeof *out);
    uint8_t b[kMainBody];
    const uint64_t head = at + kBlockHead;
    if (!arc_read_exact(f, head, b, sizeof b, ctx)) return ARCERR_READ;
    ByteCursor c(b, sizeof b);
    out->crc = c.u16le();
    out->type = c.u8();
    out->flags = c.u16le();
    out->size = c.u16le();
    out->reserved1 = static_cast<uint16_t>(c.u16le());
    out->reserved2 = c.u32le();
    if (out->flags & RAR3_MAIN_ENCRYPTED_HEADERS) return ARCERR_ALL_ENCRYPTED;
    if (out->size < kMainBody) return ARCERR_BAD_HEADER;
    // An archive comment of RAR 1.5 to 2.x sits inside the main header, with
    // a CRC of its own: the header's covers the fixed fields only.
    const uint64_t covered = (out->flags & RAR3_MAIN_COMMENT) ? kMainBody : out->size;
    uint32_t crc = 0;
    out->damaged = !file_crc(f, head + kCrcFrom, covered - kCrcFrom, &crc, ctx) || crc != out->crc;
    *next = at + kBlockHead + out->size;
    return ARCERR_OK;
}

namespace {

// A block other than a file or service header (a recovery record, a RAR 2.x
// subblock, ...): *block_next where the next block starts. A block that fails
// its CRC may have hidden a member (a file header of another type) or
// misplaced the walk: it marks the headers damaged, and the listing ends
// with the header error.
[[nodiscard]] int skip_other_block(rar_state_t* s, host_file_t* f, uint64_t at, uint32_t flags, uint32_t size,
                                   uint32_t crc, uint64_t* block_next, host_ctx_t* ctx) {
    const uint64_t body = at + kBlockHead;
    *block_next = body + (size - kBlockHead);
    uint32_t added = 0;
    if (flags & RAR3_ADDED_SIZE) {
        if (size < kBlockHead + 4) return ARCERR_BAD_HEADER;
        uint8_t added_bytes[4];
        if (!arc_read_exact(f, body, added_bytes, 4, ctx)) return ARCERR_UNEXPECTED_EOF;
        added = ByteCursor(added_bytes, sizeof added_bytes).u32le();
        *block_next += added;  // at most 2^16 + 2^32 past a position inside the file: no wrap
    }
    if (*block_next <= s->archive_size && !block_crc_holds(f, at, size, added, crc, ctx)) s->headers_damaged = 1;
    return ARCERR_OK;
}

// A file or service header whose first kBlockHead bytes are in b: its fields
// into out, *block_next past its data, *take_it when it is a member (a file,
// the archive comment, a stream). A name that overruns the header sets
// *pending to ARCERR_MALFORMED_HEADER; an answer of its own is a header that
// cannot be read.
[[nodiscard]] int read_file_block(rar_file_header_t* out, uint8_t* b, host_file_t* f, uint64_t at, uint32_t type,
                                  uint32_t flags, uint32_t size, uint32_t crc, uint64_t* block_next, bool* take_it,
                                  int* pending, host_ctx_t* ctx) {
    const uint64_t body = at + kBlockHead;
    if (size < kFileMin) return ARCERR_BAD_HEADER;
    if (!arc_read_exact(f, body, b + kBlockHead, size - kBlockHead, ctx)) return ARCERR_UNEXPECTED_EOF;
    std::memset(out, 0, sizeof *out);
    ByteCursor c(b, size);
    c.skip(kBlockHead);
    out->crc = crc;
    out->type = type;
    out->flags = flags;
    out->size = size;
    out->packed_low = c.u32le();
    out->unpacked = c.u32le();
    out->host_os = c.u8();
    out->data_crc = c.u32le();
    out->mtime = c.u32le();
    out->unpack_version = static_cast<uint8_t>(c.u8());
    out->method = static_cast<uint8_t>(c.u8());
    out->name_length = c.u16le();
    out->attributes = c.u32le();
    uint32_t name_offset = kFileMin;
    if (flags & RAR3_LARGE) {
        if (size < kFileLargeMin) return ARCERR_BAD_HEADER;
        out->high_packed = c.u32le();
        out->high_unpacked = c.u32le();
        name_offset = kFileLargeMin;
    }
    uint64_t take = out->name_length;
    if (name_offset + take > size) {
        *pending = ARCERR_MALFORMED_HEADER;
        take = size - name_offset;
    }
    if (take > kNameMax) take = kNameMax;
    // A file comment of RAR 1.5 to 2.x follows the name inside the
    // header, with a CRC of its own.
    const uint64_t name_end = name_offset + uint64_t(out->name_length);
    out->header_damaged = header_crc(b, size) != crc &&
                          !((flags & RAR3_FILE_COMMENT) && name_end <= size && header_crc(b, name_end) == crc);
    std::memcpy(out->name, b + name_offset, take);
    out->name[take] = 0;
    const uint64_t packed = uint64_t(out->high_packed) << 32 | out->packed_low;
    const uint64_t data = body + (size - kBlockHead);
    if (data > RAR_OFFSET_MAX || packed > RAR_OFFSET_MAX - data) return ARCERR_BAD_HEADER;
    *block_next = data + packed;
    out->data_offset = data;
    *take_it = type == RAR3_FILE;
    if (type == RAR3_SERVICE && named(out, "CMT")) {
        out->comment = 1;
        *take_it = true;
    } else if (type == RAR3_SERVICE && named(out, "STM")) {
        out->stream = 1;
        if (int rc = rebuild_stream_name(out, b, size, name_offset)) return rc;
        *take_it = true;
    }
    return ARCERR_OK;
}

}  // namespace

int rar_read_header_v3(rar_file_header_t* out, rar_state_t* s, uint64_t at, uint64_t* next, uint8_t* found,
                       host_file_t* f, host_ctx_t* ctx) {
    *found = 0;
    // rar_open makes the buffer, and every caller runs it first.
    if (!s->header_buffer) return ARCERR_BAD_HANDLE;
    int pending = ARCERR_OK;
    uint8_t* b = s->header_buffer;
    if (!arc_read_exact(f, at, b, kBlockHead, ctx))
        return (s->archive_size == 0 || s->next_header == s->archive_size) ? ARCERR_OK : ARCERR_UNEXPECTED_EOF;
    for (;;) {
        ByteCursor head(b, kBlockHead);
        const uint32_t crc = head.u16le();
        const uint32_t type = head.u8();
        const uint32_t flags = head.u16le();
        const uint32_t size = head.u16le();
        if (size < kBlockHead) return ARCERR_BAD_HEADER;
        if (type == RAR3_END) return block_crc_holds(f, at, size, 0, crc, ctx) ? pending : ARCERR_MALFORMED_HEADER;
        uint64_t block_next;
        if (type != RAR3_FILE && type != RAR3_SERVICE) {
            if (int rc = skip_other_block(s, f, at, flags, size, crc, &block_next, ctx)) return rc;
        } else {
            bool take_it = false;
            if (int rc = read_file_block(out, b, f, at, type, flags, size, crc, &block_next, &take_it, &pending, ctx))
                return rc;
            if (take_it) {
                if (next) *next = block_next;
                *found = 1;
                return out->header_damaged ? ARCERR_MALFORMED_HEADER : pending;
            }
            if (out->header_damaged) s->headers_damaged = 1;
        }
        // On to the next block.
        if (block_next > s->archive_size) return ARCERR_UNEXPECTED_EOF;
        at = block_next;
        if (!arc_read_exact(f, at, b, kBlockHead, ctx))
            return (block_next == s->archive_size || s->next_header == s->archive_size) ? pending
                                                                                         : ARCERR_UNEXPECTED_EOF;
    }
}
