// An archive handle built by hand around a file in memory, for driving a
// reader's own lister and extractor without the dispatcher, with the test
// host's counting allocator behind the handle's context. RowHandle drives
// the row of a one-member format (a compressed stream) this way.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/format.h"
#include "core/handle.h"
#include "host/host_ctx.h"
#include "host/test_host.h"

namespace ulmtest {

class HandHandle {
public:
    explicit HandHandle(const std::vector<uint8_t>& bytes, const char* name = "input") : name_(name ? name : "") {
        EXPECT_EQ(host_ctx_init(&h.ctx, host.core(), host.handle()), 0);
        file_ = host.open_memory(bytes);
        h.file = file_;
        arc_handle_set_size(&h, bytes.size(), true);  // as the frame tells it at open
        h.status = &status;
        status.name = name ? name_.c_str() : nullptr;
        h.member = &m;
        m.owner = &h;
    }
    ~HandHandle() {
        host.close(file_);
        EXPECT_EQ(host.live_allocations(), 0u) << "module allocations left live";
    }
    HandHandle(const HandHandle&) = delete;
    HandHandle& operator=(const HandHandle&) = delete;

    host_ctx_t* ctx() { return &h.ctx; }
    // Clears the member (keeping its owner) and positions the file, as the
    // dispatcher does before each listing step.
    void clear_member(int64_t pos = 0) {
        m = arc_member_t{};
        m.owner = &h;
        host_fseek(h.file, pos, 0, &h.ctx);
    }
    // Runs an extractor into memory.
    template <class Fn>
    int extract(Fn fn, std::vector<uint8_t>* out) {
        ulmhost::HostFile* f = host.open_memory_out();
        int rc = fn(&h, &m, f);
        if (out) *out = *f->mem;
        host.close(f);
        return rc;
    }

    ulmhost::TestHost host;
    arc_handle_t h{};
    arc_status_t status{};
    arc_member_t m{};

private:
    std::string name_;
    ulmhost::HostFile* file_ = nullptr;
};

// A hand-made handle of one format row: the row's create (where it has one)
// runs as the core's open does and its free at the end; list() takes the
// first listing step, extract() runs the extractor into memory.
class RowHandle : public HandHandle {
public:
    RowHandle(const arc_format_t& row, uint32_t type, const std::vector<uint8_t>& bytes, const char* name)
        : HandHandle(bytes, name), row_(row) {
        h.type = type;
        if (row_.create) EXPECT_EQ(row_.create(&h), 0);
    }
    ~RowHandle() {
        if (row_.free) row_.free(&h);
    }

    int list() {
        clear_member();
        return row_.next_entry(&h, &m, 1);
    }
    int extract(std::vector<uint8_t>* out) { return HandHandle::extract(row_.extract, out); }

    // One listing step with the file left at file_at, as a host that moved
    // it between calls would: the member's name, or "" when none came.
    std::string step(int first, int64_t file_at) {
        clear_member(file_at);
        return row_.next_entry(&h, &m, first) == 1 ? std::string(m.name) : std::string();
    }

    // A lister goes by its own offset: where the host left the file between
    // calls does not change what comes next, while `first` and a rewound file
    // start the listing over. The archive holds "one", "two" and "three".
    void expect_listing_follows_own_offset() {
        EXPECT_EQ(step(1, 0), "one");
        EXPECT_EQ(step(0, 7), "two");
        EXPECT_EQ(step(1, 90), "one");
        EXPECT_EQ(step(0, 3), "two");
        EXPECT_EQ(step(0, 3), "three");
        EXPECT_EQ(step(0, 3), "");
        EXPECT_EQ(status.last_error, 0u);
        EXPECT_EQ(step(0, 0), "one");
    }

private:
    const arc_format_t& row_;
};

}  // namespace ulmtest
