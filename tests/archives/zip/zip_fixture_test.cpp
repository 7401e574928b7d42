// Every fixture made by real tools lists with its names, sizes and kinds and
// extracts byte for byte as the tools give it.
#include <gtest/gtest.h>

#include <cctype>
#include <map>

#include "archives/zip/zip_harness.h"
#include "support/damage_judge.h"
#include "support/module_env.h"
#include "support/shell.h"

namespace {

using ziptest::expected_bytes;
using ziptest::fixture_bytes;
using ziptest::Harness;

struct Case {
    const char* file;
    uint32_t type;
    size_t files;  // file members
    size_t dirs;
};

class ZipFixtures : public ::testing::TestWithParam<Case> {};

TEST_P(ZipFixtures, ListsAndExtractsAsTheToolsDo) {
    const Case& c = GetParam();
    Harness h(c.type);
    ASSERT_TRUE(h.open(fixture_bytes(c.file)));
    int end = -1;
    auto all = h.extract_all(&end);
    EXPECT_EQ(end, 0);
    size_t files = 0, dirs = 0;
    for (auto& x : all) {
        SCOPED_TRACE(x.entry.name);
        EXPECT_EQ(x.entry.status, 0);
        if (x.entry.kind == ARCKIND_DIR) {
            ++dirs;
            EXPECT_EQ(x.entry.name.back(), '/');
            continue;
        }
        ++files;
        EXPECT_EQ(x.entry.kind, uint64_t{ARCKIND_FILE});
        EXPECT_EQ(x.rc, 0);
        std::string name = x.entry.name;
        if (name.rfind("../far/", 0) == 0) name = name.substr(7);
        auto want = expected_bytes(name);
        EXPECT_EQ(x.entry.size, want.size());
        EXPECT_TRUE(x.bytes == want) << "bytes differ";
    }
    EXPECT_EQ(files, c.files);
    EXPECT_EQ(dirs, c.dirs);
    h.close();
    EXPECT_EQ(h.host().live_allocations(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Tools, ZipFixtures,
                         ::testing::Values(Case{"stored.zip", ARCTYPE_ZIP, 3, 3}, Case{"deflate.zip", ARCTYPE_ZIP, 3, 3},
                                           Case{"7z_deflate.zip", ARCTYPE_ZIP, 3, 3},
                                           Case{"deflate64.zip", ARCTYPE_ZIP, 4, 3},
                                           Case{"descriptor.zip", ARCTYPE_ZIP, 2, 3},
                                           Case{"zip64.zip", ARCTYPE_ZIP, 2, 0},
                                           Case{"bsdtar.zip", ARCTYPE_ZIP, 3, 3},
                                           Case{"tool.jar", ARCTYPE_ZIP, 3, 3},
                                           Case{"sfx_adjusted.exe", ARCTYPE_ZIP_SFX, 3, 3},
                                           Case{"sfx_unadjusted.exe", ARCTYPE_ZIP_SFX, 3, 3},
                                           Case{"extension.crx", ARCTYPE_CRX, 3, 3},
                                           Case{"comment-with-end-signature.zip", ARCTYPE_ZIP, 2, 0},
                                           Case{"comment-with-end-record.zip", ARCTYPE_ZIP, 2, 0}),
                         [](const auto& info) {
                             std::string n = info.param.file;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

}  // namespace

namespace {

// A first member whose local header is damaged is still listed from the
// directory, as unzip and 7zz list it, and its extraction names the header;
// the members after it come out whole. (A scan of the local headers, taken
// when the directory itself is unusable, would never mention it.)
TEST(ZipFixtureDamage, FirstMemberWithADamagedLocalHeaderIsListedAndTold) {
    Harness whole, damaged;
    ASSERT_TRUE(whole.open(fixture_bytes("deflate.zip")));
    ASSERT_TRUE(damaged.open(fixture_bytes("first-local-damaged.zip")));
    int whole_end = -1, end = -1;
    auto want = whole.extract_all(&whole_end);
    auto got = damaged.extract_all(&end);
    EXPECT_EQ(end, 0);
    ASSERT_EQ(got.size(), want.size());
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].entry.name, want[0].entry.name);
    EXPECT_EQ(got[0].rc, ARCERR_BAD_HEADER);
    for (size_t i = 1; i < got.size(); ++i) {
        SCOPED_TRACE(got[i].entry.name);
        EXPECT_EQ(got[i].entry.name, want[i].entry.name);
        EXPECT_EQ(got[i].rc, 0);
        EXPECT_TRUE(got[i].bytes == want[i].bytes);
    }
}

// make.sh's copy of 7zz's six members whose third directory entry's extra
// length is one more: the walk stops after it, three entries short of the
// end record's count. The three members behind it come from their local
// headers (listed with 100), whole, and the listing ends with 8, where it
// told "3 members, o.k." before. unzip -t and 7zz t fail on the file.
TEST(ZipFixtureDamage, ADirectoryWalkStoppedShortFindsTheMembersBehindItAndEndsWithTheDamage) {
    const std::string damaged = "7zz-third-extra-length-changed.zip";
    if (ulmtest::run_tool("command -v unzip >/dev/null && command -v 7zz >/dev/null")) {
        const std::string path = ulmtest::fixture("zip/" + damaged);
        EXPECT_FALSE(ulmtest::run_tool("unzip -tqq '" + path + "' >/dev/null 2>&1"));
        EXPECT_FALSE(ulmtest::run_tool("7zz t '" + path + "' >/dev/null 2>&1"));
    }
    Harness whole, h;
    ASSERT_TRUE(whole.open(fixture_bytes("7z_deflate.zip")));
    ASSERT_TRUE(h.open(fixture_bytes(damaged)));
    int whole_end = -1, end = -1;
    auto want = whole.extract_all(&whole_end);
    auto got = h.extract_all(&end);
    EXPECT_EQ(whole_end, 0);
    EXPECT_EQ(end, ARCERR_BAD_HEADER);
    ASSERT_EQ(want.size(), 6u);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(want[i].entry.name);
        EXPECT_EQ(got[i].entry.name, want[i].entry.name);
        EXPECT_EQ(got[i].entry.status, i < 3 ? 0 : ARCERR_MALFORMED_HEADER);
        EXPECT_EQ(got[i].rc, 0);
        EXPECT_TRUE(got[i].bytes == want[i].bytes);
    }
}

// make.sh's copy of zip's deflate.zip with one bit of a local CRC-32
// changed: that member is listed and extracted with 100, its bytes whole
// (they pass the directory's CRC-32); the rest as before. unzip -t, 7zz t
// and bsdtar fail on the file.
TEST(ZipFixtureDamage, ALocalHeaderThatDisagreesWithTheDirectoryIsTold) {
    const std::string path = ulmtest::fixture("zip/local-crc-changed.zip");
    if (ulmtest::run_tool("command -v unzip >/dev/null && command -v 7zz >/dev/null && command -v bsdtar >/dev/null")) {
        EXPECT_FALSE(ulmtest::run_tool("unzip -tqq '" + path + "' >/dev/null 2>&1"));
        EXPECT_FALSE(ulmtest::run_tool("7zz t '" + path + "' >/dev/null 2>&1"));
        EXPECT_FALSE(ulmtest::run_tool("bsdtar -xOf '" + path + "' >/dev/null 2>&1"));
    }
    Harness h;
    ASSERT_TRUE(h.open(fixture_bytes("local-crc-changed.zip")));
    int end = -1;
    auto all = h.extract_all(&end);
    EXPECT_EQ(end, 0);
    ASSERT_EQ(all.size(), 6u);
    for (auto& x : all) {
        SCOPED_TRACE(x.entry.name);
        const int want = x.entry.name == "docs/readme.txt" ? ARCERR_MALFORMED_HEADER : 0;
        EXPECT_EQ(x.entry.status, want);
        EXPECT_EQ(x.rc, want);
        if (x.entry.kind == ARCKIND_FILE) EXPECT_TRUE(x.bytes == expected_bytes(x.entry.name));
    }
}

// make.sh's names as Info-ZIP's zip 3.0 stores them, without the UTF-8 flag
// or a Unicode path field: the name that is UTF-8 reaches the host as UTF-8
// (base handed it on as IBM437, shown as "caf├⌐-µùÑµ£¼.txt"); the one that is
// no UTF-8 stays IBM437, the format's own, and so does plain ASCII.
TEST(ZipNames, AnUnflaggedNameThatIsUtf8ReachesTheHostAsUtf8) {
    const struct {
        const char* name;
        const char* charset;
    } cases[] = {
        {"caf\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC.txt", "UTF-8"},
        {"caf\x82.txt", "IBM437"},
        {"plain.txt", "IBM437"},
    };
    Harness h;
    ASSERT_TRUE(h.open(fixture_bytes("names-utf8-unflagged.zip")));
    std::map<std::string, std::string> charset_of;
    for (bool first = true; h.next(first); first = false) {
        const arc_member_t& m = h.member();
        charset_of[std::string(m.converted.name, m.converted.len)] = m.converted.charset;
    }
    EXPECT_EQ(charset_of.size(), 3u);
    for (const auto& c : cases) EXPECT_EQ(charset_of[c.name], c.charset) << c.name;
}

// Zip64 local offsets near INT64_MIN beside a prefix of -1000 (make.sh
// builds both from stored.zip): the offset is out of range before any sum
// is taken (the sanitizer build stopped on the sum), the first entry's
// local header is not where the directory says, and every member comes from
// the scan of the local headers.
TEST(ZipFixtureDamage, Zip64LocalOffsetsNearTheBottomBesideANegativePrefix) {
    for (const char* f : {"zip64_local_offset_near_int64_min_with_negative_prefix.zip",
                          "zip64_later_local_offset_near_int64_min_with_negative_prefix.zip"}) {
        SCOPED_TRACE(f);
        Harness h;
        ASSERT_TRUE(h.open(fixture_bytes(f)));
        int end = -1;
        auto all = h.extract_all(&end);
        EXPECT_EQ(h.state()->mode, ZIP_MODE_LOCAL_SCAN);
        ASSERT_EQ(all.size(), 6u);
        for (auto& x : all) {
            SCOPED_TRACE(x.entry.name);
            EXPECT_EQ(x.entry.status, ARCERR_MALFORMED_HEADER);
            EXPECT_EQ(x.rc, 0);
            if (x.entry.kind == ARCKIND_FILE) EXPECT_TRUE(x.bytes == expected_bytes(x.entry.name));
        }
    }
}

}  // namespace

// Damaged copies of archives the tools wrote, as a scanner is told of them:
// the directory, the end record and the local headers are checks of one
// another, and none of their bytes may change unnoticed.
namespace {

uint64_t read_le(const std::vector<uint8_t>& b, size_t at, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | b.at(at + static_cast<size_t>(i));
    return v;
}

// Where the directory starts, as the end record (or its Zip64 record) says.
size_t zip_directory_start(const std::vector<uint8_t>& b) {
    for (size_t p = b.size() - 22;; --p) {
        if (read_le(b, p, 4) == 0x06054B50) {
            const uint64_t cd = read_le(b, p + 16, 4);
            if (cd != 0xFFFFFFFF) return static_cast<size_t>(cd);
            return static_cast<size_t>(read_le(b, static_cast<size_t>(read_le(b, p - 20 + 8, 8)) + 48, 8));
        }
        if (p == 0) return 0;
    }
}

// Written by zip, 7zz, Python's zipfile (Zip64 records and fields), zip
// streaming (data descriptors), bsdtar and the JDK's jar.
const char* const kToolArchives[] = {"deflate.zip", "7z_deflate.zip", "zip64.zip", "descriptor.zip", "bsdtar.zip", "tool.jar"};

class ZipDamage : public ulmtest::DamageTest {};

// Every byte from the directory's start to the end of the file changed in
// turn: an entry the walk cannot read ends the listing with an error after
// the members found behind it, and a field that the local header holds too
// makes the member's headers disagree.
TEST_F(ZipDamage, NoChangedByteOfTheDirectoryOrEndRecordIsCalledWhole) {
    for (const char* f : kToolArchives) {
        SCOPED_TRACE(f);
        const std::vector<uint8_t> good = ulmtest::fixture_bytes(std::string("zip/") + f);
        ulmtest::DamagePlan plan;
        plan.headers_checked = true;
        for (size_t at = zip_directory_start(good); at < good.size(); ++at) plan.flips_at.push_back(at);
        ASSERT_GT(plan.flips_at.size(), 100u);
        const ulmtest::DamageTally t = judge_damage_bytes(good, ARCTYPE_ZIP, f, plan);
        ulmtest::expect_none_called_whole(t, std::string(f) + " directory and end record");
    }
}

// Where the last directory entry starts: the directory walked from its start.
size_t zip_last_entry(const std::vector<uint8_t>& b) {
    size_t at = zip_directory_start(b), last = at;
    while (at + 46 <= b.size() && read_le(b, at, 4) == 0x02014B50) {
        last = at;
        at += 46 + read_le(b, at + 28, 2) + read_le(b, at + 30, 2) + read_le(b, at + 32, 2);
    }
    return last;
}

// Every byte of the last directory entry and of the end records behind it
// (the Zip64 ones of Python's zipfile too) changed in turn: a copy that 7zz t
// refuses is told, by a member's status or the listing's end, where base
// listed "o.k." a directory one byte short, an entry whose extra or comment
// length no longer fits the directory, a count of entries on this disk apart
// from the total, an end record naming another disk, a comment past the
// file's end, an entry naming another disk, flags apart from the local
// header's and a compressed size its data descriptor does not hold. A change
// 7zz takes is no damage (unzip -t refuses one more: a version needed that it
// does not know).
TEST_F(ZipDamage, EveryChangeOfTheLastEntryAndTheEndRecordThatAPeerSeesIsTold) {
    if (!ulmtest::run_tool("command -v 7zz >/dev/null")) GTEST_SKIP() << "7zz judges which changes are damage";
    for (const char* f : kToolArchives) {
        SCOPED_TRACE(f);
        const std::vector<uint8_t> good = ulmtest::fixture_bytes(std::string("zip/") + f);
        ulmtest::DamagePlan plan;
        plan.headers_checked = true;
        plan.every_change_seen = true;
        plan.cuts = 0;
        plan.peer = "7zz t";
        for (size_t at = zip_last_entry(good); at < good.size(); ++at) plan.flips_at.push_back(at);
        const ulmtest::DamageTally t = judge_damage_bytes(good, ARCTYPE_ZIP, f, plan);
        ulmtest::expect_none_called_whole(t, std::string(f) + " last entry and end record");
    }
}

// Changes spread over the whole file, and the file cut.
TEST_F(ZipDamage, SpreadChangesAndCutsAreTold) {
    for (const char* f : kToolArchives) {
        SCOPED_TRACE(f);
        ulmtest::DamagePlan plan;
        plan.headers_checked = true;
        plan.flips = 96;
        const ulmtest::DamageTally t = judge_damage(std::string("zip/") + f, ARCTYPE_ZIP, plan);
        ulmtest::expect_none_called_whole(t, f);
    }
}

// zip's deflate.zip with its directory and end record at odds, built from
// its bytes: what the listing can see it tells, and a member is listed with
// what its extraction answers. Base listed each of these "o.k." (and
// extracted the fourth's files with 28, the fifth's member with 100); unzip
// -t and 7zz t refuse every one.
TEST(ZipFixtureDamage, TheListingTellsWhatTheDirectoryAndEndRecordDisagreeOn) {
    const std::vector<uint8_t> good = fixture_bytes("deflate.zip");
    const size_t end_record = good.size() - 22, last = zip_last_entry(good);
    const size_t readme = zip_directory_start(good) + 46 + 9 + 46 + 5;  // the third entry
    ASSERT_EQ(read_le(good, readme + 46, 4), 0x73636F64u);                // "docs"
    const auto add16 = [](std::vector<uint8_t>& b, size_t at, int d) {
        const uint64_t v = read_le(b, at, 2) + static_cast<uint64_t>(d);
        b[at] = static_cast<uint8_t>(v), b[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    const struct {
        const char* what;
        size_t at;  // a little-endian field, changed by delta
        int delta;
        int member;  // the status (and extraction) of every member; -1: docs/readme.txt's alone is 100
        int end;     // the listing's end
    } cases[] = {
        {"a directory size one byte short", end_record + 12, -1, 0, ARCERR_BAD_HEADER},
        {"the last entry's extra length one more", last + 30, 1, 0, ARCERR_BAD_HEADER},
        {"the last entry's comment length one more", last + 32, 1, 0, ARCERR_BAD_HEADER},
        {"entries on this disk one fewer than the total", end_record + 8, -1, 0, ARCERR_BAD_HEADER},
        {"entries one fewer than the directory holds", end_record + 10, -1, 0, ARCERR_BAD_HEADER},
        {"an end record comment past the file's end", end_record + 20, 1, 0, ARCERR_UNEXPECTED_EOF},
        {"an end record naming disk 1", end_record + 4, 1, ARCERR_MULTI_VOLUME, 0},
        {"a local header one byte past its offset", readme + 42, 1, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> copy = good;
        add16(copy, c.at, c.delta);
        Harness h;
        ASSERT_TRUE(h.open(copy));
        int end = -1;
        auto all = h.extract_all(&end);
        EXPECT_EQ(end, c.end);
        ASSERT_EQ(all.size(), 6u);
        for (auto& x : all) {
            SCOPED_TRACE(x.entry.name);
            const bool readme_only = c.member < 0;
            const int want = !readme_only                        ? c.member
                             : x.entry.name == "docs/readme.txt" ? ARCERR_MALFORMED_HEADER
                                                                 : 0;
            EXPECT_EQ(x.entry.status, want);
            if (x.entry.kind != ARCKIND_FILE) continue;
            EXPECT_EQ(x.rc, want);
            if (want != ARCERR_MULTI_VOLUME) EXPECT_TRUE(x.bytes == expected_bytes(x.entry.name));
        }
    }
}

// The end record's signature inside the archive's comment, which Python's
// zipfile writes as given: a signature whose record does not hold (its
// comment falls short of the file's end, or its directory is not where it
// says) is passed over for the one further back, as 7zz and bsdtar find it.
// Base took the last signature: every member answered 28 (its disk fields
// were the comment's words), or 100 (its directory offset named the first
// local header); with a copy of the archive's own end record, one entry
// fewer, inside the comment, the listing ended with 8.
TEST(ZipFixtureDamage, AnEndRecordSignatureInTheCommentIsPassedOver) {
    const std::vector<uint8_t> deflate = fixture_bytes("deflate.zip");
    std::vector<uint8_t> own_record = deflate;
    {
        // deflate.zip with a comment that holds its own end record, one
        // entry fewer, followed by words.
        std::vector<uint8_t> record(deflate.end() - 22, deflate.end());
        record[8] -= 1, record[10] -= 1;
        std::vector<uint8_t> comment = {'s', 'e', 'e', ':', ' '};
        comment.insert(comment.end(), record.begin(), record.end());
        for (char c : std::string(" and words after it")) comment.push_back(static_cast<uint8_t>(c));
        own_record[own_record.size() - 2] = static_cast<uint8_t>(comment.size());
        own_record.insert(own_record.end(), comment.begin(), comment.end());
    }
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        size_t members;
    } cases[] = {
        {"comment-with-end-signature.zip", fixture_bytes("comment-with-end-signature.zip"), 2},
        {"comment-with-end-record.zip", fixture_bytes("comment-with-end-record.zip"), 2},
        {"deflate.zip, its own end record in its comment", own_record, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The archive's own record: the first whose comment ends the file
        // (a record that closes its comment ends it too).
        size_t real = 0;
        for (size_t q = c.bytes.size() - 22; q > 0; --q)
            if (read_le(c.bytes, q, 4) == 0x06054B50 && q + 22 + read_le(c.bytes, q + 20, 2) == c.bytes.size())
                real = q;
        ASSERT_GT(real, 0u);
        Harness h;
        ASSERT_TRUE(h.open(c.bytes));
        uint64_t eocd = 0, cd = 0;
        EXPECT_EQ(zip_find_eocd(h.handle().file, 1, &eocd, &cd, nullptr, nullptr, c.bytes.size(), true, 0,
                                &h.handle().ctx), 1);
        EXPECT_EQ(eocd, real);
        EXPECT_EQ(cd, read_le(c.bytes, real + 16, 4));
        int end = -1;
        auto all = h.extract_all(&end);
        EXPECT_EQ(end, 0);
        ASSERT_EQ(all.size(), c.members);
        for (auto& x : all) {
            SCOPED_TRACE(x.entry.name);
            EXPECT_EQ(x.entry.status, 0);
            if (x.entry.kind != ARCKIND_FILE) continue;
            EXPECT_EQ(x.rc, 0);
            EXPECT_TRUE(x.bytes == expected_bytes(x.entry.name));
        }
    }
}

// A name the directory and the local header spell in another letter case is
// another name, as unzip -t says ("mismatching local filename"): in a copy of
// each tool's archive, for every member, one letter of its local name or of
// its directory name turned to the other case. That member is listed and
// extracted with 100, its bytes whole, the rest as before. (Base took such
// names for the same.)
TEST(ZipFixtureDamage, ANameThatDiffersOnlyInLetterCaseIsTold) {
    bool unzip_asked = !ulmtest::run_tool("command -v unzip >/dev/null");
    size_t copies = 0;
    for (const char* f : kToolArchives) {
        SCOPED_TRACE(f);
        const std::vector<uint8_t> good = fixture_bytes(f);
        Harness whole;
        ASSERT_TRUE(whole.open(good));
        const auto want = whole.extract_all();
        size_t index = 0;
        for (size_t at = zip_directory_start(good); at + 46 <= good.size() && read_le(good, at, 4) == 0x02014B50;
             at += 46 + read_le(good, at + 28, 2) + read_le(good, at + 30, 2) + read_le(good, at + 32, 2), ++index) {
            const size_t name_len = read_le(good, at + 28, 2), local = read_le(good, at + 42, 4);
            ASSERT_EQ(read_le(good, local, 4), 0x04034B50u);
            for (const size_t name_at : {at + 46, local + 30}) {
                size_t k = 0;
                while (k < name_len && !std::isalpha(good[name_at + k])) ++k;
                if (k == name_len) continue;
                std::vector<uint8_t> copy = good;
                copy[name_at + k] ^= 0x20;
                SCOPED_TRACE(want.at(index).entry.name + (name_at == local + 30 ? ", local name" : ", directory name"));
                if (!unzip_asked) {
                    unzip_asked = true;
                    const std::string path = ulmtest::temp_dir() + "/case.zip";
                    ulmtest::write_file(path, copy);
                    EXPECT_FALSE(ulmtest::run_tool("unzip -tqq '" + path + "' >/dev/null 2>&1"));
                }
                Harness h;
                ASSERT_TRUE(h.open(copy));
                int end = -1;
                auto all = h.extract_all(&end);
                EXPECT_EQ(end, 0);
                ASSERT_EQ(all.size(), want.size());
                for (size_t i = 0; i < all.size(); ++i) {
                    const int status = i == index ? ARCERR_MALFORMED_HEADER : 0;
                    EXPECT_EQ(all[i].entry.status, status) << all[i].entry.name;
                    if (all[i].entry.kind != ARCKIND_FILE) continue;
                    EXPECT_EQ(all[i].rc, status) << all[i].entry.name;
                    EXPECT_TRUE(all[i].bytes == want[i].bytes) << all[i].entry.name;
                }
                ++copies;
            }
        }
    }
    EXPECT_GT(copies, 0u);
}

}  // namespace

namespace {

// An end record's comment (a u16 length) may run 65,535 bytes, so the record
// may stand that far before the file's end plus its own 22 bytes; the
// detectors look that far back. Base read only the last 8 KiB: behind
// another program's bytes each of these was "unknown" (or, by a .zip name,
// one "Embedded" member), while unzip lists every member. The directory lies
// where the record says (unzipsfx's after zip -A, zipapp's) or is counted
// back from the record (the script's offsets count from the archive's
// start). A signature beyond the last 8 KiB whose comment does not reach the
// file's end (a byte follows it) stays no end record to them: a stray one in
// other data, not a damaged archive's end.
TEST(ZipLongComment, TheDetectorsSeekTheEndRecordAsFarBackAsItMayStand) {
    // Where the archive's own record stands: the one whose comment ends the file.
    auto own_record = [](const std::vector<uint8_t>& b) {
        for (size_t q = b.size() - 22; q > 0; --q)
            if (read_le(b, q, 4) == 0x06054B50 && q + 22 + read_le(b, q + 20, 2) == b.size()) return q;
        return size_t{0};
    };
    const std::vector<uint8_t> app = fixture_bytes("zipapp-long-comment.pyz");
    const size_t app_record = own_record(app);
    ASSERT_GT(app_record, 0u);
    // zipapp's file with its comment made the longest there is, as zipfile
    // writes one: the length in the record's last field, the bytes after it.
    std::vector<uint8_t> longest(app.begin(), app.begin() + static_cast<std::ptrdiff_t>(app_record + 22));
    longest[app_record + 20] = longest[app_record + 21] = 0xFF;
    longest.resize(longest.size() + 0xFFFF, 'c');
    std::vector<uint8_t> byte_after = app;
    byte_after.push_back('x');
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        size_t members;  // as unzip lists them; 0: no end record for the detectors
    } cases[] = {
        {"unzipsfx-long-comment", fixture_bytes("unzipsfx-long-comment"), 6},
        {"script-long-comment.zip", fixture_bytes("script-long-comment.zip"), 6},
        {"zipapp-long-comment.pyz", app, 7},
        {"zipapp-long-comment.pyz, a comment of 65,535 bytes", longest, 7},
        {"zipapp-long-comment.pyz, a byte after its comment", byte_after, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        ASSERT_TRUE(h.open(c.bytes));
        uint64_t eocd = 0, cd = 0;
        const int found = zip_find_eocd(h.handle().file, 1, &eocd, &cd, nullptr, nullptr, c.bytes.size(), true, 0,
                                        &h.handle().ctx);
        if (c.members == 0) {
            EXPECT_EQ(found, 0);
            continue;
        }
        EXPECT_EQ(found, 1);
        const size_t real = own_record(c.bytes);
        EXPECT_EQ(eocd, real);
        // The directory's first entry, whichever way its offset counts.
        EXPECT_EQ(cd, real - read_le(c.bytes, real + 12, 4));
        int end = -1;
        const auto all = h.list(&end);
        EXPECT_EQ(end, 0);
        EXPECT_EQ(all.size(), c.members);
    }
}

}  // namespace
