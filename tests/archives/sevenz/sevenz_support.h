// Test support for the 7-Zip reader: a handle built by hand around the
// test host (so the reader runs without the archive core), the expected
// members of the fixtures, and a writer of small archives from bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "archives/sevenz/sevenz.h"
#include "host/test_host.h"
#include "support/hand_handle.h"

namespace sztest {

using Bytes = std::vector<uint8_t>;

struct Listed {
    std::string name;
    uint64_t kind = 0, size = 0, offset = 0;
    uint32_t flags = 0;
    int status = 0;  // the status the member is listed with
};

// One archive handle over bytes in memory (ulmtest::HandHandle), with the
// 7-Zip state made as the core makes it at open. Checks at the end that
// nothing is left allocated.
class Handle {
public:
    explicit Handle(const Bytes& bytes, uint32_t type = ARCTYPE_7Z);
    ~Handle();
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    ulmhost::TestHost& host() { return host_; }
    arc_handle_t* handle() { return &h_; }
    sevenz_archive_t* archive() {
        auto* hs = static_cast<sevenz_extract_state_t*>(h_.state);
        return hs ? hs->archive : nullptr;
    }

    // Lists from the start; *status receives the status of the last call.
    std::vector<Listed> list(int* status = nullptr);
    // Steps the listing to member `index`: onward from the current member
    // when it lies ahead (as a host lists and extracts in turn), else from
    // a fresh listing.
    bool select(uint64_t index);
    // A folder memory cap for the archive of every listing from now on.
    void set_memory_cap(uint64_t cap) { memory_cap_ = cap; }
    // Extracts the member the listing stands on.
    int extract(Bytes* out);
    // select + extract.
    int extract_at(uint64_t index, Bytes* out);
    int last_status() const { return st_.last_error; }

private:
    ulmtest::HandHandle hand_;
    ulmhost::TestHost& host_ = hand_.host;
    arc_handle_t& h_ = hand_.h;
    arc_status_t& st_ = hand_.status;
    arc_member_t& m_ = hand_.m;
    int64_t saved_ = 0;
    int64_t current_ = -1;
    uint64_t memory_cap_ = 0;
};

// The members 7zz extracts from each fixture (tests/fixtures/sevenz/expected.txt).
struct Expected {
    std::string name;
    bool dir = false;
    uint64_t size = 0;
    uint32_t crc = 0;
};
std::map<std::string, std::vector<Expected>> expected_members();
Bytes fixture_bytes(const std::string& name);
uint32_t crc_of(const Bytes& b);

// ---- Writing archives from bytes ----------------------------------------------
void put_num(Bytes& b, uint64_t v);
// A 7z number in its two-byte form (v below 0x4000), so its length is fixed.
void put_num2(Bytes& b, uint64_t v);
void put(Bytes& b, std::initializer_list<uint8_t> bytes);
void put(Bytes& b, const Bytes& bytes);
// Signature header, then the packed data, then the header.
Bytes make_archive(const Bytes& packed, const Bytes& header, uint8_t minor = 4);
// Stores the start header's CRC again, after a test changed its bytes 12 to
// 31 (next header offset, size or CRC) to reach what lies behind the check.
void reseal_start_header(Bytes& archive);
// The next header of an archive 7zz wrote, and a copy of the archive with
// another in its place, both CRCs stored again for it, so that a test reaches
// the parser behind them.
Bytes next_header(const Bytes& archive);
Bytes with_next_header(const Bytes& archive, const Bytes& header);
// Signature header, then the header, then the packed data: header(pack_pos)
// must give a header of the same length for every pack_pos (use put_num2).
Bytes make_archive_header_first(const Bytes& packed, const std::function<Bytes(uint64_t)>& header);

struct CoderPlan {
    uint64_t method;
    Bytes props;
    uint64_t ins = 1, outs = 1;
};
struct FolderPlan {
    std::vector<CoderPlan> coders;
    std::vector<std::pair<uint64_t, uint64_t>> binds;  // (in, out)
    std::vector<uint64_t> packed;                      // listed when more than one
    std::vector<uint64_t> unpack;                      // one per out stream
};
void put_folder(Bytes& b, const FolderPlan& f);
// A whole header: one pack-info block, the folders, one file per folder
// (named f0, f1, ...), no substreams block beyond the counts of 1.
Bytes simple_header(uint64_t pack_pos, const std::vector<uint64_t>& pack_sizes, const std::vector<FolderPlan>& folders);

// "The quick brown fox jumps over the lazy dog. " 20 times, as raw LZMA
// (lc 3, lp 0, pb 2, end marker) made by Python's lzma module.
extern const Bytes kFoxLzma;
Bytes fox_text();
Bytes lzma_props(uint32_t dict);

}  // namespace sztest
