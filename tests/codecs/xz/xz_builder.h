// Builds .xz data by hand for the cases no encoder writes: LZMA2 data made of
// stored chunks, so every header, index and footer field can be set at will.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "util/crc.h"

namespace xzb {

using Bytes = std::vector<uint8_t>;

// Low seven bits go first, and the top bit marks that more bytes follow: 300 gives 0xAC, 0x02.
// Zero still writes one byte.
inline void put_varint(Bytes& b, uint64_t v) {
    while (v >= 0x80) {
        b.push_back(static_cast<uint8_t>(v | 0x80));
        v >>= 7;
    }
    b.push_back(static_cast<uint8_t>(v));
}

inline void put_u32le(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The start value and the final inversion are applied here, since crc32_update works on the raw
// running state.
inline uint32_t crc32(const uint8_t* p, size_t n) { return ~crc32_update(0xFFFFFFFFu, p, n); }

// LZMA2 data holding bytes as stored chunks (the first resets the dictionary).
inline Bytes lzma2_stored(const Bytes& data) {
    // Empty data skips the loop and gives just the 0x00 end marker.
    Bytes out;
    size_t at = 0;
    bool first = true;
    while (at < data.size()) {
        // The chunk header holds the size minus one in 16 bits, high byte first, so 65536 is the
        // most one chunk can carry. 65537 bytes become 01 FF FF with 65536 bytes, then 02 00 00
        // with one.
        const size_t n = std::min<size_t>(data.size() - at, 65536);
        out.push_back(first ? 0x01 : 0x02);
        out.push_back(static_cast<uint8_t>((n - 1) >> 8));
        out.push_back(static_cast<uint8_t>(n - 1));
        out.insert(out.end(), data.begin() + at, data.begin() + at + n);
        at += n;
        first = false;
    }
    out.push_back(0x00);
    return out;
}

struct Filter {
    uint64_t id;
    Bytes props;
};

struct Block {
    Bytes data;                   // what the block decodes to
    std::vector<Filter> filters;  // in header order; LZMA2 is appended
    uint8_t dict_prop = 0;
    bool sizes = false;           // announce both sizes in the header
    // Takes effect only when sizes is set.
    uint64_t announced_usize = UINT64_MAX;  // override the announced size
    bool bad_header_crc = false;
};

struct Stream {
    std::vector<Block> blocks;
    uint8_t check = 1;  // CRC-32
    int extra_index_records = 0;
    bool swap_index_records = false;  // the first two records change places
};

inline Bytes block_header(const Block& b, uint64_t csize) {
    Bytes h;
    h.push_back(0);  // size byte, set below
    // The low two bits hold the filter count minus one. LZMA2 is not in the list, so the list's
    // size is that number; more than three entries would spill into other bits.
    h.push_back(static_cast<uint8_t>(b.filters.size() | (b.sizes ? 0xC0 : 0)));
    if (b.sizes) {
        put_varint(h, csize);
        put_varint(h, b.announced_usize != UINT64_MAX ? b.announced_usize : b.data.size());
    }
    for (const Filter& f : b.filters) {
        put_varint(h, f.id);
        put_varint(h, f.props.size());
        h.insert(h.end(), f.props.begin(), f.props.end());
    }
    h.push_back(0x21);
    h.push_back(1);
    h.push_back(b.dict_prop);
    while ((h.size() + 4) % 4) h.push_back(0);
    // Counts the CRC still to come, and must be set before the CRC is taken over it. With no
    // filters or sizes, 5 bytes pad to 8, so the byte is 12 / 4 - 1 = 2.
    h[0] = static_cast<uint8_t>((h.size() + 4) / 4 - 1);
    uint32_t crc = crc32(h.data(), h.size());
    if (b.bad_header_crc) crc ^= 1;
    put_u32le(h, crc);
    return h;
}

inline uint32_t check_len(uint8_t check) {
    static const uint32_t kLen[16] = {0, 4, 4, 4, 8, 8, 8, 16, 16, 16, 32, 32, 32, 64, 64, 64};
    return kLen[check & 15];
}

inline Bytes stream(const Stream& s) {
    Bytes out = {0xFD, '7', 'z', 'X', 'Z', 0x00, 0x00, s.check};
    // Covers the two flag bytes but not the magic.
    put_u32le(out, crc32(out.data() + 6, 2));
    Bytes index = {0x00};
    put_varint(index, s.blocks.size() + s.extra_index_records);
    std::vector<std::pair<uint64_t, uint64_t>> records;  // unpadded, uncompressed
    for (const Block& b : s.blocks) {
        const Bytes data = lzma2_stored(b.data);
        const Bytes h = block_header(b, data.size());
        const uint64_t start = out.size();
        out.insert(out.end(), h.begin(), h.end());
        out.insert(out.end(), data.begin(), data.end());
        // Taken before the padding, which the index must not count, yet with the check included: 3
        // data bytes give 12 + 7 + 4 = 23.
        const uint64_t unpadded = out.size() - start + check_len(s.check);
        while (out.size() % 4) out.push_back(0);
        if (s.check == 1)
            put_u32le(out, crc32(b.data.data(), b.data.size()));
        else
            out.insert(out.end(), check_len(s.check), 0);
        // CRC-32 is the one check computed; other types get zeros of the right length.
        records.push_back({unpadded, b.data.size()});
    }
    // Only the index changes; the blocks stay in written order.
    if (s.swap_index_records && records.size() >= 2) std::swap(records[0], records[1]);
    for (const auto& [unpadded, size] : records) {
        put_varint(index, unpadded);
        put_varint(index, size);
    }
    for (int i = 0; i < s.extra_index_records; ++i) {
        // A record with no block behind it, already included in the count above.
        put_varint(index, 16);
        put_varint(index, 0);
    }
    while (index.size() % 4) index.push_back(0);
    put_u32le(index, crc32(index.data(), index.size()));
    out.insert(out.end(), index.begin(), index.end());
    Bytes footer;
    put_u32le(footer, 0);
    // The index size includes its CRC: 8 bytes are stored as 1.
    put_u32le(footer, static_cast<uint32_t>(index.size() / 4 - 1));
    footer.push_back(0);
    footer.push_back(s.check);
    footer.push_back('Y');
    footer.push_back('Z');
    const uint32_t fcrc = crc32(footer.data() + 4, 6);
    // Fills the four bytes reserved at the footer's start, as the CRC covers the size and flags
    // after them.
    for (int i = 0; i < 4; ++i) footer[i] = static_cast<uint8_t>(fcrc >> (8 * i));
    out.insert(out.end(), footer.begin(), footer.end());
    return out;
}

}  // namespace xzb
