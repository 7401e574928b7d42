// A rig for driving the archive handle in-process with rows and program-pass
// walkers of the test's own (arc_open_with), over a counting test host.
//
// The test container ("TREC"): the magic, then records of
//   u8 name length, name, u32 data size (LE), u8 flags, data.
// Record flags: REC_SOLID (member carries ARCFLAG_CACHE; its bytes are coded
// with a key stream that runs through all solid members, so they decode only
// after every earlier solid member was decoded once, in order), REC_REWIND (the lister leaves the file at position 0 after it),
// REC_SOFT (status 100 with the member), REC_DIR (a directory).
// The lister tells the start of a listing by position 0, as many real ones do.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/dispatch.h"
#include "core/handle.h"
#include "core/instance.h"
#include "core/progress.h"
#include "host/test_host.h"
#include "abi.h"

namespace rig {

enum : uint8_t { REC_SOLID = 1, REC_REWIND = 2, REC_SOFT = 4, REC_DIR = 8 };

struct Rec {
    std::string name;
    std::string data;  // plain bytes
    uint8_t flags = 0;
};

inline uint8_t key_byte(uint64_t pos) { return static_cast<uint8_t>(pos * 7 + 3); }

inline std::vector<uint8_t> trec(const std::vector<Rec>& recs) {
    std::vector<uint8_t> out = {'T', 'R', 'E', 'C'};
    uint64_t key = 0;
    for (const Rec& r : recs) {
        out.push_back(static_cast<uint8_t>(r.name.size()));
        out.insert(out.end(), r.name.begin(), r.name.end());
        uint32_t n = static_cast<uint32_t>(r.data.size());
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
        out.push_back(r.flags);
        for (char c : r.data) {
            uint8_t plain = static_cast<uint8_t>(c);
            if (r.flags & REC_SOLID) {
                out.push_back(plain ^ key_byte(key++));
            } else {
                out.push_back(plain);
            }
        }
    }
    return out;
}

// ---- The TREC row --------------------------------------------------------------

inline bool read_exact(arc_handle_t* h, void* buf, uint64_t n) {
    return host_fread(buf, 1, n, h->file, &h->ctx) == n;
}

inline int trec_next(arc_handle_t* h, arc_member_t* m, int) {
    arc_status_t* st = h->status;
    if (host_ftell(h->file, &h->ctx) == 0) {
        char magic[4];
        if (!read_exact(h, magic, 4) || std::memcmp(magic, "TREC", 4) != 0) {
            st->last_error = ARCERR_BAD_FORMAT;
            return 0;
        }
    }
    uint8_t name_len;
    if (!read_exact(h, &name_len, 1)) {
        st->last_error = ARCERR_OK;  // the end
        return 0;
    }
    uint8_t size_le[4], flags;
    if (!read_exact(h, m->name, name_len) || !read_exact(h, size_le, 4) || !read_exact(h, &flags, 1)) {
        st->last_error = ARCERR_UNEXPECTED_EOF;
        return 0;
    }
    m->name[name_len] = 0;
    uint64_t size = size_le[0] | size_le[1] << 8 | size_le[2] << 16 | static_cast<uint64_t>(size_le[3]) << 24;
    int64_t at = host_ftell(h->file, &h->ctx);
    uint64_t file_size = 0;
    if (host_fsize(h->file, &file_size, &h->ctx) && file_size - static_cast<uint64_t>(at) < size) {
        st->last_error = ARCERR_UNEXPECTED_EOF;
        return 0;
    }
    m->size = m->packed = size;
    m->offset = static_cast<uint64_t>(at);
    m->kind = (flags & REC_DIR) ? ARCKIND_DIR : ARCKIND_FILE;
    m->flags = (flags & REC_SOLID) ? ARCFLAG_CACHE : 0;
    m->fmt_value = flags;
    host_fseek(h->file, (flags & REC_REWIND) ? 0 : at + static_cast<int64_t>(size), 0, &h->ctx);
    st->last_error = (flags & REC_SOFT) ? ARCERR_MALFORMED_HEADER : ARCERR_OK;
    return 1;
}

// Reads a member's stored bytes, decoding solid ones at key stream position *key.
inline bool trec_decode(arc_handle_t* h, const arc_member_t* m, uint64_t* key, std::vector<uint8_t>* plain) {
    std::vector<uint8_t> stored(m->size);
    if (host_fseek(h->file, static_cast<int64_t>(m->offset), 0, &h->ctx) != 0) return false;
    if (m->size && !read_exact(h, stored.data(), m->size)) return false;
    plain->clear();
    for (uint8_t b : stored) {
        if (m->flags & ARCFLAG_CACHE) {
            plain->push_back(b ^ key_byte((*key)++));
        } else {
            plain->push_back(b);
        }
    }
    return true;
}

// Writes in chunks of 4 bytes, charging each to the handle's progress.
inline int write_charged(arc_handle_t* h, const std::vector<uint8_t>& bytes, host_file_t* out) {
    for (uint64_t i = 0; i < bytes.size(); i += 4) {
        uint64_t n = std::min<uint64_t>(4, bytes.size() - i);
        if (host_fwrite(bytes.data() + i, 1, n, out, &h->ctx) != n) return ARCERR_WRITE;
        int rc = progress_add(&h->ctx.progress, n, 0, 0);
        if (rc != 0) return progress_result_to_arcerr(rc);
    }
    return ARCERR_OK;
}

// A solid member is decoded after every cached member listed before it, as a
// solid extractor replays its run.
inline int trec_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    uint64_t key = 0;
    std::vector<uint8_t> plain;
    if (m->flags & ARCFLAG_CACHE) {
        for (arc_member_node_t* n = h->cache_head; n && n->member.index != m->index; n = n->next)
            if (!trec_decode(h, &n->member, &key, &plain)) return ARCERR_READ;
    }
    if (!trec_decode(h, m, &key, &plain)) return ARCERR_READ;
    return write_charged(h, plain, out);
}

inline const arc_format_t kTrec = {nullptr, nullptr, nullptr, nullptr, trec_next, trec_extract};

// ---- A lister that goes on by its own state and leaves the file at 0 -------------

// Members "s0", "s1", "s2" at offsets 10, 20, 30; a counter kept as lister
// state in the status record, left for the frame to free.
inline int counted_next(arc_handle_t* h, arc_member_t* m, int first) {
    arc_status_t* st = h->status;
    if (first || !st->lister_state) {
        host_free(st->lister_state, &h->ctx);
        st->lister_state = host_calloc(1, sizeof(uint32_t), &h->ctx);
        if (!st->lister_state) {
            st->last_error = ARCERR_NO_MEMORY;
            return 0;
        }
    }
    auto* n = static_cast<uint32_t*>(st->lister_state);
    st->last_error = ARCERR_OK;
    host_rewind(h->file, &h->ctx);
    if (*n >= 3) return 0;
    std::snprintf(m->name, sizeof m->name, "s%u", *n);
    m->kind = ARCKIND_FILE;
    m->offset = 10 * (*n + 1);
    m->size = 1;
    ++*n;
    return 1;
}

inline const arc_format_t kCounted = {nullptr, nullptr, nullptr, nullptr, counted_next, nullptr};

// Looks up the same row for every type id.
template <const arc_format_t* Row>
const arc_format_t* only(uint32_t) {
    return Row;
}
inline const arc_format_t* none(uint32_t) { return nullptr; }

// ---- The fixture ----------------------------------------------------------------

struct Listed {
    std::string name;
    uint64_t kind = 0, index = 0;
    uint32_t flags = 0;
    int status = 0;
};

class HandleRig : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(host_ctx_init(&ctx_, host_.core(), host_.handle()), 0);
        inst_.ctx = ctx_;
        inst_.embedded_limit = ARC_EMBEDDED_DEFAULT_LIMIT;
    }
    void TearDown() override {
        for (arc_handle_t* h : open_) arc_close(h);
        for (ulmhost::HostFile* f : files_) host_.close(f);
        EXPECT_EQ(host_.live_allocations(), 0u) << "allocations left live";
    }

    arc_handle_t* open(const std::vector<uint8_t>& bytes, uint32_t type, arc_format_lookup_fn rows,
                       const arc_pe_ops_t* pe = nullptr, int* err = nullptr, const arc_open_opts_t* opts = nullptr,
                       const char* name = "input") {
        ulmhost::HostFile* f = host_.open_memory(bytes);
        files_.push_back(f);
        int e = -1;
        uint32_t t = type;
        arc_dispatch_t d{rows, pe};
        arc_handle_t* h = arc_open_with(&d, &ctx_, &inst_, f, name, nullptr, err ? err : &e, &t, opts);
        if (h) open_.push_back(h);
        return h;
    }
    void close(arc_handle_t* h) {
        for (auto it = open_.begin(); it != open_.end(); ++it)
            if (*it == h) {
                open_.erase(it);
                break;
            }
        EXPECT_EQ(arc_close(h), 0);
    }

    std::vector<Listed> list(arc_handle_t* h, int* end = nullptr, size_t limit = 100) {
        std::vector<Listed> out;
        int err = -1;
        for (arc_member_t* m = arc_first_member(h, &err); m; m = arc_next_member(h, &err)) {
            out.push_back({m->name, m->kind, m->index, m->flags, err});
            if (out.size() >= limit) break;
        }
        if (end) *end = err;
        return out;
    }

    // Lists up to member `index` and extracts it into memory.
    int extract(arc_handle_t* h, uint64_t index, std::string* bytes) {
        int err = 0;
        arc_member_t* m = arc_first_member(h, &err);
        for (uint64_t i = 0; m && i < index; ++i) m = arc_next_member(h, &err);
        if (!m) return -1;
        return extract_current(h, m, bytes);
    }
    int extract_current(arc_handle_t* h, arc_member_t* m, std::string* bytes) {
        ulmhost::HostFile* out = host_.open_memory_out();
        int rc = arc_extract_to_file(h, m, out);
        if (bytes) bytes->assign(out->mem->begin(), out->mem->end());
        host_.close(out);
        return rc;
    }

    static std::vector<std::string> names(const std::vector<Listed>& v) {
        std::vector<std::string> out;
        for (const Listed& l : v) out.push_back(l.name);
        return out;
    }

    ulmhost::TestHost host_;
    host_ctx_t ctx_{};
    arc_instance_t inst_{};
    std::vector<arc_handle_t*> open_;
    std::vector<ulmhost::HostFile*> files_;
};

}  // namespace rig
