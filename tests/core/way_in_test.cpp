// Readers take their bytes through arc_read_at (and position the file
// through arc_seek_at): outside the frame (src/core, src/host) and the shared
// plumbing beneath it (src/util: the PE reader, the buffered reader and the
// range search, which arc_read_at's layer cannot be included into), no file
// calls the host's read, seek or tell itself, so a reader copied from any
// other learns the one way in.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace {

TEST(WayIn, NoReaderCallsTheHostsReadSeekOrTell) {
    const std::filesystem::path src = std::filesystem::path(ULM_FIXTURES) / ".." / ".." / "src";
    ASSERT_TRUE(std::filesystem::is_directory(src)) << src;
    const std::regex direct(R"(\bhost_f(read|seek|tell|gets|getc)\s*\(|\bhost_(rewind|tell)\s*\()");
    for (const char* folder : {"archives", "codecs", "documents", "installers", "mail", "packages", "module"}) {
        const std::filesystem::path root = src / folder;
        ASSERT_TRUE(std::filesystem::is_directory(root)) << root;
        for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
            if (!e.is_regular_file()) continue;
            const auto ext = e.path().extension();
            if (ext != ".cpp" && ext != ".h") continue;
            std::ifstream in(e.path());
            std::string line;
            for (int n = 1; std::getline(in, line); ++n)
                EXPECT_FALSE(std::regex_search(line, direct)) << e.path().string() << ":" << n << ": " << line;
        }
    }
}

}  // namespace
