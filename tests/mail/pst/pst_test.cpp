// Outlook stores with 512-byte pages, through the module. The fixtures come
// from the test-side builder (pst_builder.py, make_fixtures.py); each store's
// .expect manifest holds the members the listing must give (kind, size, name
// bytes, CRC-32 of the data) and the status it ends with.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "abi.h"
#include "support/damage_judge.h"
#include "support/module_env.h"
#include "support/shell.h"
#include "util/crc.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Expected {
    uint32_t kind = 0;
    uint64_t size = 0;
    std::string name;
    uint32_t crc = 0;
};

struct Manifest {
    int status = 0;
    std::vector<Expected> members;
};

Manifest manifest(const std::string& store) {
    Manifest m;
    std::ifstream in(ulmtest::fixture("pst/" + store + ".expect"));
    std::string word;
    in >> word >> m.status;
    Expected e;
    std::string hex;
    while (in >> e.kind >> e.size >> hex >> std::hex >> e.crc >> std::dec) {
        e.name.clear();
        for (size_t i = 0; i + 1 < hex.size(); i += 2) e.name.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        m.members.push_back(e);
    }
    return m;
}

uint32_t crc_of(const Bytes& b) { return crc32_update(0xFFFFFFFFu, b.data(), b.size()) ^ 0xFFFFFFFFu; }

class PstStores : public ulmtest::ModuleTest {};

// Every folder, body and attachment of the good stores, with exact names,
// sizes and bytes: ANSI and Unicode, the three encodings, XBLOCK and XXBLOCK
// data trees, SIBLOCK subnode trees, row matrices in subnodes; names cut by
// their length rules, a subject that is its 0x01 marker alone.
TEST_F(PstStores, GoodStoresListAndExtractAsBuilt) {
    for (const char* store : {"ansi-permute", "unicode-permute", "unicode-cyclic", "ansi-cyclic", "ansi-plain",
                              "unicode-trees", "ansi-trees", "unicode-siblock", "ansi-siblock", "unicode-edges",
                              "ansi-edges"}) {
        SCOPED_TRACE(store);
        const Manifest want = manifest(store);
        ASSERT_FALSE(want.members.empty());
        arc_handle_t* h = open_path(ulmtest::fixture(std::string("pst/") + store + ".pst"));
        ASSERT_NE(h, nullptr);
        int end = -1;
        auto all = extract_all(h, &end);
        EXPECT_EQ(end, 0);
        ASSERT_EQ(all.size(), want.members.size());
        for (size_t i = 0; i < all.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(all[i].member.name, want.members[i].name);
            EXPECT_EQ(all[i].member.kind, want.members[i].kind);
            EXPECT_EQ(all[i].member.size, want.members[i].size);
            EXPECT_EQ(all[i].member.packed, want.members[i].size);
            EXPECT_EQ(all[i].rc, 0);
            EXPECT_EQ(all[i].bytes.size(), want.members[i].size);
            EXPECT_EQ(crc_of(all[i].bytes), want.members[i].crc);
        }
        close(h);
    }
}

// Members come out in any order: extraction re-reads the message the member
// names, it does not follow the listing.
TEST_F(PstStores, MembersExtractOutOfOrder) {
    const Manifest want = manifest("unicode-trees");
    arc_handle_t* h = open_path(ulmtest::fixture("pst/unicode-trees.pst"));
    ASSERT_NE(h, nullptr);
    const size_t n = want.members.size();
    for (size_t back = 0; back < 6; ++back) {
        const size_t index = n - 1 - back * 7;
        Bytes out;
        ASSERT_EQ(extract(h, index, &out), 0) << index;
        EXPECT_EQ(crc_of(out), want.members[index].crc) << index;
    }
    close(h);
}

// Charsets and flags of the members: UTF-16LE names in a Unicode store,
// WINDOWS-1252 in an ANSI one; flag 4 on bodies, not on attachments or folders.
TEST_F(PstStores, NamesCarryTheStoresCharsetAndBodiesTheStoredFlag) {
    struct Case {
        const char* store;
        const char* charset;
        int bodies, attachments, folders;
    };
    // The sample: 8 bodies (one an empty member) in both, and IPM.POST in ANSI only.
    for (const Case& c : {Case{"unicode-permute", "UTF-16LE", 8, 4, 4}, Case{"ansi-permute", "WINDOWS-1252", 9, 4, 4}}) {
        arc_handle_t* h = open_path(ulmtest::fixture(std::string("pst/") + c.store + ".pst"));
        ASSERT_NE(h, nullptr);
        int err = 0, bodies = 0, attachments = 0, folders = 0;
        for (arc_member_t* m = api()->first_member(h, &err); m; m = api()->next_member(h, &err)) {
            const arc_member_info_t* mi = api()->get_member_info(m);
            EXPECT_STREQ(mi->charset, c.charset);
            if (mi->kind == ARCKIND_DIR) ++folders;
            else if (mi->flags == ARCFLAG_STORED) ++bodies;
            else if (mi->flags == 0) ++attachments;
        }
        EXPECT_EQ(bodies, c.bodies) << c.store;
        EXPECT_EQ(attachments, c.attachments) << c.store;
        EXPECT_EQ(folders, c.folders) << c.store;
        close(h);
    }
}

// The size limit stops a body and an attachment exactly at the limit.
TEST_F(PstStores, SizeLimitStopsLargeMembers) {
    arc_open_opts_t opts{};
    opts.version = 1;
    opts.size_limit = 5000;
    arc_handle_t* h = open_path(ulmtest::fixture("pst/ansi-permute.pst"), 0, nullptr, &opts);
    ASSERT_NE(h, nullptr);
    auto all = extract_all(h);
    int limited = 0;
    for (const auto& e : all) {
        if (e.member.size > 5000) {
            EXPECT_EQ(e.rc, ARCERR_SIZE_LIMIT) << e.member.size;
            EXPECT_EQ(e.bytes.size(), 5000u);
            ++limited;
        } else {
            EXPECT_EQ(e.rc, 0);
        }
    }
    EXPECT_EQ(limited, 2);  // the 10,000-byte attachment and the 9,000-byte body
}

// Damaged and hostile stores end with their codes, after the members before
// the damage: loops and self references in the B-trees, pages whose levels do
// not fall, a map page of more entries than a node holds, XXBLOCKs and
// SIBLOCKs nested deeper than the format allows, a BTH whose index records
// all name one child, rows wider than a block, a bad version, a root below
// the header, a store without its message store node, a body above the
// in-memory cap (32) or claiming more than its blocks hold; a folder whose
// display name has no bytes (named by an empty path part, once undefined
// behaviour that stopped the sanitizer build). One byte changed in the
// header (its CRCs fail: 14) or in a B-tree page (its trailer CRC fails: 11)
// ends the listing before any member. (The hostile stores hold their CRCs.)
TEST_F(PstStores, HostileStoresEndWithTheirCodes) {
    for (const char* store : {"bad-version", "ansi-root-below-header", "no-message-store", "nbt-loop", "nbt-self",
                              "nbt-level", "bbt-wide", "xxblock-deep", "siblock-deep", "bth-wide", "tc-huge-rows",
                              "body-over-cap", "body-over-blocks", "folder-empty-name", "unicode-flip-header",
                              "ansi-flip-header", "unicode-flip-page", "ansi-flip-page"}) {
        SCOPED_TRACE(store);
        const Manifest want = manifest(store);
        arc_handle_t* h = open_path(ulmtest::fixture(std::string("pst/") + store + ".pst"), ARCTYPE_PST);
        ASSERT_NE(h, nullptr);
        int end = -1;
        auto listed = list(h, &end);
        EXPECT_EQ(end, want.status);
        ASSERT_EQ(listed.size(), want.members.size());
        for (size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(listed[i].name, want.members[i].name);
        close(h);
    }
}

// One byte changed inside the first data block of the attachment blob.bin,
// the block's CRC left as built: every member lists as in the good store (the
// listing reads no attachment data and ends with 0), blob.bin answers 11
// after all its bytes, and every other member extracts whole.
TEST_F(PstStores, ChangedDataBlockAnswersDamageAfterItsBytes) {
    for (const char* store : {"unicode-flip-data", "ansi-flip-data"}) {
        SCOPED_TRACE(store);
        const Manifest want = manifest(store);
        arc_handle_t* h = open_path(ulmtest::fixture(std::string("pst/") + store + ".pst"));
        ASSERT_NE(h, nullptr);
        int end = -1;
        const auto all = extract_all(h, &end);
        close(h);
        EXPECT_EQ(end, want.status);
        ASSERT_EQ(all.size(), want.members.size());
        std::vector<std::string> damaged;
        for (size_t i = 0; i < all.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(all[i].member.name, want.members[i].name);
            EXPECT_EQ(all[i].bytes.size(), want.members[i].size);
            if (all[i].rc == ARCERR_BAD_DATA) {
                damaged.push_back(all[i].member.name);
                EXPECT_NE(crc_of(all[i].bytes), want.members[i].crc);
            } else {
                EXPECT_EQ(all[i].rc, 0);
                EXPECT_EQ(crc_of(all[i].bytes), want.members[i].crc);
            }
        }
        ASSERT_EQ(damaged.size(), 1u);
        std::string tail;
        for (char c : std::string("/blob.bin")) {
            tail.push_back(c);
            if (store[0] == 'u') tail.push_back(0);
        }
        EXPECT_TRUE(damaged[0].ends_with(tail));
    }
}

class PstDamage : public ulmtest::DamageTest {};

// Bytes changed over the header, the B-tree pages and the blocks of ANSI and
// Unicode stores of both encodings, and the stores cut: a header whose CRCs
// fail ends the listing with 14, a page whose trailer CRC fails with 11, and
// a member read through a block whose CRC fails answers 11 after its bytes.
TEST_F(PstDamage, FlipsAndCutsAreTold) {
    ulmtest::DamagePlan plan;
    plan.flips = 160;
    for (const char* f : {"pst/ansi-permute.pst", "pst/unicode-permute.pst", "pst/ansi-cyclic.pst", "pst/unicode-trees.pst"})
        expect_damage_told(f, ARCTYPE_PST, plan);
}

TEST_F(PstStores, DetectedAsOutlookMailbox) {
    EXPECT_EQ(detect_path(ulmtest::fixture("pst/ansi-permute.pst")), ARCTYPE_PST);
    EXPECT_EQ(detect_path(ulmtest::fixture("pst/unicode-cyclic.pst")), ARCTYPE_PST);
}

TEST(PstCli, ListsAndExtracts) {
    const std::string cli = ulmtest::cli_path();
    if (cli.empty()) GTEST_SKIP() << "ulm-cli is not built";
    const std::string file = ulmtest::fixture("pst/ansi-permute.pst");
    auto listing = ulmtest::run_cli({"list", file});
    EXPECT_EQ(listing.status, 0) << listing.err;
    EXPECT_NE(listing.out.find("Inbox"), std::string::npos);
    const std::string dir = ulmtest::temp_dir();
    auto extracted = ulmtest::run_cli({"extract", file, dir});
    EXPECT_EQ(extracted.status, 0) << extracted.err;
}

}  // namespace
