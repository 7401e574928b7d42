// Cabinets through the module's API, as the host sees them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "cab_builder.h"
#include "support/damage_judge.h"
#include "support/module_env.h"
#include "support/pe_builder.h"
#include "support/shell.h"

namespace {

class CabApi : public ulmtest::ModuleTest {};

std::vector<uint8_t> src(const std::string& rel) { return ulmtest::read_file(ulmtest::fixture("cab/src/" + rel)); }

TEST_F(CabApi, FixtureCabinetsListAndExtract) {
    struct Want {
        const char* name;
        const char* src;
    };
    const std::vector<Want> gcab = {{"a.txt", "a.txt"}, {"sub\\big.txt", "sub/big.txt"}, {"empty.txt", "empty.txt"}};
    const std::vector<Want> lzx = {
        {"a.txt", "a.txt"}, {"big.txt", "sub/big.txt"}, {"empty.txt", "empty.txt"}, {"calls.bin", "calls.bin"}};
    const std::pair<const char*, std::vector<Want>> cases[] = {
        {"stored.cab", gcab}, {"mszip.cab", gcab}, {"lzx.cab", lzx}};
    for (const auto& [file, want] : cases) {
        int err = 0;
        arc_handle_t* h = open_path(ulmtest::fixture(std::string("cab/") + file), 0, &err);
        ASSERT_NE(h, nullptr) << file << " " << err;
        int end = -1;
        auto all = extract_all(h, &end);
        EXPECT_EQ(end, 0);
        ASSERT_EQ(all.size(), want.size()) << file;
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(all[i].member.name, want[i].name) << file;
            EXPECT_EQ(all[i].member.flags, uint32_t(ARCFLAG_CACHE));
            EXPECT_EQ(all[i].rc, 0) << file << " " << i;
            EXPECT_EQ(all[i].bytes, src(want[i].src)) << file << " " << i;
        }
        // Backwards: each member again, from the copy window or decoded anew.
        for (size_t i = want.size(); i-- > 0;) {
            std::vector<uint8_t> got;
            EXPECT_EQ(extract(h, i, &got), 0) << file << " " << i;
            EXPECT_EQ(got, src(want[i].src)) << file << " " << i;
        }
    }
}

TEST_F(CabApi, DetectedAndNamesConfinedOnDisk) {
    auto data = cabtest::pattern(100, 1);
    std::vector<cabtest::BFile> files = {{"..\\..\\escape.txt", 40, 0, 0}, {"dir\\in.txt", 60, 40, 0}};
    auto cab = cabtest::build_cab({cabtest::stored_folder(data)}, files);
    EXPECT_EQ(detect_bytes(cab), int(ARCTYPE_CAB));
    arc_handle_t* h = open_bytes(cab);
    ASSERT_NE(h, nullptr);
    std::string root = ulmtest::temp_dir();
    std::string out = root + "/out";
    host().set_extract_root(out);
    int err = 0;
    for (arc_member_t* m = api()->first_member(h, &err); m; m = api()->next_member(h, &err)) {
        arc_member_info_t* info = api()->get_member_info(m);
        ASSERT_NE(info, nullptr);
        std::string name(info->name, info->name_len);
        EXPECT_EQ(api()->extract_to_path(h, m, out.c_str(), name.c_str()), 0) << name;
    }
    struct stat st;
    EXPECT_EQ(::stat((out + "/escape.txt").c_str(), &st), 0);
    EXPECT_EQ(::stat((out + "/dir/in.txt").c_str(), &st), 0);
    EXPECT_NE(::stat((root + "/escape.txt").c_str(), &st), 0);
}

TEST_F(CabApi, SelfExtractorDetectedListedAndExtracted) {
    auto data = cabtest::pattern(5000, 2);
    auto cab = cabtest::build_cab({cabtest::stored_folder(data)}, cabtest::files_over({2000, 3000}));
    ulmtest::PeSpec spec;
    spec.sections = {{".text", 0x1000, 0x200, 0x400, 0x200}};
    auto sfx = ulmtest::make_pe(spec);
    // The overlay at 0x600: a u32 length, then the cabinet behind it.
    sfx.resize(0x608 + cab.size(), 0);
    sfx[0x600] = 4;
    std::copy(cab.begin(), cab.end(), sfx.begin() + 0x608);
    EXPECT_EQ(detect_bytes(sfx), int(ARCTYPE_CAB_SFX));
    arc_handle_t* h = open_bytes(sfx);
    ASSERT_NE(h, nullptr);
    int end = -1;
    auto all = extract_all(h, &end);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].rc, 0);
    EXPECT_EQ(all[1].bytes, std::vector<uint8_t>(data.begin() + 2000, data.end()));
}

// Damaged cabinets are never called whole: a data block whose checksum does
// not match damages the members whose bytes come from it, and a header whose
// records cannot be read ends the listing with its error.
class CabDamage : public ulmtest::DamageTest {
protected:
    // Opens the damaged fixture cab/FILE, which cabextract -t rejects.
    arc_handle_t* open_damaged(const std::string& file) {
        const std::string path = ulmtest::fixture("cab/" + file);
        if (ulmtest::run_tool("command -v cabextract >/dev/null"))
            EXPECT_FALSE(ulmtest::run_tool("cabextract -q -t '" + path + "' >/dev/null 2>&1")) << file;
        int err = -1;
        arc_handle_t* h = open_path(path, 0, &err);
        EXPECT_NE(h, nullptr) << err;
        return h;
    }
};

// gcab's cabinets with one bit changed in their second data block (make.sh):
// both blocks still decode to their full size. sub/big.txt takes bytes of
// that block and is damaged, written whole as it decoded; a.txt lies in the
// first block and comes out whole, and so does the empty member after the
// bad block. cabextract -t finds both copies damaged.
TEST_F(CabDamage, AMemberOfABadBlockIsDamagedTheOthersWhole) {
    for (const char* file : {"stored-bad-block.cab", "mszip-bad-block.cab"}) {
        SCOPED_TRACE(file);
        arc_handle_t* h = open_damaged(file);
        ASSERT_NE(h, nullptr);
        int end = -1;
        const std::vector<Extracted> all = extract_all(h, &end);
        EXPECT_EQ(end, 0);
        ASSERT_EQ(all.size(), 3u);
        EXPECT_EQ(all[0].rc, 0);
        EXPECT_EQ(all[0].bytes, src("a.txt"));
        EXPECT_EQ(all[1].rc, ARCERR_BAD_DATA);
        const std::vector<uint8_t> big = src("sub/big.txt");
        ASSERT_EQ(all[1].bytes.size(), big.size());
        EXPECT_NE(all[1].bytes, big);
        EXPECT_EQ(all[2].rc, 0);
        EXPECT_TRUE(all[2].bytes.empty());
        // Taken again out of order, each member answers the same.
        std::vector<uint8_t> again;
        EXPECT_EQ(extract(h, 1, &again), ARCERR_BAD_DATA);
        EXPECT_EQ(extract(h, 0, &again), 0);
        EXPECT_EQ(again, src("a.txt"));
    }
}

// A copy of a cabinet with the bytes at the given offsets set.
std::vector<uint8_t> with_bytes(const std::vector<uint8_t>& good,
                                std::initializer_list<std::pair<size_t, uint8_t>> bytes) {
    std::vector<uint8_t> b = good;
    for (auto [at, v] : bytes) b[at] = v;
    return b;
}

// gcab's cabinet with its header made to point nowhere: the listing ends
// with the header's error, after the members it could read.
TEST_F(CabDamage, AHeaderWhoseRecordsCannotBeReadEndsTheListingWithIt) {
    const std::vector<uint8_t> good = ulmtest::fixture_bytes("cab/mszip.cab");
    const uint32_t files_at = good[16] | good[17] << 8;
    auto with = [&](std::initializer_list<std::pair<size_t, uint8_t>> bytes) { return with_bytes(good, bytes); };
    struct {
        const char* what;
        std::vector<uint8_t> cab;
        size_t members;
    } cases[] = {
        {"first file record past the end", with({{19, 0x7F}}), 0},
        {"first file record inside the header", with({{16, 36}, {17, 0}}), 0},
        {"no room for a folder record", with({{16, 40}, {17, 0}}), 0},
        {"no files", with({{28, 0}, {29, 0}}), 0},
        {"more files than records", with({{29, 0x01}}), 3},
        {"cut inside the file records", std::vector<uint8_t>(good.begin(), good.begin() + files_at + 24), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        arc_handle_t* h = open_bytes(c.cab, ARCTYPE_CAB);
        ASSERT_NE(h, nullptr);
        int end = -1;
        const auto listed = list(h, &end);
        EXPECT_EQ(end, ARCERR_BAD_HEADER);
        EXPECT_GE(listed.size(), c.members);
        close(h);
    }
}

// Where gcab's cabinet keeps its structures: CFHEADER at 0 (36 bytes, no
// reserve or set names), the CFFOLDER records up to the first CFFILE, and the
// CFFILE records up to the first data block.
struct CabRegions {
    size_t folders_at = 36, files_at = 0, data_at = 0;
    std::vector<size_t> nuls;  // the NUL that ends each name
};

CabRegions regions_of(const std::vector<uint8_t>& cab) {
    auto u16 = [&](size_t at) { return size_t(cab[at] | cab[at + 1] << 8); };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    CabRegions r;
    r.files_at = u32(16);
    r.data_at = u32(r.folders_at);  // gcab's one folder
    for (size_t at = r.files_at, i = 0; i < u16(28); ++i) {
        at = std::find(cab.begin() + long(at) + 16, cab.end(), 0) - cab.begin();
        r.nuls.push_back(at++);
    }
    return r;
}

// gcab's cabinet with the structure damaged as the walk can see it: an entry
// whose folder index names no folder, a name whose NUL is lost, a header
// count the records do not fill. Each is told by the listing (on the member,
// where the walk stops, or at its end), and what can be read is listed:
// before, such an entry vanished with "o.k.".
TEST_F(CabDamage, EntriesAndCountsTheStructureDoesNotHoldAreTold) {
    const std::vector<uint8_t> good = ulmtest::fixture_bytes("cab/mszip.cab");
    const CabRegions r = regions_of(good);
    auto with = [&](std::initializer_list<std::pair<size_t, uint8_t>> bytes) { return with_bytes(good, bytes); };
    struct {
        const char* what;
        std::vector<uint8_t> cab;
        size_t members;
        int bad_member;  // the member listed (and extracted) with ARCERR_BAD_HEADER, or -1
        int end;
    } cases[] = {
        {"a.txt's folder index 0 made 256", with({{r.files_at + 9, 1}}), 3, 0, 0},
        {"a.txt's folder index made the folder count", with({{r.files_at + 8, 1}}), 3, 0, 0},
        {"the last name's NUL changed", with({{r.nuls[2], 'X'}}), 3, 2, 0},
        {"file count 3 made 4", with({{28, 4}}), 3, -1, ARCERR_BAD_HEADER},
        {"file count 3 made 2", with({{28, 2}}), 2, -1, ARCERR_MALFORMED_HEADER},
        {"folder count 1 made 0", with({{26, 0}}), 3, -1, ARCERR_MALFORMED_HEADER},
        {"folder count 1 made 2", with({{26, 2}}), 3, -1, ARCERR_MALFORMED_HEADER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        arc_handle_t* h = open_bytes(c.cab, ARCTYPE_CAB);
        ASSERT_NE(h, nullptr);
        int end = -1;
        const std::vector<Extracted> all = extract_all(h, &end);
        close(h);
        EXPECT_EQ(end, c.end);
        ASSERT_EQ(all.size(), c.members);
        for (size_t i = 0; i < all.size(); ++i) {
            SCOPED_TRACE(all[i].member.name);
            const bool bad = int(i) == c.bad_member;
            EXPECT_EQ(all[i].member.status, bad ? ARCERR_BAD_HEADER : 0);
            // The other members come out whole, the bad one as its record says.
            if (!bad) EXPECT_EQ(all[i].rc, 0);
        }
        if (c.bad_member == 0) EXPECT_EQ(all[0].rc, ARCERR_BAD_HEADER);
    }
    // A first name whose NUL is changed swallows the start of the next
    // record: the walk is out of step, and says so on the member it misreads.
    arc_handle_t* h = open_bytes(with({{r.nuls[0], 'X'}}), ARCTYPE_CAB);
    ASSERT_NE(h, nullptr);
    int end = -1;
    const auto listed = list(h, &end);
    close(h);
    EXPECT_TRUE(end != 0 || std::any_of(listed.begin(), listed.end(), [](const ulmtest::Member& m) {
                    return m.status != 0;
                }));
}

// Every byte of gcab's CFHEADER, CFFOLDER and CFFILE records changed in turn
// (each byte changed as the damage judge changes it): no copy that
// cabextract -t rejects is listed and extracted whole with every member the
// original lists. A copy cabextract takes too (a changed date, a name or a
// size the cabinet holds no check over) is counted apart.
TEST_F(CabDamage, EveryByteOfTheRecordsChangedInTurnIsTold) {
    if (!ulmtest::run_tool("command -v cabextract >/dev/null")) GTEST_SKIP() << "cabextract is not installed";
    for (const char* f : {"cab/stored.cab", "cab/mszip.cab", "cab/big-first.cab"}) {
        const std::vector<uint8_t> good = ulmtest::fixture_bytes(f);
        const CabRegions r = regions_of(good);
        const std::pair<const char*, std::pair<size_t, size_t>> parts[] = {
            {"CFHEADER", {0, r.folders_at}}, {"CFFOLDER", {r.folders_at, r.files_at}}, {"CFFILE", {r.files_at, r.data_at}}};
        for (const auto& [part, span] : parts) {
            ulmtest::DamagePlan plan;
            plan.cuts = 0;
            plan.headers_checked = true;
            plan.peer = "cabextract -q -t";
            for (size_t at = span.first; at < span.second; ++at) plan.flips_at.push_back(at);
            const ulmtest::DamageTally t = judge_damage(f, ARCTYPE_CAB, plan);
            std::printf("%s %s: %d taken by cabextract too\n", f, part, t.peer_took);
            ulmtest::expect_none_called_whole(t, std::string(f) + " " + part);
        }
    }
}

// gcab's cabinet at the start of a file of more than 4 GiB (sparse, made
// here): cabextract lists its files, this reader's walk reaches no further
// than 4 GiB and says so, instead of "0 members, o.k.".
TEST_F(CabDamage, AFileBeyondTheReadersLimitEndsWithTheLimit) {
    const std::string path = ulmtest::temp_dir() + "/big.cab";
    ulmtest::write_file(path, ulmtest::fixture_bytes("cab/mszip.cab"));
    std::error_code ec;
    std::filesystem::resize_file(path, (uint64_t{1} << 32) + 4096, ec);
    if (ec) GTEST_SKIP() << "no sparse file of 4 GiB here: " << ec.message();
    arc_handle_t* h = open_path(path, ARCTYPE_CAB);
    ASSERT_NE(h, nullptr);
    int end = -1;
    EXPECT_TRUE(list(h, &end).empty());
    EXPECT_EQ(end, ARCERR_SIZE_LIMIT);
    close(h);
    std::filesystem::remove(path, ec);
}

// lzxcab.py's cabinet (it stores no block checksums) cut by its last byte
// and with a byte of its second data block's LZX bits changed (make.sh);
// cabextract -t rejects both. The cut block is a cut: the members before it
// are whole and calls.bin keeps the bytes before it. The changed byte
// damages what its frame and the frames after it give.
TEST_F(CabDamage, LzxCutOrChangedIsTold) {
    const std::vector<std::string> names = {"a.txt", "sub/big.txt", "empty.txt", "calls.bin"};
    for (const char* file : {"lzx-cut.cab", "lzx-bad-byte.cab"}) {
        SCOPED_TRACE(file);
        arc_handle_t* h = open_damaged(file);
        ASSERT_NE(h, nullptr);
        const std::vector<Extracted> all = extract_all(h);
        close(h);
        ASSERT_EQ(all.size(), names.size());
        size_t failed = 0;
        for (size_t i = 0; i < all.size(); ++i) {
            SCOPED_TRACE(names[i]);
            const std::vector<uint8_t> want = src(names[i]);
            if (all[i].rc == ARCERR_OK) {
                EXPECT_EQ(all[i].bytes, want);
                continue;
            }
            ++failed;
            ASSERT_LE(all[i].bytes.size(), want.size());
            if (std::string(file) == "lzx-cut.cab") {
                EXPECT_EQ(all[i].rc, ARCERR_UNEXPECTED_EOF);
                EXPECT_EQ(all[i].bytes, std::vector<uint8_t>(want.begin(), want.begin() + all[i].bytes.size()));
            }
        }
        EXPECT_GT(failed, 0u);
    }
}

// Bytes changed inside the LZX data blocks of lzxcab.py's cabinet: every
// copy cabextract -t rejects is told (with no block checksums, a change that
// keeps the stream in step, a literal for another or a match's offset bits,
// no reader can tell).
TEST_F(CabDamage, ChangedLzxBitsThePeerRejectsAreTold) {
    if (!ulmtest::run_tool("command -v cabextract >/dev/null")) GTEST_SKIP() << "cabextract is not installed";
    const std::vector<uint8_t> good = ulmtest::fixture_bytes("cab/lzx.cab");
    ulmtest::DamagePlan plan;
    plan.flips = 40;
    plan.cuts = 8;
    plan.flip_from = good[36] | good[37] << 8 | good[38] << 16;  // the first data block
    plan.flip_to = good.size();
    plan.peer = "cabextract -q -t";
    const ulmtest::DamageTally t = judge_damage("cab/lzx.cab", ARCTYPE_CAB, plan);
    std::printf("cab/lzx.cab LZX bits: %d tried, %d told, %d taken by cabextract too\n", t.tried, t.told,
                t.peer_took);
    EXPECT_GT(t.told, 20);
    for (const std::string& w : t.called_whole) ADD_FAILURE() << w;
}

TEST_F(CabDamage, FlipsAndCutsAreTold) {
    for (const char* f : {"cab/stored.cab", "cab/mszip.cab", "cab/big-first.cab"}) {
        const ulmtest::DamageTally t = judge_damage(f, ARCTYPE_CAB);
        std::printf("%s: %d tried, %d told, %zu whole\n", f, t.tried, t.told, t.called_whole.size());
        EXPECT_GT(t.tried, 40) << f;
        for (const std::string& w : t.called_whole) ADD_FAILURE() << w;
    }
}

}  // namespace
