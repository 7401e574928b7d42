// Output accounting: begin/add/skip/end sequences through a recording callback.
#include <gtest/gtest.h>

#include <vector>

#include "core/progress.h"

namespace {

struct Report {
    uint64_t position, total;
    uint8_t state;
};

struct Recorder {
    std::vector<Report> reports;
    int answer = 0;          // what the callback answers
    int abort_on_call = -1;  // 0-based call that answers 1
};

int record(int, progress_info_t* info, uint64_t user) {
    auto* r = reinterpret_cast<Recorder*>(user);
    r->reports.push_back({info->position, info->total, info->state});
    if (static_cast<int>(r->reports.size()) - 1 == r->abort_on_call) return 1;
    return r->answer;
}

progress_t with_callback(Recorder* r, uint32_t step = 1000000, uint64_t limit = 0) {
    progress_t p{};
    p.callback = record;
    p.user = reinterpret_cast<uint64_t>(r);
    p.step = step;
    p.limit = limit;
    return p;
}

TEST(Progress, LimitWithoutCallback) {
    progress_t p{};
    p.limit = 100;
    progress_begin(&p, 100);
    EXPECT_EQ(progress_add(&p, 60, 0, 0), 0);
    EXPECT_EQ(progress_add(&p, 40, 0, 0), -3);
    EXPECT_EQ(progress_add(&p, 0, 0, 0), -3);
    EXPECT_EQ(progress_result_to_arcerr(-3), ARCERR_SIZE_LIMIT);
    EXPECT_EQ(progress_result_to_arcerr(-2), ARCERR_ABORTED);
    EXPECT_EQ(progress_result_to_arcerr(-1), ARCERR_ABORTED);
}

TEST(Progress, ReportsEveryStep) {
    Recorder r;
    progress_t p = with_callback(&r);
    EXPECT_EQ(progress_begin(&p, 5000000), 0);
    ASSERT_EQ(r.reports.size(), 1u);
    EXPECT_EQ(r.reports[0].state, PROGRESS_BEGIN);
    EXPECT_EQ(r.reports[0].total, 5000000u);
    for (int i = 0; i < 999; ++i) ASSERT_EQ(progress_add(&p, 1000, 0, 0), 0);
    EXPECT_EQ(r.reports.size(), 1u);
    EXPECT_EQ(progress_add(&p, 1000, 1, 0), 0);
    ASSERT_EQ(r.reports.size(), 2u);
    EXPECT_EQ(r.reports[1].position, 1000000u);
    EXPECT_EQ(r.reports[1].state, PROGRESS_RUNNING | PROGRESS_LAST_CHUNK);
    EXPECT_EQ(progress_add(&p, 1, 0, 1), 0);  // forced: reports a 1-byte increase
    EXPECT_EQ(r.reports.back().state, PROGRESS_RUNNING);
    EXPECT_EQ(progress_end(&p), 0);
    EXPECT_EQ(r.reports.back().state, PROGRESS_END);
    EXPECT_EQ(r.reports.back().position, 1000001u);
}

TEST(Progress, ForcedReportAtTheLimitStillAnswersLimit) {
    Recorder r;
    progress_t p = with_callback(&r, 1000000, 10);
    progress_begin(&p, 10);
    EXPECT_EQ(progress_add(&p, 10, 0, 1), -3);
    EXPECT_EQ(r.reports.back().position, 10u);
}

// Abort requested at each state: begin, a running report, a skip report, end.
TEST(Progress, AbortAtEachState) {
    struct Case {
        const char* what;
        int abort_call;
    };
    for (Case c : {Case{"begin", 0}, Case{"add", 1}, Case{"skip", 2}, Case{"end", 3}}) {
        SCOPED_TRACE(c.what);
        Recorder r;
        r.abort_on_call = c.abort_call;
        progress_t p = with_callback(&r, 1);
        int b = progress_begin(&p, 100);
        EXPECT_EQ(b, c.abort_call == 0 ? 1 : 0);  // begin passes the callback's own answer on
        int a = progress_add(&p, 10, 0, 0);
        EXPECT_EQ(a, c.abort_call == 1 ? -2 : 0);
        int s = progress_skip(&p, 10, 0, 0);
        EXPECT_EQ(s, c.abort_call == 2 ? -2 : 0);
        int e = progress_end(&p);
        EXPECT_EQ(e, c.abort_call == 3 ? -2 : 0);
        EXPECT_EQ(p.aborted, 1);
        EXPECT_TRUE(p.info.state & PROGRESS_ABORTED);
        EXPECT_TRUE(r.reports.back().state & PROGRESS_END);
        // An abort asked before the end travels with the end report.
        if (c.abort_call < 3) EXPECT_TRUE(r.reports.back().state & PROGRESS_ABORTED);
    }
}

TEST(Progress, SkipReportsWithSkipFlag) {
    Recorder r;
    progress_t p = with_callback(&r, 1000000);
    progress_begin(&p, 10000);
    ASSERT_EQ(progress_add(&p, 100, 0, 0), 0);
    EXPECT_EQ(progress_skip(&p, 4096, 0, 0), 0);
    // First the pending 100 bytes, then the skip itself.
    ASSERT_EQ(r.reports.size(), 3u);
    EXPECT_EQ(r.reports[1].position, 100u);
    EXPECT_EQ(r.reports[2].position, 4196u);
    EXPECT_TRUE(r.reports[2].state & PROGRESS_SKIP);
    EXPECT_EQ(progress_skip(&p, UINT64_MAX, 0, 0), -1);
}

// Without a callback a skip is counted and answers 0, so sparse output works
// for hosts that want no reports; the limit is judged after the skip.
TEST(Progress, SkipWithoutCallbackCountsAndHonoursLimit) {
    progress_t p{};
    progress_begin(&p, 0);
    EXPECT_EQ(progress_skip(&p, 4096, 0, 0), 0);
    EXPECT_EQ(p.written, 4096u);
    progress_t q{};
    q.limit = 1000;
    progress_begin(&q, 0);
    EXPECT_EQ(progress_skip(&q, 1ll << 40, 0, 0), -3);  // one huge skip cannot pass the limit
    EXPECT_EQ(progress_skip(&q, PROGRESS_COUNT_MAX + 1, 0, 0), -1);
}

TEST(Progress, SkipWithCallbackJudgesLimitAfterAdding) {
    Recorder r;
    progress_t p = with_callback(&r, 1000000, 1000);
    progress_begin(&p, 0);
    EXPECT_EQ(progress_skip(&p, 5000, 0, 0), -3);
}

TEST(Progress, OverflowIsAnError) {
    progress_t p{};
    progress_begin(&p, 0);
    p.written = PROGRESS_COUNT_MAX - 1;
    EXPECT_EQ(progress_add(&p, 10, 0, 0), -1);
}

}  // namespace
