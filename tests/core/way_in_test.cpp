// Readers take their bytes through arc_read_at (and position the file
// through arc_seek_at): outside the frame (src/core, src/host) and the shared
// plumbing beneath it (src/util: the buffered reader, the bounded buffer's
// fill and the range search, which by their contracts read from where the
// file stands), no file calls the host's read, seek or tell itself, so a
// reader copied from any other learns the one way in. Likewise a reader keeps what it holds for
// an open container in h->state: the status record's lister slot is the
// frame's layout, used by no reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <regex>
#include <string>

namespace {

std::filesystem::path way_in_src() { return std::filesystem::path(ULM_FIXTURES) / ".." / ".." / "src"; }

// Fails on every line of a .cpp or .h file under src/<folder> (for each
// folder) that matches `banned`.
void expect_no_line_matching(const std::regex& banned, std::initializer_list<const char*> folders) {
    const std::filesystem::path src = way_in_src();
    ASSERT_TRUE(std::filesystem::is_directory(src)) << src;
    for (const char* folder : folders) {
        const std::filesystem::path root = src / folder;
        ASSERT_TRUE(std::filesystem::is_directory(root)) << root;
        for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
            if (!e.is_regular_file()) continue;
            const auto ext = e.path().extension();
            if (ext != ".cpp" && ext != ".h") continue;
            const std::string rel = e.path().lexically_relative(src).generic_string();
            std::ifstream in(e.path());
            std::string line;
            for (int n = 1; std::getline(in, line); ++n)
                EXPECT_FALSE(std::regex_search(line, banned)) << rel << ":" << n << ": " << line;
        }
    }
}

TEST(WayIn, NoReaderCallsTheHostsReadSeekOrTell) {
    const std::regex direct(R"(\bhost_f(read|seek|tell|gets|getc)\s*\(|\bhost_(rewind|tell)\s*\()");
    expect_no_line_matching(direct, {"archives", "codecs", "documents", "installers", "mail", "packages", "module"});
}

TEST(WayIn, NoReaderKeepsStateInTheListerSlot) {
    expect_no_line_matching(std::regex(R"(\blister_state\b)"),
                            {"archives", "packages", "installers", "mail", "documents"});
}

}  // namespace
