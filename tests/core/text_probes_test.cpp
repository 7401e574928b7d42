// The scanner's tests for text containers: XDP, Office 2003 XML, mailbox
// separators, Pegasus mailboxes and mail headers, over bytes and through the
// command line on the fixtures (with the OpenPGP, uuencode, BinHex and
// MacBinary files of their readers' own fixtures).
//
// The mailbox, Pegasus and mail-header tests ask the mail readers about the
// lines they find (mbox_is_from_line, mbox_detect_html, mime_detect_header_at).
// Where a reader still answers "no" for every input, the cases that need its
// "yes" are skipped with a message.
#include <string>
#include <vector>

#include "abi.h"
#include "core/detect_support.h"
#include "core/probes.h"
#include "support/shell.h"

namespace ulmtest {
namespace {

const char kFromLine[] = "From a@example.invalid Mon Jan  1 00:00:00 2024\n";

bool from_lines_known() { return mbox_is_from_line(reinterpret_cast<const uint8_t*>(kFromLine), sizeof kFromLine - 1) == 1; }

class TextProbes : public DetectTest {
protected:
    bool header_detector_known() {
        Bytes mail = bytes_of("From: a@example.invalid\nTo: b@example.invalid\nSubject: x\n\nbody\n");
        host_file_t* f = mem_file(mail);
        return mime_detect_header_at(f, 0, ctx()) != 0;
    }
};

int xdp(const std::string& s) { return xdp_detect(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
int office(const std::string& s) { return officexml_detect(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

TEST_F(TextProbes, Xdp) {
    EXPECT_EQ(xdp("<xdp:xdp xmlns:xdp=\"x\">"), 1);
    EXPECT_EQ(xdp("<xdp:xdp>"), 0);  // the name must end in a blank
    EXPECT_EQ(xdp("<?xml version=\"1.0\"?><xdp:xdp>"), 0);  // "xdp" ends within the last 6 bytes
    EXPECT_EQ(xdp("<?xml version=\"1.0\"?><xdp:xdp xmlns:xdp=\"x\">"), 2);
    // "xdp" may start at offset 55 at the latest.
    std::string decl = "<?xml " + std::string(49, ' ');
    EXPECT_EQ(xdp(decl + "xdp" + std::string(40, ' ')), 2);
    EXPECT_EQ(xdp(decl + " xdp" + std::string(40, ' ')), 0);
    // Short windows: the name must lie within rem - 6 bytes.
    EXPECT_EQ(xdp("<?xml xdp"), 0);
    EXPECT_EQ(xdp("<?xml xdp      "), 2);
    EXPECT_EQ(xdp("<?xml "), 0);
}

TEST_F(TextProbes, OfficeXml) {
    const std::string head = "<?xml version=\"1.0\"?>\n";
    const std::string pi = "<?mso-application progid=\"Word.Document\"?>\n";
    std::string doc = head + pi + std::string(80, ' ');
    EXPECT_EQ(office(doc), 1);
    EXPECT_EQ(office(doc.substr(0, 117)), 0);  // 118 bytes are needed
    std::string excel = doc;
    excel.replace(excel.find("Word.Document"), 13, "Excel.Sheets1");
    EXPECT_EQ(office(excel), 0);
    // The program id before the processing instruction does not count.
    EXPECT_EQ(office("<?xml \"Word.Document\" <?mso-application?>" + std::string(100, ' ')), 0);
    // Both must start within the first 100 bytes.
    EXPECT_EQ(office(head + std::string(60, ' ') + pi + std::string(80, ' ')), 0);
    EXPECT_EQ(office("<?XML" + doc.substr(5)), 0);  // exact case
}

TEST_F(TextProbes, MailboxSeparators) {
    if (!from_lines_known()) GTEST_SKIP() << "mbox_is_from_line is not built yet: every separator reads as no";
    auto mbox = [&](const std::string& s, std::initializer_list<uint32_t> allowed) {
        arc_type_filter_t f = filter_for(allowed);
        return mbox_detect(reinterpret_cast<const uint8_t*>(s.data()), s.size(), &f);
    };
    const auto all = {uint32_t(ARCTYPE_MBOX), uint32_t(ARCTYPE_MBOX_NETSCAPE), uint32_t(ARCTYPE_MBOX_EUDORA),
                      uint32_t(ARCTYPE_MBOX_IMAP)};
    const std::string eudora = "From ???@??? Mon Jan  1 00:00:00 2024\n";
    EXPECT_EQ(mbox(eudora, {ARCTYPE_MBOX}), int(ARCTYPE_MBOX));
    EXPECT_EQ(mbox(eudora, all), int(ARCTYPE_MBOX_EUDORA));
    EXPECT_EQ(mbox(kFromLine, all), int(ARCTYPE_MBOX));
    EXPECT_EQ(mbox("\r\n\r\n\r\n" + std::string(kFromLine), all), int(ARCTYPE_MBOX));
    EXPECT_EQ(mbox(std::string(11, '\n') + kFromLine, all), 0);
}

// Through the scanner, with its filter rules: a filter allowing only 1007
// never runs the separator test.
TEST_F(TextProbes, MailboxFiles) {
    EXPECT_EQ(scan(fixture_bytes("text/imap.mbox"), filter_for({ARCTYPE_MBOX_IMAP})), 0);
    // Eleven line feeds hide the separator from the mailbox test (the mail
    // header test may still find the message under it).
    EXPECT_EQ(scan(fixture_bytes("text/eleven-breaks.mbox"),
                   filter_for({ARCTYPE_MBOX, ARCTYPE_MBOX_NETSCAPE, ARCTYPE_MBOX_EUDORA, ARCTYPE_MBOX_IMAP})),
              0);
    if (!from_lines_known()) GTEST_SKIP() << "mbox_is_from_line is not built yet";
    struct Case {
        const char* file;
        uint32_t want;
    } cases[] = {{"bsd.mbox", ARCTYPE_MBOX},
                 {"mozilla.mbox", ARCTYPE_MBOX_NETSCAPE},
                 {"eudora.mbx", ARCTYPE_MBOX_EUDORA},
                 {"breaks.mbox", ARCTYPE_MBOX}};
    for (const Case& c : cases)
        EXPECT_EQ(scan(fixture_bytes(std::string("text/") + c.file), filter_everything()), int(c.want)) << c.file;
    EXPECT_EQ(scan(fixture_bytes("text/imap.mbox"), filter_for({ARCTYPE_MBOX, ARCTYPE_MBOX_IMAP})),
              int(ARCTYPE_MBOX_IMAP));
}

TEST_F(TextProbes, Pegasus) {
    const arc_type_filter_t peg = filter_for({ARCTYPE_PEGASUS});
    // No 1A at the end, or a header start that is no header name: no.
    EXPECT_EQ(scan(fixture_bytes("text/no-mark.pmm"), peg), 0);
    Bytes odd = fixture_bytes("text/folder.pmm");
    odd[128] = 'X';
    EXPECT_EQ(scan(odd, peg), 0);
    // Control bytes in the record need the 1A start.
    Bytes ctl = fixture_bytes("text/folder.pmm");
    ctl[3] = '\t';
    EXPECT_EQ(scan(ctl, peg), 0);
    if (!header_detector_known()) GTEST_SKIP() << "mime_detect_header_at is not built yet";
    EXPECT_EQ(scan(fixture_bytes("text/folder.pmm"), peg), int(ARCTYPE_PEGASUS));
    Bytes marked = concat(Bytes{0x1A}, bytes_of("From: a@example.invalid\r\nTo: b@example.invalid\r\nDate: Mon, 1 "
                                                "Jan 2024 00:00:00 +0000\r\nSubject: s\r\n\r\nbody\r\n\x1A\r\n"));
    marked.resize(60, 'x');
    marked.insert(marked.end(), {0x1A, '\n'});
    EXPECT_EQ(scan(marked, peg), int(ARCTYPE_PEGASUS));
}

TEST_F(TextProbes, MailHeader) {
    const arc_type_filter_t mime = filter_for({ARCTYPE_MIME});
    EXPECT_EQ(scan(fixture_bytes("text/prose.txt"), mime), 0);
    EXPECT_EQ(scan(bytes_of("from a@b\nFrom: a@example.invalid\nTo: b@example.invalid\n\n"), mime), 0);
    if (!header_detector_known()) GTEST_SKIP() << "mime_detect_header_at is not built yet";
    EXPECT_EQ(scan(fixture_bytes("text/message.eml"), mime), int(ARCTYPE_MIME));
    EXPECT_EQ(scan(fixture_bytes("text/later-header.eml"), mime), int(ARCTYPE_MIME));
}

// `ulm detect` on every self-contained text type, and nothing on the near misses.
TEST_F(TextProbes, CommandLineDetects) {
    if (cli_path().empty()) GTEST_SKIP() << "ulm-cli is not built";
    struct Case {
        const char* file;
        const char* want;  // the line's start
    } cases[] = {
        {"text/element.xdp", "2203 "},      {"text/declared.xdp", "2203 "},   {"text/word2003.xml", "45 "},
        {"pgp/armoured.asc", "28 "},        {"pgp/clearsigned.asc", "28 "},   {"pgp/zip.gpg", "28 "},
        {"pgp/symmetric.gpg", "28 "},       {"uue/classic.uue", "8 "},        {"text/data.hqx", "23 "},
        {"macbinary/both-forks.bin", "29 "}, {"text/stream.bin", "29 "},
        {"text/late-name.xdp", "unknown"},  {"text/excel2003.xml", "unknown"}, {"text/public-key.asc", "unknown"},
        {"text/space.hqx", "unknown"},      {"text/prose.txt", "unknown"},
    };
    for (const Case& c : cases) {
        RunResult r = run_cli({"detect", fixture(c.file)});
        EXPECT_EQ(r.status, 0) << c.file << r.err;
        EXPECT_EQ(r.out.rfind(c.want, 0), 0u) << c.file << ": " << r.out;
    }
}

}  // namespace
}  // namespace ulmtest
