// ISO 9660 images built from bytes, for the trees no tool makes: multi-extent
// files, loops, shared and deep directories, hostile names and descriptors,
// Rock Ridge relocations that lead astray. Blocks are 2048 bytes;
// descriptors start at block 16.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace isotest {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kBlock = 2048;

struct Rec {
    std::string name;  // raw name bytes ("\0" and "\1" are "." and "..")
    uint32_t extent = 0;
    uint32_t length = 0;
    uint8_t flags = 0;  // 2 directory, 0x80 more extents follow
    uint8_t unit = 0;   // file unit size (interleaving)
    std::string su;     // the system use area (Rock Ridge entries)
};

inline void both32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
        p[7 - i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

inline Bytes record(const Rec& r) {
    size_t len = 33 + r.name.size();
    if (len % 2) ++len;
    const size_t su_at = len;
    len += r.su.size() + r.su.size() % 2;
    Bytes b(len, 0);
    std::memcpy(&b[su_at], r.su.data(), r.su.size());
    b[0] = static_cast<uint8_t>(len);
    both32(&b[2], r.extent);
    both32(&b[10], r.length);
    b[25] = r.flags;
    b[26] = r.unit;
    b[28] = 1;
    b[31] = 1;
    b[32] = static_cast<uint8_t>(r.name.size());
    std::memcpy(&b[33], r.name.data(), r.name.size());
    return b;
}

// Rock Ridge entries: two letters, a length, version 1, the data.
inline std::string rr_entry(const char* sig, const std::string& data) {
    std::string e = {sig[0], sig[1], static_cast<char>(4 + data.size()), 1};
    return e + data;
}
inline std::string rr_both32(uint32_t v) {
    std::string s(8, '\0');
    both32(reinterpret_cast<uint8_t*>(&s[0]), v);
    return s;
}
// "SP" on the root's "." record: the tree carries Rock Ridge entries.
inline std::string rr_sp() { return rr_entry("SP", std::string("\xBE\xEF\0", 3)); }
inline std::string rr_nm(const std::string& name) { return rr_entry("NM", std::string(1, '\0') + name); }
// "CL": the directory relocated to `extent` stands here; "RE" hides the
// relocated directory's own record.
inline std::string rr_cl(uint32_t extent) { return rr_entry("CL", rr_both32(extent)); }
inline std::string rr_re() { return rr_entry("RE", ""); }
// "PL", on a relocated directory's "..": the directory whose "CL" leads to it.
inline std::string rr_pl(uint32_t extent) { return rr_entry("PL", rr_both32(extent)); }
// "SL": a symbolic link to `target`, one component.
inline std::string rr_sl(const std::string& target) {
    return rr_entry("SL", std::string(2, '\0') + static_cast<char>(target.size()) + target);
}

// The ISO 9660 path isoinfo -x takes for a file the module lists by its ISO
// name: the version back, and the dot before an empty extension, which the
// record holds and the listing drops ("ZERO_LEN" is "ZERO_LEN.;1").
inline std::string iso_record_path(const std::string& name) {
    const bool dotted = name.find('.', name.rfind('/') + 1) != std::string::npos;
    return "/" + name + (dotted ? "" : ".") + ";1";
}

// Big-endian UCS-2 of a list of code points, as Joliet stores names.
inline std::string ucs2(std::initializer_list<uint16_t> cps) {
    std::string s;
    for (uint16_t c : cps) {
        s.push_back(static_cast<char>(c >> 8));
        s.push_back(static_cast<char>(c & 0xFF));
    }
    return s;
}
inline std::string ucs2(const std::string& ascii) {
    std::string s;
    for (char c : ascii) {
        s.push_back(0);
        s.push_back(c);
    }
    return s;
}

class Image {
public:
    explicit Image(uint32_t blocks) : img_(static_cast<size_t>(blocks) * kBlock, 0) {}

    uint8_t* block(uint32_t b) {
        if ((static_cast<size_t>(b) + 1) * kBlock > img_.size()) img_.resize((static_cast<size_t>(b) + 1) * kBlock, 0);
        return &img_[static_cast<size_t>(b) * kBlock];
    }
    // A primary (1) or supplementary (2) descriptor; joliet adds the escape.
    void volume(uint32_t at, uint8_t type, uint32_t root_extent, uint32_t root_length, bool joliet = false) {
        uint8_t* d = block(at);
        d[0] = type;
        std::memcpy(d + 1, "CD001", 5);
        d[6] = 1;
        if (joliet) {
            d[88] = 0x25;
            d[89] = 0x2F;
            d[90] = 0x45;
        }
        d[128] = kBlock & 0xFF;
        d[129] = kBlock >> 8;
        d[130] = kBlock >> 8;
        d[131] = kBlock & 0xFF;
        Bytes root = record({std::string(1, '\0'), root_extent, root_length, 2});
        std::memcpy(d + 156, root.data(), 34);
        d[881] = 1;
    }
    void descriptor(uint32_t at, uint8_t type) {
        uint8_t* d = block(at);
        d[0] = type;
        std::memcpy(d + 1, "CD001", 5);
        d[6] = 1;
    }
    // A directory's records packed from the start of `at`, each starting a
    // new block when it would not fit; "." and ".." (with dot_su and
    // dotdot_su as their system use areas) come first when dots.
    void directory(uint32_t at, uint32_t self_len, uint32_t parent, const std::vector<Rec>& recs, bool dots = true,
                   const std::string& dot_su = "", const std::string& dotdot_su = "") {
        std::vector<Rec> all;
        if (dots) {
            all.push_back({std::string(1, '\0'), at, self_len, 2, 0, dot_su});
            all.push_back({std::string(1, '\1'), parent, kBlock, 2, 0, dotdot_su});
        }
        all.insert(all.end(), recs.begin(), recs.end());
        uint32_t b = at, off = 0;
        for (const Rec& r : all) {
            Bytes rb = record(r);
            if (off + rb.size() > kBlock) {
                ++b;
                off = 0;
            }
            std::memcpy(block(b) + off, rb.data(), rb.size());
            off += static_cast<uint32_t>(rb.size());
        }
    }
    void data(uint32_t at, const std::string& bytes) {
        block(at + static_cast<uint32_t>(bytes.size() / kBlock));
        std::memcpy(block(at), bytes.data(), bytes.size());
    }
    const Bytes& bytes() const { return img_; }

private:
    Bytes img_;
};

// The usual frame: a primary descriptor at 16 with its root at block 20 (one
// block long), the terminator at 17.
inline Image plain_image(const std::vector<Rec>& root_records, uint32_t blocks = 40) {
    Image im(blocks);
    im.volume(16, 1, 20, kBlock);
    im.descriptor(17, 255);
    im.directory(20, kBlock, 20, root_records);
    return im;
}

}  // namespace isotest
