// What `ulm extract` and `ulm decompress` say and leave: each member written
// under another name or not written at all is named with the reason and
// counted, a folder needed where an earlier file stands follows the .INDEX
// rule, a failure leaves no output behind (and decompress never harms its
// input or an existing OUT), and a member cut at --limit is reported as cut.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tools/cli/cli_support.h"

namespace ulmtest::cli {
namespace {

class CliExtractReport : public CliInFolder {};

TEST_F(CliExtractReport, EveryChangedOrUnwrittenMemberIsNamedWithItsReason) {
    std::string tar = write_tar(dir_, "mixed.tar",
                                {
                                    {"w\\v.txt", "wv\n"},       // 0: confined
                                    {"a", "first a\n"},          // 1
                                    {"./a", "second a\n"},       // 2: taken
                                    {"...", "dots\n"},           // 3: comes to nothing
                                    {"d/", "", '5'},             // 4: a folder
                                    {"l", "", '2', "a"},         // 5: a link, listed by its target
                                    {"b", "file b\n"},           // 6
                                    {"b/y", "under b\n"},        // 7: its folder is a file
                                    {"./plain.txt", "plain\n"},  // 8: as it stands
                                    // Every drive in front goes: the module
                                    // drops one from the path it is given.
                                    {"c:o:l", "col\n"},          // 9: confined
                                    {"c:o:b", "cob\n"},          // 10: taken once confined
                                });
    RunResult r = run_cli({"extract", tar, dir_ + "/out"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(files_below(dir_ + "/out"),
              "./a\n./a.2\n./b\n./b.10\n./b.7/y\n./l\n./member-3\n./plain.txt\n./w/v.txt\n");
    EXPECT_EQ(text_of(dir_ + "/out/a.2"), "second a\n");
    EXPECT_EQ(text_of(dir_ + "/out/b"), "file b\n");
    EXPECT_EQ(text_of(dir_ + "/out/b.7/y"), "under b\n");
    EXPECT_EQ(text_of(dir_ + "/out/l"), "col\n");
    EXPECT_EQ(text_of(dir_ + "/out/b.10"), "cob\n");
    const std::string expected =
        "w\\v.txt: written as w/v.txt (confined below the folder)\n"
        "./a: written as a.2 (an earlier member took the path)\n"
        "...: written as member-3 (the name comes to nothing)\n"
        "a: not written: a link (the format gives its target as a name)\n"
        "b/y: written as b.7/y (an earlier member's file stands where a folder is needed)\n"
        "c:o:l: written as l (confined below the folder)\n"
        "c:o:b: written as b.10 (an earlier member took the path)\n"
        "9 extracted, 0 failed, 1 not written (1 link), 6 written under another name; output in ";
    EXPECT_EQ(r.out.substr(0, expected.size()), expected) << r.out;
    EXPECT_EQ(r.out.find("plain.txt"), std::string::npos) << r.out;
    // The folder member is made, without a line.
    EXPECT_TRUE(is_folder(dir_ + "/out/d"));
}

TEST_F(CliExtractReport, AFormatsOwnSeparatorAndItsFoldersMakeNoLine) {
    // A folder below the output, as find lists them.
    const auto folders_below = [](const std::string& dir) {
        std::vector<uint8_t> b = tool_output("cd '" + dir + "' && find . -mindepth 1 -type d | LC_ALL=C sort");
        return std::string(b.begin(), b.end());
    };
    struct Case {
        std::string label, input;
        std::string out;  // all that stdout holds but the folder's name
        std::string files;
    };
    const std::vector<Case> cases = {
        // gcab writes "sub\dir\f.txt": '\' is the cabinet's separator.
        {"cabinet", fixture("cli/backslash-names.cab"), "2 extracted, 0 failed; output in ",
         "./sub/dir/f.txt\n./top.txt\n"},
        // 7-Zip's folders, one of them empty, are made as 7zz makes them.
        {"7-zip folders", fixture("cli/folders.7z"), "1 extracted, 0 failed; output in ", "./full/f.txt\n"},
        // Only folders: they are the output.
        {"tar of folders", write_tar(dir_, "folders.tar", {{"e/", "", '5'}, {"e/f/", "", '5'}}),
         "0 extracted, 0 failed; output in ", ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string out = dir_ + "/out-" + std::to_string(++n), peer = dir_ + "/peer-" + std::to_string(n);
        RunResult r = run_cli({"extract", c.input, out});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, c.out + out + "\n");
        EXPECT_EQ(files_below(out), c.files);
        ASSERT_TRUE(run_tool("mkdir '" + peer + "' && cd '" + peer + "' && 7zz x -bd -bso0 -bsp0 '" + c.input + "'"));
        EXPECT_EQ(folders_below(out), folders_below(peer));
    }
    // In a TAR, '\' is a character of the name: taking it out is told
    // (EveryChangedOrUnwrittenMemberIsNamedWithItsReason).
}

TEST_F(CliExtractReport, AMemberWithoutANameIsToldByItsIndex) {
    std::string tar = write_tar(dir_, "nameless.tar", {{"a.txt", "a\n"}, {"", "b\n"}});
    RunResult r = run_cli({"extract", tar, dir_ + "/out"});
    EXPECT_EQ(r.out.rfind("member 1 (no name): written as member-1 (the name comes to nothing)\n", 0), 0u) << r.out;
}

TEST_F(CliExtractReport, AMemberCutAtTheLimitIsReportedAsCut) {
    std::string tar = write_tar(dir_, "two.tar", {{"small", "ab"}, {"big", "0123456789"}});
    RunResult r = run_cli({"extract", tar, dir_ + "/out", "--limit", "4"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("1 extracted, 1 failed (first failure: 29 File size limit reached.), 1 of them cut at "
                         "--limit 4 (the first bytes kept); output in "),
              std::string::npos)
        << r.out;
    EXPECT_EQ(text_of(dir_ + "/out/big"), "0123");
}

TEST_F(CliExtractReport, AnExtractionThatWritesNothingLeavesNoFolderItMade) {
    // Both members are encrypted: nothing is written.
    const std::string zip = fixture("zip/encrypted.zip");
    const std::string made = dir_ + "/new/deeper";
    RunResult r = run_cli({"extract", zip, made});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("; nothing written, " + made + " not kept\n"), std::string::npos) << r.out;
    EXPECT_FALSE(exists(dir_ + "/new"));
    // A folder that was there stays.
    ASSERT_EQ(::mkdir((dir_ + "/there").c_str(), 0755), 0);
    r = run_cli({"extract", zip, dir_ + "/there"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(exists(dir_ + "/there"));
    // A file that fails below folders of its own leaves none of them.
    std::string tar = write_tar(dir_, "deep.tar", {{"x/y/z.txt", "0123456789"}});
    r = run_cli({"extract", tar, dir_ + "/there", "--limit", "1"});
    EXPECT_TRUE(exists(dir_ + "/there/x/y/z.txt"));  // cut, its first byte kept
    std::string encrypted_deep = dir_ + "/deep2";
    r = run_cli({"extract", tar, encrypted_deep, "--type", "gz"});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(exists(encrypted_deep)) << r.out;
}

TEST_F(CliExtractReport, AFailedDecompressLeavesOutAsItWas) {
    std::vector<uint8_t> bad = {0x1f, 0x8b, 0x08, 0, 0, 0, 0, 0, 0, 3, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    std::string in = dir_ + "/bad.gz", out = dir_ + "/out", fresh = dir_ + "/fresh";
    write_file(in, bad);
    write_file(out, {'o', 'l', 'd'});
    RunResult r = run_cli({"decompress", "gzip", in, out});
    EXPECT_EQ(r.status, 1);
    // The module's text of the code, as list and extract print it.
    EXPECT_NE(r.err.find(": 11 Compressed data is bad."), std::string::npos) << r.err;
    EXPECT_EQ(text_of(out), "old");
    EXPECT_EQ(run_cli({"decompress", "gzip", in, fresh}).status, 1);
    EXPECT_FALSE(exists(fresh));
    // Cut short: the same.
    std::vector<uint8_t> whole = read_file(fixture("cli/limit.txt.gz"));
    whole.resize(whole.size() / 2);
    write_file(in, whole);
    r = run_cli({"decompress", "gzip", in, out});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the input ends inside the stream"), std::string::npos) << r.err;
    EXPECT_EQ(text_of(out), "old");
    EXPECT_FALSE(exists(fresh));
    // No temporary file is left beside them.
    EXPECT_EQ(files_below(dir_), "./bad.gz\n./out\n");
}

TEST_F(CliExtractReport, DecompressNeverWritesOverItsInput) {
    const std::string gz = fixture("cli/limit.txt.gz");
    const std::vector<uint8_t> original = read_file(gz);
    const std::string in = dir_ + "/in.gz";
    write_file(in, original);
    ASSERT_TRUE(run_tool("ln '" + in + "' '" + dir_ + "/hard.gz' && ln -s in.gz '" + dir_ + "/soft.gz'"));
    for (const char* out : {"in.gz", "hard.gz", "soft.gz"}) {
        SCOPED_TRACE(out);
        RunResult r = run_cli({"decompress", "gzip", in, dir_ + "/" + out});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("is the same file as IN"), std::string::npos) << r.err;
        EXPECT_EQ(read_file(in), original);
    }
    // A good stream replaces OUT whole, with the mode OUT had; a device is
    // written as it is (renaming over /dev/null would replace the node).
    const std::string out = dir_ + "/out";
    write_file(out, {'o', 'l', 'd'});
    ASSERT_TRUE(run_tool("chmod 640 '" + out + "'"));
    EXPECT_EQ(run_cli({"decompress", "gzip", in, out}).status, 0);
    EXPECT_EQ(size_of(out), 294912);
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(run_cli({"decompress", "gzip", in, "/dev/null"}).status, 0);
    RunResult r = run_cli({"decompress", "gzip", in, dir_});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("a directory, not a file"), std::string::npos) << r.err;
}

TEST_F(CliExtractReport, DecompressGzipDecodesEveryMemberAsGzipDoes) {
    // Members one after another, as `cat a.gz b.gz` makes them, made by
    // gzip itself; gzip -dc is the measure.
    const std::string two = dir_ + "/two.gz", damaged = dir_ + "/damaged.gz", junk = dir_ + "/junk.gz";
    ASSERT_TRUE(run_tool("cd '" + dir_ + "' && printf 'one\\n' | gzip -n > a.gz && printf 'two\\n' | gzip -n > b.gz && "
                         "cat a.gz b.gz a.gz > two.gz && cat a.gz > junk.gz && printf 'trailing' >> junk.gz"));
    std::vector<uint8_t> bad = read_file(two);
    bad[bad.size() - 12] ^= 0xff;  // in the last member's data
    write_file(damaged, bad);
    RunResult r = run_cli({"decompress", "gzip", two, dir_ + "/out"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(text_of(dir_ + "/out"), "one\ntwo\none\n");
    EXPECT_TRUE(read_file(dir_ + "/out") == tool_output("gzip -dc '" + two + "'"));
    // A bad member later on fails the whole, as it does for gzip.
    r = run_cli({"decompress", "gzip", damaged, dir_ + "/bad-out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(", in gzip member 3; "), std::string::npos) << r.err;
    EXPECT_FALSE(exists(dir_ + "/bad-out"));
    // Bytes behind the last member that begin none fail the command, as
    // gzip -t refuses them.
    r = run_cli({"decompress", "gzip", junk, dir_ + "/junk-out"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_FALSE(exists(dir_ + "/junk-out"));
    EXPECT_EQ(r.err, "ulm: " + junk + ": 8 bytes after the end of the stream (at byte 24); " + dir_ +
                         "/junk-out not written\n");
}

TEST_F(CliExtractReport, DecompressFailsOnBytesAfterTheStreamAndOnACutOne) {
    const std::string fx = fixture("stream/");
    const std::vector<uint8_t> plain = read_file(fx + "plain.bin");
    struct Case {
        const char* method;
        const char* whole;        // the stream as its tool made it
        const char* cut;          // cut short by its tool's make.sh, or null
        bool appended_fails;      // bytes after its end fail the command
    };
    // The copy and base64 methods have no end of their own: what follows is
    // theirs to decode.
    const Case cases[] = {
        {"brotli", "plain.br", "plain-trunc.br", true},       {"zlib", "plain.zlib", "plain-trunc.zlib", true},
        {"deflate", "plain.deflate", "plain-trunc.deflate", true}, {"gzip", "plain.gz", "plain-trunc.gz", true},
        {"lzma", "plain.lzma", "plain-trunc.lzma", true},     {"base64", "plain.b64", "plain-trunc.b64", false},
        {"copy", "plain.bin", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        const std::string out = dir_ + "/" + c.method + ".out";
        RunResult r = run_cli({"decompress", c.method, fx + c.whole, out});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(read_file(out) == plain);
        for (const std::string& tail : {std::string("junk\n"), std::string(1, '\x01'), std::string(3, '\0')}) {
            if (!c.appended_fails) break;
            std::vector<uint8_t> b = read_file(fx + c.whole);
            b.insert(b.end(), tail.begin(), tail.end());
            const std::string in = dir_ + "/" + c.method + ".appended", fresh = dir_ + "/" + c.method + ".fresh";
            write_file(in, b);
            // gzip takes zeros after its last member as a tape's padding.
            const bool fails = !(std::string(c.method) == "gzip" && tail[0] == '\0');
            r = run_cli({"decompress", c.method, in, fresh});
            EXPECT_EQ(r.status, fails ? 1 : 0) << r.err;
            EXPECT_EQ(exists(fresh), !fails);
            if (fails)
                EXPECT_NE(r.err.find(": " + std::to_string(tail.size()) + " bytes after the end of the stream (at byte " +
                                     std::to_string(b.size() - tail.size()) + ")"),
                          std::string::npos)
                    << r.err;
            else
                EXPECT_EQ(r.err, "");
            std::remove(fresh.c_str());
        }
        if (c.cut) {
            r = run_cli({"decompress", c.method, fx + c.cut, dir_ + "/cut.out"});
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_FALSE(exists(dir_ + "/cut.out"));
        }
    }
}

TEST_F(CliExtractReport, TheHelpSaysWhatIsOverwrittenAndHowNamesAreWritten) {
    RunResult r = run_cli({"extract", "--help"});
    EXPECT_NE(r.out.find("A member whose path holds a file is written under a temporary name"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("control characters included"), std::string::npos) << r.out;
    r = run_cli({"decompress", "--help"});
    EXPECT_NE(r.out.find("OUT is overwritten"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("OUT may not be IN"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace ulmtest::cli
