// The one writer of member bytes and the range copy built on it.
#include "core/output.h"

#include "core/detect_support.h"

namespace ulmtest {
namespace {

struct Counter {
    int calls = 0;
    int abort_at = 0;
};

int count_calls(int, progress_info_t*, uint64_t user) {
    auto* c = reinterpret_cast<Counter*>(user);
    ++c->calls;
    return c->abort_at && c->calls >= c->abort_at ? 1 : 0;
}

class RangeCopy : public DetectTest {
protected:
    host_file_t* at(const Bytes& b, int64_t pos) {
        host_file_t* f = mem_file(b);
        host_fseek(f, pos, 0, ctx());
        return f;
    }
    progress_t progress(Counter* c, int64_t limit = 0) {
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
    host_file_t* in = at(src, 1000);
    ulmhost::HostFile* out = host().open_memory_out();
    Counter c;
    progress_t p = progress(&c);
    EXPECT_EQ(file_copy_range(out, in, 70000, &p, ctx()), ARCERR_OK);
    EXPECT_EQ(*out->mem, Bytes(src.begin() + 1000, src.begin() + 71000));
    EXPECT_EQ(c.calls, 3);  // 32,768 + 32,768 + 4,464
    EXPECT_EQ(p.written, 70000);
    host().close(out);
}

TEST_F(RangeCopy, ShortSourceKeepsWhatItHad) {
    Bytes src = filler(40000);
    ulmhost::HostFile* out = host().open_memory_out();
    EXPECT_EQ(file_copy_range(out, at(src, 0), 70000, nullptr, ctx()), ARCERR_INCOMPLETE_BLOCK);
    EXPECT_EQ(*out->mem, src);
    host().close(out);
}

TEST_F(RangeCopy, LimitAbortWriteAndMemory) {
    Bytes src = filler(100000);
    ulmhost::HostFile* out = host().open_sink();
    progress_t limited = progress(nullptr, 40000);
    EXPECT_EQ(file_copy_range(out, at(src, 0), 90000, &limited, ctx()), ARCERR_SIZE_LIMIT);
    EXPECT_EQ(limited.written, 40000);  // cut at the limit, not at the end of a chunk
    Counter stop{0, 2};
    progress_t aborting = progress(&stop);
    EXPECT_EQ(file_copy_range(out, at(src, 0), 90000, &aborting, ctx()), ARCERR_ABORTED);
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
    EXPECT_EQ(arc_write_charged(out, src.data() + 600, 400, &p, 0, ctx()), ARCERR_SIZE_LIMIT);
    EXPECT_EQ(arc_write_charged(out, src.data(), 0, &p, 0, ctx()), ARCERR_SIZE_LIMIT);
    EXPECT_EQ(*out->mem, Bytes(src.begin(), src.begin() + 700));
    host().close(out);
}

}  // namespace
}  // namespace ulmtest
