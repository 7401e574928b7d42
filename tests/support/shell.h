// Running other programs from the tests: peer tools to compare against,
// tools that make inputs, and the command line built beside the module.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ulmtest {

// Runs a shell command; true when it exits 0.
bool run_tool(const std::string& cmd);
// Runs a shell command and returns what it wrote to its standard output
// (empty when it could not be started).
std::vector<uint8_t> tool_output(const std::string& cmd);
// tool_output split into its lines, without their newlines (a last line
// without one is not counted: a tool cut short does not add a half line).
std::vector<std::string> tool_lines(const std::string& cmd);
// The built ulm-cli beside the module, or empty when it is not there.
std::string cli_path();

// What a program run without a shell did: its exit status (-1 when it did
// not exit normally, kTimedOut when it was killed for running too long) and
// everything it wrote.
struct RunResult {
    static constexpr int kTimedOut = -2;
    int status = -1;
    std::string out, err;
};
// Runs argv[0] with exactly these arguments (no shell, so any bytes pass),
// with standard input from /dev/null; kills it after `seconds`.
RunResult run_program(const std::vector<std::string>& argv, int seconds = 60);
// run_program of cli_path() with these arguments.
RunResult run_cli(const std::vector<std::string>& args, int seconds = 60);

}  // namespace ulmtest
