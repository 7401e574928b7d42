// A small -lh1- encoder for tests: greedy LZ77 matches over a 4 KiB window
// (the history starts as spaces), coded with the adaptive Huffman tree of
// 314 symbols and the fixed position code. Written apart from the decoder so
// the two check each other.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "codecs/lzh/msb_writer.h"

namespace ulmtest {

class Lh1Encoder {
public:
    static constexpr int kSymbols = 314;
    static constexpr int kNodes = 2 * kSymbols - 1;

    // Where each symbol ended: its last bit and the output size after it.
    struct Mark {
        uint64_t bit_end;
        uint64_t produced;
    };

    Lh1Encoder() {
        for (int s = 0; s < kSymbols; ++s) nodes_.push_back({1, true, s});
        for (int i = 0; static_cast<int>(nodes_.size()) < kNodes; i += 2)
            nodes_.push_back({nodes_[i].freq + nodes_[i + 1].freq, false, i});
        relink();
    }

    void literal(uint8_t b) {
        symbol(b);
        produced_ += 1;
        marks_.push_back({bits_, produced_});
    }
    // A match of 3..60 bytes at distance 1..4096.
    void match(uint32_t len, uint32_t dist) {
        symbol(static_cast<int>(len) + 253);
        const uint32_t pos = dist - 1, high = pos >> 6;
        uint32_t code = 0, value = 0;
        for (uint32_t len_bits = 3; len_bits <= 8; ++len_bits, code <<= 1) {
            for (uint32_t c = 0; c < kPosCodes[len_bits - 3]; ++c, ++code, ++value) {
                if (value == high) {
                    put(code, len_bits);
                    put(pos & 63, 6);
                    produced_ += len;
                    marks_.push_back({bits_, produced_});
                    return;
                }
            }
        }
    }
    // Greedy parse of `data`; matches may reach back into the spaces before it.
    void encode(const std::vector<uint8_t>& data) {
        std::vector<uint8_t> all(4096, ' ');
        all.insert(all.end(), data.begin(), data.end());
        std::unordered_map<uint32_t, std::vector<size_t>> seen;
        auto key = [&](size_t i) { return uint32_t(all[i]) << 16 | uint32_t(all[i + 1]) << 8 | all[i + 2]; };
        for (size_t i = 4096 - 3; i < 4096; ++i) seen[key(i)].push_back(i);  // spaces, newest last
        size_t i = 4096;
        while (i < all.size()) {
            uint32_t best = 0, best_dist = 0;
            if (i + 3 <= all.size()) {
                auto& v = seen[key(i)];
                int tries = 0;
                for (size_t k = v.size(); k-- > 0 && tries < 48; ++tries) {
                    const size_t from = v[k];
                    if (i - from > 4096) break;
                    uint32_t n = 0;
                    while (n < 60 && i + n < all.size() && all[from + n] == all[i + n]) ++n;
                    if (n > best) {
                        best = n;
                        best_dist = static_cast<uint32_t>(i - from);
                    }
                }
            }
            const size_t step = best >= 3 ? best : 1;
            if (best >= 3)
                match(best, best_dist);
            else
                literal(all[i]);
            for (size_t k = i; k < i + step; ++k)
                if (k + 3 <= all.size()) seen[key(k)].push_back(k);
            i += step;
        }
    }

    std::vector<uint8_t> bytes() const { return w_.bytes(); }
    const std::vector<Mark>& marks() const { return marks_; }
    int rebuilds() const { return rebuilds_; }

private:
    struct Node {
        uint32_t freq;
        bool leaf;
        int ref;  // leaf: its symbol; else: its first child (the second follows)
    };
    static constexpr uint32_t kPosCodes[6] = {1, 3, 8, 12, 24, 16};

    void put(uint32_t v, uint32_t n) {
        w_.put(v, n);
        bits_ += n;
    }

    void relink() {
        parent_.assign(nodes_.size(), -1);
        leaf_of_.assign(kSymbols, -1);
        for (int i = 0; i < static_cast<int>(nodes_.size()); ++i) {
            if (nodes_[i].leaf) {
                leaf_of_[nodes_[i].ref] = i;
            } else {
                parent_[nodes_[i].ref] = i;
                parent_[nodes_[i].ref + 1] = i;
            }
        }
    }

    // Points the children (or the symbol) of the node at i back to i.
    void adopt(int i) {
        if (nodes_[i].leaf)
            leaf_of_[nodes_[i].ref] = i;
        else
            parent_[nodes_[i].ref] = parent_[nodes_[i].ref + 1] = i;
    }

    void symbol(int s) {
        // The code is the path from the root: 0 to a first child, 1 to a second.
        std::vector<int> path;
        for (int n = leaf_of_[s]; parent_[n] >= 0; n = parent_[n]) path.push_back(n == nodes_[parent_[n]].ref + 1);
        for (size_t k = path.size(); k-- > 0;) put(static_cast<uint32_t>(path[k]), 1);
        count(s);
    }

    // One more use of s: with the root at 32,768 the tree is first rebuilt
    // from halved leaf counts; then, from the leaf up, each node swaps with
    // the last node of its own count and that place gains one.
    void count(int s) {
        if (nodes_.back().freq == 0x8000) rebuild();
        for (int n = leaf_of_[s]; n >= 0; n = parent_[n]) {
            int last = n;
            while (last + 1 < kNodes && nodes_[last + 1].freq == nodes_[n].freq) ++last;
            if (last != n) {
                std::swap(nodes_[n], nodes_[last]);
                adopt(n);
                adopt(last);
                n = last;
            }
            ++nodes_[n].freq;
        }
    }

    void rebuild() {
        ++rebuilds_;
        std::vector<Node> next;
        for (const Node& n : nodes_)
            if (n.leaf) next.push_back({(n.freq + 1) / 2, true, n.ref});
        for (int i = 0; static_cast<int>(next.size()) < kNodes; i += 2) {
            const uint32_t f = next[i].freq + next[i + 1].freq;
            size_t at = next.size();
            while (at > 0 && next[at - 1].freq > f) --at;
            next.insert(next.begin() + static_cast<long>(at), Node{f, false, i});
        }
        nodes_ = next;
        relink();
    }

    std::vector<Node> nodes_;
    std::vector<int> parent_;
    std::vector<int> leaf_of_;
    MsbWriter w_;
    uint64_t bits_ = 0;
    uint64_t produced_ = 0;
    std::vector<Mark> marks_;
    int rebuilds_ = 0;
};

}  // namespace ulmtest
