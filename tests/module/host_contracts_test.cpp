// What docs/host.md promises a host that the module's own test host could
// not show: a host written in C against the installed header, and the type
// lists a host may free.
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

// The instance's own list (get_types) is one block the instance frees, and
// every thread that uses the instance reads it: free_types leaves it as it
// is, from any of its nodes, and add_type does not append to it. A list the
// host built is freed as before.
TEST_F(ModuleTest, TheInstancesOwnTypeListIsNotTheHostsToFreeOrExtend) {
    auto length = [](const arc_type_desc_t* n) {
        size_t k = 0;
        for (; n && k < 1000; n = n->next) ++k;
        return k;
    };
    arc_type_desc_t* own = nullptr;
    ASSERT_EQ(api()->get_types(inst(), &own), ARCERR_OK);
    const size_t types = length(own);
    const uint64_t live = host().live_allocations();
    arc_type_desc_t* fifth = own->next->next->next->next;
    for (arc_type_desc_t* head : {own, fifth}) {
        arc_type_desc_t* given = head;
        api()->free_types(inst(), &given);
        EXPECT_EQ(given, head);
        arc_type_desc_t d{};
        d.type = ARCTYPE_ZIP;
        EXPECT_EQ(api()->add_type(inst(), &d, &given), ARCERR_BAD_HANDLE);
    }
    EXPECT_EQ(host().live_allocations(), live);
    EXPECT_EQ(length(own), types);

    arc_type_desc_t* mine = nullptr;
    arc_type_desc_t d{};
    d.type = ARCTYPE_TAR;
    ASSERT_EQ(api()->add_type(inst(), &d, &mine), ARCERR_OK);
    ASSERT_EQ(api()->add_type(inst(), &d, &mine), ARCERR_OK);
    EXPECT_EQ(length(mine), 2u);
    api()->free_types(inst(), &mine);
    EXPECT_EQ(mine, nullptr);
    EXPECT_EQ(host().live_allocations(), live);
}

}  // namespace
