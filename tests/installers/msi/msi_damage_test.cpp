// Packages that msibuild and wixl wrote, flipped and cut: no damaged copy may
// list as a whole package. Streams carry no checksum, so bytes other than the
// original's that a stream hands out with 0 (a changed byte in its data, or a
// table that reads as a stream once the mark of its name changed; 7zz takes
// such copies as whole too) are no damage a reader can see.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "abi.h"
#include "support/damage_judge.h"
#include "support/shell.h"

namespace ulmtest {
namespace {

class MsiDamage : public DamageTest {};

TEST_F(MsiDamage, NoDamagedCopyIsCalledWhole) {
    DamagePlan plan;
    plan.flips = 160;
    plan.bytes_unchecked = true;
    for (const char* rel : {"msi/streams.msi", "msi/cab.msi"}) expect_damage_told(rel, ARCTYPE_MSI, plan);
}

// Packages whose chains loop or break off (tests/fixtures/msi/make.sh): a
// directory that cannot be read whole ends the listing with 11 after what it
// held; a stream whose chain loops or breaks keeps the bytes before the
// fault and answers 19. A loop in the directory's tree loses no entry: each
// is listed once, whole.
TEST_F(ModuleTest, MsiBrokenChainsAreTold) {
    constexpr size_t kWhole = SIZE_MAX;
    struct Stream {
        const char* name;
        int rc;
        size_t kept;  // bytes of the original kept, kWhole for all
    };
    struct Case {
        const char* fixture;
        int end;
        std::vector<Stream> streams;  // in listing order
    };
    const std::vector<Stream> whole = {
        {"big.bin", 0, kWhole}, {"one.bin", 0, kWhole}, {"two.bin", 0, kWhole}, {"three.bin", 0, kWhole}};
    const Case cases[] = {
        {"chains.msi", ARCERR_OK, whole},
        {"dir-chain-loop.msi", ARCERR_BAD_DATA, {}},
        {"dir-chain-beyond.msi", ARCERR_BAD_DATA, whole},
        {"fat-chain-loop.msi", ARCERR_OK,
         {{"big.bin", ARCERR_UNEXPECTED_EOF, 5 * 512}, {"one.bin", 0, kWhole}, {"two.bin", 0, kWhole},
          {"three.bin", 0, kWhole}}},
        {"mini-chain-loop.msi", ARCERR_OK,
         {{"big.bin", 0, kWhole}, {"one.bin", 0, kWhole}, {"two.bin", ARCERR_UNEXPECTED_EOF, 3 * 64},
          {"three.bin", 0, kWhole}}},
        // The mini-stream's first sector holds one.bin and two.bin's first
        // 256 bytes; the rest lie behind the loop.
        {"ministream-loop.msi", ARCERR_OK,
         {{"big.bin", 0, kWhole}, {"one.bin", 0, kWhole}, {"two.bin", ARCERR_UNEXPECTED_EOF, 256},
          {"three.bin", ARCERR_UNEXPECTED_EOF, 0}}},
        {"dir-tree-loop.msi", ARCERR_OK, whole},
    };
    const bool peer = run_tool("command -v 7zz >/dev/null");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string path = fixture(std::string("msi/") + c.fixture);
        // The peer takes only the undamaged package as whole.
        if (peer) EXPECT_EQ(run_program({"7zz", "t", path}).status == 0, c.fixture == std::string("chains.msi"));
        arc_handle_t* h = open_path(path);
        ASSERT_NE(h, nullptr);
        int end = -1;
        const auto got = extract_all(h, &end);
        EXPECT_EQ(end, c.end);
        ASSERT_EQ(got.size(), c.streams.size());
        for (size_t i = 0; i < got.size(); ++i) {
            const Stream& want = c.streams[i];
            EXPECT_EQ(got[i].member.name, want.name);
            EXPECT_EQ(got[i].rc, want.rc) << want.name;
            std::vector<uint8_t> bytes = fixture_bytes(std::string("msi/src/chains/") + want.name);
            if (want.kept != kWhole) bytes.resize(want.kept);
            EXPECT_EQ(got[i].bytes, bytes) << want.name;
        }
        close(h);
    }
}

}  // namespace
}  // namespace ulmtest
