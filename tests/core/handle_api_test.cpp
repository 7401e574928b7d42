// The archive handle through the module's operation table, as a host sees it.
#include <string>
#include <vector>

#include "core/handle.h"
#include "support/module_env.h"

namespace {

using ulmtest::ModuleTest;

const std::vector<uint8_t> kBytes = {'s', 'o', 'm', 'e', ' ', 'b', 'y', 't', 'e', 's'};

TEST_F(ModuleTest, ForcedTypeWithoutReaderListsNothingAndExtractsUnsupported) {
    // No type, types whose reader is not linked, and the program carriers
    // whose walkers find nothing in bytes that are no program.
    // (JAR, 22, has a row since the ZIP reader landed: see the ZIP tests.)
    for (uint32_t type : {4u, 9999u, 2201u, 2204u}) {
        int err = -1;
        arc_handle_t* h = open_bytes(kBytes, type, &err);
        ASSERT_NE(h, nullptr) << type;
        EXPECT_EQ(err, 0);
        int end = -1;
        EXPECT_TRUE(list(h, &end).empty()) << type;
        EXPECT_EQ(end, 0) << type;
        EXPECT_EQ(api()->get_member_count(h), 0u);
        EXPECT_EQ(api()->get_total_size(h), 0u);
        EXPECT_EQ(api()->get_archive_size(h), kBytes.size());
        // The handle's one member record, as an extractor would get it.
        h->member->kind = ARCKIND_FILE;
        ulmhost::HostFile* out = host().open_memory_out();
        EXPECT_EQ(api()->extract_to_file(h, h->member, out), ARCERR_UNSUPPORTED_TYPE) << type;
        host().close(out);
        close(h);
    }
}

TEST_F(ModuleTest, UnknownContentFailsTheOpen) {
    int err = -1;
    EXPECT_EQ(open_bytes(kBytes, 0, &err), nullptr);
    EXPECT_EQ(err, ARCERR_UNKNOWN_FORMAT);
    err = -1;
    EXPECT_EQ(open_path("/nonexistent/ulm/input", 0, &err), nullptr);
    EXPECT_EQ(err, ARCERR_OPEN);
}

TEST_F(ModuleTest, OpenByPathClosesItsFile) {
    std::string dir = ulmtest::temp_dir();
    ulmtest::write_file(dir + "/in.bin", kBytes);
    int err = -1;
    arc_handle_t* h = open_path(dir + "/in.bin", 9999, &err);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(api()->get_archive_size(h), kBytes.size());
    close(h);
    // A failed close of the file the module opened is reported.
    uint32_t type = 9999;
    std::string path = dir + "/in.bin";
    h = api()->open_path(inst(), host().core(), host().handle(), path.c_str(), nullptr, &err, &type, nullptr);
    ASSERT_NE(h, nullptr);
    host().faults().fail_close_at = host().closes_ + 1;
    EXPECT_EQ(api()->close(h), ARCERR_BAD_HANDLE);
    host().faults() = {};
}

TEST_F(ModuleTest, NullArgumentsAreRefused) {
    int err = 0;
    uint32_t type = 9999;
    EXPECT_EQ(api()->open_file(inst(), host().core(), host().handle(), nullptr, "x", nullptr, &err, &type, nullptr),
              nullptr);
    EXPECT_EQ(err, ARCERR_BAD_HANDLE);
    EXPECT_EQ(api()->close(nullptr), ARCERR_BAD_HANDLE);
    err = 0;
    EXPECT_EQ(api()->first_member(nullptr, &err), nullptr);
    EXPECT_EQ(err, ARCERR_BAD_HANDLE);
    err = 0;
    EXPECT_EQ(api()->next_member(nullptr, &err), nullptr);
    EXPECT_EQ(err, ARCERR_BAD_HANDLE);
    EXPECT_EQ(api()->extract_to_file(nullptr, nullptr, nullptr), ARCERR_BAD_HANDLE);
    EXPECT_EQ(api()->extract_to_path(nullptr, nullptr, "d", "n"), ARCERR_BAD_HANDLE);
    EXPECT_EQ(api()->get_member_info(nullptr), nullptr);
    EXPECT_EQ(api()->get_archive_size(nullptr), 0u);
    EXPECT_EQ(api()->get_total_size(nullptr), 0u);
    EXPECT_EQ(api()->get_member_count(nullptr), 0u);
    // With an open handle, a missing member or output stops at the frame:
    // the readers rely on it.
    arc_handle_t* h = open_bytes(kBytes, ARCTYPE_XZ, &err);
    ASSERT_NE(h, nullptr);
    ulmhost::HostFile* out = host().open_memory_out();
    EXPECT_EQ(api()->extract_to_file(h, nullptr, out), ARCERR_BAD_HANDLE);
    EXPECT_EQ(api()->extract_to_file(h, h->member, nullptr), ARCERR_BAD_HANDLE);
    EXPECT_EQ(api()->extract_to_path(h, nullptr, "d", "n"), ARCERR_BAD_HANDLE);
    EXPECT_TRUE(out->mem->empty());
    host().close(out);
    close(h);
}

TEST_F(ModuleTest, FailedAllocationsInOpenLeaveNothingLive) {
    for (uint64_t k = 1; k <= 3; ++k) {  // handle, member record, status record
        host().faults().fail_alloc_at = host().allocations() + k;
        int err = -1;
        EXPECT_EQ(open_bytes(kBytes, 9999, &err), nullptr) << k;
        EXPECT_EQ(err, ARCERR_NO_MEMORY) << k;
        host().faults() = {};
    }
    int err = -1;
    ASSERT_NE(open_bytes(kBytes, 9999, &err), nullptr);
}

TEST_F(ModuleTest, FailedSeekWhileListingIsReported) {
    int err = -1;
    arc_handle_t* h = open_bytes(kBytes, 9999, &err);
    ASSERT_NE(h, nullptr);
    host().faults().fail_seek_at = host().seeks_ + 1;
    err = 0;
    EXPECT_EQ(api()->first_member(h, &err), nullptr);
    EXPECT_EQ(err, ARCERR_READ);
    host().faults() = {};
    EXPECT_EQ(api()->first_member(h, &err), nullptr);
    EXPECT_EQ(err, 0);
}

}  // namespace
