// Builds ZIP archives byte by byte for the cases no tool makes: damaged and
// hostile directories, other disks, odd names, overlapping members.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/deflate_raw.h"

namespace ziptest {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put32(Bytes& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
inline void put64(Bytes& b, uint64_t v) {
    put32(b, static_cast<uint32_t>(v));
    put32(b, static_cast<uint32_t>(v >> 32));
}
inline void append(Bytes& b, const Bytes& x) { b.insert(b.end(), x.begin(), x.end()); }
inline void append(Bytes& b, const std::string& x) { b.insert(b.end(), x.begin(), x.end()); }
using ulmtest::bytes_of;

using ulmtest::deflate_raw;

// Where the first central directory entry (PK 1 2) stands; 0 when none does.
inline size_t first_central_entry(const Bytes& b) {
    for (size_t i = 0; i + 4 <= b.size(); ++i)
        if (b[i] == 'P' && b[i + 1] == 'K' && b[i + 2] == 1 && b[i + 3] == 2) return i;
    return 0;
}

inline uint32_t crc_of(const Bytes& b) { return static_cast<uint32_t>(crc32(0, b.data(), static_cast<uInt>(b.size()))); }

struct Member {
    std::string name;
    Bytes data;        // as stored in the archive (already compressed)
    uint16_t method = 0;
    uint64_t usize = 0;
    uint32_t crc = 0;
    uint16_t flags = 0;
    uint16_t made_by = 0x031E;  // Unix, 3.0
    uint32_t disk = 0;
    // Overrides of the local header; empty / max mean "as the central entry".
    std::string local_name;
    bool has_local_name = false;
    int32_t local_method = -1;
    int32_t local_flags = -1;
    uint64_t local_csize = UINT64_MAX;
    uint64_t local_usize = UINT64_MAX;
    int64_t local_crc = -1;
    Bytes central_extra, local_extra;
    uint64_t central_csize = UINT64_MAX;  // override of the central entry's csize
    uint64_t central_usize = UINT64_MAX;
    Bytes trailer;  // after the data: a data descriptor

    static Member stored(const std::string& n, const Bytes& d) {
        Member m;
        m.name = n;
        m.data = d;
        m.usize = d.size();
        m.crc = crc_of(d);
        return m;
    }
    static Member deflated(const std::string& n, const Bytes& d) {
        Member m;
        m.name = n;
        m.data = deflate_raw(d);
        m.method = 8;
        m.usize = d.size();
        m.crc = crc_of(d);
        return m;
    }
};

inline Bytes local_header(const Member& m) {
    Bytes b;
    const std::string& nm = m.has_local_name ? m.local_name : m.name;
    put32(b, 0x04034B50);
    put16(b, 20);
    put16(b, m.local_flags >= 0 ? static_cast<uint32_t>(m.local_flags) : m.flags);
    put16(b, m.local_method >= 0 ? static_cast<uint32_t>(m.local_method) : m.method);
    put16(b, 0);
    put16(b, 0x5821);
    put32(b, m.local_crc >= 0 ? static_cast<uint32_t>(m.local_crc) : m.crc);
    put32(b, static_cast<uint32_t>(m.local_csize != UINT64_MAX ? m.local_csize : m.data.size()));
    put32(b, static_cast<uint32_t>(m.local_usize != UINT64_MAX ? m.local_usize : m.usize));
    put16(b, static_cast<uint32_t>(nm.size()));
    put16(b, static_cast<uint32_t>(m.local_extra.size()));
    append(b, nm);
    append(b, m.local_extra);
    return b;
}

class Builder {
public:
    Bytes bytes;

    // Local header and data; the central entry is recorded for finish().
    size_t add(const Member& m) {
        size_t off = bytes.size();
        append(bytes, local_header(m));
        append(bytes, m.data);
        append(bytes, m.trailer);
        entries_.push_back({m, off});
        return entries_.size() - 1;
    }
    // A central entry only, pointing at `offset`.
    void add_central(const Member& m, uint64_t offset) { entries_.push_back({m, offset}); }
    void raw(const Bytes& b) { append(bytes, b); }

    struct End {
        uint32_t disk = 0, cd_disk = 0;
        int64_t entries = -1;    // -1: the count of entries
        int64_t cd_offset = -1;  // -1: where the directory is
        std::string comment;
    };
    Bytes finish() { return finish(End{}); }
    Bytes finish(const End& e) {
        size_t cd = bytes.size();
        for (auto& [m, off] : entries_) {
            put32(bytes, 0x02014B50);
            put16(bytes, m.made_by);
            put16(bytes, 20);
            put16(bytes, m.flags);
            put16(bytes, m.method);
            put16(bytes, 0);
            put16(bytes, 0x5821);
            put32(bytes, m.crc);
            put32(bytes, static_cast<uint32_t>(m.central_csize != UINT64_MAX ? m.central_csize : m.data.size()));
            put32(bytes, static_cast<uint32_t>(m.central_usize != UINT64_MAX ? m.central_usize : m.usize));
            put16(bytes, static_cast<uint32_t>(m.name.size()));
            put16(bytes, static_cast<uint32_t>(m.central_extra.size()));
            put16(bytes, 0);
            put16(bytes, m.disk);
            put16(bytes, 0);
            put32(bytes, 0);
            put32(bytes, static_cast<uint32_t>(off));
            append(bytes, m.name);
            append(bytes, m.central_extra);
        }
        size_t cd_size = bytes.size() - cd;
        uint32_t n = static_cast<uint32_t>(e.entries >= 0 ? e.entries : static_cast<int64_t>(entries_.size()));
        put32(bytes, 0x06054B50);
        put16(bytes, e.disk);
        put16(bytes, e.cd_disk);
        put16(bytes, n);
        put16(bytes, n);
        put32(bytes, static_cast<uint32_t>(cd_size));
        put32(bytes, static_cast<uint32_t>(e.cd_offset >= 0 ? e.cd_offset : static_cast<int64_t>(cd)));
        put16(bytes, static_cast<uint32_t>(e.comment.size()));
        append(bytes, e.comment);
        return bytes;
    }

private:
    std::vector<std::pair<Member, uint64_t>> entries_;
};

// A whole archive of one member.
inline Bytes archive_of(const Member& m) {
    Builder b;
    b.add(m);
    return b.finish();
}

// Bits least-significant first, values given whole: the bit order of
// deflate and of the PKWARE methods before it.
class LsbWriter {
public:
    Bytes out;
    void put(uint32_t v, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) {
            if (nbits_ == 0) out.push_back(0);
            out.back() |= static_cast<uint8_t>(((v >> i) & 1) << nbits_);
            nbits_ = (nbits_ + 1) & 7;
        }
    }
    // A prefix code, its most significant bit first.
    void code(uint32_t c, uint32_t len) {
        for (uint32_t i = len; i-- > 0;) put((c >> i) & 1, 1);
    }
    // The next bits start a new byte.
    void align() { nbits_ = 0; }
    void byte(uint8_t b) {
        align();
        out.push_back(b);
    }

private:
    uint32_t nbits_ = 0;
};

// Deflate blocks by hand, for streams no compressor writes: fixed-code
// blocks with chosen symbols, stored blocks with a bad NLEN.
class BitWriter : public LsbWriter {
public:
    // Fixed-code symbols.
    void fixed_litlen(uint32_t sym) {
        if (sym < 144) code(0x30 + sym, 8);
        else if (sym < 256) code(0x190 + sym - 144, 9);
        else if (sym < 280) code(sym - 256, 7);
        else code(0xC0 + sym - 280, 8);
    }
    void fixed_dist(uint32_t sym) { code(sym, 5); }
    // A stored block holding `bytes` (at most 65,535), NLEN its LEN's complement.
    void stored(const std::vector<uint8_t>& bytes, bool last) {
        put(last, 1);
        put(0, 2);
        align();
        put16(out, static_cast<uint32_t>(bytes.size()));
        put16(out, ~static_cast<uint32_t>(bytes.size()) & 0xFFFF);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    // The header of a fixed-code block; its symbols follow.
    void fixed_header(bool last) {
        put(last, 1);
        put(1, 2);
    }
};

}  // namespace ziptest
