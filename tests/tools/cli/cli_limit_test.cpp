// --limit on the command line: no output file grows past it, and what is
// kept is the member's first bytes.
#include "tools/cli/cli_limit.h"

namespace ulmtest::cli {
namespace {

TEST_P(CliLimit, OutputStopsExactlyAtTheLimit) { expect_exact_limits(); }

// The label becomes part of the test name, so it must be unique and hold only letters, digits and
// underscores. The empty fixture path makes input() build the TAR from the member of limit.zip, so
// that case also needs ZIP extraction to work.
INSTANTIATE_TEST_SUITE_P(Formats, CliLimit,
                         ::testing::Values(LimitCase{"zip", "cli/limit.zip", "limit.txt"},
                                           LimitCase{"tar", "", "limit.txt"},
                                           LimitCase{"sevenz", "cli/limit.7z", "limit.txt"},
                                           LimitCase{"xz", "cli/limit.txt.xz", "limit.txt"},
                                           LimitCase{"gzip", "cli/limit.txt.gz", "limit.txt"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(CliLimitStream, DecompressKeepsTheFirstBytesAndFails) {
    if (cli_path().empty()) GTEST_SKIP() << "ulm-cli is not built";
    std::string dir = temp_dir(), out = dir + "/out";
    RunResult whole = run_cli({"decompress", "gzip", fixture("cli/limit.txt.gz"), out});
    ASSERT_EQ(whole.status, 0) << whole.err;
    // Read before the loop, because every later run writes to this same path.
    std::vector<uint8_t> ref = read_file(out);
    ASSERT_EQ(ref.size(), kLimitMemberSize);
    for (uint64_t limit : {1ull, 1000ull, 100000ull}) {
        SCOPED_TRACE(limit);
        // The small chunk is above, equal to and below the three limits in turn; the large one
        // exceeds even the whole 294912 bytes.
        for (const char* chunk : {"1000", "1000000"}) {
            RunResult r = run_cli({"decompress", "gzip", fixture("cli/limit.txt.gz"), out, "--limit",
                                   std::to_string(limit), "--chunk", chunk});
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find("the stream holds more than --limit"), std::string::npos) << r.err;
            std::vector<uint8_t> got = read_file(out);
            // The first limited run finds the full 294912-byte output in place, so an exact size
            // also shows that no old tail remains.
            EXPECT_EQ(got.size(), limit);
            EXPECT_TRUE(std::equal(got.begin(), got.end(), ref.begin()));
        }
    }
    // A limit above the stream's size changes nothing.
    RunResult r = run_cli({"decompress", "gzip", fixture("cli/limit.txt.gz"), out, "--limit", "400000"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The last limited run left 100000 bytes here, so equality needs a complete rewrite.
    EXPECT_TRUE(read_file(out) == ref);
}

}  // namespace
}  // namespace ulmtest::cli
