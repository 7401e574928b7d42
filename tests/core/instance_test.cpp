// Instance options and type lists, by internal calls.
#include <gtest/gtest.h>

#include <cstring>

#include "core/instance.h"
#include "host/test_host.h"

namespace {

// The host is declared before the context that is initialised from it, so it is built first and
// destroyed last. A fresh one for each case keeps the allocation counts separate.
struct Ctx {
    ulmhost::TestHost host;
    host_ctx_t ctx{};
    Ctx() { EXPECT_EQ(host_ctx_init(&ctx, host.core(), host.handle()), 0); }
};

TEST(Instance, Options) {
    struct Case {
        uint8_t version, present;
        uint64_t size_limit;
        int32_t mode;
        uint64_t scan_limit;
        uint64_t want_limit;
        int32_t want_mode;
        uint64_t want_scan;
    };
    // Mode and scan limit stand or fall together: mode 7 is dropped with its limit of 99, leaving
    // 0 and 0x10000, while mode -1 is kept and turns the given 4096 into 0.
    const Case cases[] = {
        {2, 1, 500, 1, 99, 0, 0, 0x10000},         // another version: ignored entirely
        {1, 1, 500, 7, 99, 500, 0, 0x10000},       // unknown mode: only the size limit counts
        {1, 1, 500, 1, 4096, 500, 1, 4096},        // scan with the given limit
        {1, 1, 0, -1, 4096, 0, -1, 0},             // never scan
        {1, 0, 123, 1, 4096, 123, 0, 0x10000},     // scan fields absent
    };
    for (const Case& c : cases) {
        Ctx t;
        arc_instance_opts_t o{c.version, c.present, c.size_limit, c.mode, c.scan_limit};
        int err = 0;
        arc_instance_t* inst = arc_instance_create(&t.ctx, &err, &o);
        ASSERT_NE(inst, nullptr);
        EXPECT_EQ(inst->size_limit, c.want_limit);
        EXPECT_EQ(inst->embedded_mode, c.want_mode);
        EXPECT_EQ(inst->embedded_limit, c.want_scan);
        EXPECT_EQ(err, 0);
        arc_instance_free(&t.ctx, inst);
        // Nothing may stay allocated, so freeing the instance must release its type list too.
        EXPECT_EQ(t.host.live_allocations(), 0u);
    }
}

TEST(Instance, NoMemory) {
    Ctx t;
    int err = 0;
    // The fault counts allocations from the host's start, so the current count is added: +1 hits
    // the instance itself, +2 the type block after it.
    t.host.faults().fail_alloc_at = t.host.allocations() + 1;
    EXPECT_EQ(arc_instance_create(&t.ctx, &err, nullptr), nullptr);
    EXPECT_EQ(err, ARCERR_NO_MEMORY);
    // Without memory for the type block the instance still comes back, listless.
    err = 0;
    t.host.faults().fail_alloc_at = t.host.allocations() + 2;
    arc_instance_t* inst = arc_instance_create(&t.ctx, &err, nullptr);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(err, ARCERR_NO_MEMORY);
    // A non-null start value, never dereferenced, shows that the null found afterwards was written
    // by the call.
    arc_type_desc_t* list = reinterpret_cast<arc_type_desc_t*>(1);
    arc_get_types(inst, &list);
    EXPECT_EQ(list, nullptr);
    arc_instance_free(&t.ctx, inst);
    EXPECT_EQ(t.host.live_allocations(), 0u);
}

TEST(Instance, AppendCutsLongTexts) {
    Ctx t;
    arc_type_desc_t d{};
    // Both arrays are filled to the last byte without a terminator, so a length of 49 shows that
    // the append cut the text and ended it itself.
    std::memset(d.name, 'n', sizeof d.name);
    std::memset(d.extensions, 'e', sizeof d.extensions);
    arc_type_desc_t* head = nullptr;
    ASSERT_EQ(arc_type_list_append(&t.ctx, &d, &head), 0);
    EXPECT_EQ(std::strlen(head->name), 49u);
    EXPECT_EQ(std::strlen(head->extensions), 49u);
    EXPECT_EQ(arc_type_list_append(nullptr, &d, &head), 1);
    // The head is passed by address so that the free can reset it to null.
    arc_type_list_free(&t.ctx, &head);
    EXPECT_EQ(head, nullptr);
    EXPECT_EQ(t.host.live_allocations(), 0u);
}

}  // namespace
