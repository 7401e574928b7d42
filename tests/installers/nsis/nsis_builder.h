// Hand-built NSIS installers: a small program image (tests/support/
// pe_builder.h), then the first header and a data block of the installer's
// layout, for the cases no makensis run gives.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "installers/nsis/nsis.h"
#include "support/deflate_raw.h"
#include "support/pe_builder.h"

namespace nsistest {

using Bytes = std::vector<uint8_t>;

inline void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void set32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

struct Entry {
    uint32_t op;
    uint32_t p[6];
};

class Installer {
public:
    // A string of the string table (bytes as given, a NUL added).
    uint32_t str(const std::string& s) {
        uint32_t at = static_cast<uint32_t>(strings_.size());
        strings_.insert(strings_.end(), s.begin(), s.end());
        strings_.push_back(0);
        return at;
    }
    // An item of the data area: its offset behind the header. Compressed
    // items set the length word's top bit.
    uint32_t item(const Bytes& data, bool compressed = false, uint32_t claimed = UINT32_MAX) {
        uint32_t at = static_cast<uint32_t>(items_.size());
        put32(items_, (claimed == UINT32_MAX ? static_cast<uint32_t>(data.size()) : claimed) |
                          (compressed ? 0x80000000u : 0));
        items_.insert(items_.end(), data.begin(), data.end());
        return at;
    }
    void dir(const std::string& path) { entries.push_back({11, {str(path), 1, 0, 0, 0, 0}}); }
    void file(const std::string& name, uint32_t item_at) { entries.push_back({20, {0, str(name), item_at, 0, 0, 0}}); }

    // The installer header: 36 bytes of words, the entries, the strings, and
    // `tail` bytes of padding.
    Bytes header(uint32_t tail = 8) const {
        Bytes h(36, 0);
        set32(h, 20, 36);
        set32(h, 24, static_cast<uint32_t>(entries.size()));
        set32(h, 28, static_cast<uint32_t>(36 + 28 * entries.size()));
        for (const Entry& e : entries) {
            put32(h, e.op);
            for (uint32_t v : e.p) put32(h, v);
        }
        h.insert(h.end(), strings_.begin(), strings_.end());
        h.insert(h.end(), tail, 0);
        return h;
    }

    // The stored layout: the header in clear behind a word equal to its length.
    Bytes stored(const char* tag = "Inst") const { return image(plain_block(header()), header().size(), tag); }
    // One raw deflate stream: header length, header, items.
    Bytes solid_deflate() const {
        Bytes h = header(), block;
        put32(block, static_cast<uint32_t>(h.size()));
        block.insert(block.end(), h.begin(), h.end());
        block.insert(block.end(), items_.begin(), items_.end());
        return image(ulmtest::deflate_raw(block, 9), h.size());
    }

    // Each piece packed on its own: the header behind a length word with the
    // top bit set, items as given to item().
    Bytes nonsolid_deflate() const {
        Bytes h = header(), packed = ulmtest::deflate_raw(h, 9), block;
        put32(block, static_cast<uint32_t>(packed.size()) | 0x80000000u);
        block.insert(block.end(), packed.begin(), packed.end());
        block.insert(block.end(), items_.begin(), items_.end());
        return image(block, h.size());
    }

    Bytes plain_block(const Bytes& h) const {
        Bytes block;
        put32(block, static_cast<uint32_t>(h.size()));
        block.insert(block.end(), h.begin(), h.end());
        block.insert(block.end(), items_.begin(), items_.end());
        return block;
    }

    // The program image, `pad` bytes of overlay before the first header, the
    // first header and the block. The flags say what makensis's "CRCCheck
    // off" writes: no CRC follows the block.
    static Bytes image(const Bytes& block, size_t header_length, const char* tag = "Inst", const Bytes& pad = {}) {
        Bytes b = ulmtest::make_pe(ulmtest::PeSpec{});
        b.insert(b.end(), pad.begin(), pad.end());
        put32(b, NSIS_FH_NO_CRC);
        put32(b, 0xDEADBEEF);
        if (std::strcmp(tag, "Wozt") == 0) {
            b.insert(b.end(), {'N', 'u', 'l', 'l', 0, 'B', 'y', ':', 'W', 'o', 'z', 't'});
        } else {
            const char* m = "NullsoftInst";
            b.insert(b.end(), m, m + 12);
        }
        put32(b, static_cast<uint32_t>(header_length));
        put32(b, static_cast<uint32_t>(block.size()));
        b.insert(b.end(), block.begin(), block.end());
        return b;
    }

    std::vector<Entry> entries;

private:
    Bytes strings_;
    Bytes items_;
};

}  // namespace nsistest
