// Drives one format row directly, the way the core's handle does: a handle
// built by hand over bytes in memory (ulmtest::HandHandle), listing
// through the row's next_entry with the saved-position protocol, and
// extraction framed by progress begin and end.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/format.h"
#include "host/test_host.h"
#include "support/hand_handle.h"
#include "support/module_env.h"

namespace pkgtest {

struct Listed {
    arc_member_t m{};
    int status = 0;
    std::string name() const { return m.name; }
};

class Harness {
public:
    Harness(const arc_format_t* fmt, const std::vector<uint8_t>& bytes, const char* name = "input");
    ~Harness();
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    ulmhost::TestHost& host() { return host_; }
    arc_handle_t* handle() { return &h_; }

    // One listing step; the member's copy and the status through the out
    // parameters. first restarts the listing as the core's first_member does.
    bool step(bool first, Listed* out, int* status);
    // Every member, and the status of the final call.
    std::vector<Listed> list(int* end_status = nullptr, size_t cap = 100000);
    // Extracts a listed member; the output bytes in *out.
    int extract(const Listed& l, std::vector<uint8_t>* out);
    // Lists and extracts every member.
    struct Item {
        Listed l;
        int rc = 0;
        std::vector<uint8_t> bytes;
    };
    std::vector<Item> extract_all(int* end_status = nullptr);

private:
    const arc_format_t* fmt_;
    ulmtest::HandHandle hand_;
    ulmhost::TestHost& host_ = hand_.host;
    arc_handle_t& h_ = hand_.h;
    arc_status_t& status_ = hand_.status;
    arc_member_t& member_ = hand_.m;
};

using ulmtest::fixture_bytes;

}  // namespace pkgtest
