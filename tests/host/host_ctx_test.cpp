// The host context and the wrappers over the host's services.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/host_ctx.h"
#include "host/test_host.h"

namespace {

TEST(HostCtx, InitWithAndWithoutServices) {
    ulmhost::TestHost host;
    host.set_svc_value(42);
    host.set_file_scope(7);
    host_ctx_t ctx{};
    ASSERT_EQ(host_ctx_init(&ctx, host.core(), host.handle()), 0);
    EXPECT_EQ(ctx.svc_value, 42u);
    EXPECT_EQ(ctx.file_scope, 7u);
    EXPECT_NE(ctx.gate_iface, nullptr);
    EXPECT_NE(ctx.gate_query_value, 0u);

    host.set_svc_enabled(false);
    host_ctx_t bare{};
    ASSERT_EQ(host_ctx_init(&bare, host.core(), host.handle()), 0);
    EXPECT_EQ(bare.svc, nullptr);
    EXPECT_EQ(bare.svc_value, 0u);
    EXPECT_EQ(bare.file_scope, 0u);

    host.set_io_enabled(false);
    host_ctx_t none{};
    EXPECT_EQ(host_ctx_init(&none, host.core(), host.handle()), -1);
    EXPECT_EQ(none.io, nullptr);
    EXPECT_EQ(host_ctx_init(&none, nullptr, host.handle()), -1);
    EXPECT_EQ(host_ctx_init(&none, host.core(), 0), -1);
    EXPECT_EQ(host_malloc(10, &none), nullptr);
}

TEST(HostCtx, AllocationWrappers) {
    ulmhost::TestHost host;
    host_ctx_t ctx{};
    ASSERT_EQ(host_ctx_init(&ctx, host.core(), host.handle()), 0);
    uint64_t before = host.allocations();
    EXPECT_EQ(host_calloc(1ull << 33, 1ull << 33, &ctx), nullptr);  // overflow: the host is not asked
    EXPECT_EQ(host_malloc(0, &ctx), nullptr);
    EXPECT_EQ(host.allocations(), before);
    auto* p = static_cast<uint8_t*>(host_malloc(100, &ctx));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 100; ++i) p[i] = static_cast<uint8_t>(i);
    auto* q = static_cast<uint8_t*>(host_realloc(p, 50, 100, &ctx));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q[49], 49);
    EXPECT_EQ(host.live_allocations(), 1u);
    // A failed reallocation leaves the old block with the caller.
    host.faults().fail_alloc_at = host.allocations() + 1;
    EXPECT_EQ(host_realloc(q, 500, 50, &ctx), nullptr);
    EXPECT_EQ(q[10], 10);
    EXPECT_EQ(host_realloc(q, 0, 50, &ctx), nullptr);
    EXPECT_EQ(host.live_allocations(), 0u);
    char* s = host_strdup("abc", &ctx);
    EXPECT_STREQ(s, "abc");
    host_free(s, &ctx);
    EXPECT_EQ(host.live_allocations(), 0u);
}

TEST(HostCtx, FileWrappers) {
    ulmhost::TestHost host;
    host_ctx_t ctx{};
    ASSERT_EQ(host_ctx_init(&ctx, host.core(), host.handle()), 0);
    ulmhost::HostFile* f = host.open_memory({'0', '1', '2', '3', '4', '5', '6', 0xAA, 0xBB});
    uint8_t buf[16];
    EXPECT_EQ(host_fread(buf, 0, 3, f, &ctx), 0u);
    host.faults().short_read_at = 1;  // 12 asked, 6 delivered: one whole item of 4
    EXPECT_EQ(host_fread(buf, 4, 3, f, &ctx), 1u);
    host.faults().short_read_at = 0;
    uint64_t size = 0;
    EXPECT_TRUE(host_fsize(f, &size, &ctx));
    EXPECT_EQ(size, 9u);
    EXPECT_EQ(host_ftell(f, &ctx), 6);  // fsize restores the position
    EXPECT_EQ(host_fseek(f, 7, 0, &ctx), 0);
    EXPECT_EQ(host_fread(buf, 1, 4, f, &ctx), 2u);  // the file ends
    EXPECT_EQ(host_rewind(f, &ctx), 0);
    EXPECT_EQ(host_ftell(f, &ctx), 0);
    EXPECT_EQ(host_mkdir("/tmp", &ctx), -1);
    host.close(f);
}

// The host's read contract: a short count is where the file can be read no
// further, so a positioned read hands it on as it is and asks no second time;
// a count above what was asked breaks the contract and reads as nothing.
const host_io_t* g_honest_io = nullptr;
int overstating_read(host_core_t* core, uint64_t handle, host_file_t* f, void* buf, uint64_t n, uint64_t* got) {
    const int rc = g_honest_io->read(core, handle, f, buf, n, got);
    *got += 1;
    return rc;
}

TEST(HostCtx, PositionedReadsTakeTheHostsCountAsItIs) {
    ulmhost::TestHost host;
    host_ctx_t ctx{};
    ASSERT_EQ(host_ctx_init(&ctx, host.core(), host.handle()), 0);
    ulmhost::HostFile* f = host.open_memory({'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'});
    uint8_t buf[16];
    host.faults().short_read_at = host.reads() + 1;  // 8 asked, 4 delivered
    const uint64_t before = host.reads();
    EXPECT_EQ(arc_read_at(f, 1, buf, 8, &ctx), 4u);
    EXPECT_EQ(host.reads(), before + 1);
    EXPECT_EQ(std::memcmp(buf, "1234", 4), 0);
    host.faults().short_read_at = host.reads() + 1;
    EXPECT_FALSE(arc_read_exact(f, 0, buf, 8, &ctx));
    host.faults().short_read_at = 0;
    EXPECT_EQ(arc_read_at(f, 6, buf, 8, &ctx), 4u);  // the end of the file

    host_io_t overstating = *ctx.io;
    g_honest_io = ctx.io;
    overstating.read = overstating_read;
    ctx.io = &overstating;
    EXPECT_EQ(arc_read_at(f, 0, buf, 4, &ctx), 0u);
    uint64_t at = 2;
    EXPECT_EQ(arc_read_on(f, &at, buf, 4, &ctx), 0u);
    EXPECT_EQ(at, 2u);
    host.close(f);
}

// What the host refused is marked on the context: a block it answered with
// null, and a read of the input short of what the input holds from there
// (not one at its end, nor a read of another file).
TEST(HostCtx, RefusedBlocksAndFailedReadsOfTheInputAreMarked) {
    ulmhost::TestHost host;
    host_ctx_t ctx{};
    ASSERT_EQ(host_ctx_init(&ctx, host.core(), host.handle()), 0);
    EXPECT_EQ(ctx.faults, 0);
    const std::vector<uint8_t> ten = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    ulmhost::HostFile* f = host.open_memory(ten);
    ulmhost::HostFile* other = host.open_memory(ten);
    ASSERT_TRUE(host_take_input(f, &ctx));
    uint8_t buf[16];
    EXPECT_EQ(arc_read_at(f, 6, buf, 8, &ctx), 4u);  // the end of the file
    host.faults().short_read_at = host.reads() + 1;
    EXPECT_EQ(arc_read_at(other, 0, buf, 8, &ctx), 4u);
    EXPECT_EQ(ctx.faults, 0);
    EXPECT_FALSE(host_read_failed(&ctx));
    host.faults().short_read_at = host.reads() + 1;
    EXPECT_EQ(arc_read_at(f, 4, buf, 6, &ctx), 3u);
    EXPECT_EQ(ctx.faults, HOST_FAULT_READ);
    EXPECT_TRUE(host_read_failed(&ctx));

    ctx.faults = 0;
    host.faults().fail_alloc_at = host.allocations() + 1;
    EXPECT_EQ(host_calloc(2, 8, &ctx), nullptr);
    EXPECT_EQ(ctx.faults, HOST_FAULT_MEMORY);
    ctx.faults = 0;
    EXPECT_EQ(host_calloc(UINT64_MAX, 2, &ctx), nullptr);  // refused here, not by the host
    EXPECT_EQ(ctx.faults, 0);
    host.faults() = {};
    host.close(f);
    host.close(other);
}

// A seek or a tell of the input the host refused is a read that failed,
// wherever the position asked lies (past the end too: a host places a file
// there as lseek does), so no reader takes it for the file's end; one of
// another file is not. A write the host took short is marked too.
const host_io_t* g_plain_io = nullptr;
int failing_tell(host_core_t*, uint64_t, host_file_t*, int64_t* pos) {
    *pos = 0;
    return -1;
}

TEST(HostCtx, RefusedSeeksTellsAndWritesAreMarked) {
    ulmhost::TestHost host;
    host_ctx_t ctx{};
    ASSERT_EQ(host_ctx_init(&ctx, host.core(), host.handle()), 0);
    const std::vector<uint8_t> ten = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    ulmhost::HostFile* f = host.open_memory(ten);
    ulmhost::HostFile* other = host.open_memory(ten);
    ASSERT_TRUE(host_take_input(f, &ctx));
    uint8_t buf[16];
    struct Case {
        host_file_t* file;
        uint64_t pos;
        uint8_t want;
    };
    const Case cases[] = {{f, 2, HOST_FAULT_READ}, {f, 10, HOST_FAULT_READ}, {f, 400, HOST_FAULT_READ},
                          {other, 2, 0}};
    for (const Case& c : cases) {
        ctx.faults = 0;
        host.faults().fail_seek_at = host.seeks() + 1;
        EXPECT_EQ(arc_read_at(c.file, c.pos, buf, 4, &ctx), 0u) << c.pos;
        EXPECT_EQ(ctx.faults, c.want) << c.pos;
    }
    host.faults() = {};
    ctx.faults = 0;
    uint64_t size = 0;
    host.faults().fail_seek_at = host.seeks() + 1;  // the seek to the end
    EXPECT_FALSE(host_fsize(f, &size, &ctx));
    EXPECT_EQ(ctx.faults, HOST_FAULT_READ);
    host.faults() = {};

    ctx.faults = 0;
    host_io_t no_tell = *ctx.io;
    g_plain_io = ctx.io;
    no_tell.tell = failing_tell;
    ctx.io = &no_tell;
    int64_t pos = 0;
    EXPECT_NE(host_tell(other, &pos, &ctx), 0);
    EXPECT_EQ(ctx.faults, 0);
    EXPECT_NE(host_tell(f, &pos, &ctx), 0);
    EXPECT_EQ(ctx.faults, HOST_FAULT_READ);
    ctx.io = g_plain_io;

    ctx.faults = 0;
    ulmhost::HostFile* out = host.open_memory_out();
    EXPECT_EQ(host_fwrite(ten.data(), 1, ten.size(), out, &ctx), ten.size());
    EXPECT_EQ(ctx.faults, 0);
    host.faults().fail_write_at = host.writes() + 1;
    EXPECT_EQ(host_fwrite(ten.data(), 1, ten.size(), out, &ctx), 0u);
    EXPECT_EQ(ctx.faults, HOST_FAULT_WRITE);
    host.faults() = {};
    host.close(out);
    host.close(f);
    host.close(other);
}

TEST(HostCtx, OpenPassesNoModeAndTheFileScope) {
    ulmhost::TestHost host;
    host_ctx_t ctx{};
    ASSERT_EQ(host_ctx_init(&ctx, host.core(), host.handle()), 0);
    EXPECT_EQ(host_fopen("/no/such/file", "wb", &ctx), nullptr);
    EXPECT_EQ(host_fopen("/no/such/file", "rb", &ctx), nullptr);
    EXPECT_EQ(host.opens(), 2u);
    // The test host never creates a file outside its extraction folder.
    EXPECT_EQ(host_fopen("/tmp/ulm-never-created-by-the-host", "wb", &ctx), nullptr);
}

}  // namespace
