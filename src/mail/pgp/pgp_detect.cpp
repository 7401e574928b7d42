// Whether the first bytes of a file are OpenPGP data: an armour line, or a
// first packet of the kinds a message starts with.
//
// A compressed message's first packet comes in several headers: gpg writes
// the old format without a length (A3); other writers give it a length, in
// the old format (A0, A1, A2: one, two or four octets) or the new one (C8,
// then one, two or five octets, or a partial length). A length-framed one
// is taken only when it holds up: its length fits the file, its algorithm is
// one the reader decodes, and its body starts to decode into a packet. A
// file that merely begins with such a byte is not a message.
#include <cstring>

#include "codecs/zlib_pump.h"
#include "core/probes.h"
#include "core/pump_drive.h"
#include "mail/pgp/pgp.h"
#include "util/byte_view.h"

namespace {

// The old-format tag of a compressed packet of indeterminate length.
constexpr uint8_t kCompressedToEnd = PGP_TAG_PACKET | PGP_PKT_COMPRESSED << 2 | PGP_OLD_LENGTH_TO_END;
constexpr uint8_t kCompressedNew = PGP_TAG_PACKET | PGP_TAG_NEW_FORMAT | PGP_PKT_COMPRESSED;
// A bzip2 stream: "BZh", the block size digit, then a block's magic number.
constexpr uint8_t kBzipBlockMagic[6] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};

// The packets a compressed message begins with: its literal data, or the
// one-pass signature or signature of a signed message.
bool opens_compressed_body(uint8_t tag) {
    if (!(tag & PGP_TAG_PACKET)) return false;
    const uint32_t type = pgp_tag_type(tag);
    return type == PGP_PKT_LITERAL || type == PGP_PKT_ONE_PASS_SIGNATURE || type == PGP_PKT_SIGNATURE;
}

// Inflates the body's first byte from the bytes at hand; -1 when they do not
// decode to one.
int first_inflated_byte(const uint8_t* body, uint64_t n, int framing, host_ctx_t* ctx) {
    PumpDrive d;
    if (pump_drive_create(&d, PumpCodec::Zlib, framing, ctx) != PumpStatus::Ok) return -1;
    uint8_t first = 0;
    PumpSpan s{body, n, &first, 1, 0, 0};
    const PumpStatus r = pump_drive_step(&d, &s);
    const bool got = s.made == 1 && (r == PumpStatus::Ok || r == PumpStatus::End);
    pump_drive_free(&d);
    return got ? first : -1;
}

// The body of a compressed packet (after its algorithm byte), as far as the
// bytes at hand go: does it start to decode into a packet?
bool body_starts_a_packet(uint32_t algo, const uint8_t* body, uint64_t n, host_ctx_t* ctx) {
    switch (algo) {
        case PGP_STORED: return n >= 1 && opens_compressed_body(body[0]);
        case PGP_DEFLATE:
        case PGP_ZLIB: {
            if (!ctx) return false;
            const int c = first_inflated_byte(body, n, algo == PGP_ZLIB ? ZLIB_FRAMING_ZLIB : ZLIB_FRAMING_RAW, ctx);
            return c >= 0 && opens_compressed_body(static_cast<uint8_t>(c));
        }
        case PGP_BZIP2:
            // A bzip2 block gives its first byte only once it is read whole;
            // its stream and block headers are what the first bytes show.
            return n >= 10 && std::memcmp(body, "BZh", 3) == 0 && body[3] >= '1' && body[3] <= '9' &&
                   std::memcmp(body + 4, kBzipBlockMagic, sizeof kBzipBlockMagic) == 0;
        default: return false;
    }
}

// A compressed packet with a length, as described above.
bool framed_compressed_packet(const uint8_t* p, uint64_t rem, int64_t file_size, host_ctx_t* ctx) {
    ByteCursor c(p, rem);
    const uint8_t tag = c.u8();
    uint64_t length = 0;
    if (tag == kCompressedNew) {
        uint8_t o[5] = {static_cast<uint8_t>(c.u8())};
        const uint32_t n = pgp_new_length_octets(o[0]);
        for (uint32_t i = 1; i < n; ++i) o[i] = c.u8();
        uint32_t kind = 0;
        pgp_new_length_value(o, &length, &kind);
    } else if ((tag & ~3u) == (kCompressedToEnd & ~3u) && (tag & 3u) != PGP_OLD_LENGTH_TO_END) {
        const uint32_t kind = tag & 3u;
        length = kind == 0 ? c.u8() : kind == 1 ? c.u16be() : c.u32be();
    } else {
        return false;
    }
    const uint64_t header = c.pos();
    const uint32_t algo = c.u8();
    if (!c.ok() || algo > PGP_BZIP2 || file_size < 0) return false;
    const uint64_t size = static_cast<uint64_t>(file_size);
    if (length < 2 || header > size || length > size - header) return false;
    // The body's bytes at hand: those read, up to the packet's end.
    const uint64_t end = rem < header + length ? rem : header + length;
    return body_starts_a_packet(algo, p + header + 1, end - header - 1, ctx);
}

}  // namespace

int pgp_detect(const uint8_t* bytes, uint64_t rem, int64_t file_size, host_ctx_t* ctx) {
    if (!bytes || rem == 0) return 0;
    // The tests look at fixed places near the start; bytes past what was
    // read are zeros.
    uint8_t p[40] = {};
    std::memcpy(p, bytes, rem < sizeof p ? rem : sizeof p);
    if (p[0] == '-' && p[4] == '-' && pgp_armour_at(bytes, rem)) return 1;
    // A marker packet, then another packet.
    if (p[0] == 0xA8) return p[1] == 3 && std::memcmp(p + 2, "PGP", 3) == 0 && (p[5] & 0x80);
    // A compressed packet of indeterminate length, by its algorithm.
    if (p[0] == kCompressedToEnd) {
        switch (p[1]) {
            case PGP_BZIP2: return p[2] == 'B' && p[3] == 'Z';
            case PGP_ZLIB: return (p[2] & 15) == 8 && (p[2] * 256u + p[3]) % 31 == 0;
            case PGP_DEFLATE: {
                const uint32_t btype = (p[2] >> 1) & 3;
                if (btype == 1 || btype == 2)
                    return file_size >= 21 && !(p[2] == 0x64 && p[3] == 0 && p[4] == 0xA2 && p[5] == 0);
                if (btype == 0) {
                    // A stored block: LEN and its complement NLEN.
                    ByteCursor c(p, sizeof p);
                    c.seek(3);
                    const uint32_t len = c.u16le(), nlen = c.u16le();
                    return len == (~nlen & 0xFFFFu);
                }
                return 0;
            }
            default: return 0;
        }
    }
    if (framed_compressed_packet(bytes, rem, file_size, ctx)) return 1;
    // Session-key and one-pass signature packets with one-, two- or
    // four-octet lengths.
    const uint32_t t = p[0] & 3;
    if (t == 3 || !(p[0] & 0x80)) return 0;
    const uint32_t h = t == 0 ? 2 : t == 1 ? 3 : 5;
    // Value sets as bit masks (all values lie below 32).
    auto one_of = [](uint8_t v, uint32_t mask) { return v < 32 && ((mask >> v) & 1) != 0; };
    constexpr uint32_t kPubKeyAlgos = 1u << 1 | 1u << 2 | 1u << 3 | 1u << 16 | 1u << 17;
    constexpr uint32_t kCiphers = 1u << 0 | 1u << 1 | 1u << 2 | 1u << 3 | 1u << 4 | 1u << 7 | 1u << 8 | 1u << 9 | 1u << 10;
    constexpr uint32_t kS2k = 1u << 0 | 1u << 1 | 1u << 3;
    constexpr uint32_t kHashes = 1u << 1 | 1u << 2 | 1u << 3 | 1u << 8 | 1u << 9 | 1u << 10 | 1u << 11;
    constexpr uint32_t kSigAlgos = 1u << 1 | 1u << 2 | 1u << 3 | 0x3Fu << 16;
    switch (p[0] & 0xFC) {
        case 0x84: return p[h] == 3 && one_of(p[h + 9], kPubKeyAlgos);
        case 0x8C:
            return p[h] == 4 && one_of(p[h + 1], kCiphers) && one_of(p[h + 2], kS2k) &&
                   one_of(p[h + 3], kHashes);
        case 0x90:
            return p[h] == 3 && one_of(p[h + 2], kHashes) && one_of(p[h + 3], kSigAlgos);
        default: return 0;
    }
}
