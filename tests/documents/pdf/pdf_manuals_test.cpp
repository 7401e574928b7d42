// Real manuals pdfTeX, LuaTeX and xdvipdfmx wrote (Debian's LaTeX
// documentation, fetched into the cache by set-up): sound files on which
// qpdf --check finds nothing, so no member and no listing may warn.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/module_env.h"

namespace {

class PdfManuals : public ulmtest::ModuleTest {
protected:
    // Every member extracted; *uris counts the links.
    void read_whole(const std::string& path, size_t* uris) {
        int err = -1;
        arc_handle_t* h = open_path(path, ARCTYPE_PDF, &err);
        ASSERT_NE(h, nullptr) << path << " " << err;
        int end = -1;
        auto all = extract_all(h, &end);
        close(h);
        // A manual without links, scripts or images has nothing to list.
        EXPECT_TRUE(end == ARCERR_OK || (end == ARCERR_NO_FILES && all.empty())) << path << " " << end;
        for (const auto& e : all) {
            EXPECT_EQ(e.member.status, ARCERR_OK) << path << " " << e.member.name;
            EXPECT_EQ(e.rc, ARCERR_OK) << path << " " << e.member.name;
            if (e.member.name.rfind("pdf_uri_", 0) == 0) ++*uris;
        }
    }
};

TEST_F(PdfManuals, NoFalseAlarm) {
    const std::string dir = ulmtest::cached("texlive-manuals");
    if (dir.empty()) GTEST_SKIP() << "the TeX Live manuals are not in the cache (set-up fetches them)";
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".pdf") files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    ASSERT_GT(files.size(), 100u);
    for (const auto& f : files) {
        size_t uris = 0;
        read_whole(f, &uris);
        // Those that warned on their links: reals written ".5" in their
        // annotations and forms.
        const std::string name = std::filesystem::path(f).filename().string();
        if (name == "xcolor.pdf" || name == "fontspec.pdf" || name == "microtype.pdf")
            EXPECT_GT(uris, 0u) << name;
    }
}

}  // namespace
