// Members told as they are, on files their formats' own tools made
// (tests/fixtures/cli/make.sh): names in the charsets mail comes in, shown
// and written in UTF-8; symbolic links never written as files, each named;
// a name taken from its root said so, as one that climbs out with ".." is;
// and no checksum shown where the format stores none.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/cli/cli_support.h"
#include "tools/cli/json_lines.h"

namespace ulmtest::cli {
namespace {

class CliMembersAsTheyAre : public CliInFolder {
protected:
    std::vector<Json> json_list(const std::string& file) {
        RunResult r = run_cli({"list", "--json", file});
        std::string error;
        std::vector<Json> rows = json_lines(r.out, &error);
        EXPECT_EQ(error, "") << r.out;
        return rows;
    }
};

// Python's email writes each name twice, as an RFC 2231 value and as an
// RFC 2047 encoded word in its charset, then one in a charset no library
// knows, whose bytes (UTF-8 here) are shown and written as they stand.
TEST_F(CliMembersAsTheyAre, NamesInEveryCharsetAreShownAndWrittenInUtf8) {
    const std::vector<std::string> names = {"Привет.txt", "中文.txt", "한글.txt", "繁體.txt", "日本語.txt", "Файл.txt"};
    const std::vector<std::string> charsets = {"KOI8-R", "GB2312", "EUC-KR", "Big5", "Shift_JIS", "Windows-1251"};
    const std::string eml = fixture("cli/charsets.eml");
    RunResult r = run_cli({"list", eml});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<Json> rows = json_list(eml);
    ASSERT_EQ(rows.size(), 2 * names.size() + 2);
    for (size_t i = 0; i < names.size(); ++i) {
        for (size_t form = 0; form < 2; ++form) {
            SCOPED_TRACE(charsets[i] + (form ? " in an encoded word" : " in an RFC 2231 value"));
            const size_t index = 2 * i + form;
            EXPECT_EQ(rows[index]["name"].text, names[i]);
            EXPECT_NE(r.out.find(" " + names[i] + "\n"), std::string::npos) << r.out;
        }
    }
    EXPECT_EQ(rows[12]["name"].text, "café.txt");
    EXPECT_EQ(rows[12]["charset"].text, "x-no-such-charset");

    r = run_cli({"extract", eml, dir_ + "/out"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string expected;
    std::vector<std::string> files = {"./café.txt"};
    for (size_t i = 0; i < names.size(); ++i) {
        files.push_back("./" + names[i]);
        files.push_back("./" + names[i] + "." + std::to_string(2 * i + 1));
    }
    std::sort(files.begin(), files.end());
    for (const std::string& f : files) expected += f + "\n";
    EXPECT_EQ(files_below(dir_ + "/out"), expected);
    EXPECT_EQ(text_of(dir_ + "/out/" + names[0]), "rfc2231 koi8-r\n");
    EXPECT_EQ(text_of(dir_ + "/out/" + names[0] + ".1"), "rfc2047 koi8-r\n");
}

TEST_F(CliMembersAsTheyAre, ACharsetNameIsNoOptionOfTheConverter) {
    // "//IGNORE" after a charset's name would have iconv drop what it cannot
    // convert: such a name is no charset, and the name's bytes are shown as
    // they are (here KOI8-R, no UTF-8: escaped).
    const std::string eml = dir_ + "/ignore.eml";
    const std::string text =
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
        "Content-Type: application/octet-stream\r\n"
        "Content-Disposition: attachment; filename*=koi8-r//IGNORE''%F0%D2%C9%D7%C5%D4.txt\r\n\r\nx\r\n--b--\r\n";
    write_file(eml, std::vector<uint8_t>(text.begin(), text.end()));
    RunResult r = run_cli({"list", eml});
    EXPECT_NE(r.out.find(" \\xF0\\xD2\\xC9\\xD7\\xC5\\xD4.txt\n"), std::string::npos) << r.out;
}

TEST_F(CliMembersAsTheyAre, NoLinkIsWrittenAsAFile) {
    struct Case {
        std::string archive;
        std::vector<std::string> links;  // members, as listed
        std::string files;               // what is written
    };
    const std::string tar = write_tar(dir_, "links.tar", {{"target.txt", "the target\n"}, {"link", "", '2', "target.txt"}});
    std::vector<Case> cases = {
        {fixture("cli/links.zip"), {"link-to-target", "link-up"}, "./empty.txt\n./target.txt\n"},  // zip -y
        {fixture("cli/links.7z"), {"link-to-target", "link-up"}, "./empty.txt\n./target.txt\n"},   // 7zz -snl
        {tar, {"target.txt"}, "./target.txt\n"},  // TAR names a link by its target
    };
    // RAR 3 on Unix keeps the mode in the attributes (a real archive of the
    // cached samples; no free tool writes RAR).
    const std::string rar3 = ulmtest::cached("samples/rarfile/rar3-symlink-unix.rar");
    if (rar3.empty())
        std::printf("[ SKIPPED  ] the RAR 3 case: samples/rarfile is not in the cache\n");
    else
        cases.push_back({rar3, {"data_link", "random_link"}, "./data.txt\n"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        const std::string out = dir_ + "/out-" + c.archive.substr(c.archive.rfind('/') + 1);
        RunResult r = run_cli({"extract", c.archive, out});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(files_below(out), c.files);
        for (const std::string& link : c.links)
            EXPECT_NE(r.out.find(link + ": not written: a link ("), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(", " + std::to_string(c.links.size()) + " not written (" +
                             std::to_string(c.links.size()) + (c.links.size() == 1 ? " link)" : " links)")),
                  std::string::npos)
            << r.out;
        size_t listed_links = 0;
        for (const Json& row : json_list(c.archive))
            if (row["record"].text == "member" && row["kind_name"].text == "link") ++listed_links;
        EXPECT_EQ(listed_links, c.links.size());
    }
}

TEST_F(CliMembersAsTheyAre, ANameTakenFromItsRootSaysSo) {
    // bsdtar -P keeps "/abs/p.txt" and "../up.txt" in a ZIP archive.
    RunResult r = run_cli({"extract", fixture("cli/rooted.zip"), dir_ + "/out"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(files_below(dir_ + "/out"), "./abs/p.txt\n./up.txt\n");
    EXPECT_EQ(text_of(dir_ + "/out/abs/p.txt"), "from the root\n");
    EXPECT_NE(r.out.find("/abs/p.txt: written as abs/p.txt (confined below the folder)\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("../up.txt: written as up.txt (confined below the folder)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2 extracted, 0 failed, 2 written under another name"), std::string::npos) << r.out;
    // A name from the current folder is its own: no line.
    const std::string tar = write_tar(dir_, "here.tar", {{"./plain.txt", "x"}});
    r = run_cli({"extract", tar, dir_ + "/tar"});
    EXPECT_EQ(r.out.find("written as"), std::string::npos) << r.out;
    EXPECT_EQ(text_of(dir_ + "/tar/plain.txt"), "x");
}

TEST_F(CliMembersAsTheyAre, NoChecksumWhereTheFormatStoresNone) {
    struct Case {
        std::string archive;
        size_t index;
        std::string member;
        bool crc;  // shown
    };
    const std::string tar = write_tar(dir_, "kinds.tar", {{"empty", ""}, {"link", "", '2', "empty"}});
    const std::vector<Case> cases = {
        {tar, 0, "empty", false},  // TAR stores no checksum of a member
        {tar, 1, "empty", false},  // nor of a link (named by its target)
        {fixture("cli/links.zip"), 1, "empty.txt", true},  // ZIP: the CRC-32 of no bytes, 0
        {fixture("cli/links.zip"), 3, "link-up", true},    // of the target's name
        {fixture("cli/links.7z"), 0, "empty.txt", false},  // 7-Zip stores none for an empty file
        {fixture("cli/hardlinks-newc.cpio"), 0, "empty-1", false},  // cpio's "070701": no checksum
        {fixture("cli/hardlinks-crc.cpio"), 4, "same-3", true},     // "070702": a sum
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive + ": " + c.member);
        std::vector<Json> rows = json_list(c.archive);
        ASSERT_GT(rows.size(), c.index);
        EXPECT_EQ(rows[c.index]["name"].text, c.member);
        EXPECT_EQ(!rows[c.index]["crc"].is_null(), c.crc);
    }
    // In the table, blank where JSON says null.
    RunResult r = run_cli({"list", tar});
    EXPECT_NE(r.out.find("    1 link         ---            0            0          empty\n"), std::string::npos)
        << r.out;
    r = run_cli({"list", fixture("cli/links.zip")});
    EXPECT_NE(r.out.find("            0            0 00000000 empty.txt\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace ulmtest::cli
