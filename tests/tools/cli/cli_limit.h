// The --limit check shared by the formats: the member is extracted whole,
// then at limits below, at and above the sizes the readers' buffers have;
// each time the output is exactly the limit long and holds the first bytes;
// and at a limit of its size, whole.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/cli/cli_support.h"

namespace ulmtest::cli {

// tests/fixtures/cli/make.sh: the one member of every limit fixture.
constexpr uint64_t kLimitMemberSize = 294912;

struct LimitCase {
    const char* label;
    const char* fixture;  // below tests/fixtures, or "" for the TAR built here
    const char* member;   // the file the member becomes
};

class CliLimit : public ::testing::TestWithParam<LimitCase> {
protected:
    void SetUp() override {
        if (cli_path().empty()) GTEST_SKIP() << "ulm-cli is not built";
        dir_ = temp_dir();
    }

    std::string input() {
        const LimitCase& c = GetParam();
        if (*c.fixture) return fixture(c.fixture);
        // TAR: the member's bytes in a ustar archive, taken from the ZIP.
        RunResult r = run_cli({"extract", fixture("cli/limit.zip"), dir_ + "/source"});
        std::string data = text_of(dir_ + "/source/limit.txt");
        return write_tar(dir_, "limit.tar", {{c.member, data}});
    }

    void expect_exact_limits() {
        const LimitCase& c = GetParam();
        std::string in = input();
        RunResult whole = run_cli({"extract", in, dir_ + "/whole"});
        ASSERT_EQ(whole.status, 0) << whole.err;
        std::vector<uint8_t> ref = read_file(dir_ + "/whole/" + c.member);
        ASSERT_EQ(ref.size(), kLimitMemberSize);
        for (uint64_t limit : {1ull, 1000ull, 65535ull, 65536ull, 65537ull, 100000ull, 294911ull}) {
            SCOPED_TRACE(limit);
            std::string out = dir_ + "/at-" + std::to_string(limit);
            RunResult r = run_cli({"extract", in, out, "--limit", std::to_string(limit)});
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.out.find("0 extracted, 1 failed (first failure: 29 "), std::string::npos) << r.out;
            std::vector<uint8_t> got = read_file(out + "/" + c.member);
            EXPECT_EQ(got.size(), limit);
            EXPECT_TRUE(std::equal(got.begin(), got.begin() + std::min(got.size(), ref.size()), ref.begin()));
        }
        // A member of exactly the limit is whole, as decompress --limit has it.
        RunResult r = run_cli({"extract", in, dir_ + "/at-size", "--limit", std::to_string(kLimitMemberSize)});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out.rfind("1 extracted, 0 failed; ", 0), 0u) << r.out;
        EXPECT_TRUE(read_file(dir_ + "/at-size/" + c.member) == ref);
    }

    std::string dir_;
};

}  // namespace ulmtest::cli
