// Builds small Windows program images by hand: a DOS header, the PE headers
// and a section table, with room for data behind the image (the overlay).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ulmtest {

struct PeSection {
    std::string name;
    uint32_t virtual_address = 0x1000;
    uint32_t virtual_size = 0x200;
    uint32_t raw_offset = 0x200;
    uint32_t raw_size = 0x200;
};

struct PeSpec {
    bool plus = false;          // PE32+ (magic 0x20B)
    uint16_t optional_size = 0; // 0: the size of the standard fields and 16 directories
    uint16_t machine = 0x14C;
    uint64_t image_base = 0x400000;
    std::vector<PeSection> sections = {PeSection{".text"}};
    uint64_t min_size = 0;      // the file is at least this long
};

inline void pe_put(std::vector<uint8_t>& b, size_t at, uint64_t v, int width) {
    if (b.size() < at + width) b.resize(at + width, 0);
    for (int i = 0; i < width; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// The image's new header stands at 64; the section table follows the
// optional header; the file is long enough for every section's raw data.
inline std::vector<uint8_t> make_pe(const PeSpec& s) {
    std::vector<uint8_t> b(64, 0);
    b[0] = 'M';
    b[1] = 'Z';
    pe_put(b, 8, 4, 2);     // header paragraphs
    pe_put(b, 24, 0x40, 2); // relocation table at 64: not a plain DOS program
    pe_put(b, 60, 64, 4);   // e_lfanew
    const size_t pe = 64;
    uint16_t opt = s.optional_size ? s.optional_size : (s.plus ? 240 : 224);
    b.resize(pe + 24 + opt, 0);
    std::memcpy(b.data() + pe, "PE\0\0", 4);
    pe_put(b, pe + 4, s.machine, 2);
    pe_put(b, pe + 6, s.sections.size(), 2);
    pe_put(b, pe + 20, opt, 2);
    pe_put(b, pe + 22, 0x102, 2);
    pe_put(b, pe + 24, s.plus ? 0x20B : 0x10B, 2);
    b[pe + 26] = 14;                       // linker version
    pe_put(b, pe + 28, 0x1234, 4);         // size of code
    pe_put(b, pe + 40, 0x1010, 4);         // entry point
    if (s.plus)
        pe_put(b, pe + 48, s.image_base, 8);
    else
        pe_put(b, pe + 52, s.image_base, 4);
    pe_put(b, pe + 56, 0x1000, 4);         // section alignment
    size_t dirs = pe + (s.plus ? 136 : 120);
    if (dirs + 16 <= b.size()) {
        pe_put(b, dirs + 2 * 8, 0x3000, 4);  // resource directory
        pe_put(b, dirs + 2 * 8 + 4, 0x80, 4);
    }
    size_t table = pe + 24 + opt;
    uint64_t end = table + 40 * s.sections.size();
    b.resize(end, 0);
    for (size_t i = 0; i < s.sections.size(); ++i) {
        const PeSection& x = s.sections[i];
        size_t at = table + 40 * i;
        std::memcpy(b.data() + at, x.name.data(), x.name.size() < 8 ? x.name.size() : 8);
        pe_put(b, at + 8, x.virtual_size, 4);
        pe_put(b, at + 12, x.virtual_address, 4);
        pe_put(b, at + 16, x.raw_size, 4);
        pe_put(b, at + 20, x.raw_offset, 4);
        uint64_t e = uint64_t(x.raw_offset) + x.raw_size;
        if (e > end && e < (1u << 20)) end = e;
    }
    if (s.min_size > end) end = s.min_size;
    b.resize(end, 0);
    return b;
}

}  // namespace ulmtest
