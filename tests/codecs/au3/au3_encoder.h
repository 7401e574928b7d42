// Test-side encoders for compiled-script record streams, written apart from
// the decoder so the two check each other: greedy LZ77 matches, coded either
// with the fixed-width LZSS fields ("EA05"/"EA04": a 0 bit announces a
// literal; "EA06": a 1 bit) or with the two adaptive trees of "JB01".
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "codecs/lzh/msb_writer.h"

namespace ulmtest::au3 {

// A literal uses only `byte`, a match only `length` and `distance`; the unused fields are 0.
struct Token {
    bool literal;
    uint8_t byte;
    uint32_t length, distance;
};

// Greedy matches of 3..max_len bytes at distances 1..max_dist.
inline std::vector<Token> tokenize(const std::vector<uint8_t>& data, uint32_t max_dist, uint32_t max_len) {
    std::vector<Token> out;
    std::unordered_map<uint32_t, std::vector<size_t>> heads;
    // Packs three bytes into one exact key, so equal keys mean at least three equal bytes. It
    // reads up to data[i + 2], hence the i + 3 <= size checks before each use.
    auto key = [&](size_t i) { return uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 | uint32_t(data[i + 2]) << 16; };
    for (size_t i = 0; i < data.size();) {
        uint32_t best = 0, best_dist = 0;
        if (i + 3 <= data.size()) {
            auto& chain = heads[key(i)];
            int tries = 0;
            // Positions are stored in rising order, so walking backwards tries the nearest first.
            // Distances only grow from there, which is why the first one beyond max_dist ends the
            // search; at most 32 candidates are compared.
            for (auto it = chain.rbegin(); it != chain.rend() && tries < 32; ++it, ++tries) {
                size_t j = *it;
                if (i - j > max_dist) break;
                // j + n may run past i, which makes overlapping matches: "aaaa" becomes the
                // literal 'a' and a match of length 3 at distance 1.
                uint32_t n = 0;
                while (n < max_len && i + n < data.size() && data[j + n] == data[i + n]) ++n;
                // Strictly greater, so among equally long matches the nearest one stays.
                if (n > best) {
                    best = n;
                    best_dist = uint32_t(i - j);
                }
            }
        }
        size_t step = best >= 3 ? best : 1;
        if (best >= 3)
            out.push_back({false, 0, best, best_dist});
        else
            out.push_back({true, data[i], 0, 0});
        // Positions inside a match are indexed as well, so later data can match from the middle of
        // it.
        for (size_t k = i; k < i + step; ++k)
            if (k + 3 <= data.size()) heads[key(k)].push_back(k);
        i += step;
    }
    return out;
}

// Four signature bytes, then the decoded size with the high byte first: 565 becomes 00 00 02 35.
inline std::vector<uint8_t> stream_header(const char* sig, uint32_t size) {
    std::vector<uint8_t> h(sig, sig + 4);
    for (int s = 24; s >= 0; s -= 8) h.push_back(uint8_t(size >> s));
    return h;
}

// Whole 16-bit words, as the decoder reads them.
inline std::vector<uint8_t> finish(const std::vector<uint8_t>& header, const MsbWriter& w) {
    std::vector<uint8_t> b = w.bytes();
    if (b.size() % 2) b.push_back(0);
    std::vector<uint8_t> out = header;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// The LZSS length fields for a match of `length` (3 or more).
inline void put_lzss_length(MsbWriter& w, uint32_t length) {
    uint32_t v = length - 3;
    if (v < 3) return w.put(v, 2);
    w.put(3, 2);
    if (v - 3 < 7) return w.put(v - 3, 3);
    w.put(7, 3);
    if (v - 10 < 31) return w.put(v - 10, 5);
    w.put(31, 5);
    if (v - 41 < 255) return w.put(v - 41, 8);
    w.put(255, 8);
    // The closing byte is below 255 and is written even when it is 0, since it ends the run.
    // Length 564 gives r = 265, coded as 255, 10; length 299 gives r = 0, coded as a single 0.
    uint32_t r = v - 296;
    for (; r >= 255; r -= 255) w.put(255, 8);
    w.put(r, 8);
}

// sig "EA05", "EA04" or "EA06".
inline std::vector<uint8_t> encode_lzss(const std::vector<uint8_t>& data, const char* sig, uint32_t max_len = 600) {
    const uint32_t lit_bit = sig[3] == '6' ? 1 : 0;
    MsbWriter w;
    // 32767 is the largest distance that fits the 15-bit field.
    for (const Token& t : tokenize(data, 32767, max_len)) {
        if (t.literal) {
            w.put(lit_bit, 1);
            w.put(t.byte, 8);
        } else {
            w.put(lit_bit ^ 1, 1);
            w.put(t.distance, 15);
            put_lzss_length(w, t.length);
        }
    }
    return finish(stream_header(sig, uint32_t(data.size())), w);
}

// One adaptive tree of the "JB01" code, kept the way the format rebuilds it.
class AdaptiveTree {
public:
    AdaptiveTree(int leaves, uint32_t base, uint32_t top) : n_(leaves), base_(base), top_(top) {
        weight_.assign(2 * n_ - 1, 0);
        parent_.assign(2 * n_ - 1, 0);
        left_.assign(2 * n_ - 1, 0);
        right_.assign(2 * n_ - 1, 0);
        // Starting at 1 gives every symbol a code before it has been seen.
        for (int i = 0; i < n_; ++i) weight_[i] = 1;
        countdown_ = interval_ = base;
        build(false);
    }
    // Writes the code of a symbol and counts it.
    void put(MsbWriter& w, int sym) {
        std::vector<int> bits;
        // Leaves are nodes 0 to n-1 and the root is 2n-2. The climb finds the bits from leaf to
        // root, so they are written in reverse, with 1 for a right child.
        for (int x = sym; x != 2 * n_ - 2; x = parent_[x]) bits.push_back(right_[parent_[x]] == x ? 1 : 0);
        for (auto it = bits.rbegin(); it != bits.rend(); ++it) w.put(uint32_t(*it), 1);
        // Counting comes after writing: a reader can only count a symbol once it has decoded it,
        // so both sides must change the tree at the same point.
        weight_[sym]++;
        if (--countdown_ != 0) return;
        // With 72 and 3456 the tree is rebuilt after 72, 144 and so on up to 3384 symbols; at 3384
        // interval_ reaches 3456 and growing ends. The next rebuild, at 3456, is the first to
        // halve, and later ones follow every 3456 symbols.
        if (growing_) {
            interval_ += base_;
            if (interval_ >= top_) growing_ = false;
            countdown_ = base_;
            build(false);
        } else {
            countdown_ = top_;
            build(true);
        }
    }

private:
    void build(bool halve) {
        for (;;) {
            std::vector<bool> avail(2 * n_ - 1, false);
            for (int i = 0; i < n_; ++i) avail[i] = true;
            // Inner nodes are numbered in the order they are made, so the last one is the root.
            for (int k = n_; k < 2 * n_ - 1; ++k) {
                int a = -1, b = -1;
                for (int i = 0; i < k; ++i) {
                    if (!avail[i]) continue;
                    // Both comparisons are strict, so on equal weights the lower index wins.
                    // Weights 5, 3, 3 pick node 1 as left and node 2 as right; another tie rule
                    // would give different codes.
                    if (a < 0 || weight_[i] < weight_[a]) {
                        b = a;
                        a = i;
                    } else if (b < 0 || weight_[i] < weight_[b]) {
                        b = i;
                    }
                }
                weight_[k] = weight_[a] + weight_[b];
                left_[k] = a;
                right_[k] = b;
                parent_[a] = parent_[b] = k;
                avail[a] = avail[b] = false;
                avail[k] = true;
            }
            int deepest = 0;
            for (int i = 0; i < n_; ++i) {
                int d = 0;
                for (int x = i; x != 2 * n_ - 2; x = parent_[x]) ++d;
                deepest = std::max(deepest, d);
            }
            if (deepest <= 16) break;
            // Shrinking the leaf weights evens them out, and the + 1 keeps them above zero.
            // Repeated rounds bring them all to 1, where even 288 leaves need only 9 levels, so
            // the loop ends.
            for (int i = 0; i < n_; ++i) weight_[i] = (weight_[i] >> 2) + 1;
        }
        // Halving follows the build, so the tree just made still uses the full counts and the
        // smaller ones first matter at the next rebuild.
        if (halve)
            for (int i = 0; i < n_; ++i) weight_[i] = (weight_[i] >> 1) + 1;
    }

    int n_;
    uint32_t base_, top_, countdown_, interval_;
    bool growing_ = true;
    std::vector<uint32_t> weight_;
    std::vector<int> parent_, left_, right_;
};

inline std::vector<uint8_t> encode_jb01(const std::vector<uint8_t>& data) {
    MsbWriter w;
    AdaptiveTree lit(288, 72, 3456), dist(32, 8, 384);
    // The limits are the last values the symbols below can reach: symbol 287 covers lengths 451 to
    // 514, distance symbol 31 covers 49152 to 65535.
    for (const Token& t : tokenize(data, 65535, 514)) {
        if (t.literal) {
            lit.put(w, t.byte);
            continue;
        }
        if (t.length <= 10) {
            // Lengths 3 to 10 become symbols 256 to 263, right after the 256 literals.
            lit.put(w, int(t.length) + 253);
        } else {
            // Four symbols share each count of extra bits. Length 300 falls to symbol 284, with
            // base 259 and 6 extra bits holding 41.
            for (int s = 264; s < 288; ++s) {
                int e = ((s - 264) >> 2) + 1;
                uint32_t base = (uint32_t((s & 3) + 4) << e) + 3;
                if (t.length >= base && t.length < base + (1u << e)) {
                    lit.put(w, s);
                    w.put(t.length - base, uint32_t(e));
                    break;
                }
            }
        }
        if (t.distance < 4) {
            dist.put(w, int(t.distance));
            continue;
        }
        // Two symbols share each count of extra bits. Distance 60000 falls to symbol 31, with base
        // 49152 and 14 extra bits holding 10848.
        for (int d = 4; d < 32; ++d) {
            int e = ((d - 4) >> 1) + 1;
            uint32_t base = uint32_t(2 + (d & 1)) << e;
            if (t.distance >= base && t.distance < base + (1u << e)) {
                dist.put(w, d);
                w.put(t.distance - base, uint32_t(e));
                break;
            }
        }
    }
    return finish(stream_header("JB01", uint32_t(data.size())), w);
}

}  // namespace ulmtest::au3
