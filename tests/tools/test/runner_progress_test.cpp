// The runner of `./ulm test` (tools/test/run.sh) over a stand-in test
// program: while the tests run, it tells on stderr how many have ended, of
// how many, and how many failed so far, as the set-up steps tell how far
// they are; at the end, every result.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/module_env.h"
#include "support/shell.h"

namespace ulmtest {
namespace {

// Eight tests that take half a second each; the third fails. Each process
// runs its share, as GoogleTest deals them, and closes with the list of
// failed tests that GoogleTest prints.
constexpr const char* kStandIn = R"sh(#!/bin/bash
if [ "${1:-}" = --gtest_list_tests ]; then
  echo "Stand."
  for i in 1 2 3 4 5 6 7 8; do echo "  In$i"; done
  exit 0
fi
failed=
for i in 1 2 3 4 5 6 7 8; do
  [ $(( (i - 1) % GTEST_TOTAL_SHARDS )) = "$GTEST_SHARD_INDEX" ] || continue
  echo "[ RUN      ] Stand.In$i"
  sleep 0.5
  if [ $i = 3 ]; then echo "[  FAILED  ] Stand.In$i (500 ms)"; failed=1; else echo "[       OK ] Stand.In$i (500 ms)"; fi
done
[ -z "$failed" ] || { echo "[  FAILED  ] Stand.In3"; exit 1; }
)sh";

TEST(TestRunner, TellsHowManyTestsHaveEndedWhileTheyRun) {
    const std::string dir = temp_dir(), program = dir + "/release/ulmeck_tests";
    ASSERT_TRUE(run_tool("mkdir -p '" + dir + "/release'"));
    write_file(program, std::vector<uint8_t>(kStandIn, kStandIn + std::char_traits<char>::length(kStandIn)));
    ASSERT_TRUE(run_tool("chmod +x '" + program + "'"));
    RunResult r = run_program({"/usr/bin/env", "ULM_PROGRESS_SECONDS=1", "bash",
                               fixture("../..") + "/tools/test/run.sh", program, "2"},
                              120);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("\n8 tests in 2 processes: 7 passed, 0 skipped, 1 failed ("), std::string::npos) << r.out;
    // Every line on stderr is a progress line, and the counts only grow.
    const std::regex progress(R"(test: release, [0-9]+:[0-5][0-9] so far: ([0-8]) of 8 tests ended(, 1 failed)?)");
    std::istringstream lines(r.err);
    int told = 0, last = 0;
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, progress)) << line;
        const int ended = std::stoi(m[1]);
        EXPECT_GE(ended, last) << r.err;
        last = ended;
        ++told;
    }
    EXPECT_GE(told, 1) << r.err;
}

}  // namespace
}  // namespace ulmtest
