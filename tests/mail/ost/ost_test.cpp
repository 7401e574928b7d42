// Offline stores with 4 KiB pages and zlib blocks, through the module. The
// fixtures come from the test-side builder (tests/mail/pst/pst_builder.py,
// make_ost_fixtures.py); each .expect manifest holds the members the listing
// must give (kind, size, packed size, UTF-16LE name, CRC-32 of the data) and
// the status it ends with.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "abi.h"
#include "core/handle.h"
#include "mail/ost/ost.h"
#include "support/damage_judge.h"
#include "support/hand_handle.h"
#include "support/module_env.h"
#include "support/shell.h"
#include "util/crc.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Expected {
    uint32_t kind = 0;
    uint64_t size = 0, packed = 0;
    std::string name;
    uint32_t crc = 0;
};

struct Manifest {
    int status = 0;
    std::vector<Expected> members;
};

Manifest manifest(const std::string& store) {
    Manifest m;
    std::ifstream in(ulmtest::fixture("ost/" + store + ".expect"));
    std::string word, hex;
    in >> word >> m.status;
    Expected e;
    while (in >> e.kind >> e.size >> e.packed >> hex >> std::hex >> e.crc >> std::dec) {
        e.name.clear();
        for (size_t i = 0; i + 1 < hex.size(); i += 2) e.name.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        m.members.push_back(e);
    }
    return m;
}

uint32_t crc_of(const Bytes& b) { return crc32_update(0xFFFFFFFFu, b.data(), b.size()) ^ 0xFFFFFFFFu; }

std::string utf16(const std::string& s) {
    std::string out;
    for (char c : s) {
        out.push_back(c);
        out.push_back(0);
    }
    return out;
}

class OstStores : public ulmtest::ModuleTest {};

// Every folder (the root as "Top of Outlook data file/"), every non-empty
// body and every attachment with data, in listing order, byte-identical to
// what the builder stored: plain and zlib blocks, XBLOCK/XXBLOCK trees,
// SIBLOCKs, a path of 20 levels named by its nearest 16, a 300-character
// subject cut at 200 units, an attachment without data passed over.
TEST_F(OstStores, GoodStoresListAndExtractAsBuilt) {
    for (const char* store : {"plain", "zlib", "trees"}) {
        SCOPED_TRACE(store);
        const Manifest want = manifest(store);
        ASSERT_FALSE(want.members.empty());
        arc_handle_t* h = open_path(ulmtest::fixture(std::string("ost/") + store + ".ost"));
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
            EXPECT_EQ(all[i].member.packed, want.members[i].packed);
            EXPECT_EQ(all[i].rc, 0);
            EXPECT_EQ(crc_of(all[i].bytes), want.members[i].crc);
        }
        EXPECT_EQ(all[0].member.name, utf16("Top of Outlook data file/"));
        close(h);
    }
}

TEST_F(OstStores, NamesAreUtf16) {
    arc_handle_t* h = open_path(ulmtest::fixture("ost/zlib.ost"));
    ASSERT_NE(h, nullptr);
    int err = 0;
    int n = 0;
    for (arc_member_t* m = api()->first_member(h, &err); m; m = api()->next_member(h, &err), ++n)
        EXPECT_STREQ(api()->get_member_info(m)->charset, "UTF-16LE");
    EXPECT_GT(n, 10);
}

// A member record names its own bytes: one kept from earlier in the
// listing extracts what it extracted then, not the newer member's bytes.
TEST_F(OstStores, AnEarlierMemberExtractsItsOwnBytes) {
    arc_handle_t* h = open_path(ulmtest::fixture("ost/plain.ost"));
    ASSERT_NE(h, nullptr);
    int err = 0;
    arc_member_t* m = api()->first_member(h, &err);
    // On to the first body member, then keep a copy of its record and bytes.
    while (m && api()->get_member_info(m)->kind != ARCKIND_FILE) m = api()->next_member(h, &err);
    ASSERT_NE(m, nullptr);
    arc_member_t earlier;
    memcpy(&earlier, m, sizeof earlier);
    ulmhost::HostFile* f = host().open_memory_out();
    ASSERT_EQ(api()->extract_to_file(h, m, f), 0);
    const Bytes first = *f->mem;
    host().close(f);
    ASSERT_NE(api()->next_member(h, &err), nullptr);
    f = host().open_memory_out();
    EXPECT_EQ(api()->extract_to_file(h, &earlier, f), 0);
    EXPECT_EQ(*f->mem, first);
    host().close(f);
    // The current record extracts its own.
    f = host().open_memory_out();
    EXPECT_EQ(api()->extract_to_file(h, m, f), 0);
    EXPECT_FALSE(f->mem->empty());
    EXPECT_NE(*f->mem, first);
    host().close(f);
}

// The size limit holds for in-memory bodies and for attachments written
// block by block from their subnode.
TEST_F(OstStores, SizeLimitStopsLargeMembers) {
    arc_open_opts_t opts{};
    opts.version = 1;
    opts.size_limit = 5000;
    arc_handle_t* h = open_path(ulmtest::fixture("ost/zlib.ost"), 0, nullptr, &opts);
    ASSERT_NE(h, nullptr);
    auto all = extract_all(h);
    int limited = 0;
    for (const auto& e : all) {
        if (e.member.packed > 5000 && e.member.kind == ARCKIND_FILE) {
            EXPECT_EQ(e.rc, ARCERR_SIZE_LIMIT);
            EXPECT_EQ(e.bytes.size(), 5000u);
            ++limited;
        }
    }
    EXPECT_EQ(limited, 2);  // the 10,000-byte and 30,000-byte attachments
}

// Hostile stores end with their codes after the members before the damage:
// a zlib bomb above the per-node cap (32), a block beginning 78 9C that does
// not inflate, a data tree of cLevel 3, an XXBLOCK listing an XXBLOCK, a
// folder whose parent chain loops, table rows wider than a block. One byte
// changed in the header (its CRCs fail: 14) or in a B-tree page (its trailer
// CRC fails: 11) ends the listing before any member.
TEST_F(OstStores, HostileStoresEndWithTheirCodes) {
    for (const char* store : {"bomb", "bad-zlib", "clevel3", "xxblock-deep", "parent-loop", "tc-wide-rows",
                              "flip-header", "flip-page"}) {
        SCOPED_TRACE(store);
        const Manifest want = manifest(store);
        arc_handle_t* h = open_path(ulmtest::fixture(std::string("ost/") + store + ".ost"), ARCTYPE_OST);
        ASSERT_NE(h, nullptr);
        int end = -1;
        auto listed = list(h, &end);
        EXPECT_EQ(end, want.status);
        ASSERT_EQ(listed.size(), want.members.size());
        for (size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(listed[i].name, want.members[i].name);
        close(h);
    }
}

// The bomb lists one 60,000,000-byte zlib block five times in a node: the
// node holds it once, so the module never holds more than the per-node cap
// (256 MiB) while it finds the node past that cap; a second listing of the
// handle answers the same, from the node remembered as past the cap.
TEST_F(OstStores, BombStaysWithinTheCapAndListsAgainTheSame) {
    const Manifest want = manifest("bomb");
    arc_handle_t* h = open_path(ulmtest::fixture("ost/bomb.ost"), ARCTYPE_OST);
    ASSERT_NE(h, nullptr);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        int end = -1;
        auto listed = list(h, &end);
        EXPECT_EQ(end, 32);
        ASSERT_EQ(listed.size(), want.members.size());
        for (size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(listed[i].name, want.members[i].name);
    }
    EXPECT_LT(host().peak_bytes(), 256ull << 20);
    close(h);
}

// One byte changed inside the first data block of the attachment blob.bin,
// the block's CRC left as built: every member lists as in the good store,
// blob.bin answers 11 after all its bytes, every other member extracts
// whole, and the listing, which read the block to size the attachment, ends
// with 11.
TEST_F(OstStores, ChangedDataBlockAnswersDamageAfterItsBytes) {
    const Manifest want = manifest("flip-data");
    arc_handle_t* h = open_path(ulmtest::fixture("ost/flip-data.ost"));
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
        EXPECT_EQ(all[i].bytes.size(), want.members[i].packed);
        if (all[i].rc == ARCERR_BAD_DATA) {
            damaged.push_back(all[i].member.name);
            EXPECT_NE(crc_of(all[i].bytes), want.members[i].crc);
        } else {
            EXPECT_EQ(all[i].rc, 0);
            EXPECT_EQ(crc_of(all[i].bytes), want.members[i].crc);
        }
    }
    ASSERT_EQ(damaged.size(), 1u);
    EXPECT_TRUE(damaged[0].ends_with(utf16("/blob.bin")));
}

class OstDamage : public ulmtest::DamageTest {};

// Bytes changed over the header, the B-tree pages and the plain and zlib
// blocks, and the stores cut: a header whose CRCs fail ends the listing with
// 14, a page whose trailer CRC fails with 11, and a member read through a
// block whose CRC fails answers 11 after its bytes.
TEST_F(OstDamage, FlipsAndCutsAreTold) {
    ulmtest::DamagePlan plan;
    plan.flips = 160;
    for (const char* f : {"ost/plain.ost", "ost/zlib.ost"}) expect_damage_told(f, ARCTYPE_OST, plan);
}

TEST_F(OstStores, DetectedAsOfflineStore) {
    EXPECT_EQ(detect_path(ulmtest::fixture("ost/plain.ost")), ARCTYPE_OST);
    EXPECT_EQ(detect_path(ulmtest::fixture("ost/zlib.ost")), ARCTYPE_OST);
}

// A listing starts over when the frame passes `first` or leaves the file
// rewound to 0, and goes on where the host left it anywhere else.
TEST(OstListing, StartsOverOnARewoundFile) {
    ulmtest::RowHandle row(arc_format_ost, ARCTYPE_OST, ulmtest::fixture_bytes("ost/plain.ost"), "plain.ost");
    // The member's UTF-16LE name up to its two-byte terminator, or "" when none came.
    auto step = [&](int first, int64_t file_at) {
        row.clear_member(file_at);
        if (arc_format_ost.next_entry(&row.h, &row.m, first) != 1) return std::string();
        size_t n = 0;
        while (n + 1 < ARC_NAME_MAX && (row.m.name[n] || row.m.name[n + 1])) n += 2;
        return std::string(row.m.name, n);
    };
    const std::string one = step(1, 0), two = step(0, 600);
    ASSERT_EQ(one, utf16("Top of Outlook data file/"));
    ASSERT_FALSE(two.empty());
    EXPECT_NE(two, one);
    EXPECT_EQ(step(0, 0), one);
    EXPECT_EQ(step(0, 600), two);
    EXPECT_EQ(step(1, 600), one);
    EXPECT_EQ(row.status.last_error, 0u);
}

TEST(OstCli, ListsAndExtracts) {
    const std::string cli = ulmtest::cli_path();
    if (cli.empty()) GTEST_SKIP() << "ulm-cli is not built";
    const std::string file = ulmtest::fixture("ost/zlib.ost");
    auto listing = ulmtest::run_cli({"list", file});
    EXPECT_EQ(listing.status, 0) << listing.err;
    EXPECT_NE(listing.out.find("Top of Outlook data file/"), std::string::npos);
    const std::string dir = ulmtest::temp_dir();
    auto extracted = ulmtest::run_cli({"extract", file, dir});
    EXPECT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_TRUE(ulmtest::read_file(dir + "/Top of Outlook data file/Top of Personal Folders/Inbox/"
                                         "[Subject:Hello][From:Ann]4/zeros.bin") == Bytes(30000, 0));
}

}  // namespace
