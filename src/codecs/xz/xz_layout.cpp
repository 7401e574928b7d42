/*
 * Parses the fixed 12-byte header and footer of a stream and builds multibyte integers one byte at
 * a time. Wrong magic or flags make a read fail and leave the output alone, while a CRC mismatch
 * is only recorded for the caller to judge.
 */
#include "codecs/xz/xz_layout.h"

#include <cstring>

#include "codecs/xz/xz_check.h"
#include "codecs/xz/xz_stream.h"
#include "util/byte_view.h"
#include "util/crc.h"

namespace {

constexpr uint8_t kFooterMagic[2] = {'Y', 'Z'};

// The CRC-32 of n bytes, as the stream header and footer store it.
uint32_t crc_of(const uint8_t* p, uint32_t n) { return ~crc32_update(0xFFFFFFFFu, p, n); }

}  // namespace

bool xz_stream_header_read(const uint8_t* p, xz_stream_flags_t* out) {
    ByteCursor c(p, XZ_STREAM_HEADER_SIZE);
    // The magic and the flags' zero byte.
    const bool signature = xz_signature_at(c.peek(XZ_STREAM_HEADER_SIZE), XZ_STREAM_HEADER_SIZE) != 0;
    c.skip(6);
    const uint8_t* flags = c.view(2);
    const uint32_t crc = c.u32le();
    if (!c.ok() || !signature || flags[1] > XZ_CHECK_MAX_TYPE) return false;
    *out = xz_stream_flags_t{flags[1], 0, crc_of(flags, 2) == crc};
    return true;
}

bool xz_stream_footer_read(const uint8_t* p, xz_stream_flags_t* out) {
    ByteCursor c(p, XZ_STREAM_FOOTER_SIZE);
    const uint32_t crc = c.u32le();
    // Peeking leaves the cursor in place, so the six bytes under the CRC are then read as size and
    // flags.
    const uint8_t* covered = c.peek(6);
    // Widened before adding, so a stored 0xFFFFFFFF does not wrap to 0; a stored 1 means 8 bytes.
    const uint64_t index_size = (uint64_t(c.u32le()) + 1) * 4;
    const uint32_t flag0 = c.u8(), check = c.u8();
    const uint8_t* magic = c.view(2);
    if (!c.ok() || std::memcmp(magic, kFooterMagic, sizeof kFooterMagic) != 0 || flag0 != 0 ||
        check > XZ_CHECK_MAX_TYPE)
        return false;
    *out = xz_stream_flags_t{check, index_size, crc_of(covered, 6) == crc};
    return true;
}

int xz_varint_push(uint64_t* v, uint32_t* n, uint8_t b) {
    if (*n >= XZ_VARINT_MAX) return -1;
    *v |= uint64_t(b & 0x7F) << (7 * *n);
    ++*n;
    if (b & 0x80) return 0;
    // A lone 00 is the value 0, but 80 00 is refused as a longer spelling of it.
    if (b == 0 && *n > 1) return -1;
    return 1;
}
