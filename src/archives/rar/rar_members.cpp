// What the member walk and the extractor ask of a header: the next header of
// either version, the per-version answers (solid, encrypted, sizes, ...) and
// the member's name, with the packed Unicode names of RAR 1.5 to 4.x.
#include <cstring>

#include "archives/rar/rar.h"
#include "abi.h"
#include "util/unix_mode.h"

namespace {

bool v3(const rar_file_header_t* h, const rar_state_t* s) { return h && s && s->version == 3; }
bool v5(const rar_file_header_t* h, const rar_state_t* s) { return h && s && s->version == 5; }

// The host OS byte of a file archived on Unix by RAR 1.5 to 4.x.
constexpr uint64_t kHostUnixV3 = 3;

}  // namespace

int rar_next_header(rar_state_t* s, rar_file_header_t** header, uint64_t* offset, host_file_t* f, host_ctx_t* ctx) {
    if (s->at_end || s->next_header > s->archive_size) {
        std::memset(&s->current, 0, sizeof s->current);
        return s->at_end ? ARCERR_OK : ARCERR_UNEXPECTED_EOF;
    }
    *offset = s->next_header;
    uint8_t found = 0;
    uint64_t next = s->next_header;
    const int rc = rar_read_header(s, s->next_header, &next, &found, f, ctx);
    *header = (rc == ARCERR_OK || rc == ARCERR_MALFORMED_HEADER) ? &s->current : nullptr;
    if (!found) s->at_end = 1;
    s->next_header = next;
    return rc;
}

int rar_read_header(rar_state_t* s, uint64_t at, uint64_t* next, uint8_t* found, host_file_t* f, host_ctx_t* ctx) {
    std::memset(&s->current, 0, sizeof s->current);
    if (s->version == 3) return rar_read_header_v3(&s->current, s, at, next, found, f, ctx);
    if (s->version == 5) return rar_read_file_header_v5(&s->current, found, at, next, s, f, ctx);
    return ARCERR_UNSUPPORTED_VERSION;
}

int rar_at_end(const rar_state_t* s) { return !s || s->at_end ? 1 : 0; }

int rar_member_has_unicode_name(const rar_file_header_t* h, const rar_state_t* s) {
    if (v3(h, s)) return (h->flags & RAR3_UNICODE) || h->stream ? 1 : 0;
    return v5(h, s) ? 1 : 0;
}

int rar_member_is_comment(const rar_file_header_t* h, const rar_state_t* s) {
    return (v3(h, s) || v5(h, s)) && h->comment ? 1 : 0;
}

int rar_member_is_encrypted(const rar_file_header_t* h, const rar_state_t* s) {
    if (v3(h, s)) return (h->flags & RAR3_ENCRYPTED) ? 1 : 0;
    return v5(h, s) && h->encrypted ? 1 : 0;
}

int rar_member_is_solid(const rar_file_header_t* h, const rar_state_t* s) {
    if (v3(h, s)) return (h->flags & RAR3_SOLID) ? 1 : 0;
    return v5(h, s) && (h->comp_info & RAR5_COMP_SOLID) ? 1 : 0;
}

int rar_archive_is_solid(const rar_state_t* s) {
    if (!s) return 0;
    if (s->version == 3) return (s->main.flags & RAR3_MAIN_SOLID) ? 1 : 0;
    if (s->version == 5) return (s->main.archive_flags & RAR5_ARCHIVE_SOLID) ? 1 : 0;
    return 0;
}

int rar_member_is_split(const rar_file_header_t* h, const rar_state_t* s) {
    if (v3(h, s)) return (h->flags & (RAR3_SPLIT_BEFORE | RAR3_SPLIT_AFTER)) ? 1 : 0;
    return v5(h, s) && (h->flags & (RAR5_SPLIT_BEFORE | RAR5_SPLIT_AFTER)) ? 1 : 0;
}

uint64_t rar_member_unpacked_size(const rar_file_header_t* h, const rar_state_t* s) {
    if (v3(h, s))
        return (h->flags & RAR3_LARGE) ? uint64_t(h->high_unpacked) << 32 | (h->unpacked & 0xFFFFFFFF) : h->unpacked;
    return v5(h, s) ? h->unpacked : 0;
}

uint64_t rar_member_packed_size(const rar_file_header_t* h, const rar_state_t* s) {
    if (v3(h, s)) return (h->flags & RAR3_LARGE) ? uint64_t(h->high_packed) << 32 | h->packed_low : h->packed_low;
    return v5(h, s) ? h->data_size : 0;
}

uint32_t rar_member_crc32(const rar_file_header_t* h, const rar_state_t* s) {
    return (v3(h, s) || v5(h, s)) ? h->data_crc : 0;
}

int rar_member_is_directory(const rar_file_header_t* h, const rar_state_t* s) {
    if (v3(h, s)) return (h->flags & RAR3_DIRECTORY) == RAR3_DIRECTORY ? 1 : 0;
    return v5(h, s) && (h->file_flags & RAR5_FILE_DIRECTORY) ? 1 : 0;
}

int rar_member_is_link(const rar_file_header_t* h, const rar_state_t* s) { return v5(h, s) && h->link ? 1 : 0; }

// RAR 1.5 to 4.x keep a Unix file's mode as its attributes: a symbolic
// link's data is its target.
int rar_member_is_unix_link(const rar_file_header_t* h, const rar_state_t* s) {
    return v3(h, s) && h->host_os == kHostUnixV3 && unix_mode_is_link(static_cast<uint32_t>(h->attributes)) ? 1 : 0;
}

void rar_copy_member_name(const rar_file_header_t* h, char* dest, uint64_t capacity) {
    uint64_t n = 0;
    while (n + 1 < capacity && n < sizeof h->name && h->name[n]) ++n;
    std::memcpy(dest, h->name, n);
    dest[n] = 0;
}

namespace {

// A name kept as it is stored: UTF-8 (format 5.0), or an 8-bit name without
// a packed form behind it.
void copy_plain_name(char* dest, uint64_t capacity, arc_name_ref_t* ref, const rar_file_header_t* h, uint64_t len) {
    uint64_t n = len < capacity - 1 ? len : capacity - 1;
    std::memcpy(dest, h->name, n);
    dest[n] = 0;
    *ref = {dest, static_cast<uint32_t>(n), "UTF-8"};
}

// A stream's name ("STM:" and the name, rebuilt by the header reader):
// whole UTF-16LE units, and room for a 16-bit terminator.
void copy_stream_name(char* dest, uint64_t capacity, arc_name_ref_t* ref, const rar_file_header_t* h) {
    uint64_t n = h->name_length < capacity - 2 ? h->name_length : capacity - 2;
    if (n > sizeof h->name) n = sizeof h->name;
    n &= ~uint64_t(1);
    std::memset(dest, 0, capacity);
    std::memcpy(dest, h->name, n);
    *ref = {dest, static_cast<uint32_t>(n), "UTF-16LE"};
}

// The packed form behind the 8-bit name (of len bytes) and its NUL, into at
// most `limit` 16-bit units: a high byte, then groups of four 2-bit ops, each
// group led by a flags byte: 0 one low byte, 1 one low byte under the high
// byte, 2 a whole 16-bit unit, 3 a run of units taken from the 8-bit name at
// the same positions (bit 7 of the run byte: with a correction added and the
// high byte above). Bytes past what the header copied read as zeros. The
// count of units.
uint64_t unpack_units(const rar_file_header_t* h, uint64_t len, uint32_t* units, uint64_t limit) {
    const uint64_t enc_start = len + 1;
    const uint64_t enc_len = h->name_length - len - 1;
    auto enc = [&](uint64_t i) -> uint32_t {
        uint64_t at = enc_start + i;
        return i < enc_len && at < sizeof h->name ? h->name[at] : 0;
    };
    auto plain = [&](uint64_t i) -> uint32_t { return i < sizeof h->name ? h->name[i] : 0; };
    uint64_t count = 0;
    if (enc_len < 2) return 0;
    const uint32_t high = enc(0);
    uint64_t pos = 1;
    uint32_t flags = 0, flag_bits = 0;
    while (pos < enc_len && count < limit) {
        if (flag_bits == 0) {
            flags = enc(pos++);
            flag_bits = 8;
            if (pos >= enc_len) break;
        }
        switch (flags >> 6) {
            case 0:
                units[count++] = enc(pos++);
                break;
            case 1:
                units[count++] = enc(pos++) | high << 8;
                break;
            case 2:
                units[count++] = enc(pos) | enc(pos + 1) << 8;
                pos += 2;
                break;
            default: {
                uint32_t n = enc(pos++);
                if (n & 0x80) {
                    uint32_t correction = enc(pos++);
                    for (n = (n & 0x7F) + 2; n > 0 && count < limit; --n, ++count)
                        units[count] = ((plain(count) + correction) & 0xFF) | high << 8;
                } else {
                    for (n += 2; n > 0 && count < limit; --n, ++count) units[count] = plain(count);
                }
                break;
            }
        }
        flags = (flags << 2) & 0xFF;
        flag_bits -= 2;
    }
    return count;
}

// The units are UTF-16: a surrogate pair becomes one character, in place.
// The count of characters.
uint64_t join_surrogates(uint32_t* units, uint64_t count) {
    uint64_t chars = 0;
    for (uint64_t i = 0; i < count; ++i) {
        uint32_t u = units[i];
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000)
            u = 0x10000 + ((u - 0xD800) << 10) + (units[++i] - 0xDC00);
        units[chars++] = u;
    }
    return chars;
}

}  // namespace

int rar_decode_unicode_name(char* dest, uint64_t capacity, arc_name_ref_t* ref, const rar_file_header_t* h,
                            rar_state_t* s) {
    uint64_t len = 0;
    while (len < h->name_length && len < sizeof h->name && h->name[len]) ++len;
    if (s->version == 5 || len == h->name_length) {
        copy_plain_name(dest, capacity, ref, h, len);
        return ARCERR_OK;
    }
    if (h->stream) {
        copy_stream_name(dest, capacity, ref, h);
        return ARCERR_OK;
    }

    if (!s->wide_name) {
        s->wide_name = static_cast<uint32_t*>(host_calloc(RAR_WIDE_UNITS, sizeof(uint32_t), s->ctx));
        if (!s->wide_name) return ARCERR_NO_MEMORY;
    }
    uint32_t* units = s->wide_name;
    std::memset(units, 0, RAR_WIDE_UNITS * sizeof(uint32_t));
    const uint64_t limit = capacity - 1 < RAR_WIDE_UNITS - 1 ? capacity - 1 : RAR_WIDE_UNITS - 1;
    uint64_t count = capacity >= 2 ? unpack_units(h, len, units, limit) : 0;
    if (count >= limit) count = limit - 1;
    units[count] = 0;
    std::memset(dest, 0, capacity);
    if (count == 0) {
        *ref = {dest, 0, ""};
        return ARCERR_MALFORMED_HEADER;
    }
    count = join_surrogates(units, count);
    uint64_t bytes = 4 * count;
    if (bytes > capacity - 4) bytes = capacity - 4;
    for (uint64_t i = 0; i < bytes; ++i) dest[i] = static_cast<char>(units[i / 4] >> (8 * (i % 4)));
    *ref = {dest, static_cast<uint32_t>(bytes), "UTF-32LE"};
    return ARCERR_OK;
}
