// Small encoders for the PKWARE methods no free tool writes any more: shrink
// (1), reduce (2-5) and implode (6). They follow the published format; the
// tests check their output against `unar`, an independent reader.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include "archives/zip/zip_builder.h"

namespace ziptest {

// The longest earlier copy of the bytes at `at` (the nearest of equal
// length): its length, at most max_len, and in *dist its distance, at most
// max_dist. A search of every distance: the test inputs are small.
inline size_t longest_match(const Bytes& in, size_t at, size_t max_dist, size_t max_len, size_t* dist) {
    size_t best = 0;
    *dist = 0;
    for (size_t d = 1; d <= max_dist && d <= at; ++d) {
        size_t n = 0;
        while (n < max_len && at + n < in.size() && in[at + n] == in[at + n - d]) ++n;
        if (n > best) {
            best = n;
            *dist = d;
        }
    }
    return best;
}

// ---- shrink: LZW, 9 to 13 bits, escape 256 (1: wider codes, 2: partial clear)
inline Bytes shrink_encode(const Bytes& in, bool partial_clears = true) {
    constexpr uint32_t CODES = 8192, FREE = 0xFFFF;
    std::vector<uint32_t> parent(CODES, FREE);
    std::vector<uint8_t> value(CODES);
    std::unordered_map<uint32_t, uint32_t> dict;  // parent << 8 | byte → code
    LsbWriter w;
    uint32_t size = 9, first_free = 257;
    auto emit = [&](uint32_t code) {
        while (code >= (1u << size)) {
            w.put(256, size);
            w.put(1, size);
            ++size;
        }
        w.put(code, size);
    };
    auto next_free = [&](uint32_t from) {
        while (from < CODES && parent[from] != FREE) ++from;
        return from;
    };
    auto clear = [&]() {
        std::vector<uint8_t> is_parent(CODES, 0);
        for (uint32_t c = 257; c < CODES; ++c)
            if (parent[c] != FREE && parent[c] >= 257) is_parent[parent[c]] = 1;
        for (uint32_t c = 257; c < CODES; ++c)
            if (parent[c] != FREE && !is_parent[c]) {
                dict.erase(parent[c] << 8 | value[c]);
                parent[c] = FREE;
            }
        first_free = next_free(257);
    };
    if (in.empty()) return w.out;
    uint32_t cur = in[0];
    bool pending_clear = false;
    for (size_t i = 1; i < in.size(); ++i) {
        uint8_t c = in[i];
        auto it = dict.find(cur << 8 | c);
        if (it != dict.end()) {
            cur = it->second;
            continue;
        }
        emit(cur);
        // Clear only when the code just sent survives it (a literal or a
        // parent), so the entry the reader adds next has a live parent.
        if (pending_clear && (cur < 257 || std::any_of(parent.begin() + 257, parent.end(), [&](uint32_t p) { return p == cur; }))) {
            w.put(256, size);
            w.put(2, size);
            clear();
            pending_clear = false;
        }
        if (first_free < CODES) {
            parent[first_free] = cur;
            value[first_free] = c;
            dict[cur << 8 | c] = first_free;
            first_free = next_free(first_free + 1);
        } else if (partial_clears) {
            pending_clear = true;
        }
        cur = c;
    }
    emit(cur);
    return w.out;
}

// ---- reduce: follower sets and the escape scheme, factor 1..4
inline Bytes reduce_encode(const Bytes& in, int factor, bool use_sets = true) {
    static const uint32_t kLenMask[4] = {127, 63, 31, 15};
    static const uint32_t kDistShift[4] = {7, 6, 5, 4};
    static const uint32_t kDistMask[4] = {1, 3, 7, 15};
    const uint32_t L = kLenMask[factor - 1], D = kDistShift[factor - 1], M = kDistMask[factor - 1];
    const size_t max_dist = (M + 1) * 256, max_len = L + 255 + 3;
    // The intermediate bytes: literals (144 doubled as 144 0) and copies.
    Bytes mid;
    for (size_t i = 0; i < in.size();) {
        size_t best_d = 0;
        const size_t best = longest_match(in, i, max_dist, max_len, &best_d);
        size_t hi = (best_d - 1) >> 8, lo = (best_d - 1) & 255;
        if (best >= 3 && !(hi == 0 && best == 3)) {  // (hi 0, length 3) would read as a literal 144
            size_t l = best - 3;
            mid.push_back(144);
            if (l < L) {
                mid.push_back(static_cast<uint8_t>(hi << D | l));
            } else {
                mid.push_back(static_cast<uint8_t>(hi << D | L));
                mid.push_back(static_cast<uint8_t>(l - L));
            }
            mid.push_back(static_cast<uint8_t>(lo));
            i += best;
        } else {
            mid.push_back(in[i]);
            if (in[i] == 144) mid.push_back(0);
            ++i;
        }
    }
    // Follower sets: the most frequent successors of each byte.
    std::vector<std::vector<uint8_t>> sets(256);
    if (use_sets) {
        std::vector<std::map<uint8_t, size_t>> counts(256);
        uint8_t prev = 0;
        for (uint8_t b : mid) {
            ++counts[prev][b];
            prev = b;
        }
        for (int p = 0; p < 256; ++p) {
            std::vector<std::pair<size_t, uint8_t>> v;
            for (auto& [b, n] : counts[p]) v.push_back({n, b});
            std::sort(v.begin(), v.end(), [](auto& a, auto& b) { return a.first > b.first || (a.first == b.first && a.second < b.second); });
            for (size_t k = 0; k < v.size() && k < static_cast<size_t>(p % 2 ? 63 : 20); ++k) sets[p].push_back(v[k].second);
        }
    }
    auto bits_for = [](size_t n) -> uint32_t { return n <= 2 ? 1 : n <= 4 ? 2 : n <= 8 ? 3 : n <= 16 ? 4 : n <= 32 ? 5 : 6; };
    LsbWriter w;
    for (int b = 255; b >= 0; --b) {
        w.put(static_cast<uint32_t>(sets[b].size()), 6);
        for (uint8_t x : sets[b]) w.put(x, 8);
    }
    uint8_t prev = 0;
    for (uint8_t b : mid) {
        auto& s = sets[prev];
        if (s.empty()) {
            w.put(b, 8);
        } else {
            auto it = std::find(s.begin(), s.end(), b);
            if (it == s.end()) {
                w.put(1, 1);
                w.put(b, 8);
            } else {
                w.put(0, 1);
                w.put(static_cast<uint32_t>(it - s.begin()), bits_for(s.size()));
            }
        }
        prev = b;
    }
    return w.out;
}

// ---- implode: Shannon-Fano trees (complemented canonical codes)
// Code lengths from frequencies (a Huffman build), at most 16 bits, every
// symbol present so that the tree is complete.
inline std::vector<uint8_t> code_lengths(std::vector<size_t> freq) {
    const size_t n = freq.size();
    for (;;) {
        std::vector<uint8_t> len(n, 0);
        // Huffman by repeated merging of the two lightest groups.
        std::vector<std::pair<size_t, std::vector<size_t>>> groups;
        for (size_t i = 0; i < n; ++i) groups.push_back({freq[i] + 1, {i}});
        while (groups.size() > 1) {
            std::sort(groups.begin(), groups.end(), [](auto& a, auto& b) { return a.first > b.first; });
            auto a = groups.back();
            groups.pop_back();
            auto b = groups.back();
            groups.pop_back();
            for (size_t s : a.second) ++len[s];
            for (size_t s : b.second) ++len[s];
            a.second.insert(a.second.end(), b.second.begin(), b.second.end());
            groups.push_back({a.first + b.first, a.second});
        }
        if (*std::max_element(len.begin(), len.end()) <= 16) return len;
        for (auto& f : freq) f /= 2;
    }
}

struct ImplodeTree {
    std::vector<uint8_t> len;
    std::vector<uint32_t> code;  // the bits as sent, most significant first
};

inline ImplodeTree implode_tree(const std::vector<uint8_t>& len) {
    ImplodeTree t{len, std::vector<uint32_t>(len.size())};
    uint32_t code = 0;
    for (uint32_t l = 1; l <= 16; ++l, code <<= 1)
        for (size_t s = 0; s < len.size(); ++s)
            if (len[s] == l) t.code[s] = ~code++ & ((1u << l) - 1);
    return t;
}

inline void put_tree_description(LsbWriter& w, const std::vector<uint8_t>& len) {
    std::vector<uint8_t> runs;
    for (size_t i = 0; i < len.size();) {
        size_t j = i;
        while (j < len.size() && len[j] == len[i] && j - i < 16) ++j;
        runs.push_back(static_cast<uint8_t>((j - i - 1) << 4 | (len[i] - 1)));
        i = j;
    }
    w.byte(static_cast<uint8_t>(runs.size() - 1));
    for (uint8_t r : runs) w.byte(r);
}

// flags: bit 1 = 8 KiB window, bit 2 = literal tree.
inline Bytes implode_encode(const Bytes& in, uint16_t flags) {
    const bool big = flags & 2, lit_tree = flags & 4;
    const uint32_t low_bits = big ? 7 : 6, min_len = lit_tree ? 3 : 2;
    const size_t max_dist = big ? 8192 : 4096, max_len = min_len + 63 + 255;
    struct Tok {
        bool lit;
        uint32_t a, b;  // literal; or length, distance
    };
    std::vector<Tok> toks;
    for (size_t i = 0; i < in.size();) {
        size_t best_d = 0;
        const size_t best = longest_match(in, i, max_dist, max_len, &best_d);
        if (best >= min_len + 1) {
            toks.push_back({false, static_cast<uint32_t>(best), static_cast<uint32_t>(best_d)});
            i += best;
        } else {
            toks.push_back({true, in[i], 0});
            ++i;
        }
    }
    std::vector<size_t> lf(256), nf(64), df(64);
    for (auto& t : toks) {
        if (t.lit) {
            ++lf[t.a];
        } else {
            ++nf[std::min<uint32_t>(t.a - min_len, 63)];
            ++df[(t.b - 1) >> low_bits];
        }
    }
    ImplodeTree lt = implode_tree(code_lengths(lf)), nt = implode_tree(code_lengths(nf)), dt = implode_tree(code_lengths(df));
    LsbWriter w;
    if (lit_tree) put_tree_description(w, lt.len);
    put_tree_description(w, nt.len);
    put_tree_description(w, dt.len);
    for (auto& t : toks) {
        if (t.lit) {
            w.put(1, 1);
            if (lit_tree)
                w.code(lt.code[t.a], lt.len[t.a]);
            else
                w.put(t.a, 8);
            continue;
        }
        w.put(0, 1);
        uint32_t d = t.b - 1;
        w.put(d & ((1u << low_bits) - 1), low_bits);
        uint32_t hi = d >> low_bits;
        w.code(dt.code[hi], dt.len[hi]);
        uint32_t ls = std::min<uint32_t>(t.a - min_len, 63);
        w.code(nt.code[ls], nt.len[ls]);
        if (ls == 63) w.put(t.a - min_len - 63, 8);
    }
    return w.out;
}

}  // namespace ziptest
