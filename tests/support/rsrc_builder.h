// Builds resource sections by hand: directories, entries, data entries and
// names at chosen section offsets, so tests can make trees no resource
// compiler writes (loops, oversized or cut directories, slack behind the last
// resource), and wraps a section into a small program image.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/pe_builder.h"

namespace ulmtest {

class RsrcBuilder {
public:
    // The section's virtual address; data entries give addresses from it.
    static constexpr uint32_t kVa = 0x3000;
    static constexpr uint32_t kRaw = 0x400;  // raw offset of the section in the image

    explicit RsrcBuilder(size_t size) : sec_(size, 0) {}

    std::vector<uint8_t>& bytes() { return sec_; }

    // A directory header at `at` with its entry counts; entries follow at at + 16.
    void dir(uint32_t at, uint16_t named, uint16_t ids) {
        put(at + 12, named, 2);
        put(at + 14, ids, 2);
    }
    // Entry i of the directory at `dir_at`.
    void entry(uint32_t dir_at, uint32_t i, uint32_t name_field, uint32_t offset_field) {
        put(dir_at + 16 + 8 * i, name_field, 4);
        put(dir_at + 16 + 8 * i + 4, offset_field, 4);
    }
    void subdir(uint32_t dir_at, uint32_t i, uint32_t name_field, uint32_t target) {
        entry(dir_at, i, name_field, target | 0x80000000u);
    }
    // A data entry at `at` whose data stands at section offset data_at.
    void data(uint32_t at, uint32_t data_at, uint32_t size) {
        put(at, kVa + data_at, 4);
        put(at + 4, size, 4);
    }
    // A u16-counted UTF-16LE name from ASCII text; answers the name field.
    uint32_t name(uint32_t at, const std::string& text) {
        put(at, text.size(), 2);
        for (size_t i = 0; i < text.size(); ++i) put(at + 2 + 2 * i, uint8_t(text[i]), 2);
        return at | 0x80000000u;
    }
    void bytes_at(uint32_t at, const std::vector<uint8_t>& b) {
        if (sec_.size() < at + b.size()) sec_.resize(at + b.size(), 0);
        std::memcpy(sec_.data() + at, b.data(), b.size());
    }
    void put(size_t at, uint64_t v, int width) { pe_put(sec_, at, v, width); }

    // A program image with a ".text" section and this one as ".rsrc" (raw
    // size = the section's length unless given), the file ending with it.
    std::vector<uint8_t> image(uint32_t raw_size = 0) const {
        PeSpec s;
        const uint32_t raw = raw_size ? raw_size : uint32_t(sec_.size());
        s.sections = {PeSection{".text", 0x1000, 0x200, 0x200, 0x200}, PeSection{".rsrc", kVa, raw, kRaw, raw}};
        std::vector<uint8_t> b = make_pe(s);
        if (b.size() < kRaw + sec_.size()) b.resize(kRaw + sec_.size(), 0);
        std::memcpy(b.data() + kRaw, sec_.data(), sec_.size());
        return b;
    }

private:
    std::vector<uint8_t> sec_;
};

// One leaf of the usual type / name / language tree.
struct RsrcLeaf {
    uint32_t type;
    uint32_t id;            // used when name is empty
    std::string name;
    std::vector<uint8_t> data;
};

// The usual three-level tree: one type directory per leaf (types may repeat),
// one name entry, one language entry; names and data behind the directories.
// `slack` bytes of zeros follow the last resource inside the section; *end
// receives the section offset where the last leaf's data ends.
inline RsrcBuilder rsrc_tree(const std::vector<RsrcLeaf>& leaves, uint32_t slack = 0, uint32_t* end = nullptr) {
    const uint32_t n = uint32_t(leaves.size());
    const uint32_t root = 0, type_dirs = 16 + 8 * n;
    const uint32_t name_dirs = type_dirs + 24 * n, data_entries = name_dirs + 24 * n;
    uint32_t names = data_entries + 16 * n;
    uint32_t size = names;
    for (const RsrcLeaf& l : leaves) size += 2 + 2 * uint32_t(l.name.size());
    size = (size + 7) & ~7u;
    uint32_t data_at = size;
    for (const RsrcLeaf& l : leaves) size += (uint32_t(l.data.size()) + 7) & ~7u;
    RsrcBuilder b(size + slack);
    b.dir(root, 0, uint16_t(n));
    for (uint32_t i = 0; i < n; ++i) {
        const RsrcLeaf& l = leaves[i];
        b.subdir(root, i, l.type, type_dirs + 24 * i);
        b.dir(type_dirs + 24 * i, 0, 1);
        uint32_t name_field = l.id;
        if (!l.name.empty()) {
            name_field = b.name(names, l.name);
            names += 2 + 2 * uint32_t(l.name.size());
        }
        b.subdir(type_dirs + 24 * i, 0, name_field, name_dirs + 24 * i);
        b.dir(name_dirs + 24 * i, 0, 1);
        b.entry(name_dirs + 24 * i, 0, 1033, data_entries + 16 * i);
        b.data(data_entries + 16 * i, data_at, uint32_t(l.data.size()));
        b.bytes_at(data_at, l.data);
        if (end) *end = data_at + uint32_t(l.data.size());
        data_at += (uint32_t(l.data.size()) + 7) & ~7u;
    }
    return b;
}

}  // namespace ulmtest
