// An extraction may come before any listing on its handle: a member record
// the host made itself (owned by none) is extracted from a handle that never
// listed, as from the one that did. The readers that build their state while
// listing open it for the extraction instead of answering a misused handle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/handle.h"
#include "support/module_env.h"

namespace {

using ulmtest::ModuleTest;

struct Case {
    const char* path;  // a fixture, or a cached sample when it starts with "samples/"
    uint32_t type;
};

class ExtractUnlisted : public ModuleTest, public ::testing::WithParamInterface<Case> {};

TEST_P(ExtractUnlisted, GivesTheBytesTheListedHandleGives) {
    const Case c = GetParam();
    const std::string rel = c.path;
    const std::string path = rel.rfind("samples/", 0) == 0 ? ulmtest::cached(rel) : ulmtest::fixture(rel);
    if (path.empty()) GTEST_SKIP() << rel << " is not in the cache (ulm setup fetches it)";

    arc_handle_t* listed = open_path(path, c.type);
    ASSERT_NE(listed, nullptr);
    int err = 0;
    arc_member_t copy{};
    for (arc_member_t* m = api()->first_member(listed, &err); m; m = api()->next_member(listed, &err)) {
        if ((m->kind & ARCKIND_FILE) && m->size > 0) {
            copy = *m;
            break;
        }
    }
    ASSERT_GT(copy.size, 0u) << "no member with bytes in " << rel;
    ulmhost::HostFile* want = host().open_memory_out();
    arc_member_t own = copy;
    own.owner = nullptr;
    own.prestate = nullptr;
    ASSERT_EQ(api()->extract_to_file(listed, &own, want), 0);
    const std::vector<uint8_t> expected = *want->mem;
    host().close(want);
    close(listed);

    arc_handle_t* fresh = open_path(path, c.type);
    ASSERT_NE(fresh, nullptr);
    own = copy;
    own.owner = nullptr;
    own.prestate = nullptr;
    ulmhost::HostFile* got = host().open_memory_out();
    const int rc = api()->extract_to_file(fresh, &own, got);
    if ((copy.flags & ARCFLAG_CACHE) && copy.index > 0) {
        // A member inside a solid run needs the members before it, which
        // only a listing names: not found, and no misused handle.
        EXPECT_EQ(rc, ARCERR_NOT_FOUND) << rel;
    } else {
        EXPECT_EQ(rc, 0) << rel;
        EXPECT_EQ(*got->mem, expected) << rel;
    }
    host().close(got);
}

INSTANTIATE_TEST_SUITE_P(Readers, ExtractUnlisted,
                         ::testing::Values(Case{"samples/patool/t.ace", ARCTYPE_ACE},
                                           Case{"samples/patool/t.rar", ARCTYPE_RAR},
                                           Case{"samples/rarfile/rar3-readonly-unix.rar", ARCTYPE_RAR},
                                           Case{"samples/rarfile/rar5-crc.rar", ARCTYPE_RAR},
                                           Case{"msi/streams.msi", ARCTYPE_MSI},
                                           Case{"hfs/plus.hfs", ARCTYPE_HFS},
                                           Case{"hfs/classic.hfs", ARCTYPE_HFS}),
                         [](const auto& info) {
                             std::string n = info.param.path;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

}  // namespace
