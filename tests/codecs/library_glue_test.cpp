// zlib's inflater, libbz2's decompressor and the LZMA SDK's decoders are
// driven from their adapters in src/codecs/ only (zlib_pump, bzip2_pump,
// lzma_sdk): a reader that calls a library itself grows its own
// needs-input/needs-output loop and its own reading of the library's codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

TEST(LibraryGlue, OnlyTheCodecAdaptersDriveTheLibraries) {
    const fs::path src = fs::path(ULM_FIXTURES).parent_path().parent_path() / "src";
    ASSERT_TRUE(fs::is_directory(src)) << src;
    const std::regex call(R"(\binflate(Init|Reset|End|Prime)?2?_?\s*\(|\bBZ2_bzDecompress|\bLzma2?Dec_[A-Za-z]+\s*\()");
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(src)) {
        if (!e.is_regular_file()) continue;
        const std::string ext = e.path().extension().string();
        if (ext != ".cpp" && ext != ".h") continue;
        const std::string rel = fs::relative(e.path(), src).generic_string();
        if (rel.rfind("codecs/", 0) == 0) continue;
        std::ifstream in(e.path());
        std::stringstream text;
        text << in.rdbuf();
        const std::string body = text.str();
        const bool maybe = body.find("inflate") != std::string::npos ||
                           body.find("BZ2_bzDecompress") != std::string::npos ||
                           body.find("Dec_") != std::string::npos;
        if (maybe && std::regex_search(body, call)) found.push_back(rel);
    }
    EXPECT_TRUE(found.empty()) << "calls a library outside src/codecs/: " << testing::PrintToString(found);
}

}  // namespace
