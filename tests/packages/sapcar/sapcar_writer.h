// Writes SAP CAR archives for the tests: no free tool makes them, so the
// bytes are put together here, LZH blocks from zlib's raw deflate.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <zlib.h>

#include "support/deflate_raw.h"

namespace sapcar_writer {

using Bytes = std::vector<uint8_t>;

// ---- Writing SAP CAR archives ----------------------------------------------

inline std::string raw_deflate(const std::string& data) {
    const Bytes d = ulmtest::deflate_raw(Bytes(data.begin(), data.end()), 9);
    EXPECT_FALSE(d.empty());  // zlib finished the stream
    return std::string(d.begin(), d.end());
}

// SAP's LZH form of a deflate stream: a first byte holding k in its low two
// bits and the stream's first 6 - k bits above bit k + 1, then the rest of
// the stream shifted down by those bits.
inline std::string sap_lzh(const std::string& data, int k) {
    std::string d = raw_deflate(data);
    int nbits = 6 - k;
    uint8_t v = static_cast<uint8_t>(static_cast<uint8_t>(d[0]) & ((1 << nbits) - 1));
    std::string out(1, static_cast<char>((v << (k + 2)) | k));
    for (size_t i = 0; i < d.size(); ++i) {
        uint8_t lo = static_cast<uint8_t>(d[i]) >> nbits;
        uint8_t hi = i + 1 < d.size() ? static_cast<uint8_t>(static_cast<uint8_t>(d[i + 1]) << (8 - nbits)) : 0;
        out.push_back(static_cast<char>(lo | hi));
    }
    return out;
}

inline void le(std::string& s, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}

inline std::string compression_header(uint8_t algorithm = 2) {
    std::string h(8, '\0');
    h[4] = static_cast<char>(0x10 | algorithm);
    return h;
}

// A block; "ED" is followed by the CRC-32 of every byte the member decodes
// to (`decoded`).
inline std::string block(const char* type, const std::string& data, const std::string& decoded = "") {
    std::string b(type, 2);
    le(b, data.size(), 4);
    b += data;
    if (std::string(type, 2) == "ED")
        le(b, crc32(0, reinterpret_cast<const Bytef*>(decoded.data()), static_cast<uInt>(decoded.size())), 4);
    return b;
}

inline std::string entry(const char* type, const std::string& name, uint64_t size, bool v201, const std::string& blocks,
                  const std::string& user = "") {
    std::string h(type, 2);
    le(h, 0100644, 4);
    le(h, size, 8);
    le(h, 0, 4);
    h.resize(30, '\0');
    le(h, user.size(), 2);
    std::string n = v201 ? name + std::string(1, '\0') : name;
    le(h, n.size(), 2);
    return h + n + user + blocks;
}

inline Bytes archive(const char* magic, const std::vector<std::string>& entries) {
    std::string a = magic;
    for (auto& e : entries) a += e;
    return Bytes(a.begin(), a.end());
}

inline std::string text(size_t n, uint32_t seed) {
    std::string s;
    uint32_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s.push_back(static_cast<char>("abcdefgh \n"[(x >> 16) % 10]));
    }
    return s;
}

// 2.01: one compressed stream per block, each with its own header; `before`
// is what stored blocks ahead of them decode to.
inline std::string blocks_201(const std::vector<std::string>& pieces, int k = 2, const std::string& before = "") {
    std::string b, all = before;
    for (const std::string& p : pieces) all += p;
    for (size_t i = 0; i < pieces.size(); ++i)
        b += block(i + 1 == pieces.size() ? "ED" : "DA", compression_header() + sap_lzh(pieces[i], k), all);
    return b;
}

// 2.00: one stream for the whole member, cut across blocks.
inline std::string blocks_200(const std::string& data, size_t cut) {
    std::string s = compression_header() + sap_lzh(data, 1);
    std::string b;
    for (size_t at = 0; at < s.size(); at += cut) {
        bool last = at + cut >= s.size();
        b += block(last ? "ED" : "DA", s.substr(at, cut), data);
    }
    return b;
}

}  // namespace sapcar_writer
