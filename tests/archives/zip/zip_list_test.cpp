// Listing: the directory, its fallbacks (local scan, prefix member), the
// kinds of archive (self-extractor, CRX, JAR, APK) and the member fields.
#include <gtest/gtest.h>

#include "archives/zip/zip_builder.h"
#include "archives/zip/zip_harness.h"
#include "support/module_env.h"
#include "support/probe_answers.h"

namespace {

using namespace ziptest;

Bytes three_members() {
    Builder b;
    b.add(Member::stored("a.txt", bytes_of("alpha\n")));
    b.add(Member::deflated("dir/b.txt", Bytes(5000, 'b')));
    b.add(Member::stored("dir/", {}));
    return b.finish();
}

TEST(ZipList, EncryptedMembersAreFlaggedAndRefused) {
    Harness h;
    ASSERT_TRUE(h.open(fixture_bytes("encrypted.zip")));
    auto all = h.extract_all();
    ASSERT_EQ(all.size(), 2u);
    for (auto& x : all) {
        EXPECT_EQ(x.entry.flags & ARCFLAG_ENCRYPTED, uint32_t{ARCFLAG_ENCRYPTED}) << x.entry.name;
        EXPECT_EQ(x.rc, ARCERR_ENCRYPTED);
        EXPECT_TRUE(x.bytes.empty());
    }
}

TEST(ZipList, ApkIgnoresTheEncryptionBit) {
    Harness h;
    ASSERT_TRUE(h.open(fixture_bytes("app.apk")));
    auto all = h.extract_all();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(h.state()->apk, 1);
    for (auto& x : all) {
        EXPECT_EQ(x.entry.flags, 0u) << x.entry.name;
        EXPECT_EQ(x.rc, 0) << x.entry.name;
        EXPECT_EQ(x.bytes.size(), x.entry.size);
    }
    // The same bit outside an APK: flagged and refused.
    Member m = Member::stored("secret.txt", bytes_of("not really\n"));
    m.flags = 1;
    Harness plain;
    ASSERT_TRUE(plain.open(archive_of(m)));
    auto one = plain.extract_all();
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].entry.flags, uint32_t{ARCFLAG_ENCRYPTED});
    EXPECT_EQ(one[0].rc, ARCERR_ENCRYPTED);
}

TEST(ZipList, ApkUnknownLocalMethodFallsBackToTheDirectory) {
    Bytes text(3000, 'x');
    auto build = [&](bool apk) {
        Builder b;
        b.add(Member::stored("AndroidManifest.xml", bytes_of("<m/>")));
        b.add(Member::stored(apk ? "classes.dex" : "classes.bin", bytes_of("dex")));
        Member m = Member::deflated("res.txt", text);
        m.local_method = 99;
        b.add(m);
        return b.finish();
    };
    Harness h;
    ASSERT_TRUE(h.open(build(true)));
    auto all = h.extract_all();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[2].rc, 0);
    EXPECT_TRUE(all[2].bytes == text);
    Harness plain;
    ASSERT_TRUE(plain.open(build(false)));
    auto other = plain.extract_all();
    ASSERT_EQ(other.size(), 3u);
    EXPECT_EQ(other[2].rc, ARCERR_UNSUPPORTED_METHOD);
}

TEST(ZipList, JarExtractsOnlyThroughAZipHandle) {
    // Type 22 keeps no ZIP state: nothing is listed and extraction answers 22.
    Harness jar(ARCTYPE_JAR);
    ASSERT_TRUE(jar.open(fixture_bytes("app.jar")));
    int st = -1;
    EXPECT_FALSE(jar.next(true, &st));
    EXPECT_EQ(st, 0);
    EXPECT_EQ(jar.extract(nullptr), ARCERR_BAD_HANDLE);
    // As a ZIP it lists its manifest.
    Harness h;
    ASSERT_TRUE(h.open(fixture_bytes("app.jar")));
    auto all = h.extract_all();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].entry.name, "META-INF/");
    EXPECT_EQ(all[0].entry.kind, uint64_t{ARCKIND_DIR});
    EXPECT_EQ(all[1].entry.name, "META-INF/MANIFEST.MF");
    EXPECT_EQ(std::string(all[1].bytes.begin(), all[1].bytes.end()).rfind("Manifest-Version: 1.0", 0), 0u);
}

TEST(ZipList, ConcatenatedArchivesGiveTheFrontAsANamelessMember) {
    Bytes bytes = fixture_bytes("concatenated.zip");
    Harness h;
    ASSERT_TRUE(h.open(bytes));
    auto all = h.extract_all();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].entry.name, "second.txt");
    EXPECT_EQ(all[0].rc, 0);
    EXPECT_EQ(all[1].entry.name, "");
    EXPECT_EQ(all[1].entry.kind, uint64_t{ARCKIND_FILE});
    // The front is the first archive, byte for byte.
    Harness inner;
    ASSERT_TRUE(inner.open(all[1].bytes));
    auto first = inner.extract_all();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].entry.name, "first.txt");
    // A self-extractor lists no such member.
    Harness sfx(ARCTYPE_ZIP_SFX);
    ASSERT_TRUE(sfx.open(bytes));
    EXPECT_EQ(sfx.list().size(), 1u);
}

// The front archive's end record is sought as the detectors seek it, as far
// back as a comment of 65,535 bytes puts it: zipapp's archive, whose comment
// runs 12,000 bytes, in front of zip's is the nameless member too (base
// looked in its last 8 KiB only, and hid its bytes).
TEST(ZipList, AFrontArchiveWithALongCommentIsTheNamelessMemberToo) {
    const Bytes front = fixture_bytes("zipapp-long-comment.pyz"), back = fixture_bytes("deflate.zip");
    Bytes bytes = front;
    bytes.insert(bytes.end(), back.begin(), back.end());
    Harness h;
    ASSERT_TRUE(h.open(bytes));
    int end = -1;
    auto all = h.extract_all(&end);
    EXPECT_EQ(end, 0);
    ASSERT_EQ(all.size(), 7u);
    EXPECT_EQ(all[6].entry.name, "");
    EXPECT_TRUE(all[6].bytes == front);
}

TEST(ZipList, MissingDirectoryFallsBackToTheLocalScan) {
    Bytes bytes = three_members();
    // Cut the archive after the members: no directory, no end record.
    Builder b;
    b.add(Member::stored("a.txt", bytes_of("alpha\n")));
    b.add(Member::deflated("dir/b.txt", Bytes(5000, 'b')));
    Bytes cut = b.bytes;
    Harness h;
    ASSERT_TRUE(h.open(cut));
    int end = 0;
    auto all = h.extract_all(&end);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].entry.status, ARCERR_MALFORMED_HEADER);
    EXPECT_EQ(all[0].entry.name, "a.txt");
    EXPECT_EQ(all[0].rc, 0);
    EXPECT_EQ(all[1].entry.name, "dir/b.txt");
    EXPECT_TRUE(all[1].bytes == Bytes(5000, 'b'));
    EXPECT_EQ(h.state()->mode, ZIP_MODE_LOCAL_SCAN);
    // Nothing to find at all: 27. A self-extractor does not scan: 24.
    Harness none;
    ASSERT_TRUE(none.open(Bytes(300, 'z')));
    int st = 0;
    EXPECT_FALSE(none.next(true, &st));
    EXPECT_EQ(st, ARCERR_NO_FILES);
    Harness sfx(ARCTYPE_ZIP_SFX);
    ASSERT_TRUE(sfx.open(cut));
    EXPECT_FALSE(sfx.next(true, &st));
    EXPECT_EQ(st, ARCERR_UNSUPPORTED_TYPE);
}

TEST(ZipList, LocalScanTakesSizesFromTheDescriptor) {
    // Streamed members (sizes after the data), and the directory cut away.
    Bytes bytes = fixture_bytes("descriptor.zip");
    const size_t cd = first_central_entry(bytes);
    ASSERT_GT(cd, 0u);
    bytes.resize(cd);
    Harness h;
    ASSERT_TRUE(h.open(bytes));
    auto all = h.extract_all();
    size_t files = 0;
    for (auto& x : all) {
        if (x.entry.kind != ARCKIND_FILE || x.entry.size == 0) continue;
        ++files;
        EXPECT_EQ(x.rc, 0) << x.entry.name;
        EXPECT_TRUE(x.bytes == expected_bytes(x.entry.name)) << x.entry.name;
    }
    EXPECT_EQ(files, 2u);
}

TEST(ZipList, FirstPieceOfASplitArchive) {
    Bytes bytes = {0x50, 0x4B, 0x07, 0x08};
    Builder b;
    b.add(Member::stored("part.txt", Bytes(200, 'p')));
    append(bytes, b.bytes);
    Harness h;
    ASSERT_TRUE(h.open(bytes));
    int st = 0;
    EXPECT_FALSE(h.next(true, &st));
    EXPECT_EQ(st, ARCERR_MULTI_VOLUME);
}

TEST(ZipList, MemberOnAnotherDiskIsListedNotExtracted) {
    Builder b;
    Member here = Member::stored("here.txt", bytes_of("on this disk\n"));
    here.disk = 2;
    Member there = Member::stored("there.txt", bytes_of("elsewhere\n"));
    there.disk = 1;
    b.add(here);
    b.add(there);
    Builder::End e;
    e.disk = 2;
    e.cd_disk = 2;
    Harness h;
    ASSERT_TRUE(h.open(b.finish(e)));
    auto all = h.extract_all();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].rc, 0);
    EXPECT_EQ(all[1].entry.name, "there.txt");
    EXPECT_EQ(all[1].rc, ARCERR_MULTI_VOLUME);
}

TEST(ZipList, NamesLongBackslashedAndUnicode) {
    Builder b;
    std::string long_name(2000, 'n');
    b.add(Member::stored(long_name, bytes_of("long\n")));
    Member dos = Member::stored("win\\dir\\file.txt", bytes_of("dos\n"));
    dos.made_by = 0x0014;  // MS-DOS
    b.add(dos);
    Member unix_bs = Member::stored("unix\\name", bytes_of("kept\n"));
    b.add(unix_bs);
    Member up = Member::stored("caf?.txt", bytes_of("u\n"));
    Bytes field;
    put16(field, 0x7075);
    std::string utf8 = "caf\xc3\xa9.txt";
    put16(field, static_cast<uint32_t>(5 + utf8.size()));
    field.push_back(1);
    put32(field, 0);
    append(field, utf8);
    up.central_extra = field;
    b.add(up);
    Member utf = Member::stored("\xc3\xa9t\xc3\xa9", bytes_of("flag\n"));
    utf.flags = 0x800;
    b.add(utf);
    Harness h;
    ASSERT_TRUE(h.open(b.finish()));
    ASSERT_TRUE(h.next(true));
    EXPECT_EQ(h.entry().name, std::string(1023, 'n'));
    EXPECT_EQ(h.member().size, 5u);  // the fields after the name were read at their place
    std::vector<uint8_t> got;
    EXPECT_EQ(h.extract(&got), 0);  // both names keep the same 1023 bytes
    EXPECT_EQ(std::string(got.begin(), got.end()), "long\n");
    ASSERT_TRUE(h.next(false));
    EXPECT_EQ(h.entry().name, "win/dir/file.txt");
    EXPECT_STREQ(h.member().converted.charset, "IBM437");
    ASSERT_TRUE(h.next(false));
    EXPECT_EQ(h.entry().name, "unix\\name");
    ASSERT_TRUE(h.next(false));
    EXPECT_EQ(h.entry().name, utf8);
    EXPECT_STREQ(h.member().converted.charset, "UTF-8");
    EXPECT_EQ(h.member().converted.len, utf8.size());
    ASSERT_TRUE(h.next(false));
    EXPECT_STREQ(h.member().converted.charset, "UTF-8");
    EXPECT_FALSE(h.next(false));
}

// A UTF-8 name field (0x7075: version 1, crc, name) stands in for the name
// only when its fixed part is there; one that claims more bytes than the
// extra data holds gives the bytes that are there.
TEST(ZipList, UnicodePathFieldsCutShortOrOdd) {
    const std::string utf8 = "caf\xc3\xa9.txt";
    auto unicode_field = [&](uint32_t size, uint8_t version, size_t keep) {
        Bytes f;
        put16(f, 0x7075);
        put16(f, size);
        f.push_back(version);
        put32(f, 0);
        append(f, utf8);
        f.resize(keep);
        return f;
    };
    const uint32_t full = static_cast<uint32_t>(5 + utf8.size());
    Bytes other;  // an unrelated field first
    put16(other, 0xCAFE);
    put16(other, 2);
    put16(other, 0);
    Bytes after_other = other;
    append(after_other, unicode_field(full, 1, 4 + full));
    struct Case {
        const char* what;
        Bytes extra;
        std::string name;
    };
    const Case cases[] = {
        {"whole", unicode_field(full, 1, 4 + full), utf8},
        {"claims more than is there", unicode_field(full + 10, 1, 4 + full), utf8},
        {"cut inside the crc", unicode_field(full, 1, 4 + 3), "caf?.txt"},
        {"too short to hold a name", unicode_field(8, 1, 4 + full), "caf?.txt"},
        {"another version", unicode_field(full, 2, 4 + full), "caf?.txt"},
        {"after another field", after_other, utf8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Member m = Member::stored("caf?.txt", bytes_of("u\n"));
        m.central_extra = c.extra;
        Harness h;
        ASSERT_TRUE(h.open(archive_of(m)));
        ASSERT_TRUE(h.next(true));
        EXPECT_EQ(h.entry().name, c.name);
        EXPECT_STREQ(h.member().converted.charset, c.name == utf8 ? "UTF-8" : "IBM437");
    }
}

TEST(ZipList, Zip64ExtraTooShortMakesTheEntryUnreadable) {
    Member m = Member::stored("big.bin", bytes_of("0123456789"));
    m.central_usize = 0xFFFFFFFF;
    m.central_csize = 0xFFFFFFFF;
    Bytes field;
    put16(field, 1);
    put16(field, 8);
    put64(field, 10);  // only the uncompressed size: the compressed one is missing
    m.central_extra = field;
    Bytes bytes = archive_of(m);
    // A self-extractor has no fallback: the directory is unusable (24). A
    // plain archive lists the member from its local header instead (100).
    Harness sfx(ARCTYPE_ZIP_SFX);
    ASSERT_TRUE(sfx.open(bytes));
    int st = 0;
    EXPECT_FALSE(sfx.next(true, &st));
    EXPECT_EQ(st, ARCERR_UNSUPPORTED_TYPE);
    Harness h;
    ASSERT_TRUE(h.open(bytes));
    ASSERT_TRUE(h.next(true, &st));
    EXPECT_EQ(st, ARCERR_MALFORMED_HEADER);
    EXPECT_EQ(h.state()->mode, ZIP_MODE_LOCAL_SCAN);
    // With both values the sizes come from the field.
    put64(field, 10);
    field[2] = 16;
    m.central_extra = field;
    Harness h2;
    ASSERT_TRUE(h2.open(archive_of(m)));
    auto all = h2.extract_all();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].entry.size, 10u);
    EXPECT_EQ(all[0].rc, 0);
}

TEST(ZipList, CrxHeaderChecks) {
    Bytes crx = fixture_bytes("extension.crx");
    EXPECT_EQ(crx_probe_at(crx.data(), crx.size()), ProbeAnswer::Yes);
    EXPECT_EQ(crx_probe_at(crx.data(), 7), ProbeAnswer::NeedMore);  // the version cut short
    crx[4] = 3;
    EXPECT_EQ(crx_probe_at(crx.data(), crx.size()), ProbeAnswer::No);
    // A header not followed by a local header: 24.
    Bytes bad = fixture_bytes("extension.crx");
    bad[16 + 162 + 128] = 'X';
    Harness h(ARCTYPE_CRX);
    ASSERT_TRUE(h.open(bad));
    int st = 0;
    EXPECT_FALSE(h.next(true, &st));
    EXPECT_EQ(st, ARCERR_UNSUPPORTED_TYPE);
    Harness cut(ARCTYPE_CRX);
    ASSERT_TRUE(cut.open(Bytes(crx.begin(), crx.begin() + 10)));
    EXPECT_FALSE(cut.next(true, &st));
    EXPECT_EQ(st, ARCERR_READ);
}

TEST(ZipList, EndRecordSearchForTheDetectors) {
    ulmhost::TestHost host;
    host_ctx_t ctx{};
    ASSERT_EQ(host_ctx_init(&ctx, host.core(), host.handle()), 0);
    struct Case {
        const char* file;
        int found;
    } cases[] = {{"deflate.zip", 1}, {"sfx_unadjusted.exe", 1}, {"extension.crx", 1}, {"zip64.zip", 1}};
    for (auto c : cases) {
        Bytes bytes = fixture_bytes(c.file);
        auto* f = host.open_memory(bytes);
        uint64_t eocd = 0, cd = 0;
        EXPECT_EQ(zip_find_eocd(f, 1, &eocd, &cd, nullptr, nullptr, bytes.size(), true, 0, &ctx), c.found) << c.file;
        EXPECT_GT(eocd, 0u) << c.file;
        EXPECT_GT(cd, 0u) << c.file;
        host.close(f);
    }
    // Too small, bad bounds, a size the host could not tell, no record.
    auto* small = host.open_memory(Bytes(98, 0));
    EXPECT_EQ(zip_find_eocd(small, 1, nullptr, nullptr, nullptr, nullptr, 98, true, 0, &ctx), 0);
    host.close(small);
    Bytes z = fixture_bytes("deflate.zip");
    const uint64_t zsize = z.size();
    auto* f = host.open_memory(z);
    EXPECT_EQ(zip_find_eocd(f, 1, nullptr, nullptr, nullptr, nullptr, zsize, true, UINT64_MAX, &ctx), 0);
    EXPECT_EQ(zip_find_eocd(f, 1, nullptr, nullptr, nullptr, nullptr, zsize, true, zsize + 1, &ctx), 0);
    EXPECT_EQ(zip_find_eocd(f, 1, nullptr, nullptr, nullptr, nullptr, zsize, false, 0, &ctx), 0);
    // Without memory for its window the search could not tell.
    host.faults().fail_alloc_at = host.allocations() + 1;
    EXPECT_EQ(zip_find_eocd(f, 1, nullptr, nullptr, nullptr, nullptr, zsize, true, 0, &ctx), -1);
    host.close(f);
    auto* plain = host.open_memory(Bytes(5000, 'q'));
    EXPECT_EQ(zip_find_eocd(plain, 1, nullptr, nullptr, nullptr, nullptr, 5000, true, 0, &ctx), 0);
    host.close(plain);
    EXPECT_EQ(host.live_allocations(), 0u);
}

}  // namespace

namespace {

using namespace ziptest;

TEST(ZipListScan, ProgramWithoutDirectoryIsScannedFromItsOverlay) {
    // The self-extractor with its directory cut off: the scan starts where
    // the program's image ends.
    Bytes exe = fixture_bytes("sfx_adjusted.exe");
    const size_t cd = first_central_entry(exe);
    ASSERT_GT(cd, 0u);
    exe.resize(cd);
    // A local header planted in the program's code: not part of the archive.
    Bytes planted = local_header(Member::stored("planted", {}));
    std::copy(planted.begin(), planted.end(), exe.begin() + 0x210);
    Harness h;
    ASSERT_TRUE(h.open(exe));
    auto all = h.extract_all();
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all[0].entry.name, "empty.txt");
    for (auto& x : all) {
        EXPECT_EQ(x.entry.status, ARCERR_MALFORMED_HEADER);
        if (x.entry.kind == ARCKIND_FILE)
            EXPECT_TRUE(x.bytes == expected_bytes(x.entry.name)) << x.entry.name;
    }
}

TEST(ZipListScan, ImageWithAnUnusableDirectory) {
    // A JPEG (JFIF) whose end record points at a directory entry with a bad
    // local offset: no member, and 100 rather than 27.
    Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0};
    jpeg.resize(400, 0x11);
    Builder b;
    b.raw(jpeg);
    b.add_central(Member::stored("x.txt", bytes_of("x")), 3);
    Harness h;
    ASSERT_TRUE(h.open(b.finish()));
    int st = 0;
    EXPECT_FALSE(h.next(true, &st));
    EXPECT_EQ(st, ARCERR_MALFORMED_HEADER);
    jpeg[6] = 'X';
    Builder other;
    other.raw(jpeg);
    other.add_central(Member::stored("x.txt", bytes_of("x")), 3);
    Harness h2;
    ASSERT_TRUE(h2.open(other.finish()));
    EXPECT_FALSE(h2.next(true, &st));
    EXPECT_EQ(st, ARCERR_NO_FILES);
}

}  // namespace
