// Writes Smart Install Maker installers for the tests: a program image,
// the header, the file entries (or a cabinet without its signature), the
// data blocks and the footer that points at them. No free tool makes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/pe_builder.h"

namespace ulmtest::sim {

using Bytes = std::vector<uint8_t>;

inline void put(Bytes& b, uint64_t v, int width) {
    for (int i = 0; i < width; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void append(Bytes& b, const Bytes& x) { b.insert(b.end(), x.begin(), x.end()); }
inline Bytes str(const std::string& s) { return {s.begin(), s.end()}; }

struct FileEntry {
    std::string name;
    Bytes data;
    std::string digits;  // the size as written; empty: the data's size
};

struct Installer {
    std::vector<FileEntry> files;
    std::vector<Bytes> blocks;
    Bytes cabinet;            // stored without "MSCF" instead of the areas
    std::string version = "5.03";
    int64_t move = 0;         // the footer's offsets as if the header stood this much further
    uint8_t cabinet_flag = 0xFF;  // 0xFF: 1 with a cabinet, else 0
};

inline Bytes program() {
    PeSpec spec;
    spec.sections = {PeSection{".text", 0x1000, 0x200, 0x200, 0x200}, PeSection{".data", 0x2000, 0x200, 0x400, 0x200}};
    return make_pe(spec);
}

inline Bytes build(const Installer& in) {
    Bytes b = program();
    const uint64_t header_at = b.size();
    Bytes header = str("Smart");
    header.resize(23, ' ');
    append(header, str(in.version));
    append(b, header);
    const uint64_t area_start = b.size();
    if (!in.cabinet.empty()) {
        b.insert(b.end(), in.cabinet.begin() + 4, in.cabinet.end());
    } else {
        for (const FileEntry& f : in.files) {
            append(b, str(f.name));
            b.push_back(0);
            append(b, str(f.digits.empty() ? std::to_string(f.data.size()) : f.digits));
            b.push_back(0);
            append(b, f.data);
        }
    }
    const uint64_t area_end = b.size();
    for (const Bytes& blk : in.blocks) {
        put(b, 7, 4);
        put(b, blk.size(), 8);
        put(b, 0, 8);
        put(b, 0, 4);
        append(b, blk);
    }
    put(b, header_at + in.move, 8);
    put(b, area_end - area_start, 8);
    put(b, area_start + in.move, 8);
    put(b, area_end + in.move, 8);
    b.push_back(in.cabinet_flag != 0xFF ? in.cabinet_flag : in.cabinet.empty() ? 0 : 1);
    b.push_back(0);
    put(b, 0xF178, 2);
    return b;
}

}  // namespace ulmtest::sim
