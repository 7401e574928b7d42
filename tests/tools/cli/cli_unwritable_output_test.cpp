// Output that cannot be written is never success. A listing or report that
// standard output does not take (a full disk, a closed descriptor, a pipe
// no one reads) fails the command with a line on standard error, or, for a
// closed pipe, ends it with 141 as the signal does (extract and decompress
// take SIGPIPE as an interrupt); and a write past the file size limit
// (`ulimit -f`) fails with "File too large" like any failed write instead
// of ending the process with the file cut and its temporary file left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tools/cli/cli_support.h"

extern char** environ;

namespace ulmtest::cli {
namespace {

class CliUnwritableOutput : public CliInFolder {};

// Where the command's standard output goes.
enum class Stdout {
    kNull,        // /dev/null, which takes everything
    kFull,        // /dev/full
    kClosedPipe,  // a pipe whose reader is gone
    kClosed,      // no descriptor at all (`>&-`)
};

// The command line run with its standard output as asked and SIGPIPE at its
// default (or ignored, as some callers leave it, when `ignore_sigpipe`);
// `shell_first` runs before it in bash (a ulimit). The status as a shell
// reports it (128 + N for a process signal N ended) and standard error.
struct Ended {
    int status = -1;
    std::string err;
};

Ended run_with(const std::vector<std::string>& args, Stdout out, const std::string& dir, bool ignore_sigpipe = false,
               const std::string& shell_first = "") {
    const std::string err_path = dir + "/stderr";
    std::string prefix = shell_first + (ignore_sigpipe ? " trap '' PIPE;" : "");
    std::vector<std::string> argv = {"/bin/bash", "-c", prefix + " exec \"$@\"", "bash", cli_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);

    int pipe_fds[2] = {-1, -1};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    switch (out) {
        case Stdout::kNull: posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0); break;
        case Stdout::kFull: posix_spawn_file_actions_addopen(&fa, 1, "/dev/full", O_WRONLY, 0); break;
        case Stdout::kClosedPipe:
            if (::pipe(pipe_fds) != 0) return {};
            ::close(pipe_fds[0]);
            posix_spawn_file_actions_adddup2(&fa, pipe_fds[1], 1);
            posix_spawn_file_actions_addclose(&fa, pipe_fds[1]);
            break;
        case Stdout::kClosed: posix_spawn_file_actions_addclose(&fa, 1); break;
    }
    posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t dflt;
    sigemptyset(&dflt);
    sigaddset(&dflt, SIGPIPE);
    sigaddset(&dflt, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attr, &dflt);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, raw[0], &fa, &attr, raw.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
    Ended e;
    int st = 0;
    if (spawned != 0 || ::waitpid(pid, &st, 0) != pid) return e;
    e.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    e.err = text_of(err_path);
    return e;
}

TEST_F(CliUnwritableOutput, AListingOrReportNotDeliveredFailsTheCommand) {
    const std::string tar = write_tar(dir_, "a.tar", {{"a.txt", "a\n"}, {"b.txt", "b\n"}});
    const std::string out = dir_ + "/out";
    struct Case {
        std::vector<std::string> args;
        Stdout to;
        bool ignore_sigpipe;
        int status;
        std::string err;  // the line on stderr; empty: none
    };
    const std::string full = "ulm: cannot write the standard output: no space left on device\n";
    const std::string broken = "ulm: cannot write the standard output: Broken pipe\n";
    const std::string closed = "ulm: cannot write the standard output: Bad file descriptor\n";
    const Case cases[] = {
        {{"list", tar}, Stdout::kFull, false, 1, full},
        {{"list", tar, "--json"}, Stdout::kFull, false, 1, full},
        {{"extract", tar, out}, Stdout::kFull, false, 1, full},
        {{"list", tar}, Stdout::kClosed, false, 1, closed},
        {{"extract", tar, out}, Stdout::kClosed, false, 1, closed},
        // A closed pipe ends list by its signal, and extract, which takes it
        // as an interrupt, with the same status.
        {{"list", tar}, Stdout::kClosedPipe, false, 128 + SIGPIPE, ""},
        {{"list", tar, "--json"}, Stdout::kClosedPipe, false, 128 + SIGPIPE, ""},
        {{"extract", tar, out}, Stdout::kClosedPipe, false, 128 + SIGPIPE, ""},
        // With SIGPIPE ignored the write fails instead.
        {{"list", tar}, Stdout::kClosedPipe, true, 1, broken},
        {{"extract", tar, out}, Stdout::kClosedPipe, true, 1, broken},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 2 ? " " + c.args[2] : "") + " to stdout kind " +
                     std::to_string(static_cast<int>(c.to)) + (c.ignore_sigpipe ? ", SIGPIPE ignored" : ""));
        ASSERT_TRUE(run_tool("rm -rf '" + out + "'"));
        Ended e = run_with(c.args, c.to, dir_, c.ignore_sigpipe);
        EXPECT_EQ(e.status, c.status) << e.err;
        EXPECT_EQ(e.err, c.err);
        // The members themselves are written whole, and nothing else goes
        // into them.
        if (c.args[0] == "extract" && c.status == 1) {
            EXPECT_EQ(text_of(out + "/a.txt"), "a\n");
            EXPECT_EQ(text_of(out + "/b.txt"), "b\n");
        }
    }
}

TEST_F(CliUnwritableOutput, AWritePastTheFileSizeLimitFailsAsAnyFailedWrite) {
    // 64 KiB (bash counts ulimit -f in KiB); the middle member is 200 KiB.
    const std::string limit = "ulimit -f 64;";
    const std::string tar =
        write_tar(dir_, "a.tar", {{"small.txt", "small\n"}, {"big.bin", std::string(200000, 'x')}, {"after.txt", "after\n"}});
    const std::string out = dir_ + "/out";
    Ended e = run_with({"extract", tar, out}, Stdout::kNull, dir_, false, limit);
    EXPECT_EQ(e.status, 1);
    EXPECT_NE(e.err.find("ulm: big.bin: 4 Error file write. (" + out + "/big.bin: File too large) (the first 65536 "
                         "bytes kept)\n"),
              std::string::npos)
        << e.err;
    EXPECT_EQ(size_of(out + "/big.bin"), 65536);
    EXPECT_EQ(text_of(out + "/after.txt"), "after\n");

    // Where a file stood, it is left as it was and no temporary file stays.
    write_file(out + "/big.bin", {'m', 'i', 'n', 'e', '\n'});
    ASSERT_TRUE(run_tool("rm '" + out + "/small.txt' '" + out + "/after.txt'"));
    e = run_with({"extract", tar, out}, Stdout::kNull, dir_, false, limit);
    EXPECT_EQ(e.status, 1);
    EXPECT_NE(e.err.find("File too large) (the file at its path is left as it was)\n"), std::string::npos) << e.err;
    EXPECT_EQ(files_below(out), "./after.txt\n./big.bin\n./small.txt\n");
    EXPECT_EQ(text_of(out + "/big.bin"), "mine\n");

    // decompress: OUT is not made, and its temporary file is gone.
    const std::string big = dir_ + "/big", made = dir_ + "/made/copy";
    write_file(big, std::vector<uint8_t>(200000, 'x'));
    ASSERT_TRUE(run_tool("mkdir '" + dir_ + "/made'"));
    e = run_with({"decompress", "copy", big, made}, Stdout::kNull, dir_, false, limit);
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.err, "ulm: " + made + ": cannot write: File too large\n");
    EXPECT_EQ(files_below(dir_ + "/made"), "");
}

}  // namespace
}  // namespace ulmtest::cli
