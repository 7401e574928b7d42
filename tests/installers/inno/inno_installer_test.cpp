// Installers written by the test builder (the loader table at 0x30, the
// version string, two header blocks of stored sub-blocks, zlib file data),
// listed and extracted through the module.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "abi.h"
#include "support/inno_builder.h"
#include "support/module_env.h"

namespace ulmtest {
namespace {

using namespace inno;

class InnoInstaller : public ModuleTest {};

TEST_F(InnoInstaller, ListsAndExtractsFilesBlobProgramAndCode) {
    Builder bld;
    bld.files = {{"a.txt", sample(5000, 3)}, {"b.bin", sample(70000, 11)}};
    arc_handle_t* h = open_bytes(bld.build(), ARCTYPE_INNO);
    ASSERT_NE(h, nullptr);
    int end = -1;
    auto got = extract_all(h, &end);
    EXPECT_EQ(end, 0);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].member.name, "a.txt");
    EXPECT_EQ(got[0].rc, 0);
    EXPECT_EQ(got[0].bytes, bld.files[0].data);
    EXPECT_EQ(got[1].member.name, "b.bin");
    EXPECT_EQ(got[1].rc, 0);
    EXPECT_EQ(got[1].bytes, bld.files[1].data);
    EXPECT_EQ(got[1].member.flags & ARCFLAG_CACHE, uint32_t(ARCFLAG_CACHE));
    EXPECT_EQ(got[2].bytes, text("BLOB!"));  // the blob of the first header block
    EXPECT_EQ(got[3].bytes, text("PROGRAM BYTES"));
    EXPECT_EQ(got[4].member.name, "{embedded}\\CompiledCode.bin");
    EXPECT_EQ(got[4].bytes, text("CODE"));
    EXPECT_EQ(got[4].member.kind, uint32_t(ARCKIND_SCRIPT));
}

TEST_F(InnoInstaller, VersionsOutsideTheTable) {
    Builder bld;
    bld.files = {{"a.txt", sample(10, 3)}};
    bld.version_text = "Inno Setup Setup Data (6.9.0)";
    arc_handle_t* h = open_bytes(bld.build(), ARCTYPE_INNO);
    ASSERT_NE(h, nullptr);
    int end = -1;
    EXPECT_TRUE(list(h, &end).empty());
    EXPECT_EQ(end, ARCERR_UNSUPPORTED_VERSION);  // not an empty installer
    bld.version_text = "Inno Setup Setup Data (6.4.0)";
    h = open_bytes(bld.build(), ARCTYPE_INNO);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(list(h, &end).empty());
    EXPECT_EQ(end, ARCERR_UNSUPPORTED_VERSION);
}

TEST_F(InnoInstaller, HostileInputs) {
    Builder bld;
    bld.files = {{"a.txt", sample(100, 3)}};
    // A file-entry count far above the records present: the block runs out,
    // and the listing ends as a cut installer's does.
    bld.file_count_override = 0x7FFFFFFF;
    arc_handle_t* h = open_bytes(bld.build(), ARCTYPE_INNO);
    ASSERT_NE(h, nullptr);
    int end = -1;
    EXPECT_TRUE(list(h, &end).empty());
    EXPECT_EQ(end, ARCERR_UNEXPECTED_EOF);
    // Spanned volume.
    Bytes vol = text("idska32\x1A");
    vol.resize(200, 0);
    h = open_bytes(vol, ARCTYPE_INNO);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(list(h, &end).empty());
    EXPECT_EQ(end, ARCERR_MULTI_VOLUME);
    // Bad complement at 0x34/0x38.
    Bytes bad = Builder{}.build();
    bad[0x38] ^= 1;
    h = open_bytes(bad, ARCTYPE_INNO);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(list(h, &end).empty());
    EXPECT_EQ(end, ARCERR_BAD_FORMAT);
    // Too short to hold a table.
    h = open_bytes(Bytes(20, 0), ARCTYPE_INNO);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(list(h, &end).empty());
    EXPECT_EQ(end, ARCERR_UNEXPECTED_EOF);
    // Every truncation ends with a code, never a crash.
    Bytes whole = bld.build();
    bld.file_count_override = 0xFFFFFFFF;
    whole = bld.build();
    for (size_t cut = 0; cut < whole.size(); cut += 37) {
        h = open_bytes(Bytes(whole.begin(), whole.begin() + long(cut)), ARCTYPE_INNO);
        if (!h) continue;
        (void)extract_all(h, &end);
        close(h);
    }
}

TEST_F(InnoInstaller, DamagedSolidChunkBreaksTheRun) {
    Builder bld;
    bld.files = {{"a.txt", sample(40000, 3)}, {"b.bin", sample(4000, 11)}};
    bld.corrupt_chunk = true;
    arc_handle_t* h = open_bytes(bld.build(), ARCTYPE_INNO);
    ASSERT_NE(h, nullptr);
    auto got = extract_all(h);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0].rc, ARCERR_BAD_DATA);
    // The next member of the run is refused without decoding.
    EXPECT_EQ(got[1].rc, ARCERR_BAD_DATA);
}

}  // namespace
}  // namespace ulmtest
