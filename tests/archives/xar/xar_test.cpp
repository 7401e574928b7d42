/*
 * Builds XAR archives, or loads them from fixtures, and checks what the module lists and extracts.
 * The helpers form a chain: XML snippets and compressed blobs go into an XarBuild, and xar_bytes
 * joins header, compressed table of contents (TOC) and heap into one buffer to open. Fixture tests
 * compare results with bsdtar's output or with the same archive before it was cut. The hand-built
 * tests cover encodings, nesting and malformed input. Each member has its own result code and the
 * listing has another, `end`, so a member can fail while the listing still ends with 0.
 */
#include <bzlib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "abi.h"
#include "support/damage_judge.h"
#include "support/module_env.h"
#include "support/shell.h"

namespace {

using Bytes = std::vector<uint8_t>;

// compressBound gives the worst-case size, so compress2 cannot run out of room. `n` goes in as the
// capacity and comes back as the length used, which is why the buffer is resized afterwards. The
// check is an EXPECT because gtest's ASSERT macros need a function that returns void.
Bytes zlib_of(const std::string& s) {
    uLongf n = compressBound(static_cast<uLong>(s.size()));
    Bytes out(n);
    EXPECT_EQ(compress2(out.data(), &n, reinterpret_cast<const Bytef*>(s.data()), static_cast<uLong>(s.size()), 6), Z_OK);
    out.resize(n);
    return out;
}

Bytes bzip2_of(const std::string& s) {
    // bzip2 guarantees that its output fits in the input size plus one percent plus 600 bytes; 11
    // input bytes reserve 611.
    unsigned n = static_cast<unsigned>(s.size() + s.size() / 100 + 600);
    Bytes out(n);
    // The bzip2 call takes its source as a non-const pointer, so it gets a private copy.
    std::string copy = s;
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &n, copy.data(),
                                       static_cast<unsigned>(copy.size()), 9, 0, 0),
              BZ_OK);
    out.resize(n);
    return out;
}

// Appends the low `n` bytes of `v`, most significant first: 28 in 2 bytes becomes 00 1C. `n` must
// not pass 8, the width of `v`.
void put_be(Bytes& b, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

struct XarBuild {
    std::string toc;
    Bytes heap;
    int64_t toc_size = -1;       // the header's expanded length, when not the real one
    Bytes toc_tail;              // bytes after the zlib stream, inside the TOC's length
};

// The header's fields add up to 4 + 2 + 2 + 8 + 8 + 4 = 28 bytes, the value its second field
// states. The heap follows the compressed TOC directly, so an offset in a data element counts from
// the end of that TOC and does not change when the TOC's size does.
Bytes xar_bytes(const XarBuild& x) {
    const std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xar><toc>" + x.toc + "</toc></xar>\n";
    Bytes z = zlib_of(doc);
    // The tail has to be joined before z.size() is written below, so that the header's compressed
    // length covers it.
    z.insert(z.end(), x.toc_tail.begin(), x.toc_tail.end());
    Bytes b = {'x', 'a', 'r', '!'};
    put_be(b, 28, 2);
    put_be(b, 1, 2);
    put_be(b, z.size(), 8);
    // A negative toc_size selects the document's true length; zero or more is written as given,
    // even when it is false.
    put_be(b, x.toc_size >= 0 ? static_cast<uint64_t>(x.toc_size) : doc.size(), 8);
    // Checksum algorithm 0 means none, so hand-built archives need no TOC digest in their heap.
    put_be(b, 0, 4);
    b.insert(b.end(), z.begin(), z.end());
    b.insert(b.end(), x.heap.begin(), x.heap.end());
    return b;
}

// Nothing is escaped: `type` and `inner` go in as raw XML, which lets callers nest further file
// elements and also write broken ones.
std::string file_xml(const std::string& name, const std::string& type, const std::string& inner = "") {
    return "<file><name>" + name + "</name><type>" + type + "</type>" + inner + "</file>";
}

// `length` is the number of bytes stored in the heap and `size` the number after decoding; they
// are equal for stored data.
std::string data_xml(uint64_t length, uint64_t offset, uint64_t size, const std::string& style) {
    return "<data><length>" + std::to_string(length) + "</length><offset>" + std::to_string(offset) +
           "</offset><size>" + std::to_string(size) + "</size><encoding style=\"" + style + "\"/></data>";
}

class Xar : public ulmtest::ModuleTest {};

TEST_F(Xar, FixturesExtractLikeBsdtar) {
    for (const char* c : {"none", "gzip", "bzip2", "sha1-none", "md5-gzip", "sha1-bzip2"}) {
        const std::string path = ulmtest::fixture(std::string("xar/") + c + ".xar");
        arc_handle_t* h = open_path(path);
        ASSERT_NE(h, nullptr) << c;
        // -1 is not an expected ending in these tests, so a value that was not filled in fails the
        // comparison.
        int end = -1;
        auto items = extract_all(h, &end);
        EXPECT_EQ(end, 0) << c;
        std::map<std::string, uint32_t> kinds;
        const std::string dir = ulmtest::temp_dir();
        ASSERT_TRUE(ulmtest::run_tool("cd '" + dir + "' && bsdtar -xf '" + path + "'")) << c;
        for (auto& it : items) {
            kinds[it.member.name] = it.member.kind;
            EXPECT_EQ(it.rc, 0) << c << " " << it.member.name;
            if (it.member.kind == ARCKIND_FILE)
                EXPECT_EQ(it.bytes, ulmtest::read_file(dir + "/" + it.member.name)) << c << " " << it.member.name;
            else
                EXPECT_TRUE(it.bytes.empty());
        }
        // Directories end in a slash, and tree/sub is absent because only the empty directory gets
        // an entry of its own. The hard link is listed as a link, so the loop above expects no
        // bytes from it.
        const std::map<std::string, uint32_t> want = {
            {"tree/empty-dir/", ARCKIND_DIR},   {"tree/empty", ARCKIND_FILE},
            {"tree/link", ARCKIND_LINK},        {"tree/hello.txt", ARCKIND_FILE},
            {"tree/hard.txt", ARCKIND_LINK},    {"tree/sub/numbers-list.txt", ARCKIND_FILE},
            {"tree/sub/deeper/words.txt", ARCKIND_FILE}};
        EXPECT_EQ(kinds, want) << c;
    }
}

// bsdtar stores every name that is not plain ASCII in Base64: each is
// listed and written as itself, the two that differ only above U+00FF apart.
// The long one's Base64 text is broken into lines: it is decoded whole,
// where bsdtar's own reader stops at the first line break.
TEST_F(Xar, Base64NamesAreDecoded) {
    arc_handle_t* h = open_path(ulmtest::fixture("xar/names-base64.xar"));
    ASSERT_NE(h, nullptr);
    int end = -1;
    std::map<std::string, std::string> got;
    for (const auto& it : extract_all(h, &end)) got[it.member.name] = std::string(it.bytes.begin(), it.bytes.end());
    EXPECT_EQ(end, 0);
    std::string long_name;
    // Three UTF-8 bytes 40 times, plus ".txt", make 124 bytes, or 168 characters of Base64, enough
    // to be broken into lines.
    for (int i = 0; i < 40; ++i) long_name += "\xE9\x95\xB7";  // U+9577
    // The second and third names differ only in the last byte of their second character, AC
    // against A8. If they were confused, the map would hold one entry fewer.
    const std::map<std::string, std::string> want = {
        {"caf\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC.txt", "one\n"},
        {"\xE6\x97\xA5\xE6\x9C\xAC.txt", "two\n"},
        {"\xE6\x97\xA5\xE6\x9C\xA8.txt", "three\n"},
        {"dir-\xC3\xBC/smile-\xF0\x9F\x98\x80.txt", "four\n"},
        {long_name + ".txt", "five\n"},
    };
    EXPECT_EQ(got, want);
    close(h);
}

// bsdtar's archives with digests, one byte changed (make.sh): in a file's
// stored bytes, whose digests then fail (the member keeps its bytes and
// answers 11 after them, as 7zz t tells "CRC Failed"; the others are whole),
// and in the TOC's digest (every member whole, the listing ends with the
// header's checksum error).
TEST_F(Xar, DigestsThatFailAreTold) {
    struct Case {
        const char* file;
        const char* bad;  // the member that fails, if any
        int end;
    };
    for (const Case& c : {Case{"sha1-none-bad-data.xar", "tree/sub/numbers-list.txt", 0},
                          Case{"md5-gzip-bad-toc-digest.xar", "", ARCERR_HEADER_CRC}}) {
        SCOPED_TRACE(c.file);
        arc_handle_t* h = open_path(ulmtest::fixture(std::string("xar/") + c.file));
        ASSERT_NE(h, nullptr);
        int end = -1;
        const auto items = extract_all(h, &end);
        EXPECT_EQ(end, c.end);
        EXPECT_EQ(items.size(), 7u);
        for (const auto& it : items) {
            // In the TOC case `bad` is the empty string, which matches no named member, so every
            // member is expected to answer 0.
            const bool bad = it.member.name == c.bad;
            EXPECT_EQ(it.rc, bad ? ARCERR_BAD_DATA : 0) << it.member.name;
            if (bad) EXPECT_EQ(it.bytes.size(), it.member.size);
        }
        close(h);
    }
}

// bsdtar's archives cut inside the heap: every member is still listed, and
// the listing ends with 19 (bsdtar -t: "Truncated input file"); the member
// the cut reached gives the bytes the file holds (stored) or that decode
// (zlib: all of them when only the Adler-32 is cut) and answers 19, the
// members before it are whole.
TEST_F(Xar, HeapCutShortIsTold) {
    for (const char* f : {"none.xar", "gzip.xar"}) {
        SCOPED_TRACE(f);
        const Bytes good = ulmtest::fixture_bytes(std::string("xar/") + f);
        arc_handle_t* h = open_bytes(good, ARCTYPE_XAR);
        ASSERT_NE(h, nullptr);
        // The uncut archive's own extraction is the reference, matched by position, so the cut
        // listing must keep the same order and count.
        const auto whole = extract_all(h);
        close(h);
        for (size_t short_by : {1, 100}) {
            SCOPED_TRACE(short_by);
            const Bytes cut(good.begin(), good.end() - static_cast<long>(short_by));
            h = open_bytes(cut, ARCTYPE_XAR);
            ASSERT_NE(h, nullptr);
            int end = -1;
            const auto items = extract_all(h, &end);
            close(h);
            EXPECT_EQ(end, ARCERR_UNEXPECTED_EOF);
            ASSERT_EQ(items.size(), whole.size());
            int short_members = 0;
            for (size_t i = 0; i < items.size(); ++i) {
                const auto& it = items[i];
                if (it.rc == 0) {
                    EXPECT_EQ(it.bytes, whole[i].bytes) << it.member.name;
                    continue;
                }
                ++short_members;
                EXPECT_EQ(it.rc, ARCERR_UNEXPECTED_EOF) << it.member.name;
                // This has to stop the test when it fails: std::equal below reads as many bytes
                // from the whole member as the cut one has.
                ASSERT_LE(it.bytes.size(), whole[i].bytes.size());
                EXPECT_TRUE(std::equal(it.bytes.begin(), it.bytes.end(), whole[i].bytes.begin()));
                // Stored bytes map one to one, so a member of 500 bytes cut by 100 must give 400.
                // Compressed data has no such relation, and there only the prefix is checked.
                if (std::string(f) == "none.xar")
                    EXPECT_EQ(it.bytes.size() + short_by, whole[i].bytes.size()) << it.member.name;
            }
            // A cut of 1 or 100 bytes must reach only the member whose data ends the heap.
            EXPECT_EQ(short_members, 1);
        }
    }
}

class XarDamage : public ulmtest::DamageTest {};

TEST_F(XarDamage, FlipsAndCutsOfArchivesWithDigestsAreTold) {
    // One archive for each encoding: stored, gzip and bzip2. Digests are needed here because a
    // changed byte in stored data still gives the right length, and nothing else would tell of it.
    for (const char* f : {"xar/sha1-none.xar", "xar/md5-gzip.xar", "xar/sha1-bzip2.xar"}) expect_damage_told(f, ARCTYPE_XAR);
}

TEST_F(Xar, UnknownEncodingFailsExtractionWithMethodCode) {
    arc_handle_t* h = open_path(ulmtest::fixture("xar/xz.xar"));
    ASSERT_NE(h, nullptr);
    int end = -1;
    for (auto& it : extract_all(h, &end)) {
        // A file with no packed bytes has nothing to decode, so the code is required only where
        // `packed` is not zero. The listing itself must still end with 0.
        if (it.member.kind == ARCKIND_FILE && it.member.packed) EXPECT_EQ(it.rc, ARCERR_UNSUPPORTED_METHOD) << it.member.name;
    }
    EXPECT_EQ(end, 0);
}

TEST_F(Xar, HandBuiltMembers) {
    const std::string a = "plain bytes", b(5000, 'b'), c = "bzip2 bytes";
    const Bytes zb = zlib_of(b), bc = bzip2_of(c);
    XarBuild x;
    uint64_t at = 0;
    // Returns the offset at which the blob starts, with `at` kept equal to the heap's size. The 11
    // bytes of `a` begin at 0, so the zlib stream begins at 11.
    auto add = [&](const Bytes& d) {
        const uint64_t off = at;
        x.heap.insert(x.heap.end(), d.begin(), d.end());
        at += d.size();
        return off;
    };
    const uint64_t oa = add(Bytes(a.begin(), a.end()));
    const uint64_t ob = add(zb);
    const uint64_t oc = add(bc);
    // a.txt, orig, copy and odd all point at the same heap bytes, and only their type or encoding
    // differs. "zero" claims gzip with no stored bytes, which must give an empty member and not a
    // truncated stream. "copy" has data but links to another entry, so its data must be ignored.
    x.toc = file_xml("a.txt", "file", data_xml(a.size(), oa, a.size(), "application/octet-stream")) +
            file_xml("b.txt", "file", data_xml(zb.size(), ob, b.size(), "application/x-gzip")) +
            // A "file" holding files is a directory, and is not listed.
            file_xml("d", "file", file_xml("c.txt", "file", data_xml(bc.size(), oc, c.size(), "application/x-bzip2")) +
                                      file_xml("orig", "<type link=\"original\">hardlink</type>")) +
            "<file><name>zero</name><type>file</type>" + data_xml(0, 0, 0, "application/x-gzip") + "</file>" +
            "<file><name>copy</name><type link=\"7\">hardlink</type>" +
            data_xml(a.size(), oa, a.size(), "application/octet-stream") + "</file>" +
            "<file><name>odd</name><type>file</type>" + data_xml(a.size(), oa, a.size(), "application/x-lzma") +
            "</file>";
    // orig's type element was written inside the name helper: fix it up.
    std::string& t = x.toc;
    // Must match exactly what file_xml produced for orig, since replace throws if find returns
    // npos. Only the TOC changes, so the heap offsets taken earlier still hold.
    const std::string bad = "<type><type link=\"original\">hardlink</type></type>";
    t.replace(t.find(bad), bad.size(), "<type link=\"original\">hardlink</type>" +
                                           data_xml(a.size(), oa, a.size(), "application/octet-stream"));
    arc_handle_t* h = open_bytes(xar_bytes(x));
    ASSERT_NE(h, nullptr);
    int end = -1;
    auto items = extract_all(h, &end);
    EXPECT_EQ(end, 0);
    std::vector<std::string> names;
    std::map<std::string, ModuleTest::Extracted> by;
    for (auto& it : items) {
        names.push_back(it.member.name);
        by[it.member.name] = it;
    }
    // Members come in document order, with children carrying their parent's path and no entry for
    // "d".
    const std::vector<std::string> want = {"a.txt", "b.txt", "d/c.txt", "d/orig", "zero", "copy", "odd"};
    EXPECT_EQ(names, want);
    EXPECT_EQ(std::string(by["a.txt"].bytes.begin(), by["a.txt"].bytes.end()), a);
    EXPECT_EQ(std::string(by["b.txt"].bytes.begin(), by["b.txt"].bytes.end()), b);
    EXPECT_EQ(std::string(by["d/c.txt"].bytes.begin(), by["d/c.txt"].bytes.end()), c);
    // A hardlink marked "original" is the one that owns the data, so it is a file; "copy" below is
    // a link.
    EXPECT_EQ(by["d/orig"].member.kind, ARCKIND_FILE);
    EXPECT_EQ(std::string(by["d/orig"].bytes.begin(), by["d/orig"].bytes.end()), a);
    EXPECT_EQ(by["copy"].member.kind, ARCKIND_LINK);
    EXPECT_TRUE(by["copy"].bytes.empty());
    EXPECT_EQ(by["zero"].rc, 0);
    EXPECT_TRUE(by["zero"].bytes.empty());
    EXPECT_EQ(by["odd"].rc, ARCERR_UNSUPPORTED_METHOD);
}

// Opening failures end the listing with their code and no member.
TEST_F(Xar, HostileTablesOfContents) {
    std::string deep_ok, deep_bad;
    // All the opening tags come before the closing ones, so each element sits inside the one
    // before. The XML stays well-formed, which leaves the depth as the reason for refusal.
    for (int i = 0; i < 1001; ++i) deep_bad += "<file><name>n</name><type>directory</type>";
    for (int i = 0; i < 1001; ++i) deep_bad += "</file>";
    const std::string one = file_xml("x", "file", data_xml(0, 0, 0, "application/octet-stream"));
    XarBuild too_big{one};
    // One more than 8 × 1024 × 1024. The real document is tiny, so only the header's claim goes
    // over the limit.
    too_big.toc_size = 8388609;
    XarBuild short_size{one};
    // The XML declaration alone is 38 bytes, so the stream always expands past 10.
    short_size.toc_size = 10;
    XarBuild trailing{one};
    trailing.toc_tail = {1, 2, 3};
    // In the "number with a letter" case, index 14 is the digit right after "<data><length>", so 0
    // becomes 1a. Both Base64 cases start from YS50eHQ=, which is "a.txt": one has its 0 replaced
    // by an asterisk, the other loses its padding.
    const struct {
        const char* what;
        XarBuild x;
        int end;
    } cases[] = {
        {"TOC over 8 MiB", too_big, ARCERR_UNSUPPORTED_TYPE},
        {"1001 nested files", XarBuild{deep_bad}, ARCERR_UNSUPPORTED_TYPE},
        {"file without name", XarBuild{"<file><type>file</type></file>"}, ARCERR_BAD_HEADER},
        {"file without type", XarBuild{"<file><name>x</name></file>"}, ARCERR_BAD_HEADER},
        {"data without size", XarBuild{file_xml("x", "file", "<data><length>1</length><offset>0</offset></data>")},
         ARCERR_BAD_HEADER},
        {"number with a letter", XarBuild{file_xml("x", "file", data_xml(0, 0, 0, "x").replace(14, 1, "1a"))},
         ARCERR_BAD_HEADER},
        {"TOC longer than its header says", short_size, ARCERR_BAD_HEADER},
        {"bytes after the TOC stream", trailing, ARCERR_MALFORMED_HEADER},
        {"TOC not well-formed", XarBuild{"<file>"}, ARCERR_BAD_HEADER},
        {"Base64 name with a byte outside the alphabet",
         XarBuild{"<file><name enctype=\"base64\">YS5*eHQ=</name><type>file</type></file>"}, ARCERR_BAD_HEADER},
        {"Base64 name ending inside a group",
         XarBuild{"<file><name enctype=\"base64\">YS50eHQ</name><type>file</type></file>"}, ARCERR_BAD_HEADER},
    };
    for (const auto& c : cases) {
        arc_handle_t* h = open_bytes(xar_bytes(c.x), ARCTYPE_XAR);
        // Opening still returns a handle; the refusal appears only when the listing is asked for.
        ASSERT_NE(h, nullptr) << c.what;
        int end = -1;
        EXPECT_TRUE(list(h, &end).empty()) << c.what;
        EXPECT_EQ(end, c.end) << c.what;
        close(h);
    }
}

// The nested path is 3 + 1 + 600 + 1 + 600 = 1205 characters. Two members are listed, since the
// directories hold entries, and "other" must lose its name too although its own path is short.
TEST_F(Xar, LongPathsLeaveEveryMemberNameless) {
    const std::string long_name(600, 'n');
    XarBuild x{file_xml("top", "directory",
                        file_xml(long_name, "directory", file_xml(long_name, "file"))) +
               file_xml("other", "file")};
    arc_handle_t* h = open_bytes(xar_bytes(x));
    ASSERT_NE(h, nullptr);
    int end = -1;
    auto members = list(h, &end);
    EXPECT_EQ(end, 0);
    ASSERT_EQ(members.size(), 2u);
    for (auto& m : members) EXPECT_EQ(m.name, "");
}

TEST_F(Xar, FlatTocOfOneHundredThousandEntries) {
    std::string toc;
    toc.reserve(4'000'000);
    // The entries add up to about 4.9 million bytes, under the 8 MiB limit on a TOC; a count near
    // 200,000 would be refused instead of listed.
    for (int i = 0; i < 100000; ++i) toc += "<file><name>f" + std::to_string(i) + "</name><type>file</type></file>";
    arc_handle_t* h = open_bytes(xar_bytes(XarBuild{toc}));
    ASSERT_NE(h, nullptr);
    int end = -1;
    auto members = list(h, &end);
    EXPECT_EQ(end, 0);
    // Stops here on a wrong count, because back() on an empty vector is undefined.
    ASSERT_EQ(members.size(), 100000u);
    EXPECT_EQ(members.back().name, "f99999");
}

TEST_F(Xar, NamesAreMadeSafe) {
    // Two ways out of the target directory: a parent named ".." and an absolute path. The checks
    // do not fix which replacement names are chosen.
    XarBuild x{file_xml("..", "directory", file_xml("evil", "file")) + file_xml("/abs", "file")};
    arc_handle_t* h = open_bytes(xar_bytes(x));
    ASSERT_NE(h, nullptr);
    for (auto& m : list(h)) {
        EXPECT_EQ(m.name.find(".."), std::string::npos) << m.name;
        EXPECT_NE(m.name[0], '/') << m.name;
    }
}

TEST_F(Xar, CliListsAndExtracts) {
    const std::string cli = ulmtest::cli_path();
    if (cli.empty()) GTEST_SKIP() << "ulm-cli not built";
    const std::string path = ulmtest::fixture("xar/gzip.xar");
    const auto out = ulmtest::tool_output("'" + cli + "' list '" + path + "'");
    const std::string s(out.begin(), out.end());
    EXPECT_NE(s.find("XAR"), std::string::npos) << s;
    EXPECT_NE(s.find("tree/sub/numbers-list.txt"), std::string::npos) << s;
    const std::string dir = ulmtest::temp_dir();
    // Without a successful extraction there is no file to read, so a failure ends the test here.
    ASSERT_TRUE(ulmtest::run_tool("'" + cli + "' extract '" + path + "' '" + dir + "' >/dev/null"));
    const auto bytes = ulmtest::read_file(dir + "/tree/sub/numbers-list.txt");
    // Only the size is compared; FixturesExtractLikeBsdtar checks this member's contents for the
    // same archive.
    EXPECT_EQ(bytes.size(), 13893u);
}

}  // namespace
