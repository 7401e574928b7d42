#include "archives/xz/xz.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/hand_handle.h"
#include "codecs/xz/xz_builder.h"
#include "core/format.h"
#include "support/damage_judge.h"
#include "support/module_env.h"
#include "support/shell.h"

namespace {

using Bytes = std::vector<uint8_t>;
using ulmtest::fixture;
using ulmtest::read_file;

// Opens the handle the way the core does for this type: the row's create.
struct XzHandle : ulmtest::RowHandle {
    explicit XzHandle(const Bytes& b, const char* name = "input.xz") : RowHandle(arc_format_xz, ARCTYPE_XZ, b, name) {}
};

TEST(XzFile, MemberNamedAfterTheArchive) {
    const Bytes x = read_file(fixture("xz/check-crc32.xz"));
    struct {
        const char* archive;
        const char* name;
        const char* charset;
    } cases[] = {
        {"backup.tar.xz", "backup.tar", "UTF-8"}, {"data.txz", "data.tar", "UTF-8"},
        {"data.XZ", "", nullptr},                 {"dir.v2/notes.xz", "notes", "UTF-8"},
        {"C:\\in\\b.xz", "b", "UTF-8"},           {".xz", "", nullptr},
        {"plain", "", nullptr},
    };
    for (const auto& c : cases) {
        XzHandle t(x, c.archive);
        ASSERT_EQ(t.list(), 1) << c.archive;
        EXPECT_STREQ(t.m.name, c.name) << c.archive;
        EXPECT_EQ(t.m.kind, uint64_t(ARCKIND_FILE));
        EXPECT_EQ(t.status.last_error, 0u);
        if (c.charset) {
            EXPECT_STREQ(t.m.converted.charset, c.charset);
            EXPECT_EQ(t.m.converted.len, std::strlen(c.name));
        } else {
            EXPECT_EQ(t.m.converted.len, 0u);
        }
    }
    // No archive name at all.
    XzHandle t(x, nullptr);
    ASSERT_EQ(t.list(), 1);
    EXPECT_STREQ(t.m.name, "");
}

TEST(XzFile, OneMemberOnly) {
    XzHandle t(read_file(fixture("xz/check-crc32.xz")));
    ASSERT_EQ(t.list(), 1);
    const int64_t after = host_ftell(t.h.file, t.ctx());
    EXPECT_GT(after, 0);
    t.clear_member(after);
    EXPECT_EQ(arc_format_xz.next_entry(&t.h, &t.m, 0), 0);
    EXPECT_EQ(t.status.last_error, 0u);
    // A new listing starts when `first` says so, wherever the file stands.
    t.clear_member(after);
    EXPECT_EQ(arc_format_xz.next_entry(&t.h, &t.m, 1), 1);
    EXPECT_EQ(t.m.offset, 0u);
    EXPECT_EQ(arc_format_xz.next_entry(&t.h, &t.m, 0), 0);
}

TEST(XzFile, ExtractResults) {
    const Bytes text = read_file(fixture("xz/text.txt"));
    struct {
        const char* file;
        int rc;
        bool whole;
    } cases[] = {
        {"streams-padded.xz", ARCERR_OK, true},
        {"blocks-sized.xz", ARCERR_OK, true},
        {"truncated.xz", ARCERR_UNEXPECTED_EOF, false},
        {"corrupt.xz", ARCERR_BAD_DATA, false},
    };
    for (const auto& c : cases) {
        XzHandle t(read_file(fixture(std::string("xz/") + c.file)));
        ASSERT_EQ(t.list(), 1);
        Bytes out;
        EXPECT_EQ(t.extract(&out), c.rc) << c.file;
        if (c.whole) EXPECT_TRUE(out == text) << c.file;
        if (c.rc == ARCERR_UNEXPECTED_EOF) {
            EXPECT_GT(out.size(), 0u);
            EXPECT_TRUE(std::equal(out.begin(), out.end(), text.begin()));
        }
    }
}

TEST(XzFile, HeaderCrcMismatchGivesSoftStatusWithAllOutput) {
    xzb::Stream s;
    xzb::Block b{Bytes(5000, 'q')};
    b.bad_header_crc = true;
    s.blocks.push_back(b);
    XzHandle t(xzb::stream(s));
    ASSERT_EQ(t.list(), 1);
    Bytes out;
    EXPECT_EQ(t.extract(&out), ARCERR_MALFORMED_HEADER);
    EXPECT_EQ(out, Bytes(5000, 'q'));
}

TEST(XzFile, SizeLimitStopsExtraction) {
    XzHandle t(read_file(fixture("xz/blocks.xz")));
    t.h.ctx.progress.limit = 1000;
    ASSERT_EQ(t.list(), 1);
    Bytes out;
    EXPECT_EQ(t.extract(&out), ARCERR_SIZE_LIMIT);
}

TEST(XzFile, FailuresOfTheHost) {
    const Bytes x = read_file(fixture("xz/blocks.xz"));
    {
        XzHandle t(x);
        ASSERT_EQ(t.list(), 1);
        t.host.faults().fail_write_at = 1;
        EXPECT_EQ(t.extract(nullptr), ARCERR_WRITE);
    }
    for (uint64_t n = 1; n <= 6; ++n) {
        XzHandle t(x);
        ASSERT_EQ(t.list(), 1);
        t.host.faults().fail_alloc_at = t.host.allocations() + n;
        const int rc = t.extract(nullptr);
        EXPECT_TRUE(rc == ARCERR_NO_MEMORY || rc == ARCERR_OK) << rc;
    }
}

// Damaged .xz files are never called whole: every block's check is verified,
// so a changed byte that still decodes (a stored chunk, as xz writes for data
// that does not compress) ends the member with the data error after its bytes.

class XzDamage : public ulmtest::DamageTest {
protected:
    // The one member of an .xz file, with its code.
    Extracted member_of(const Bytes& file) {
        int err = -1;
        arc_handle_t* h = open_bytes(file, ARCTYPE_XZ, &err, "input.xz");
        EXPECT_NE(h, nullptr) << err;
        if (!h) return {};
        std::vector<Extracted> all = extract_all(h);
        close(h);
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? Extracted{} : all[0];
    }
};

// Made by xz (make.sh): one bit changed inside a stored chunk. The block
// decodes to all its bytes; its check alone tells, and None has none.
TEST_F(XzDamage, EveryCheckTypeIsVerified) {
    const Bytes noise = ulmtest::fixture_bytes("xz/noise.bin");
    struct {
        const char* check;
        int rc;
    } cases[] = {{"crc32", ARCERR_BAD_DATA}, {"crc64", ARCERR_BAD_DATA}, {"sha256", ARCERR_BAD_DATA}, {"none", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.check);
        const Extracted good = member_of(ulmtest::fixture_bytes(std::string("xz/stored-") + c.check + ".xz"));
        EXPECT_EQ(good.rc, 0);
        EXPECT_EQ(good.bytes, noise);
        const Extracted bad = member_of(ulmtest::fixture_bytes(std::string("xz/bad-check-") + c.check + ".xz"));
        EXPECT_EQ(bad.rc, c.rc);
        // What decoded is kept: all of it, one bit off.
        ASSERT_EQ(bad.bytes.size(), noise.size());
        EXPECT_EQ(bad.bytes[99] ^ noise[99], 0x01);
    }
}

// The check test files of xz itself, and a good one of them with one byte
// changed, judged as `xz -t` judges them.
TEST_F(XzDamage, XzUtilsTestFilesAreJudgedAsXzJudgesThem) {
    const std::string dir = ulmtest::cached("xz-utils-tests");
    if (dir.empty()) GTEST_SKIP() << "no xz-utils test files in the cache";
    struct {
        const char* file;
        int rc;
    } cases[] = {
        {"bad-1-check-crc32.xz", ARCERR_BAD_DATA}, {"bad-1-check-crc32-2.xz", ARCERR_BAD_DATA},
        {"bad-1-check-crc64.xz", ARCERR_BAD_DATA}, {"bad-1-check-sha256.xz", ARCERR_BAD_DATA},
        {"good-1-check-crc32.xz", 0},             {"good-1-check-crc64.xz", 0},
        {"good-1-check-sha256.xz", 0},            {"good-2-lzma2.xz", 0},
        // A block header's compressed size, and index records, that are not
        // the blocks' own.
        {"bad-1-block_header-4.xz", ARCERR_BAD_DATA}, {"bad-2-index-1.xz", ARCERR_BAD_HEADER},
        {"bad-2-index-2.xz", ARCERR_BAD_HEADER},
    };
    const bool peer = ulmtest::run_tool("command -v xz >/dev/null");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir + "/" + c.file;
        EXPECT_EQ(member_of(read_file(path)).rc, c.rc);
        if (peer) EXPECT_EQ(ulmtest::run_tool("xz -t '" + path + "' 2>/dev/null"), c.rc == 0);
    }
    // good-2-lzma2.xz holds two blocks; a byte of the first one's data
    // changed.
    Bytes changed = read_file(dir + "/good-2-lzma2.xz");
    ASSERT_GT(changed.size(), 40u);
    changed[30] ^= 0x01;
    EXPECT_NE(member_of(changed).rc, 0);
}

// The listing reads what xz -l reads (the streams' footers, indexes and
// headers, backwards from the file's end) and refuses what it refuses: the
// test files of xz itself, and every byte of the last 64 of xz's own files
// changed in turn (footer, index and the end of the last block), each judged
// as xz -l judges it. The listing's own verdict only: a block's data is
// told by the extraction.
TEST_F(XzDamage, ListingJudgesTheStructureAsXzListDoes) {
    if (!ulmtest::run_tool("command -v xz >/dev/null")) GTEST_SKIP() << "xz is not installed";
    const std::string scratch = ulmtest::temp_dir() + "/copy.xz";
    int told = 0, copies = 0;
    const auto agree = [&](const Bytes& file, const std::string& what) {
        int err = -1;
        arc_handle_t* h = open_bytes(file, ARCTYPE_XZ, &err, "input.xz");
        ASSERT_NE(h, nullptr) << what << ": " << err;
        int end = -1;
        const auto listed = list(h, &end);
        close(h);
        ASSERT_EQ(listed.size(), 1u) << what;
        ulmtest::write_file(scratch, file);
        const bool xz_takes = ulmtest::run_tool("xz -l '" + scratch + "' >/dev/null 2>&1");
        EXPECT_EQ(end == 0, xz_takes) << what << ": the listing ends with " << end;
        ++copies;
        told += end != 0;
    };
    const std::string dir = ulmtest::cached("xz-utils-tests");
    if (dir.empty()) std::printf("no xz-utils test files in the cache\n");
    for (const char* f : {"good-0-empty.xz", "good-0cat-empty.xz", "good-0catpad-empty.xz", "good-0pad-empty.xz",
                          "good-2-lzma2.xz", "bad-0-backward_size.xz", "bad-0-empty-truncated.xz",
                          "bad-0-footer_magic.xz", "bad-0-nonempty_index.xz", "bad-0cat-alone.xz",
                          "bad-0cat-header_magic.xz", "bad-0catpad-empty.xz", "bad-0pad-empty.xz",
                          "bad-1-stream_flags-1.xz", "bad-1-stream_flags-2.xz", "bad-1-stream_flags-3.xz",
                          "bad-2-index-3.xz", "bad-2-index-4.xz", "bad-2-index-5.xz",
                          "bad-3-index-uncomp-overflow.xz"}) {
        if (!dir.empty()) agree(read_file(dir + "/" + f), f);
    }
    for (const char* f : {"xz/blocks.xz", "xz/streams-padded.xz", "xz/check-sha256.xz", "xz/empty.xz"}) {
        const Bytes good = ulmtest::fixture_bytes(f);
        for (size_t at = good.size() > 64 ? good.size() - 64 : 0; at < good.size(); ++at) {
            Bytes copy = good;
            copy[at] ^= at % 2 ? 0xFF : 0x01;
            agree(copy, std::string(f) + " byte " + std::to_string(at) + " changed");
        }
    }
    std::printf("%d files and copies, %d told by the listing\n", copies, told);
}

TEST_F(XzDamage, FlipsAndCutsAreTold) {
    for (const char* f : {"xz/blocks.xz", "xz/stored-crc32.xz", "xz/stored-crc64.xz", "xz/stored-sha256.xz",
                          "xz/filter-chain.xz"}) {
        const ulmtest::DamageTally t = judge_damage(f, ARCTYPE_XZ);
        std::printf("%s: %d tried, %d told, %zu whole\n", f, t.tried, t.told, t.called_whole.size());
        EXPECT_GT(t.tried, 40) << f;
        for (const std::string& w : t.called_whole) ADD_FAILURE() << w;
    }
}

}  // namespace
