// `ulm extract` and the inputs of every command: honest summaries, no empty
// file for a failed member, no write through a symbolic link below the
// output folder, and inputs that are no regular file refused at once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tools/cli/cli_support.h"

namespace ulmtest::cli {
namespace {

class CliExtract : public CliInFolder {};

TEST_F(CliExtract, SummaryCountsWhatHappened) {
    std::string tar = write_tar(dir_, "three.tar", {{"a.txt", "alpha\n"}, {"b.txt", "b\n"}, {"c.txt", "gamma\n"}});
    RunResult r = run_cli({"extract", tar, dir_ + "/all"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("3 extracted, 0 failed; output in ", 0), 0u) << r.out;

    // A 3-byte limit: one member fits (the limit must exceed the size).
    r = run_cli({"extract", tar, dir_ + "/some", "--limit", "3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind("1 extracted, 2 failed (first failure: 29 ", 0), 0u) << r.out;
}

TEST_F(CliExtract, EveryMemberFailingIsNoSuccess) {
    // Both members are encrypted: nothing is written, so no file is left.
    std::string zip = fixture("zip/encrypted.zip");
    RunResult l = run_cli({"list", zip});
    ASSERT_EQ(l.status, 0) << l.err;
    RunResult r = run_cli({"extract", zip, dir_ + "/out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("0 extracted, "), std::string::npos) << l.out << r.out;
    EXPECT_NE(r.out.find("(first failure: 9 "), std::string::npos) << r.out;
    EXPECT_EQ(files_below(dir_ + "/out"), "") << l.out;
}

TEST_F(CliExtract, NoWriteThroughASymbolicLink) {
    std::string out = dir_ + "/out", elsewhere = dir_ + "/elsewhere";
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
    write_file(elsewhere + "/victim.txt", {'k', 'e', 'e', 'p'});
    ASSERT_EQ(::symlink(elsewhere.c_str(), (out + "/src").c_str()), 0);
    ASSERT_EQ(::symlink((elsewhere + "/victim.txt").c_str(), (out + "/victim.txt").c_str()), 0);
    std::string tar = write_tar(dir_, "links.tar",
                                {{"src/evil.txt", "evil\n"}, {"victim.txt", "overwritten\n"}, {"fine.txt", "ok\n"}});
    RunResult r = run_cli({"extract", tar, out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(files_below(elsewhere), "./victim.txt\n");
    EXPECT_EQ(text_of(elsewhere + "/victim.txt"), "keep");
    EXPECT_EQ(text_of(out + "/fine.txt"), "ok\n");
    // Each refusal names the path and the link.
    EXPECT_NE(r.err.find(out + "/src/evil.txt: refused: " + out + "/src is a symbolic link"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(out + "/victim.txt: refused: it is a symbolic link"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.rfind("1 extracted, 2 failed", 0), 0u) << r.out;
}

TEST_F(CliExtract, TheOutputFolderItselfMayBeALink) {
    // The caller chose the folder; only what lies below it is the archive's.
    std::string real = dir_ + "/real", link = dir_ + "/link";
    ASSERT_EQ(::mkdir(real.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    std::string tar = write_tar(dir_, "one.tar", {{"deep/a.txt", "a\n"}});
    RunResult r = run_cli({"extract", tar, link});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(text_of(real + "/deep/a.txt"), "a\n");
}

TEST_F(CliExtract, InputsThatAreNoRegularFile) {
    std::string fifo = dir_ + "/fifo", missing = dir_ + "/missing.zip", out = dir_ + "/o";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    struct Case {
        std::string input, reason;
    };
    const Case cases[] = {
        {fifo, "a FIFO, not a file"},
        {dir_, "a directory, not a file"},
        {missing, "no such file"},
    };
    const std::vector<std::vector<std::string>> commands = {
        {"detect"}, {"list"}, {"extract", "", out}, {"decompress", "gzip", "", out + "/d"}};
    for (const Case& c : cases) {
        for (std::vector<std::string> args : commands) {
            for (std::string& a : args)
                if (a.empty()) a = c.input;
            if (args.size() == 1) args.push_back(c.input);
            SCOPED_TRACE(args[0] + " " + c.input);
            // A FIFO with no writer would block a plain open for ever.
            RunResult r = run_cli(args, 20);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "ulm: " + c.input + ": " + c.reason + "\n");
        }
    }
    if (::geteuid() != 0) {
        std::string locked = dir_ + "/locked.tar";
        write_tar(dir_, "locked.tar", {{"a", "a"}});
        ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
        RunResult r = run_cli({"list", locked});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "ulm: " + locked + ": no permission\n");
    }
}

TEST_F(CliExtract, ProgressNamesTheMemberAndShowsSpeedWhenTheSizeIsUnknown) {
    // An XZ member lists size 0: a percentage would sit at 100 from the start.
    if (!run_tool("command -v script >/dev/null")) GTEST_SKIP() << "no script(1) to give the command a terminal";
    std::string cmd = "'" + cli_path() + "' extract '" + fixture("cli/progress-big.xz") + "' '" + dir_ + "/out'";
    RunResult r = run_program({"script", "-qefc", cmd, "/dev/null"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\r\033[Kprogress-big  "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("iB/s"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("100%"), std::string::npos) << r.out;
    EXPECT_EQ(size_of(dir_ + "/out/progress-big"), 3145728);
}

}  // namespace
}  // namespace ulmtest::cli
