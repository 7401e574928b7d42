// The command line's reading of listed values (tools/cli/member_values),
// held against what the module extracts from every fixture and from the real
// samples set-up links into the cache: a size it shows is the size
// extracted, so one the format does not store is never shown as 0; and a
// checksum it compares with the bytes written is their CRC-32 or CRC-16, in
// the form the format keeps it: the host finds no damage in any of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/member_values.h"
#include "support/module_env.h"
#include "tools/cli/cli_support.h"
#include "tools/cli/json_lines.h"

namespace ulmtest::cli {
namespace {

namespace fs = std::filesystem;
using ulmcli::ChecksumForm;

// Each folder of fixtures, and each folder of samples, is one case, so the
// test runner's processes share them out.
std::vector<std::string> value_folders() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(fixture("")))
        if (e.is_directory()) out.push_back("fixtures/" + e.path().filename().string());
    for (const char* s : {"rarfile", "patool", "rar-test-files"}) out.push_back(std::string("samples/") + s);
    std::sort(out.begin(), out.end());
    return out;
}

std::string folder_path(const std::string& folder) {
    if (folder.rfind("fixtures/", 0) == 0) return fixture(folder.substr(9));
    return cached(folder);
}

class CliMemberValues : public ModuleTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(CliMemberValues, ShownSizesAreExtractedAndComparedChecksumsAreTheBytes) {
    const std::string root = folder_path(GetParam());
    if (root.empty()) GTEST_SKIP() << GetParam() << " is not in the cache (set-up links the samples)";
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(root, fs::directory_options::follow_directory_symlink)) {
        // Fixtures named damaged-* are so on purpose; bombs take seconds to
        // reach their memory limit, and their own tests see to them.
        const std::string name = e.path().filename().string();
        if (e.is_regular_file() && e.path().extension() != ".sh" && name.rfind("damaged-", 0) != 0 &&
            name.find("bomb") == std::string::npos)
            files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    // Every type, disk images included, as the command line opens files.
    const arc_type_desc_t* every = every_type();
    uint64_t compared = 0;
    for (const fs::path& p : files) {
        SCOPED_TRACE(p.string());
        int err = 0;
        uint32_t type = 0;
        arc_handle_t* h = api()->open_path(inst(), host().core(), host().handle(), p.c_str(), every, &err, &type,
                                           nullptr);
        if (!h) continue;
        uint64_t index = 0;
        for (arc_member_t* m = api()->first_member(h, &err); m && index < 100000;
             m = api()->next_member(h, &err), ++index) {
            const arc_member_info_t info = *api()->get_member_info(m);
            // Folders and links are never written.
            if (info.kind == ARCKIND_DIR || (info.kind & ARCKIND_LINK)) continue;
            ulmhost::HostFile* f = host().open_memory_out();
            const int rc = api()->extract_to_file(h, m, f);
            const std::vector<uint8_t> bytes = *f->mem;
            host().close(f);
            if (rc != ARCERR_OK && rc != ARCERR_MALFORMED_HEADER) continue;  // not written whole
            SCOPED_TRACE("member " + std::to_string(index) + " of type " + std::to_string(type));
            // (The record is packed: its fields are read by value.)
            const uint64_t listed_size = info.size;
            const uint32_t listed_crc = info.crc;
            if (ulmcli::known_values(type, info).size) EXPECT_EQ(listed_size, bytes.size());
            const ChecksumForm form = ulmcli::comparable_checksum(type, info);
            if (form == ChecksumForm::kNone) continue;
            const uint32_t sum = ulmcli::written_digest(type)(0, bytes.data(), bytes.size());
            EXPECT_EQ(ulmcli::in_listed_form(form, sum), listed_crc);
            EXPECT_FALSE(ulmcli::host_sees_damage(type, info, bytes.data(), bytes.size()));
            ++compared;
        }
        api()->close(h);
    }
    // The folders of the types whose checksums are compared compare some.
    for (const char* f :
         {"fixtures/zip", "fixtures/sevenz", "fixtures/arj", "fixtures/lzh", "samples/rarfile", "samples/patool"})
        if (GetParam() == f) EXPECT_GT(compared, 0u);
}

INSTANTIATE_TEST_SUITE_P(Folders, CliMemberValues, ::testing::ValuesIn(value_folders()),
                         [](const auto& info) {
                             std::string n = info.param;
                             std::replace_if(n.begin(), n.end(), [](char c) { return !std::isalnum(uint8_t(c)); }, '_');
                             return n;
                         });

// The command line's own output: a size the format does not store is null
// (blank in the table), not 0.
TEST(CliUnstoredValues, AreNullNotZero) {
    if (cli_path().empty()) GTEST_SKIP() << "ulm-cli is not built";
    for (const char* f : {"uue/classic.uue", "uue/data.b64", "mime/plain.eml", "wordxml/objects.xml", "gzip/concat.gz"}) {
        SCOPED_TRACE(f);
        RunResult r = run_cli({"list", "--json", fixture(f)});
        EXPECT_EQ(r.status, 0) << r.err;
        std::string error;
        std::vector<Json> rows = json_lines(r.out, &error);
        ASSERT_EQ(error, "") << r.out;
        ASSERT_GE(rows.size(), 2u);
        EXPECT_TRUE(rows[0]["size"].is_null()) << r.out;
        EXPECT_TRUE(rows[0]["crc"].is_null()) << r.out;
    }
    RunResult r = run_cli({"list", fixture("uue/classic.uue")});
    EXPECT_NE(r.out.find("\n    0 file         ---                                    data.bin\n"), std::string::npos)
        << r.out;
}

}  // namespace
}  // namespace ulmtest::cli
