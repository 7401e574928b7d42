/*
 * Runs other programs for the tests in two ways. Shell commands go through system or popen, and
 * their output is read as bytes and then split into lines. Programs given as an argument list are
 * spawned directly, with both output pipes drained in one poll loop against a deadline before the
 * child is reaped. The command line's path is worked out from the module's own folder.
 */
#include "support/shell.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "host/test_host.h"

extern char** environ;

namespace ulmtest {

bool run_tool(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

std::vector<uint8_t> tool_output(const std::string& cmd) {
    std::vector<uint8_t> out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
    ::pclose(p);
    return out;
}

// Cuts at each newline and keeps empty lines: "a\n\nb" gives "a" and "", and the trailing "b" is
// dropped.
std::vector<std::string> tool_lines(const std::string& cmd) {
    std::vector<std::string> lines;
    std::string line;
    for (uint8_t ch : tool_output(cmd)) {
        if (ch != '\n') {
            line.push_back(static_cast<char>(ch));
            continue;
        }
        lines.push_back(line);
        line.clear();
    }
    return lines;
}

std::string cli_path() {
    std::string mod = ulmhost::default_module_path();
    size_t slash = mod.rfind('/');
    // A module at /x/y/m.so gives /x/y/ulm-cli; a module path without a slash gives ./ulm-cli.
    std::string cli = (slash == std::string::npos ? std::string(".") : mod.substr(0, slash)) + "/ulm-cli";
    struct stat st;
    return ::stat(cli.c_str(), &st) == 0 ? cli : std::string();
}

RunResult run_program(const std::vector<std::string>& argv, int seconds) {
    RunResult r;
    // The early returns hand back the default result, status -1 with no output, so a caller sees
    // the same status as for a child ended by a signal.
    if (argv.empty()) return r;
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return r;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return r;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // The pipe ends are close-on-exec, but the copies made here are not, so the child keeps just
    // descriptors 0, 1 and 2 from this setup.
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int spawned = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) {
        ::close(out[0]);
        ::close(err[0]);
        return r;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    // Drops by one as each pipe ends. The end can be seen because the parent has closed its own
    // write ends above.
    int open_pipes = 2;
    bool timed_out = false;
    while (open_pipes > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0) break;
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[k]->append(buf, static_cast<size_t>(n));
            } else {
                ::close(fds[k].fd);
                // poll skips a negative descriptor, and so does the closing loop below.
                fds[k].fd = -1;
                --open_pipes;
            }
        }
    }
    if (timed_out) ::kill(pid, SIGKILL);
    for (pollfd& p : fds)
        if (p.fd >= 0) ::close(p.fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The timeout is tested first, since a child killed by SIGKILL would otherwise read as -1.
    r.status = timed_out ? RunResult::kTimedOut : WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

RunResult run_cli(const std::vector<std::string>& args, int seconds) {
    std::vector<std::string> argv{cli_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, seconds);
}

}  // namespace ulmtest
