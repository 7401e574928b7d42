// Drives the cabinet reader directly, the way the archive handle does: a
// handle built by hand over bytes in memory, listing by saved positions, and
// extraction of listed members into memory. Also runs the peer (cabextract)
// for comparisons.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/format.h"
#include "core/handle.h"
#include "abi.h"
#include "packages/cab/cab.h"
#include "support/direct_host.h"

namespace cabtest {


struct Listed {
    arc_member_t member;
    int status;
};

class CabHarness {
public:
    explicit CabHarness(const std::vector<uint8_t>& bytes, uint32_t type = ARCTYPE_CAB);
    ~CabHarness();
    CabHarness(const CabHarness&) = delete;
    CabHarness& operator=(const CabHarness&) = delete;

    std::vector<Listed> list(int* end_status = nullptr);
    // Extracts a listed member; the bytes written go to *out.
    int extract(const Listed& l, std::vector<uint8_t>* out);
    // Lists, then extracts every member in listing order: name -> bytes.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> extract_all(std::vector<int>* codes = nullptr);

    ulmtest::DirectHost& dh() { return dh_; }
    arc_handle_t* handle() { return h_.get(); }

private:
    ulmtest::DirectHost dh_;
    std::unique_ptr<arc_handle_t> h_;
    std::unique_ptr<arc_status_t> st_;
    std::unique_ptr<arc_member_t> m_;
    arc_member_node_t node_{};
};

// The peer's extraction of a cabinet: relative path -> bytes; empty when the
// peer is missing. *ok receives whether it reported success.
std::map<std::string, std::vector<uint8_t>> peer_extract(const std::string& path, bool* ok = nullptr);
bool peer_available();
// The member name with '/' for '\', as the peer writes it.
std::string peer_name(const std::string& name);

}  // namespace cabtest
