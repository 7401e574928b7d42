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
// The built ulm-cli beside the module, or empty when it is not there.
std::string cli_path();

}  // namespace ulmtest
