// Listing through the archive handle: order, indexes and statuses, the cached
// member list that solid extraction depends on, the bound on listings that
// start over, failures that must not pass for a clean end, and the queries
// that list the whole handle.
#include <string>
#include <vector>

#include "core/handle_rig.h"

namespace {

using rig::HandleRig;
using rig::Rec;
using Names = std::vector<std::string>;

TEST_F(HandleRig, ListsInOrderWithIndexesAndSoftStatus) {
    auto bytes = rig::trec({{"a", "1", 0}, {"b", "22", rig::REC_SOFT}, {"dir", "", rig::REC_DIR}, {"c", "333", 0}});
    arc_handle_t* h = open(bytes, 1, rig::only<&rig::kTrec>);
    ASSERT_NE(h, nullptr);
    int end = -1;
    auto v = list(h, &end);
    ASSERT_EQ(names(v), (Names{"a", "b", "dir", "c"}));
    for (uint64_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i].index, i);
    EXPECT_EQ(v[1].status, ARCERR_MALFORMED_HEADER);  // soft: the member still comes
    EXPECT_EQ(v[2].status, 0);                        // and the next call resumes behind it
    EXPECT_EQ(v[2].kind, ARCKIND_DIR);
    EXPECT_EQ(end, 0);
    EXPECT_EQ(h->members, 4u);
    // A further call after the end asks the lister again and ends again.
    int err = -1;
    EXPECT_EQ(arc_next_member(h, &err), nullptr);
    EXPECT_EQ(err, 0);
}

TEST_F(HandleRig, ListerErrorEndsTheListingWithItsCode) {
    auto bytes = rig::trec({{"a", "1", 0}, {"b", "22", 0}});
    bytes.resize(bytes.size() - 1);  // b's data is cut short
    arc_handle_t* h = open(bytes, 1, rig::only<&rig::kTrec>);
    ASSERT_NE(h, nullptr);
    int end = -1;
    EXPECT_EQ(names(list(h, &end)), (Names{"a"}));
    EXPECT_EQ(end, ARCERR_UNEXPECTED_EOF);
}

TEST_F(HandleRig, TypeWithoutReaderListsNothingAndLeavesTheStatus) {
    arc_handle_t* h = open(rig::trec({{"a", "1", 0}}), 22, rig::none);
    ASSERT_NE(h, nullptr);
    int end = -1;
    EXPECT_TRUE(list(h, &end).empty());
    EXPECT_EQ(end, 0);
    h->status->last_error = 77;  // untouched by a type that lists nothing
    int err = 0;
    EXPECT_EQ(arc_first_member(h, &err), nullptr);
    EXPECT_EQ(err, 77);
}

// Listing member 0 and 1, starting over and extracting member 2 of a solid
// run: the extractor decodes the cached members before the target, so the
// list must hold this listing's members once each.
TEST_F(HandleRig, CachedListIsRebuiltWhenAListingStartsOver) {
    auto bytes = rig::trec({{"plain", "head", 0},
                            {"s1", "first solid", rig::REC_SOLID},
                            {"s2", "second solid member", rig::REC_SOLID},
                            {"s3", "third", rig::REC_SOLID}});
    arc_handle_t* h = open(bytes, 1, rig::only<&rig::kTrec>);
    ASSERT_NE(h, nullptr);
    int err = 0;
    ASSERT_NE(arc_first_member(h, &err), nullptr);
    ASSERT_NE(arc_next_member(h, &err), nullptr);  // s1 cached, then the host starts over

    std::string got;
    EXPECT_EQ(extract(h, 2, &got), 0);
    EXPECT_EQ(got, "second solid member");
    int cached = 0;
    for (arc_member_node_t* n = h->cache_head; n; n = n->next) ++cached;
    EXPECT_EQ(cached, 2);

    // Two whole listings, then each solid member extracted as it is listed.
    list(h);
    list(h);
    const char* want[] = {"head", "first solid", "second solid member", "third"};
    uint64_t i = 0;
    for (arc_member_t* m = arc_first_member(h, &err); m; m = arc_next_member(h, &err), ++i) {
        ASSERT_LT(i, 4u);
        EXPECT_EQ(extract_current(h, m, &got), 0);
        EXPECT_EQ(got, want[i]) << "member " << i;
    }
    EXPECT_EQ(i, 4u);
}

TEST_F(HandleRig, ListerThatLeavesPositionZeroDoesNotRestartForever) {
    auto bytes = rig::trec({{"a", "1", 0}, {"b", "2", rig::REC_REWIND}, {"c", "3", 0}});
    arc_handle_t* h = open(bytes, 1, rig::only<&rig::kTrec>);
    ASSERT_NE(h, nullptr);
    int end = -1;
    auto v = list(h, &end, 50);
    EXPECT_EQ(names(v), (Names{"a", "b"}));
    EXPECT_EQ(end, ARCERR_BAD_FORMAT);
    // The handle stays usable and ends the same way again.
    int err = 0;
    EXPECT_EQ(arc_next_member(h, &err), nullptr);
    EXPECT_EQ(err, ARCERR_BAD_FORMAT);
    EXPECT_EQ(arc_count_members(h), 2u);
}

TEST_F(HandleRig, ListerThatGoesOnByItsOwnStateMayLeavePositionZero) {
    arc_handle_t* h = open({0}, 2, rig::only<&rig::kCounted>);
    ASSERT_NE(h, nullptr);
    int end = -1;
    EXPECT_EQ(names(list(h, &end)), (Names{"s0", "s1", "s2"}));
    EXPECT_EQ(end, 0);
    EXPECT_EQ(names(list(h, &end)), (Names{"s0", "s1", "s2"}));
}

TEST_F(HandleRig, FailedSeekOrAllocationIsReportedNotTakenForTheEnd) {
    auto bytes = rig::trec({{"a", "1", rig::REC_SOLID}, {"b", "2", rig::REC_SOLID}, {"c", "3", 0}});
    arc_handle_t* h = open(bytes, 1, rig::only<&rig::kTrec>);
    ASSERT_NE(h, nullptr);
    int err = 0;
    struct Step {
        const char* what;
        bool first;
        bool fail_seek;
        int want;
    };
    const Step steps[] = {
        {"rewind of first", true, true, ARCERR_READ},
        {"node of first", true, false, ARCERR_NO_MEMORY},
        {"seek of next", false, true, ARCERR_READ},
        {"node of next", false, false, ARCERR_NO_MEMORY},
    };
    for (const Step& s : steps) {
        if (!s.first) ASSERT_NE(arc_first_member(h, &err), nullptr);
        // The very next seek or allocation of the host fails.
        if (s.fail_seek) {
            host_.faults().fail_seek_at = host_.seeks_ + 1;
        } else {
            host_.faults().fail_alloc_at = host_.allocations() + 1;
        }
        err = 0;
        arc_member_t* m = s.first ? arc_first_member(h, &err) : arc_next_member(h, &err);
        EXPECT_EQ(m, nullptr) << s.what;
        EXPECT_EQ(err, s.want) << s.what;
        host_.faults() = {};
    }
    // After the faults, a listing runs whole again.
    int end = -1;
    EXPECT_EQ(names(list(h, &end)), (Names{"a", "b", "c"}));
    EXPECT_EQ(end, 0);
}

TEST_F(HandleRig, LostPositionFailsTheNextStep) {
    arc_handle_t* h = open(rig::trec({{"a", "1", 0}, {"b", "2", 0}}), 1, rig::only<&rig::kTrec>);
    ASSERT_NE(h, nullptr);
    int err = 0;
    ASSERT_NE(arc_first_member(h, &err), nullptr);
    h->status->position = UINT64_MAX;  // what a failed tell leaves
    EXPECT_EQ(arc_next_member(h, &err), nullptr);
    EXPECT_EQ(err, ARCERR_READ);
}

TEST_F(HandleRig, TotalSizeAndCountListTheWholeHandle) {
    auto bytes = rig::trec({{"a", "1", 0}, {"d", "", rig::REC_DIR}, {"b", "22", 0}, {"c", "333", rig::REC_SOFT}});
    arc_handle_t* h = open(bytes, 1, rig::only<&rig::kTrec>);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(arc_total_size(h), 6u);
    EXPECT_EQ(h->total_size, 6u);
    EXPECT_EQ(arc_count_members(h), 3u);  // the directory counts as nothing
    EXPECT_EQ(arc_file_size(h), bytes.size());
}

TEST_F(HandleRig, MemberInfoPrefersAConvertedName) {
    arc_handle_t* h = open(rig::trec({{"plain", "x", 0}}), 1, rig::only<&rig::kTrec>);
    ASSERT_NE(h, nullptr);
    int err = 0;
    arc_member_t* m = arc_first_member(h, &err);
    ASSERT_NE(m, nullptr);
    m->crc = 0x1122334455667788ull;
    m->kind = 0x100000001ull;
    arc_member_info_t* info = arc_member_info(m);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(std::string(info->name, info->name_len), "plain");
    EXPECT_STREQ(info->charset, "US-ASCII");
    arc_member_info_t copy = *info;  // packed: compare copies of the fields
    uint32_t crc = copy.crc, kind = copy.kind;
    uint64_t size = copy.size;
    EXPECT_EQ(crc, 0x55667788u);
    EXPECT_EQ(kind, 1u);
    EXPECT_EQ(size, 1u);

    static const char kUtf8[] = "\xc3\xa4pfel";
    m->converted = {kUtf8, 6, "UTF-8"};
    info = arc_member_info(m);
    EXPECT_EQ(std::string(info->name, info->name_len), kUtf8);
    EXPECT_STREQ(info->charset, "UTF-8");
    m->converted.len = 0;  // length 0 means none
    info = arc_member_info(m);
    EXPECT_EQ(std::string(info->name, info->name_len), "plain");
    EXPECT_STREQ(info->charset, "US-ASCII");

    arc_member_t orphan{};
    EXPECT_EQ(arc_member_info(&orphan), nullptr);
}

}  // namespace
