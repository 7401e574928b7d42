// Self-extractors: the member dispatcher's program passes (members found in
// the program's resources and sections) may use the first listing call; the
// archive's own members must still be listed from their start.
#include <gtest/gtest.h>

#include <cstring>

#include "archives/zip/zip_harness.h"
#include "support/module_env.h"

namespace {

using namespace ziptest;

// Stands in for the program passes: yields `count` members of its own on the
// first calls of a listing, then rewinds the file and hands over, as the
// dispatcher's passes do.
struct FakeProgramPass {
    int count;
    int left = 0;
    bool active = false;

    bool next(arc_handle_t& h, arc_member_t& m, bool first) {
        if (first) {
            active = true;
            left = count;
        }
        if (!active) return false;
        if (left > 0) {
            --left;
            std::snprintf(m.name, sizeof m.name, "resource%d", count - left);
            m.kind = ARCKIND_FILE | ARCKIND_PE_RESOURCE;
            host_fseek(h.file, 12345, 0, &h.ctx);  // wherever the pass leaves the file
            return true;
        }
        active = false;
        host_rewind(h.file, &h.ctx);
        return false;
    }
};

// One listing as the member dispatcher runs it for a self-extractor.
std::vector<std::string> list_with_passes(Harness& hz, FakeProgramPass& pass) {
    const arc_format_t* row = arc_format_for(ARCTYPE_ZIP_SFX);
    arc_handle_t& h = hz.handle();
    arc_member_t& m = hz.member();
    std::vector<std::string> names;
    int64_t saved = 0;
    for (bool first = true;; first = false) {
        void* pre = m.prestate;
        m = arc_member_t{};
        m.prestate = pre;
        m.owner = &h;
        host_fseek(h.file, first ? 0 : saved, 0, &h.ctx);
        bool got = pass.next(h, m, first) || row->next_entry(&h, &m, first ? 1 : 0);
        if (!got || names.size() > 100) break;
        saved = host_ftell(h.file, &h.ctx);
        names.push_back(m.name);
        if (m.kind == ARCKIND_FILE && !(m.kind & ARCKIND_PE_RESOURCE)) {
            std::vector<uint8_t> bytes;
            EXPECT_EQ(hz.extract(&bytes), 0) << m.name;
            EXPECT_TRUE(bytes == expected_bytes(m.name)) << m.name;
        }
    }
    return names;
}

TEST(ZipSfx, ArchiveMembersFollowTheProgramPasses) {
    for (const char* file : {"sfx_unadjusted.exe", "sfx_adjusted.exe"}) {
        SCOPED_TRACE(file);
        Harness plain(ARCTYPE_ZIP_SFX);
        ASSERT_TRUE(plain.open(fixture_bytes(file)));
        auto own = plain.list();
        ASSERT_EQ(own.size(), 6u);

        Harness hz(ARCTYPE_ZIP_SFX);
        ASSERT_TRUE(hz.open(fixture_bytes(file)));
        FakeProgramPass pass{2};
        auto names = list_with_passes(hz, pass);
        ASSERT_EQ(names.size(), 8u);
        EXPECT_EQ(names[0], "resource1");
        EXPECT_EQ(names[1], "resource2");
        for (size_t i = 0; i < own.size(); ++i) EXPECT_EQ(names[2 + i], own[i].name);
        // A second listing of the same handle starts over, passes and all.
        auto again = list_with_passes(hz, pass);
        EXPECT_EQ(again, names);
    }
}

TEST(ZipSfx, PassesThatFindNothing) {
    Harness hz(ARCTYPE_ZIP_SFX);
    ASSERT_TRUE(hz.open(fixture_bytes("sfx_unadjusted.exe")));
    FakeProgramPass none{0};
    EXPECT_EQ(list_with_passes(hz, none).size(), 6u);
    EXPECT_EQ(list_with_passes(hz, none).size(), 6u);
}

}  // namespace
