// Packages that msibuild and wixl wrote, flipped and cut: no damaged copy may
// list as a whole package. Streams carry no checksum, so bytes other than the
// original's that a stream hands out with 0 (a changed byte in its data, or a
// table that reads as a stream once the mark of its name changed; 7zz takes
// such copies as whole too) are no damage a reader can see.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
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

// Every byte of the FAT sectors and of the first mini-FAT sector of packages
// msibuild and wixl wrote, changed in turn. Here a stream's bytes are judged
// too: a chain that ends early or late for its stream's size, or that meets a
// sector twice, reads a sector from the wrong place, and that is damage told.
TEST_F(MsiDamage, EveryByteOfTheFatIsTold) {
    auto u32 = [](const std::vector<uint8_t>& b, size_t at) {
        return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
    };
    for (const char* rel : {"msi/streams.msi", "msi/cab.msi", "msi/chains.msi"}) {
        const std::vector<uint8_t> good = fixture_bytes(rel);
        const size_t ss = size_t{1} << (good[30] | good[31] << 8);
        std::vector<std::pair<std::string, size_t>> regions;  // what, first byte
        for (uint32_t k = 0; k < u32(good, 44) && k < 109; ++k)
            regions.push_back({"FAT sector " + std::to_string(k), (u32(good, 76 + 4 * k) + 1) * ss});
        regions.push_back({"mini-FAT sector 0", (u32(good, 60) + 1) * ss});
        for (const auto& [what, at] : regions) {
            ASSERT_LE(at + ss, good.size()) << rel << " " << what;
            DamagePlan plan;
            plan.cuts = 0;
            for (size_t k = 0; k < ss; ++k) plan.flips_at.push_back(at + k);
            const DamageTally t = judge_damage(rel, ARCTYPE_MSI, plan);
            expect_none_called_whole(t, std::string(rel) + " " + what);
        }
    }
}

// Packages whose chains loop, break off or lead astray (tests/fixtures/msi/
// make.sh): a directory that cannot be read whole ends the listing with 11
// after what it held; a stream whose chain loops or breaks keeps the bytes
// before the fault and answers 19; one whose chain goes on past its size, or
// takes a sector of another chain, keeps what it read and answers 11. A loop
// in the directory's tree loses no entry: each is listed once, whole.
TEST_F(ModuleTest, MsiBrokenChainsAreTold) {
    constexpr size_t kWhole = SIZE_MAX;
    struct Stream {
        const char* name;
        int rc;
        size_t kept;         // bytes of the original kept, kWhole for all
        size_t written = 0;  // bytes written when more than those kept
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
        // big.bin's last sector is the directory's.
        {"fat-chain-shared.msi", ARCERR_OK,
         {{"big.bin", ARCERR_BAD_DATA, 9 * 512, 5000}, {"one.bin", 0, kWhole}, {"two.bin", 0, kWhole},
          {"three.bin", 0, kWhole}}},
        {"fat-chain-late.msi", ARCERR_OK,
         {{"big.bin", ARCERR_BAD_DATA, kWhole}, {"one.bin", 0, kWhole}, {"two.bin", 0, kWhole},
          {"three.bin", 0, kWhole}}},
        {"mini-chain-late.msi", ARCERR_OK,
         {{"big.bin", 0, kWhole}, {"one.bin", 0, kWhole}, {"two.bin", ARCERR_BAD_DATA, kWhole},
          {"three.bin", 0, kWhole}}},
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
            std::vector<uint8_t> kept = got[i].bytes;
            if (want.written) {
                EXPECT_EQ(kept.size(), want.written) << want.name;
                EXPECT_NE(kept, fixture_bytes(std::string("msi/src/chains/") + want.name)) << want.name;
                kept.resize(std::min(kept.size(), want.kept));
            }
            EXPECT_EQ(kept, bytes) << want.name;
        }
        close(h);
    }
}

}  // namespace
}  // namespace ulmtest
