// `ulm extract` never harms a file the user had: a member whose path holds
// a file goes to a temporary name in its folder and is put in place only
// when it ends, so a failed member leaves the file at its path as it was, a
// hard link below the folder is replaced rather than written through, the
// archive being read is never written over; and an interrupt (any signal a
// user sends to end it) removes the member's bytes, prints the summary so far
// and ends with 128 plus the signal's number, while a second one, however
// soon after the first, leaves neither the member's file, nor its temporary
// file, nor a folder the extraction made.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tools/cli/cli_support.h"

extern char** environ;

namespace ulmtest::cli {
namespace {

class CliNeverHarms : public CliInFolder {};

// The files below dir whose names start with a dot: temporary files left.
std::string hidden_files_below(const std::string& dir) {
    std::vector<uint8_t> b = tool_output("cd '" + dir + "' && find . -name '.*' -type f | LC_ALL=C sort");
    return std::string(b.begin(), b.end());
}

TEST_F(CliNeverHarms, AFailedMemberLeavesTheFileAtItsPathAsItWas) {
    // A member that fails before writing a byte (encrypted), and one that
    // fails after writing some (its archive cut inside it).
    std::vector<uint8_t> tar = make_tar({{"big.bin", std::string(300000, 'x')}});
    tar.resize(200000);
    write_file(dir_ + "/cut.tar", tar);
    struct Case {
        std::string archive, member;
    };
    const Case cases[] = {{fixture("zip/encrypted.zip"), "docs/readme.txt"}, {dir_ + "/cut.tar", "big.bin"}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        const std::string out = dir_ + "/out-" + std::to_string(++n);
        ASSERT_TRUE(run_tool("mkdir -p '" + out + "/docs'"));
        write_file(out + "/" + c.member, {'m', 'i', 'n', 'e', '\n'});
        RunResult r = run_cli({"extract", c.archive, out});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(text_of(out + "/" + c.member), "mine\n");
        EXPECT_NE(r.err.find(c.member + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(" (the file at its path is left as it was)\n"), std::string::npos) << r.err;
        EXPECT_EQ(hidden_files_below(out), "");
    }
}

TEST_F(CliNeverHarms, AHardLinkBelowTheFolderIsReplacedNotWrittenThrough) {
    const std::string out = dir_ + "/out", outside = dir_ + "/outside.txt";
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    write_file(outside, {'k', 'e', 'e', 'p', '\n'});
    ASSERT_EQ(::link(outside.c_str(), (out + "/victim.txt").c_str()), 0);
    std::string tar = write_tar(dir_, "victim.tar", {{"victim.txt", "from the archive\n"}});
    RunResult r = run_cli({"extract", tar, out});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(text_of(outside), "keep\n");
    EXPECT_EQ(text_of(out + "/victim.txt"), "from the archive\n");
    struct stat st {};
    ASSERT_EQ(::stat(outside.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(hidden_files_below(out), "");
}

TEST_F(CliNeverHarms, TheArchiveBeingReadIsNeverWrittenOver) {
    // The archive in the folder it is extracted into, with members named as
    // it is and as a hard link to it: the same file whatever the name.
    const std::string tar = dir_ + "/self.tar";
    write_file(tar, make_tar({{"a.txt", "a\n"}, {"self.tar", "not the archive\n"}, {"other.tar", "nor this\n"},
                              {"b.txt", "b\n"}}));
    ASSERT_EQ(::link(tar.c_str(), (dir_ + "/other.tar").c_str()), 0);
    const std::vector<uint8_t> original = read_file(tar);
    RunResult r = run_cli({"extract", tar, dir_});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(tar), original);
    for (const char* name : {"self.tar", "other.tar"})
        EXPECT_NE(r.err.find(std::string(name) + ": 5 Error file create. (" + dir_ + "/" + name +
                             ": refused: it is the archive being read)\n"),
                  std::string::npos)
            << r.err;
    EXPECT_EQ(text_of(dir_ + "/a.txt"), "a\n");
    EXPECT_EQ(text_of(dir_ + "/b.txt"), "b\n");
    EXPECT_EQ(r.out.rfind("2 extracted, 2 failed (first failure: 5 Error file create.)", 0), 0u) << r.out;
}

// The signals by which a user ends a command.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// True when a file in dir whose name starts with `prefix` holds bytes.
bool file_holds_bytes(const std::string& dir, const std::string& prefix) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return false;
    bool found = false;
    while (dirent* e = ::readdir(d))
        if (std::string(e->d_name).rfind(prefix, 0) == 0 && size_of(dir + "/" + e->d_name) > 0) found = true;
    ::closedir(d);
    return found;
}

// Waits (a bounded number of looks) until such a file holds bytes: the
// command is under way.
bool wait_for_bytes(const std::string& dir, const std::string& prefix) {
    for (int look = 0; look < 3000; ++look) {
        if (file_holds_bytes(dir, prefix)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// Runs the command line in the background, its output in files.
struct Background {
    pid_t pid = -1;
    std::string out, err;
};

Background start_cli(const std::vector<std::string>& args, const std::string& dir) {
    Background b;
    b.out = dir + "/stdout";
    b.err = dir + "/stderr";
    std::vector<std::string> argv = {cli_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, b.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, b.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // With the signals as a terminal would send them, whatever the test's
    // runner left ignored.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t dflt;
    sigemptyset(&dflt);
    for (int sig : kEndingSignals) sigaddset(&dflt, sig);
    posix_spawnattr_setsigdefault(&attr, &dflt);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    if (posix_spawn(&b.pid, raw[0], &fa, &attr, raw.data(), environ) != 0) b.pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    return b;
}

TEST_F(CliNeverHarms, AnInterruptRemovesTheMembersBytesAndPrintsTheSummary) {
    // 2 GiB of zeros in 1.5 KiB of bzip2: long enough to be interrupted.
    for (int sig : kEndingSignals) {
        SCOPED_TRACE(strsignal(sig));
        const std::string out = dir_ + "/out";
        Background b = start_cli({"extract", fixture("cli/bomb-zeros-2g.bz2"), out}, dir_);
        ASSERT_GT(b.pid, 0);
        EXPECT_TRUE(wait_for_bytes(out, "bomb-zeros-2g"));
        ASSERT_EQ(::kill(b.pid, sig), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(b.pid, &status, 0), b.pid);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
        EXPECT_EQ(files_below(dir_).find("./out/"), std::string::npos) << files_below(dir_);
        EXPECT_EQ(text_of(b.err), "ulm: bomb-zeros-2g: interrupted; its bytes are not kept\n");
        EXPECT_EQ(text_of(b.out), "0 extracted, 0 failed; interrupted; nothing written, " + out + " not kept\n");
    }
}

TEST_F(CliNeverHarms, ASecondSignalSoonAfterTheFirstLeavesNothingBehind) {
    // The second signal at delays that fall before, in and after the
    // cleanup the first one starts; with nothing at the member's path (its
    // file is made there, in a folder the extraction makes) and with a file
    // there (the bytes go to a temporary name beside it).
    const int delays_us[] = {0, 20, 100, 300, 1000, 3000};
    for (bool file_there : {false, true}) {
        for (int delay : delays_us) {
            SCOPED_TRACE(std::string(file_there ? "a file at the path" : "nothing at the path") + ", after " +
                         std::to_string(delay) + " us");
            const std::string out = dir_ + "/out";
            if (file_there) {
                ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
                write_file(out + "/bomb-zeros-2g", {'m', 'i', 'n', 'e', '\n'});
            }
            Background b = start_cli({"extract", fixture("cli/bomb-zeros-2g.bz2"), out}, dir_);
            ASSERT_GT(b.pid, 0);
            EXPECT_TRUE(wait_for_bytes(out, file_there ? ".bomb-zeros-2g.ulm-" : "bomb-zeros-2g"));
            ASSERT_EQ(::kill(b.pid, SIGINT), 0);
            if (delay) std::this_thread::sleep_for(std::chrono::microseconds(delay));
            ::kill(b.pid, SIGTERM);  // the process may have ended already
            int status = 0;
            ASSERT_EQ(::waitpid(b.pid, &status, 0), b.pid);
            ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
            EXPECT_TRUE(WEXITSTATUS(status) == 128 + SIGINT || WEXITSTATUS(status) == 128 + SIGTERM)
                << WEXITSTATUS(status);
            if (file_there) {
                EXPECT_EQ(text_of(out + "/bomb-zeros-2g"), "mine\n");
                EXPECT_EQ(files_below(out), "./bomb-zeros-2g\n");
            } else {
                EXPECT_FALSE(exists(out)) << files_below(out);
            }
            ASSERT_TRUE(run_tool("rm -rf '" + out + "'"));
        }
    }
}

TEST_F(CliNeverHarms, AnInterruptWhileTheFileIsOpenedSaysSo) {
    // 8 GiB of zeros, sparse, searched whole for an embedded archive: the
    // open takes long enough to be interrupted.
    const std::string in = dir_ + "/zeros", out = dir_ + "/out";
    ASSERT_TRUE(run_tool("truncate -s 8G '" + in + "'"));
    Background b = start_cli({"extract", in, out, "--embedded", "always", "--scan-limit", "0"}, dir_);
    ASSERT_GT(b.pid, 0);
    // The output folder is made first; then the search runs.
    for (int look = 0; look < 3000 && !exists(out); ++look) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(::kill(b.pid, SIGINT), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(b.pid, &status, 0), b.pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
    EXPECT_EQ(text_of(b.err), "ulm: " + in + ": interrupted while it was being opened\n");
    EXPECT_EQ(text_of(b.out), "0 extracted, 0 failed; interrupted; nothing written, " + out + " not kept\n");
    EXPECT_FALSE(exists(out));
}

TEST_F(CliNeverHarms, DecompressTakesTheSameSignals) {
    // 8 GiB of zeros, sparse, copied: long enough to be interrupted.
    const std::string in = dir_ + "/zeros", out = dir_ + "/out";
    ASSERT_TRUE(run_tool("truncate -s 8G '" + in + "'"));
    for (int sig : kEndingSignals) {
        SCOPED_TRACE(strsignal(sig));
        Background b = start_cli({"decompress", "copy", in, out}, dir_);
        ASSERT_GT(b.pid, 0);
        EXPECT_TRUE(wait_for_bytes(dir_, ".out.ulm-"));
        ASSERT_EQ(::kill(b.pid, sig), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(b.pid, &status, 0), b.pid);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
        EXPECT_EQ(hidden_files_below(dir_), "");
        EXPECT_FALSE(exists(out));
        EXPECT_EQ(text_of(b.err), "ulm: " + in + ": interrupted; " + out + " not written\n");
    }
}

}  // namespace
}  // namespace ulmtest::cli
