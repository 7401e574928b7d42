#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "packages/tar/tar_probe.h"
#include "support/probe_answers.h"
#include "abi.h"
#include "packages/harness.h"
#include "packages/tar/tar.h"
#include "support/damage_judge.h"
#include "support/module_env.h"
#include "support/shell.h"

extern const arc_format_t arc_format_tar;

namespace {

using pkgtest::Harness;
using Bytes = std::vector<uint8_t>;

// The reader's checksum rule over a whole header block, as the listing takes
// it: the fields first, then the sum.
bool checksum_ok(const uint8_t* block) {
    TarHeader f;
    return tar_header_fields(ByteCursor(block, TAR_BLOCK), &f) && tar_header_checksum_ok(block, f);
}

// ---- A small TAR writer for hostile and hand-made cases --------------------

struct Hdr {
    std::string name;
    uint64_t size = 0;
    char type = '0';
    std::string magic = std::string("ustar\0" "00", 8);
    std::string linkname;
    std::string prefix;
    bool bad_checksum = false;
    // Raw bytes placed at an offset after the fields above.
    std::vector<std::pair<uint32_t, std::string>> raw;
};

void put_octal(uint8_t* f, uint32_t len, uint64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*llo", static_cast<int>(len - 1), static_cast<unsigned long long>(v));
    std::memcpy(f, buf, len - 1);
    f[len - 1] = 0;
}

Bytes header(const Hdr& h) {
    Bytes b(512, 0);
    std::memcpy(b.data(), h.name.data(), std::min<size_t>(h.name.size(), 100));
    put_octal(&b[100], 8, 0644);
    put_octal(&b[108], 8, 0);
    put_octal(&b[116], 8, 0);
    put_octal(&b[124], 12, h.size);
    put_octal(&b[136], 12, 0);
    b[156] = static_cast<uint8_t>(h.type);
    std::memcpy(&b[157], h.linkname.data(), std::min<size_t>(h.linkname.size(), 100));
    std::memcpy(&b[257], h.magic.data(), std::min<size_t>(h.magic.size(), 8));
    std::memcpy(&b[345], h.prefix.data(), std::min<size_t>(h.prefix.size(), 155));
    for (auto& [at, s] : h.raw) std::memcpy(&b[at], s.data(), s.size());
    std::memset(&b[148], ' ', 8);
    unsigned sum = 0;
    for (uint8_t c : b) sum += c;
    if (h.bad_checksum) sum += 1;
    char cs[8];
    std::snprintf(cs, sizeof cs, "%06o", sum);
    std::memcpy(&b[148], cs, 7);
    return b;
}

void append(Bytes& out, const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }

void append_data(Bytes& out, const std::string& data) {
    out.insert(out.end(), data.begin(), data.end());
    out.resize((out.size() + 511) / 512 * 512, 0);
}

Bytes finish(Bytes out) {
    out.resize(out.size() + 1024, 0);
    return out;
}

std::string pax_record(const std::string& kv) {
    // "LEN key=value\n" where LEN counts itself.
    size_t n = kv.size() + 3;
    for (;;) {
        std::string r = std::to_string(n) + " " + kv + "\n";
        if (r.size() == n) return r;
        n = r.size();
    }
}

std::string fixture_path(const std::string& f) { return ulmtest::fixture("tar/" + f); }

// GNU tar's own extraction of a fixture, into a fresh folder.
std::string gnu_extract(const std::string& fixture) {
    std::string dir = ulmtest::temp_dir();
    std::string cmd = "tar -xf '" + fixture_path(fixture) + "' -C '" + dir + "' 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return dir;
}

// ---- Real archives against GNU tar -----------------------------------------

struct FixtureCase {
    const char* file;
    std::set<std::string> files;  // members of kind file
    std::set<std::string> links;  // link members, named by their targets
};

const std::string kLong =
    "dir/sub/" + std::string(60, 'a') + "/" + std::string(70, 'b') + ".txt";

void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.file; }

class TarFixtures : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(TarFixtures, ListsAndExtractsLikeGnuTar) {
    const FixtureCase& c = GetParam();
    Harness hx(&arc_format_tar, pkgtest::fixture_bytes("tar/" + std::string(c.file)));
    int end = -1;
    auto items = hx.extract_all(&end);
    EXPECT_EQ(end, 0);
    std::string dir = gnu_extract(c.file);
    std::set<std::string> files, links;
    for (auto& it : items) {
        EXPECT_EQ(it.l.status, 0) << it.l.name();
        if (it.l.m.kind == ARCKIND_FILE) {
            files.insert(it.l.name());
            EXPECT_EQ(it.rc, 0) << it.l.name();
            EXPECT_EQ(it.bytes, ulmtest::read_file(dir + "/" + it.l.name())) << it.l.name();
            EXPECT_EQ(it.l.m.size, it.bytes.size());
        } else if (it.l.m.kind == ARCKIND_LINK) {
            links.insert(it.l.name());
            EXPECT_EQ(it.rc, 0);
            EXPECT_TRUE(it.bytes.empty());
        } else {
            EXPECT_EQ(it.l.m.kind, uint64_t{ARCKIND_DIR}) << it.l.name();
            EXPECT_EQ(it.l.m.size, 0u);
        }
    }
    EXPECT_EQ(files, c.files);
    EXPECT_EQ(links, c.links);
}

const std::set<std::string> kTreeFiles = {"dir/empty", "dir/hard-to-hello", kLong};
const std::set<std::string> kTreeLinks = {"hello.txt", "dir/hard-to-hello"};

INSTANTIATE_TEST_SUITE_P(
    Tools, TarFixtures,
    ::testing::Values(FixtureCase{"gnu-ustar.tar", kTreeFiles, kTreeLinks},
                      FixtureCase{"gnu-gnu.tar", kTreeFiles, kTreeLinks},
                      FixtureCase{"gnu-pax.tar", kTreeFiles, kTreeLinks},
                      FixtureCase{"bsd-ustar.tar", kTreeFiles, kTreeLinks},
                      FixtureCase{"bsd-pax.tar", kTreeFiles, kTreeLinks},
                      FixtureCase{"bsd-gnutar.tar", kTreeFiles, kTreeLinks},
                      FixtureCase{"gnu-v7.tar", {"dir/hello.txt", "dir/empty"}, {}},
                      FixtureCase{"gnu-sparse.tar", {"sparse.bin", "dir/hello.txt"}, {}},
                      // A 6,000-byte record beside the long name in each pax header.
                      FixtureCase{"pax-big-header.tar", {"dir/" + std::string(150, 'n') + ".txt"}, {}},
                      // GNU's pax sparse forms, under their real names.
                      FixtureCase{"pax-sparse.tar", {"sparse.bin"}, {}},
                      FixtureCase{"pax-sparse-0.0.tar", {"sparse.bin", "data-end.bin"}, {}},
                      FixtureCase{"pax-sparse-0.1.tar", {"sparse.bin", "data-end.bin"}, {}},
                      FixtureCase{"pax-sparse-1.0.tar", {"sparse.bin", "data-end.bin"}, {}}),
    [](const auto& info) {
        std::string n = info.param.file;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(Tar, DetectsEveryFixtureAndRejectsOtherBlocks) {
    // GNU's label and continuation headers carry neither magic nor mode:
    // their type and checksum make them headers.
    for (const char* f : {"gnu-ustar.tar", "gnu-gnu.tar", "gnu-pax.tar", "gnu-v7.tar", "bsd-pax.tar", "gnu-sparse.tar",
                          "gnu-label.tar", "gnu-multivolume-2.tar", "gnu-label-multivolume-2.tar"}) {
        Bytes b = pkgtest::fixture_bytes(std::string("tar/") + f);
        EXPECT_EQ(tar_probe_at(b.data(), b.size()), ProbeAnswer::Yes) << f;
    }
    Bytes v7 = pkgtest::fixture_bytes("tar/gnu-v7.tar");
    EXPECT_EQ(tar_probe_at(v7.data(), 511), ProbeAnswer::NeedMore);
    Bytes bad = v7;
    bad[148] ^= 1;  // a plain header needs its checksum
    EXPECT_EQ(tar_probe_at(bad.data(), bad.size()), ProbeAnswer::No);
    bad = v7;
    bad[156] = 'x';  // and a version 7 typeflag
    EXPECT_EQ(tar_probe_at(bad.data(), bad.size()), ProbeAnswer::No);
    bad = v7;
    bad[100] = 0;  // and a printable mode
    EXPECT_EQ(tar_probe_at(bad.data(), bad.size()), ProbeAnswer::No);
    Bytes label = pkgtest::fixture_bytes("tar/gnu-label.tar");
    label[148] ^= 1;  // a label needs its checksum
    EXPECT_EQ(tar_probe_at(label.data(), label.size()), ProbeAnswer::No);
    Bytes zero(512, 0);
    EXPECT_EQ(tar_probe_at(zero.data(), zero.size()), ProbeAnswer::No);
}

TEST(Tar, ChecksumAcceptsTheSignedSum) {
    Hdr h{"caf\xe9.txt", 3, '0', std::string(8, 0)};
    Bytes b = header(h);
    // Recompute the checksum the way writers with signed chars did.
    std::memset(&b[148], ' ', 8);
    int sum = 0;
    for (uint8_t c : b) sum += static_cast<int8_t>(c);
    char cs[8];
    std::snprintf(cs, sizeof cs, "%06o", sum);
    std::memcpy(&b[148], cs, 7);
    EXPECT_TRUE(checksum_ok(b.data()));
    EXPECT_EQ(tar_probe_at(b.data(), 512), ProbeAnswer::Yes);
}

TEST(Tar, ChecksumHoldsForEveryByteAnywhere) {
    // Blocks whose bytes reach every value, high ones included (each counts
    // 256 apart in the two sums): the unsigned and the signed sum are each
    // accepted and a sum one off is not.
    const std::vector<std::pair<const char*, uint8_t (*)(size_t)>> fills = {
        {"all 0xFF", [](size_t) -> uint8_t { return 0xFF; }},
        {"all 0x80", [](size_t) -> uint8_t { return 0x80; }},
        {"counting", [](size_t i) -> uint8_t { return static_cast<uint8_t>(i); }},
        {"scattered", [](size_t i) -> uint8_t { return static_cast<uint8_t>(i * 167 + (i >> 3) * 29); }},
        {"high at odd places", [](size_t i) -> uint8_t { return i & 1 ? 0xC3 : 0x11; }},
    };
    for (const auto& [what, fill] : fills) {
        Bytes b(512);
        for (size_t i = 0; i < b.size(); ++i) b[i] = fill(i);
        std::memset(&b[148], ' ', 8);
        int64_t u = 0, s = 0;
        for (uint8_t c : b) {
            u += c;
            s += static_cast<int8_t>(c);
        }
        for (int64_t sum : {u, s, u + 1, s - 1}) {
            SCOPED_TRACE(std::string(what) + " sum " + std::to_string(sum));
            char cs[16];
            if (sum < 0) continue;  // a negative signed sum has no octal form
            std::snprintf(cs, sizeof cs, "%07llo", static_cast<unsigned long long>(sum));
            std::memcpy(&b[148], cs, 8);
            EXPECT_EQ(checksum_ok(b.data()), sum == u || sum == s);
            std::memset(&b[148], ' ', 8);
        }
    }
}

TEST(Tar, SparseMemberExtractsWithoutAProgressCallback) {
    Harness hx(&arc_format_tar, pkgtest::fixture_bytes("tar/gnu-sparse.tar"));
    auto all = hx.list();
    ASSERT_GE(all.size(), 1u);
    EXPECT_EQ(all[0].name(), "sparse.bin");
    EXPECT_EQ(all[0].m.size, 200000u);
    EXPECT_LT(all[0].m.packed, 200000u);
    Bytes out;
    ASSERT_EQ(hx.extract(all[0], &out), 0);
    Bytes want(200000, 0);
    std::memset(want.data(), 'A', 1000);
    for (int i = 0; i < 2048; ++i) want[70000 + i] = static_cast<uint8_t>(i);
    EXPECT_EQ(out, want);
}

TEST(Tar, SparseHolesCountAgainstTheSizeLimit) {
    Harness hx(&arc_format_tar, pkgtest::fixture_bytes("tar/gnu-sparse.tar"));
    auto all = hx.list();
    ASSERT_GE(all.size(), 1u);
    hx.handle()->ctx.progress.limit = 100000;
    Bytes out;
    EXPECT_EQ(hx.extract(all[0], &out), ARCERR_SIZE_LIMIT);
}

// Archives made from bytes (make.sh), each read as Python's tarfile and
// bsdtar read it: a FIFO whose size field covers the next member, a pax
// header over 5,120 bytes that gives the member's size, and an old GNU
// sparse map without its closing pair.
TEST(Tar, OddArchivesListWhatThePeersList) {
    std::string hidden(976, '\0');
    for (size_t i = 0; i < hidden.size(); ++i) hidden[i] = static_cast<char>((i * 7 + 3) % 251);
    struct Case {
        const char* file;
        std::vector<std::pair<std::string, std::string>> members;
    } cases[] = {
        {"fifo-with-size.tar", {{"hidden.txt", hidden}, {"visible.txt", "vis"}}},
        {"pax-size-over-5120.tar", {{"sized.txt", hidden}, {"next.txt", "nx"}}},
        {"sparse-open-map.tar", {{"sp", "0123456789" + std::string(190, '\0')}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Harness hx(&arc_format_tar, pkgtest::fixture_bytes(std::string("tar/") + c.file));
        int end = -1;
        auto items = hx.extract_all(&end);
        EXPECT_EQ(end, 0);
        ASSERT_EQ(items.size(), c.members.size());
        for (size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i].l.name(), c.members[i].first);
            EXPECT_EQ(items[i].l.status, 0);
            EXPECT_EQ(items[i].l.m.size, c.members[i].second.size());
            EXPECT_EQ(items[i].rc, 0);
            EXPECT_EQ(std::string(items[i].bytes.begin(), items[i].bytes.end()), c.members[i].second);
        }
    }
}

// The file ends inside a header, a member's blocks, a long name or a pax
// record: what it held there is lost, so the listing ends with 19 after the
// members before it. Cuts between members and inside the end blocks lose
// nothing (GNU tar, bsdtar and Python read such a file without complaint).
TEST(Tar, ArchiveCutInsideARecordEndsWithShortRead) {
    struct Case {
        const char* what;
        const char* file;
        size_t cut;
        size_t members;
        int end;
    } cases[] = {
        // gnu-ustar.tar: eight headers of which the last is at 4,096.
        {"inside the last header", "gnu-ustar.tar", 4096 + 300, 7, ARCERR_UNEXPECTED_EOF},
        {"at the last header", "gnu-ustar.tar", 4096, 7, 0},
        {"inside the end blocks", "gnu-ustar.tar", 6144 + 700, 8, 0},
        {"inside a member's padding", "gnu-ustar.tar", 1638, 3, ARCERR_UNEXPECTED_EOF},
        // pax-big-header.tar: a directory, then a pax header at 512 (its
        // records up to 7,206) and the file's own header at 7,680.
        {"inside pax records", "pax-big-header.tar", 4096, 1, ARCERR_UNEXPECTED_EOF},
        {"inside a pax header block", "pax-big-header.tar", 512 + 100, 1, ARCERR_UNEXPECTED_EOF},
        {"pax records without their member", "pax-big-header.tar", 7680, 1, ARCERR_UNEXPECTED_EOF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = pkgtest::fixture_bytes(std::string("tar/") + c.file);
        ASSERT_LT(c.cut, b.size());
        b.resize(c.cut);
        Harness hx(&arc_format_tar, b);
        int end = -1;
        EXPECT_EQ(hx.list(&end).size(), c.members);
        EXPECT_EQ(end, c.end);
    }
}

class TarDamage : public ulmtest::DamageTest {};

TEST_F(TarDamage, DamagedCopiesAreTold) {
    // TAR keeps no check over a member's bytes: only its headers' checksums
    // and the sizes they give.
    ulmtest::DamagePlan plan;
    plan.bytes_unchecked = true;
    for (const char* f : {"tar/gnu-ustar.tar", "tar/gnu-gnu.tar", "tar/gnu-pax.tar", "tar/pax-sparse-1.0.tar"}) {
        SCOPED_TRACE(f);
        const ulmtest::DamageTally t = judge_damage(f, ARCTYPE_TAR, plan);
        std::printf("%s: %d tried, %d told, %zu whole\n", f, t.tried, t.told, t.called_whole.size());
        EXPECT_GT(t.told, 0);
        for (const std::string& w : t.called_whole) {
            // A file that ends between two members, without the end blocks,
            // is read without complaint by GNU tar, bsdtar and Python alike:
            // a cut there leaves an archive of fewer members, not a damaged one.
            const size_t at = w.find("cut to ");
            if (at != std::string::npos && std::strtoull(w.c_str() + at + 7, nullptr, 10) % TAR_BLOCK == 0) continue;
            ADD_FAILURE() << w;
        }
    }
}

// Where the first pax header of a fixture lies: its block and its records.
std::pair<size_t, size_t> first_pax_header(const Bytes& tar) {
    for (size_t at = 0; at + TAR_BLOCK <= tar.size();) {
        uint64_t size = 0;
        bool too_big = false;
        if (tar_parse_number(tar.data() + at + 124, TAR_NUMBER_LEN, &size, &too_big) != TarNumber::Ok) break;
        if (tar[at + 156] == 'x') return {at, at + TAR_BLOCK + size};
        at += TAR_BLOCK + (size + TAR_BLOCK - 1) / TAR_BLOCK * TAR_BLOCK;
    }
    return {0, 0};
}

// GNU tar's pax header naming dir/sub/a.../b....txt (its own header holds
// the name cut to 100 bytes), its one record "153 path=...\n" changed where
// the records' structure is: GNU tar and bsdtar refuse each copy. The member
// is listed under the best name left (its header's), with 11, and extracted
// whole with 11 after its bytes. A changed keyword is another record, which
// both tools take: no damage, the header's name.
TEST_F(TarDamage, PaxRecordsThatDoNotParseAreDamage) {
    const Bytes good = ulmtest::fixture_bytes("tar/gnu-pax.tar");
    const size_t records = first_pax_header(good).first + TAR_BLOCK;
    const std::string cut_name = "dir/sub/" + std::string(60, 'a') + "/" + std::string(31, 'b');
    const std::string long_name = "dir/sub/" + std::string(60, 'a') + "/" + std::string(70, 'b') + ".txt";
    ASSERT_EQ(std::string(good.begin() + long(records), good.begin() + long(records) + 9), "153 path=");
    struct {
        const char* what;
        size_t at;  // in the record
        uint8_t to;
        int status;
    } cases[] = {
        {"a length digit changed", 1, '4', ARCERR_BAD_DATA},
        {"a length digit made no digit", 2, 'x', ARCERR_BAD_DATA},
        {"the blank changed", 3, '_', ARCERR_BAD_DATA},
        {"the '=' changed", 8, ':', ARCERR_BAD_DATA},
        {"the newline changed", 152, ' ', ARCERR_BAD_DATA},
        {"the keyword changed", 4, 'q', 0},
    };
    const bool peers = ulmtest::run_tool("command -v tar >/dev/null && command -v bsdtar >/dev/null");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes copy = good;
        copy[records + c.at] = c.to;
        arc_handle_t* h = open_bytes(copy, ARCTYPE_TAR);
        ASSERT_NE(h, nullptr);
        int end = -1;
        const std::vector<Extracted> all = extract_all(h, &end);
        close(h);
        EXPECT_EQ(end, 0);
        ASSERT_EQ(all.size(), 8u);
        const Extracted& x = all.back();
        EXPECT_EQ(x.member.name, cut_name);
        EXPECT_EQ(x.member.status, c.status);
        EXPECT_EQ(x.rc, c.status);
        EXPECT_EQ(x.bytes.size(), 1092u);
        for (size_t i = 0; i + 1 < all.size(); ++i) EXPECT_EQ(all[i].member.status, 0) << all[i].member.name;
        if (!peers) continue;
        const std::string path = ulmtest::temp_dir() + "/pax.tar";
        ulmtest::write_file(path, copy);
        const bool taken = c.status == 0;
        EXPECT_EQ(ulmtest::run_tool("tar -tf '" + path + "' >/dev/null 2>&1"), taken);
        EXPECT_EQ(ulmtest::run_tool("bsdtar -tf '" + path + "' >/dev/null 2>&1"), taken);
    }
    // The whole header, for comparison.
    arc_handle_t* h = open_bytes(good, ARCTYPE_TAR);
    ASSERT_NE(h, nullptr);
    const auto listed = list(h);
    close(h);
    ASSERT_EQ(listed.size(), 8u);
    EXPECT_EQ(listed.back().name, long_name);
}

// Every byte of the first pax header (its block and its records) of GNU
// tar's and bsdtar's archives changed in turn: no copy GNU tar refuses is
// listed whole with every member the original lists. A copy GNU tar takes
// too (a path or keyword changed into another) is counted apart.
TEST_F(TarDamage, EveryByteOfAPaxHeaderChangedInTurnIsTold) {
    if (!ulmtest::run_tool("command -v tar >/dev/null")) GTEST_SKIP() << "GNU tar is not installed";
    for (const char* f : {"tar/gnu-pax.tar", "tar/bsd-pax.tar", "tar/pax-sparse-0.1.tar", "tar/pax-sparse-1.0.tar"}) {
        const auto [from, to] = first_pax_header(ulmtest::fixture_bytes(f));
        ASSERT_LT(from, to) << f;
        ulmtest::DamagePlan plan;
        plan.cuts = 0;
        plan.bytes_unchecked = true;
        plan.headers_checked = true;
        plan.peer = "tar -tf";
        for (size_t at = from; at < to; ++at) plan.flips_at.push_back(at);
        const ulmtest::DamageTally t = judge_damage(f, ARCTYPE_TAR, plan);
        std::printf("%s pax header: %d taken by GNU tar too\n", f, t.peer_took);
        ulmtest::expect_none_called_whole(t, std::string(f) + " pax header");
    }
}

// The regular files GNU tar extracts from a fixture into dir (a second
// volume fails on the file it continues, after writing the others).
std::set<std::string> gnu_regular_files(const std::string& fixture, const std::string& dir);

TEST(Tar, GnuVolumeLabelsArePassedOverAndContinuedFilesListed) {
    // GNU tar writes its volume label ('V') and continuation ('M') headers
    // without a magic. A label names no member: passed over, quietly. A file
    // continued from the previous volume is listed (as GNU tar, bsdtar and
    // Python list it) with the bytes this volume holds (up to its end, when
    // the file goes on into the next volume), and its extraction says the
    // file is not whole; the files after it come out as GNU tar gives them.
    struct Case {
        const char* file;
        std::vector<std::string> names;
        std::vector<uint64_t> sizes;
        std::vector<int> rcs;
    } cases[] = {
        {"gnu-label.tar", {"dir/hello.txt"}, {11}, {0}},
        {"gnu-multivolume-2.tar", {"big.txt"}, {10032}, {ARCERR_MULTI_VOLUME}},
        // A middle volume: its header gives the rest of the file (20,272
        // bytes), the volume holds 9,728 of them and the next the others.
        {"gnu-multivolume-middle.tar", {"big.txt"}, {9728}, {ARCERR_MULTI_VOLUME}},
        {"gnu-label-multivolume-2.tar",
         {"big.txt", "small1.txt", "small2.txt"},
         {10544, 10, 10},
         {ARCERR_MULTI_VOLUME, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Harness hx(&arc_format_tar, pkgtest::fixture_bytes(std::string("tar/") + c.file));
        int end = -1;
        auto items = hx.extract_all(&end);
        EXPECT_EQ(end, 0);
        const std::string dir = ulmtest::temp_dir();
        gnu_regular_files(c.file, dir);
        ASSERT_EQ(items.size(), c.names.size());
        for (size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i].l.name(), c.names[i]);
            EXPECT_EQ(items[i].l.status, 0);
            EXPECT_EQ(items[i].l.m.size, c.sizes[i]);
            EXPECT_EQ(items[i].rc, c.rcs[i]);
            EXPECT_EQ(items[i].bytes.size(), c.sizes[i]);
            if (c.rcs[i] == 0) EXPECT_EQ(items[i].bytes, ulmtest::read_file(dir + "/" + c.names[i]));
        }
    }
    // A volume ends on a block, as GNU tar writes whole records: one that
    // ends elsewhere was cut, and its listing says so.
    Bytes cut = pkgtest::fixture_bytes("tar/gnu-multivolume-middle.tar");
    cut.resize(5000);
    Harness hx(&arc_format_tar, cut);
    int end = -1;
    EXPECT_EQ(hx.extract_all(&end).size(), 1u);
    EXPECT_EQ(end, ARCERR_UNEXPECTED_EOF);
}

// The regular files GNU tar extracts from a fixture into dir (a second
// volume fails on the file it continues, after writing the others).
std::set<std::string> gnu_regular_files(const std::string& fixture, const std::string& dir) {
    std::system(("tar -xf '" + fixture_path(fixture) + "' -C '" + dir + "' 2>/dev/null").c_str());
    Bytes out = ulmtest::tool_output("cd '" + dir + "' && find . -type f | sed 's|^\\./||'");
    std::set<std::string> files;
    std::string line;
    for (uint8_t c : out) {
        if (c != '\n') {
            line.push_back(static_cast<char>(c));
            continue;
        }
        files.insert(line);
        line.clear();
    }
    return files;
}

TEST(Tar, EntryTypesOfGnuTarAreSkippedAndTheListingGoesOn) {
    // Incremental directories ('D', one under a long name) list as
    // directories, their lists of names skipped; a long-named FIFO is passed
    // over. Every file GNU tar extracts is listed with its own name and
    // bytes.
    const std::string lname(110, 'l');
    struct Case {
        const char* file;
        std::set<std::string> files;
        std::set<std::string> dirs;
        bool marked;
    } cases[] = {
        {"gnu-incremental.tar",
         {"dir/hello.txt", "dir/zz-after.txt", "dir/sub/deep.txt", lname + "/x.txt"},
         {"", "dir/", "dir/sub/", lname + "/"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Harness hx(&arc_format_tar, pkgtest::fixture_bytes(std::string("tar/") + c.file));
        int end = -1;
        auto items = hx.extract_all(&end);
        EXPECT_EQ(end, 0);
        const std::string dir = ulmtest::temp_dir();
        EXPECT_EQ(gnu_regular_files(c.file, dir), c.files);
        std::set<std::string> files, dirs;
        bool marked = false;
        for (auto& it : items) {
            // GNU tar names the members of a dump of "." with a leading "./".
            std::string name = it.l.name();
            if (name.rfind("./", 0) == 0) name.erase(0, 2);
            marked = marked || it.l.status == ARCERR_MALFORMED_HEADER;
            if (it.l.m.kind == ARCKIND_DIR) {
                EXPECT_EQ(it.l.m.size, 0u);
                dirs.insert(name);
                continue;
            }
            EXPECT_EQ(it.l.m.kind, uint64_t{ARCKIND_FILE}) << name;
            files.insert(name);
            EXPECT_EQ(it.rc, 0) << name;
            EXPECT_EQ(it.bytes, ulmtest::read_file(dir + "/" + name)) << name;
        }
        EXPECT_EQ(marked, c.marked);
        EXPECT_EQ(files, c.files);
        EXPECT_EQ(dirs, c.dirs);
    }
}

// ---- Hand-made archives -----------------------------------------------------

struct ListCase {
    const char* what;
    Bytes archive;
    std::vector<std::string> names;
    std::vector<uint64_t> sizes;
    std::vector<uint64_t> kinds;
    std::vector<int> statuses;
    int end;
};

std::vector<ListCase> list_cases() {
    std::vector<ListCase> cs;
    {
        Bytes a;
        append(a, header({"a.txt", 3}));
        append_data(a, "abc");
        a.resize(a.size() + 512, 0);  // a lone zero block
        append(a, header({"b.txt", 0}));
        cs.push_back({"lone zero block", finish(a), {"a.txt", "b.txt"}, {3, 0}, {1, 1}, {0, 100}, 0});
    }
    {
        Bytes a;
        append(a, Bytes(512, 'z'));  // no header at all
        append(a, header({"a.txt", 1}));
        append_data(a, "x");
        cs.push_back({"garbage block", finish(a), {"a.txt"}, {1}, {1}, {100}, 0});
    }
    {
        Hdr h{"bad.txt", 5};
        h.bad_checksum = true;
        Bytes a;
        append(a, header(h));
        append_data(a, std::string(700, 'q'));  // two blocks up to the next header
        append(a, header({"next.txt", 0}));
        cs.push_back({"bad checksum resyncs", finish(a), {"bad.txt", "next.txt"}, {1024, 0}, {1, 1}, {100, 0}, 0});
    }
    {
        Hdr h{"ignored", 0, 'x'};
        std::string rec = pax_record("path=" + std::string(6000, 'p'));
        h.size = rec.size();
        Bytes a;
        append(a, header(h));
        append_data(a, rec);
        append(a, header({"kept.txt", 2}));
        append_data(a, "hi");
        cs.push_back({"pax over 5120 bytes names the member", finish(a), {std::string(ARC_NAME_MAX - 1, 'p')}, {2},
                      {1}, {0}, 0});
    }
    {
        std::string rec = pax_record("linkpath=target/file") + pax_record("mtime=1.5");
        Hdr h{"pax", rec.size(), 'x'};
        Bytes a;
        append(a, header(h));
        append_data(a, rec);
        append(a, header({"link", 0, '2', std::string("ustar\0" "00", 8), "short"}));
        cs.push_back({"pax linkpath names the member", finish(a), {"target/file"}, {0}, {4}, {0}, 0});
    }
    {
        std::string rec = pax_record("size=5") + pax_record("path=long/" + std::string(150, 'n'));
        Hdr h{"pax", rec.size(), 'x'};
        Bytes a;
        append(a, header(h));
        append_data(a, rec);
        append(a, header({"short", 999}));  // the pax size wins, also for the skip
        append_data(a, "12345");
        append(a, header({"after", 0}));
        cs.push_back({"pax path and size", finish(a), {"long/" + std::string(150, 'n'), "after"}, {5, 0}, {1, 1},
                      {0, 0}, 0});
    }
    {
        Bytes a;
        append(a, header({"././@LongLink", 7, 'K', std::string("ustar  \0", 8)}));
        append_data(a, std::string("from-K\0", 7));
        append(a, header({"././@LongLink", 7, 'L', std::string("ustar  \0", 8)}));
        append_data(a, std::string("from-L\0", 7));
        append(a, header({"x", 0, '2', std::string("ustar  \0", 8), "y"}));
        cs.push_back({"K before L names after K", finish(a), {"from-K"}, {0}, {4}, {0}, 0});
    }
    {
        Bytes a;
        append(a, header({"adir/", 0, '0'}));
        append(a, header({"sym", 0, '2', std::string("ustar\0" "00", 8), "target", "pre/fix"}));
        cs.push_back({"slash name and prefixed link", finish(a), {"adir/", "pre/fix/target"}, {0, 0}, {2, 4}, {0, 0},
                      0});
    }
    {
        // Old GNU headers keep times at 345; whatever is there prefixes the name.
        Hdr h{"file", 0, '0', std::string("ustar  \0", 8), "", "gnu"};
        Hdr v7{"plain", 0, '0', std::string(8, '\0'), "", "ignored"};
        Bytes a;
        append(a, header(h));
        append(a, header(v7));
        cs.push_back({"GNU bytes at 345 prefix the name", finish(a), {"gnu/file", "plain"}, {0, 0}, {1, 1}, {0, 0}, 0});
    }
    {
        // ...unless they are the access and change times of an incremental dump.
        Hdr h{"file", 0, '0', std::string("ustar  \0", 8)};
        h.raw.push_back({345, std::string("14544676445\0" "14544676446\0", 24)});
        cs.push_back({"GNU times at 345 are no prefix", finish(header(h)), {"file"}, {0}, {1}, {0}, 0});
    }
    {
        Bytes a;
        append(a, header({"../../etc/passwd", 1}));
        append_data(a, "r");
        cs.push_back({"names are made safe", finish(a), {"etc/passwd"}, {1}, {1}, {0}, 0});
    }
    {
        Hdr h{"huge", 0};
        // Base-256 size whose rounding would wrap into a backward seek.
        std::string f(12, '\xff');
        f[0] = '\x80';
        h.raw.push_back({124, f});
        Bytes a;
        append(a, header({"first", 0}));
        append(a, header(h));
        cs.push_back({"base-256 size too large", finish(a), {"first"}, {0}, {1}, {0}, ARCERR_BAD_HEADER});
    }
    {
        Hdr h{"big", 0};
        std::string f(12, '\0');
        f[0] = '\x80';
        f[11] = 3;
        h.raw.push_back({124, f});
        Bytes a;
        append(a, header(h));
        append_data(a, "abc");
        cs.push_back({"base-256 size", finish(a), {"big"}, {3}, {1}, {0}, 0});
    }
    {
        Hdr h{"bad-size", 0};
        h.raw.push_back({124, std::string("0000000008\0", 12)});
        cs.push_back({"non-octal size", finish(header(h)), {}, {}, {}, {}, ARCERR_BAD_HEADER});
    }
    {
        Hdr h{"d", 0, '5'};
        h.raw.push_back({124, std::string("zz\0", 3)});
        cs.push_back({"directory without a size", finish(header(h)), {"d"}, {0}, {2}, {0}, 0});
    }
    for (char t : {'A', 'y', '\xff'}) {
        Bytes a;
        append(a, header({"ok", 0}));
        append(a, header({"vol", 600, t}));
        append_data(a, std::string(600, 'v'));
        append(a, header({"after", 1}));
        append_data(a, "a");
        cs.push_back({"unknown typeflag is passed over", finish(a), {"ok", "after"}, {0, 1}, {1, 1}, {0, 100}, 0});
    }
    {
        // A volume label is passed over quietly; a file continued from the
        // previous volume is a member of its own.
        Bytes a;
        append(a, header({"label", 0, 'V'}));
        append(a, header({"big", 600, 'M'}));
        append_data(a, std::string(600, 'v'));
        append(a, header({"after", 1}));
        append_data(a, "a");
        cs.push_back({"GNU volume headers", finish(a), {"big", "after"}, {600, 1}, {1, 1}, {0, 0}, 0});
    }
    {
        // The long name belonged to the entry passed over.
        Bytes a;
        append(a, header({"././@LongLink", 8, 'L', std::string("ustar  \0", 8)}));
        append_data(a, std::string("long-6/\0", 8));
        append(a, header({"long-6", 0, '6', std::string("ustar  \0", 8)}));
        append(a, header({"next", 0}));
        cs.push_back({"a passed-over entry keeps its long name", finish(a), {"next"}, {0}, {1}, {0}, 0});
    }
    {
        // GNU's incremental directory: a directory named by its long name,
        // its listing of names skipped.
        Bytes a;
        append(a, header({"././@LongLink", 8, 'L', std::string("ustar  \0", 8)}));
        append_data(a, std::string("long-d/\0", 8));
        append(a, header({"long-d", 600, 'D', std::string("ustar  \0", 8)}));
        append_data(a, std::string(600, 'Y'));
        append(a, header({"next", 0}));
        cs.push_back({"incremental directory", finish(a), {"long-d/", "next"}, {0, 0}, {2, 1}, {0, 0}, 0});
    }
    {
        // A device holds no data: the blocks its size field covers are read
        // as headers, and those that are none passed over as damage (which
        // still reaches the member a reader skipping them would).
        Bytes a;
        append(a, header({"fifo", 0, '6'}));
        append(a, header({"gone", 600, '4'}));
        append_data(a, std::string(600, 'g'));
        append(a, header({"real", 0}));
        cs.push_back({"special entries are passed over", finish(a), {"real"}, {0}, {1}, {100}, 0});
    }
    for (char t : {'2', '3', '4', '6'}) {
        // ...and a member there is listed.
        Bytes a;
        append(a, header({"no-data", 1024, t, std::string("ustar\0" "00", 8), "target"}));
        append(a, header({"inside", 3}));
        append_data(a, "abc");
        append(a, header({"after", 0}));
        std::vector<std::string> names = {"inside", "after"};
        std::vector<uint64_t> kinds = {1, 1};
        if (t == '2') {
            names.insert(names.begin(), "target");
            kinds.insert(kinds.begin(), ARCKIND_LINK);
        }
        cs.push_back({"header-only entry with a size", finish(a), names, std::vector<uint64_t>(names.size() - 2, 0),
                      kinds, std::vector<int>(names.size(), 0), 0});
        cs.back().sizes.insert(cs.back().sizes.end(), {3, 0});
    }
    return cs;
}

TEST(Tar, HandMadeListings) {
    for (const ListCase& c : list_cases()) {
        SCOPED_TRACE(c.what);
        Harness hx(&arc_format_tar, c.archive);
        int end = -1;
        auto all = hx.list(&end);
        ASSERT_EQ(all.size(), c.names.size());
        for (size_t i = 0; i < all.size(); ++i) {
            EXPECT_EQ(all[i].name(), c.names[i]);
            EXPECT_EQ(all[i].m.size, c.sizes[i]);
            EXPECT_EQ(all[i].m.kind, c.kinds[i]);
            EXPECT_EQ(all[i].status, c.statuses[i]);
        }
        EXPECT_EQ(end, c.end);
    }
}

TEST(Tar, PaxSizedMemberExtractsItsPaxSize) {
    std::string rec = pax_record("size=5");
    Bytes a;
    append(a, header({"pax", rec.size(), 'x'}));
    append_data(a, rec);
    append(a, header({"m", 999}));
    append_data(a, "12345");
    Harness hx(&arc_format_tar, finish(a));
    auto all = hx.list();
    ASSERT_EQ(all.size(), 1u);
    Bytes out;
    EXPECT_EQ(hx.extract(all[0], &out), 0);
    EXPECT_EQ(std::string(out.begin(), out.end()), "12345");
}

// An old GNU sparse header with the given pairs (offset, count).
Bytes sparse_archive(uint64_t real, const std::vector<std::pair<uint64_t, uint64_t>>& pairs, const std::string& stored,
                     const std::string& cont = "") {
    Hdr h{"sp", stored.size(), 'S', std::string("ustar  \0", 8)};
    for (size_t i = 0; i < pairs.size() && i < 4; ++i) {
        char f[25] = {};
        std::snprintf(f, 13, "%011llo", static_cast<unsigned long long>(pairs[i].first));
        std::snprintf(f + 12, 13, "%011llo", static_cast<unsigned long long>(pairs[i].second));
        h.raw.push_back({static_cast<uint32_t>(386 + 24 * i), std::string(f, 24)});
    }
    char rs[13] = {};
    std::snprintf(rs, 13, "%011llo", static_cast<unsigned long long>(real));
    h.raw.push_back({483, std::string(rs, 12)});
    if (!cont.empty()) h.raw.push_back({369, cont});
    Bytes a = header(h);
    append_data(a, stored);
    return finish(a);
}

TEST(Tar, SparseMaps) {
    struct Case {
        const char* what;
        Bytes archive;
        int rc;
        std::string want;
    };
    std::vector<Case> cs = {
        {"tail pair ends the file with a zero byte", sparse_archive(10, {{2, 3}, {10, 0}}, "abc"), 0,
         std::string("\0\0abc\0\0\0\0\0", 10)},
        {"pairs must ascend", sparse_archive(10, {{5, 2}, {1, 2}}, "abcd"), ARCERR_BAD_DATA,
         std::string(7, '\0').replace(5, 2, "ab")},
        {"continued from another volume", sparse_archive(10, {{0, 2}}, "ab", "00000000001"), ARCERR_BAD_FORMAT, ""},
        {"map beyond the real size", sparse_archive(10, {{1u << 30, 0}}, ""), ARCERR_BAD_DATA, ""},
        {"no closing pair: zeros up to the real size", sparse_archive(10, {{2, 3}}, "abc"), 0,
         std::string("\0\0abc\0\0\0\0\0", 10)},
        // The stored runs must account for what is stored, no more, no less.
        {"counts beyond what is stored", sparse_archive(10, {{2, 5}}, "abc"), ARCERR_BAD_DATA,
         std::string("\0\0abc\0\0\0\0\0", 10)},
        {"stored bytes no run takes", sparse_archive(10, {{2, 2}}, "abc"), ARCERR_BAD_DATA,
         std::string("\0\0ab\0\0\0\0\0\0", 10)},
    };
    for (const Case& c : cs) {
        SCOPED_TRACE(c.what);
        Harness hx(&arc_format_tar, c.archive);
        auto all = hx.list();
        ASSERT_EQ(all.size(), 1u);
        Bytes out;
        EXPECT_EQ(hx.extract(all[0], &out), c.rc);
        EXPECT_EQ(std::string(out.begin(), out.end()), c.want);
    }
}

TEST(Tar, SparseTailByteIsChargedLikeAnyWrittenByte) {
    // Ten bytes expanded: a hole, "abc", a hole and the zero byte that ends
    // the file. The limit holds for that last byte too.
    struct Case {
        int64_t limit;
        int rc;
    };
    for (const Case& c : {Case{9, ARCERR_SIZE_LIMIT}, Case{10, ARCERR_SIZE_LIMIT}, Case{11, 0}}) {
        SCOPED_TRACE(c.limit);
        Harness hx(&arc_format_tar, sparse_archive(10, {{2, 3}, {10, 0}}, "abc"));
        auto all = hx.list();
        ASSERT_EQ(all.size(), 1u);
        hx.handle()->ctx.progress.limit = c.limit;
        Bytes out;
        EXPECT_EQ(hx.extract(all[0], &out), c.rc);
        EXPECT_LE(static_cast<int64_t>(out.size()), c.limit);
        if (c.rc == 0) EXPECT_EQ(std::string(out.begin(), out.end()), std::string("\0\0abc\0\0\0\0\0", 10));
    }
}

TEST(Tar, ExtendedSparseMapFromExtensionBlocks) {
    // 30 one-byte runs: 4 pairs in the header, 26 in two extension blocks.
    std::vector<std::pair<uint64_t, uint64_t>> pairs;
    std::string stored;
    for (int i = 0; i < 30; ++i) {
        pairs.push_back({static_cast<uint64_t>(i * 3), 1});
        stored.push_back(static_cast<char>('a' + i % 26));
    }
    Hdr h{"sp", stored.size(), 'S', std::string("ustar  \0", 8)};
    auto num = [](uint64_t v) {
        char f[13] = {};
        std::snprintf(f, 13, "%011llo", static_cast<unsigned long long>(v));
        return std::string(f, 12);
    };
    for (int i = 0; i < 4; ++i) {
        h.raw.push_back({static_cast<uint32_t>(386 + 24 * i), num(pairs[i].first)});
        h.raw.push_back({static_cast<uint32_t>(398 + 24 * i), num(pairs[i].second)});
    }
    h.raw.push_back({482, std::string(1, '\1')});
    h.raw.push_back({483, num(90)});
    Bytes a = header(h);
    for (int blk = 0; blk < 2; ++blk) {
        Bytes e(512, 0);
        for (int j = 0; j < 21; ++j) {
            int k = 4 + blk * 21 + j;
            if (k >= 30) break;
            std::memcpy(&e[24 * j], num(pairs[k].first).data(), 12);
            std::memcpy(&e[24 * j + 12], num(pairs[k].second).data(), 12);
        }
        e[504] = blk == 0 ? 1 : 0;
        append(a, e);
    }
    append_data(a, stored);
    append(a, header({"after", 0}));
    Harness hx(&arc_format_tar, finish(a));
    auto all = hx.list();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].name(), "after");
    Bytes out;
    ASSERT_EQ(hx.extract(all[0], &out), 0);
    // The real size, 90: the hole after the last run runs to it.
    ASSERT_EQ(out.size(), 90u);
    for (int i = 0; i < 30; ++i) EXPECT_EQ(out[i * 3], static_cast<uint8_t>('a' + i % 26));
    EXPECT_EQ(out[89], 0);
}

// GNU's pax sparse members built by hand: the map in the records (0.0 pairs,
// 0.1 list) or at the start of the data (1.0); "abcd" stored at 4 of 12.
TEST(Tar, PaxSparseMaps) {
    const std::string want = std::string(4, '\0') + "abcd" + std::string(4, '\0');
    struct Case {
        const char* what;
        std::string records;
        std::string data;
        int rc;
        std::string out;
    } cases[] = {
        {"0.0 pairs", pax_record("GNU.sparse.size=12") + pax_record("GNU.sparse.offset=4") +
                          pax_record("GNU.sparse.numbytes=4"), "abcd", 0, want},
        {"0.1 list", pax_record("GNU.sparse.size=12") + pax_record("GNU.sparse.map=4,4"), "abcd", 0, want},
        {"1.0 map in the data", pax_record("GNU.sparse.major=1") + pax_record("GNU.sparse.minor=0") +
                                    pax_record("GNU.sparse.realsize=12"),
         std::string("1\n4\n4\n") + std::string(512 - 6, '\0') + "abcd", 0, want},
        {"0.1 offset without its count", pax_record("GNU.sparse.size=12") + pax_record("GNU.sparse.map=4,4,8"),
         "abcd", ARCERR_BAD_DATA, ""},
        {"0.0 count without its offset", pax_record("GNU.sparse.size=12") + pax_record("GNU.sparse.numbytes=4"),
         "abcd", ARCERR_BAD_DATA, ""},
        {"1.0 map that is no map", pax_record("GNU.sparse.major=1") + pax_record("GNU.sparse.minor=0") +
                                       pax_record("GNU.sparse.realsize=12"),
         "x\n4\n4\n", ARCERR_BAD_DATA, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string records = c.records + pax_record("GNU.sparse.name=real.bin");
        Bytes a;
        append(a, header({"PaxHeaders/s", records.size(), 'x'}));
        append_data(a, records);
        append(a, header({"GNUSparseFile.1/real.bin", c.data.size()}));
        append_data(a, c.data);
        append(a, header({"after", 0}));
        Harness hx(&arc_format_tar, finish(a));
        int end = -1;
        auto all = hx.list(&end);
        EXPECT_EQ(end, 0);
        ASSERT_EQ(all.size(), 2u);
        EXPECT_EQ(all[0].name(), "real.bin");
        EXPECT_EQ(all[0].m.size, 12u);
        EXPECT_EQ(all[1].name(), "after");
        Bytes out;
        EXPECT_EQ(hx.extract(all[0], &out), c.rc);
        EXPECT_EQ(std::string(out.begin(), out.end()), c.out);
    }
}

TEST(Tar, TruncatedLongNameIsShortRead) {
    Bytes a = header({"././@LongLink", 2000, 'L', std::string("ustar  \0", 8)});
    append_data(a, std::string(100, 'n'));
    Harness hx(&arc_format_tar, a);
    int end = -1;
    EXPECT_TRUE(hx.list(&end).empty());
    EXPECT_EQ(end, ARCERR_UNEXPECTED_EOF);
}

TEST(Tar, FailedAllocationsEndCleanly) {
    std::string rec = pax_record("path=p");
    Bytes a;
    append(a, header({"pax", rec.size(), 'x'}));
    append_data(a, rec);
    append(a, header({"m", 1}));
    append_data(a, "1");
    Bytes arc = finish(a);
    for (uint64_t n = 1; n <= 4; ++n) {
        Harness hx(&arc_format_tar, arc);
        hx.host().faults().fail_alloc_at = n;
        int end = -1;
        auto all = hx.list(&end);
        if (all.empty()) EXPECT_EQ(end, ARCERR_NO_MEMORY) << n;
        for (auto& l : all) {
            Bytes out;
            int rc = hx.extract(l, &out);
            EXPECT_TRUE(rc == 0 || rc == ARCERR_NO_MEMORY) << rc;
        }
    }
}

}  // namespace
