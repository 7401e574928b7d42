// Drives the ZIP reader through its format row with a hand-made archive
// handle, the way the member and extraction dispatchers do: the first call
// rewinds and passes first = 1, later calls seek back to where the previous
// member left the file, extraction is framed by progress begin and end.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archives/zip/zip.h"
#include "core/format.h"
#include "core/type_rows.h"
#include "core/progress.h"
#include "host/test_host.h"
#include "abi.h"
#include "support/module_env.h"

namespace ziptest {

// A committed ZIP fixture, and what the tools extract of one of its members.
inline std::vector<uint8_t> fixture_bytes(const std::string& name) { return ulmtest::fixture_bytes("zip/" + name); }
inline std::vector<uint8_t> expected_bytes(const std::string& member) {
    return ulmtest::fixture_bytes("zip/expected/" + member);
}

struct Entry {
    std::string name;
    uint64_t size = 0, packed = 0;
    uint64_t kind = 0;
    uint32_t flags = 0;
    uint32_t crc = 0;
    int status = 0;
};

class Harness {
public:
    explicit Harness(uint32_t type = ARCTYPE_ZIP) : type_(type) {}
    // Every test that uses a harness also checks that the reader left no
    // allocation live.
    ~Harness() {
        close();
        EXPECT_EQ(host_.live_allocations(), 0u) << "allocations left live";
    }

    ulmhost::TestHost& host() { return host_; }
    arc_handle_t& handle() { return h_; }
    arc_member_t& member() { return m_; }
    zip_state_t* state() { return static_cast<zip_state_t*>(h_.state); }

    // Opens bytes held in memory; false when the row's set-up fails.
    bool open(const std::vector<uint8_t>& bytes) {
        if (host_ctx_init(&h_.ctx, host_.core(), host_.handle()) != 0) return false;
        h_.ctx.progress.step = PROGRESS_DEFAULT_STEP;
        file_ = host_.open_memory(bytes);
        h_.file = file_;
        arc_handle_set_size(&h_, bytes.size(), true);
        h_.type = type_;
        h_.status = &status_;
        row_ = arc_format_for(type_);
        if (!row_) return false;
        if (row_->create && row_->create(&h_) != ARCERR_OK) return false;
        m_.owner = &h_;
        if (row_->prestate_create && row_->prestate_create(&h_, &m_) != ARCERR_OK) return false;
        return true;
    }

    void close() {
        if (!row_) return;
        if (row_->prestate_free && m_.prestate) row_->prestate_free(m_.prestate, &h_.ctx);
        m_.prestate = nullptr;
        if (row_->free) row_->free(&h_);
        host_.close(file_);
        file_ = nullptr;
        row_ = nullptr;
    }

    // One listing step; false at the end. *status receives the lister's code.
    bool next(bool first, int* status = nullptr) {
        void* pre = m_.prestate;
        m_ = arc_member_t{};
        m_.prestate = pre;
        m_.owner = &h_;
        status_.last_error = 0;
        host_fseek(h_.file, first ? 0 : saved_, 0, &h_.ctx);
        int r = row_->next_entry ? row_->next_entry(&h_, &m_, first ? 1 : 0) : 0;
        if (status) *status = status_.last_error;
        if (!r) return false;
        saved_ = host_ftell(h_.file, &h_.ctx);
        m_.index = first ? 0 : index_ + 1;
        index_ = m_.index;
        return true;
    }

    Entry entry() const {
        Entry e;
        e.name = m_.name;
        e.size = m_.size;
        e.packed = m_.packed;
        e.kind = m_.kind;
        e.flags = m_.flags;
        e.crc = static_cast<uint32_t>(m_.crc);
        e.status = status_.last_error;
        return e;
    }

    std::vector<Entry> list(int* end_status = nullptr) {
        std::vector<Entry> out;
        int st = 0;
        for (bool first = true; next(first, &st); first = false) {
            out.push_back(entry());
            if (out.size() > 100000) break;
        }
        if (end_status) *end_status = st;
        return out;
    }

    // Extracts the current member into memory, as the extraction dispatcher does.
    int extract(std::vector<uint8_t>* bytes, int64_t limit = 0) {
        ulmhost::HostFile* out = host_.open_memory_out();
        h_.ctx.progress.limit = limit;
        progress_begin(&h_.ctx.progress, m_.size);
        int rc = row_->extract(&h_, &m_, out);
        progress_end(&h_.ctx.progress);
        if (bytes) *bytes = *out->mem;
        host_.close(out);
        return rc;
    }

    struct Extracted {
        Entry entry;
        int rc = 0;
        std::vector<uint8_t> bytes;
    };
    std::vector<Extracted> extract_all(int* end_status = nullptr, int64_t limit = 0) {
        std::vector<Extracted> out;
        int st = 0;
        for (bool first = true; next(first, &st); first = false) {
            Extracted x;
            x.entry = entry();
            x.rc = (m_.kind & ARCKIND_DIR) ? 0 : extract(&x.bytes, limit);
            out.push_back(std::move(x));
            if (out.size() > 100000) break;
        }
        if (end_status) *end_status = st;
        return out;
    }

private:
    uint32_t type_;
    ulmhost::TestHost host_;
    arc_handle_t h_{};
    arc_status_t status_{};
    arc_member_t m_{};
    ulmhost::HostFile* file_ = nullptr;
    const arc_format_t* row_ = nullptr;
    int64_t saved_ = 0;
    uint64_t index_ = 0;
};

}  // namespace ziptest
