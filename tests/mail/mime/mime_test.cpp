#include "mail/mime/mime.h"
#include "mail/mime/mime_boundary.h"

#include <gtest/gtest.h>

#include <string>

#include "support/bytes.h"
#include "support/hand_handle.h"
#include "support/module_env.h"
#include "support/shell.h"
#include "support/table_rows.h"

namespace {

using ulmtest::Bytes;
using ulmtest::bytes_of;

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

std::string crlf(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

class MimeFiles : public ulmtest::ModuleTest {
protected:
    std::vector<Extracted> all_of(const Bytes& file, int* end = nullptr, const arc_open_opts_t* opts = nullptr) {
        int err = 0;
        arc_handle_t* h = open_bytes(file, ARCTYPE_MIME, &err, "message.eml", opts);
        EXPECT_NE(h, nullptr) << err;
        if (!h) return {};
        auto all = extract_all(h, end);
        close(h);
        return all;
    }
};

TEST_F(MimeFiles, LeafPartsOfANestedMessage) {
    auto all = all_of(ulmtest::fixture_bytes("mime/nested.eml"));
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(text_of(all[0].bytes), "The text part.\r\nSecond line.\r\n");
    // base64, named by a B word: the decoded name, its charset apart.
    EXPECT_EQ(all[1].member.name, "b\xC3\xBC" "cher.bin");
    EXPECT_TRUE(all[1].bytes == ulmtest::fixture_bytes("mime/binary.dat"));
    // quoted-printable, named by a Q word.
    EXPECT_EQ(all[2].member.name, "na\xEFve notes.txt");  // Q data's "_" is a blank
    EXPECT_EQ(text_of(all[2].bytes), crlf(text_of(ulmtest::fixture_bytes("mime/notes.txt"))));
    for (const auto& e : all) EXPECT_EQ(e.rc, 0) << e.member.name;

    // The nested alternative is handed out whole and reopens as a message.
    const Bytes alt = all[3].bytes;
    EXPECT_NE(text_of(alt).find("Content-Type: multipart/alternative"), std::string::npos);
    EXPECT_EQ(text_of(alt).rfind("MIME-Version", 0), 0u);
    auto parts = all_of(alt);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(text_of(parts[0].bytes), "plain alternative\r\n");
    EXPECT_EQ(text_of(parts[1].bytes), "<p>html alternative</p>\r\n");

    // The forwarded message is handed out whole, from its own header on.
    const std::string inner = text_of(all[4].bytes);
    EXPECT_EQ(inner.rfind("From: carol@example.org", 0), 0u) << inner;
    auto body = all_of(all[4].bytes);
    ASSERT_EQ(body.size(), 1u);
    EXPECT_EQ(text_of(body[0].bytes), "The forwarded body.\r\n");
}

TEST_F(MimeFiles, ConvertedNameCarriesItsCharset) {
    int err = 0;
    arc_handle_t* h = open_bytes(ulmtest::fixture_bytes("mime/nested.eml"), ARCTYPE_MIME, &err);
    ASSERT_NE(h, nullptr);
    arc_member_t* m = api()->first_member(h, &err);
    ASSERT_NE(m, nullptr);
    m = api()->next_member(h, &err);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->converted.len, 11u);
    EXPECT_EQ(std::string(m->converted.name, m->converted.len), "b\xC3\xBC" "cher.bin");
    EXPECT_STREQ(m->converted.charset, "UTF-8");
    close(h);
}

TEST_F(MimeFiles, AgreesWithMunpack) {
    if (!ulmtest::run_tool("command -v munpack >/dev/null")) GTEST_SKIP() << "munpack is not installed";
    const std::string dir = ulmtest::temp_dir();
    ASSERT_TRUE(ulmtest::run_tool("cd '" + dir + "' && munpack -q '" + ulmtest::fixture("mime/mpack.eml") +
                                  "' >/dev/null 2>&1"));
    auto all = all_of(ulmtest::fixture_bytes("mime/mpack.eml"));
    ASSERT_EQ(all.size(), 1u);  // the preamble is no part
    EXPECT_EQ(all[0].member.name, "binary.dat");
    EXPECT_TRUE(all[0].bytes == ulmtest::read_file(dir + "/binary.dat"));
}

// "x-uuencode" is another name of the uuencode transfer encoding, as
// "x-uue" is. munpack leaves such a part as it is; uudeview decodes it.
TEST_F(MimeFiles, XUuencodePartAgreesWithUudeview) {
    int end = -1;
    auto all = all_of(ulmtest::fixture_bytes("mime/x-uuencode.eml"), &end);
    EXPECT_EQ(end, 0);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].member.name, "hw.txt");
    EXPECT_EQ(all[0].rc, 0);
    EXPECT_EQ(text_of(all[0].bytes), "hello, world\n");
    if (!ulmtest::run_tool("command -v uudeview >/dev/null")) GTEST_SKIP() << "uudeview is not installed";
    const std::string dir = ulmtest::temp_dir();
    ASSERT_TRUE(ulmtest::run_tool("cd '" + dir + "' && uudeview -i -q '" + ulmtest::fixture("mime/x-uuencode.eml") +
                                  "' >/dev/null 2>&1"));
    EXPECT_TRUE(all[0].bytes == ulmtest::read_file(dir + "/hw.txt"));
}

// A transfer encoding is known by its first characters, in any case; a
// name that stops short of them leaves the body as it is. uudeview decodes
// every encoded part as we do; munpack knows three of the spellings.
TEST_F(MimeFiles, TransferEncodingSpellings) {
    struct Case {
        const char* name;
        const char* spelling;
        bool uudeview, munpack;  // the peers that give the same bytes
    } cases[] = {
        {"b64-comment.bin", "base64 foo", true, true},
        {"b64-suffix.bin", "base64x", true, false},
        {"b64-upper.bin", "BASE64", true, true},
        {"uue-suffix.txt", "x-uuencoded", true, false},
        {"uue-upper.txt", "X-UUE", true, false},
        {"qp-suffix.txt", "quoted-printablex", true, false},
        {"qp-mixed.txt", "Quoted-Printable", true, true},
        // uudeview keeps the line break before the delimiter, which is the
        // delimiter's; munpack does not.
        {"raw-short.txt", "base6", false, true},
        {"raw-uu.txt", "x-uu", false, true},
    };
    const std::string file = ulmtest::fixture("mime/encodings.eml");
    int end = -1;
    auto all = all_of(ulmtest::fixture_bytes("mime/encodings.eml"), &end);
    EXPECT_EQ(end, 0);
    ASSERT_EQ(all.size(), std::size(cases));
    for (size_t k = 0; k < all.size(); ++k) {
        const Case& c = cases[k];
        EXPECT_EQ(all[k].member.name, c.name);
        EXPECT_EQ(all[k].rc, 0) << c.spelling;
        // Each part's text begins with its own name, once decoded (and the
        // raw ones as they stand).
        EXPECT_EQ(text_of(all[k].bytes).rfind(std::string(c.name) + ": caf\xC3\xA9 = ", 0), 0u) << c.spelling;
    }
    const bool uudeview = ulmtest::run_tool("command -v uudeview >/dev/null");
    const bool munpack = ulmtest::run_tool("command -v munpack >/dev/null");
    if (!uudeview || !munpack) GTEST_SKIP() << "uudeview or munpack is not installed";
    const std::string by_uudeview = ulmtest::temp_dir(), by_munpack = ulmtest::temp_dir();
    ASSERT_TRUE(ulmtest::run_tool("cd '" + by_uudeview + "' && uudeview -i -q '" + file + "' >/dev/null 2>&1"));
    ASSERT_TRUE(ulmtest::run_tool("cd '" + by_munpack + "' && munpack -q '" + file + "' >/dev/null 2>&1"));
    for (size_t k = 0; k < all.size(); ++k) {
        const Case& c = cases[k];
        if (c.uudeview) EXPECT_TRUE(all[k].bytes == ulmtest::read_file(by_uudeview + "/" + c.name)) << c.spelling;
        if (c.munpack) EXPECT_TRUE(all[k].bytes == ulmtest::read_file(by_munpack + "/" + c.name)) << c.spelling;
    }
}

TEST_F(MimeFiles, PaddedDelimiterLinesAgreeWithMunpack) {
    // Blanks after the boundary (and after the closing "--") are transport
    // padding: the text and both attachments are parts of their own.
    if (!ulmtest::run_tool("command -v munpack >/dev/null")) GTEST_SKIP() << "munpack is not installed";
    const std::string dir = ulmtest::temp_dir();
    ASSERT_TRUE(ulmtest::run_tool("cd '" + dir + "' && munpack -q -t '" + ulmtest::fixture("mime/padded.eml") +
                                  "' >/dev/null 2>&1"));
    int end = -1;
    auto all = all_of(ulmtest::fixture_bytes("mime/padded.eml"), &end);
    EXPECT_EQ(end, 0);
    ASSERT_EQ(all.size(), 3u);
    // The text part has no header fields: its body starts after the blank
    // line that ends its empty header, as munpack reads it.
    const std::string text = text_of(ulmtest::read_file(dir + "/part1"));
    EXPECT_EQ(text, "Two pictures attached.\n");
    EXPECT_EQ(text_of(all[0].bytes), text);
    EXPECT_EQ(all[1].member.name, "red.gif");
    EXPECT_EQ(all[2].member.name, "blue.gif");
    for (size_t k = 1; k < 3; ++k) {
        EXPECT_EQ(all[k].rc, 0);
        EXPECT_EQ(text_of(all[k].bytes).substr(0, 6), "GIF87a");
        EXPECT_TRUE(all[k].bytes == ulmtest::read_file(dir + "/" + all[k].member.name)) << all[k].member.name;
    }
}

// Header shapes munpack reads too: a line of blanks only between a part's
// transfer encoding and its disposition does not end the header, so the
// part keeps its name and its bytes (a program: "MZ" first); a part named
// in both Content-Type and Content-Disposition goes by its filename.
TEST_F(MimeFiles, HeaderShapesAgreeWithMunpack) {
    if (!ulmtest::run_tool("command -v munpack >/dev/null")) GTEST_SKIP() << "munpack is not installed";
    struct {
        const char* file;
        size_t index;
        const char* name;
    } cases[] = {
        {"blank-line-in-header.eml", 1, "a1.exe"},
        {"blank-line-in-header.eml", 2, "a2.exe"},
        {"blank-line-in-header.eml", 3, "a3.exe"},
        {"name-and-filename.eml", 1, "invoice.exe"},
        {"name-and-filename.eml", 4, "b.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.name);
        const std::string dir = ulmtest::temp_dir();
        ASSERT_TRUE(ulmtest::run_tool("cd '" + dir + "' && munpack -q '" + ulmtest::fixture(std::string("mime/") + c.file) +
                                      "' >/dev/null 2>&1"));
        int end = -1;
        auto all = all_of(ulmtest::fixture_bytes(std::string("mime/") + c.file), &end);
        EXPECT_EQ(end, 0);
        ASSERT_GT(all.size(), c.index);
        EXPECT_EQ(all[c.index].member.name, c.name);
        EXPECT_EQ(all[c.index].rc, 0);
        EXPECT_TRUE(all[c.index].bytes == ulmtest::read_file(dir + "/" + c.name));
    }
}

// RFC 2822's example of the obsolete syntax: blanks before each field's
// colon, a field folded over a line of blanks only. Its header is read, and
// its body is the member, as ripmime gives it.
TEST_F(MimeFiles, ObsoleteSyntaxAgreesWithRipmime) {
    const std::string file = ulmtest::fixture("mime/obsolete-syntax.eml");
    int end = -1;
    auto all = all_of(ulmtest::fixture_bytes("mime/obsolete-syntax.eml"), &end);
    EXPECT_EQ(end, 0);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].rc, 0);
    EXPECT_EQ(text_of(all[0].bytes), "This is a message just to say hello.\nSo, \"Hello\".\n");
    if (!ulmtest::run_tool("command -v ripmime >/dev/null")) GTEST_SKIP() << "ripmime is not installed";
    const std::string dir = ulmtest::temp_dir();
    ASSERT_TRUE(ulmtest::run_tool("ripmime -i '" + file + "' -d '" + dir + "' >/dev/null 2>&1"));
    EXPECT_TRUE(all[0].bytes == ulmtest::read_file(dir + "/textfile0"));
}

// A reader of members as a scanner reads them: every member that is a
// message again (a nested multipart, a forwarded message) is opened again
// and its members taken in its place; the rest are leaves, in order.
class MimeLeaves : public MimeFiles {
protected:
    void leaves_of(const Bytes& file, int depth, std::vector<std::string>* hex, std::string* trouble) {
        if (depth > 8) {
            *trouble += "nested too deep; ";
            return;
        }
        int end = -1;
        for (const auto& e : all_of(file, &end)) {
            if (e.rc != 0) *trouble += "member rc " + std::to_string(e.rc) + "; ";
            if (detect_bytes(e.bytes, "part.eml") == static_cast<int>(ARCTYPE_MIME))
                leaves_of(e.bytes, depth + 1, hex, trouble);
            else
                hex->push_back(ulmtest::hex_of(e.bytes.data(), e.bytes.size()));
        }
        if (end != 0) *trouble += "listing ends " + std::to_string(end) + "; ";
    }
};

// Multiparts nested 1 to 3 deep, in forwarded messages or as nested
// multiparts, over a base64 picture with and without padding: opened again
// wherever a member is a message, they give the leaves Python's email gives
// (make.sh wrote them beside the files). The closing delimiter of an inner
// multipart is no part of its last part's text.
TEST_F(MimeLeaves, NestedMultipartsGiveThePartsPythonFinds) {
    int files = 0;
    for (const auto& row : ulmtest::table_rows(ulmtest::fixture_bytes("mime/nest-leaves.txt"))) {
        const std::string& name = row[0];
        const std::vector<std::string> want(row.begin() + 1, row.end());
        std::vector<std::string> got;
        std::string trouble;
        leaves_of(ulmtest::fixture_bytes("mime/" + name), 0, &got, &trouble);
        EXPECT_EQ(got, want) << name;
        EXPECT_EQ(trouble, "") << name;
        ++files;
    }
    EXPECT_EQ(files, 12);
}

// Parts that hold OpenPGP armour (make-armour.sh): signed, stored and
// encrypted with a passphrase, after lines of text or not, in a body, in 7bit
// and quoted-printable parts and in a PGP/MIME message. Each is a part as any
// other, listed without the encrypted flag and handed out with its transfer
// encoding undone, the bytes Python's email gives: a line of armour must not
// hide a part, whose text may hold more than the armour, and signed or
// stored armour needs no key. Read again, each is an OpenPGP message, and the
// encrypted ones say so one level down, where their armour is decoded.
TEST_F(MimeLeaves, PartsHoldingArmourAreHandedOut) {
    int files = 0;
    for (const auto& row : ulmtest::table_rows(ulmtest::fixture_bytes("mime/armour-leaves.txt"))) {
        const std::string& file = row[0];
        SCOPED_TRACE(file);
        int end = -1;
        auto all = all_of(ulmtest::fixture_bytes("mime/" + file), &end);
        EXPECT_EQ(end, 0);
        ASSERT_EQ(all.size(), row.size() - 1);
        int armoured = 0;
        for (size_t k = 0; k < all.size(); ++k) {
            const auto& e = all[k];
            SCOPED_TRACE(e.member.name);
            EXPECT_EQ(e.member.flags, 0u);
            EXPECT_EQ(e.rc, 0);
            EXPECT_EQ(ulmtest::hex_of(e.bytes.data(), e.bytes.size()), row[k + 1]);
            if (text_of(e.bytes).find("-----BEGIN PGP MESSAGE-----") == std::string::npos) continue;
            ++armoured;
            ASSERT_EQ(detect_bytes(e.bytes, "part"), int(ARCTYPE_PGP));
            int err = 0;
            arc_handle_t* h = open_bytes(e.bytes, ARCTYPE_PGP, &err, "part");
            ASSERT_NE(h, nullptr) << err;
            auto armour = extract_all(h);
            close(h);
            ASSERT_EQ(armour.size(), 1u);
            EXPECT_EQ(armour[0].rc, 0);
            h = open_bytes(armour[0].bytes, ARCTYPE_PGP, &err, "armour");
            ASSERT_NE(h, nullptr) << err;
            auto inner = list(h);
            close(h);
            ASSERT_EQ(inner.size(), 1u);
            const bool sealed = e.member.name == "sealed.asc" || e.member.name == "encrypted.asc";
            EXPECT_EQ(inner[0].flags == ARCFLAG_ENCRYPTED, sealed);
        }
        EXPECT_GE(armoured, 1);
        ++files;
    }
    EXPECT_EQ(files, 3);
}

// A part whose delimiter line is followed at once by the blank line has no
// header fields: its body starts after that line, as Python's email and
// munpack read it (mime-construct writes a text part so).
TEST_F(MimeFiles, PartWithoutHeaderFields) {
    struct {
        const char* file;
        size_t index;
        const char* body;
    } cases[] = {
        {"mime/headerless.eml", 0, "no header fields here\nsecond line\n"},
        {"mime/md5-first.eml", 0, "text\n"},
    };
    for (const auto& c : cases) {
        int end = -1;
        auto all = all_of(ulmtest::fixture_bytes(c.file), &end);
        ASSERT_GT(all.size(), c.index) << c.file;
        EXPECT_EQ(text_of(all[c.index].bytes), c.body) << c.file;
        EXPECT_EQ(all[c.index].rc, 0) << c.file;
        EXPECT_EQ(end, 0) << c.file;
    }
}

TEST(MimeBoundary, DelimiterLines) {
    struct Case {
        const char* line;
        int want;
    } cases[] = {
        {"--b\n", MIME_DELIM_OPEN},
        {"--b\r\n", MIME_DELIM_OPEN},
        {"--b  \t  \r\n", MIME_DELIM_OPEN},   // transport padding
        {"--b\tjunk\n", MIME_DELIM_OPEN},      // a TAB right after the boundary, as before
        {"--b  junk\n", MIME_DELIM_OTHER},     // padding must run to the line break
        {"--b ", MIME_DELIM_OTHER},             // and a line break must follow it
        {"--bc\n", MIME_DELIM_OTHER},
        {"--b--\n", MIME_DELIM_CLOSE},
        {"--b--", MIME_DELIM_CLOSE},
        {"--b--   \n", MIME_DELIM_CLOSE},
        {"--b-- \t", MIME_DELIM_CLOSE},
        {"--b-- x\n", MIME_DELIM_OTHER},
        {"----b \n", MIME_DELIM_OPEN},         // extra hyphen pairs in front
        {"-b\n", MIME_DELIM_NONE},
    };
    for (const Case& c : cases) {
        const std::string line = c.line;
        EXPECT_EQ(mime_match_boundary(reinterpret_cast<const uint8_t*>(line.data()), line.size(), "b"), c.want)
            << line;
    }
}

// A message of header lines only (RFC 5322 allows one) is a message of an
// empty body, with or without the empty line, and one whose body is empty
// lines keeps them, as Python's email reads them; one that calls itself
// multipart and holds no part at all lists nothing and says so.
TEST_F(MimeFiles, HeaderLinesOnly) {
    const std::string head = "From: a@example.org\nTo: b@example.org\nSubject: s\n";
    const std::string multi = head + "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n";
    struct {
        std::string file;
        int end;
        const char* body;  // null: no member
    } cases[] = {
        {head, 0, ""},
        {head + "\n", 0, ""},
        {head + "\n\n\n", 0, "\n\n"},
        {"From: a@example.org\r\nTo: b@example.org\r\nSubject: s\r\nDate: Mon, 1 Jan 2024", 0, ""},
        {head + "hello\n", 0, "hello\n"},  // no empty line: the header ends at the text
        {multi, ARCERR_NO_FILES, nullptr},
        {multi + "\n", ARCERR_NO_FILES, nullptr},
    };
    for (const auto& c : cases) {
        int end = -1;
        auto all = all_of(bytes_of(c.file), &end);
        EXPECT_EQ(end, c.end) << c.file;
        ASSERT_EQ(all.size(), c.body ? 1u : 0u) << c.file;
        if (c.body) EXPECT_EQ(text_of(all[0].bytes), c.body) << c.file;
    }
}

TEST_F(MimeFiles, MessageWithoutStructureIsItsBody) {
    auto all = all_of(ulmtest::fixture_bytes("mime/plain.eml"));
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(text_of(all[0].bytes), "Just a body.\nTwo lines.\n");
}

// A multipart message built by hand around the given parts.
std::string message(const std::vector<std::string>& parts, const std::string& tail = "--b--\n") {
    std::string s = "From: a@b\nSubject: s\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\npre\n";
    for (const auto& p : parts) s += "--b\n" + p;
    return s + tail;
}

TEST_F(MimeFiles, HandMadeParts) {
    const std::string uu = "begin 644 pm.bin\n#86)C\n`\nend\n";
    struct Case {
        const char* what;
        std::string file;
        std::vector<std::string> names, bodies;
    } cases[] = {
        {"X-pmuue part, its begin line some lines down",
         message({"Content-Type: text/plain\nX-pmuue: pm.bin\n\nsome text\n" + uu + "\n"}),
         {"pm.bin"},
         {"abc"}},
        {"doubled transfer encoding, sniffed as base64",
         message({"Content-Type: application/octet-stream\nContent-Transfer-Encoding: 7bit\n"
                  "Content-Transfer-Encoding: base64\nContent-Disposition: attachment; filename=x.bin\n\n"
                  "aGVsbG8gd29ybGQgaGVsbG8gd29ybGQgaGVsbG8gd29ybGQgaGVsbG8gd29ybGQgaGVsbG8gd29y\nbGQgaGVsbG8gd29ybGQgaGVsbG8gd29ybGQgaGVsbG8gd29ybGQgaGVsbG8gd29ybGQgaGVsbG8g\nd29ybGQgaGVsbG8gd29ybGQgaGVsbG8gd29ybGQg\n"}),
         {"x.bin"},
         {"hello world hello world hello world hello world hello world hello world hello world hello world hello world hello world hello world hello world "}},
        {"filename without name", message({"Content-Type: text/plain\nContent-Disposition: attachment; "
                                           "filename=\"only-filename.txt\"\n\nhi\n"}),
         {"only-filename.txt"},
         {"hi"}},
        {"empty part, a delimiter right after its header: a member of no bytes",
         message({"Content-Type: text/plain\n\n", "Content-Type: text/plain; name=\"two.txt\"\n\nsecond\n"}),
         {"", "two.txt"},
         {"", "second"}},
        {"bad quoted-printable escapes stay as written",
         message({"Content-Type: text/plain; name=q.txt\nContent-Transfer-Encoding: quoted-printable\n\n"
                  "a=4Gb=3D=\nc\n"}),
         {"q.txt"},
         {"a=4Gb=c"}},
    };
    for (const auto& c : cases) {
        int end = -1;
        auto all = all_of(bytes_of(c.file), &end);
        // The preamble "pre" is no part.
        ASSERT_EQ(all.size(), c.names.size()) << c.what;
        for (size_t k = 0; k < c.names.size(); ++k) {
            EXPECT_EQ(all[k].member.name, c.names[k]) << c.what;
            EXPECT_EQ(text_of(all[k].bytes), c.bodies[k]) << c.what;
        }
        EXPECT_EQ(end, 0) << c.what;
    }
}

TEST_F(MimeFiles, ForwardedTextSplitsIntoPieces) {
    const std::string file =
        "From: a@b\nTo: c@d\nSubject: fwd\n\nSee below.\n\n-----Original Message-----\n"
        "From: x@y\nTo: c@d\nSubject: old\nDate: Mon, 1 Jan 2024 10:00:00 +0000\n\nold body\n";
    auto all = all_of(bytes_of(file));
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(text_of(all[0].bytes), "See below.\n\n");
    EXPECT_EQ(text_of(all[1].bytes).rfind("From: x@y", 0), 0u) << text_of(all[1].bytes);
}

TEST_F(MimeFiles, BoundaryAcrossTheSearchWindow) {
    // The second delimiter straddles the 32 KiB windows of the search.
    for (size_t pad : {32760u, 32765u, 32770u}) {
        std::string head = "From: a@b\nSubject: s\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"bnd\"\n\n--bnd\n"
                           "Content-Type: text/plain\n\n";
        const std::string body(pad - head.size(), 'x');
        const std::string file = head + body + "\n--bnd\nContent-Type: text/plain; name=\"b.txt\"\n\nB\n--bnd--\n";
        auto all = all_of(bytes_of(file));
        ASSERT_EQ(all.size(), 2u) << pad;
        EXPECT_EQ(all[0].bytes.size(), body.size()) << pad;
        EXPECT_EQ(all[1].member.name, "b.txt");
    }
}

TEST_F(MimeFiles, WhatFollowsTheClosingDelimiter) {
    // Another message after the first is walked in turn.
    const std::string second = "From: x@y\nSubject: t\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"c\"\n\n"
                               "--c\nContent-Type: text/plain; name=\"second.txt\"\n\nsecond\n--c--\n";
    auto two = all_of(bytes_of(message({"Content-Type: text/plain; name=\"first.txt\"\n\nfirst\n"}) + second));
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].member.name, "first.txt");
    EXPECT_EQ(two[1].member.name, "second.txt");
    EXPECT_EQ(text_of(two[1].bytes), "second");
    // Bytes that start no header, and a 0x1A tail, become one last member.
    for (const std::string tail : {std::string("trailing junk\n"), std::string("\x1A rest")}) {
        auto all = all_of(bytes_of(message({"Content-Type: text/plain\n\nx\n"}) + tail));
        ASSERT_EQ(all.size(), 2u);
        EXPECT_EQ(text_of(all[1].bytes), tail);
    }
}

TEST_F(MimeFiles, HostileAndShortInput) {
    // Not a message at all.
    int end = -1;
    auto none = all_of(bytes_of("just some words\nwith no header\n"), &end);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(end, ARCERR_BAD_FORMAT);
    // base64 that is cut inside a group: the bytes that decoded are kept.
    auto cut = all_of(bytes_of(message({"Content-Type: application/x; name=c.bin\nContent-Transfer-Encoding: base64\n\n"
                                        "aGVsbG8gd29ybGQ"},
                                       "")));
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(text_of(cut[0].bytes).substr(0, 9), "hello wor");
    // The size limit stops a quoted-printable part exactly.
    arc_open_opts_t opts{};
    opts.version = 1;
    opts.size_limit = 4;
    auto limited = all_of(bytes_of(message({"Content-Type: text/plain; name=q.txt\nContent-Transfer-Encoding: "
                                            "quoted-printable\n\n=41=42=43=44=45=46\n"})),
                          nullptr, &opts);
    ASSERT_EQ(limited.size(), 1u);
    EXPECT_EQ(limited[0].rc, ARCERR_SIZE_LIMIT);
    EXPECT_EQ(text_of(limited[0].bytes), "ABCD");
    // Many empty parts in a row end without looping, each a member of its own.
    std::vector<std::string> empties(2000, "Content-Type: text/plain\n\n");
    auto many = all_of(bytes_of(message(empties)));
    EXPECT_EQ(many.size(), 2000u);
}

TEST(MimeUue, DecodedWithoutAMessageRecord) {
    // A uuencoded member extracted after the walk dropped its message.
    ulmtest::HandHandle hh(bytes_of("begin 644 x\n#86)C\n`\nend\n"));
    ASSERT_EQ(arc_format_mime.create(&hh.h), ARCERR_OK);
    hh.clear_member();
    hh.m.offset = 0;
    hh.m.packed = 20;
    hh.m.fmt_value = MIME_ENC_UUENCODE;
    Bytes out;
    EXPECT_EQ(hh.extract(mime_extract_part, &out), 0);
    EXPECT_EQ(text_of(out), "abc");
    arc_format_mime.free(&hh.h);
}

TEST(MimeCli, ListsAndExtractsAsType15) {
    const std::string cli = ulmtest::cli_path();
    if (cli.empty()) GTEST_SKIP() << "ulm-cli is not built";
    const std::string dir = ulmtest::temp_dir();
    const std::string file = ulmtest::fixture("mime/mpack.eml");
    auto listing = ulmtest::run_cli({"list", file, "--type", "15"});
    EXPECT_NE(listing.out.find("binary.dat"), std::string::npos) << listing.out << listing.err;
    auto ex = ulmtest::run_cli({"extract", file, dir, "--type", "15"});
    EXPECT_EQ(ex.status, 0) << ex.err;
    EXPECT_TRUE(ulmtest::read_file(dir + "/binary.dat") == ulmtest::fixture_bytes("mime/binary.dat"));
}

}  // namespace
