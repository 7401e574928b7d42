// End to end through the module's operations and the command line: every
// fixture is detected as its type, listed, and extracted as unzip / 7zz do.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "archives/zip/zip_builder.h"
#include "core/handle.h"
#include "host/test_host.h"
#include "support/module_env.h"
#include "support/shell.h"

namespace ulmtest {
namespace {

struct Case {
    const char* file;
    uint32_t type;
    const char* peer;  // command that extracts into the current directory
};

const Case kCases[] = {
    {"stored.zip", ARCTYPE_ZIP, "unzip -q -o"},
    {"deflate.zip", ARCTYPE_ZIP, "unzip -q -o"},
    {"7z_deflate.zip", ARCTYPE_ZIP, "unzip -q -o"},
    {"deflate64.zip", ARCTYPE_ZIP, "7zz x -y -bso0 -bsp0"},
    {"descriptor.zip", ARCTYPE_ZIP, "unzip -q -o"},
    {"zip64.zip", ARCTYPE_ZIP, "unzip -q -o"},
    {"app.jar", ARCTYPE_ZIP, "unzip -q -o"},
    {"app.apk", ARCTYPE_ZIP, nullptr},  // unzip asks for a password for the flagged entry
    {"sfx_adjusted.exe", ARCTYPE_ZIP_SFX, "unzip -q -o"},
    {"sfx_unadjusted.exe", ARCTYPE_ZIP_SFX, "unzip -q -o"},
    {"extension.crx", ARCTYPE_CRX, "unzip -q -o"},
    // Comments of 20,331, 9,147 and 12,000 bytes behind unzipsfx's program, a
    // shell script's lines and a zipapp's first line: the end record stands
    // further back than the last 8 KiB. They were "unknown" (26), and the
    // script's, by its name, one "Embedded" member holding the whole archive.
    {"unzipsfx-long-comment", ARCTYPE_ZIP, "unzip -q -o"},
    {"script-long-comment.zip", ARCTYPE_ZIP, "unzip -q -o"},
    {"zipapp-long-comment.pyz", ARCTYPE_ZIP, "unzip -q -o"},
};

class ZipApi : public ModuleTest {};

TEST_F(ZipApi, FixturesDetectListAndExtract) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file);
        uint32_t type = 0;
        int err = -1;
        EXPECT_EQ(detect_path(fixture(std::string("zip/") + c.file), &err), int(c.type));
        arc_handle_t* h = open_path(fixture(std::string("zip/") + c.file), 0, &err);
        ASSERT_NE(h, nullptr) << err;
        int end = -1;
        auto all = extract_all(h, &end);
        EXPECT_EQ(end, 0);
        EXPECT_FALSE(all.empty());
        for (auto& x : all) {
            EXPECT_EQ(x.member.status, 0) << x.member.name;
            if (x.member.kind == ARCKIND_FILE) {
                EXPECT_EQ(x.rc, 0) << x.member.name;
                EXPECT_EQ(x.bytes.size(), x.member.size) << x.member.name;
            }
        }
        close(h);
        (void)type;
    }
}

TEST_F(ZipApi, EncryptedAndJarThroughTheOperations) {
    int err = -1;
    arc_handle_t* h = open_path(fixture("zip/encrypted.zip"), 0, &err);
    ASSERT_NE(h, nullptr);
    for (auto& x : extract_all(h)) {
        EXPECT_EQ(x.member.flags & ARCFLAG_ENCRYPTED, uint32_t{ARCFLAG_ENCRYPTED});
        EXPECT_EQ(x.rc, ARCERR_ENCRYPTED);
    }
    // JAR forced: nothing listed, extraction has no ZIP state (22).
    arc_handle_t* jar = open_path(fixture("zip/app.jar"), ARCTYPE_JAR, &err);
    ASSERT_NE(jar, nullptr);
    int end = -1;
    EXPECT_TRUE(list(jar, &end).empty());
    EXPECT_EQ(end, 0);
    jar->member->kind = ARCKIND_FILE;
    ulmhost::HostFile* out = host().open_memory_out();
    EXPECT_EQ(api()->extract_to_file(jar, jar->member, out), ARCERR_BAD_HANDLE);
    host().close(out);
}

TEST_F(ZipApi, SizeLimitAndAbortThroughTheOptions) {
    arc_open_opts_t o{};
    o.version = 1;
    o.size_limit = 1000;
    int err = -1;
    arc_handle_t* h = open_path(fixture("zip/deflate.zip"), 0, &err, &o);
    ASSERT_NE(h, nullptr);
    for (auto& x : extract_all(h))
        if (x.member.size >= 1000) {
            EXPECT_EQ(x.rc, ARCERR_SIZE_LIMIT) << x.member.name;
            EXPECT_LE(x.bytes.size(), 1000u + 32768u);
        }
}

TEST(ZipCli, ExtractsLikeThePeerTools) {
    if (cli_path().empty()) GTEST_SKIP() << "ulm-cli is not built";
    if (std::system("command -v unzip >/dev/null && command -v 7zz >/dev/null") != 0) GTEST_SKIP() << "no unzip / 7zz";
    for (const Case& c : kCases) {
        if (!c.peer) continue;
        SCOPED_TRACE(c.file);
        std::string dir = temp_dir(), in = fixture(std::string("zip/") + c.file);
        std::string ours = "'" + cli_path() + "' extract '" + in + "' '" + dir + "/ours' >/dev/null 2>&1";
        std::string peer = "mkdir -p '" + dir + "/peer' && cd '" + dir + "/peer' && " + c.peer + " '" + in + "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(ours.c_str()), 0);
        std::system(peer.c_str());  // unzip warns (exit 1) about the bytes in front of a self-extractor
        // Folders, empty ones too, are made as the peers make them.
        std::string diff = "diff -r '" + dir + "/ours' '" + dir + "/peer' >/dev/null";
        EXPECT_EQ(std::system(diff.c_str()), 0) << "differs from " << c.peer;
    }
}

}  // namespace
}  // namespace ulmtest

namespace ulmtest {
namespace {

TEST_F(ZipApi, MemoryStaysBoundedOverALongListing) {
    // 3,000 members or 3: the buffers, the decoder and its history are made
    // once per archive; what grows is the overlap test's list of extracted
    // ranges, a few dozen bytes a member and never more than 131,072 of them.
    auto peak_for = [&](int members) {
        ziptest::Builder b;
        for (int i = 0; i < members; ++i)
            b.add(ziptest::Member::deflated("m" + std::to_string(i), ziptest::Bytes(3000 + i % 50, static_cast<uint8_t>(i))));
        int err = -1;
        arc_handle_t* h = open_bytes(b.finish(), 0, &err);
        EXPECT_NE(h, nullptr);
        for (auto& x : extract_all(h)) EXPECT_EQ(x.rc, 0);
        close(h);
        return host().peak_bytes();
    };
    uint64_t small = peak_for(3);
    uint64_t large = peak_for(3000);
    EXPECT_LT(large, small + 3000 * 64) << small << " vs " << large;
    EXPECT_LT(large, 1u << 20);
}

}  // namespace
}  // namespace ulmtest

namespace ulmtest {
namespace {

// A ZIP archive behind a PDF (pikepdf's, img2pdf's and qpdf's documents, the
// archive appended and zip -A run over it, or not): the document is read as
// the PDF it is, its members and its verdict as they were, and the archive
// follows as one more member, nameless, its bytes from its first local
// header to the end, which lists as the ZIP unzip lists. A document of no
// members no longer ends with "no files". Bytes behind the archive's end
// record make it no archive that ends the file: nothing follows.
TEST_F(ZipApi, ArchiveBehindAPdfFollowsItsMembers) {
    const struct {
        const char* file;
        const char* appended;  // behind the file's bytes
        size_t pdf_members;
        bool archive_follows;
    } cases[] = {
        {"zip-behind-pdf-script.pdf", "", 1, true},
        {"zip-behind-pdf-image.pdf", "", 1, true},
        {"zip-behind-pdf-empty.pdf", "", 0, true},
        {"zip-behind-pdf-unadjusted.pdf", "", 1, true},
        {"zip-behind-pdf-script.pdf", "trailing bytes\n", 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.appended[0] ? " with bytes behind" : ""));
        std::vector<uint8_t> bytes = read_file(fixture(std::string("zip/") + c.file));
        ASSERT_FALSE(bytes.empty());
        bytes.insert(bytes.end(), c.appended, c.appended + std::strlen(c.appended));
        EXPECT_EQ(detect_bytes(bytes, c.file), int(ARCTYPE_PDF));
        int err = -1;
        arc_handle_t* h = open_bytes(bytes, 0, &err, c.file);
        ASSERT_NE(h, nullptr) << err;
        int end = -1;
        std::vector<Extracted> all = extract_all(h, &end);
        EXPECT_EQ(end, c.archive_follows || c.pdf_members ? 0 : ARCERR_NO_FILES);
        ASSERT_EQ(all.size(), c.pdf_members + (c.archive_follows ? 1 : 0));
        close(h);
        if (!c.archive_follows) continue;
        const Extracted& zip = all.back();
        EXPECT_EQ(zip.member.name, "");
        EXPECT_EQ(zip.member.kind, uint32_t{ARCKIND_FILE});
        EXPECT_EQ(zip.rc, 0);
        ASSERT_EQ(zip.bytes.size(), zip.member.size);
        arc_handle_t* inner = open_bytes(zip.bytes, 0, &err, "member");
        ASSERT_NE(inner, nullptr) << err;
        EXPECT_EQ(inner->type, uint32_t{ARCTYPE_ZIP});
        std::vector<Extracted> members = extract_all(inner, &end);
        EXPECT_EQ(end, 0);
        ASSERT_EQ(members.size(), 2u);
        EXPECT_EQ(members[0].member.name, "hello.txt");
        EXPECT_EQ(std::string(members[0].bytes.begin(), members[0].bytes.end()), "hello from the archive\n");
        EXPECT_EQ(members[1].member.name, "numbers.txt");
        EXPECT_EQ(members[1].rc, 0);
        close(inner);
    }
}

}  // namespace
}  // namespace ulmtest
