// What docs/host.md promises a host that the module's own test host could
// not show: a host written in C against the installed header.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/module_env.h"
#include "support/shell.h"

namespace {

using ulmtest::ModuleTest;

// ulm-c-host (c_host/c_host.c), built beside the module.
std::string c_host_path() {
    const std::string mod = ulmhost::default_module_path();
    return mod.substr(0, mod.rfind('/') + 1) + "ulm-c-host";
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

uint32_t fnv1a(const std::vector<uint8_t>& bytes) {
    uint32_t h = 2166136261u;
    for (uint8_t b : bytes) h = (h ^ b) * 16777619u;
    return h;
}

TEST(CHost, LaysTheRecordsOutAsCxxDoes) {
    const ulmtest::RunResult r = ulmtest::run_program({c_host_path(), "layout"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> want = {
        "progress_info_t " + std::to_string(sizeof(progress_info_t)),
        "host_core_t " + std::to_string(sizeof(host_core_t)),
        "host_io_t " + std::to_string(sizeof(host_io_t)),
        "module_dep_t " + std::to_string(sizeof(module_dep_t)),
        "module_info_t " + std::to_string(sizeof(module_info_t)),
        "arc_type_desc_t " + std::to_string(sizeof(arc_type_desc_t)),
        "arc_instance_opts_t " + std::to_string(sizeof(arc_instance_opts_t)),
        "arc_open_opts_t " + std::to_string(sizeof(arc_open_opts_t)),
        "arc_member_info_t " + std::to_string(sizeof(arc_member_info_t)),
        "strm_bufs_t " + std::to_string(sizeof(strm_bufs_t)),
        "module_api_t " + std::to_string(sizeof(module_api_t)),
    };
    EXPECT_EQ(lines_of(r.out), want);
}

// The C host lists and extracts a ZIP, a PDF and a mailbox as the test host
// does: the same type, members, sizes, bytes, end code, count and total.
TEST_F(ModuleTest, ACHostListsAndExtractsAsTheTestHostDoes) {
    for (const char* rel : {"zip/deflate.zip", "pdf/attached.pdf", "mbox/five.mbox"}) {
        SCOPED_TRACE(rel);
        const std::string path = ulmtest::fixture(rel);
        int err = 0;
        arc_handle_t* h = open_path(path, 0, &err);
        ASSERT_NE(h, nullptr) << err;
        std::vector<std::string> want;
        int end = 0;
        for (const Extracted& e : extract_all(h, &end)) {
            char line[128];
            std::snprintf(line, sizeof line, "member %u %llu %zu %08x %d ", e.member.kind,
                          static_cast<unsigned long long>(e.member.size), e.bytes.size(), fnv1a(e.bytes), e.rc);
            want.push_back(line + e.member.name);
        }
        const uint64_t count = api()->get_member_count(h);
        const uint64_t total = api()->get_total_size(h);
        want.push_back("end " + std::to_string(end) + " count " + std::to_string(count) + " total " +
                       std::to_string(total));
        const int detected = detect_path(path);
        want.insert(want.begin(), "type " + std::to_string(detected));
        ASSERT_GT(want.size(), 3u);

        const ulmtest::RunResult r = ulmtest::run_program({c_host_path(), ulmhost::default_module_path(), path});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(lines_of(r.out), want);
    }
}

}  // namespace
