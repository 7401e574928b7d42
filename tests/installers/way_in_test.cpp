// The installer readers take their bytes through arc_read_at (and position
// the file through arc_seek_at): no file under src/installers calls the
// host's read, seek or tell itself, so a reader copied from them learns the
// one way in.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

TEST(InstallerWayIn, NoDirectHostReadsSeeksOrTells) {
    const std::filesystem::path root = std::filesystem::path(ULM_FIXTURES) / ".." / ".." / "src" / "installers";
    ASSERT_TRUE(std::filesystem::is_directory(root)) << root;
    const std::regex direct(R"(\bhost_f(read|seek|tell|gets|getc)\s*\(|\bhost_rewind\s*\()");
    size_t files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        const auto ext = e.path().extension();
        if (ext != ".cpp" && ext != ".h") continue;
        ++files;
        std::ifstream in(e.path());
        std::string line;
        for (int n = 1; std::getline(in, line); ++n)
            EXPECT_FALSE(std::regex_search(line, direct)) << e.path().string() << ":" << n << ": " << line;
    }
    EXPECT_GT(files, 40u);
}

}  // namespace
