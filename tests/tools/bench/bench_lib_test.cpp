// The helpers the benchmark cases share (tools/bench/lib.sh): a figure is
// printed whole, however large it grows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/module_env.h"
#include "support/shell.h"

namespace ulmtest {
namespace {

TEST(BenchHelpers, BytesWrittenArePrintedWhole) {
    // Sparse files of 2.4 GB and some bytes between them: past the largest
    // figure of 32 bits, and odd, so that no rounding hides in it.
    const std::string dir = temp_dir();
    ASSERT_TRUE(run_tool("mkdir -p '" + dir + "/x/y' && truncate -s 1200000000 '" + dir + "/x/a' '" + dir +
                         "/x/y/b' && printf abc >'" + dir + "/x/y/c'"));
    const std::vector<uint8_t> out =
        tool_output("bash -c 'source \"$0\" && bytes_in \"$1\"' '" + fixture("../..") + "/tools/bench/lib.sh' '" +
                    dir + "/x'");
    EXPECT_EQ(std::string(out.begin(), out.end()), "2400000003\n");
}

}  // namespace
}  // namespace ulmtest
