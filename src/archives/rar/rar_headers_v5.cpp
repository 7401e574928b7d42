// Headers of RAR 5.0 archives: the main header and one file, comment or
// stream header per call, skipping every other service header.
#include <cstring>

#include "archives/rar/rar.h"
#include "abi.h"
#include "core/input.h"
#include "util/byte_view.h"
#include "util/crc.h"

namespace {

// Turns RAR 5.0 header bytes into main header and entry records. For each header the size prefix
// is read first, which also starts the CRC; then the body is loaded, its base fields parsed, and
// the same cursor goes on into the fields of that type. Entry headers share the state's header
// buffer, while the main header uses a temporary one. A failed CRC does not stop the parsing: it
// is recorded, so that a damaged member can still be handed out along with an error.
constexpr uint32_t kSizeRead = 7;  // CRC-32 and the size vint (at most 3 bytes)
constexpr uint32_t kVintMax = 10;
constexpr uint32_t kNameMax = RAR_NAME_BUFFER - 1;

enum : uint64_t {
    kRecordEncryption = 1,
    kRecordHash = 2,
    kRecordRedirection = 5,
    kRecordServiceData = 7,
    kHashBlake2sp = 0,
    kEncryptionKeyedChecksums = 0x02,  // the flags of an encryption record
};
constexpr uint32_t kBlake2spBytes = 32;

bool named(const rar_file_header_t* h, const char* what) {
    // The length is compared first, so a longer name that merely begins with the wanted text does
    // not match.
    return h->name_length == std::strlen(what) && std::memcmp(h->name, what, h->name_length) == 0;
}

// The extra records of a file or service header.
[[nodiscard]] int parse_extra(rar_file_header_t* out, ByteCursor& c) {
    // A record needs at least a size byte and a type byte, so a single leftover byte ends the loop
    // without an error.
    while (c.remaining() >= 2) {
        uint32_t err = 0;
        uint64_t rsize = rar_read_vint(c, kVintMax, &err);
        if (err) return ARCERR_BAD_HEADER;
        const uint64_t body = c.pos();
        uint64_t rtype = rar_read_vint(c, kVintMax, &err);
        if (err) return ARCERR_BAD_HEADER;
        const uint64_t type_bytes = c.pos() - body;
        // The record size counts the type but not the size field itself. The type is already
        // consumed here, so its bytes are added back: a size of 34 with a one-byte type needs 33
        // more bytes.
        if (rsize < type_bytes || rsize > c.remaining() + type_bytes) return ARCERR_BAD_HEADER;
        if (rtype == kRecordEncryption) {
            out->encrypted = 1;
            (void)rar_read_vint(c, kVintMax, &err);  // the version
            // If the version cannot be read the flags count as 0; the entry is still marked
            // encrypted.
            const uint64_t flags = err ? 0 : rar_read_vint(c, kVintMax, &err);
            if (!err && (flags & kEncryptionKeyedChecksums)) out->keyed_checksums = 1;
        }
        // With one-byte type and kind fields a full hash record takes 1 + 1 + 32 = 34 bytes. The
        // kind may be encoded longer, so the end is checked again once it has been read.
        if (rtype == kRecordHash && rsize >= type_bytes + 1 + kBlake2spBytes) {
            const uint64_t kind = rar_read_vint(c, kVintMax, &err);
            if (!err && kind == kHashBlake2sp && c.pos() + kBlake2spBytes <= body + rsize) {
                c.bytes(out->blake2sp, kBlake2spBytes);
                out->has_blake2sp = 1;
            }
        }
        if (rtype == kRecordRedirection) out->link = 1;
        if (rtype == kRecordServiceData && out->stream) {
            // "STM:" and the stream's name, behind one byte of the record's own.
            uint64_t n = rsize >= 2 ? rsize - 2 : 0;
            if (n > RAR_NAME_BUFFER) n = RAR_NAME_BUFFER;
            // Leaves room for the four-byte prefix and a closing zero, and makes sure the skipped
            // byte and the name are both present.
            if (n >= RAR_NAME_BUFFER - 4 || n + 1 > c.remaining()) return ARCERR_READ;
            c.skip(1);
            std::memset(out->name, 0, sizeof out->name);
            std::memcpy(out->name, "STM:", 4);
            c.bytes(out->name + 4, n);
            // The length counts the prefix, the name and the closing zero: a record size of 8
            // gives n = 6 and a length of 11.
            out->name_length = n + 5;
        }
        // Goes to the record's end however much of it was read, which passes over unknown types
        // and unread fields alike.
        c.seek(body + rsize);
    }
    return ARCERR_OK;
}

// Parses a file or service header body (its base header already taken).
[[nodiscard]] int parse_file(rar_file_header_t* out, ByteCursor& c, const rar_v5_base_t& base, uint64_t size) {
    uint32_t err = 0;
    out->file_flags = rar_read_vint(c, kVintMax, &err);
    if (err) return static_cast<int>(err);
    uint64_t unpacked = rar_read_vint(c, kVintMax, &err);
    if (err) return static_cast<int>(err);
    if (unpacked >> 63) return ARCERR_UNSUPPORTED_VERSION;
    out->unpacked = (out->file_flags & RAR5_FILE_SIZE_UNKNOWN) ? RAR5_SIZE_UNKNOWN : unpacked;
    out->attributes = rar_read_vint(c, kVintMax, &err);
    if (err) return static_cast<int>(err);
    if (out->file_flags & RAR5_FILE_MTIME) {
        if (c.remaining() < 4) return ARCERR_BAD_HEADER;
        out->mtime = c.u32le();
    }
    if (out->file_flags & RAR5_FILE_CRC) {
        if (c.remaining() < 4) return ARCERR_BAD_HEADER;
        out->data_crc = c.u32le();
    }
    out->comp_info = rar_read_vint(c, kVintMax, &err);
    if (err) return static_cast<int>(err);
    // One number packs three fields: bits 0-5 version, 7-9 method, 10-13 dictionary shift. For
    // example 0x0D80 gives version 0, method 3 and shift 3, so 0x20000 << 3 = 1 MiB. Shift 15
    // gives 4 GiB, which is why the shift is done in 64 bits.
    out->unpack_version = static_cast<uint8_t>(out->comp_info & 0x3F);
    out->method = static_cast<uint8_t>((out->comp_info >> 7) & 7);
    out->dictionary = (out->file_flags & RAR5_FILE_DIRECTORY) ? 0 : uint64_t(0x20000) << ((out->comp_info >> 10) & 15);
    out->host_os = rar_read_vint(c, kVintMax, &err);
    if (err) return static_cast<int>(err);
    out->name_length = rar_read_vint(c, kVintMax, &err);
    if (err) return static_cast<int>(err);
    if (out->name_length > c.remaining()) return ARCERR_BAD_HEADER;
    const uint8_t* name = c.view(out->name_length);
    // Only the copy is cut to fit the buffer; name_length keeps the stored length.
    uint64_t take = out->name_length < kNameMax ? out->name_length : kNameMax;
    if (take) std::memcpy(out->name, name, take);
    out->name[take] = 0;
    if (base.type == RAR5_SERVICE && named(out, "CMT")) out->comment = 1;
    // Must be set before parse_extra runs, which takes a stream's name only when this flag is on.
    if (base.type == RAR5_SERVICE && named(out, "STM")) out->stream = 1;
    if (base.extra_size) {
        // The extra area is found from the header's end, so fields between the name and it are
        // passed over. The base parser has already ensured that extra_size is below size, so this
        // cannot wrap.
        c.seek(size - base.extra_size);
        if (!c.ok()) return ARCERR_BAD_HEADER;
        return parse_extra(out, c);
    }
    return ARCERR_OK;
}

}  // namespace

// Gathers seven bits per byte, lowest group first, while the top bit says more follow: 0x81 0x02
// gives 1 + (2 << 7) = 257. Running out of bytes or reaching max is a bad header, and a ninth byte
// that still asks for more is unsupported. *err is reset on every call, so callers must test it
// before the next one.
uint64_t rar_read_vint(ByteCursor& c, uint32_t max, uint32_t* err) {
    *err = 0;
    uint64_t v = 0;
    for (uint32_t i = 0; i < 9; ++i) {
        if (c.remaining() == 0 || i >= max) {
            *err = ARCERR_BAD_HEADER;
            return i == 0 ? 0 : v;
        }
        uint32_t b = c.u8();
        v |= uint64_t(b & 0x7F) << (7 * i);
        if (!(b & 0x80)) return v;
    }
    *err = ARCERR_UNSUPPORTED_TYPE;
    return v;
}

int rar_read_header_size_v5(rar_v5_size_t* out, host_file_t* f, uint64_t at, host_ctx_t* ctx) {
    uint8_t b[kSizeRead];
    uint64_t got = arc_read_at(f, at, b, sizeof b, ctx);
    if (got > sizeof b || got < 4) return ARCERR_UNEXPECTED_EOF;
    if (got == 4) return ARCERR_BAD_HEADER;
    ByteCursor c(b, got);
    out->crc = c.u32le();
    uint64_t size = 0;
    uint32_t used = 0;
    for (;;) {
        // Three bytes of seven bits cap the size at 2097151.
        if (c.remaining() == 0 || used == 3) return ARCERR_BAD_HEADER;
        uint32_t byte = c.u8();
        size |= uint64_t(byte & 0x7F) << (7 * used);
        ++used;
        if (!(byte & 0x80)) break;
    }
    // CRC, size field and body must fill at least seven bytes together: a one-byte size field
    // holding 1 makes 6 and is refused, 2 makes 7 and passes.
    if (4 + used + size < kSizeRead) return ARCERR_BAD_HEADER;
    out->size = size;
    out->body = at + 4 + used;
    // The CRC covers the size field too, so the register is kept unfinished for
    // rar_header_crc_holds_v5 to continue over the body.
    out->crc_register = crc32_update(0xFFFFFFFFu, b + 4, used);
    return ARCERR_OK;
}

bool rar_header_crc_holds_v5(const rar_v5_size_t& hs, const uint8_t* body) {
    return ~crc32_update(hs.crc_register, body, hs.size) == hs.crc;
}

// Leaves the cursor on the first field that belongs to the header's type. Sizes whose flag is
// absent stay 0.
int rar_parse_base_header_v5(rar_v5_base_t* out, ByteCursor& c, uint64_t header_size) {
    uint32_t err = 0;
    *out = rar_v5_base_t{};
    out->type = rar_read_vint(c, kVintMax, &err);
    if (err) return static_cast<int>(err);
    out->flags = rar_read_vint(c, kVintMax, &err);
    if (err) return static_cast<int>(err);
    if (out->flags & RAR5_HEAD_EXTRA) {
        out->extra_size = rar_read_vint(c, kVintMax, &err);
        if (err) return static_cast<int>(err);
        if (out->extra_size >= header_size) return ARCERR_BAD_HEADER;
    }
    if (out->flags & RAR5_HEAD_DATA) {
        out->data_size = rar_read_vint(c, kVintMax, &err);
        if (err) return static_cast<int>(err);
    }
    return ARCERR_OK;
}

int rar_read_main_header_v5(host_file_t* f, uint64_t at, uint64_t size, rar_main_header_t* out, uint64_t* next,
                            host_ctx_t* ctx) {
    std::memset(out, 0, sizeof *out);
    rar_v5_size_t hs{};
    if (int rc = rar_read_header_size_v5(&hs, f, at + RAR_MARKER_V5_LEN, ctx)) return rc;
    // A header the file cannot hold is not allocated for.
    if (size < hs.body || hs.size > size - hs.body) return ARCERR_READ;
    // A zero size can get here when it is spelled in three bytes, hence the minimum of one byte.
    auto* buf = static_cast<uint8_t*>(host_malloc(hs.size ? hs.size : 1, ctx));
    if (!buf) return ARCERR_NO_MEMORY;
    int rc = arc_read_exact(f, hs.body, buf, hs.size, ctx) ? ARCERR_OK : ARCERR_READ;
    uint64_t after = hs.body + hs.size;
    if (rc == ARCERR_OK) {
        ByteCursor c(buf, hs.size);
        rar_v5_base_t base{};
        rc = rar_parse_base_header_v5(&base, c, hs.size);
        if (rc == ARCERR_OK) {
            out->crc = hs.crc;
            out->size = hs.size;
            out->type = base.type;
            out->flags = base.flags;
            out->extra_size = base.extra_size;
            out->data_size = base.data_size;
            out->damaged = !rar_header_crc_holds_v5(hs, buf);
            if (base.type == RAR5_MAIN) {
                uint32_t err = 0;
                out->archive_flags = rar_read_vint(c, kVintMax, &err);
                if (!err && (out->archive_flags & RAR5_ARCHIVE_VOLUME_NUMBER))
                    out->volume = rar_read_vint(c, kVintMax, &err);
                rc = static_cast<int>(err);
                if (rc == ARCERR_OK && base.data_size) {
                    if (base.data_size > RAR_OFFSET_MAX - after) rc = ARCERR_UNEXPECTED_EOF;
                    else after += base.data_size;
                }
            } else {
                // An encryption header standing where the main header belongs means that the
                // headers after it are encrypted.
                rc = base.type == RAR5_CRYPT ? ARCERR_ALL_ENCRYPTED : ARCERR_BAD_FORMAT;
            }
        }
    }
    // Every path after the allocation comes through here, and *next is written only on success.
    host_free(buf, ctx);
    if (rc == ARCERR_OK) *next = after;
    return rc;
}

int rar_read_file_header_v5(rar_file_header_t* out, uint8_t* found, uint64_t at, uint64_t* next, rar_state_t* s,
                            host_file_t* f, host_ctx_t* ctx) {
    *found = 0;
    // rar_open makes the buffer, and every caller runs it first.
    if (!s->header_buffer) return ARCERR_BAD_HANDLE;
    rar_v5_size_t hs{};
    // Each turn of the loop uses the size prefix read before it; the first comes from here, later
    // ones from the loop's end.
    if (int rc = rar_read_header_size_v5(&hs, f, at, ctx)) return rc;
    for (;;) {
        if (hs.size > RAR_HEADER_BUFFER) return ARCERR_BAD_HEADER;
        if (int rc = rar_header_room(s, hs.body, hs.size)) return rc;
        if (!arc_read_exact(f, hs.body, s->header_buffer, hs.size, ctx)) return ARCERR_READ;
        ByteCursor c(s->header_buffer, hs.size);
        rar_v5_base_t base{};
        if (int rc = rar_parse_base_header_v5(&base, c, hs.size)) return rc;
        const bool damaged = !rar_header_crc_holds_v5(hs, s->header_buffer);
        // The end block returns with *found still 0, which tells a finished listing from an entry.
        if (base.type == RAR5_END) return damaged ? ARCERR_MALFORMED_HEADER : ARCERR_OK;
        if (base.type != RAR5_FILE && base.type != RAR5_SERVICE) return ARCERR_BAD_HEADER;
        // Cleared on each turn, so nothing from a skipped service header leaks into the next
        // entry.
        std::memset(out, 0, sizeof *out);
        out->crc = hs.crc;
        out->size = hs.size;
        out->type = base.type;
        out->flags = base.flags;
        out->extra_size = base.extra_size;
        out->data_size = base.data_size;
        if (int rc = parse_file(out, c, base, hs.size)) return rc;
        const uint64_t data = hs.body + hs.size;
        if (base.data_size > RAR_OFFSET_MAX - data) return ARCERR_BAD_HEADER;
        const uint64_t data_end = data + base.data_size;
        out->header_damaged = damaged;
        if (base.type == RAR5_FILE || out->comment || out->stream) {
            out->data_offset = data;
            *next = data_end;
            *found = 1;
            // A damaged member is still delivered, with *found and *next set, beside the error.
            return damaged ? ARCERR_MALFORMED_HEADER : ARCERR_OK;
        }
        // A service header skipped on the way (a recovery record, a quick
        // open list) that fails its CRC may have misplaced the walk.
        if (damaged) s->headers_damaged = 1;
        if (data_end > s->archive_size) return ARCERR_UNEXPECTED_EOF;
        if (int rc = rar_read_header_size_v5(&hs, f, data_end, ctx)) return rc;
    }
}
