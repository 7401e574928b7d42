// 7-Zip archives and self-extractors through the module's operations: the
// type detected, the members listed and extracted in turn as a host does.
#include <map>
#include <string>

#include "archives/sevenz/sevenz_support.h"
#include "support/damage_judge.h"
#include "support/module_env.h"
#include "support/shell.h"

namespace {

using ulmtest::ModuleTest;

TEST_F(ModuleTest, SevenzFixturesThroughTheApi) {
    auto expected = sztest::expected_members();
    ASSERT_FALSE(expected.empty());
    for (const auto& [arc, members] : expected) {
        SCOPED_TRACE(arc);
        std::string path = ulmtest::fixture("sevenz/" + arc);
        bool sfx = arc.substr(arc.size() - 4) == ".exe";
        EXPECT_EQ(detect_path(path), sfx ? ARCTYPE_7Z_SFX : ARCTYPE_7Z);
        int err = -1;
        arc_handle_t* h = open_path(path, 0, &err);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(err, 0);
        int end = -1;
        std::vector<Extracted> got = extract_all(h, &end);
        EXPECT_EQ(end, 0);
        ASSERT_EQ(got.size(), members.size());
        std::map<std::string, const sztest::Expected*> by_name;
        for (const sztest::Expected& e : members) by_name[e.name] = &e;
        for (const Extracted& x : got) {
            SCOPED_TRACE(x.member.name);
            ASSERT_TRUE(by_name.count(x.member.name));
            const sztest::Expected* e = by_name[x.member.name];
            EXPECT_EQ(x.member.kind, e->dir ? ARCKIND_DIR : ARCKIND_FILE);
            EXPECT_EQ(x.member.size, e->size);
            EXPECT_EQ(x.member.crc, e->crc);
            EXPECT_EQ(x.rc, 0);
            EXPECT_EQ(x.bytes.size(), e->size);
            EXPECT_EQ(sztest::crc_of(x.bytes), e->crc);
        }
        close(h);
    }
}

// The "all encrypted" test is made on the first extraction of a handle
// whose member has bytes: extracting an empty member first uses that first
// extraction up, and each encrypted member then answers "encrypted".
TEST_F(ModuleTest, SevenzEncryptedThroughTheApi) {
    struct Case {
        const char* name;
        bool skip_empty;
        int open_list_status;
        int extract_rc;
    };
    for (Case c : {Case{"encrypted.7z", true, 0, ARCERR_ALL_ENCRYPTED}, Case{"encrypted.7z", false, 0, ARCERR_ENCRYPTED},
                   Case{"encrypted1.7z", true, 0, ARCERR_ENCRYPTED}, Case{"encheader.7z", true, ARCERR_ENCRYPTED, 0}}) {
        SCOPED_TRACE(c.name);
        arc_handle_t* h = open_path(ulmtest::fixture(std::string("sevenz/") + c.name));
        ASSERT_NE(h, nullptr);
        int err = -1, files = 0;
        for (arc_member_t* m = api()->first_member(h, &err); m; m = api()->next_member(h, &err)) {
            arc_member_info_t* info = api()->get_member_info(m);
            if (info->kind != ARCKIND_FILE || (info->size == 0 && c.skip_empty)) continue;
            ulmhost::HostFile* f = host().open_memory_out();
            int rc = api()->extract_to_file(h, m, f);
            host().close(f);
            if (info->size == 0) {
                EXPECT_EQ(rc, 0);
            } else {
                EXPECT_EQ(rc, c.extract_rc);
                ++files;
            }
        }
        EXPECT_EQ(err, c.open_list_status);
        if (c.open_list_status == 0) EXPECT_GT(files, 0);
        close(h);
    }
}

// An archive behind a program stub and the forced types: a plain archive
// opened as a self-extractor still lists, and the stub is skipped.
TEST_F(ModuleTest, SevenzForcedTypes) {
    size_t members = sztest::expected_members()["sfx.exe"].size();
    ASSERT_GT(members, 0u);
    for (uint32_t type : {ARCTYPE_7Z, ARCTYPE_7Z_SFX}) {
        arc_handle_t* h = open_path(ulmtest::fixture("sevenz/sfx.exe"), type);
        ASSERT_NE(h, nullptr);
        int end = -1;
        EXPECT_EQ(list(h, &end).size(), members);
        EXPECT_EQ(end, 0);
        close(h);
    }
}

// The 32-byte archive of no members 7zz writes is a 7-Zip archive whose
// listing is whole and empty, as 7zz and bsdtar list it (exit 0, 0 files).
TEST_F(ModuleTest, SevenzArchiveOfNoMembersThroughTheApi) {
    const std::string path = ulmtest::fixture("sevenz/empty.7z");
    for (const auto& [tool, list_cmd] : {std::pair{"7zz", " l "}, std::pair{"bsdtar", " -tf "}})
        if (ulmtest::run_tool(std::string("command -v ") + tool + " >/dev/null"))
            EXPECT_TRUE(ulmtest::run_tool(tool + std::string(list_cmd) + "'" + path + "' >/dev/null 2>&1")) << tool;
    EXPECT_EQ(detect_path(path), ARCTYPE_7Z);
    int err = -1;
    arc_handle_t* h = open_path(path, 0, &err);
    ASSERT_NE(h, nullptr);
    int end = -1;
    EXPECT_TRUE(list(h, &end).empty());
    EXPECT_EQ(end, 0);
    close(h);
}

class SevenzDamage : public ulmtest::DamageTest {};

// One byte of a plain header changed where what is left still parses, as an
// archive of no files: the next header's CRC tells, and the listing ends
// with it instead of "0 members, o.k.".
TEST_F(SevenzDamage, DamagedHeaderEndsTheListingWithItsError) {
    arc_handle_t* h = open_path(ulmtest::fixture("sevenz/damaged-header.7z"));
    ASSERT_NE(h, nullptr);
    int end = 0;
    EXPECT_TRUE(list(h, &end).empty());
    EXPECT_EQ(end, ARCERR_HEADER_CRC);
    close(h);
}

// Flips and cuts of 7zz's archives (a plain header, an encoded one, a folder
// of four packed streams, each method's data) are all told: by the header's CRCs, the decoders,
// or the members' CRCs the host compares.
TEST_F(SevenzDamage, NoDamagedCopyCalledWhole) {
    for (const char* f : {"plainheader.7z", "lzma.7z", "bcj2.7z", "bzip2.7z", "deflate.7z", "ppmd.7z"})
        expect_damage_told(std::string("sevenz/") + f, ARCTYPE_7Z);
}

}  // namespace
