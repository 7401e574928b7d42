#include "archives/xz/xz_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/hand_handle.h"
#include "codecs/xz/xz_builder.h"
#include "core/format.h"
#include "support/module_env.h"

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

}  // namespace
