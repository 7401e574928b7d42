// Damage in the directory records of tool-made images: a record that no
// longer ends where the next starts, bytes after a block's last record, a
// field that disagrees with its twin, and on xorriso's -md5 images the tree
// checksum tag; images cut short of their volume space. Each is told, and
// the walk lists what it still can.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "abi.h"
#include "packages/harness.h"
#include "support/damage_judge.h"
#include "support/module_env.h"
#include "support/shell.h"

extern const arc_format_t arc_format_iso;

namespace {

using Bytes = std::vector<uint8_t>;
using pkgtest::Harness;

constexpr size_t kSector = 2048;
constexpr size_t kDescriptors = 16 * kSector;

uint32_t le32(const Bytes& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// A directory record found in an image: where it starts, its length.
struct Record {
    size_t at = 0;
    uint32_t len = 0;
    std::string name;
    uint32_t extent = 0;
    bool dir = false;
};

// The records of the directory whose first block is `extent`, in its first
// block (the images here keep each directory in one).
std::vector<Record> records_at(const Bytes& b, uint32_t extent) {
    std::vector<Record> out;
    for (size_t at = extent * kSector; at < (extent + 1) * kSector && b[at];) {
        Record r;
        r.at = at;
        r.len = b[at];
        r.name.assign(reinterpret_cast<const char*>(&b[at + 33]), b[at + 32]);
        r.extent = le32(b, at + 2);
        r.dir = b[at + 25] & 2;
        out.push_back(r);
        at += r.len;
    }
    return out;
}

// The root's records of the descriptor at block `descriptor` (16 primary, 17
// Joliet in these images).
std::vector<Record> root_records(const Bytes& b, uint32_t descriptor) {
    return records_at(b, le32(b, descriptor * kSector + 158));
}

const Record& named(const std::vector<Record>& recs, const std::string& name) {
    for (const Record& r : recs)
        if (r.name == name) return r;
    ADD_FAILURE() << "no record " << name;
    return recs.front();
}

// The listing of a changed copy: members found and the status it ends with.
TEST(IsoDamage, DamagedRecordsAreToldAndTheWalkGoesOn) {
    const Bytes plain = ulmtest::fixture_bytes("iso/plain.iso");
    const Bytes md5 = ulmtest::fixture_bytes("iso/md5.iso");
    const std::vector<Record> root = root_records(plain, 16);
    const Record& readme = named(root, "README.TXT;1");
    const Record& docs = named(root, "DOCS");
    const Record& last = root.back();
    const std::vector<Record> md5_root = root_records(md5, 16);
    struct Case {
        const char* what;
        const Bytes& image;
        size_t at;
        uint8_t xor_with;
        size_t members;  // of the whole image's 17 (md5.iso: 17 too)
        int end;
    };
    const Case cases[] = {
        {"sound", plain, 0, 0, 17, 0},
        // The root's "." one byte longer: no record ends where the next must
        // start, and nothing of the root can be read.
        {"root's \".\" length made odd", plain, root[0].at, 1, 0, ARCERR_BAD_FORMAT},
        // A file's record one byte longer: the records from it on in the
        // block are lost, those before it (DOCS and all below it) kept.
        {"a file record's length made odd", plain, readme.at, 1, 13, ARCERR_BAD_FORMAT},
        // Two bytes longer: the next record is looked for inside this one's
        // neighbour, and what stands there is no record.
        {"a record running into the next", plain, readme.at, readme.len ^ (readme.len + 2), 14,
         ARCERR_BAD_FORMAT},
        {"a byte after the last record", plain, last.at + last.len + 3, 0x20, 17, ARCERR_BAD_FORMAT},
        // A field whose two copies disagree: the record is passed over (a
        // directory with all below it).
        {"a file's extent, one half", plain, readme.at + 2, 1, 16, ARCERR_BAD_FORMAT},
        {"a file's length, one half", plain, readme.at + 13, 1, 16, ARCERR_BAD_FORMAT},
        {"a directory's extent, one half", plain, docs.at + 9, 1, 9, ARCERR_BAD_FORMAT},
        {"a file's volume sequence, one half", plain, readme.at + 28, 2, 16, ARCERR_BAD_FORMAT},
        {"reserved flags set", plain, readme.at + 25, 0x20, 16, ARCERR_BAD_FORMAT},
        // xorriso's tree checksum tag covers the records: a change the walk
        // cannot see (a date) is told by it, every member still listed.
        {"md5: a record's date", md5, md5_root.back().at + 19, 1, 17, ARCERR_HEADER_CRC},
    };
    for (const Case& c : cases) {
        Bytes b = c.image;
        b[c.at] ^= c.xor_with;
        Harness hx(&arc_format_iso, b);
        int end = -1;
        EXPECT_EQ(hx.list(&end).size(), c.members) << c.what;
        EXPECT_EQ(end, c.end) << c.what;
    }
}

TEST(IsoDamage, TheChecksumTagsOfXorrisoHoldOnSoundImages) {
    // One session, and a second appended (its tags found through the copy
    // of its descriptors at block 16).
    for (const char* f : {"iso/md5.iso", "iso/md5-appended.iso"}) {
        Harness hx(&arc_format_iso, ulmtest::fixture_bytes(f));
        int end = -1;
        EXPECT_FALSE(hx.list(&end).empty()) << f;
        EXPECT_EQ(end, 0) << f;
    }
    // A tag's own digest changed: the tag is no longer believed.
    Bytes b = ulmtest::fixture_bytes("iso/md5.iso");
    const std::string text(b.begin(), b.end());
    const size_t tag = text.find("libisofs_tree_checksum_tag_v1");
    ASSERT_NE(tag, std::string::npos);
    const size_t self = text.find("self=", tag) + 5;
    b[self] = b[self] == '0' ? '1' : '0';
    Harness hx(&arc_format_iso, b);
    int end = -1;
    EXPECT_EQ(hx.list(&end).size(), 17u);
    EXPECT_EQ(end, ARCERR_HEADER_CRC);
}

// Copies cut short of the volume space their descriptors give: the listing
// lists what the walk still reads and ends with 19, never "o.k."; a member
// whose bytes the cut reached keeps those it has and answers 19, the others
// extract whole; the command line's list and extract agree (exit 1). What
// xorriso writes after the volume space (its output is rounded up to 64 KiB)
// may go: that copy is whole.
TEST(IsoCut, ImagesCutShortOfTheirVolumeSpaceAreTold) {
    struct Image {
        const char* file;
        uint32_t descriptor;  // of the tree listed
    };
    for (const auto& [file, descriptor] :
         {Image{"iso/rock-ridge.iso", 16}, Image{"iso/joliet.iso", 17}, Image{"iso/md5.iso", 16}}) {
        const Bytes whole = ulmtest::fixture_bytes(file);
        std::vector<pkgtest::Harness::Item> all;
        {
            Harness hx(&arc_format_iso, whole);
            int end = -1;
            all = hx.extract_all(&end);
            ASSERT_EQ(end, 0) << file;
        }
        // Where the members' bytes start and end.
        uint64_t first = whole.size(), last_start = 0, last_end = 0;
        for (const auto& it : all) {
            if (it.l.m.kind != ARCKIND_FILE || it.l.m.size == 0) continue;
            first = std::min(first, it.l.m.offset);
            if (it.l.m.offset > last_start) {
                last_start = it.l.m.offset;
                last_end = it.l.m.offset + it.l.m.size;
            }
        }
        ASSERT_LT(first, last_start) << file;
        const uint32_t root = le32(whole, descriptor * kSector + 158);
        const size_t volume_end = size_t{le32(whole, kDescriptors + 80)} * kSector;
        ASSERT_LE(volume_end, whole.size()) << file;
        struct Cut {
            const char* what;
            size_t size;
            int end;
        };
        std::vector<Cut> cuts = {
            {"one byte short", volume_end - 1, ARCERR_UNEXPECTED_EOF},
            {"one block short", volume_end - kSector, ARCERR_UNEXPECTED_EOF},
            {"inside the last member's bytes", (last_start + last_end) / 2, ARCERR_UNEXPECTED_EOF},
            {"before any member's bytes", first, ARCERR_UNEXPECTED_EOF},
            {"after the root's first block", (root + 1) * kSector, ARCERR_UNEXPECTED_EOF},
        };
        if (volume_end < whole.size()) cuts.push_back({"at the volume space's end", volume_end, 0});
        for (const Cut& c : cuts) {
            const std::string what = std::string(file) + ", " + c.what;
            ASSERT_GT(c.size, kDescriptors + kSector) << what;
            const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.size));
            Harness hx(&arc_format_iso, cut);
            int end = -1;
            const auto items = hx.extract_all(&end);
            EXPECT_EQ(end, c.end) << what;
            EXPECT_LE(items.size(), all.size()) << what;
            for (const auto& it : items) {
                if (it.l.m.kind != ARCKIND_FILE) continue;
                // The whole image's file of these bytes. (Where the cut took
                // Joliet directories, the primary tree lists their files
                // under its own names.)
                const auto at = std::find_if(all.begin(), all.end(), [&](const auto& w) {
                    return w.l.m.kind == ARCKIND_FILE && w.l.m.offset == it.l.m.offset && w.l.m.size == it.l.m.size;
                });
                ASSERT_NE(at, all.end()) << what << ": " << it.l.name();
                const bool reached = it.l.m.size > 0 && it.l.m.offset + it.l.m.size > c.size;
                EXPECT_EQ(it.rc, reached ? ARCERR_UNEXPECTED_EOF : 0) << what << ": " << it.l.name();
                const size_t kept = reached ? (it.l.m.offset < c.size ? c.size - it.l.m.offset : 0) : it.bytes.size();
                EXPECT_EQ(it.bytes, Bytes(at->bytes.begin(), at->bytes.begin() + static_cast<std::ptrdiff_t>(kept)))
                    << what << ": " << it.l.name();
            }
        }
    }
}

TEST(IsoCut, ListAndExtractAgree) {
    if (ulmtest::cli_path().empty()) GTEST_SKIP() << "ulm-cli is not built";
    const std::string dir = ulmtest::temp_dir();
    const Bytes whole = ulmtest::fixture_bytes("iso/rock-ridge.iso");
    for (size_t size : {whole.size(), whole.size() - kSector}) {
        const std::string in = dir + "/cut-" + std::to_string(size) + ".iso";
        ulmtest::write_file(in, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)));
        const int want = size == whole.size() ? 0 : 1;
        EXPECT_EQ(ulmtest::run_cli({"list", "--filter", "2000", in}).status, want) << size;
        EXPECT_EQ(ulmtest::run_cli({"extract", "--filter", "2000", in, in + ".out"}).status, want) << size;
    }
}

// The volume space's two copies disagree: which one holds is unknown, and
// every member is listed with the warning 100.
TEST(IsoCut, AVolumeSpaceWhoseTwinsDisagreeIsAWarning) {
    Bytes b = ulmtest::fixture_bytes("iso/rock-ridge.iso");
    b[16 * kSector + 80 + 7] ^= 0x01;  // the big-endian copy's low byte
    Harness hx(&arc_format_iso, b);
    int end = -1;
    const auto listed = hx.list(&end);
    ASSERT_FALSE(listed.empty());
    for (const auto& l : listed) EXPECT_EQ(l.status, ARCERR_MALFORMED_HEADER) << l.name();
}

class IsoSweep : public ulmtest::DamageTest {};

// Every byte of a root directory's records and of one subdirectory's
// changed in turn, in each tree of the images genisoimage and xorriso made:
// none of the copies may be called whole.
TEST_F(IsoSweep, EveryByteOfTheRootAndASubdirectoryIsTold) {
    struct Tree {
        const char* file;
        uint32_t descriptor;
    };
    for (const Tree& t : {Tree{"iso/plain.iso", 16}, Tree{"iso/rockridge.iso", 16}, Tree{"iso/rockridge.iso", 17},
                          Tree{"iso/xorriso.iso", 17}, Tree{"iso/md5.iso", 16}}) {
        const Bytes good = ulmtest::fixture_bytes(t.file);
        const std::vector<Record> root = root_records(good, t.descriptor);
        const Record* sub = nullptr;
        for (const Record& r : root)
            if (r.dir && r.name.size() > 1 && !sub) sub = &r;
        ASSERT_NE(sub, nullptr) << t.file;
        ulmtest::DamagePlan plan;
        plan.cuts = 0;
        for (const std::vector<Record>& recs : {root, records_at(good, sub->extent)})
            for (const Record& r : recs)
                for (size_t i = 0; i < r.len; ++i) plan.flips_at.push_back(r.at + i);
        const std::string what = std::string(t.file) + (t.descriptor == 16 ? " primary" : " Joliet");
        ulmtest::expect_none_called_whole(judge_damage(t.file, ARCTYPE_ISO9660, plan), what);
    }
}

}  // namespace
