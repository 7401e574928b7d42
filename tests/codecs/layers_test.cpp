// The decoders (src/codecs) and the shared helpers (src/util) sit below the
// frame: they take bytes and give bytes, and whatever reads a container or
// writes a member (core, the readers, the module) stands above them. So no
// file there reaches core, the module or a reader: not by including one of
// their headers, not through a header that does, and not by calling one of
// their functions under a declaration of its own.
#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/source_tree.h"

namespace {

bool below_the_frame(const std::string& rel) { return rel.rfind("codecs/", 0) == 0 || rel.rfind("util/", 0) == 0; }

bool above_the_frame(const std::string& rel) {
    for (const char* top : {"core/", "module/", "archives/", "packages/", "installers/", "mail/", "documents/"})
        if (rel.rfind(top, 0) == 0) return true;
    return false;
}

// The functions a header declares at file scope (its lines that start in the
// first column and read as a declaration), as "name(".
std::set<std::string> declared_functions(const std::string& code) {
    static const std::regex decl(R"(^(?:\[\[nodiscard\]\]\s*)?(?:(?:inline|static|constexpr)\s+)*)"
                                 R"([A-Za-z_][\w:<>*&\s,]*?[\s*&]([A-Za-z_]\w*)\s*\()");
    static const std::regex not_decl(
        R"(^(struct|enum|union|class|using|namespace|template|typedef|static_assert|return)\b)");
    std::set<std::string> found;
    size_t at = 0;
    while (at < code.size()) {
        size_t end = code.find('\n', at);
        if (end == std::string::npos) end = code.size();
        const std::string line = code.substr(at, end - at);
        at = end + 1;
        std::smatch m;
        if (line.empty() || (!std::isalpha(static_cast<unsigned char>(line[0])) && line[0] != '[')) continue;
        if (line.find('(') == std::string::npos) continue;
        if (std::regex_search(line, not_decl)) continue;
        if (std::regex_search(line, m, decl)) found.insert(m[1].str() + "(");
    }
    return found;
}

TEST(Layers, CodecsAndUtilIncludeNeitherCoreNorAReader) {
    const auto& tree = ulmtest::source_tree();
    ASSERT_FALSE(tree.empty()) << ulmtest::source_root();
    for (const auto& [rel, file] : tree) {
        if (!below_the_frame(rel)) continue;
        std::vector<std::string> above;
        for (const std::string& reached : ulmtest::include_closure(rel))
            if (above_the_frame(reached)) above.push_back(reached);
        EXPECT_TRUE(above.empty()) << rel << " reaches " << testing::PrintToString(above);
    }
}

TEST(Layers, CodecsAndUtilCallNothingOfCoreOrAReader) {
    const auto& tree = ulmtest::source_tree();
    std::set<std::string> own, theirs;
    for (const auto& [rel, file] : tree) {
        if (!ulmtest::is_header(rel)) continue;
        if (below_the_frame(rel)) own.merge(declared_functions(file.code));
        else if (above_the_frame(rel)) theirs.merge(declared_functions(file.code));
    }
    ASSERT_GT(theirs.size(), 100u);  // the frame's and the readers' operations were found
    for (const auto& [rel, file] : tree) {
        if (!below_the_frame(rel)) continue;
        for (const std::string& name : file.names)
            EXPECT_FALSE(theirs.count(name) && !own.count(name)) << rel << " calls " << name << "...)";
    }
}

// The declarations are read as the headers write them.
TEST(Layers, FileScopeDeclarationsAreFound) {
    const std::string header =
        "int gz_next_entry(arc_handle_t* h, arc_member_t* m, int first);\n"
        "[[nodiscard]] int arc_write_charged(host_file_t* out, const void* p, uint64_t n,\n"
        "                                    progress_t* progress, int last, host_ctx_t* ctx);\n"
        "const arc_type_row_t* arc_type_row(uint32_t id);\n"
        "struct lz_pump_t {\n"
        "    int inner(int x);\n"
        "};\n"
        "static_assert(sizeof(int) == 4);\n";
    EXPECT_EQ(declared_functions(header),
              (std::set<std::string>{"gz_next_entry(", "arc_write_charged(", "arc_type_row("}));
}

}  // namespace
