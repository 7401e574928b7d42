// Extraction: local-versus-central checks, settled sizes, overlaps, hostile
// sizes and cut members.
#include <string>
#include <gtest/gtest.h>

#include "archives/zip/zip_builder.h"
#include "archives/zip/zip_harness.h"

namespace {

using namespace ziptest;

TEST(ZipExtract, LocalNameChecks) {
    struct Case {
        const char* central;
        const char* local;
        int rc;
    } cases[] = {
        {"a", "c", ARCERR_MALFORMED_HEADER},  // another name: delivered, marked
        // Names compare byte for byte, as unzip compares them: letter case
        // and separators name other files.
        {"A/B", "a/b", ARCERR_MALFORMED_HEADER},
        {"a/b", "a\\b", ARCERR_MALFORMED_HEADER},
        {"A\\B", "A\\B", 0},
        {"dir/name.txt", "dir/name.txt", 0},
        {"ab", "abc", ARCERR_MALFORMED_HEADER},
    };
    for (auto c : cases) {
        Member m = Member::stored(c.central, bytes_of("content\n"));
        m.local_name = c.local;
        m.has_local_name = true;
        Harness h;
        ASSERT_TRUE(h.open(archive_of(m)));
        auto all = h.extract_all();
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].rc, c.rc) << c.central << " / " << c.local;
        EXPECT_EQ(std::string(all[0].bytes.begin(), all[0].bytes.end()), "content\n");
    }
}

// What the local header holds beside the directory: a member whose two
// headers tell another CRC-32, size, method or name is listed and extracted
// with the warning, its bytes kept (they pass the directory's CRC-32). What
// writers leave out of a local header is no disagreement: values deferred to
// a data descriptor, sizes widened by a Zip64 field, a name whose Unicode
// path field names what the other header names.
TEST(ZipExtract, HeadersThatDisagreeAreToldAndTheBytesKept) {
    const Bytes text = bytes_of(std::string(3000, 'q') + "tail\n");
    auto unicode_field = [](const std::string& utf8) {
        Bytes f;
        put16(f, 0x7075);
        put16(f, static_cast<uint32_t>(5 + utf8.size()));
        f.push_back(1);
        put32(f, 0);
        append(f, utf8);
        return f;
    };
    struct Case {
        const char* what;
        void (*change)(Member&);
        int want;
    };
    const Case cases[] = {
        {"CRC-32 one bit off", [](Member& m) { m.local_crc = m.crc ^ 1; }, ARCERR_MALFORMED_HEADER},
        {"compressed size", [](Member& m) { m.local_csize = m.data.size() + 7; }, ARCERR_MALFORMED_HEADER},
        {"uncompressed size", [](Member& m) { m.local_usize = m.usize - 1; }, ARCERR_MALFORMED_HEADER},
        {"method (the directory's says stored)", [](Member& m) { m.local_method = 8, m.method = 0; },
         ARCERR_MALFORMED_HEADER},
        {"name", [](Member& m) { m.local_name = "other.txt", m.has_local_name = true; }, ARCERR_MALFORMED_HEADER},
        {"values deferred to a data descriptor",
         [](Member& m) {
             m.flags = 8, m.local_crc = 0, m.local_csize = 0, m.local_usize = 0;
             put32(m.trailer, 0x08074B50);
             put32(m.trailer, m.crc);
             put32(m.trailer, static_cast<uint32_t>(m.data.size()));
             put32(m.trailer, static_cast<uint32_t>(m.usize));
         },
         0},
        {"a data descriptor with another size",
         [](Member& m) {
             m.flags = 8, m.local_crc = 0, m.local_csize = 0, m.local_usize = 0;
             put32(m.trailer, m.crc);
             put32(m.trailer, static_cast<uint32_t>(m.data.size()));
             put32(m.trailer, static_cast<uint32_t>(m.usize + 1));
         },
         ARCERR_MALFORMED_HEADER},
        {"flags apart", [](Member& m) { m.local_flags = 0x100; }, ARCERR_MALFORMED_HEADER},
        {"the UTF-8 flag apart, on ASCII names", [](Member& m) { m.local_flags = 0x800; }, 0},
        {"deflate's level hint apart", [](Member& m) { m.local_flags = 2; }, 0},
        {"sizes widened by a Zip64 field",
         [](Member& m) {
             m.local_csize = m.local_usize = 0xFFFFFFFF;
             put16(m.local_extra, 1);
             put16(m.local_extra, 16);
             put64(m.local_extra, m.usize);
             put64(m.local_extra, m.data.size());
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Member m = Member::deflated("member.txt", text);
        c.change(m);
        Harness h;
        ASSERT_TRUE(h.open(archive_of(m)));
        int end = -1;
        auto all = h.extract_all(&end);
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(end, 0);
        EXPECT_EQ(all[0].entry.status, c.want);
        EXPECT_EQ(all[0].rc, c.want);
        EXPECT_TRUE(all[0].bytes == text);
    }
    // Names in another encoding in each header, the same UTF-8 name in both
    // Unicode path fields (as in libarchive's test of the field), or in one
    // of them beside the other's raw name.
    const std::string utf8 = "caf\xc3\xa9.txt";
    struct Names {
        const char* what;
        std::string central, local;
        bool central_field, local_field;
        int want;
    };
    const Names names[] = {
        {"fields in both", "caf\x82.txt", "cafxx.txt", true, true, 0},
        {"a field in the directory only", "caf\x82.txt", utf8, true, false, 0},
        {"a field in the local header only", utf8, "caf\x82.txt", false, true, 0},
        {"a field naming another name", "caf\x82.txt", "cafxx.txt", true, false, ARCERR_MALFORMED_HEADER},
    };
    for (const Names& n : names) {
        SCOPED_TRACE(n.what);
        Member m = Member::deflated(n.central, text);
        m.local_name = n.local;
        m.has_local_name = true;
        if (n.central_field) m.central_extra = unicode_field(utf8);
        if (n.local_field) m.local_extra = unicode_field(utf8);
        Harness h;
        ASSERT_TRUE(h.open(archive_of(m)));
        auto all = h.extract_all();
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].entry.status, n.want);
        EXPECT_EQ(all[0].rc, n.want);
        EXPECT_TRUE(all[0].bytes == text);
    }
}

TEST(ZipExtract, StoredSizesSettleOnTheLarger) {
    // The local header claims more stored bytes than the directory: the
    // larger size is copied when it fits before the directory, and the
    // headers' disagreement is told.
    Bytes data = bytes_of("0123456789abcdef");
    Member m = Member::stored("s.bin", data);
    m.central_csize = 10;
    m.central_usize = 10;
    Harness h;
    ASSERT_TRUE(h.open(archive_of(m)));
    auto all = h.extract_all();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].entry.status, ARCERR_MALFORMED_HEADER);
    EXPECT_EQ(all[0].rc, ARCERR_MALFORMED_HEADER);
    EXPECT_TRUE(all[0].bytes == data);
}

TEST(ZipExtract, MisplacedLocalHeadersAreFoundByNameOnce) {
    // After the first entry every central offset is wrong; the local headers
    // are found by name, with one pass over the file for the whole listing.
    // (A wrong first entry sends the listing to the local scan instead.)
    Builder real;
    std::vector<Member> ms;
    for (int i = 0; i < 40; ++i) {
        ms.push_back(Member::deflated("file" + std::to_string(i) + ".txt", Bytes(1000 + i, static_cast<uint8_t>('a' + i % 26))));
        real.add(ms.back());
    }
    Builder b;
    b.raw(real.bytes);
    for (size_t i = 0; i < ms.size(); ++i) b.add_central(ms[i], i == 0 ? 0 : 7);  // no local header at 7
    Harness h;
    ASSERT_TRUE(h.open(b.finish()));
    ASSERT_TRUE(h.next(true));
    std::vector<uint8_t> got;
    EXPECT_EQ(h.extract(&got), 0);
    ASSERT_TRUE(h.next(false));
    EXPECT_EQ(h.extract(&got), ARCERR_MALFORMED_HEADER);
    EXPECT_TRUE(got == Bytes(1001, 'b'));
    EXPECT_TRUE(h.state()->local_index.built);
    EXPECT_EQ(h.state()->local_index.count, 40u);
    const uint64_t allocations = h.host().allocations();
    for (int i = 2; i < 40; ++i) {
        ASSERT_TRUE(h.next(false));
        EXPECT_EQ(h.extract(&got), ARCERR_MALFORMED_HEADER);
        EXPECT_TRUE(got == Bytes(1000 + i, static_cast<uint8_t>('a' + i % 26))) << i;
    }
    // No member after the first misplaced one scanned the file again (a scan
    // allocates its window).
    EXPECT_EQ(h.host().allocations(), allocations);
    // A name no local header carries: the member's header is damaged.
    Builder missing;
    missing.raw(real.bytes);
    missing.add_central(ms[0], 0);
    missing.add_central(Member::stored("nowhere.txt", bytes_of("x")), 3);
    Harness h2;
    ASSERT_TRUE(h2.open(missing.finish()));
    ASSERT_TRUE(h2.next(true));
    ASSERT_TRUE(h2.next(false));
    EXPECT_EQ(h2.extract(&got), ARCERR_BAD_HEADER);
}

TEST(ZipExtract, TwoEntriesSharingOneLocalHeader) {
    Bytes text(20000, 't');
    Member m = Member::deflated("one.txt", text);
    Builder b;
    b.add(m);
    b.add_central(m, 0);
    Harness h;
    ASSERT_TRUE(h.open(b.finish()));
    auto all = h.extract_all();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].rc, 0);
    EXPECT_EQ(all[1].rc, ARCERR_MALFORMED_HEADER);
    EXPECT_TRUE(all[1].bytes == text);
    // Extracting the first again is no overlap with itself.
    ASSERT_TRUE(h.next(true));
    EXPECT_EQ(h.extract(nullptr), 0);
}

// The non-recursive zip bomb: each member's data quotes the next member's
// local header in a stored deflate block and then runs on into the same
// compressed kernel, so every member's data ends at the same byte.
Bytes overlapping_bomb(size_t members, size_t kernel_size, std::vector<uint64_t>* sizes) {
    Bytes kernel = deflate_raw(Bytes(kernel_size, 0), 9);
    std::vector<Member> ms(members);
    std::vector<Bytes> headers(members);
    Bytes tail = kernel;  // data of the last member
    uint64_t usize = kernel_size;
    for (size_t i = members; i-- > 0;) {
        Member& m = ms[i];
        m.name = "bomb" + std::to_string(i);
        m.method = 8;
        m.data = tail;
        m.usize = usize;
        headers[i] = local_header(m);
        if (i == 0) break;
        Bytes quoted;
        quoted.push_back(0);  // stored block, not the last
        put16(quoted, static_cast<uint32_t>(headers[i].size()));
        put16(quoted, static_cast<uint32_t>(~headers[i].size() & 0xFFFF));
        append(quoted, headers[i]);
        append(quoted, tail);
        tail = quoted;
        usize += headers[i].size();
    }
    Builder b;
    b.raw(headers[0]);
    b.raw(ms[0].data);
    uint64_t off = 0;
    sizes->clear();
    for (size_t i = 0; i < members; ++i) {
        b.add_central(ms[i], off);
        sizes->push_back(ms[i].usize);
        off += headers[i].size() + 5;
    }
    return b.finish();
}

TEST(ZipExtract, OverlappingMembersAreMarkedAndDelivered) {
    std::vector<uint64_t> sizes;
    Bytes bomb = overlapping_bomb(6, 300000, &sizes);
    Harness h;
    ASSERT_TRUE(h.open(bomb));
    auto all = h.extract_all();
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all[0].rc, 0);  // the first one overlaps nothing yet
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(i);
        if (i) EXPECT_EQ(all[i].rc, ARCERR_MALFORMED_HEADER);
        EXPECT_EQ(all[i].bytes.size(), sizes[i]);
        EXPECT_TRUE(std::all_of(all[i].bytes.end() - 300000, all[i].bytes.end(), [](uint8_t c) { return c == 0; }));
    }
}

TEST(ZipExtract, EveryOverlappingMemberIsHeldByTheSizeLimit) {
    std::vector<uint64_t> sizes;
    Bytes bomb = overlapping_bomb(8, 2000000, &sizes);
    Harness h;
    ASSERT_TRUE(h.open(bomb));
    auto all = h.extract_all(nullptr, 100000);
    ASSERT_EQ(all.size(), 8u);
    for (auto& x : all) {
        EXPECT_EQ(x.rc, ARCERR_SIZE_LIMIT) << x.entry.name;
        EXPECT_EQ(x.bytes.size(), 100000u) << x.entry.name;
    }
}

TEST(ZipExtract, HugeClaimedSizes) {
    Bytes text(4000, 'h');
    // A deflate member claiming 2^62 bytes: its stream ends, the output is
    // what it decodes to.
    Member big = Member::deflated("big.txt", text);
    big.central_usize = 0xFFFFFFFF;
    Bytes z64;
    put16(z64, 1);
    put16(z64, 8);
    put64(z64, uint64_t{1} << 62);
    big.central_extra = z64;
    // A stored member claiming more bytes than the file has: what is there,
    // then 19.
    Member stored = Member::stored("stored.bin", Bytes(3000, 's'));
    stored.central_csize = 0x7FFFFFF0;
    stored.central_usize = 0x7FFFFFF0;
    Builder b;
    b.add(big);
    b.add(stored);
    Bytes bytes = b.finish();
    Harness h;
    ASSERT_TRUE(h.open(bytes));
    auto all = h.extract_all(nullptr, 1 << 20);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].entry.size, uint64_t{1} << 62);
    EXPECT_EQ(all[0].rc, ARCERR_MALFORMED_HEADER);  // the local header holds the true size
    EXPECT_TRUE(all[0].bytes == text);
    EXPECT_EQ(all[1].rc, ARCERR_UNEXPECTED_EOF);
    EXPECT_LE(all[1].bytes.size(), bytes.size());
    EXPECT_TRUE(std::equal(all[1].bytes.begin(), all[1].bytes.begin() + 3000, Bytes(3000, 's').begin()));
}

TEST(ZipExtract, CutMembersKeepWhatDecodedAndAnswer19) {
    Bytes text;
    for (int i = 0; i < 40000; ++i) text.push_back(static_cast<uint8_t>("abcdefgh"[(i * 7 + i / 13) % 8]));
    Member d = Member::deflated("cut.txt", text);
    d.data.resize(d.data.size() / 2);  // the stream stops in the middle
    Member s = Member::stored("cut.bin", text);
    s.central_csize = text.size() + 5000;  // more than the file holds after it
    s.central_usize = text.size() + 5000;
    Builder b;
    b.add(d);
    b.add(s);
    Harness h;
    ASSERT_TRUE(h.open(b.finish()));
    auto all = h.extract_all();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].rc, ARCERR_UNEXPECTED_EOF);
    EXPECT_GT(all[0].bytes.size(), 0u);
    EXPECT_TRUE(std::equal(all[0].bytes.begin(), all[0].bytes.end(), text.begin()));
    EXPECT_EQ(all[1].rc, ARCERR_UNEXPECTED_EOF);
    EXPECT_TRUE(std::equal(text.begin(), text.end(), all[1].bytes.begin()));
}

TEST(ZipExtract, LocalScanMemberRunningPastTheEnd) {
    Bytes text(30000, 'r');
    Member d = Member::deflated("run.txt", text);
    d.data.resize(d.data.size() / 2);
    d.local_csize = 100000;
    Builder b;
    b.add(d);
    Harness h;
    ASSERT_TRUE(h.open(b.bytes));  // no directory: the local scan lists it
    auto all = h.extract_all();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].entry.status, ARCERR_MALFORMED_HEADER);
    EXPECT_EQ(all[0].rc, ARCERR_UNEXPECTED_EOF);
}

TEST(ZipExtract, OutputFarBeyondTheDeclaredSizeIsBadData) {
    Bytes text(300000, 'o');
    Member d = Member::deflated("liar.txt", text);
    d.usize = 1000;
    Harness h;
    ASSERT_TRUE(h.open(archive_of(d)));
    auto all = h.extract_all();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].rc, ARCERR_BAD_DATA);
    EXPECT_EQ(all[0].bytes.size(), 1000u + 65536u);
}

TEST(ZipExtract, HostFaults) {
    Bytes text(100000, 'f');
    Builder b;
    b.add(Member::deflated("f.txt", text));
    b.add(Member::stored("g.txt", text));
    Bytes bytes = b.finish();
    // Every allocation failing in turn, until a run needs fewer allocations
    // than the one that fails: each failure is answered as no memory (or
    // costs nothing), nothing is left live, and the run that meets no failure
    // extracts everything.
    for (uint64_t n = 1;; ++n) {
        ASSERT_LT(n, 1000u) << "no run got through";
        Harness h;
        h.host().faults().fail_alloc_at = n;
        bool opened = h.open(bytes);
        int end = 0;
        std::vector<Harness::Extracted> all;
        if (opened) all = h.extract_all(&end);
        bool answered = !opened || end == ARCERR_NO_MEMORY;
        std::string codes = std::to_string(end);
        for (const auto& x : all) {
            answered |= x.rc == ARCERR_NO_MEMORY;
            codes += " " + std::to_string(x.rc);
        }
        const bool whole = all.size() == 2 && all[0].rc == ARCERR_OK && all[0].bytes == text &&
                           all[1].rc == ARCERR_OK && all[1].bytes == text;
        if (h.host().allocations() < n) {
            EXPECT_TRUE(whole);
            break;
        }
        // A failure the reader works around (a buffer it can do without) may
        // go unanswered, but then nothing may be missing.
        EXPECT_TRUE(answered || whole) << "allocation " << n << " failed; answers: " << codes;
    }
    // A failing write: 4.
    Harness w;
    ASSERT_TRUE(w.open(bytes));
    ASSERT_TRUE(w.next(true));
    w.host().faults().fail_write_at = 1;
    EXPECT_EQ(w.extract(nullptr), ARCERR_WRITE);
}

}  // namespace
