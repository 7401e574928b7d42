// Replays the fuzz target's paths over every regression fixture in
// tests/fixtures/fuzz: the files there through the whole-module path (detect,
// open, list, extract everything, also by path, forced type through a
// misbehaving host, stream decompressor) with a few inputs of its own, the
// files of each family's folder through that family's path. Each must run
// clean, write nothing outside its scratch folder and leave no allocation
// live.
#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "fuzz/families.h"
#include "support/module_env.h"

namespace {

using ulmtest::ModuleTest;

// The regular files of dir (no README), or its folders.
std::vector<std::string> entries(const std::string& dir, bool folders) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            struct stat st {};
            if (name[0] == '.' || name == "README.md" || ::stat((dir + "/" + name).c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode) == folders) out.push_back(folders ? name : dir + "/" + name);
        }
        ::closedir(d);
    }
    return out;
}

std::vector<std::string> regression_fixtures() { return entries(ulmtest::fixture("fuzz"), false); }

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
    ulmfuzz::Scratch scratch(ulmtest::temp_dir());
    ASSERT_TRUE(scratch.ok());
    uint64_t baseline = host().live_allocations();  // the fixture's own instance
    for (size_t i = 0; i < inputs.size(); ++i) {
        uint64_t live = ulmfuzz::drive_input(host(), api(), inputs[i].data(), inputs[i].size(), &scratch);
        EXPECT_EQ(live, baseline) << names[i] << " #" << i;
    }
}

// Every folder is a family of the fuzz target, and its inputs run clean
// through that family's path; so do a few inputs of no format through every
// family's path.
TEST_F(ModuleTest, FuzzFamiliesRunCleanOverTheirRegressionInputs) {
    ulmfuzz::Scratch scratch(ulmtest::temp_dir());
    ASSERT_TRUE(scratch.ok());
    uint64_t baseline = host().live_allocations();
    const std::vector<std::vector<uint8_t>> none = {{}, {0, 0}, std::vector<uint8_t>(600, 0), {6, 3, 'a', 'b', 'c'}};
    for (const ulmfuzz::Family& fam : ulmfuzz::kFamilies)
        for (const auto& input : none)
            EXPECT_EQ(ulmfuzz::drive_family(host(), api(), fam, input.data(), input.size(), &scratch), baseline)
                << fam.name;
    for (const std::string& folder : entries(ulmtest::fixture("fuzz"), true)) {
        const ulmfuzz::Family* fam = ulmfuzz::find_family(folder.c_str());
        ASSERT_NE(fam, nullptr) << "tests/fixtures/fuzz/" << folder << " names no fuzz family";
        for (const std::string& p : entries(ulmtest::fixture("fuzz/" + folder), false)) {
            std::vector<uint8_t> input = ulmtest::read_file(p);
            EXPECT_EQ(ulmfuzz::drive_family(host(), api(), *fam, input.data(), input.size(), &scratch), baseline)
                << p;
        }
    }
}

}  // namespace
