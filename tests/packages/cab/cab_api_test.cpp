// Cabinets through the module's API, as the host sees them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "cab_builder.h"
#include "support/module_env.h"
#include "support/pe_builder.h"

namespace {

class CabApi : public ulmtest::ModuleTest {};

std::vector<uint8_t> src(const std::string& rel) { return ulmtest::read_file(ulmtest::fixture("cab/src/" + rel)); }

TEST_F(CabApi, FixtureCabinetsListAndExtract) {
    struct Want {
        const char* name;
        const char* src;
    };
    const std::vector<Want> gcab = {{"a.txt", "a.txt"}, {"sub\\big.txt", "sub/big.txt"}, {"empty.txt", "empty.txt"}};
    const std::vector<Want> lzx = {
        {"a.txt", "a.txt"}, {"big.txt", "sub/big.txt"}, {"empty.txt", "empty.txt"}, {"calls.bin", "calls.bin"}};
    const std::pair<const char*, std::vector<Want>> cases[] = {
        {"stored.cab", gcab}, {"mszip.cab", gcab}, {"lzx.cab", lzx}};
    for (const auto& [file, want] : cases) {
        int err = 0;
        arc_handle_t* h = open_path(ulmtest::fixture(std::string("cab/") + file), 0, &err);
        ASSERT_NE(h, nullptr) << file << " " << err;
        int end = -1;
        auto all = extract_all(h, &end);
        EXPECT_EQ(end, 0);
        ASSERT_EQ(all.size(), want.size()) << file;
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(all[i].member.name, want[i].name) << file;
            EXPECT_EQ(all[i].member.flags, uint32_t(ARCFLAG_CACHE));
            EXPECT_EQ(all[i].rc, 0) << file << " " << i;
            EXPECT_EQ(all[i].bytes, src(want[i].src)) << file << " " << i;
        }
        // Backwards: each member again, from the copy window or decoded anew.
        for (size_t i = want.size(); i-- > 0;) {
            std::vector<uint8_t> got;
            EXPECT_EQ(extract(h, i, &got), 0) << file << " " << i;
            EXPECT_EQ(got, src(want[i].src)) << file << " " << i;
        }
    }
}

TEST_F(CabApi, DetectedAndNamesConfinedOnDisk) {
    auto data = cabtest::pattern(100, 1);
    std::vector<cabtest::BFile> files = {{"..\\..\\escape.txt", 40, 0, 0}, {"dir\\in.txt", 60, 40, 0}};
    auto cab = cabtest::build_cab({cabtest::stored_folder(data)}, files);
    EXPECT_EQ(detect_bytes(cab), int(ARCTYPE_CAB));
    arc_handle_t* h = open_bytes(cab);
    ASSERT_NE(h, nullptr);
    std::string root = ulmtest::temp_dir();
    std::string out = root + "/out";
    host().set_extract_root(out);
    int err = 0;
    for (arc_member_t* m = api()->first_member(h, &err); m; m = api()->next_member(h, &err)) {
        arc_member_info_t* info = api()->get_member_info(m);
        ASSERT_NE(info, nullptr);
        std::string name(info->name, info->name_len);
        EXPECT_EQ(api()->extract_to_path(h, m, out.c_str(), name.c_str()), 0) << name;
    }
    struct stat st;
    EXPECT_EQ(::stat((out + "/escape.txt").c_str(), &st), 0);
    EXPECT_EQ(::stat((out + "/dir/in.txt").c_str(), &st), 0);
    EXPECT_NE(::stat((root + "/escape.txt").c_str(), &st), 0);
}

TEST_F(CabApi, SelfExtractorDetectedListedAndExtracted) {
    auto data = cabtest::pattern(5000, 2);
    auto cab = cabtest::build_cab({cabtest::stored_folder(data)}, cabtest::files_over({2000, 3000}));
    ulmtest::PeSpec spec;
    spec.sections = {{".text", 0x1000, 0x200, 0x400, 0x200}};
    auto sfx = ulmtest::make_pe(spec);
    // The overlay at 0x600: a u32 length, then the cabinet behind it.
    sfx.resize(0x608 + cab.size(), 0);
    sfx[0x600] = 4;
    std::copy(cab.begin(), cab.end(), sfx.begin() + 0x608);
    EXPECT_EQ(detect_bytes(sfx), int(ARCTYPE_CAB_SFX));
    arc_handle_t* h = open_bytes(sfx);
    ASSERT_NE(h, nullptr);
    int end = -1;
    auto all = extract_all(h, &end);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].rc, 0);
    EXPECT_EQ(all[1].bytes, std::vector<uint8_t>(data.begin() + 2000, data.end()));
}

}  // namespace
