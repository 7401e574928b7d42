// What docs/host.md promises a host that the module's own test host could
// not show: a host written in C against the installed header, the type
// lists a host may free, an output whose close fails, and a count of the
// members during which the host refused something.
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

// A close of an output the host refuses (a file system that reports the
// write only there) is a failed write; what the host itself caused (a size
// limit) stays as it was.
TEST_F(ModuleTest, ARefusedCloseOfAnOutputIsAFailedWrite) {
    struct Case {
        const char* rel;
        uint64_t limit;  // the open's size limit; 0 none
        int want;
    };
    const Case cases[] = {
        {"zip/deflate.zip", 0, ARCERR_WRITE},
        {"zip/stored.zip", 0, ARCERR_WRITE},
        {"zip/stored.zip", 3, ARCERR_SIZE_LIMIT},
        {"mbox/five.mbox", 0, ARCERR_WRITE},
        {"zip/deflate.zip", 3, ARCERR_SIZE_LIMIT},
    };
    const std::string dir = ulmtest::temp_dir();
    host().set_extract_root(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rel);
        arc_open_opts_t opts{};
        opts.version = 1;
        opts.size_limit = c.limit;
        int err = 0;
        arc_handle_t* h = open_path(ulmtest::fixture(c.rel), 0, &err, &opts);
        ASSERT_NE(h, nullptr) << err;
        arc_member_t* m = api()->first_member(h, &err);
        while (m && api()->get_member_info(m)->size == 0) m = api()->next_member(h, &err);
        ASSERT_NE(m, nullptr) << err;
        EXPECT_EQ(api()->extract_to_path(h, m, dir.c_str(), "whole"), c.limit ? c.want : ARCERR_OK);
        host().faults().fail_close_at = host().closes_ + 1;
        EXPECT_EQ(api()->extract_to_path(h, m, dir.c_str(), "refused"), c.want);
        host().faults() = {};
        close(h);
    }
}

// A count or a sum of the members answers only a number: when the host
// refused something while it listed, the next call on the handle that
// answers a code answers the refusal, once; the call after it works as
// ever. Without a refusal, nothing changes.
TEST_F(ModuleTest, ARefusalWhileCountingReachesTheNextCall) {
    enum class Fault { kAlloc, kFailedRead, kShortRead, kSeek };
    struct Kind {
        Fault fault;
        int want;
    };
    const Kind kinds[] = {
        {Fault::kAlloc, ARCERR_NO_MEMORY},
        {Fault::kFailedRead, ARCERR_READ},
        {Fault::kShortRead, ARCERR_READ},
        {Fault::kSeek, ARCERR_READ},
    };
    auto calls = [this](Fault f) {
        switch (f) {
            case Fault::kAlloc: return host().allocations();
            case Fault::kFailedRead:
            case Fault::kShortRead: return host().reads();
            case Fault::kSeek: return host().seeks();
        }
        return uint64_t{0};
    };
    auto arm = [this](Fault f, uint64_t at) {
        ulmhost::Faults& faults = host().faults();
        faults = {};
        switch (f) {
            case Fault::kAlloc: faults.fail_alloc_at = at; break;
            case Fault::kFailedRead: faults.fail_read_at = at; break;
            case Fault::kShortRead: faults.short_read_at = at; break;
            case Fault::kSeek: faults.fail_seek_at = at; break;
        }
    };
    using CountFn = decltype(&module_api_t::get_total_size);
    const CountFn counts[] = {&module_api_t::get_member_count, &module_api_t::get_total_size};
    size_t refused = 0;
    for (const char* rel : {"zip/deflate.zip", "mbox/five.mbox", "pdf/attached.pdf"}) {
        int err = 0;
        arc_handle_t* h = open_path(ulmtest::fixture(rel), 0, &err);
        ASSERT_NE(h, nullptr) << rel << " " << err;
        const std::vector<ulmtest::Member> listed = list(h);
        for (CountFn count : counts) {
            const uint64_t whole = (api()->*count)(h);
            for (const Kind& k : kinds) {
                const uint64_t start = calls(k.fault);
                (void)(api()->*count)(h);
                const uint64_t span = calls(k.fault) - start;
                for (uint64_t n = 1; n <= span; n += span / 12 + 1) {
                    SCOPED_TRACE(std::string(rel) + " fault kind " + std::to_string(int(k.fault)) + " at " +
                                 std::to_string(n));
                    const uint64_t at = calls(k.fault) + n;
                    arm(k.fault, at);
                    const uint64_t got = (api()->*count)(h);
                    const bool fired = calls(k.fault) >= at;
                    host().faults() = {};
                    // A short or failed read past the end of the file is
                    // no refusal: the count is then whole.
                    if (api()->first_member(h, &err)) {
                        EXPECT_EQ(got, whole);
                    } else {
                        ++refused;
                        EXPECT_TRUE(fired);
                        EXPECT_EQ(err, k.want) << "count " << got << " of " << whole;
                    }
                    EXPECT_EQ(list(h).size(), listed.size());
                }
            }
        }
        close(h);
    }
    EXPECT_GT(refused, 0u);
}

// The refusal is answered by whichever call comes next: an extraction or
// the close.
TEST_F(ModuleTest, ARefusalWhileCountingIsAnsweredByAnExtractionOrTheClose) {
    const std::string path = ulmtest::fixture("zip/deflate.zip");
    int err = 0;
    arc_handle_t* h = open_path(path, 0, &err);
    ASSERT_NE(h, nullptr);
    arc_member_t* m = api()->first_member(h, &err);
    ASSERT_NE(m, nullptr);
    host().faults().fail_read_at = host().reads() + 1;
    api()->get_member_count(h);
    host().faults() = {};
    ulmhost::HostFile* out = host().open_memory_out();
    m = api()->first_member(h, &err);  // answers the refusal
    EXPECT_EQ(m, nullptr);
    m = api()->first_member(h, &err);
    ASSERT_NE(m, nullptr);
    host().faults().fail_alloc_at = host().allocations() + 1;
    api()->get_total_size(h);
    host().faults() = {};
    EXPECT_EQ(api()->extract_to_file(h, m, out), ARCERR_NO_MEMORY);
    host().close(out);

    uint32_t type = 0;
    h = api()->open_path(inst(), host().core(), host().handle(), path.c_str(), nullptr, &err, &type, nullptr);
    ASSERT_NE(h, nullptr);
    host().faults().fail_read_at = host().reads() + 1;
    api()->get_total_size(h);
    host().faults() = {};
    EXPECT_EQ(api()->close(h), ARCERR_READ);
}

}  // namespace
