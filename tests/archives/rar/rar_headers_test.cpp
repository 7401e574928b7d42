// RAR headers built byte by byte: damaged, truncated, oversized and
// endless ones end with their codes, without a crash, a hang or a leak.
#include <gtest/gtest.h>

#include <string>

#include "archives/rar/rar_builder.h"
#include "abi.h"
#include "support/module_env.h"
#include "util/blake2s.h"
#include "util/crc.h"

namespace {

using rartest::Bytes;
using rartest::Rar3Entry;

Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

void put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void append(Bytes& a, const Bytes& b) { a.insert(a.end(), b.begin(), b.end()); }

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) append(out, p);
    return out;
}

// A format 5.0 file header body: type 2, flags (extra, data), file flags,
// sizes, CRC, compression info, host OS and name, then extra records.
Bytes rar5_file(const std::string& name, uint64_t unpacked, uint64_t data_size, const Bytes& extra = {},
                uint64_t comp_info = 0, uint64_t file_flags = 0x0004, uint64_t type = 2) {
    using rartest::rar5_vint;
    Bytes body = rar5_vint(type);
    uint64_t flags = 0x0002 | (extra.empty() ? 0 : 0x0001);
    append(body, rar5_vint(flags));
    if (!extra.empty()) append(body, rar5_vint(extra.size()));
    append(body, rar5_vint(data_size));
    append(body, rar5_vint(file_flags));
    append(body, rar5_vint(unpacked));
    append(body, rar5_vint(0x20));  // attributes
    if (file_flags & 0x0004) append(body, {0x11, 0x22, 0x33, 0x44});
    append(body, rar5_vint(comp_info));
    append(body, rar5_vint(1));  // Unix
    append(body, rar5_vint(name.size()));
    append(body, text_bytes(name));
    append(body, extra);
    return rartest::rar5_header(body);
}

class RarHeaders : public ulmtest::ModuleTest {
protected:
    std::vector<ulmtest::Member> list_bytes(const Bytes& b, int* end, int* open_err = nullptr) {
        int err = 0;
        arc_handle_t* h = open_bytes(b, ARCTYPE_RAR, &err, "h.rar");
        if (open_err) *open_err = err;
        if (!h) {
            *end = err;
            return {};
        }
        auto out = list(h, end);
        close(h);
        return out;
    }
};

TEST_F(RarHeaders, Format3Chains) {
    Bytes data = text_bytes("hello");
    Bytes ok = rartest::rar3_archive({rartest::rar3_stored("a.txt", data), rartest::rar3_stored("b.txt", data)});
    const size_t first = 7 + 13;                  // the first file header
    const size_t second = first + 32 + 5 + 5;     // behind a.txt and its data

    Bytes bad_crc = ok;
    bad_crc[first] ^= 0xFF;

    Bytes no_end = rartest::rar3_archive({rartest::rar3_stored("a.txt", data)}, 0, false);

    Bytes cut_header(ok.begin(), ok.begin() + second + 20);

    Bytes huge_packed = ok;
    huge_packed[second + 7 + 3] = 0x7F;  // packed size far past the file

    Bytes tiny_size = ok;
    put16(tiny_size, second + 5, 6);

    Bytes short_file_header = ok;
    put16(short_file_header, second + 5, 31);

    Bytes name_past_header = ok;
    put16(name_past_header, second + 26, 200);

    // Unknown blocks: with an added size the data behind is skipped; a block
    // too small to hold that size is damaged.
    auto unknown = [](uint16_t size, bool added) {
        Bytes b = {0, 0, 0x79};
        b.push_back(added ? 0x00 : 0x00);
        b.push_back(added ? 0x80 : 0x00);
        b.push_back(static_cast<uint8_t>(size));
        b.push_back(static_cast<uint8_t>(size >> 8));
        while (b.size() < size) b.push_back(added && b.size() == 7 ? 3 : 0);
        put16(b, 0, ~crc32_update(0xFFFFFFFFu, b.data() + 2, b.size() - 2) & 0xFFFF);
        if (added) b.insert(b.end(), {'x', 'y', 'z'});
        return b;
    };
    Bytes head = rartest::rar3_archive({}, 0, false);
    Bytes tail = rartest::rar3_archive({rartest::rar3_stored("a.txt", data)}, 0, true);
    tail.erase(tail.begin(), tail.begin() + 20);
    Bytes skipped = cat({head, unknown(11, true), tail});
    Bytes too_small = cat({head, unknown(10, true), tail});

    // Many tiny unknown blocks before the member: a long walk, still linear.
    Bytes many = head;
    for (int i = 0; i < 20000; ++i) append(many, unknown(7, false));
    append(many, tail);

    // A 64-bit packed size with its sign bit set.
    Rar3Entry neg = rartest::rar3_stored("n.txt", data);
    neg.flags = 0x8100;
    Bytes negative = rartest::rar3_archive({}, 0, false);
    Bytes nh = rartest::rar3_entry(neg);
    Bytes fixed(nh.begin(), nh.begin() + 32);
    fixed[5] = 45;
    append(fixed, {0, 0, 0, 0x80, 0, 0, 0, 0});
    append(fixed, text_bytes("n.txt"));
    append(negative, fixed);

    Bytes encrypted_headers = rartest::rar3_archive({rartest::rar3_stored("a.txt", data)}, 0x80);

    struct {
        const char* what;
        Bytes bytes;
        size_t members;
        int end;
    } cases[] = {
        {"file header CRC wrong: listed with a warning", bad_crc, 2, 0},
        {"no end block", no_end, 1, 0},
        {"header cut short", cut_header, 1, ARCERR_UNEXPECTED_EOF},
        {"packed size past the end", huge_packed, 2, ARCERR_UNEXPECTED_EOF},
        {"block size below 7", tiny_size, 1, ARCERR_BAD_HEADER},
        {"file header below 32", short_file_header, 1, ARCERR_BAD_HEADER},
        {"unknown block with added size", skipped, 1, 0},
        {"unknown block too small for its added size", too_small, 0, ARCERR_BAD_HEADER},
        {"twenty thousand unknown blocks", many, 1, 0},
        {"negative 64-bit packed size", negative, 0, ARCERR_BAD_HEADER},
        {"encrypted headers", encrypted_headers, 0, ARCERR_ALL_ENCRYPTED},
        {"shorter than 32 bytes", Bytes(ok.begin(), ok.begin() + 25), 0, ARCERR_NO_FILES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int end = -1;
        auto members = list_bytes(c.bytes, &end);
        EXPECT_EQ(members.size(), c.members);
        EXPECT_EQ(end, c.end);
    }

    int crc_end = -1;
    EXPECT_EQ(list_bytes(bad_crc, &crc_end)[0].status, ARCERR_MALFORMED_HEADER);

    // A name that runs past its header is cut there and still listed, softly.
    int end = -1;
    auto members = list_bytes(name_past_header, &end);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[1].status, ARCERR_MALFORMED_HEADER);
    EXPECT_EQ(members[1].name, "b.txt");
}

TEST_F(RarHeaders, Format3FlagsAndNames) {
    Bytes data = text_bytes("x");
    Rar3Entry dir = rartest::rar3_stored("d", {});
    dir.flags = 0x80E0;
    Rar3Entry dict = rartest::rar3_stored("z", {});
    dict.flags = 0x8080;  // a dictionary size, not a directory
    Rar3Entry enc = rartest::rar3_stored("e.txt", data);
    enc.flags = 0x8004;
    Rar3Entry longname = rartest::rar3_stored(std::string(2000, 'n'), data);
    // A Unicode-flagged name without its packed part is UTF-8.
    Rar3Entry utf8 = rartest::rar3_stored("\xC3\xA9t\xC3\xA9.txt", data);
    utf8.flags = 0x8200;
    // 8-bit name "ab", then the packed part: high byte 0x04, flags 0b00'01'11'00
    // → 'a', 0x04<<8|0x30, then a run of 2 from the 8-bit name ("ab"? only
    // positions 2 and 3 exist as zeros) — kept simple: one unit under the high byte.
    Rar3Entry packed = rartest::rar3_stored(std::string("ab\0\x04\x40\x30", 6), data);
    packed.flags = 0x8200;
    Rar3Entry empty_packed = rartest::rar3_stored(std::string("ab\0\x04", 4), data);
    empty_packed.flags = 0x8200;
    Rar3Entry cmt;
    cmt.name = "CMT";
    cmt.type = 0x7A;
    cmt.packed = text_bytes("comment");
    cmt.unpacked = 7;
    Rar3Entry other_service = cmt;
    other_service.name = "QO";
    Bytes archive = rartest::rar3_archive({dir, dict, enc, longname, utf8, packed, empty_packed, cmt, other_service});

    int err = 0;
    arc_handle_t* h = open_bytes(archive, 0, &err, "f.rar");
    ASSERT_NE(h, nullptr) << err;
    std::vector<std::string> charsets;
    std::vector<ulmtest::Member> m;
    for (arc_member_t* p = api()->first_member(h, &err); p; p = api()->next_member(h, &err)) {
        arc_member_info_t* mi = api()->get_member_info(p);
        ulmtest::Member x;
        x.name.assign(mi->name, mi->name_len);
        x.kind = mi->kind;
        x.flags = mi->flags;
        x.status = err;
        m.push_back(x);
        charsets.push_back(mi->charset ? mi->charset : "");
    }
    EXPECT_EQ(err, 0);
    ASSERT_EQ(m.size(), 8u);
    EXPECT_EQ(m[0].kind, ARCKIND_DIR);
    EXPECT_EQ(m[1].kind, ARCKIND_FILE);
    EXPECT_EQ(m[2].flags & ARCFLAG_ENCRYPTED, ARCFLAG_ENCRYPTED);
    EXPECT_EQ(m[3].name, std::string(1023, 'n'));
    EXPECT_EQ(m[3].status, 0);
    EXPECT_EQ(m[4].name, "\xC3\xA9t\xC3\xA9.txt");
    EXPECT_EQ(charsets[4], "UTF-8");
    EXPECT_EQ(charsets[5], "UTF-32LE");
    EXPECT_EQ(m[5].name, std::string("\x30\x04\0\0", 4));
    EXPECT_EQ(m[6].status, ARCERR_MALFORMED_HEADER);
    EXPECT_EQ(m[6].name, "");
    EXPECT_EQ(m[7].kind, ARCKIND_COMMENT);
    EXPECT_EQ(m[7].name, "CMT");
    Bytes got;
    EXPECT_EQ(extract(h, 7, &got), 0);
    EXPECT_EQ(got, text_bytes("comment"));
    EXPECT_EQ(extract(h, 2, &got), ARCERR_ENCRYPTED);
    close(h);
}

TEST_F(RarHeaders, Format5Headers) {
    using rartest::rar5_vint;
    Bytes data = text_bytes("five!");
    Bytes good = cat({rartest::rar5_start(), rar5_file("f.txt", 5, 5), data, rartest::rar5_end()});

    // Extra records: encryption, and one that claims more than the header holds.
    Bytes encrypted =
        cat({rartest::rar5_start(), rar5_file("e.txt", 5, 5, cat({rar5_vint(2), {1, 0}})), data, rartest::rar5_end()});
    Bytes bad_record = cat({rartest::rar5_start(), rar5_file("e.txt", 5, 5, cat({rar5_vint(40), {1, 0}})), data});
    Bytes top_bit = cat({rartest::rar5_start(), rar5_file("t.txt", uint64_t(1) << 63, 5), data});
    // A service header other than CMT and STM is skipped.
    Bytes service = cat({rartest::rar5_start(), rar5_file("QO", 0, 3, {}, 0, 0, 3), {1, 2, 3},
                         rar5_file("f.txt", 5, 5), data, rartest::rar5_end()});
    // Header size vint of three bytes with the third one continuing.
    Bytes long_size = cat({rartest::rar5_start(), {0, 0, 0, 0, 0x80, 0x80, 0x81, 0}, Bytes(32, 0)});
    // A body vint of ten bytes.
    Bytes long_vint = cat({rartest::rar5_start(),
                           rartest::rar5_header({0x82, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0})});
    Bytes crypt_main =
        cat({Bytes{'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00}, rartest::rar5_header({4, 0, 0}), Bytes(32, 0)});
    Bytes odd_main = cat({Bytes{'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00}, rartest::rar5_header({9, 0, 0}),
                          Bytes(32, 0)});
    Bytes huge_data = cat({rartest::rar5_start(), rar5_file("h.txt", 5, uint64_t(1) << 62), data});
    Bytes dir = cat({rartest::rar5_start(), rar5_file("d", 0, 0, {}, 0, 0x0001), rartest::rar5_end()});
    // A header past 64 KiB (an unknown extra record of 70,000 bytes), one
    // after it, and the same header cut short.
    Bytes big_header = rar5_file("b.txt", 5, 5, cat({rar5_vint(70001), rar5_vint(0x30), Bytes(70000, 0xAB)}));
    Bytes big = cat({rartest::rar5_start(), big_header, data, rar5_file("f.txt", 5, 5), data, rartest::rar5_end()});
    Bytes big_cut = cat({rartest::rar5_start(), Bytes(big_header.begin(), big_header.begin() + 40000)});

    struct {
        const char* what;
        Bytes bytes;
        size_t members;
        int end;
        uint32_t flags;
    } cases[] = {
        {"plain", good, 1, 0, 0},
        {"encryption record", encrypted, 1, 0, ARCFLAG_ENCRYPTED},
        {"record past the header", bad_record, 0, ARCERR_BAD_HEADER, 0},
        // 2^63 needs a tenth vint byte.
        {"unpacked size of 2^63", top_bit, 0, ARCERR_UNSUPPORTED_TYPE, 0},
        {"unknown service header", service, 1, 0, 0},
        {"size vint too long", long_size, 0, ARCERR_BAD_HEADER, 0},
        {"body vint too long", long_vint, 0, ARCERR_UNSUPPORTED_TYPE, 0},
        {"encrypted headers", crypt_main, 0, ARCERR_ALL_ENCRYPTED, 0},
        {"unknown main header", odd_main, 0, ARCERR_BAD_FORMAT, 0},
        {"data size past the end", huge_data, 1, ARCERR_UNEXPECTED_EOF, 0},
        {"directory", dir, 1, 0, 0},
        {"header over 64 KiB", big, 2, 0, 0},
        {"header over 64 KiB cut short", big_cut, 0, ARCERR_READ, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int end = -1;
        auto members = list_bytes(c.bytes, &end);
        EXPECT_EQ(members.size(), c.members);
        EXPECT_EQ(end, c.end);
        if (!members.empty()) EXPECT_EQ(members[0].flags & ARCFLAG_ENCRYPTED, c.flags);
    }

    int err = 0;
    arc_handle_t* h = open_bytes(good, 0, &err, "g.rar");
    ASSERT_NE(h, nullptr);
    Bytes got;
    EXPECT_EQ(extract(h, 0, &got), 0);
    EXPECT_EQ(got, data);
    close(h);
}

// One byte changed in a header: a file header that fails its CRC lists and
// extracts its member with the warning 100, a main or end header that fails
// its CRC ends the listing with it; healthy copies pass.
TEST_F(RarHeaders, HeaderCrcs) {
    const Bytes data = text_bytes("hello");
    const Bytes v3 = rartest::rar3_archive({rartest::rar3_stored("a.txt", data), rartest::rar3_stored("b.txt", data)});
    const size_t v3_name = 7 + 13 + 32;  // the first file's name
    const Bytes v5 = cat({rartest::rar5_start(), rar5_file("a.txt", 5, 5), data, rar5_file("b.txt", 5, 5), data,
                          rartest::rar5_end()});
    const size_t v5_name = rartest::rar5_start().size() + rar5_file("a.txt", 5, 5).size() - 5;
    const struct {
        const char* what;
        const Bytes& good;
        size_t at;  // of the byte changed; SIZE_MAX none
        int first_status, first_extract, end;
    } cases[] = {
        {"RAR 3 whole", v3, SIZE_MAX, 0, 0, 0},
        {"RAR 3 file name", v3, v3_name, ARCERR_MALFORMED_HEADER, ARCERR_MALFORMED_HEADER, 0},
        {"RAR 3 file header CRC", v3, 7 + 13, ARCERR_MALFORMED_HEADER, ARCERR_MALFORMED_HEADER, 0},
        {"RAR 3 main header reserved field", v3, 7 + 9, 0, 0, ARCERR_MALFORMED_HEADER},
        {"RAR 3 end block flags", v3, v3.size() - 4, 0, 0, ARCERR_MALFORMED_HEADER},
        {"RAR 5 whole", v5, SIZE_MAX, 0, 0, 0},
        {"RAR 5 file name", v5, v5_name, ARCERR_MALFORMED_HEADER, ARCERR_MALFORMED_HEADER, 0},
        {"RAR 5 main header CRC", v5, 8, 0, 0, ARCERR_MALFORMED_HEADER},
        {"RAR 5 end header CRC", v5, v5.size() - 7, 0, 0, ARCERR_MALFORMED_HEADER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = c.good;
        if (c.at != SIZE_MAX) b[c.at] ^= 0x01;
        int err = 0;
        arc_handle_t* h = open_bytes(b, ARCTYPE_RAR, &err, "c.rar");
        ASSERT_NE(h, nullptr) << err;
        int end = -1;
        const auto members = list(h, &end);
        ASSERT_EQ(members.size(), 2u);
        EXPECT_EQ(members[0].status, c.first_status);
        EXPECT_EQ(members[1].status, 0);
        EXPECT_EQ(end, c.end);
        Bytes got;
        EXPECT_EQ(extract(h, 0, &got), c.first_extract);
        EXPECT_EQ(got, data);
        close(h);
    }
}

// A format-5.0 member that stores BLAKE2sp in place of a CRC-32: bytes that
// fail it are written and answer 11.
TEST_F(RarHeaders, Blake2spRecords) {
    using rartest::rar5_vint;
    const Bytes data = text_bytes("the member's bytes");
    uint8_t digest[BLAKE2S_DIGEST];
    blake2sp_ctx_t c;
    blake2sp_init(&c);
    blake2sp_update(&c, data.data(), data.size());
    blake2sp_final(&c, digest);
    const Bytes record = cat({rar5_vint(1 + 1 + BLAKE2S_DIGEST), rar5_vint(2), rar5_vint(0),
                              Bytes(digest, digest + BLAKE2S_DIGEST)});
    Bytes damaged = data;
    damaged[3] ^= 0x20;
    const struct {
        const char* what;
        Bytes bytes;
        int rc;
    } cases[] = {
        {"digest holds", data, 0},
        {"a byte changed", damaged, ARCERR_BAD_DATA},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const Bytes archive = cat({rartest::rar5_start(), rar5_file("h.txt", data.size(), data.size(), record, 0, 0),
                                   k.bytes, rartest::rar5_end()});
        int err = 0;
        arc_handle_t* h = open_bytes(archive, ARCTYPE_RAR, &err, "b.rar");
        ASSERT_NE(h, nullptr) << err;
        Bytes got;
        EXPECT_EQ(extract(h, 0, &got), k.rc);
        EXPECT_EQ(got, k.bytes);
        close(h);
    }
}

TEST_F(RarHeaders, SignatureSearch) {
    Bytes archive = rartest::rar3_archive({rartest::rar3_stored("a.txt", text_bytes("abc"))});
    // Up to 32 bytes of something in front are searched; the altered marker
    // form with its second byte changed is found too.
    Bytes behind = cat({Bytes(20, 'J'), archive});
    Bytes altered = archive;
    altered[1] = 'e';
    Bytes too_far = cat({Bytes(40, 'J'), archive});
    struct {
        const char* what;
        Bytes bytes;
        size_t members;
        int end;
    } cases[] = {
        {"behind 20 bytes", behind, 1, 0},
        {"second byte altered", altered, 1, 0},
        {"behind 40 bytes", too_far, 0, ARCERR_NO_FILES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int end = -1;
        auto members = list_bytes(c.bytes, &end);
        EXPECT_EQ(members.size(), c.members);
        EXPECT_EQ(end, c.end);
    }
}

}  // namespace
