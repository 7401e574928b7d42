// Whether the first bytes of a file are OpenPGP data: an armour line, or a
// first packet of the kinds a message starts with (RFC 4880 and 9580, 11.3):
//
//   message    := encrypted | signed | compressed | literal
//   encrypted  := [ESK...] encrypted data      ESK: public-key (1) or
//                                             symmetric-key (3) session key
//   signed     := signature (2), message | one-pass signature (4), message,
//                 signature
//   compressed := compressed data (8), holding a message
//   literal    := literal data (11)
//
// with a marker packet (10) allowed in front. Every packet header form is
// taken: old (one, two or four length octets, or none: to the end) and new
// (one, two or five octets, or a partial length), as gpg and Sequoia write
// them. The body's first fields are checked against what the standards
// define (versions, and the public-key, cipher, hash, S2K, AEAD, compression
// and signature-type numbers), so that a file that merely begins with a
// plausible tag byte is no message:
// - a session key or one-pass signature by its fields; a session key is
//   followed by another one or by encrypted data when the bytes at hand show
//   what follows;
// - a signature (which alone is a detached signature or a key's, no message)
//   only when a message is seen to follow it;
// - a literal packet, or encrypted data with no session key before it, by
//   its first fields and by its extent: a definite length must end exactly
//   at the end of the file (the message is that one packet), a partial one
//   must start with a piece of at least 512 bytes (RFC 4880, 4.2.2.4);
// - a compressed packet of indeterminate length (gpg writes A3) by its
//   algorithm's first bytes; one with a length only when it holds up: its
//   length fits the file, its algorithm is one the reader decodes, and its
//   body starts to decode into a packet.
//
// Armour is taken at the file's start, and after lines of text
// (pgp_armour_line) unless that text is a mail's or a mailbox's start, or a
// PDF's header: gpg finds armour in a mail's body too, but Python's email and
// mailbox read such a file as the mail it is, and the mail tests, which run
// after this one, take it (its body, armour and all, is then its member).
// gpg finds armour after lines of any bytes as well (a byte-order mark, a
// terminal's escapes, a NUL); such bytes may be the header of another type
// too, so armour after them is the scanner's last test (pgp_armour_detect),
// made when no other took the file, with the same exceptions.
#include <cstring>
#include <initializer_list>

#include "codecs/zlib_pump.h"
#include "documents/pdf/pdf_probe.h"
#include "mail/mbox/mbox_probe.h"
#include "mail/mime/mime_probe.h"
#include "mail/pgp/pgp_probe.h"
#include "core/input.h"
#include "core/pump_drive.h"
#include "mail/pgp/pgp.h"
#include "util/byte_view.h"
#include "util/host_mem.h"

namespace {

// The old-format tag of a compressed packet of indeterminate length.
constexpr uint8_t kCompressedToEnd = PGP_TAG_PACKET | PGP_PKT_COMPRESSED << 2 | PGP_OLD_LENGTH_TO_END;
constexpr uint8_t kCompressedNew = PGP_TAG_PACKET | PGP_TAG_NEW_FORMAT | PGP_PKT_COMPRESSED;
// The old-format tag of a marker packet with a one-octet length.
constexpr uint8_t kMarkerOld = PGP_TAG_PACKET | PGP_PKT_MARKER << 2;
// A bzip2 stream: "BZh", the block size digit, then a block's magic number.
constexpr uint8_t kBzipBlockMagic[6] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};

// The numbers the standards define, as sets of values below 64 (RFC 4880
// 9.1-9.4, RFC 6637, RFC 5581, RFC 9580 9.1-9.6; the private and
// experimental ranges are left out).
constexpr uint64_t set_of(std::initializer_list<int> v) {
    uint64_t m = 0;
    for (int x : v) m |= uint64_t{1} << x;
    return m;
}
// RSA (1-3), Elgamal (16, 20), DSA (17), ECDH (18, cv25519 keys), ECDSA
// (19), DH (21), EdDSA (22, ed25519 keys), X25519, X448, Ed25519, Ed448
// (25-28).
constexpr uint64_t kPublicKeyAlgos = set_of({1, 2, 3, 16, 17, 18, 19, 20, 21, 22, 25, 26, 27, 28});
// Plaintext, IDEA, TripleDES, CAST5, Blowfish, AES-128/192/256, Twofish,
// Camellia-128/192/256.
constexpr uint64_t kCiphers = set_of({0, 1, 2, 3, 4, 7, 8, 9, 10, 11, 12, 13});
// MD5, SHA-1, RIPEMD-160, SHA-256/384/512, SHA-224, SHA3-256, SHA3-512.
constexpr uint64_t kHashes = set_of({1, 2, 3, 8, 9, 10, 11, 12, 14});
// Simple, salted, iterated and salted, Argon2.
constexpr uint64_t kS2k = set_of({0, 1, 3, 4});
constexpr uint32_t kS2kArgon2 = 4;
// EAX, OCB, GCM.
constexpr uint64_t kAead = set_of({1, 2, 3});
// Binary and text documents, standalone, certifications, bindings, direct,
// revocations, timestamp, third-party confirmation.
constexpr uint8_t kSignatureTypes[] = {0x00, 0x01, 0x02, 0x10, 0x11, 0x12, 0x13, 0x18,
                                       0x19, 0x1F, 0x20, 0x28, 0x30, 0x40, 0x50};
// A literal packet's data format: binary, text, UTF-8 text, local, the old
// "1" for local, MIME.
constexpr char kLiteralFormats[] = "btul1m";

bool in_set(uint32_t v, uint64_t set) { return v < 64 && ((set >> v) & 1) != 0; }

bool signature_type(uint32_t t) {
    for (uint8_t s : kSignatureTypes)
        if (s == t) return true;
    return false;
}

// The first partial piece of a body is at least this long (RFC 4880,
// 4.2.2.4).
constexpr uint64_t kFirstPiece = 512;
// Packets in front of the one that decides (markers, signatures): a few.
constexpr int kMaxDepth = 4;

// The packets a compressed message begins with: its literal data, or the
// one-pass signature or signature of a signed message.
bool opens_compressed_body(uint8_t tag) {
    if (!(tag & PGP_TAG_PACKET)) return false;
    const uint32_t type = pgp_tag_type(tag);
    return type == PGP_PKT_LITERAL || type == PGP_PKT_ONE_PASS_SIGNATURE || type == PGP_PKT_SIGNATURE;
}

// What the test may do where a compressed body must decode to tell: the
// pure test (no context) takes it on trust and says so in `trusted`; the
// check behind it decodes through the context, and says in `no_memory`
// when it could not have the decoder.
struct Decoding {
    host_ctx_t* ctx;
    bool trusted = false;
    bool no_memory = false;
};

// Inflates the body's first byte from the bytes at hand; -1 when they do not
// decode to one.
int first_inflated_byte(const uint8_t* body, uint64_t n, int framing, Decoding* dec) {
    PumpDrive d;
    const PumpStatus made = pump_drive_create(&d, PumpCodec::Zlib, framing, dec->ctx);
    if (made == PumpStatus::NoMemory) dec->no_memory = true;
    if (made != PumpStatus::Ok) return -1;
    uint8_t first = 0;
    PumpSpan s{body, n, &first, 1, 0, 0};
    const PumpStatus r = pump_drive_step(&d, &s);
    const bool got = s.made == 1 && (r == PumpStatus::Ok || r == PumpStatus::End);
    pump_drive_free(&d);
    return got ? first : -1;
}

// The body of a compressed packet (after its algorithm byte), as far as the
// bytes at hand go: does it start to decode into a packet?
bool body_starts_a_packet(uint32_t algo, const uint8_t* body, uint64_t n, Decoding* dec) {
    switch (algo) {
        case PGP_STORED: return n >= 1 && opens_compressed_body(body[0]);
        case PGP_DEFLATE:
        case PGP_ZLIB: {
            if (!dec->ctx) {
                dec->trusted = true;
                return true;
            }
            const int c = first_inflated_byte(body, n, algo == PGP_ZLIB ? ZLIB_FRAMING_ZLIB : ZLIB_FRAMING_RAW, dec);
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
bool framed_compressed_packet(const uint8_t* p, uint64_t rem, uint64_t file_size, Decoding* dec) {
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
    if (!c.ok() || algo > PGP_BZIP2) return false;
    if (length < 2 || header > file_size || length > file_size - header) return false;
    // The body's bytes at hand: those read, up to the packet's end.
    const uint64_t end = rem < header + length ? rem : header + length;
    return body_starts_a_packet(algo, p + header + 1, end - header - 1, dec);
}

// A compressed packet of indeterminate length, by its algorithm's first
// bytes (p[1] the algorithm, p[2] on the compressed data).
bool compressed_to_end(const uint8_t* bytes, uint64_t rem, uint64_t file_size, bool size_known, Decoding* dec) {
    // Fixed places near the start; bytes past what was read are zeros.
    uint8_t p[8] = {};
    std::memcpy(p, bytes, rem < sizeof p ? rem : sizeof p);
    switch (p[1]) {
        case PGP_BZIP2: return p[2] == 'B' && p[3] == 'Z';
        case PGP_ZLIB: return (p[2] & 15) == 8 && (p[2] * 256u + p[3]) % 31 == 0;
        case PGP_DEFLATE: {
            const uint32_t btype = (p[2] >> 1) & 3;
            if (btype == 1 || btype == 2) {
                if (size_known && file_size >= 21 && !(p[2] == 0x64 && p[3] == 0 && p[4] == 0xA2 && p[5] == 0)) return true;
                // Shorter: what gpg --store makes of empty input (12
                // bytes), taken when it decodes into a packet.
                return rem > 2 && body_starts_a_packet(PGP_DEFLATE, bytes + 2, rem - 2, dec);
            }
            if (btype == 0) {
                // A stored block: LEN and its complement NLEN.
                ByteCursor c(p, 7);
                c.seek(3);
                const uint32_t len = c.u16le(), nlen = c.u16le();
                return len == (~nlen & 0xFFFFu);
            }
            return false;
        }
        default: return false;
    }
}

// A packet's header.
struct Head {
    uint32_t type;
    uint8_t mode;      // PGP_BODY_DEFINITE, _PARTIAL (length: the first piece) or _TO_END
    uint64_t length;
    uint64_t header;   // bytes of the tag and the length
};

bool head_at(const uint8_t* p, uint64_t n, Head* h) {
    ByteCursor c(p, n);
    const uint8_t tag = static_cast<uint8_t>(c.u8());
    if (!c.ok() || !(tag & PGP_TAG_PACKET)) return false;
    h->type = pgp_tag_type(tag);
    h->mode = PGP_BODY_DEFINITE;
    if (tag & PGP_TAG_NEW_FORMAT) {
        uint8_t o[5] = {static_cast<uint8_t>(c.u8())};
        const uint32_t k = pgp_new_length_octets(o[0]);
        for (uint32_t i = 1; i < k; ++i) o[i] = static_cast<uint8_t>(c.u8());
        uint32_t kind = 0;
        pgp_new_length_value(o, &h->length, &kind);
        if (kind == 3) h->mode = PGP_BODY_PARTIAL;
    } else {
        const uint32_t kind = tag & 3u;
        if (kind == PGP_OLD_LENGTH_TO_END) {
            h->mode = PGP_BODY_TO_END;
            h->length = 0;
        } else {
            h->length = kind == 0 ? c.u8() : kind == 1 ? c.u16be() : c.u32be();
        }
    }
    h->header = c.pos();
    return c.ok();
}

// What the detector sees: the bytes read from the file's start and the
// file's size (0 when unknown).
struct View {
    const uint8_t* p;
    uint64_t rem;
    uint64_t size;  // the file's, when size_known; else 0
    bool size_known;
    Decoding* dec;
};

// The body's first bytes (zeros past those read).
struct Body {
    uint8_t b[48];
    uint64_t length;  // its definite length, or what lies before the file's end
    bool definite;
};

Body body_of(const View& v, uint64_t at, const Head& h) {
    Body body{};
    const uint64_t from = at + h.header;
    if (from < v.rem) {
        const uint64_t n = v.rem - from < sizeof body.b ? v.rem - from : sizeof body.b;
        std::memcpy(body.b, v.p + from, n);
    }
    body.definite = h.mode == PGP_BODY_DEFINITE;
    body.length = body.definite ? h.length : 0;
    return body;
}

// The packet is the last of the file, ending exactly at its end.
bool ends_the_file(const View& v, uint64_t at, const Head& h) {
    return h.mode == PGP_BODY_DEFINITE && v.size && at + h.header <= v.size && h.length == v.size - at - h.header;
}

// A body of partial lengths starts with a piece of the size they must have.
bool first_piece_ok(const Head& h) { return h.mode == PGP_BODY_PARTIAL && h.length >= kFirstPiece; }

bool public_key_session_key(const Body& k) {
    if (!k.definite) return false;
    if (k.b[0] == 3) return k.length >= 10 && in_set(k.b[9], kPublicKeyAlgos);
    // Version 6: the length of the key's version and fingerprint (none, a v4
    // key's 20 bytes or a v6 key's 32), then the algorithm.
    if (k.b[0] != 6) return false;
    const uint32_t n = k.b[1];
    if (n != 0 && !(n == 21 && k.b[2] == 4) && !(n == 33 && k.b[2] == 6)) return false;
    return k.length >= 3 + n && in_set(k.b[2 + n], kPublicKeyAlgos);
}

bool symmetric_key_session_key(const Body& k) {
    if (!k.definite) return false;
    switch (k.b[0]) {
        case 4:  // cipher, S2K type and (but for Argon2) its hash
            return k.length >= 3 && in_set(k.b[1], kCiphers) && in_set(k.b[2], kS2k) &&
                   (k.b[2] == kS2kArgon2 || in_set(k.b[3], kHashes));
        case 5:  // cipher, AEAD, S2K
            return k.length >= 4 && in_set(k.b[1], kCiphers) && in_set(k.b[2], kAead) && in_set(k.b[3], kS2k);
        case 6:  // the fields' length, cipher, AEAD, the S2K's length, S2K
            return k.length >= 6 && in_set(k.b[2], kCiphers) && in_set(k.b[3], kAead) && in_set(k.b[5], kS2k);
        default: return false;
    }
}

bool one_pass_signature(const Body& k) {
    if (!k.definite || !signature_type(k.b[1]) || !in_set(k.b[2], kHashes) || !in_set(k.b[3], kPublicKeyAlgos))
        return false;
    // Version 3: the key id and the nested flag; version 6: a salt, the
    // key's fingerprint and the flag.
    if (k.b[0] == 3) return k.length == 13 && k.b[12] <= 1;
    const uint32_t salt = k.b[4];
    return k.b[0] == 6 && (salt == 16 || salt == 24 || salt == 32 || salt == 64) && k.length == 5 + salt + 32 + 1;
}

bool signature(const Body& k) {
    if (!k.definite) return false;
    if (k.b[0] == 3)  // hashed length 5, type, time, key id, algorithms
        return k.length > 19 && k.b[1] == 5 && signature_type(k.b[2]) && in_set(k.b[15], kPublicKeyAlgos) &&
               in_set(k.b[16], kHashes);
    return (k.b[0] == 4 || k.b[0] == 5 || k.b[0] == 6) && k.length > 10 && signature_type(k.b[1]) &&
           in_set(k.b[2], kPublicKeyAlgos) && in_set(k.b[3], kHashes);
}

// Format, name length, name, date: the name fits, and is a name (no
// control bytes) where the packet's extent alone does not vouch for it.
bool literal_head(const View& v, uint64_t at, const Head& h, const Body& k, bool extent_checked) {
    if (!k.b[0] || !std::strchr(kLiteralFormats, k.b[0])) return false;
    const uint64_t name_len = k.b[1];
    if (k.definite && k.length < 6 + name_len) return false;
    if (extent_checked) return true;
    const uint64_t name = at + h.header + 2;
    if (name + name_len > v.rem) return false;
    for (uint64_t i = 0; i < name_len; ++i)
        if (v.p[name + i] < 0x20 || v.p[name + i] == 0x7F) return false;
    return true;
}

// Encrypted data with no session key in front: its first fields, and its
// extent.
bool lone_encrypted_data(const View& v, uint64_t at, const Head& h, const Body& k) {
    if (!ends_the_file(v, at, h) && !first_piece_ok(h)) return false;
    switch (h.type) {
        case PGP_PKT_SYM_ENCRYPTED: return !k.definite || k.length >= 10;  // a block and its check bytes at least
        case PGP_PKT_SYM_ENCRYPTED_INTEGRITY:
            // Version 1; version 2: cipher, AEAD, chunk size, salt.
            return k.b[0] == 1 || (k.b[0] == 2 && in_set(k.b[1], kCiphers) && k.b[1] && in_set(k.b[2], kAead) &&
                                   k.b[3] <= 16);
        case PGP_PKT_AEAD_ENCRYPTED:
            return k.b[0] == 1 && in_set(k.b[1], kCiphers) && k.b[1] && in_set(k.b[2], kAead) && k.b[3] <= 56;
        default: return false;
    }
}

bool message_at(const View& v, uint64_t at, int depth);

// What follows a session key, when the bytes at hand show it: another
// session key, or the encrypted data.
bool after_session_key(const View& v, uint64_t next) {
    if (next >= v.rem) return true;
    Head h{};
    if (!head_at(v.p + next, v.rem - next, &h)) return false;
    switch (h.type) {
        case PGP_PKT_PUBKEY_SESSION_KEY:
        case PGP_PKT_SYMKEY_SESSION_KEY:
        case PGP_PKT_SYM_ENCRYPTED:
        case PGP_PKT_SYM_ENCRYPTED_INTEGRITY:
        case PGP_PKT_AEAD_ENCRYPTED: return true;
        default: return false;
    }
}

// The packet at `at` starts a message (the grammar above).
bool message_at(const View& v, uint64_t at, int depth) {
    if (at >= v.rem || depth > kMaxDepth) return false;
    Head h{};
    if (!head_at(v.p + at, v.rem - at, &h)) return false;
    const Body k = body_of(v, at, h);
    const uint64_t next = at + h.header + h.length;
    switch (h.type) {
        case PGP_PKT_MARKER:
            return k.definite && h.length == 3 && std::memcmp(k.b, "PGP", 3) == 0 && message_at(v, next, depth + 1);
        case PGP_PKT_PUBKEY_SESSION_KEY: return public_key_session_key(k) && after_session_key(v, next);
        case PGP_PKT_SYMKEY_SESSION_KEY: return symmetric_key_session_key(k) && after_session_key(v, next);
        case PGP_PKT_ONE_PASS_SIGNATURE: return one_pass_signature(k);
        case PGP_PKT_SIGNATURE: return signature(k) && message_at(v, next, depth + 1);
        case PGP_PKT_COMPRESSED:
            if (h.mode == PGP_BODY_TO_END)
                return compressed_to_end(v.p + at, v.rem - at, v.size, v.size_known, v.dec);
            return framed_compressed_packet(v.p + at, v.rem - at, v.size, v.dec);
        case PGP_PKT_LITERAL: {
            const bool extent = ends_the_file(v, at, h);
            if (!extent && h.mode == PGP_BODY_DEFINITE) return false;
            if (h.mode == PGP_BODY_PARTIAL && !first_piece_ok(h)) return false;
            return literal_head(v, at, h, k, extent);
        }
        case PGP_PKT_SYM_ENCRYPTED:
        case PGP_PKT_SYM_ENCRYPTED_INTEGRITY:
        case PGP_PKT_AEAD_ENCRYPTED: return lone_encrypted_data(v, at, h, k);
        default: return false;
    }
}

// Armour after bytes that are no other format's start: the first line that
// holds more than blanks is neither a header field nor a mailbox's
// separator, no mail header field stands at a line start before the armour,
// and the file is no PDF. Unless `any`, every byte before the armour is text
// (pgp_armour_line).
bool armour_after_lines(const uint8_t* p, uint64_t rem, bool any) {
    int form = 0;
    bool text = false;
    const uint64_t at = pgp_armour_line(p, rem, &form, &text);
    if (!form || (!any && !text)) return false;
    uint64_t first = 0;
    for (uint64_t i = 0; i < at && (p[i] == ' ' || p[i] == '\t' || p[i] == '\r' || p[i] == '\n'); ++i)
        if (p[i] == '\n') first = i + 1;
    // The mail test reads a field's name some bytes on from each line start
    // it looks at: shown the armour's first line too, it looks at every line
    // start before it.
    const uint64_t shown = at + (form == 1 ? sizeof PGP_BEGIN_SIGNED : sizeof PGP_BEGIN_MESSAGE) - 1;
    return !mime_field_line(p + first, at - first) && !mbox_is_from_line(p + first, at - first) &&
           mime_probe_at(p, shown) != ProbeAnswer::Yes && !pdf_signature_at(p, rem);
}

// A packet stream by the grammar above, decoding as `dec` allows.
bool packets_at(const uint8_t* bytes, uint64_t rem, uint64_t file_size, bool size_known, Decoding* dec) {
    // The tests look at fixed places near the start; bytes past what was
    // read are zeros.
    uint8_t p[40] = {};
    std::memcpy(p, bytes, rem < sizeof p ? rem : sizeof p);
    // Every packet's tag has bit 7 set.
    if (!(p[0] & PGP_TAG_PACKET)) return false;
    // A marker packet, then another packet.
    if (p[0] == kMarkerOld) return p[1] == 3 && std::memcmp(p + 2, "PGP", 3) == 0 && (p[5] & 0x80);
    if (p[0] == kCompressedToEnd) return compressed_to_end(bytes, rem, file_size, size_known, dec);
    const View v{bytes, rem, size_known ? file_size : 0, size_known, dec};
    return message_at(v, 0, 0);
}

// The test over the bytes, decoding as `dec` allows: armour at the start,
// after lines of text, or packets.
bool openpgp_at(const uint8_t* bytes, uint64_t rem, uint64_t file_size, bool size_known, Decoding* dec) {
    if (rem >= 5 && bytes[0] == '-' && bytes[4] == '-' && pgp_armour_at(bytes, rem)) return true;
    if (!(bytes[0] & PGP_TAG_PACKET)) return armour_after_lines(bytes, rem, false);
    return packets_at(bytes, rem, file_size, size_known, dec);
}

}  // namespace

ProbeAnswer pgp_probe_at(const uint8_t* p, uint64_t rem, uint64_t file_size, bool size_known) {
    if (rem == 0) return ProbeAnswer::NeedMore;
    Decoding trust{nullptr};
    return probe_answer(openpgp_at(p, rem, file_size, size_known, &trust));
}

FileProbeAnswer pgp_detect(const uint8_t* p, uint64_t rem, uint64_t file_size, bool size_known, host_ctx_t* ctx) {
    if (rem == 0 || !ctx) return FileProbeAnswer::No;
    Decoding decode{ctx};
    const bool yes = openpgp_at(p, rem, file_size, size_known, &decode);
    if (decode.no_memory) return FileProbeAnswer::CouldNotTell;
    return file_probe_answer(yes);
}

FileProbeAnswer pgp_packets_detect(const uint8_t* p, uint64_t rem, uint64_t file_size, bool size_known,
                                   host_ctx_t* ctx) {
    if (rem == 0 || !ctx) return FileProbeAnswer::No;
    Decoding decode{ctx};
    const bool yes = packets_at(p, rem, file_size, size_known, &decode);
    if (decode.no_memory) return FileProbeAnswer::CouldNotTell;
    return file_probe_answer(yes);
}

FileProbeAnswer pgp_armour_detect(host_file_t* f, uint64_t size, host_ctx_t* ctx) {
    if (size == 0) return FileProbeAnswer::No;
    HostBuf window(ctx);
    if (!window.alloc(PGP_ARMOUR_READ)) return FileProbeAnswer::CouldNotTell;
    const uint64_t n = arc_read_at(f, 0, window.data(), PGP_ARMOUR_READ, ctx);
    return file_probe_answer(n <= PGP_ARMOUR_READ && armour_after_lines(window.data(), n, true));
}
