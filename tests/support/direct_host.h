// For unit tests that call module functions directly: a test host and a host
// context made from it, with memory files for input and output (DirectHost),
// or the same as a test fixture (DirectTest). The test
// binary links every module object, so codecs and readers can be driven
// without going through the loaded module.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/host_ctx.h"
#include "host/test_host.h"

namespace ulmtest {

class DirectHost {
public:
    DirectHost() {
        if (host_ctx_init(&ctx_, host_.core(), host_.handle()) != 0) ADD_FAILURE() << "host context";
    }
    ~DirectHost() {
        for (auto* f : files_) host_.close(f);
    }
    DirectHost(const DirectHost&) = delete;
    DirectHost& operator=(const DirectHost&) = delete;

    host_ctx_t* ctx() { return &ctx_; }
    ulmhost::TestHost& host() { return host_; }
    uint64_t live() const { return host_.live_allocations(); }

    // A readable file over bytes, and a file that collects what is written.
    host_file_t* input(const std::vector<uint8_t>& bytes) { return keep(host_.open_memory(bytes)); }
    host_file_t* output() { return keep(host_.open_memory_out()); }
    static const std::vector<uint8_t>& written(host_file_t* f) { return *static_cast<ulmhost::HostFile*>(f)->mem; }

private:
    host_file_t* keep(ulmhost::HostFile* f) {
        files_.push_back(f);
        return f;
    }
    ulmhost::TestHost host_;
    host_ctx_t ctx_{};
    std::vector<ulmhost::HostFile*> files_;
};

// A fixture for the tests of one piece of code called directly: a test host
// and a host context made from it, and at the end no allocation left live.
class DirectTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(host_ctx_init(&ctx_, host_.core(), host_.handle()), 0); }
    void TearDown() override { EXPECT_EQ(host_.live_allocations(), 0u) << "allocations left live"; }

    ulmhost::TestHost host_;
    host_ctx_t ctx_{};
};

}  // namespace ulmtest
