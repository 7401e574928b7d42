// Helpers for the detection tests: a host context made from the test host
// for direct calls into the detectors, files over bytes in memory, filters
// and small hand-built inputs.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "core/detect.h"
#include "support/bytes.h"
#include "support/module_env.h"

namespace ulmtest {

class DetectTest : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        std::memset(&ctx_, 0, sizeof ctx_);
        ASSERT_EQ(host_ctx_init(&ctx_, host().core(), host().handle()), 0);
    }
    void TearDown() override {
        for (ulmhost::HostFile* f : mine_) host().close(f);
        mine_.clear();
        ModuleTest::TearDown();
    }

    host_ctx_t* ctx() { return &ctx_; }
    host_file_t* mem_file(const Bytes& bytes) {
        ulmhost::HostFile* f = host().open_memory(bytes);
        mine_.push_back(f);
        return f;
    }
    // The instance's list of every type: the filter "all".
    const arc_type_desc_t* all_types() {
        arc_type_desc_t* types = nullptr;
        api()->get_types(inst(), &types);
        return types;
    }

    // The type found, 0 for none, or -1 when the scan failed.
    int scan(const Bytes& bytes, const arc_type_filter_t& filter, uint64_t limit = 0, uint64_t* found = nullptr) {
        uint32_t type = 0;
        return arc_scan_signatures(mem_file(bytes), ctx(), limit, &filter, &type, found) == ARCERR_OK
                   ? static_cast<int>(type)
                   : -1;
    }
    int content(const Bytes& bytes, const arc_type_filter_t& filter, int* status = nullptr) {
        return arc_detect_content(mem_file(bytes), &filter, status, ctx());
    }

private:
    host_ctx_t ctx_;
    std::vector<ulmhost::HostFile*> mine_;
};

// A filter allowing exactly the given types.
inline arc_type_filter_t filter_for(std::initializer_list<uint32_t> types) {
    arc_type_filter_t f = {};
    for (uint32_t t : types) {
        arc_type_bit_t b = arc_type_bit(t);
        f.w[b.word] |= b.bit;
    }
    return f;
}

inline arc_type_filter_t filter_default() {
    arc_type_filter_t f = {};
    (void)arc_type_mask(nullptr, &f);
    return f;
}

inline arc_type_filter_t filter_everything() {
    arc_type_filter_t f;
    for (uint32_t& w : f.w) w = 0xFFFFFFFFu;
    return f;
}

// A string literal with its embedded zero bytes.
template <size_t N>
std::string lit(const char (&s)[N]) {
    return std::string(s, N - 1);
}

inline void put(Bytes& b, size_t at, const std::string& s) {
    if (b.size() < at + s.size()) b.resize(at + s.size());
    std::memcpy(b.data() + at, s.data(), s.size());
}
inline void put_u16(Bytes& b, size_t at, uint32_t v) {
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
inline void put_u32(Bytes& b, size_t at, uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4);
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
inline void put_u32be(Bytes& b, size_t at, uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4);
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}

// Harmless text that no position test takes for anything.
inline Bytes filler(size_t n) {
    static const char kText[] = "The quick brown fox jumps over the lazy dog. ";
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(kText[i % (sizeof kText - 1)]);
    return b;
}

}  // namespace ulmtest
