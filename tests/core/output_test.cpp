// The one writer of member bytes and the range copy built on it.
#include "core/output.h"

#include <algorithm>
#include <tuple>
#include <vector>

#include "core/detect_support.h"

namespace ulmtest {
namespace {

// The tally of progress reports for one copy; abort_at 0 means the copy is never told to stop.
struct Counter {
    int calls = 0;
    int abort_at = 0;
};

// The report is counted before the test, so with abort_at 2 the first call answers 0 and the
// second answers 1, which stops the copy. Later calls would answer 1 too.
int count_calls(int, progress_info_t*, uint64_t user) {
    auto* c = reinterpret_cast<Counter*>(user);
    ++c->calls;
    return c->abort_at && c->calls >= c->abort_at ? 1 : 0;
}

class RangeCopy : public DetectTest {
protected:
    // Gives an in-memory source already placed at pos, since the copy reads from wherever its
    // input stands.
    host_file_t* at(const Bytes& b, int64_t pos) {
        host_file_t* f = mem_file(b);
        host_fseek(f, pos, 0, ctx());
        return f;
    }
    // A step of 1 makes a report due after every chunk, so the count of calls is the count of
    // chunks. Only the address of the counter is kept in user, so the counter must outlive the
    // copy. A null counter leaves the callback out, and a limit of 0 means no limit.
    progress_t progress(Counter* c, uint64_t limit = 0) {
        progress_t p = {};
        p.callback = c ? &count_calls : nullptr;
        p.step = 1;
        p.limit = limit;
        p.user = reinterpret_cast<uint64_t>(c);
        return p;
    }
};

TEST_F(RangeCopy, CopiesInChunksWithAccounting) {
    Bytes src = filler(100000);
    // The range 1,000 to 71,000 lies inside the 100,000 source bytes, so the copy has to stop by
    // its count and not at the end of the input.
    host_file_t* in = at(src, 1000);
    ulmhost::HostFile* out = host().open_memory_out();
    Counter c;
    progress_t p = progress(&c);
    EXPECT_EQ(file_copy_range(out, in, 70000, &p, ctx()), ARCERR_OK);
    EXPECT_EQ(*out->mem, Bytes(src.begin() + 1000, src.begin() + 71000));
    EXPECT_EQ(c.calls, 3);  // 32,768 + 32,768 + 4,464
    EXPECT_EQ(p.written, 70000u);
    host().close(out);
}

TEST_F(RangeCopy, ShortSourceKeepsWhatItHad) {
    Bytes src = filler(40000);
    ulmhost::HostFile* out = host().open_memory_out();
    // Only 40,000 of the 70,000 bytes asked for exist: the answer is an error, yet all that could
    // be read is in the output.
    EXPECT_EQ(file_copy_range(out, at(src, 0), 70000, nullptr, ctx()), ARCERR_INCOMPLETE_BLOCK);
    EXPECT_EQ(*out->mem, src);
    host().close(out);
}

TEST_F(RangeCopy, LimitAbortWriteAndMemory) {
    Bytes src = filler(100000);
    ulmhost::HostFile* out = host().open_sink();
    // 40,000 falls inside the second chunk: 32,768 bytes go out whole and then 7,232 of the next.
    progress_t limited = progress(nullptr, 40000);
    EXPECT_EQ(file_copy_range(out, at(src, 0), 90000, &limited, ctx()), ARCERR_SIZE_LIMIT);
    EXPECT_EQ(limited.written, 40000u);  // cut at the limit, not at the end of a chunk
    // Calls start at 0 and the second report aborts, well before the 90,000 bytes are through.
    Counter stop{0, 2};
    progress_t aborting = progress(&stop);
    EXPECT_EQ(file_copy_range(out, at(src, 0), 90000, &aborting, ctx()), ARCERR_ABORTED);
    // Faults are set by the host's running count, so one more than the count so far hits the next
    // write.
    host().faults().fail_write_at = host().writes_ + 1;
    EXPECT_EQ(file_copy_range(out, at(src, 0), 100, nullptr, ctx()), ARCERR_WRITE);
    host().faults().fail_alloc_at = host().allocations() + 1;
    EXPECT_EQ(file_copy_range(out, at(src, 0), 100, nullptr, ctx()), ARCERR_NO_MEMORY);
    EXPECT_EQ(file_copy_range(out, at(src, 0), 0, nullptr, ctx()), ARCERR_OK);
    EXPECT_EQ(file_copy_range(nullptr, at(src, 0), 10, nullptr, ctx()), ARCERR_BAD_HANDLE);
    host().close(out);
}

TEST_F(RangeCopy, WriteStopsExactlyAtTheLimit) {
    Bytes src = filler(1000);
    ulmhost::HostFile* out = host().open_memory_out();
    progress_t p = progress(nullptr, 700);
    EXPECT_EQ(arc_write_charged(out, src.data(), 600, &p, 0, ctx()), ARCERR_OK);
    // 600 bytes are already charged, so 100 of these 400 still fit under 700 and the other 300 are
    // refused.
    EXPECT_EQ(arc_write_charged(out, src.data() + 600, 400, &p, 0, ctx()), ARCERR_SIZE_LIMIT);
    // Once the limit is reached even an empty write answers with it, so a caller cannot mistake a
    // full output for success.
    EXPECT_EQ(arc_write_charged(out, src.data(), 0, &p, 0, ctx()), ARCERR_SIZE_LIMIT);
    EXPECT_EQ(*out->mem, Bytes(src.begin(), src.begin() + 700));
    host().close(out);
}

// In a run, the limit marks the member cut and lets its decoder go on: the
// rest is dropped with answer 0, and nothing more is written or charged.
TEST_F(RangeCopy, RunWriteDropsWhatPassesTheLimit) {
    Bytes src = filler(1000);
    ulmhost::HostFile* out = host().open_memory_out();
    progress_t p = progress(nullptr, 700);
    bool cut = false;
    EXPECT_EQ(arc_write_in_run(out, src.data(), 600, &p, 0, ctx(), &cut), ARCERR_OK);
    EXPECT_FALSE(cut);
    EXPECT_EQ(arc_write_in_run(out, src.data() + 600, 400, &p, 0, ctx(), &cut), ARCERR_OK);
    EXPECT_TRUE(cut);
    // With cut already set the whole 1,000 bytes are dropped, and the output and the charge both
    // stay at 700.
    EXPECT_EQ(arc_write_in_run(out, src.data(), 1000, &p, 0, ctx(), &cut), ARCERR_OK);
    EXPECT_EQ(*out->mem, Bytes(src.begin(), src.begin() + 700));
    EXPECT_EQ(p.written, 700u);
    // Other failures are answered as they are.
    cut = false;
    // The flag is cleared and no progress is passed, so a flag set after this call could only come
    // from the failed write.
    host().faults().fail_write_at = host().writes_ + 1;
    EXPECT_EQ(arc_write_in_run(out, src.data(), 10, nullptr, 0, ctx(), &cut), ARCERR_WRITE);
    EXPECT_FALSE(cut);
    host().close(out);
}

// What the host sees of a run of writes: each report's position and how many
// bytes the output held when it came.
struct Seen {
    // Pairs of reported position and output size at that moment.
    std::vector<std::pair<uint64_t, uint64_t>> reports;
    // Must be set before the first report, because the callback reads the size through it.
    const std::vector<uint8_t>* out = nullptr;
    int abort_at = 0;
};

// The report is stored before the abort is decided, so the report that stops the run is in the
// list as well.
int record(int, progress_info_t* info, uint64_t user) {
    auto* s = reinterpret_cast<Seen*>(user);
    const uint64_t position = info->position;  // a packed field: read, never bound to a reference
    s->reports.emplace_back(position, s->out->size());
    return s->abort_at && static_cast<int>(s->reports.size()) >= s->abort_at ? 1 : 0;
}

// Larger writes must not change what the host sees: every report, the bytes
// written when it comes, the cut at the limit and the code are those of the
// same bytes written a piece at a time.
TEST_F(RangeCopy, StepsLookLikePiecesToTheHost) {
    // Pieces are 32,768 bytes, so a limit of 150,001 cuts the fifth piece after 18,929 bytes,
    // 65,536 is exactly two pieces, and 100,001 bytes leave a last piece of 1,697.
    struct Case {
        const char* what;
        bool callback;
        uint32_t report_step;
        uint64_t limit;
        int abort_at;
        uint64_t n;
    } cases[] = {
        {"a report per piece", true, 1, 0, 0, 300000},
        {"no report within the run", true, 1000000, 0, 0, 300000},
        {"reports every 100,000 bytes", true, 100000, 0, 0, 300000},
        {"a limit between reports", true, 100000, 150001, 0, 300000},
        {"a limit on a piece's end", true, 100000, 65536, 0, 300000},
        {"a limit without a callback", false, 0, 150001, 0, 300000},
        {"the host aborts at its second report", true, 70000, 0, 2, 300000},
        {"a short last piece", true, 50000, 0, 0, 100001},
        {"nothing to write", true, 1, 0, 0, 0},
    };
    Bytes src = filler(300000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Writes the same bytes either in one call or piece by piece, each time to a fresh output
        // with fresh progress, and returns what must agree: code, bytes and charge. The number of
        // host writes goes out separately, since it is allowed to differ.
        auto run = [&](bool steps, Seen* seen, uint64_t* writes) {
            ulmhost::HostFile* out = host().open_memory_out();
            seen->out = out->mem;
            seen->abort_at = c.abort_at;
            progress_t p = {};
            p.callback = c.callback ? &record : nullptr;
            p.step = c.report_step;
            p.limit = c.limit;
            p.user = reinterpret_cast<uint64_t>(seen);
            const uint64_t before = host().writes_;
            int rc = ARCERR_OK;
            if (steps) {
                rc = arc_write_steps(out, src.data(), c.n, kCopyChargeStep, &p, ctx());
            } else {
                // The loop ends at the first code that is not OK, as a caller writing pieces
                // would; with n 0 it never runs and the code stays OK.
                for (uint64_t at = 0; at < c.n && rc == ARCERR_OK; at += kCopyChargeStep)
                    rc = arc_write_charged(out, src.data() + at, std::min(kCopyChargeStep, c.n - at), &p, 0, ctx());
            }
            *writes = host().writes_ - before;
            Bytes bytes = *out->mem;
            host().close(out);
            return std::make_tuple(rc, bytes, p.written);
        };
        Seen pieces, steps;
        uint64_t piece_writes = 0, step_writes = 0;
        EXPECT_EQ(run(false, &pieces, &piece_writes), run(true, &steps, &step_writes));
        EXPECT_EQ(pieces.reports, steps.reports);
        // With no report due before the end and no limit to cut at, nothing forces a split, so
        // 300,000 bytes must reach the host as one write.
        if (c.n > 0 && c.report_step >= c.n && c.limit == 0) EXPECT_EQ(step_writes, 1u);
    }
}

TEST_F(RangeCopy, ShortWriteChargesThePiecesTheHostTook) {
    // A host write that fails but says it took half of what it was given.
    struct HalfWriter {
        static int write(host_core_t*, uint64_t, host_file_t*, const void*, uint64_t n, uint64_t* put) {
            *put = n / 2;
            return -1;
        }
    };
    Bytes src = filler(200000);
    ulmhost::HostFile* out = host().open_sink();
    // The table and the context are copied so that only this call sees the failing write; the
    // fixture's own context keeps its working one.
    host_io_t io = *ctx()->io;
    io.write = &HalfWriter::write;
    host_ctx_t c = *ctx();
    c.io = &io;
    progress_t p = progress(nullptr);
    EXPECT_EQ(arc_write_steps(out, src.data(), 200000, kCopyChargeStep, &p, &c), ARCERR_WRITE);
    EXPECT_EQ(p.written, 98304u);  // 100,000 taken: three whole pieces
    host().close(out);
}

}  // namespace
}  // namespace ulmtest
