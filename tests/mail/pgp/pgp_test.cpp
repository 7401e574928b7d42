#include "mail/pgp/pgp.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "mail/pgp/pgp_probe.h"
#include "support/bytes.h"
#include "support/direct_host.h"
#include "support/probe_answers.h"
#include "support/module_env.h"
#include "support/shell.h"

namespace {

using ulmtest::Bytes;
using ulmtest::bytes_of;

Bytes fx(const std::string& name) { return ulmtest::fixture_bytes("pgp/" + name); }

class PgpFiles : public ulmtest::ModuleTest {
protected:
    std::vector<Extracted> all_of(const Bytes& file, int* end = nullptr, const arc_open_opts_t* opts = nullptr) {
        int err = -1;
        arc_handle_t* h = open_bytes(file, ARCTYPE_PGP, &err, "message", opts);
        EXPECT_NE(h, nullptr) << err;
        if (!h) return {};
        auto all = extract_all(h, end);
        close(h);
        return all;
    }
};

// The text of long-zlib.gpg: one line, 50,000 times.
Bytes long_text() {
    std::string line = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\n", all;
    for (int i = 0; i < 50000; ++i) all += line;
    return bytes_of(all);
}

TEST_F(PgpFiles, WrittenByGnupgAndPgpy) {
    const Bytes data = fx("data.bin");
    struct {
        const char* file;
        const char* name;
        Bytes want;
        uint32_t flags;
    } cases[] = {
        {"clearsigned.asc", "", fx("clearsigned.out"), PGP_FLAG_TEXT},
        {"armoured.asc", "", fx("armoured.out"), PGP_FLAG_TEXT},
        {"zip.gpg", "data.bin", data, 0},
        {"zlib.gpg", "data.bin", data, 0},
        {"bzip2.gpg", "data.bin", data, 0},
        {"stored.gpg", "data.bin", data, 0},
        // From standard input: partial body lengths, no name.
        {"partial.gpg", "", data, 0},
        {"zip-partial.gpg", "", data, 0},
        // New-format compressed and literal packets.
        {"pgpy-zip.gpg", nullptr, data, 0},
        {"pgpy-zlib.gpg", nullptr, data, 0},
        {"pgpy-bzip2.gpg", nullptr, data, 0},
        {"sq-zip.pgp", "", data, 0},
        {"sq-zlib.pgp", "", fx("text.txt"), 0},
        {"sq-bzip2.pgp", "", data, 0},
        // Old-format compressed packets with one, two and four length octets.
        {"pgpy-old-1.gpg", "text.txt", fx("text.txt"), 0},
        {"pgpy-old-2.gpg", "data.bin", data, 0},
        {"pgpy-old-4.gpg", "data.bin", data, 0},
        // Decoded past the listing's look-ahead.
        {"long-zlib.gpg", "long.txt", long_text(), 0},
        // gpg 2.2 with an ed25519 key (public-key algorithm 22): signed
        // and compressed, and signed with the one-pass signature first.
        {"ed25519-signed.gpg", "text.txt", fx("text.txt"), 0},
        {"ed25519-signed-z0.gpg", "text.txt", fx("text.txt"), 0},
        // A bare literal packet; what gpg --store makes of empty input,
        // compressed (12 bytes) and not (8).
        {"bare-literal.gpg", "text.txt", fx("text.txt"), 0},
        {"empty-store.gpg", "", {}, 0},
        {"empty-store-z0.gpg", "", {}, 0},
        // Sequoia's signed message: new-format packets throughout.
        {"sq-signed.pgp", nullptr, fx("text.txt"), 0},
        // Written with --not-dash-escaped: no line is escaped, none
        // unescaped ("- a list item" stays), nothing added in front.
        {"not-dash-escaped.asc", "", fx("not-dash-escaped.out"), PGP_FLAG_TEXT},
    };
    for (const auto& c : cases) {
        int end = -1;
        auto all = all_of(fx(c.file), &end);
        ASSERT_EQ(all.size(), 1u) << c.file << " " << end;
        EXPECT_EQ(end, 0) << c.file;
        if (c.name) EXPECT_EQ(all[0].member.name, c.name) << c.file;
        EXPECT_EQ(all[0].member.flags, c.flags) << c.file;
        EXPECT_EQ(all[0].rc, 0) << c.file;
        EXPECT_TRUE(all[0].bytes == c.want) << c.file << " " << all[0].bytes.size();
    }
}

// Armour after an empty line, a blank line or lines of text, and a
// clear-signed text after lines of text (make-text.sh): each read as gpg
// reads it, the armour's member being what gpg --dearmor gives.
//
// Also after a first line of other bytes than text (make-after-bytes.sh): a
// byte-order mark, Japanese text, an em dash, a Latin-1 letter, a terminal's
// escape sequences, a NUL. gpg reads each; the scanner takes them when no
// other type does.
TEST_F(PgpFiles, ArmourAfterText) {
    struct {
        const char* file;
        const char* out;
    } cases[] = {
        {"armour-after-empty-line", "armour-after-empty-line"},
        {"armour-after-blank-line", "armour-after-blank-line"},
        {"armour-after-text", "armour-after-text"},
        {"clearsigned-after-text", "clearsigned-after-text"},
        {"armour-after-bom", "armour-after-bytes"},
        {"armour-after-japanese", "armour-after-bytes"},
        {"armour-after-em-dash", "armour-after-bytes"},
        {"armour-after-latin1", "armour-after-bytes"},
        {"armour-after-escape", "armour-after-bytes"},
        {"armour-after-nul", "armour-after-bytes"},
        {"clearsigned-after-escape", "clearsigned-after-escape"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string name = std::string(c.file) + ".asc";
        EXPECT_EQ(detect_path(ulmtest::fixture("pgp/" + name)), int(ARCTYPE_PGP));
        int end = -1;
        auto all = all_of(fx(name), &end);
        ASSERT_EQ(all.size(), 1u) << end;
        EXPECT_EQ(end, 0);
        EXPECT_EQ(all[0].member.flags, PGP_FLAG_TEXT);
        EXPECT_EQ(all[0].rc, 0);
        EXPECT_TRUE(all[0].bytes == fx(std::string(c.out) + ".out")) << all[0].bytes.size();
    }
    // A first line whose first byte gpg takes for a packet's tag (an accented
    // letter in UTF-8, 0xC3: a signature packet's): gpg then finds no armour,
    // but these bytes start no message, and the armour after them is found.
    const Bytes armour = fx("armour-after-empty-line.asc");
    Bytes accented = bytes_of("\xC3\x89lodie\n");
    accented.insert(accented.end(), armour.begin() + 1, armour.end());
    EXPECT_EQ(detect_bytes(accented, "notes.asc"), int(ARCTYPE_PGP));
    auto got = all_of(accented);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].bytes == fx("armour-after-empty-line.out"));
    // A message of packets whose literal holds such a file is read as
    // packets: a first byte that is a packet's tag comes first, as gpg -d
    // reads it.
    EXPECT_EQ(detect_path(ulmtest::fixture("pgp/literal-of-armour.gpg")), int(ARCTYPE_PGP));
    int end = -1;
    auto literal = all_of(fx("literal-of-armour.gpg"), &end);
    ASSERT_EQ(literal.size(), 1u) << end;
    EXPECT_EQ(literal[0].member.name, "armour-after-escape.asc");
    EXPECT_EQ(literal[0].member.flags, 0u);
    EXPECT_TRUE(literal[0].bytes == fx("armour-after-escape.asc"));
    // Armour behind bytes that are another type's header is that type's: a
    // cpio archive of one such file; and a ZIP archive found by its end
    // record behind such a file, which the whole-file tests find first.
    EXPECT_EQ(detect_path(ulmtest::fixture("pgp/armour-in.cpio")), int(ARCTYPE_CPIO));
    Bytes before_zip = fx("armour-after-escape.asc");
    const Bytes zip = ulmtest::fixture_bytes("detect/hello.zip");
    before_zip.insert(before_zip.end(), zip.begin(), zip.end());
    EXPECT_EQ(detect_bytes(before_zip, "notes.zip"), int(ARCTYPE_ZIP));
    // A mail, and a mailbox, whose body is armour are mail: gpg reads the
    // armour in them, but Python's email and mailbox read the message.
    EXPECT_EQ(detect_path(ulmtest::fixture("pgp/mail-with-armour.eml")), int(ARCTYPE_MIME));
    EXPECT_EQ(detect_path(ulmtest::fixture("pgp/mailbox-with-armour.mbox")), int(ARCTYPE_MBOX));
}

// Literals of text (format t and u) hold canonical text: gpg -d writes them
// without any CR, a lone one too; a literal of format b stays byte for byte
// (make-text.sh: gpg --textmode stored and compressed in partial lengths,
// pgpy's t, u and b).
TEST_F(PgpFiles, TextLiteralsAsGpgGivesThem) {
    for (const char* f : {"textmode-lf", "textmode-crlf", "pgpy-text-t", "pgpy-text-u", "pgpy-binary-crlf"}) {
        SCOPED_TRACE(f);
        int end = -1;
        auto all = all_of(fx(std::string(f) + ".gpg"), &end);
        ASSERT_EQ(all.size(), 1u) << end;
        EXPECT_EQ(end, 0);
        EXPECT_EQ(all[0].rc, 0);
        EXPECT_TRUE(all[0].bytes == fx(std::string(f) + ".out")) << all[0].bytes.size();
    }
    // Under a size limit the text is cut where it is cut as gpg gives it.
    arc_open_opts_t opts{};
    opts.version = 1;
    opts.size_limit = 12;
    auto all = all_of(fx("textmode-crlf.gpg"), nullptr, &opts);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(std::string(all[0].bytes.begin(), all[0].bytes.end()), "first line\ns");
}

// One byte changed by make.sh where a check the message keeps covers it,
// or bytes added where only packets may stand (gpg -d refuses each). A stream short enough for the listing's look-ahead
// fails while listing, and names no member; past it, extraction keeps every
// byte of the literal and then answers the check.
TEST_F(PgpFiles, FailedChecksAreTold) {
    const Bytes armour = fx("armoured.asc");
    const Bytes cut(armour.begin(), armour.begin() + static_cast<long>(armour.size() / 2));
    struct {
        const char* what;
        Bytes file;
        bool listed;
        Bytes want;
        int rc;
    } cases[] = {
        {"zlib-adler.gpg", fx("zlib-adler.gpg"), false, {}, ARCERR_BAD_DATA},
        {"bzip2-body.gpg", fx("bzip2-body.gpg"), false, {}, ARCERR_BAD_DATA},
        {"long-adler.gpg", fx("long-adler.gpg"), true, long_text(), ARCERR_BAD_DATA},
        {"armoured-crc.asc", fx("armoured-crc.asc"), true, fx("armoured.out"), ARCERR_BAD_DATA},
        // Armour of text, no packet (gpg -d: "no valid OpenPGP data found"),
        // its CRC-24 right: its bytes come out and are told.
        {"armour-not-openpgp.asc", fx("armour-not-openpgp.asc"), true, fx("armour-not-openpgp.out"), ARCERR_BAD_DATA},
        {"armour cut before its END line", cut, true, {}, ARCERR_UNEXPECTED_EOF},
        // Bytes that start no packet after the literal, inside the ZIP
        // packet (gpg -d: "invalid packet"): raw deflate checks nothing, the
        // packets do.
        {"zip-trailing.gpg", fx("zip-trailing.gpg"), true, fx("data.bin"), ARCERR_BAD_DATA},
        // A second literal packet behind the first inside the compressed
        // packet (gpg -d: "multiple plaintexts seen", after the first one's
        // data): a message holds one; the member is the first.
        {"two-literals-zip.gpg", fx("two-literals-zip.gpg"), true, fx("text.txt"), ARCERR_BAD_DATA},
        {"two-literals-zlib.gpg", fx("two-literals-zlib.gpg"), true, fx("text.txt"), ARCERR_BAD_DATA},
        {"two-literals-bzip2.gpg", fx("two-literals-bzip2.gpg"), true, fx("text.txt"), ARCERR_BAD_DATA},
    };
    for (const auto& c : cases) {
        int end = -1;
        auto all = all_of(c.file, &end);
        if (!c.listed) {
            EXPECT_TRUE(all.empty()) << c.what;
            EXPECT_EQ(end, c.rc) << c.what;
            continue;
        }
        ASSERT_EQ(all.size(), 1u) << c.what;
        EXPECT_EQ(all[0].rc, c.rc) << c.what;
        if (!c.want.empty()) EXPECT_TRUE(all[0].bytes == c.want) << c.what << " " << all[0].bytes.size();
    }
}

// Two clear-signed messages in one file (make-text.sh): each text ends at
// its own signature block, as gpg reads each, and each is a member; the
// blanks at line ends that gpg -d strips stay, as the message holds them.
TEST_F(PgpFiles, SeveralClearSignedMessages) {
    int end = -1;
    auto all = all_of(fx("two-clearsigned.asc"), &end);
    EXPECT_EQ(end, 0);
    ASSERT_EQ(all.size(), 2u);
    for (size_t k = 0; k < all.size(); ++k) {
        EXPECT_EQ(all[k].member.flags, PGP_FLAG_TEXT) << k;
        EXPECT_EQ(all[k].rc, 0) << k;
        EXPECT_TRUE(all[k].bytes == fx("two-clearsigned-" + std::to_string(k + 1) + ".out")) << k;
    }
}

TEST_F(PgpFiles, EncryptedAndDamaged) {
    // To an RSA key and with a passphrase; to a cv25519 key (public-key
    // algorithm 18), also signed; Sequoia's, to a key (compressed inside and
    // not, signed) and with a password.
    for (const char* f : {"encrypted.gpg", "symmetric.gpg", "cv25519-encrypted.gpg", "cv25519-signed-encrypted.gpg",
                          "sq-encrypted.pgp", "sq-encrypted-uncompressed.pgp", "sq-signed-encrypted.pgp",
                          "sq-symmetric.pgp"}) {
        int end = -1;
        auto all = all_of(fx(f), &end);
        ASSERT_EQ(all.size(), 1u) << f;
        EXPECT_EQ(end, 0) << f;
        EXPECT_EQ(all[0].member.flags, uint32_t(ARCFLAG_ENCRYPTED)) << f;
        EXPECT_EQ(all[0].rc, ARCERR_ALL_ENCRYPTED) << f;
    }
    auto cut = all_of(fx("truncated.gpg"));
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].rc, ARCERR_UNEXPECTED_EOF);
    EXPECT_GT(cut[0].bytes.size(), 1000u);
}

TEST_F(PgpFiles, DetectedByTheScanner) {
    for (const char* f : {"clearsigned.asc", "armoured.asc", "zip.gpg", "zlib.gpg", "bzip2.gpg", "encrypted.gpg",
                          "symmetric.gpg", "pgpy-zip.gpg", "pgpy-zlib.gpg", "pgpy-bzip2.gpg", "sq-zip.pgp",
                          "sq-zlib.pgp", "sq-bzip2.pgp", "pgpy-old-1.gpg", "pgpy-old-2.gpg", "pgpy-old-4.gpg",
                          // Bare literal packets: one of definite length,
                          // and one of partial lengths (from standard input).
                          "stored.gpg", "partial.gpg", "bare-literal.gpg", "empty-store.gpg", "empty-store-z0.gpg",
                          "ed25519-signed.gpg", "ed25519-signed-z0.gpg", "cv25519-encrypted.gpg",
                          "cv25519-signed-encrypted.gpg", "not-dash-escaped.asc", "sq-encrypted.pgp",
                          "sq-encrypted-uncompressed.pgp", "sq-signed-encrypted.pgp", "sq-signed.pgp",
                          "sq-symmetric.pgp"})
        EXPECT_EQ(detect_path(ulmtest::fixture(std::string("pgp/") + f)), int(ARCTYPE_PGP)) << f;
    // Signatures made apart from their text, and keys: no messages.
    for (const char* f : {"ed25519-detached.sig", "ed25519-public.gpg", "sq-detached.sig", "sq-cert.pgp"})
        EXPECT_EQ(detect_path(ulmtest::fixture(std::string("pgp/") + f)), 0) << f;
}

// Packet builders.
Bytes new_packet(uint8_t type, const Bytes& body) {
    Bytes b{uint8_t(0xC0 | type)};
    if (body.size() < 192) {
        b.push_back(uint8_t(body.size()));
    } else {
        b.push_back(0xFF);
        for (int i = 3; i >= 0; --i) b.push_back(uint8_t(body.size() >> (8 * i)));
    }
    return ulmtest::concat(b, body);
}

Bytes literal_body(const std::string& name, const Bytes& data) {
    Bytes b{'b', uint8_t(name.size())};
    b.insert(b.end(), name.begin(), name.end());
    b.insert(b.end(), {0, 0, 0, 0});
    return ulmtest::concat(b, data);
}

Bytes deflate_raw(const Bytes& in, int bits) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, bits, 9, Z_DEFAULT_STRATEGY);
    Bytes out(in.size() + 1024);
    z.next_in = const_cast<uint8_t*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

Bytes damaged(Bytes b) {
    for (size_t i = b.size() / 2; i < b.size() / 2 + 16; ++i) b[i] = 0xFF;
    return b;
}

TEST_F(PgpFiles, PacketForms) {
    Bytes data(100000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t((i * 7) ^ (i >> 9));
    const Bytes literal = new_packet(11, literal_body("n.bin", data));
    struct {
        const char* what;
        Bytes file;
        std::string name;
        Bytes want;
        int rc;
    } cases[] = {
        // A compressed packet with a new-format header: the algorithm stands
        // after the length octets; a 32 KiB-window raw deflate stream.
        {"new compressed", new_packet(8, ulmtest::concat(Bytes{1}, deflate_raw(literal, -15))), "n.bin", data, 0},
        // An old-format literal of indeterminate length runs to the end.
        {"indeterminate", ulmtest::concat(Bytes{0xAF}, literal_body("i", bytes_of("to the end"))), "i",
         bytes_of("to the end"), 0},
        // Algorithm 4 and above is read as stored.
        {"algorithm 7", new_packet(8, ulmtest::concat(Bytes{7}, new_packet(11, literal_body("s", bytes_of("x"))))),
         "s", bytes_of("x"), 0},
        // Other packets before the literal are passed over.
        {"marker first", ulmtest::concat(new_packet(10, bytes_of("PGP")), literal), "n.bin", data, 0},
        // Deflate data damaged after the literal's header: what decoded
        // before the damage is kept, and the extraction fails.
        {"damaged deflate", damaged(new_packet(8, ulmtest::concat(Bytes{1}, deflate_raw(literal, -15)))), "n.bin", {},
         ARCERR_BAD_DATA},
        // A literal whose stated length runs past the file.
        {"short literal", Bytes(literal.begin(), literal.end() - 10), "n.bin",
         Bytes(data.begin(), data.end() - 10), ARCERR_UNEXPECTED_EOF},
    };
    for (const auto& c : cases) {
        auto all = all_of(c.file);
        ASSERT_EQ(all.size(), 1u) << c.what;
        if (std::string(c.what) == "damaged deflate") {
            // Bad codes (11) or a stream that runs out before its end (19),
            // by where the damage sends the decoder.
            EXPECT_TRUE(all[0].rc == ARCERR_BAD_DATA || all[0].rc == ARCERR_UNEXPECTED_EOF) << all[0].rc;
            EXPECT_GT(all[0].bytes.size(), 0u);
            continue;
        }
        EXPECT_EQ(all[0].member.name, c.name) << c.what;
        EXPECT_EQ(all[0].rc, c.rc) << c.what;
        EXPECT_TRUE(all[0].bytes == c.want) << c.what << " " << all[0].bytes.size();
    }

    // Nothing listed, with the reason.
    struct {
        const char* what;
        Bytes file;
        int status;
    } fails[] = {
        {"tag without bit 7", Bytes{0x3F, 1, 2, 3}, ARCERR_BAD_FORMAT},
        {"no literal", new_packet(10, bytes_of("PGP")), ARCERR_UNEXPECTED_EOF},
        {"bad deflate", new_packet(8, Bytes{1, 0xFF, 0xFF, 0xFF, 0xFF}), ARCERR_BAD_DATA},
        // A zlib stream that wants a preset dictionary, which OpenPGP has
        // no way to give: its body cannot be decoded.
        {"zlib with a dictionary",
         new_packet(8, ulmtest::concat(Bytes{2, 0x78, 0xBB, 0, 0, 0, 1}, deflate_raw(literal, -15))), ARCERR_BAD_DATA},
        {"empty", {}, ARCERR_READ},
    };
    for (const auto& c : fails) {
        int end = -1;
        auto all = all_of(c.file, &end);
        EXPECT_TRUE(all.empty()) << c.what;
        EXPECT_EQ(end, c.status) << c.what;
    }
}

// A body in partial lengths: pieces of 2^k bytes, k taken from `powers` in
// turn, the rest in a definite length of one, two or five octets.
Bytes in_pieces(uint8_t type, const Bytes& body, const std::vector<uint32_t>& powers) {
    Bytes b{uint8_t(0xC0 | type)};
    size_t at = 0;
    for (size_t i = 0;; ++i) {
        const size_t piece = size_t(1) << powers[i % powers.size()];
        if (body.size() - at <= piece) break;
        b.push_back(uint8_t(0xE0 | powers[i % powers.size()]));
        b.insert(b.end(), body.begin() + long(at), body.begin() + long(at + piece));
        at += piece;
    }
    const size_t rest = body.size() - at;
    if (rest < 192) {
        b.push_back(uint8_t(rest));
    } else if (rest < 8384) {
        b.push_back(uint8_t(((rest - 192) >> 8) + 192));
        b.push_back(uint8_t(rest - 192));
    } else {
        b.push_back(0xFF);
        for (int i = 3; i >= 0; --i) b.push_back(uint8_t(rest >> (8 * i)));
    }
    b.insert(b.end(), body.begin() + long(at), body.end());
    return b;
}

// Literal data in partial lengths down to one byte, with a marker packet
// before it or in a compressed packet (itself in one-byte pieces, or of a
// length), comes out whole and in large writes, whatever the pieces: each
// one cost a host write (and two host reads, or two decompressor steps).
// Pieces that are cut or damaged give the bytes before them first.
TEST_F(PgpFiles, LiteralInPartialLengthsDownToOneByte) {
    Bytes data(70000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t((i * 13) ^ (i >> 7));
    const Bytes body = literal_body("p", data);
    const Bytes bytes = in_pieces(11, body, {0});
    const Bytes mixed = in_pieces(11, body, {0, 1, 0, 9, 2, 0, 0, 12});
    const Bytes marker = new_packet(10, bytes_of("PGP"));
    struct {
        const char* what;
        Bytes file;
    } cases[] = {
        {"one-byte pieces after a marker", ulmtest::concat(marker, bytes)},
        {"mixed pieces after a marker", ulmtest::concat(marker, mixed)},
        {"stored", new_packet(8, ulmtest::concat(Bytes{0}, bytes))},
        {"deflate", new_packet(8, ulmtest::concat(Bytes{1}, deflate_raw(bytes, -15)))},
        {"zlib, mixed pieces", new_packet(8, ulmtest::concat(Bytes{2}, deflate_raw(mixed, 15)))},
        {"zlib in one-byte pieces", in_pieces(8, ulmtest::concat(Bytes{2}, deflate_raw(bytes, 15)), {0})},
        {"stored in one-byte pieces", in_pieces(8, ulmtest::concat(Bytes{0}, mixed), {0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t writes = host().writes();
        auto all = all_of(c.file);
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].member.name, "p");
        EXPECT_EQ(all[0].rc, 0);
        EXPECT_TRUE(all[0].bytes == data) << all[0].bytes.size();
        EXPECT_LE(host().writes() - writes, data.size() / PGP_BUF + 2);
    }
    // Cut behind a piece's length octet: the tag and 50,000 pieces of a
    // byte, the literal's head of 7 bytes among them.
    const Bytes cut = ulmtest::concat(marker, Bytes(bytes.begin(), bytes.begin() + 100002));
    auto all = all_of(cut);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].rc, ARCERR_UNEXPECTED_EOF);
    EXPECT_TRUE(all[0].bytes == Bytes(data.begin(), data.begin() + 50000 - 7)) << all[0].bytes.size();
    // Damaged in the middle: what decoded before the damage comes first.
    all = all_of(damaged(new_packet(8, ulmtest::concat(Bytes{1}, deflate_raw(bytes, -15)))));
    ASSERT_EQ(all.size(), 1u);
    EXPECT_TRUE(all[0].rc == ARCERR_BAD_DATA || all[0].rc == ARCERR_UNEXPECTED_EOF) << all[0].rc;
    ASSERT_GT(all[0].bytes.size(), 10000u);
    EXPECT_TRUE(std::equal(all[0].bytes.begin(), all[0].bytes.begin() + 10000, data.begin()));
}

// A compressed packet that gives its length is a message only when it holds
// up: the length fits the file, the algorithm is 0 to 3, and the body starts
// to decode into the packet a message begins with.
TEST_F(PgpFiles, CompressedPacketWithALengthIsTakenWhenItHoldsUp) {
    const Bytes literal = new_packet(11, literal_body("d", bytes_of("detected")));
    const Bytes deflated = deflate_raw(literal, -15);
    const Bytes zlibbed = deflate_raw(literal, 15);
    // Old-format header of a compressed packet with 1, 2 or 4 length octets.
    auto old_form = [](uint32_t octets, const Bytes& body) {
        Bytes b{uint8_t(0xA0 | (octets == 1 ? 0 : octets == 2 ? 1 : 2))};
        for (uint32_t i = octets; i-- > 0;) b.push_back(uint8_t(body.size() >> (8 * i)));
        return ulmtest::concat(b, body);
    };
    // A new-format header with a partial length: the first piece, then the
    // rest with a one-octet length.
    auto partial = [](const Bytes& body) {
        Bytes b{0xC8, 0xE0 | 3};  // 8 bytes
        b.insert(b.end(), body.begin(), body.begin() + 8);
        b.push_back(uint8_t(body.size() - 8));
        b.insert(b.end(), body.begin() + 8, body.end());
        return b;
    };
    const Bytes one_octet = new_packet(8, ulmtest::concat(Bytes{1}, deflated));
    const Bytes not_a_packet = ulmtest::concat(Bytes{1}, deflate_raw(bytes_of("plain text, no packet"), -15));
    const Bytes five_octets{0xC8, 0xFF, 0, 0, 0, uint8_t(zlibbed.size() + 1), 2};
    struct {
        const char* what;
        Bytes file;
        bool pgp;
    } cases[] = {
        {"new, one octet, deflate", one_octet, true},
        {"new, five octets, zlib", ulmtest::concat(five_octets, zlibbed), true},
        {"new, partial, deflate", partial(ulmtest::concat(Bytes{1}, deflated)), true},
        {"new, stored", new_packet(8, ulmtest::concat(Bytes{0}, literal)), true},
        {"old, one octet", old_form(1, ulmtest::concat(Bytes{1}, deflated)), true},
        {"old, two octets", old_form(2, ulmtest::concat(Bytes{1}, deflated)), true},
        {"old, four octets", old_form(4, ulmtest::concat(Bytes{2}, zlibbed)), true},
        // Not taken.
        {"the tag alone", Bytes{0xC8}, false},
        {"the tag before text", ulmtest::concat(Bytes{0xC8}, bytes_of("0123456789 some words")), false},
        {"length past the end", Bytes(one_octet.begin(), one_octet.end() - 1), false},
        {"algorithm 4", new_packet(8, ulmtest::concat(Bytes{4}, literal)), false},
        {"deflate of no packet", new_packet(8, not_a_packet), false},
        {"bad deflate", new_packet(8, Bytes{1, 0xFF, 0xFF, 0xFF, 0xFF}), false},
        {"zlib header wrong", new_packet(8, ulmtest::concat(Bytes{2, 0x78, 0x9D}, deflated)), false},
        {"bzip2 without a block", new_packet(8, ulmtest::concat(Bytes{3}, bytes_of("BZh9 and no block magic"))), false},
        {"stored, no packet", old_form(1, ulmtest::concat(Bytes{0}, bytes_of("text"))), false},
        // A Brotli stream whose first byte is A1.
        {"second.br", ulmtest::fixture_bytes("stream/second.br"), false},
    };
    for (const auto& c : cases) {
        const int type = detect_bytes(c.file, "message");
        EXPECT_EQ(type == int(ARCTYPE_PGP), c.pgp) << c.what << ": " << type;
        if (!c.pgp) continue;
        auto all = all_of(c.file);
        ASSERT_EQ(all.size(), 1u) << c.what;
        EXPECT_EQ(all[0].rc, 0) << c.what;
        EXPECT_EQ(std::string(all[0].bytes.begin(), all[0].bytes.end()).substr(0, 8), "detected") << c.what;
    }
}

TEST_F(PgpFiles, SkippingIsBoundedByTheSizeLimit) {
    // 8 MiB of zeros in a packet before the literal, compressed to little.
    const Bytes filler = new_packet(2, Bytes(8u << 20, 0));
    const Bytes inner = ulmtest::concat(filler, new_packet(11, literal_body("x", bytes_of("x"))));
    const Bytes file = ulmtest::concat(Bytes{0xA3, 2}, deflate_raw(inner, 15));
    arc_open_opts_t opts{};
    opts.version = 1;
    opts.size_limit = 1u << 20;
    int end = -1;
    EXPECT_TRUE(all_of(file, &end, &opts).empty());
    EXPECT_EQ(end, ARCERR_SIZE_LIMIT);
    // Without a limit of its own, the listing finds the literal.
    auto all = all_of(file, &end);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(std::string(all[0].bytes.begin(), all[0].bytes.end()), "x");
}

TEST_F(PgpFiles, TextForms) {
    // Several "Hash" headers; escapes undone; CR LF line ends kept.
    const std::string clear =
        "-----BEGIN PGP SIGNED MESSAGE-----\r\nHash: SHA256\r\nHash: SHA512\r\n\r\n- -x\r\n- From y\r\nz\r\n"
        "-----BEGIN PGP SIGNATURE-----\r\n\r\nabc\r\n-----END PGP SIGNATURE-----\r\n";
    auto all = all_of(bytes_of(clear));
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(std::string(all[0].bytes.begin(), all[0].bytes.end()), "-x\r\nFrom y\r\nz\r\n");
    // Armour with headers of any name; the checksum line ends the data.
    const std::string armour =
        "-----BEGIN PGP MESSAGE-----\nComment: a comment\nVersion: x\n\nQ2F0\nQ2F0\n=abcd\n-----END PGP MESSAGE-----\n";
    all = all_of(bytes_of(armour));
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(std::string(all[0].bytes.begin(), all[0].bytes.end()), "CatCat");
    // Armour cut before its end line still gives what it holds.
    all = all_of(bytes_of("-----BEGIN PGP MESSAGE-----\n\nQ2F0Q2F0\n"));
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(std::string(all[0].bytes.begin(), all[0].bytes.end()), "CatCat");
    EXPECT_EQ(all[0].rc, ARCERR_UNEXPECTED_EOF);
    // A whole armour whose symbols stop inside a group: damaged, not cut,
    // with the bytes it decoded kept.
    all = all_of(bytes_of("-----BEGIN PGP MESSAGE-----\n\nQ2F0Q2\n-----END PGP MESSAGE-----\n"));
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(std::string(all[0].bytes.begin(), all[0].bytes.end()), "CatC");
    EXPECT_EQ(all[0].rc, ARCERR_BAD_DATA);
}

TEST(PgpDetect, FirstBytes) {
    struct {
        Bytes p;
        uint64_t size;
        int want;
    } cases[] = {
        {bytes_of("-----BEGIN PGP MESSAGE-----\n"), 100, 1},
        {bytes_of("-----BEGIN PGP SIGNED MESSAGE-----\n"), 100, 1},
        {bytes_of("-----BEGIN PGP PUBLIC KEY BLOCK-----\n"), 100, 0},
        {{0xA3, 1, 0x01, 0x05, 0x00, 0xFA, 0xFF}, 100, 1},
        {{0xA3, 1, 0x01, 0x05, 0x00, 0xFA, 0xFE}, 100, 0},
        {{0xA3, 2, 0x78, 0x9C}, 100, 1},
        {{0xA3, 2, 0x78, 0x9D}, 100, 0},
        {{0xA3, 3, 'B', 'Z'}, 100, 1},
        {{0xA3, 1, 0x64, 0x00, 0xA2, 0x00}, 100, 0},
        {{0xA3, 1, 0xED, 0x00, 0xA2, 0x00}, 100, 1},
        {{0xA3, 1, 0xED, 0x00, 0xA2, 0x00}, 20, 0},
        {{0xA8, 3, 'P', 'G', 'P', 0xA3}, 100, 1},
        {{0x85, 1, 12, 3, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 100, 1},
        {{0x8C, 13, 4, 9, 3, 8}, 100, 1},
        {{0x90, 13, 3, 0, 8, 1}, 100, 1},
        // Every public-key algorithm the standards define: EdDSA (22),
        // Ed25519 (27); none they do not (99).
        {{0x90, 13, 3, 0, 8, 22}, 100, 1},
        {{0xC4, 13, 3, 0, 10, 27}, 100, 1},
        {{0x90, 13, 3, 0, 8, 99}, 100, 0},
        {{0x90, 13, 3, 0, 8, 1, 0, 0, 0, 0, 0, 0, 0, 0, 7}, 100, 0},  // nested flag 7
        {{0x90, 12, 3, 0, 8, 1}, 100, 0},                             // one-pass signature v3 is 13 bytes
        // A public-key session key in the new format (ECDH, 18), then
        // encrypted data; then something else.
        {{0xC1, 12, 3, 1, 2, 3, 4, 5, 6, 7, 8, 18, 0, 0, 0xD2, 0x20, 1}, 100, 1},
        {{0xC1, 12, 3, 1, 2, 3, 4, 5, 6, 7, 8, 18, 0, 0, 0xCB, 0x20, 'b'}, 100, 0},
        // A symmetric-key session key with Argon2 (no hash byte).
        {{0xC3, 22, 4, 9, 4, 1}, 100, 1},
        // A literal packet that is the whole file, and the same packet in a
        // longer file; one of indeterminate length, its name a name.
        {{0xCB, 8, 'b', 2, 'a', 'b', 0, 0, 0, 0}, 10, 1},
        {{0xCB, 8, 'b', 2, 'a', 'b', 0, 0, 0, 0}, 11, 0},
        {{0xCB, 8, 'x', 2, 'a', 'b', 0, 0, 0, 0}, 10, 0},
        {{0xAF, 't', 1, 'n', 0, 0, 0, 0, 'x'}, 9, 1},
        {{0xAF, 't', 1, 0x01, 0, 0, 0, 0, 'x'}, 9, 0},
        // A partial first piece must be 512 bytes at least.
        {{0xCB, 0xE9, 'b', 0, 0, 0, 0, 0}, 100000, 1},
        {{0xCB, 0xE8, 'b', 0, 0, 0, 0, 0}, 100000, 0},
        // A signature alone is no message; one a literal follows is.
        {{0xC2, 11, 4, 0, 22, 8, 0, 0, 0, 0, 0, 0, 0}, 13, 0},
        {{0xC2, 11, 4, 0, 22, 8, 0, 0, 0, 0, 0, 0, 0, 0xCB, 6, 'b', 0, 0, 0, 0, 0}, 21, 1},
        // Encrypted data with no session key: the whole file, or nothing.
        {{0xD2, 3, 1, 0xAB, 0xCD}, 5, 1},
        {{0xD2, 3, 1, 0xAB, 0xCD}, 6, 0},
        {{0xD2, 3, 3, 0xAB, 0xCD}, 5, 0},
        // A marker in the new format, then a message.
        {{0xCA, 3, 'P', 'G', 'P', 0xCB, 6, 'b', 0, 0, 0, 0, 0}, 13, 1},
        {{0xCA, 3, 'P', 'G', 'P', 0xCB, 6, 'b', 0, 0, 0, 0, 0}, 14, 0},
        // Armour after text at a line start, as gpg finds it; not after a
        // CR alone or within a line, not after bytes that are no text, nor
        // after a first byte gpg reads as a packet's tag.
        {bytes_of("\n-----BEGIN PGP MESSAGE-----\n"), 100, 1},
        {bytes_of(" \t\r\n-----BEGIN PGP SIGNED MESSAGE-----\r\n"), 100, 1},
        {bytes_of("Hi Bob,\n\nsee below: \xc3\xa9\n-----BEGIN PGP MESSAGE-----\n"), 100, 1},
        {bytes_of("Hi\r-----BEGIN PGP MESSAGE-----\n"), 100, 0},
        {bytes_of("Hi -----BEGIN PGP MESSAGE-----\n"), 100, 0},
        {bytes_of(std::string("Hi\0\n-----BEGIN PGP MESSAGE-----\n", 33)), 100, 0},
        {bytes_of("\xc3\xa9\n-----BEGIN PGP MESSAGE-----\n"), 100, 0},
        {bytes_of("\n-----BEGIN PGP PUBLIC KEY BLOCK-----\n"), 100, 0},
        // Text that starts a mail or a mailbox, or a PDF, is theirs.
        {bytes_of("Subject: notes\n\n-----BEGIN PGP MESSAGE-----\n"), 100, 0},
        {bytes_of("\n\nX-Anything: x\n\n-----BEGIN PGP MESSAGE-----\n"), 100, 0},
        {bytes_of("From alice@example.invalid Mon Jan  1 12:00:00 2024\n-----BEGIN PGP MESSAGE-----\n"), 100, 0},
        {bytes_of("A forwarded note follows.\nTo: bob@example.invalid\n\n-----BEGIN PGP MESSAGE-----\n"), 100, 0},
        {bytes_of("%PDF-1.4\n-----BEGIN PGP MESSAGE-----\n"), 100, 0},
        // The armour line starts within the first 8 KiB.
        {bytes_of(std::string(8190, 'x') + "\n-----BEGIN PGP MESSAGE-----\n"), 9000, 1},
        {bytes_of(std::string(8191, 'x') + "\n-----BEGIN PGP MESSAGE-----\n"), 9000, 0},
    };
    ulmtest::DirectHost dh;
    for (const auto& c : cases) {
        // The scanner's answer: the test over the bytes, then its check.
        const int got = pgp_probe_at(c.p.data(), c.p.size(), c.size, true) == ProbeAnswer::Yes &&
                        pgp_detect(c.p.data(), c.p.size(), c.size, true, dh.ctx()) == FileProbeAnswer::Yes;
        EXPECT_EQ(got, c.want) << int(c.p[0]) << " " << int(c.p[1]) << " size " << c.size;
    }
    EXPECT_EQ(dh.live(), 0u);
}

// A compressed packet that gives its length is taken when its first bytes
// decode into a packet: the test over the bytes takes that on trust, the
// check decodes them, and without memory for the decoder cannot tell.
TEST(PgpDetect, CompressedPacketDecodedByTheCheck) {
    ulmtest::DirectHost dh;
    const Bytes z = fx("sq-zlib.pgp");  // C8 <length> 02: zlib
    ASSERT_GT(z.size(), 8u);
    EXPECT_EQ(pgp_probe_at(z.data(), z.size(), z.size(), true), ProbeAnswer::Yes);
    EXPECT_EQ(pgp_detect(z.data(), z.size(), z.size(), true, dh.ctx()), FileProbeAnswer::Yes);
    Bytes reserved = z;
    reserved[5] = 0x07;  // the first deflate block of the reserved type: nothing decodes
    EXPECT_EQ(pgp_probe_at(reserved.data(), reserved.size(), reserved.size(), true), ProbeAnswer::Yes);
    EXPECT_EQ(pgp_detect(reserved.data(), reserved.size(), reserved.size(), true, dh.ctx()), FileProbeAnswer::No);
    dh.host().faults().fail_alloc_at = dh.host().allocations() + 1;
    EXPECT_EQ(pgp_detect(z.data(), z.size(), z.size(), true, dh.ctx()), FileProbeAnswer::CouldNotTell);
    EXPECT_EQ(pgp_probe_at(z.data(), 0, z.size(), true), ProbeAnswer::NeedMore);
    EXPECT_EQ(dh.live(), 0u);
}

TEST(PgpCli, ExtractsTheLiteral) {
    const std::string cli = ulmtest::cli_path();
    if (cli.empty()) GTEST_SKIP() << "ulm-cli is not built";
    const std::string dir = ulmtest::temp_dir();
    ASSERT_TRUE(ulmtest::run_tool(cli + " extract '" + ulmtest::fixture("pgp/zip.gpg") + "' '" + dir + "' >/dev/null"));
    EXPECT_TRUE(ulmtest::read_file(dir + "/data.bin") == fx("data.bin"));
}

}  // namespace
