// Opening and closing archive handles: arguments, names, options, per-type
// state and per-member records, and every allocation failure on the way.
#include <string>

#include "core/handle_rig.h"

namespace {

using rig::HandleRig;

// A row whose create makes its state and lister state and whose per-member
// record is a small block; its free releases the lister state only, leaving
// the state to the frame.
int full_create(arc_handle_t* h) {
    h->state = host_calloc(1, 32, &h->ctx);
    if (!h->state) return ARCERR_NO_MEMORY;
    h->status->lister_state = host_calloc(1, 8, &h->ctx);
    return h->status->lister_state ? ARCERR_OK : ARCERR_NO_MEMORY;
}
void full_free(arc_handle_t* h) {
    host_free(h->status->lister_state, &h->ctx);
    h->status->lister_state = nullptr;
}
int full_prestate(arc_handle_t* h, arc_member_t* m) {
    m->prestate = host_calloc(1, 24, &h->ctx);
    return m->prestate ? ARCERR_OK : ARCERR_NO_MEMORY;
}
void full_prestate_free(void* p, host_ctx_t* ctx) { host_free(p, ctx); }
// One member per listing; the per-member record must survive the clearing.
int full_next(arc_handle_t* h, arc_member_t* m, int first) {
    h->status->last_error = 0;
    if (!first) return 0;
    std::strcpy(m->name, "only");
    m->kind = ARCKIND_FILE;
    return m->prestate ? 1 : 0;
}
const arc_format_t kFull = {.create = full_create, .free = full_free, .prestate_create = full_prestate, .prestate_free = full_prestate_free, .next_entry = full_next};

// A constructor that reports its own code after making part of its state.
int refusing_create(arc_handle_t* h) {
    h->state = host_calloc(1, 32, &h->ctx);
    return ARCERR_UNSUPPORTED_VERSION;
}
const arc_format_t kRefusing = {.create = refusing_create, .free = full_free, .prestate_create = full_prestate, .prestate_free = full_prestate_free};

TEST_F(HandleRig, MissingArgumentsGiveBadHandle) {
    ulmhost::HostFile* f = host_.open_memory({1, 2, 3});
    files_.push_back(f);
    uint32_t type = 9999;
    int err = 0;
    EXPECT_EQ(arc_open(nullptr, &inst_, f, "x", nullptr, &err, &type, nullptr), nullptr);
    EXPECT_EQ(err, ARCERR_BAD_HANDLE);
    err = 0;
    EXPECT_EQ(arc_open(&ctx_, nullptr, f, "x", nullptr, &err, &type, nullptr), nullptr);
    EXPECT_EQ(err, ARCERR_BAD_HANDLE);
    err = 0;
    EXPECT_EQ(arc_open(&ctx_, &inst_, nullptr, "x", nullptr, &err, &type, nullptr), nullptr);
    EXPECT_EQ(err, ARCERR_BAD_HANDLE);
    err = 0;
    EXPECT_EQ(arc_open(&ctx_, &inst_, f, "x", nullptr, &err, nullptr, nullptr), nullptr);
    EXPECT_EQ(err, ARCERR_BAD_HANDLE);
    EXPECT_EQ(arc_close(nullptr), ARCERR_BAD_HANDLE);
    err = 0;
    EXPECT_EQ(arc_first_member(nullptr, &err), nullptr);
    EXPECT_EQ(err, ARCERR_BAD_HANDLE);
    err = 0;
    EXPECT_EQ(arc_next_member(nullptr, &err), nullptr);
    EXPECT_EQ(err, ARCERR_BAD_HANDLE);
    EXPECT_EQ(arc_member_info(nullptr), nullptr);
    EXPECT_EQ(arc_file_size(nullptr), 0u);
    EXPECT_EQ(arc_total_size(nullptr), 0u);
    EXPECT_EQ(arc_count_members(nullptr), 0u);
}

TEST_F(HandleRig, LongNameKeepsItsLast1023Characters) {
    std::string name(1500, 'a');
    for (size_t i = 0; i < name.size(); ++i) name[i] = static_cast<char>('a' + i % 26);
    arc_handle_t* h = open({1}, 9999, rig::none, nullptr, nullptr, nullptr, name.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(std::string(h->path), name.substr(1500 - 1023));
    EXPECT_EQ(h->status->name, h->path);

    arc_handle_t* h2 = open({1}, 9999, rig::none, nullptr, nullptr, nullptr, "short.zip");
    ASSERT_NE(h2, nullptr);
    EXPECT_STREQ(h2->path, "short.zip");
    arc_handle_t* h3 = open({1}, 9999, rig::none, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(h3, nullptr);
    EXPECT_STREQ(h3->path, "");
    EXPECT_EQ(h3->status->name, nullptr);
}

TEST_F(HandleRig, ForcedTypeIsTakenUncheckedAndUndetectedBytesAreUnknown) {
    int err = -1;
    arc_handle_t* h = open({'n', 'o', 't', 'h', 'i', 'n', 'g'}, 9999, rig::none, nullptr, &err);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(h->type, 9999u);
    EXPECT_EQ(h->format, nullptr);
    EXPECT_EQ(h->status->resource_pass, 1);
    EXPECT_EQ(h->status->section_pass, 1);
    EXPECT_EQ(arc_file_size(h), 7u);

    // Detection runs when no type is forced; a text that is no container
    // fails the open with "unknown format" and leaves nothing allocated.
    err = -1;
    const std::string text = "plain words, not a container of any kind\n";
    EXPECT_EQ(open(std::vector<uint8_t>(text.begin(), text.end()), 0, rig::none, nullptr, &err), nullptr);
    EXPECT_EQ(err, ARCERR_UNKNOWN_FORMAT);
}

TEST_F(HandleRig, OpenOptionsCountOnlyWithVersionOne) {
    inst_.size_limit = 5000;
    inst_.embedded_limit = 777;
    auto cb = [](int, progress_info_t*, uint64_t) { return 0; };
    struct Case {
        uint8_t version, scan_present;
        uint64_t size_limit, callback;
        uint32_t step;
        int32_t scan_mode;
        uint64_t scan_limit;
        uint64_t want_limit;
        bool want_callback;
        uint32_t want_step;
        uint64_t want_embedded;
    };
    const uint64_t fn = reinterpret_cast<uint64_t>(+cb);
    const Case cases[] = {
        {1, 1, 100, fn, 0, 1, 4096, 100, true, PROGRESS_DEFAULT_STEP, 4096},
        {1, 1, 0, fn, 64, -1, 4096, 5000, true, 64, 0},
        {1, 0, 0, 0, 64, -1, 4096, 5000, false, 0, 777},  // scan fields absent
        {1, 1, 0, 0, 0, 7, 4096, 5000, false, 0, 777},    // other modes change nothing
        {2, 1, 100, fn, 64, 1, 4096, 5000, false, 0, 777},  // another version: ignored
        // A limit beyond what the count reaches is as good as none.
        {1, 0, UINT64_MAX, 0, 0, 0, 0, PROGRESS_COUNT_MAX, false, 0, 777},
    };
    for (const Case& c : cases) {
        arc_open_opts_t o{};
        o.version = c.version;
        o.scan_present = c.scan_present;
        o.size_limit = c.size_limit;
        o.callback = c.callback;
        o.user = 42;
        o.step = c.step;
        o.scan_mode = c.scan_mode;
        o.scan_limit = c.scan_limit;
        arc_handle_t* h = open({1}, 9999, rig::none, nullptr, nullptr, &o);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->ctx.progress.limit, c.want_limit);
        EXPECT_EQ(h->ctx.progress.callback != nullptr, c.want_callback);
        if (c.want_callback) {
            EXPECT_EQ(h->ctx.progress.user, 42u);
            EXPECT_EQ(h->ctx.progress.step, c.want_step);
        }
        EXPECT_EQ(h->embedded_limit, c.want_embedded);
        close(h);
    }
}

TEST_F(HandleRig, PerTypeStateAndPerMemberRecordLiveUntilClose) {
    arc_handle_t* h = open({1}, 2, rig::only<&kFull>);
    ASSERT_NE(h, nullptr);
    EXPECT_NE(h->state, nullptr);
    void* prestate = h->member->prestate;
    ASSERT_NE(prestate, nullptr);
    // Listing twice clears the member record but keeps its per-member record.
    for (int round = 0; round < 2; ++round) {
        auto v = list(h);
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(h->member->prestate, prestate);
    }
    close(h);  // state B, owned pointer and lister state go through the frame
}

TEST_F(HandleRig, ConstructorCodePassesThroughAndNothingLeaks) {
    int err = 0;
    EXPECT_EQ(open({1}, 2, rig::only<&kRefusing>, nullptr, &err), nullptr);
    EXPECT_EQ(err, ARCERR_UNSUPPORTED_VERSION);
}

TEST_F(HandleRig, EveryFailedAllocationInOpenGivesNoMemoryAndLeavesNothing) {
    // Count the allocations of a successful open, then fail each in turn.
    uint64_t before = host_.allocations();
    arc_handle_t* h = open({1}, 2, rig::only<&kFull>);
    ASSERT_NE(h, nullptr);
    uint64_t needed = host_.allocations() - before;
    close(h);
    ASSERT_GE(needed, 6u);  // handle, member, record, status, state, lister state
    for (uint64_t k = 1; k <= needed; ++k) {
        host_.faults().fail_alloc_at = host_.allocations() + k;
        int err = 0;
        EXPECT_EQ(open({1}, 2, rig::only<&kFull>, nullptr, &err), nullptr) << "allocation " << k;
        EXPECT_EQ(err, ARCERR_NO_MEMORY) << "allocation " << k;
        EXPECT_EQ(host_.live_allocations(), 0u) << "allocation " << k;
        host_.faults().fail_alloc_at = 0;
    }
}

}  // namespace
