#include "archives/bzip2/bz2_format.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <string>

#include "support/bytes.h"
#include "support/hand_handle.h"
#include "support/module_env.h"

namespace {

using ulmtest::Bytes;
using ulmtest::concat;

struct Bz2Handle : ulmtest::RowHandle {
    explicit Bz2Handle(const Bytes& b, const char* name = "input.bz2")
        : RowHandle(arc_format_bz2, ARCTYPE_BZ2, b, name) {}
};

Bytes fx(const char* name) { return ulmtest::fixture_bytes(std::string("bzip2/") + name); }

Bytes bzip2(const Bytes& data, int level = 9) {
    Bytes out(data.size() + data.size() / 50 + 1024);
    unsigned n = static_cast<unsigned>(out.size());
    char none = 0;  // libbz2 refuses a null source, also for no bytes
    char* source = data.empty() ? &none : const_cast<char*>(reinterpret_cast<const char*>(data.data()));
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &n, source,
                                       static_cast<unsigned>(data.size()), level, 0, 0),
              BZ_OK);
    out.resize(n);
    return out;
}

Bytes noise(size_t n, uint32_t seed = 2) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        b[i] = static_cast<uint8_t>((seed >> 16) % 23 + 'a');
    }
    return b;
}

TEST(Bz2File, NamedAfterTheArchive) {
    struct {
        const char* archive;
        const char* name;
    } cases[] = {
        {"x.tbz2", "x.tar"},       {"x.tbz", "x.tar"},          {"x.bz2", "x"},
        {"dir/x.bz", "x"},         {"x.bz2.gz", "x.bz2.gz.out"}, {"X.BZ2", "X.BZ2.out"},
        {"noext", "noext.out"},    {"a.d/file", "file.out"},     {"a\\..\\..\\x", "x.out"},
    };
    for (const auto& c : cases) {
        Bz2Handle t(fx("single.bz2"), c.archive);
        ASSERT_EQ(t.list(), 1) << c.archive;
        EXPECT_STREQ(t.m.name, c.name) << c.archive;
        EXPECT_EQ(t.m.kind, uint64_t(ARCKIND_FILE));
        EXPECT_EQ(t.m.size, 0u);
        // No second member, wherever the next step starts.
        const int64_t pos = host_ftell(t.h.file, t.ctx());
        t.clear_member(pos);
        EXPECT_EQ(arc_format_bz2.next_entry(&t.h, &t.m, 0), 0);
    }
    // A name whose base fills the field keeps room for the suffix.
    const std::string longname = std::string(1100, 'n') + ".tbz";
    Bz2Handle t(fx("single.bz2"), longname.c_str());
    ASSERT_EQ(t.list(), 1);
    EXPECT_EQ(std::string(t.m.name).size(), 1023u);
    EXPECT_EQ(std::string(t.m.name).substr(1019), ".tar");
    // Stream headers one after another: still one member, not one for every
    // place the listing resumes at.
    Bz2Handle many(Bytes{'B', 'Z', 'h', '9', 'B', 'Z', 'h', '9', 'B', 'Z', 'h', '9'});
    ASSERT_EQ(many.list(), 1);
    many.clear_member(host_ftell(many.h.file, many.ctx()));
    EXPECT_EQ(arc_format_bz2.next_entry(&many.h, &many.m, 0), 0);
    // Not bzip2.
    Bz2Handle n(Bytes{'B', 'Z', 'h', '0', 1, 2});
    EXPECT_EQ(n.list(), 0);
}

TEST(Bz2File, Extracts) {
    const Bytes part1 = fx("part1.txt"), part2 = fx("part2.txt");
    struct {
        const char* file;
        int rc;
        Bytes want;
    } cases[] = {
        {"single.bz2", ARCERR_OK, part1},
        {"concat.bz2", ARCERR_OK, concat(part1, part2)},
        {"garbage-after.bz2", ARCERR_OK, part1},
        {"magic-only.bz2", ARCERR_UNEXPECTED_EOF, {}},
        {"truncated.bz2", ARCERR_UNEXPECTED_EOF, {}},
        {"corrupt.bz2", ARCERR_BAD_DATA, {}},
    };
    for (const auto& c : cases) {
        Bz2Handle t(fx(c.file));
        ASSERT_EQ(t.list(), 1) << c.file;
        Bytes out;
        EXPECT_EQ(t.extract(&out), c.rc) << c.file;
        if (c.rc == ARCERR_OK) EXPECT_TRUE(out == c.want) << c.file;
    }
}

TEST(Bz2File, ManyBlocksAndStreams) {
    // Streams of several 100 KiB blocks and of a few bytes; the stream ends
    // fall in the middle of the reader's input pieces.
    const Bytes a = noise(250000, 1), b = noise(5, 2), c = noise(130000, 3);
    const Bytes file = concat(concat(bzip2(a, 1), bzip2(b)), bzip2(c, 1));
    Bz2Handle t(file);
    ASSERT_EQ(t.list(), 1);
    Bytes out;
    EXPECT_EQ(t.extract(&out), ARCERR_OK);
    EXPECT_TRUE(out == concat(concat(a, b), c));

    // Cut inside the second block: the first block's output is kept whole,
    // also the part decoded in the read that met the end of the file.
    Bz2Handle cut(Bytes(file.begin(), file.begin() + static_cast<long>(bzip2(a, 1).size() * 2 / 3)));
    ASSERT_EQ(cut.list(), 1);
    EXPECT_EQ(cut.extract(&out), ARCERR_UNEXPECTED_EOF);
    EXPECT_GT(out.size(), 95000u);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), a.begin()));
}

// What pbzip2 and lbzip2 write, or cat of many .bz2 files: thousands of
// small streams of mixed block sizes, one decompressor reset between them,
// their output gathered into large writes. Byte-exact, and each failure is
// still told after the bytes before it.
TEST(Bz2File, ThousandsOfSmallStreams) {
    // 211 different streams (sizes 0 to 97, every block size), in turn:
    // compressing each once keeps the test quick under the sanitizers.
    std::vector<Bytes> pieces, streams;
    for (uint32_t k = 0; k < 211; ++k) {
        pieces.push_back(noise(k % 7 == 0 ? 0 : 1 + k % 97, k));
        streams.push_back(bzip2(pieces.back(), 1 + int(k % 9)));
    }
    Bytes file, want;
    for (uint32_t i = 0; i < 3000; ++i) {
        const Bytes& piece = pieces[i % 211];
        const Bytes& stream = streams[i % 211];
        file.insert(file.end(), stream.begin(), stream.end());
        want.insert(want.end(), piece.begin(), piece.end());
    }
    {
        Bz2Handle t(file);
        ASSERT_EQ(t.list(), 1);
        Bytes out;
        EXPECT_EQ(t.extract(&out), ARCERR_OK);
        EXPECT_TRUE(out == want);
        EXPECT_LT(t.host.writes(), 10u);
    }
    {
        // Garbage behind the last stream is ignored; a stream cut short is
        // told after everything before it.
        Bz2Handle t(concat(file, Bytes{'B', 'Z', 'x'}));
        ASSERT_EQ(t.list(), 1);
        Bytes out;
        EXPECT_EQ(t.extract(&out), ARCERR_OK);
        EXPECT_TRUE(out == want);
        const Bytes last = bzip2(noise(5000, 1), 9);
        Bz2Handle cut(concat(file, Bytes(last.begin(), last.end() - 20)));
        ASSERT_EQ(cut.list(), 1);
        EXPECT_EQ(cut.extract(&out), ARCERR_UNEXPECTED_EOF);
        EXPECT_TRUE(Bytes(out.begin(), out.begin() + long(want.size())) == want);
    }
}

TEST(Bz2File, HostFailuresAndLimit) {
    const Bytes file = bzip2(noise(60000));
    {
        Bz2Handle t(file);
        ASSERT_EQ(t.list(), 1);
        t.h.ctx.progress.limit = 7000;
        EXPECT_EQ(t.extract(nullptr), ARCERR_SIZE_LIMIT);
    }
    {
        Bz2Handle t(file);
        ASSERT_EQ(t.list(), 1);
        t.host.faults().fail_write_at = 1;
        EXPECT_EQ(t.extract(nullptr), ARCERR_READ);
    }
    for (uint64_t n = 1; n <= 6; ++n) {
        Bz2Handle t(file);
        ASSERT_EQ(t.list(), 1);
        t.host.faults().fail_alloc_at = t.host.allocations() + n;
        const int rc = t.extract(nullptr);
        EXPECT_TRUE(rc == ARCERR_NO_MEMORY || rc == ARCERR_OK) << rc;
    }
}

}  // namespace
