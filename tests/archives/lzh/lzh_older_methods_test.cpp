// The older LZH methods in a file their own writer made: jLHA's library wrote
// -lh1-, -lzs- and -lz5- members into the old fuzz family's seed
// (tests/fixtures/fuzz-seeds/old/make.sh), which must extract to the files
// it was made from, so that the fuzzer starts from inputs that decode.
#include <gtest/gtest.h>

#include <string>

#include "abi.h"
#include "support/module_env.h"

namespace ulmtest {
namespace {

class LzhOlderMethods : public ModuleTest {};

TEST_F(LzhOlderMethods, FuzzSeedExtractsItsSources) {
    const std::string dir = "fuzz-seeds/old/";
    EXPECT_EQ(detect_path(fixture(dir + "lzh-lh1-lzs-lz5.lzh")), int(ARCTYPE_LZH));
    arc_handle_t* h = open_path(fixture(dir + "lzh-lh1-lzs-lz5.lzh"));
    ASSERT_NE(h, nullptr);
    int end = -1;
    auto all = extract_all(h, &end);
    EXPECT_EQ(end, 0);
    const struct {
        const char* name;
        const char* source;
    } want[] = {{"text-lh1.txt", "text.txt"},
                {"mixed-lh1.bin", "mixed.bin"},
                {"text-lzs.txt", "text.txt"},
                {"text-lz5.txt", "text.txt"}};
    ASSERT_EQ(all.size(), std::size(want));
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(all[i].member.name, want[i].name);
        EXPECT_EQ(all[i].rc, 0);
        EXPECT_TRUE(all[i].bytes == fixture_bytes(dir + "expected/" + want[i].source));
    }
    close(h);
}

}  // namespace
}  // namespace ulmtest
