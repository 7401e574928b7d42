// What most tests need: the module loaded into a fresh test host, an
// instance, and helpers to open, list and extract. Every test ends by
// checking that no allocation of the module is still live.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/errors.h"
#include "host/test_host.h"

namespace ulmtest {

// Path of a committed fixture below tests/fixtures.
std::string fixture(const std::string& rel);
// Path of a file in the git-ignored cache that set-up fills; empty when absent.
std::string cached(const std::string& rel);
std::vector<uint8_t> read_file(const std::string& path);
// The bytes of a committed fixture: read_file(fixture(rel)).
std::vector<uint8_t> fixture_bytes(const std::string& rel);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
// A fresh empty directory for this test, removed at exit.
std::string temp_dir();

// For results no test can foresee (damaged input): the code is one of the
// module's own, one with a text of its own.
inline ::testing::AssertionResult IsModuleCode(int rc) {
    if (rc >= 0 && arc_error_string(static_cast<uint32_t>(rc)) != arc_error_string(UINT32_MAX))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << rc << " is no module error code";
}

struct Member {
    std::string name;
    std::string charset;  // of the name, as the module gives it
    uint32_t kind = 0, flags = 0, crc = 0;
    uint64_t size = 0, packed = 0;
    int status = 0;
};

class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    const module_api_t* api() const { return module_->api(); }
    ulmhost::TestHost& host() { return *host_; }
    arc_instance_t* inst() const { return inst_; }

    // Detects a file held in memory (or by path).
    int detect_bytes(const std::vector<uint8_t>& bytes, const char* name = "input", int* err = nullptr,
                     const arc_open_opts_t* opts = nullptr, const arc_type_desc_t* filter = nullptr);
    int detect_path(const std::string& path, int* err = nullptr, const arc_open_opts_t* opts = nullptr,
                    const arc_type_desc_t* filter = nullptr);

    // Opens bytes in memory; the handle is closed at TearDown if still open.
    arc_handle_t* open_bytes(const std::vector<uint8_t>& bytes, uint32_t type = 0, int* err = nullptr,
                             const char* name = "input", const arc_open_opts_t* opts = nullptr,
                             const arc_type_desc_t* filter = nullptr);
    arc_handle_t* open_path(const std::string& path, uint32_t type = 0, int* err = nullptr,
                            const arc_open_opts_t* opts = nullptr, const arc_type_desc_t* filter = nullptr);
    void close(arc_handle_t* h);

    // Lists every member; *end_status receives the status of the final call.
    std::vector<Member> list(arc_handle_t* h, int* end_status = nullptr);
    // Extracts member `index` (listing from the start) into memory.
    int extract(arc_handle_t* h, uint64_t index, std::vector<uint8_t>* out);
    // Lists and extracts every member; returns name → bytes, with codes.
    struct Extracted {
        Member member;
        int rc = 0;
        std::vector<uint8_t> bytes;
    };
    std::vector<Extracted> extract_all(arc_handle_t* h, int* end_status = nullptr);

    // A filter list holding the given type ids (freed at TearDown).
    const arc_type_desc_t* filter_of(std::initializer_list<uint32_t> ids);
    // A filter list of every type, disk images included, as the command
    // line opens files (freed at TearDown).
    const arc_type_desc_t* every_type();

private:
    std::unique_ptr<ulmhost::TestHost> host_;
    std::unique_ptr<ulmhost::Module> module_;
    arc_instance_t* inst_ = nullptr;
    std::vector<arc_handle_t*> open_;
    std::vector<ulmhost::HostFile*> files_;
    std::vector<arc_type_desc_t*> filters_;
};

}  // namespace ulmtest
