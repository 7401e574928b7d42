#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <cstring>
#include <string>
#include <vector>

#include "abi.h"
#include "packages/builders.h"
#include "packages/harness.h"
#include "packages/rpm/rpm.h"
#include "support/damage_judge.h"
#include "support/module_env.h"
#include "support/shell.h"

extern const arc_format_t arc_format_rpm;

namespace {

using pkgtest::Harness;
using Bytes = std::vector<uint8_t>;

struct RpmCase {
    const char* file;
    const char* name;
    const char* decompress;
};

void PrintTo(const RpmCase& c, std::ostream* os) { *os << c.file; }

class RpmFixtures : public ::testing::TestWithParam<RpmCase> {};

TEST_P(RpmFixtures, PayloadIsTheOneMember) {
    const RpmCase& c = GetParam();
    std::string path = ulmtest::fixture(std::string("rpm/") + c.file);
    Bytes whole = ulmtest::read_file(path);
    Harness hx(&arc_format_rpm, whole, path.c_str());
    int end = -1;
    auto items = hx.extract_all(&end);
    EXPECT_EQ(end, 0);
    ASSERT_EQ(items.size(), 1u);
    const auto& it = items[0];
    EXPECT_EQ(it.l.name(), c.name);
    EXPECT_EQ(it.l.m.kind, uint64_t{ARCKIND_FILE});
    EXPECT_EQ(it.l.m.packed, whole.size());
    EXPECT_EQ(it.rc, 0);
    // The payload is everything behind the main header ...
    ASSERT_LE(it.l.m.offset, whole.size());
    EXPECT_EQ(it.bytes, Bytes(whole.begin() + static_cast<long>(it.l.m.offset), whole.end()));
    EXPECT_EQ(it.l.m.size, it.bytes.size());
    // ... and decompressed it is what rpm2cpio gives.
    std::string tmp = ulmtest::temp_dir() + "/payload";
    ulmtest::write_file(tmp, it.bytes);
    Bytes mine = ulmtest::tool_output(std::string(c.decompress) + " < '" + tmp + "'");
    Bytes theirs = ulmtest::tool_output("rpm2cpio '" + path + "'");
    EXPECT_FALSE(theirs.empty());
    EXPECT_EQ(mine, theirs);
}

INSTANTIATE_TEST_SUITE_P(
    Rpmbuild, RpmFixtures,
    ::testing::Values(RpmCase{"sample-gz.rpm", "ulm-sample-1.0-1.src.cpio.gz", "gzip -dc"},
                      RpmCase{"sample-xz.rpm", "ulm-sample-1.0-1.src.cpio.xz", "xz -dc"},
                      RpmCase{"sample-bz2.rpm", "ulm-sample-1.0-1.src.cpio.bz2", "bzip2 -dc"},
                      RpmCase{"sample-zst.rpm", "ulm-sample-1.0-1.src.cpio.zstd", "zstd -dc"},
                      // A signature entry stands before the digests.
                      RpmCase{"sample-signed.rpm", "ulm-sample-1.0-1.src.cpio.xz", "xz -dc"}),
    [](const auto& info) {
        std::string f = info.param.file;  // sample-WHAT.rpm
        return f.substr(7, f.size() - 11);
    });

// ---- Packages built from bytes -----------------------------------------------

using pkgtest::rpm_header;
using pkgtest::Tag;

Bytes package(const std::vector<Tag>& tags, const std::string& payload, size_t pad = 0) {
    std::string sig = rpm_header({{999, std::string("sig\0", 4)}});
    std::string a = pkgtest::rpm_lead() + sig + std::string(pad, '\0') + rpm_header(tags) + payload;
    return Bytes(a.begin(), a.end());
}

const std::string kGz("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8);

TEST(Rpm, Naming) {
    struct Case {
        const char* what;
        Bytes pkg;
        const char* archive;
        std::string name;
    };
    std::vector<Case> cs = {
        {"source name, format, compressor",
         package({{1044, std::string("foo-1.0-1.src.rpm\0", 18)}, {1124, std::string("cpio\0", 5)},
                  {1125, std::string("xz\0", 3)}},
                 "payload"),
         "x.rpm", "foo-1.0-1.src.cpio.xz"},
        {"archive name when no source tag",
         package({{1124, std::string("cpio\0", 5)}, {1125, std::string("xz\0", 3)}}, "payload"), "/pkgs/bar-2.rpm",
         "bar-2.cpio.xz"},
        {"gzip sniffed without a compressor tag",
         package({{1044, std::string("a.src.RPM\0", 10)}, {1124, std::string("cpio\0", 5)}}, kGz + "rest"), "x",
         "a.src.cpio.gz"},
        {"other payload bytes give only the format",
         package({{1044, std::string("a.src.rpm\0", 10)}, {1124, std::string("cpio\0", 5)}}, "plain data"), "x",
         "a.src.cpio"},
        {"bzip2 compressor", package({{1044, std::string("b\0", 2)}, {1125, std::string("bzip2\0", 6)}}, "p"), "x",
         "b.bz2"},
        {"padding after the signature store",
         package({{1044, std::string("p.src.rpm\0", 10)}, {1124, std::string("cpio\0", 5)}}, "x", 4), "x",
         "p.src.cpio"},
        {"no archive name and no source tag", package({{1124, std::string("cpio\0", 5)}}, "x"), nullptr, ""},
        // The last string of the store has no NUL: the name stops at the
        // store's end instead of reading past it.
        {"string without its NUL at the store end",
         package({{1124, std::string("cpio\0", 5)}, {1044, std::string("tail-without-nul")}}, "x"), "x",
         "tail-without-nul.cpio"},
    };
    for (const Case& c : cs) {
        SCOPED_TRACE(c.what);
        Harness hx(&arc_format_rpm, c.pkg, c.archive);
        int end = -1;
        auto all = hx.list(&end);
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].name(), c.name);
        EXPECT_EQ(end, 0);
    }
}

TEST(Rpm, SizesAndOnlyOneMember) {
    Bytes pkg = package({{1044, std::string("s.src.rpm\0", 10)}}, "0123456789");
    Harness hx(&arc_format_rpm, pkg, "s.rpm");
    pkgtest::Listed l;
    int st = -1;
    ASSERT_TRUE(hx.step(true, &l, &st));
    EXPECT_EQ(l.m.packed, pkg.size());
    EXPECT_EQ(l.m.size, 10u);
    EXPECT_FALSE(hx.step(false, &l, &st));
    EXPECT_EQ(st, 0);
    Bytes out;
    EXPECT_EQ(hx.extract(l, &out), 0);
    EXPECT_EQ(std::string(out.begin(), out.end()), "0123456789");
}

TEST(Rpm, DamagedHeadersGiveNoMember) {
    std::vector<Bytes> bad;
    Bytes p = package({{1044, std::string("s\0", 2)}}, "x");
    bad.push_back(Bytes(p.begin(), p.begin() + 100));  // cut inside the signature
    Bytes q = p;
    q[96] = 0;  // no signature magic
    bad.push_back(q);
    Bytes r = package({{1044, std::string("s\0", 2)}}, "x", 20);  // main header too far on
    bad.push_back(r);
    for (const Bytes& b : bad) {
        Harness hx(&arc_format_rpm, b, "x.rpm");
        int end = -1;
        EXPECT_TRUE(hx.list(&end).empty());
        // The file was taken as a package: one whose headers cannot be read
        // is a damaged one, not an empty one.
        EXPECT_EQ(end, ARCERR_BAD_HEADER);
    }
}

// Damaged copies of rpmbuild's package, each told as rpm -K tells it: a
// main header cut short lists nothing; one that fails the signature's
// SHA-256 of it still gives its payload and ends the listing with the
// checksum error; a payload changed or cut short fails its extraction, the
// bytes the file holds kept, and one cut short of the signature's size ends
// the listing with the cut too.
TEST(Rpm, DamagedPackagesAreTold) {
    const Bytes good = ulmtest::fixture_bytes("rpm/sample-gz.rpm");
    const size_t payload = 687;  // bytes behind the main header
    struct Case {
        const char* file;
        size_t members;
        int list_end;
        int extract_rc;
        size_t kept;  // payload bytes written
    } cases[] = {
        {"cut-in-header.rpm", 0, ARCERR_BAD_HEADER, 0, 0},
        {"header-digest.rpm", 1, ARCERR_HEADER_CRC, ARCERR_OK, payload},
        {"payload-digest.rpm", 1, ARCERR_OK, ARCERR_FILE_CRC, payload},
        {"cut-payload.rpm", 1, ARCERR_UNEXPECTED_EOF, ARCERR_UNEXPECTED_EOF, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes bytes = ulmtest::fixture_bytes(std::string("rpm/") + c.file);
        Harness hx(&arc_format_rpm, bytes, c.file);
        int end = -1;
        auto all = hx.extract_all(&end);
        EXPECT_EQ(end, c.list_end);
        ASSERT_EQ(all.size(), c.members);
        if (!c.members) continue;
        EXPECT_EQ(all[0].rc, c.extract_rc);
        // The payload keeps its size from the signature, cut or not.
        const uint64_t at = all[0].l.m.offset;
        ASSERT_EQ(at + payload, good.size());
        EXPECT_EQ(all[0].l.m.size, payload);
        ASSERT_EQ(all[0].bytes.size(), c.kept);
        const Bytes& from = c.extract_rc == ARCERR_FILE_CRC ? bytes : good;
        EXPECT_TRUE(std::equal(all[0].bytes.begin(), all[0].bytes.end(), from.begin() + static_cast<long>(at)));
    }
}

// Where the index entry of a signature tag lies in a package (0: none).
size_t signature_entry(const Bytes& d, uint32_t tag) {
    auto be = [&d](size_t at) {
        return uint32_t{d[at]} << 24 | uint32_t{d[at + 1]} << 16 | uint32_t{d[at + 2]} << 8 | d[at + 3];
    };
    const uint32_t count = be(104);
    for (uint32_t i = 0; i < count; ++i)
        if (be(112 + 16 * i) == tag) return 112 + 16 * i;
    return 0;
}

void put_be32(Bytes& d, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) d[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// The signature's SHA-256 entry of the main header damaged (its type, count
// or offset changed, or its hex text): the package is damaged, and the
// listing ends with 8, where rpmkeys -K says "DIGESTS NOT OK" or refuses the
// entry; a main header changed too still fails the SHA-1 the signature holds
// of it (14). The payload is still given, checked by its own digest.
TEST(Rpm, UnreadableHeaderDigestIsDamage) {
    const Bytes good = ulmtest::fixture_bytes("rpm/sample-gz.rpm");
    const size_t entry = signature_entry(good, RPM_SIGTAG_SHA256);
    ASSERT_NE(entry, 0u);
    const size_t main_store = 687;  // bytes from the end where the payload begins
    const uint32_t offset = uint32_t{good[entry + 8]} << 24 | uint32_t{good[entry + 9]} << 16 |
                            uint32_t{good[entry + 10]} << 8 | good[entry + 11];
    const size_t sig_store = 112 + 16 * size_t{good[107]};
    struct Case {
        const char* what;
        size_t at;  // a 32-bit field of the entry, or a byte of its value
        uint32_t value;
        bool byte;
    } cases[] = {
        {"type binary", entry + 4, 7, false},  {"type int32", entry + 4, 4, false},
        {"count 2", entry + 12, 2, false},     {"count 0", entry + 12, 0, false},
        {"offset + 1", entry + 8, offset + 1, false},
        {"offset past the store", entry + 8, 0x7FFFFFFF, false},
        {"a hex digit", sig_store + offset + 3, 'g', true},
        {"no NUL after the digits", sig_store + offset + 64, 'a', true},
    };
    const bool peer = ulmtest::run_tool("command -v rpmkeys >/dev/null");
    if (!peer) std::printf("rpmkeys is not installed: the copies are not shown to it\n");
    for (const Case& c : cases) {
        for (bool main_changed : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (main_changed ? ", main header changed" : ""));
            Bytes copy = good;
            if (c.byte)
                copy[c.at] = static_cast<uint8_t>(c.value);
            else
                put_be32(copy, c.at, c.value);
            // A byte of the main header's last store entry, behind its index.
            if (main_changed) copy[good.size() - main_store - 10] ^= 1;
            Harness hx(&arc_format_rpm, copy, "x.rpm");
            int end = -1;
            auto all = hx.extract_all(&end);
            ASSERT_EQ(all.size(), 1u);
            EXPECT_EQ(all[0].l.status, 0);
            EXPECT_EQ(all[0].rc, 0);
            EXPECT_EQ(all[0].bytes, Bytes(good.end() - static_cast<long>(main_store), good.end()));
            EXPECT_EQ(end, main_changed ? ARCERR_HEADER_CRC : ARCERR_BAD_HEADER);
            if (!peer) continue;
            std::string path = ulmtest::temp_dir() + "/copy.rpm";
            ulmtest::write_file(path, copy);
            EXPECT_FALSE(ulmtest::run_tool("rpmkeys -K '" + path + "' >/dev/null 2>&1"));
        }
    }
}

uint32_t get_be32(const Bytes& d, size_t at) {
    return uint32_t{d[at]} << 24 | uint32_t{d[at + 1]} << 16 | uint32_t{d[at + 2]} << 8 | d[at + 3];
}

// Damaged copies of rpmbuild's signature header, each refused by rpmkeys -K,
// each told: its layout broken (the intro, the region entry and trailer, an
// entry's tag, type, count or place) ends the listing with 13; a check's
// entry of another type or count with 8; a main header that fails the SHA-1
// the signature keeps beside the SHA-256 with 14; a package that keeps only
// its MD5 (over the main header and the payload) fails that at extraction
// (16). The payload is given every time, its bytes the package's.
TEST(Rpm, SignatureHeaderIsTheFormats) {
    const Bytes good = ulmtest::fixture_bytes("rpm/sample-gz.rpm");
    const size_t payload = 687;  // bytes behind the main header
    const size_t count = get_be32(good, 104), size = get_be32(good, 108);
    const size_t store = 112 + 16 * count, trailer = store + size - 16;
    const size_t region = 112;  // the first entry
    auto entry = [&good](uint32_t tag) { return signature_entry(good, tag); };
    const size_t sha1 = entry(RPM_SIGTAG_SHA1), sha256 = entry(RPM_SIGTAG_SHA256), size_entry = entry(RPM_SIGTAG_SIZE),
                 md5 = entry(RPM_SIGTAG_MD5), payload_size = entry(1007), reserved = entry(1008);
    ASSERT_TRUE(sha1 && sha256 && size_entry && md5 && payload_size && reserved);
    const size_t main_store_byte = good.size() - payload - 10;  // in the main header's last value
    struct Edit {
        size_t at;
        uint32_t value;  // a 32-bit field, or a byte
        bool byte;
    };
    struct Case {
        const char* what;
        std::vector<Edit> edits;
        int list_end;
        int extract_rc;
    };
    auto field = [](size_t at, uint32_t v) { return Edit{at, v, false}; };
    auto byte = [&good](size_t at, int flip) { return Edit{at, uint32_t(good[at] ^ flip), true}; };
    const std::vector<Case> cases = {
        // Losing the SHA-256 loses no check of the main header.
        {"SHA-256 renamed, main header changed",
         {field(sha256, RPM_SIGTAG_SHA256 - 1), byte(main_store_byte, 1)}, ARCERR_HEADER_CRC, 0},
        {"SHA-1 changed", {byte(store + get_be32(good, sha1 + 8) + 5, 1)}, ARCERR_HEADER_CRC, 0},
        {"both SHA digests renamed, main header changed",
         {field(sha256, 5002), field(sha1, 5001), byte(main_store_byte, 1)}, 0, ARCERR_FILE_CRC},
        {"MD5 changed", {byte(store + get_be32(good, md5 + 8) + 7, 0x10)}, 0, ARCERR_FILE_CRC},
        {"MD5 of 15 bytes", {field(md5 + 12, 15)}, ARCERR_BAD_HEADER, 0},
        {"size of two numbers", {field(size_entry + 12, 2)}, ARCERR_BAD_HEADER, 0},
        {"intro's reserved bytes", {byte(100, 1)}, ARCERR_BAD_FORMAT, 0},
        {"region entry's type", {field(region + 4, RPM_TYPE_STRING)}, ARCERR_BAD_FORMAT, 0},
        {"region entry's count", {field(region + 12, 17)}, ARCERR_BAD_FORMAT, 0},
        {"region trailer's tag", {field(trailer, 63)}, ARCERR_BAD_FORMAT, 0},
        {"region trailer's count", {field(trailer + 12, 0)}, ARCERR_BAD_FORMAT, 0},
        {"region trailer counting an entry more", {field(trailer + 8, uint32_t(-16 * int(count + 1)))},
         ARCERR_BAD_FORMAT, 0},
        {"region trailer counting part of an entry", {field(trailer + 8, uint32_t(-16 * int(count) + 1))},
         ARCERR_BAD_FORMAT, 0},
        {"a tag below the first", {field(payload_size, 99)}, ARCERR_BAD_FORMAT, 0},
        {"a tag's top bit", {byte(payload_size, 0x80)}, ARCERR_BAD_FORMAT, 0},
        {"payload size of 64 bits overlapping the next value", {field(payload_size + 4, RPM_TYPE_INT64)},
         ARCERR_BAD_FORMAT, 0},
        {"an entry of no type", {field(reserved + 4, 0)}, ARCERR_BAD_FORMAT, 0},
        {"an entry of no items", {field(reserved + 12, 0)}, ARCERR_BAD_FORMAT, 0},
        {"a value reaching into the trailer", {field(reserved + 12, get_be32(good, reserved + 12) + 1)},
         ARCERR_BAD_FORMAT, 0},
        {"values out of the entries' order",
         {field(size_entry + 8, get_be32(good, payload_size + 8)), field(payload_size + 8, get_be32(good, size_entry + 8))},
         ARCERR_BAD_FORMAT, 0},
    };
    const bool peer = ulmtest::run_tool("command -v rpmkeys >/dev/null");
    if (!peer) std::printf("rpmkeys is not installed: the copies are not shown to it\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes copy = good;
        for (const Edit& e : c.edits) {
            if (e.byte)
                copy[e.at] = static_cast<uint8_t>(e.value);
            else
                put_be32(copy, e.at, e.value);
        }
        Harness hx(&arc_format_rpm, copy, "x.rpm");
        int end = -1;
        auto all = hx.extract_all(&end);
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(end, c.list_end);
        EXPECT_EQ(all[0].rc, c.extract_rc);
        EXPECT_EQ(all[0].bytes, Bytes(good.end() - static_cast<long>(payload), good.end()));
        if (!peer) continue;
        const std::string path = ulmtest::temp_dir() + "/copy.rpm";
        ulmtest::write_file(path, copy);
        EXPECT_FALSE(ulmtest::run_tool("rpmkeys -K '" + path + "' >/dev/null 2>&1"));
    }
}

class RpmDamage : public ulmtest::DamageTest {};

// Every flip and cut of rpmbuild's packages that changes what is handed out
// is told: the headers by their reading and the signature's digest, the
// payload by its own digest and the signature's size.
TEST_F(RpmDamage, NoDamagedCopyCalledWhole) {
    for (const char* f : {"sample-gz.rpm", "sample-xz.rpm"}) expect_damage_told(std::string("rpm/") + f, ARCTYPE_RPM);
}

}  // namespace
