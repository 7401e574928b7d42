// Replays the fuzz target's path (detect, open, list, extract everything,
// forced type) over every regression fixture in tests/fixtures/fuzz and a
// few inputs of its own; each must run clean and leave no allocation live.
#include <dirent.h>

#include <string>
#include <vector>

#include "fuzz/drive_input.h"
#include "support/module_env.h"

namespace {

using ulmtest::ModuleTest;

std::vector<std::string> regression_fixtures() {
    std::vector<std::string> out;
    std::string dir = ulmtest::fixture("fuzz");
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            if (name[0] != '.' && name != "README.md") out.push_back(dir + "/" + name);
        }
        ::closedir(d);
    }
    return out;
}

TEST_F(ModuleTest, FuzzPathRunsCleanOverRegressionInputs) {
    std::vector<std::vector<uint8_t>> inputs = {
        {},
        {0},
        std::vector<uint8_t>(600, 0),
        std::vector<uint8_t>(70000, 'A'),
    };
    for (uint8_t last = 0; last < 64; ++last) inputs.push_back({'P', 'K', 3, 4, last});
    std::vector<std::string> names(inputs.size(), "built-in");
    for (const std::string& p : regression_fixtures()) {
        inputs.push_back(ulmtest::read_file(p));
        names.push_back(p);
    }
    uint64_t baseline = host().live_allocations();  // the fixture's own instance
    for (size_t i = 0; i < inputs.size(); ++i) {
        uint64_t live = ulmfuzz::drive_input(host(), api(), inputs[i].data(), inputs[i].size());
        EXPECT_EQ(live, baseline) << names[i] << " #" << i;
    }
}

}  // namespace
