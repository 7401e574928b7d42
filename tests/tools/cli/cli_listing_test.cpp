// What `ulm list` says happened: JSON Lines with a record kind on every line
// and the outcome last, soft statuses counted and named, a forced type that
// finds nothing reported as such, values the format does not store shown as
// unknown, and a table a person can read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tools/cli/cli_support.h"
#include "tools/cli/json_lines.h"

namespace ulmtest::cli {
namespace {

class CliListing : public CliInFolder {
protected:
    // `list --json` of path, every line parsed.
    std::vector<Json> json_list(const std::vector<std::string>& args, int* status = nullptr) {
        std::vector<std::string> all = {"list", "--json"};
        all.insert(all.end(), args.begin(), args.end());
        RunResult r = run_cli(all);
        if (status) *status = r.status;
        std::string error;
        std::vector<Json> rows = json_lines(r.out, &error);
        EXPECT_EQ(error, "") << r.out;
        return rows;
    }
    // The TAR whose second header has a bad checksum: listed, with status 100.
    std::string soft_tar() {
        std::vector<uint8_t> b = make_tar({{"a.txt", "alpha\n"}, {"b.txt", "beta\n"}, {"c.txt", "gamma\n"}});
        b[1024 + 148] = '9';
        std::string path = dir_ + "/warning.tar";
        write_file(path, b);
        return path;
    }
    // An ARJ archive cut short after its first member: the listing stops on an error.
    std::string stopped_arj() {
        std::vector<uint8_t> b = read_file(fixture("arj/m0.arj"));
        b.resize(b.size() * 70 / 100);
        std::string path = dir_ + "/cut.arj";
        write_file(path, b);
        return path;
    }
};

TEST_F(CliListing, EveryJsonLineHasARecordKindAndTheOutcomeComesLast) {
    std::string tar = write_tar(dir_, "three.tar", {{"a.txt", "alpha\n"}, {"d/", "", '5'}, {"c.txt", ""}});
    int status = -1;
    std::vector<Json> rows = json_list({tar}, &status);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(rows.size(), 4u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(rows[i]["record"].text, "member");
        EXPECT_EQ(rows[i]["index"].u64(), i);
    }
    const Json& sum = rows[3];
    EXPECT_EQ(sum["record"].text, "summary");
    EXPECT_EQ(sum["type"].u64(), 5u);
    EXPECT_EQ(sum["type_name"].text, "TAR (tape archiver)");
    EXPECT_EQ(sum["members"].u64(), 3u);
    EXPECT_EQ(sum["code"].i64(), 0);
    EXPECT_EQ(sum["text"].text, "Archive is o.k.!");
    EXPECT_EQ(sum["stopped"].kind, Json::kBool);
    EXPECT_FALSE(sum["stopped"].b);
    EXPECT_EQ(sum["warnings"].u64(), 0u);
    EXPECT_TRUE(sum["first_warning"].is_null());

    // PDF's verdict is a record of its own kind, before the summary.
    rows = json_list({fixture("pdf/members.pdf")});
    ASSERT_GE(rows.size(), 2u);
    const Json& verdict = rows[rows.size() - 2];
    EXPECT_EQ(verdict["record"].text, "verdict");
    EXPECT_TRUE(verdict.has("level") && verdict.has("score"));
    EXPECT_EQ(rows.back()["record"].text, "summary");
    EXPECT_EQ(rows.back()["members"].u64(), rows.size() - 2);
}

TEST_F(CliListing, AListingThatStoppedSaysSo) {
    const std::string arj = stopped_arj();
    int status = -1;
    std::vector<Json> rows = json_list({arj}, &status);
    EXPECT_EQ(status, 1);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1]["record"].text, "summary");
    EXPECT_EQ(rows[1]["members"].u64(), 1u);
    EXPECT_EQ(rows[1]["code"].i64(), 19);
    EXPECT_EQ(rows[1]["text"].text, "Unexpected end of file.");
    EXPECT_TRUE(rows[1]["stopped"].b);

    // A file that cannot be opened as an archive ends in a summary too.
    rows = json_list({fixture("cli/make.sh")}, &status);
    EXPECT_EQ(status, 1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["record"].text, "summary");
    EXPECT_EQ(rows[0]["code"].i64(), 26);
    EXPECT_TRUE(rows[0]["stopped"].b);

    // In the table, after the rows: the error line comes after them on one pipe.
    RunResult r = run_program({"sh", "-c", "'" + cli_path() + "' list '" + arj + "' 2>&1"});
    EXPECT_EQ(r.status, 1);
    const size_t row = r.out.find("\n    0 "),
                 summary = r.out.find("1 member, the listing stopped (19 Unexpected end of file.)\n");
    const size_t error = r.out.find("ulm: " + arj + ": 19 Unexpected end of file.");
    ASSERT_NE(row, std::string::npos) << r.out;
    ASSERT_NE(summary, std::string::npos) << r.out;
    ASSERT_NE(error, std::string::npos) << r.out;
    EXPECT_LT(row, summary);
    EXPECT_LT(summary, error) << r.out;
}

TEST_F(CliListing, MembersWithAWarningAreCountedAndTheFirstNamed) {
    const std::string tar = soft_tar();
    RunResult r = run_cli({"list", tar});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("[100 Header of archive is malformed.] b.txt\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("soft"), std::string::npos) << r.out;
    // The outcome once: no "o.k." beside the warning.
    EXPECT_NE(r.out.find("\n3 members, 1 member with a warning, the first member 1 b.txt: 100 "
                         "Header of archive is malformed.\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("o.k."), std::string::npos) << r.out;

    std::vector<Json> rows = json_list({tar});
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1]["status"].i64(), 100);
    EXPECT_EQ(rows[1]["status_text"].text, "Header of archive is malformed.");
    const Json& sum = rows[3];
    EXPECT_EQ(sum["warnings"].u64(), 1u);
    EXPECT_EQ(sum["first_warning"]["index"].u64(), 1u);
    EXPECT_EQ(sum["first_warning"]["name"].text, "b.txt");
    EXPECT_EQ(sum["first_warning"]["code"].i64(), 100);
    EXPECT_FALSE(sum["stopped"].b);
}

TEST_F(CliListing, ListExitsZeroOnlyWhenTheListingIsWhole) {
    // One byte changed (its low bit) or the file cut after `cut` bytes.
    int made = 0;
    const auto changed = [&](const std::string& from, size_t flips_at, size_t cut = 0) {
        std::vector<uint8_t> b = read_file(from);
        if (cut) b.resize(cut);
        else b[flips_at] ^= 1;
        const std::string path = dir_ + "/" + std::to_string(++made) + "-" + from.substr(from.rfind('/') + 1);
        write_file(path, b);
        return path;
    };
    const std::string warned = "100 Header of archive is malformed.";
    struct Case {
        std::string label, input;
        int status;
        std::string outcome;  // the JSON summary's
        std::string summary;  // the table's last line
    };
    const std::vector<Case> cases = {
        {"whole", write_tar(dir_, "whole.tar", {{"a.txt", "alpha\n"}}), 0, "whole", "1 member, 0 Archive is o.k.!"},
        {"a member's header checksum", soft_tar(), 1, "warned",
         "3 members, 1 member with a warning, the first member 1 b.txt: " + warned},
        // ARJ's header CRC and LZH's header sum fail: listed as extract tells them.
        {"arj header crc", changed(fixture("arj/m0.arj"), 103), 1, "warned",
         "2 members, 1 member with a warning, the first member 0 a/txt: " + warned},
        {"lzh header sum", changed(fixture("lzh/l0_lh5.lzh"), 24), 1, "warned",
         "2 members, 1 member with a warning, the first member 0 a.uxt: " + warned},
        {"a listing that ends with a warning", changed(fixture("pdf/indirect-js.pdf"), 0, 121), 1, "warned",
         "0 members, the listing ended with a warning (" + warned + ")"},
        {"a listing that stops", stopped_arj(), 1, "stopped",
         "1 member, the listing stopped (19 Unexpected end of file.)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RunResult r = run_cli({"list", c.input});
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_NE(r.out.find("\n" + c.summary + "\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.err.empty(), c.status == 0) << r.err;
        int status = -1;
        std::vector<Json> rows = json_list({c.input}, &status);
        EXPECT_EQ(status, c.status);
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows.back()["outcome"].text, c.outcome);
    }
    // A file that cannot be opened has stopped too.
    std::vector<Json> rows = json_list({dir_ + "/missing.zip"});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["outcome"].text, "stopped");
}

TEST_F(CliListing, ScanLimitZeroSearchesTheWholeFileAndOthersWholeWindows) {
    // A 7-Zip archive behind zeros, found by the search of --embedded always
    // (type 2200) or not.
    const std::vector<uint8_t> archive = read_file(fixture("cli/limit.7z"));
    struct Case {
        size_t offset;
        const char* limit;
        bool found;
    };
    const Case cases[] = {
        {300000, "0", true},     {300000, "65536", false}, {300000, "300001", true},
        {9000, "8192", false},   {9000, "8193", true},     {3000, "1", true},  // the window of 8192 offsets
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + " with --scan-limit " + c.limit);
        std::vector<uint8_t> b(c.offset, 0);
        b.insert(b.end(), archive.begin(), archive.end());
        const std::string path = dir_ + "/at-" + std::to_string(c.offset);
        write_file(path, b);
        RunResult r = run_cli({"detect", path, "--embedded", "always", "--scan-limit", c.limit});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.rfind("2200 ", 0) == 0, c.found) << r.out;
        EXPECT_EQ(r.out == "unknown\n", !c.found) << r.out;
    }
}

TEST_F(CliListing, AFolderHasNoChecksum) {
    // 7-Zip stores none for a folder: unknown, not 0.
    std::vector<Json> rows = json_list({fixture("cli/folders.7z")});
    ASSERT_EQ(rows.size(), 4u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(rows[i]["name"].text);
        EXPECT_EQ(rows[i]["crc"].is_null(), rows[i]["kind_name"].text == "dir");
    }
    RunResult r = run_cli({"list", fixture("cli/folders.7z")});
    EXPECT_NE(r.out.find("    0 dir          ---            0            0          empty\n"), std::string::npos)
        << r.out;
}

TEST_F(CliListing, AForcedTypeThatFindsNothingSaysTheFileIsNotOfThatType) {
    const std::string zip = fixture("cli/limit.zip");
    RunResult r = run_cli({"list", zip, "--type", "gz"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ulm: " + zip + ": not of type 3 GZ: 26 Format of the archive is unknown.\n");
    EXPECT_NE(r.out.find("0 members, the listing stopped (26 "), std::string::npos) << r.out;
    int status = -1;
    std::vector<Json> rows = json_list({zip, "--type", "tar"}, &status);
    EXPECT_EQ(status, 1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["type"].u64(), 5u);
    EXPECT_EQ(rows[0]["code"].i64(), 26);
    EXPECT_TRUE(rows[0]["stopped"].b);
    // Also when the type's lister stops with a code of its own.
    r = run_cli({"list", zip, "--type", "7z"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ulm: " + zip + ": not of type 34 7-Zip: 26 Format of the archive is unknown.\n");
    rows = json_list({zip, "--type", "7z"});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["reason"].text, "not of type 34 7-Zip");
    // The right type forced lists as before.
    r = run_cli({"list", zip, "--type", "zip"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\n1 member, 0 Archive is o.k.!\n"), std::string::npos) << r.out;
}

TEST_F(CliListing, AFileThatCannotBeOpenedEndsInASummaryWithTheReason) {
    const std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    struct Case {
        std::string input, reason;
    };
    for (const Case& c : {Case{dir_ + "/missing.zip", "no such file"}, Case{dir_, "a directory, not a file"},
                          Case{fifo, "a FIFO, not a file"}}) {
        SCOPED_TRACE(c.input);
        int status = -1;
        std::vector<Json> rows = json_list({c.input}, &status);
        EXPECT_EQ(status, 1);
        ASSERT_EQ(rows.size(), 1u);
        const Json& sum = rows[0];
        EXPECT_EQ(sum["record"].text, "summary");
        EXPECT_TRUE(sum["type"].is_null());
        EXPECT_EQ(sum["members"].u64(), 0u);
        EXPECT_EQ(sum["code"].i64(), 2);
        EXPECT_EQ(sum["text"].text, "Error file open.");
        EXPECT_TRUE(sum["stopped"].b);
        EXPECT_EQ(sum["reason"].text, c.reason);
    }
    // A file that opens has no reason to give.
    std::vector<Json> rows = json_list({fixture("cli/limit.zip")});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1]["reason"].kind, Json::kNull);
}

TEST_F(CliListing, AFileTheFilterLeavesOutSaysSo) {
    const std::string iso = fixture("iso/plain.iso");
    const std::string note = "it is 2000 ISO 9660, a type --filter leaves out";
    RunResult r = run_cli({"list", iso, "--filter", "default"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ulm: " + iso + ": 26 Format of the archive is unknown. (" + note + ")\n");
    std::vector<Json> rows = json_list({iso, "--filter", "zip"});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["reason"].text, note);
    r = run_cli({"detect", iso, "--filter", "default"});
    EXPECT_EQ(r.out, "unknown\n");
    EXPECT_EQ(r.err, "ulm: " + iso + ": " + note + "\n");
    // A file no type takes gets no note.
    r = run_cli({"list", fixture("cli/make.sh"), "--filter", "default"});
    EXPECT_EQ(r.err, "ulm: " + fixture("cli/make.sh") + ": 26 Format of the archive is unknown.\n");
}

TEST_F(CliListing, ValuesTheFormatDoesNotStoreAreUnknown) {
    struct Case {
        const char* fixture;
        bool size, packed, crc;  // known in the first member
    };
    const Case cases[] = {
        {"cli/limit.zip", true, true, true},
        {"cli/limit.txt.xz", false, false, false},  // XZ lists neither size
        {"bzip2/single.bz2", false, false, false},
        {"nsis/zlib.exe", false, true, false},      // NSIS items: the packed size only
        {"nsis/zlib-solid.exe", false, false, false},
        {"pdf/members.pdf", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        std::vector<Json> rows = json_list({fixture(c.fixture)});
        ASSERT_GE(rows.size(), 2u);
        const Json& m = rows[0];
        EXPECT_EQ(!m["size"].is_null(), c.size);
        EXPECT_EQ(!m["packed"].is_null(), c.packed);
        EXPECT_EQ(!m["crc"].is_null(), c.crc);
    }
    // CHM stores no packed size: blank beside a size, and 0 for an empty
    // member; and no checksum, not even the 0 of no bytes.
    std::vector<Json> rows = json_list({fixture("chm/pages.chm")});
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[0]["size"].u64(), 0u);
    EXPECT_EQ(rows[0]["packed"].u64(), 0u);
    EXPECT_TRUE(rows[0]["crc"].is_null());
    EXPECT_GT(rows[1]["size"].u64(), 0u);
    EXPECT_TRUE(rows[1]["packed"].is_null());
    // The first part of a split WIM: notes.txt's data is here, the empty
    // file is 0 bytes, and the files whose data the other parts hold have
    // sizes it cannot know.
    rows = json_list({fixture("wim/split1.swm")});
    ASSERT_EQ(rows.size(), 7u);
    for (size_t i = 0; i < 6; ++i) {
        const Json& m = rows[i];
        SCOPED_TRACE(m["name"].text);
        const bool here = m["name"].text == "1/notes.txt", empty = m["name"].text == "1/empty";
        EXPECT_EQ(!m["size"].is_null(), here || empty);
        EXPECT_EQ(!m["packed"].is_null(), here || empty);
        if (here) EXPECT_EQ(m["size"].u64(), 120000u);
        if (empty) EXPECT_EQ(m["size"].u64(), 0u);
    }
    // In the table: blank, not 0 or 00000000.
    RunResult r = run_cli({"list", fixture("cli/limit.txt.xz")});
    EXPECT_NE(r.out.find("\n    0 file         ---                                    limit.txt\n"),
              std::string::npos)
        << r.out;
}

TEST_F(CliListing, KindAndFlagsCarryTheirNames) {
    std::string tar = write_tar(dir_, "kinds.tar", {{"d/", "", '5'}, {"l", "", '2', "d"}, {"f", "x"}});
    std::vector<Json> rows = json_list({tar});
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0]["kind"].u64(), 2u);
    EXPECT_EQ(rows[0]["kind_name"].text, "dir");
    EXPECT_EQ(rows[1]["kind_name"].text, "link");
    EXPECT_EQ(rows[2]["kind_name"].text, "file");
    EXPECT_EQ(rows[2]["flag_names"].kind, Json::kArray);
    EXPECT_TRUE(rows[2]["flag_names"].items.empty());
    rows = json_list({fixture("zip/encrypted.zip")});
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0]["flags"].u64() & 1, 1u);
    ASSERT_FALSE(rows[0]["flag_names"].items.empty());
    EXPECT_EQ(rows[0]["flag_names"].items[0].text, "encrypted");
    rows = json_list({fixture("peres/res.exe")});
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0]["kind_name"].text, "file+res");
}

TEST_F(CliListing, TheTableReadsWell) {
    // One member: singular.
    std::string one = write_tar(dir_, "one.tar", {{"a.txt", "a"}});
    RunResult r = run_cli({"list", one});
    EXPECT_NE(r.out.find("\n1 member, 0 Archive is o.k.!\n"), std::string::npos) << r.out;
    // No headers into a pipe.
    EXPECT_EQ(r.out.find("index"), std::string::npos) << r.out;

    // The flags column sits at one place whatever the kind's name.
    r = run_cli({"list", fixture("peres/res.exe")});
    std::string tar = write_tar(dir_, "kinds.tar", {{"d/", "", '5'}, {"f", "x"}});
    r.out += run_cli({"list", tar}).out;
    size_t rows = 0, at = 0;
    while ((at = r.out.find('\n', at)) != std::string::npos) {
        std::string line = r.out.substr(at + 1, r.out.find('\n', at + 1) - at - 1);
        ++at;
        if (line.size() < 22 || line[0] != ' ') continue;
        EXPECT_EQ(line.substr(19, 3), "---") << line;
        ++rows;
    }
    EXPECT_GE(rows, 3u);

    // Column headers on a terminal.
    if (!run_tool("command -v script >/dev/null")) GTEST_SKIP() << "no script(1) to give the command a terminal";
    r = run_program({"script", "-qefc", "'" + cli_path() + "' list '" + one + "'", "/dev/null"});
    EXPECT_NE(r.out.find("index kind         flg         size       packed crc      [status] name"),
              std::string::npos)
        << r.out;
}

TEST_F(CliListing, CodePageNamesAreShownDecoded) {
    // IBM437 (a ZIP name without the UTF-8 flag): 0x82 is e acute, 0x9A U umlaut.
    RunResult r = run_cli({"list", fixture("cli/cp437.zip")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" caf\xc3\xa9-\xc3\x9c.txt\n"), std::string::npos) << r.out;
    std::vector<Json> rows = json_list({fixture("cli/cp437.zip")});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["charset"].text, "IBM437");
    EXPECT_EQ(rows[0]["name"].text, "caf\xc3\xa9-\xc3\x9c.txt");
    EXPECT_EQ(rows[0]["name_hex"].text, "636166822d9a2e747874");
    // Extraction writes the name as it is shown.
    r = run_cli({"extract", fixture("cli/cp437.zip"), dir_ + "/out"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(files_below(dir_ + "/out"), "./caf\xc3\xa9-\xc3\x9c.txt\n");

    // A name claimed as US-ASCII is no guess at a code page: its high bytes stay escapes.
    std::string tar = write_tar(dir_, "latin.tar", {{"caf\xe9.txt", "x"}});
    r = run_cli({"list", tar});
    EXPECT_NE(r.out.find(" caf\\xE9.txt\n"), std::string::npos) << r.out;
}

// Mail names in encoded words and RFC 2231 values come in the charset the
// sender chose; the module hands it over and the command line shows and
// writes the names in UTF-8, as Python's email decodes them.
TEST_F(CliListing, MailNamesAreShownInTheirCharsets) {
    struct Case {
        const char* file;
        std::vector<std::pair<std::string, std::string>> names;  // shown, charset
    } cases[] = {
        {"mime/words.eml",
         {{"\xc3\xbc" "ber-\xe6\x97\xa5\xe6\x9c\xac.bin", "UTF-8"},
          {"caf\xc3\xa9.bin", "ISO-8859-1"},
          {"\xe2\x82\xacuro-\xc3\xa9t\xc3\xa9.bin", "WINDOWS-1252"},
          {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.bin", "ISO-2022-JP"},
          {"wide-\xc3\xa4.bin", "UTF-16LE"},
          {"say \"hi\".txt", "US-ASCII"}}},
        {"mime/rfc2231.eml",
         {{"\xc3\xa4\xc3\xb6.bin", "UTF-8"},
          {"caf\xc3\xa9.bin", "ISO-8859-1"},
          {"long name.bin", "US-ASCII"},
          {"plain bytes.bin", "US-ASCII"},
          {"plain.bin", "US-ASCII"}}},
    };
    for (const Case& c : cases) {
        std::vector<Json> rows = json_list({fixture(c.file)});
        std::string files;
        for (const auto& [shown, charset] : c.names) {
            bool found = false;
            for (Json& row : rows)
                if (row["name"].text == shown) {
                    found = true;
                    EXPECT_EQ(row["charset"].text, charset) << shown;
                }
            EXPECT_TRUE(found) << c.file << ": " << shown;
        }
        const std::string out = dir_ + "/" + std::to_string(&c - cases);
        RunResult r = run_cli({"extract", fixture(c.file), out});
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string written = files_below(out);
        for (const auto& named : c.names)
            EXPECT_NE(written.find("./" + named.first + "\n"), std::string::npos) << named.first << "\n" << written;
    }
}

}  // namespace
}  // namespace ulmtest::cli
