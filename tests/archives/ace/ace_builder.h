// A test-side ACE writer: archives of stored and LZ77 members (with DELTA
// and EXE blocks), from the on-disk layout. No free tool writes ACE, so the
// tests make their own archives and check them against a reader of their own
// choosing where one is present.
//
// Codes are taken from the decoder's own table builder (the code of a symbol
// is the first table entry that holds it): the quicksort order that decides
// the codes is then checked by the outside reader, not restated here.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <functional>
#include <queue>
#include <string>
#include <vector>

#include "codecs/ace/ace_decoder.h"
#include "util/crc.h"

namespace acetest {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void put32(Bytes& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// The CRC register after the bytes, not inverted (as ACE stores it).
inline uint32_t ace_crc(const Bytes& b) { return crc32_update(0xFFFFFFFFu, b.data(), b.size()); }

class BitWriter {
public:
    void put(uint32_t v, uint32_t n) {
        for (uint32_t i = n; i-- > 0;) {
            cur_ = cur_ << 1 | ((v >> i) & 1);
            if (++used_ == 32) {
                put32(out_, cur_);
                cur_ = 0;
                used_ = 0;
            }
        }
    }
    Bytes finish() {
        if (used_) put32(out_, cur_ << (32 - used_));
        used_ = 0;
        cur_ = 0;
        return out_;
    }

private:
    Bytes out_;
    uint32_t cur_ = 0, used_ = 0;
};

struct Code {
    std::vector<uint16_t> width;
    std::vector<uint32_t> code;
};

// The codes the decoder reads for these widths. The table is built over the
// widths up to the last used one, as the stream carries them: the sort, and
// so the codes, depend on how many unused symbols take part.
inline Code codes_for(std::vector<uint16_t> widths, uint32_t bits) {
    const size_t full = widths.size();
    size_t used = full;
    while (used > 1 && widths[used - 1] == 0) --used;
    widths.resize(used);
    std::vector<uint16_t> table(1u << bits);
    if (ace_make_table(table.data(), bits, widths.data(), uint32_t(widths.size())) != PumpStatus::Ok) std::abort();
    Code c{widths, std::vector<uint32_t>(widths.size(), 0)};
    std::vector<bool> seen(widths.size());
    for (uint32_t e = 0; e < table.size(); ++e) {
        uint16_t s = table[e];
        if (seen[s] || c.width[s] == 0) continue;
        seen[s] = true;
        c.code[s] = e >> (bits - c.width[s]);
    }
    c.width.resize(full, 0);
    c.code.resize(full, 0);
    return c;
}

// Huffman widths from frequencies, flattened until none exceeds maxw.
inline std::vector<uint16_t> huffman_widths(std::vector<uint64_t> freq, uint32_t maxw) {
    for (;;) {
        const size_t n = freq.size();
        std::vector<uint16_t> w(n, 0);
        using Node = std::pair<uint64_t, int>;
        std::priority_queue<Node, std::vector<Node>, std::greater<Node>> q;
        std::vector<int> parent;
        for (size_t i = 0; i < n; ++i)
            if (freq[i]) {
                q.push({freq[i], int(parent.size())});
                parent.push_back(-1);
            }
        std::vector<size_t> sym_of;
        for (size_t i = 0; i < n; ++i)
            if (freq[i]) sym_of.push_back(i);
        if (q.size() < 2) return w;  // zero or one symbol: the table builder decides
        while (q.size() > 1) {
            auto a = q.top();
            q.pop();
            auto b = q.top();
            q.pop();
            int id = int(parent.size());
            parent.push_back(-1);
            parent[a.second] = id;
            parent[b.second] = id;
            q.push({a.first + b.first, id});
        }
        bool ok = true;
        for (size_t k = 0; k < sym_of.size(); ++k) {
            uint16_t d = 0;
            for (int p = int(k); parent[p] != -1; p = parent[p]) ++d;
            w[sym_of[k]] = d;
            ok = ok && d <= maxw;
        }
        if (ok) return w;
        for (auto& f : freq)
            if (f) f = (f + 1) / 2;
    }
}

// The widths of one table in the stream's form: a width code of 4-bit codes,
// widths stored as differences modulo `upper` above `lower`, runs of equal
// widths as run symbols.
inline void write_widths(BitWriter& bw, const std::vector<uint16_t>& widths) {
    uint32_t last = 0, minw = 99, maxw = 0;
    for (uint32_t i = 0; i < widths.size(); ++i)
        if (widths[i]) {
            last = i;
            minw = std::min<uint32_t>(minw, widths[i]);
            maxw = std::max<uint32_t>(maxw, widths[i]);
        }
    if (maxw == 0) minw = 1;
    const uint32_t lower = minw - 1;
    const uint32_t upper = std::max<uint32_t>(maxw - lower + 1, 2);
    bw.put(last, 9);
    bw.put(lower, 4);
    bw.put(upper, 4);
    std::vector<uint16_t> ww(upper + 1, 4);
    for (uint32_t i = 0; i <= upper; ++i) bw.put(4, 3);
    Code wc = codes_for(ww, ACE_WIDTH_TABLE_BITS);
    std::vector<uint32_t> stored(last + 1);
    uint32_t prev = 0;
    for (uint32_t i = 0; i <= last; ++i) {
        uint32_t x = widths[i] ? widths[i] - lower : 0;
        stored[i] = i == 0 ? x : (x + upper - prev) % upper;
        prev = x;
    }
    for (uint32_t i = 0; i <= last;) {
        uint32_t run = 0;
        while (i + run <= last && stored[i + run] == 0 && run < 19) ++run;
        if (run >= 4) {
            bw.put(wc.code[upper], wc.width[upper]);
            bw.put(run - 4, 4);
            i += run;
        } else {
            bw.put(wc.code[stored[i]], wc.width[stored[i]]);
            ++i;
        }
    }
}

// One decoded step of the stream.
struct Token {
    enum Kind { Literal, Match, Recent, Mode } kind;
    uint32_t a = 0;  // byte, distance (copy from dist + 1 back), recent index, mode
    uint32_t len = 0;
    uint32_t param = 0;  // mode parameter
};

struct EncodeOptions {
    uint32_t block_symbols = 32767;  // symbols per block
    bool single_width_lengths = false;
};

// Main and length symbols of the tokens, the distance ring kept as the decoder does.
struct Symbols {
    struct Sym {
        uint32_t main, len_sym;
        uint32_t extra, extra_bits;  // distance bits, or mode parameter
        bool has_len;
    };
    std::vector<Sym> list;
};

inline Symbols to_symbols(const std::vector<Token>& tokens) {
    Symbols out;
    uint32_t ring[4] = {0, 0, 0, 0}, pos = 0;
    for (const Token& t : tokens) {
        Symbols::Sym s{};
        switch (t.kind) {
            case Token::Literal: s.main = t.a; break;
            case Token::Mode:
                s.main = 283;
                s.extra = t.a;
                s.extra_bits = 8;
                if (t.a == 1) {
                    s.extra = t.a << 25 | t.param;
                    s.extra_bits = 33;
                } else if (t.a == 2) {
                    s.extra = t.a << 8 | t.param;
                    s.extra_bits = 16;
                }
                break;
            case Token::Recent: {
                uint32_t k = t.a;
                uint32_t d = ring[(pos - k) & 3];
                for (uint32_t a = k; a > 0; --a) ring[(pos - a) & 3] = ring[(pos - a + 1) & 3];
                ring[pos] = d;
                s.main = 256 + k;
                s.has_len = true;
                s.len_sym = t.len - (k < 2 ? 2 : 3);
                break;
            }
            case Token::Match: {
                uint32_t d = t.a;
                if (d == 0) {
                    s.main = 260;
                } else {
                    uint32_t n = 31 - __builtin_clz(d);
                    s.main = 261 + n;
                    s.extra = d - (1u << n);
                    s.extra_bits = n;
                }
                pos = (pos + 1) & 3;
                ring[pos] = d;
                s.has_len = true;
                s.len_sym = t.len - (d < 256 ? 2 : d < 8192 ? 3 : 4);
                break;
            }
        }
        if (s.has_len && s.len_sym >= ACE_LEN_SYMBOLS) std::abort();  // a length the stream cannot say
        out.list.push_back(s);
    }
    return out;
}

inline Bytes encode_tokens(const std::vector<Token>& tokens, const EncodeOptions& o = {}) {
    Symbols syms = to_symbols(tokens);
    BitWriter bw;
    for (size_t at = 0; at < syms.list.size(); at += o.block_symbols) {
        size_t end = std::min(syms.list.size(), at + o.block_symbols);
        std::vector<uint64_t> mf(ACE_MAIN_SYMBOLS), lf(ACE_LEN_SYMBOLS);
        for (size_t i = at; i < end; ++i) {
            mf[syms.list[i].main]++;
            if (syms.list[i].has_len) lf[syms.list[i].len_sym]++;
        }
        if (o.single_width_lengths)
            for (auto& f : lf) f = f ? 1 : 0;
        std::vector<uint16_t> mw = huffman_widths(mf, ACE_TABLE_BITS), lw = huffman_widths(lf, ACE_TABLE_BITS);
        // A lone symbol still needs a width for the stream to name it.
        for (size_t i = 0; i < mf.size(); ++i)
            if (mf[i] && !mw[i]) mw[i] = 1;
        for (size_t i = 0; i < lf.size(); ++i)
            if (lf[i] && !lw[i]) lw[i] = 1;
        write_widths(bw, mw);
        Code mc = codes_for(mw, ACE_TABLE_BITS);
        write_widths(bw, lw);
        Code lc = codes_for(lw, ACE_TABLE_BITS);
        bw.put(uint32_t(end - at), 15);
        for (size_t i = at; i < end; ++i) {
            const auto& s = syms.list[i];
            bw.put(mc.code[s.main], mc.width[s.main]);
            if (s.extra_bits > 25) {
                bw.put(s.extra >> 25, s.extra_bits - 25);
                bw.put(s.extra & 0x1FFFFFF, 25);
            } else if (s.extra_bits) {
                bw.put(s.extra, s.extra_bits);
            }
            if (s.has_len) bw.put(lc.code[s.len_sym], lc.width[s.len_sym]);
        }
    }
    return bw.finish();
}

// Greedy LZ77 over raw bytes (what the dictionary holds), preferring the
// recent distances. dict holds bytes decoded before (a solid predecessor).
inline void lz_tokens(const Bytes& dict_before, const Bytes& raw, std::vector<Token>& out, uint32_t* ring,
                      uint32_t& ring_pos, uint32_t window = 1u << 22) {
    Bytes all = dict_before;
    const size_t base = all.size();
    all.insert(all.end(), raw.begin(), raw.end());
    std::vector<int64_t> head(1 << 16, -1), prev(all.size(), -1);
    auto hash = [&](size_t i) { return (uint32_t(all[i]) * 2654435761u ^ uint32_t(all[i + 1]) << 8 ^ all[i + 2]) & 0xFFFF; };
    auto insert = [&](size_t i) {
        if (i + 2 < all.size()) {
            uint32_t h = hash(i);
            prev[i] = head[h];
            head[h] = int64_t(i);
        }
    };
    for (size_t i = 0; i < base; ++i) insert(i);
    auto match_len = [&](size_t i, size_t src) {
        size_t n = 0;
        while (n < 258 && i + n < all.size() && all[src + n] == all[i + n]) ++n;
        return n;
    };
    for (size_t i = base; i < all.size();) {
        size_t best = 0, best_d = 0;
        int best_recent = -1;
        for (int k = 0; k < 4; ++k) {
            uint32_t d = ring[(ring_pos - k) & 3];
            if (d + 1 > i) continue;
            const size_t base = k < 2 ? 2 : 3;
            size_t n = std::min(match_len(i, i - d - 1), base + 254);
            if (n >= base && n > best) best = n, best_d = d, best_recent = k;
        }
        if (i + 2 < all.size()) {
            int depth = 0;
            for (int64_t c = head[hash(i)]; c >= 0 && depth < 24; c = prev[c], ++depth) {
                size_t d = i - size_t(c) - 1;
                if (d + 1 > window) break;
                size_t minlen = d < 256 ? 2 : d < 8192 ? 3 : 4;
                size_t n = std::min(match_len(i, size_t(c)), minlen + 254);
                if (n >= minlen && n > best + 1) best = n, best_d = d, best_recent = -1;
            }
        }
        if (best >= 2) {
            if (best_recent >= 0) {
                out.push_back({Token::Recent, uint32_t(best_recent), uint32_t(best)});
                uint32_t k = best_recent, d = ring[(ring_pos - k) & 3];
                for (uint32_t a = k; a > 0; --a) ring[(ring_pos - a) & 3] = ring[(ring_pos - a + 1) & 3];
                ring[ring_pos] = d;
            } else {
                out.push_back({Token::Match, uint32_t(best_d), uint32_t(best)});
                ring_pos = (ring_pos + 1) & 3;
                ring[ring_pos] = uint32_t(best_d);
            }
            for (size_t k = 0; k < best; ++k) insert(i + k);
            i += best;
        } else {
            out.push_back({Token::Literal, all[i]});
            insert(i);
            ++i;
        }
    }
}

// A member's output split into segments, each with its block mode.
struct Segment {
    uint32_t mode = 0;      // 0 plain, 1 DELTA, 2 EXE
    uint32_t param = 0;     // EXE parameter, or DELTA distance
    Bytes data;             // what the member's output holds
    bool announce = true;   // emit the mode symbol (false: continue without one)
};

// The EXE filter's inverse: operands made absolute by their output position.
inline Bytes exe_forward(const Bytes& out, uint64_t at, uint32_t param) {
    Bytes raw = out;
    for (size_t i = 0; i + 4 < raw.size();) {
        uint8_t op = raw[i];
        if (op != 0xE8 && op != 0xE9) {
            ++i;
            continue;
        }
        uint32_t pos = uint32_t(at + i);
        if (op == 0xE8 && param) {
            uint32_t v = raw[i + 1] | raw[i + 2] << 8 | raw[i + 3] << 16 | uint32_t(raw[i + 4]) << 24;
            v += pos;
            for (int k = 0; k < 4; ++k) raw[i + 1 + k] = uint8_t(v >> (8 * k));
            i += 5;
        } else {
            uint32_t v = (raw[i + 1] | raw[i + 2] << 8) + pos;
            raw[i + 1] = uint8_t(v), raw[i + 2] = uint8_t(v >> 8);
            i += 3;
        }
    }
    return raw;
}

// The DELTA filter's inverse: columns gathered, then differences.
inline Bytes delta_forward(const Bytes& out, uint32_t dist, uint8_t& running) {
    const size_t len = out.size(), stride = len / dist;
    Bytes b(len);
    for (size_t r = 0; r < stride; ++r)
        for (size_t j = 0; j < dist; ++j) b[r + j * stride] = out[r * dist + j];
    Bytes raw(len);
    for (size_t i = 0; i < len; ++i) {
        raw[i] = uint8_t(b[i] - running);
        running = b[i];
    }
    return raw;
}

struct MemberStream {
    Bytes packed;
    Bytes raw;  // what the dictionary holds afterwards (this member's part)
};

// Encodes a member's segments; dict_before holds the solid predecessors' raw bytes.
inline MemberStream encode_segments(const std::vector<Segment>& segs, const Bytes& dict_before = {},
                                    const EncodeOptions& o = {}) {
    std::vector<Token> tokens;
    uint32_t ring[4] = {0, 0, 0, 0}, ring_pos = 0;
    uint8_t running = 0;
    uint64_t at = 0;
    Bytes dict = dict_before;
    MemberStream ms;
    for (const Segment& s : segs) {
        Bytes raw;
        if (s.announce && (s.mode != 0 || &s != &segs[0])) {
            uint32_t param = s.mode == 1 ? (s.param << 17 | uint32_t(s.data.size())) : s.param;
            tokens.push_back({Token::Mode, s.mode, 0, param});
        }
        if (s.mode == 2)
            raw = exe_forward(s.data, at, s.param);
        else if (s.mode == 1)
            raw = delta_forward(s.data, s.param, running);
        else
            raw = s.data;
        lz_tokens(dict, raw, tokens, ring, ring_pos);
        dict.insert(dict.end(), raw.begin(), raw.end());
        ms.raw.insert(ms.raw.end(), raw.begin(), raw.end());
        at += s.data.size();
    }
    ms.packed = encode_tokens(tokens, o);
    return ms;
}

inline MemberStream encode_plain(const Bytes& data, const Bytes& dict_before = {}, const EncodeOptions& o = {}) {
    return encode_segments({Segment{0, 0, data}}, dict_before, o);
}

// --- archives ------------------------------------------------------------------

struct Entry {
    std::string name;
    Bytes data;              // the member's content
    uint8_t compression = 0; // 0 stored, 1 LZ77, 2 blocked
    Bytes packed;            // the stored or compressed bytes (stored: data when empty)
    uint16_t flags = 0x0001; // file header flags
    uint32_t attributes = 0x20;
    uint16_t parameter = 10;
    bool directory = false;
    bool raw_sizes = false;  // take packed_size/unpacked_size as given
    uint64_t packed_size = 0, unpacked_size = 0;
    int64_t crc_override = -1;
};

inline Bytes header(const Bytes& body) {
    Bytes h;
    put16(h, ace_crc(body) & 0xFFFF);
    put16(h, uint32_t(body.size()));
    h.insert(h.end(), body.begin(), body.end());
    return h;
}

// Stores again the CRC of the header at `at` of an archive, after a test
// changed its bytes on purpose.
inline void reseal(Bytes& a, size_t at) {
    const size_t size = a[at + 2] | a[at + 3] << 8;
    const uint32_t crc = ace_crc(Bytes(a.begin() + long(at + 4), a.begin() + long(at + 4 + size)));
    a[at] = uint8_t(crc);
    a[at + 1] = uint8_t(crc >> 8);
}

inline Bytes main_header(uint16_t flags = 0, const char* sig = "**ACE**", uint8_t version = 20) {
    Bytes b = {0};
    put16(b, flags);
    b.insert(b.end(), sig, sig + 7);
    b.push_back(version);  // to extract
    b.push_back(version);  // made by
    b.push_back(2);        // host: Windows
    b.push_back(0);        // volume
    put32(b, 0x41046D92);
    b.insert(b.end(), 8, 0);
    const char text[] = "*UNREGISTERED VERSION*";
    b.push_back(uint8_t(sizeof text - 1));
    b.insert(b.end(), text, text + sizeof text - 1);
    return header(b);
}

inline Bytes file_header(const Entry& e, const Bytes& packed) {
    Bytes b = {1};
    const bool wide = e.flags & 0x0004;
    put16(b, e.flags);
    uint64_t ps = e.raw_sizes ? e.packed_size : packed.size();
    uint64_t us = e.raw_sizes ? e.unpacked_size : e.data.size();
    if (wide) {
        put32(b, uint32_t(ps));
        put32(b, uint32_t(ps >> 32));
        put32(b, uint32_t(us));
        put32(b, uint32_t(us >> 32));
    } else {
        put32(b, uint32_t(ps));
        put32(b, uint32_t(us));
    }
    put32(b, 0x41046DDA);
    put32(b, e.directory ? 0x10 : e.attributes);
    put32(b, e.crc_override >= 0 ? uint32_t(e.crc_override) : ace_crc(e.data));
    b.push_back(e.compression);
    b.push_back(3);  // quality
    put16(b, e.parameter);
    put16(b, 0);
    put16(b, uint32_t(e.name.size()));
    b.insert(b.end(), e.name.begin(), e.name.end());
    return header(b);
}

inline Bytes archive(const std::vector<Entry>& entries, uint16_t main_flags = 0, const char* sig = "**ACE**") {
    Bytes out = main_header(main_flags, sig);
    for (const Entry& e : entries) {
        Bytes packed = e.directory ? Bytes{} : (e.compression == 0 && e.packed.empty() ? e.data : e.packed);
        Bytes h = file_header(e, packed);
        out.insert(out.end(), h.begin(), h.end());
        out.insert(out.end(), packed.begin(), packed.end());
    }
    return out;
}

}  // namespace acetest
