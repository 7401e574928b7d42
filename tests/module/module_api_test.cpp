// The module as the host sees it: exports, static records, instances, type
// lists and error texts, through the library loaded with dlopen.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "core/type_rows.h"
#include "support/module_env.h"

namespace {

using ulmtest::ModuleTest;

// Compares the whole set of exported names, so an extra symbol fails the test just as a missing
// one does. If nm cannot run or cannot read the library, its error output is discarded, the set
// stays empty and the comparison fails.
TEST(ModuleExports, OnlyThreeSymbols) {
    std::string cmd = "nm -D --defined-only " + ulmhost::default_module_path() + " 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::set<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
        // The name is the last field, so "0000000000001139 T module_get_info" gives
        // "module_get_info". On a line without a space rfind returns npos, and npos + 1 wraps to
        // 0, which keeps the whole line.
        names.insert(s.substr(s.rfind(' ') + 1));
    }
    ::pclose(p);
    EXPECT_EQ(names, (std::set<std::string>{"module_get_abi_version", "module_get_info", "module_get_api"}));
}

// readelf prints the strings of the named section. If the section is absent, the output holds none
// of the expected lines and each search below fails with the line it missed.
TEST(ModuleExports, VersionBlockInItsOwnSection) {
    std::string cmd = "readelf -p _EMODULE " + ulmhost::default_module_path() + " 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
    // Each entry is searched for on its own, so neither their order nor further text around them
    // is checked.
    for (const char* line : {"<EMODULE>", "FNAME=libulmeck.so", "MNAME=KELMID", "VERSION=8.6.6.18",
                             "DATE=2026/07/15", "TIME=10:31", "PLATFORM=build-linux", "</EMODULE>"})
        EXPECT_NE(out.find(line), std::string::npos) << line;
}

TEST_F(ModuleTest, InfoAndVersion) {
    ulmhost::Module again(ulmhost::default_module_path());
    const module_info_t* info = again.info();
    EXPECT_STREQ(info->short_name, "KELMID");
    EXPECT_EQ(info->version[0], 8u);
    EXPECT_EQ(info->version[3], 18u);
    EXPECT_EQ(info->build_year, 2026);
    EXPECT_EQ(info->reserved, ~0ull);
    ASSERT_NE(info->deps, nullptr);
    EXPECT_STREQ(info->deps[0].name, "TARNEL");
    EXPECT_EQ(info->deps[0].version[2], 8u);
    EXPECT_EQ(info->deps[0].version4, 0xFFFFFFFFu);
    // The dependency array carries no count: an entry with an empty name and an all-ones last
    // field ends it, here right after the single real one.
    EXPECT_EQ(info->deps[1].name[0], 0);
    EXPECT_EQ(info->deps[1].last, 0xFFFFFFFFu);
    EXPECT_STREQ(info->description, "Dorvist archive decompression library");
    uint32_t v = 0;
    EXPECT_EQ(api()->get_version(&v), 0);
    // The four version parts are packed with the first in the lowest byte: 8 | 6 << 8 | 6 << 16 |
    // 18 << 24 = 0x12060608, which is 8.6.6.18.
    EXPECT_EQ(v, 0x12060608u);
}

// Many threads ask for the info record at once: it must be complete at load
// time and never written, so it lies in memory the process cannot write.
TEST(ModuleExports, InfoRecordIsReadOnly) {
    ulmhost::Module m(ulmhost::default_module_path());
    ASSERT_TRUE(m.ok()) << m.error();
    // The record's address is looked up in the process's own memory map, and the permissions of
    // the mapping that holds it are what the test judges.
    const auto at = reinterpret_cast<uintptr_t>(m.info());
    FILE* maps = std::fopen("/proc/self/maps", "r");
    ASSERT_NE(maps, nullptr);
    std::string perms;
    char line[1024];
    while (perms.empty() && std::fgets(line, sizeof line, maps)) {
        unsigned long long lo = 0, hi = 0;
        char p[8] = {};
        // A mapping covers lo up to but not including hi, hence the strict upper bound. The width
        // in %7s leaves room for the terminating NUL in p.
        if (std::sscanf(line, "%llx-%llx %7s", &lo, &hi, p) == 3 && lo <= at && at < hi) perms = p;
    }
    std::fclose(maps);
    ASSERT_FALSE(perms.empty());
    // Permissions read like "r--p": index 1 is the write flag, and '-' means writing is denied.
    EXPECT_EQ(perms[1], '-') << perms;
}

TEST_F(ModuleTest, CreateArgumentChecks) {
    int err = 0;
    // With no place to store an error code, create must still refuse by returning null.
    EXPECT_EQ(api()->create(host().core(), host().handle(), nullptr, nullptr), nullptr);
    EXPECT_EQ(api()->create(nullptr, host().handle(), &err, nullptr), nullptr);
    EXPECT_EQ(err, ARCERR_BAD_HANDLE);
    EXPECT_EQ(api()->destroy(nullptr), ARCERR_BAD_HANDLE);
}

TEST_F(ModuleTest, MissingFileInterfaceIsBadHandle) {
    host().set_io_enabled(false);
    int err = 0;
    EXPECT_EQ(api()->create(host().core(), host().handle(), &err, nullptr), nullptr);
    EXPECT_EQ(err, ARCERR_BAD_HANDLE);
    // Cleared before each call, so that the code left by the previous one cannot satisfy the next
    // check.
    err = 0;
    EXPECT_EQ(api()->detect_path(inst(), host().core(), host().handle(), "/dev/null", nullptr, &err, nullptr), -1);
    EXPECT_EQ(err, ARCERR_BAD_HANDLE);
    uint32_t type = 0;
    err = 0;
    EXPECT_EQ(api()->open_path(inst(), host().core(), host().handle(), "/dev/null", nullptr, &err, &type, nullptr),
              nullptr);
    EXPECT_EQ(err, ARCERR_BAD_HANDLE);
    host().set_io_enabled(true);
}

// A null path is an argument error, while a path that names no file is reported as a failure to
// open.
TEST_F(ModuleTest, DetectPathChecksItsArguments) {
    int err = 0;
    EXPECT_EQ(api()->detect_path(inst(), host().core(), host().handle(), nullptr, nullptr, &err, nullptr), -1);
    EXPECT_EQ(err, ARCERR_BAD_HANDLE);
    err = 0;
    EXPECT_EQ(api()->detect_path(inst(), host().core(), host().handle(), "/no/such/file", nullptr, &err, nullptr), -1);
    EXPECT_EQ(err, ARCERR_OPEN);
}

TEST_F(ModuleTest, TypeListOfANewInstance) {
    arc_type_desc_t* list = nullptr;
    ASSERT_EQ(api()->get_types(inst(), &list), 0);
    std::vector<arc_type_desc_t*> nodes;
    for (arc_type_desc_t* n = list; n; n = n->next) nodes.push_back(n);
    // Must stop the test on a mismatch, because the fixed indexes below, up to 60, would otherwise
    // read past the end of the vector.
    ASSERT_EQ(nodes.size(), ARC_TYPE_COUNT);
    EXPECT_EQ(nodes[0]->type, 2u);
    EXPECT_STREQ(nodes[0]->name, "ZIP");
    EXPECT_STREQ(nodes[0]->extensions, ".zip");
    EXPECT_EQ(nodes[47]->type, 2200u);
    EXPECT_STREQ(nodes[47]->extensions, "*");
    EXPECT_EQ(nodes[60]->type, 49u);
    EXPECT_STREQ(nodes[60]->name, "Python Installer");
    EXPECT_STREQ(nodes[51]->name, "Hierarchical File System (HFS/HFS+/HFSX)");
    std::set<uint32_t> ids;
    for (auto* n : nodes) ids.insert(n->type);
    // A set drops duplicates, so equal sizes prove that no type id occurs twice.
    EXPECT_EQ(ids.size(), ARC_TYPE_COUNT);
    EXPECT_EQ(api()->get_types(nullptr, &list), ARCERR_BAD_HANDLE);
}

TEST_F(ModuleTest, CallerTypeLists) {
    arc_type_desc_t d{};
    d.type = 5;
    std::strcpy(d.name, "TAR");
    arc_type_desc_t* head = nullptr;
    ASSERT_EQ(api()->add_type(inst(), &d, &head), 0);
    ASSERT_NE(head, nullptr);
    d.type = 3;
    ASSERT_EQ(api()->add_type(inst(), &d, &head), 0);
    // The same descriptor was changed to 3 and added again. The head still showing 5 proves that
    // each node holds its own copy and that new nodes go to the tail.
    EXPECT_EQ(head->type, 5u);
    ASSERT_NE(head->next, nullptr);
    EXPECT_EQ(head->next->type, 3u);
    EXPECT_EQ(head->next->next, nullptr);
    EXPECT_EQ(api()->add_type(inst(), nullptr, &head), ARCERR_BAD_HANDLE);
    // Aims the failure at the very next allocation: after 40 of them, number 41 fails. It is reset
    // to 0 straight after the call so that later allocations are unaffected.
    host().faults().fail_alloc_at = host().allocations() + 1;
    EXPECT_EQ(api()->add_type(inst(), &d, &head), ARCERR_NO_MEMORY);
    host().faults().fail_alloc_at = 0;
    // Takes the address of the head so that it can null the caller's pointer along with freeing
    // the nodes.
    api()->free_types(inst(), &head);
    EXPECT_EQ(head, nullptr);
    api()->free_types(nullptr, &head);  // nothing happens
}

TEST_F(ModuleTest, ErrorTexts) {
    struct Case {
        int code;
        const char* text;
    };
    const Case cases[] = {
        {0, "Archive is o.k.!"},
        {19, "Unexpected end of file."},
        {21, "Error message is invalid"},
        {29, "File size limit reached."},
        {31, "Total loss, can't extract rest of archive."},
        {101, "Decompression aborted."},
        {102, "Error message is invalid"},
        {-1, "Error message is invalid"},
    };
    for (const Case& c : cases) {
        char buf[64] = {};
        // The code comes back unchanged even when it has no text of its own; -1 travels as
        // 0xFFFFFFFF and returns as -1. The buffer is zeroed for each case, so text from the case
        // before cannot pass.
        EXPECT_EQ(api()->get_error_text(static_cast<uint32_t>(c.code), buf), c.code);
        EXPECT_STREQ(buf, c.text);
    }
}

TEST_F(ModuleTest, StreamOpenWithNullInstanceLeavesErrorAlone) {
    // An arbitrary non-zero value, so that a write of 0 would be noticed as well as a write of an
    // error code.
    int err = 77;
    EXPECT_EQ(api()->stream_open(nullptr, host().core(), host().handle(), 2, &err), nullptr);
    EXPECT_EQ(err, 77);
}

}  // namespace

namespace {

// Handles and streams keep their own copy of the host context: the instance
// that made them may go first, and nothing is left behind afterwards.
TEST_F(ModuleTest, InstanceMayBeDestroyedBeforeItsHandlesAndStreams) {
    int err = 0;
    arc_instance_t* other = api()->create(host().core(), host().handle(), &err, nullptr);
    ASSERT_NE(other, nullptr);
    uint32_t type = 0;
    std::string path = ulmtest::fixture("detect/hello.txt.gz");
    arc_handle_t* h = api()->open_path(other, host().core(), host().handle(), path.c_str(), nullptr, &err, &type, nullptr);
    ASSERT_NE(h, nullptr) << err;
    strm_t* s = api()->stream_open(other, host().core(), host().handle(), 6, &err);
    ASSERT_NE(s, nullptr);
    // Destroyed while the handle and the stream are still open; everything below runs without the
    // instance.
    ASSERT_EQ(api()->destroy(other), 0);

    arc_member_t* m = api()->first_member(h, &err);
    ASSERT_NE(m, nullptr) << err;
    ulmhost::HostFile* out = host().open_memory_out();
    EXPECT_EQ(api()->extract_to_file(h, m, out), 0);
    // Checked before the close, since the extracted bytes are reached through the file object.
    EXPECT_FALSE(out->mem->empty());
    host().close(out);
    EXPECT_EQ(api()->close(h), 0);

    uint8_t in[3] = {'a', 'b', 'c'}, buf[8];
    strm_bufs_t b{in, 3, buf, sizeof buf};
    uint64_t consumed = 0, produced = 0;
    EXPECT_EQ(api()->stream_process(s, &b, &consumed, &produced, &err), 0);
    // All three input bytes must come out of this one call, which has eight bytes of room.
    EXPECT_EQ(produced, 3u);
    api()->stream_close(s);
    // TearDown checks that no allocation of the module is left live.
}

}  // namespace
