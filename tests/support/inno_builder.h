// Writes Inno Setup installers from the record layouts, for tests: the setup
// data (version string, two header blocks) and the file data (chunks) are
// built apart from the loader that points at them, so each loader form can
// wrap the same setup data.
#pragma once

#include <bzlib.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "installers/inno/inno_layouts.h"
#include "installers/inno/inno_records.h"
#include "installers/inno/inno_versions.h"
#include "util/md5.h"

namespace ulmtest::inno {

using Bytes = std::vector<uint8_t>;

inline void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void set32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
inline void set64(Bytes& b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
inline void put_string(Bytes& b, const Bytes& s) {
    put32(b, uint32_t(s.size()));
    b.insert(b.end(), s.begin(), s.end());
}
inline Bytes utf16(const std::string& s) {
    Bytes out;
    for (char c : s) out.push_back(uint8_t(c)), out.push_back(0);
    return out;
}
inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// n bytes of member data, different for each seed.
inline Bytes sample(size_t n, uint32_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t((i * seed + i / 7) % 253);
    return b;
}

inline uint32_t crc32_of(const uint8_t* p, size_t n) { return uint32_t(crc32(0, p, uInt(n))); }
inline uint32_t crc32_of(const Bytes& b) { return crc32_of(b.data(), b.size()); }

// A header block of the 9-byte form holding `data` stored in sub-blocks, with
// the CRC32s of its header and of every sub-block.
inline Bytes stored_block(const Bytes& data) {
    Bytes body;
    for (size_t at = 0; at < data.size() || at == 0; at += 4096) {
        size_t n = std::min<size_t>(4096, data.size() - at);
        put32(body, crc32_of(data.data() + at, n));
        body.insert(body.end(), data.begin() + long(at), data.begin() + long(at + n));
        if (data.empty()) break;
    }
    Bytes head;
    put32(head, uint32_t(body.size()));
    head.push_back(0);
    Bytes out;
    put32(out, crc32_of(head));
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline Bytes zlib_of(const Bytes& in) {
    uLongf n = compressBound(uLong(in.size()));
    Bytes out(n);
    EXPECT_EQ(compress(out.data(), &n, in.data(), uLong(in.size())), Z_OK);
    out.resize(n);
    return out;
}

// What a loader points at: the setup program, the setup data and the file
// data. `program_block` is the setup program as the loader of the version
// holds it (raw zlib or a header block, its calls converted); when empty the
// loader keeps `program` in a stored header block of the 9-byte form.
struct InnoParts {
    Bytes program;
    Bytes setup_data;
    Bytes file_data;
    Bytes program_block;
};

inline Bytes wrap_table_at_0x30(const InnoParts& p);
inline Bytes sha1_of(const Bytes& in);

struct File {
    std::string name;
    Bytes data;
};

struct Builder {
    uint32_t version = 111;  // 5.5.7 (u)
    std::string version_text = "Inno Setup Setup Data (5.5.7) (u)";
    std::vector<File> files;
    Bytes compiled_code = text("CODE");
    uint32_t file_count_override = 0xFFFFFFFF;
    bool corrupt_chunk = false;

    Bytes program = text("PROGRAM BYTES");

    InnoParts parts() const {
        uint32_t s, a;
        uint64_t fx;
        EXPECT_TRUE(inno_layout_k0(version, &s, &a, &fx));
        // Setup header: strings empty, 8-bit string 3 the compiled code.
        Bytes b1;
        for (uint32_t i = 0; i < s; ++i) put32(b1, 0);
        for (uint32_t i = 0; i < a; ++i) put_string(b1, i == 3 ? compiled_code : Bytes{});
        Bytes fixed(fx, 0);
        set32(fixed, 28, file_count_override != 0xFFFFFFFF ? file_count_override : uint32_t(files.size()));
        set32(fixed, 32, uint32_t(files.size()));
        fixed[138] = 1;  // zlib
        b1.insert(b1.end(), fixed.begin(), fixed.end());
        // File entries.
        EXPECT_TRUE(inno_layout_k8(version, &s, &a, &fx));
        for (size_t i = 0; i < files.size(); ++i) {
            for (uint32_t k = 0; k < s + a; ++k) put_string(b1, k == 1 ? utf16(files[i].name) : Bytes{});
            Bytes f(fx, 0);
            set32(f, 20, uint32_t(i));
            b1.insert(b1.end(), f.begin(), f.end());
        }
        // Two empty blob lists, then the zlib blob of 5 bytes.
        put32(b1, 0);
        put32(b1, 0);
        put32(b1, 5);
        Bytes blob = text("BLOB!");
        b1.insert(b1.end(), blob.begin(), blob.end());
        // Data locations: one solid zlib chunk holding every file.
        Bytes all;
        for (const File& f : files) all.insert(all.end(), f.data.begin(), f.data.end());
        Bytes chunk = zlib_of(all);
        if (corrupt_chunk) chunk[0] ^= 0xFF;  // a zlib header no decoder takes
        EXPECT_TRUE(inno_layout_k9(version, &s, &a, &fx));
        Bytes b2;
        uint64_t at = 0;
        for (const File& f : files) {
            Bytes d(fx, 0);
            set32(d, 8, 0);
            set64(d, 12, at);
            set64(d, 20, f.data.size());
            set64(d, 28, chunk.size());
            const Bytes sum = sha1_of(f.data);  // what 5.5.7 keeps of a file's bytes
            std::copy(sum.begin(), sum.end(), d.begin() + 36);
            d[72] = 0x80;  // compressed
            at += f.data.size();
            b2.insert(b2.end(), d.begin(), d.end());
        }
        InnoParts p;
        Bytes vs(64, 0);
        std::memcpy(vs.data(), version_text.data(), version_text.size());
        p.setup_data = vs;
        Bytes h1 = stored_block(b1), h2 = stored_block(b2);
        p.setup_data.insert(p.setup_data.end(), h1.begin(), h1.end());
        p.setup_data.insert(p.setup_data.end(), h2.begin(), h2.end());
        p.file_data = {'z', 'l', 'b', 0x1A};
        p.file_data.insert(p.file_data.end(), chunk.begin(), chunk.end());
        p.program = program;
        return p;
    }

    Bytes build() const { return wrap_table_at_0x30(parts()); }
};

// The old loader form: "Inno" at 0x30, the table offset and its complement,
// then an "rDlPtS07" table, the stored setup program, the setup data and the
// file data in that order.
inline Bytes wrap_table_at_0x30(const InnoParts& p) {
    Bytes out(0x80, 0);
    std::memcpy(out.data() + 0x30, "Inno", 4);
    set32(out, 0x34, 0x40);
    set32(out, 0x38, ~0x40u);
    const uint8_t sig[12] = {'r', 'D', 'l', 'P', 't', 'S', '0', '7', 0x87, 0x65, 0x56, 0x78};
    std::memcpy(out.data() + 0x40, sig, 12);
    Bytes prog_block = stored_block(p.program);
    set32(out, 0x40 + 16, uint32_t(out.size()));
    set32(out, 0x40 + 20, uint32_t(p.program.size()));
    out.insert(out.end(), prog_block.begin(), prog_block.end());
    set32(out, 0x40 + 28, uint32_t(out.size()));
    out.insert(out.end(), p.setup_data.begin(), p.setup_data.end());
    set32(out, 0x40 + 32, uint32_t(out.size()));
    out.insert(out.end(), p.file_data.begin(), p.file_data.end());
    return out;
}

// ---------------------------------------------------------------------------
// Installers of any version index, written field by field: the version
// string, the header blocks in the version's form (CRC32s of the block header
// and of every 4 KiB sub-block), zlib below index 31 and LZMA from 31 on, the
// setup header's counts and method where that version keeps them, file
// entries and data locations with the checksum the version stores (Adler-32,
// CRC32, MD5, SHA-1), file data in chunks stored or compressed by zlib, bzip2,
// LZMA or LZMA2, call-filtered where asked. innoextract reads what this
// writes for versions up to 6.0.5.

inline void put64(Bytes& b, uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

inline Bytes md5_of(const Bytes& in) {
    md5_ctx_t c;
    md5_init(&c);
    md5_update(&c, in.data(), uint32_t(in.size()));
    uint8_t d[16];
    md5_final(d, &c);
    return Bytes(d, d + 16);
}

inline Bytes sha1_of(const Bytes& in) {
    uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    Bytes m = in;
    uint64_t bits = uint64_t(in.size()) * 8;
    m.push_back(0x80);
    while (m.size() % 64 != 56) m.push_back(0);
    for (int i = 7; i >= 0; --i) m.push_back(uint8_t(bits >> (8 * i)));
    auto rol = [](uint32_t x, int n) { return (x << n) | (x >> (32 - n)); };
    for (size_t at = 0; at < m.size(); at += 64) {
        uint32_t w[80];
        for (int i = 0; i < 16; ++i)
            w[i] = uint32_t(m[at + 4 * i]) << 24 | uint32_t(m[at + 4 * i + 1]) << 16 |
                   uint32_t(m[at + 4 * i + 2]) << 8 | m[at + 4 * i + 3];
        for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 80; ++i) {
            uint32_t f, k;
            if (i < 20)
                f = (b & c) | (~b & d), k = 0x5A827999;
            else if (i < 40)
                f = b ^ c ^ d, k = 0x6ED9EBA1;
            else if (i < 60)
                f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
            else
                f = b ^ c ^ d, k = 0xCA62C1D6;
            uint32_t t = rol(a, 5) + f + e + k + w[i];
            e = d, d = c, c = rol(b, 30), b = a, a = t;
        }
        h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
    }
    Bytes out;
    for (uint32_t v : h)
        for (int i = 3; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
    return out;
}

inline Bytes bzip2_of(const Bytes& in) {
    unsigned n = unsigned(in.size() + in.size() / 100 + 700);
    Bytes out(n);
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &n,
                                       const_cast<char*>(reinterpret_cast<const char*>(in.data())), unsigned(in.size()),
                                       9, 0, 0),
              BZ_OK);
    out.resize(n);
    return out;
}

// Raw LZMA behind its 5 property bytes (the Inno form), or raw LZMA2 behind
// its dictionary byte.
inline Bytes lzma_of(const Bytes& in, bool lzma2, uint32_t dict = 1u << 20, uint32_t preset = 6) {
    lzma_options_lzma opt;
    lzma_lzma_preset(&opt, preset);
    opt.dict_size = dict;
    lzma_filter f[2] = {{lzma2 ? LZMA_FILTER_LZMA2 : LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_raw_encoder(&s, f), LZMA_OK);
    Bytes out;
    if (lzma2) {
        uint8_t b = 0;
        while (b < 40 && (uint64_t(2 | (b & 1)) << (b / 2 + 11)) < dict) ++b;
        out.push_back(b);
    } else {
        out.push_back(uint8_t((opt.pb * 5 + opt.lp) * 9 + opt.lc));
        put32(out, dict);
    }
    size_t head = out.size();
    out.resize(head + in.size() + in.size() / 2 + 1024);
    s.next_in = in.data();
    s.avail_in = in.size();
    s.next_out = out.data() + head;
    s.avail_out = out.size() - head;
    lzma_ret r;
    while ((r = lzma_code(&s, LZMA_FINISH)) == LZMA_OK) {
        size_t used = out.size() - s.avail_out;
        out.resize(out.size() * 2);
        s.next_out = out.data() + used;
        s.avail_out = out.size() - used;
    }
    EXPECT_EQ(r, LZMA_STREAM_END);
    out.resize(out.size() - s.avail_out);
    lzma_end(&s);
    return out;
}

enum Method : uint32_t { kStored = 0, kZlib = 1, kBzip2 = 2, kLzma = 3, kLzma2 = 4 };

inline Bytes compress_by(uint32_t method, const Bytes& in, uint32_t dict = 1u << 20) {
    switch (method) {
        case kZlib:
            return zlib_of(in);
        case kBzip2:
            return bzip2_of(in);
        case kLzma:
            return lzma_of(in, false, dict);
        case kLzma2:
            return lzma_of(in, true, dict);
        default:
            return in;
    }
}

// The version string the index is recognised by (indices without a string of
// their own give the one they are settled from).
inline std::string version_string(uint32_t v) {
    auto s = [](int a, int b, int c, bool u) {
        return "Inno Setup Setup Data (" + std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) + ")" +
               (u ? " (u)" : "");
    };
    if (v == 3) return s(2, 0, 18, false);
    if (v <= 11) return s(3, 0, int(v - 4), false);
    if (v == 12) return "My Inno Setup Extensions Setup Data (3.0.6.1)";
    if (v <= 24) return s(4, 0, int(v - 13), false);
    if (v <= 33) return s(4, 1, int(v - 25), false);
    if (v <= 41) return s(4, 2, int(v - 34), false);
    if (v <= 50) return s(5, 0, int(v - 42), false);
    if (v <= 65) return s(5, 1, int(v - 51), false);
    if (v <= 70) return s(5, 2, int(v - 66), false);
    if (v <= 94) return s(5, 3, int(v - 71) / 2, (v - 71) % 2 == 1);
    if (v <= 102) return s(5, 4, int(v - 95) / 2, (v - 95) % 2 == 1);
    if (v <= 105) return s(5, 5, 0, false);
    if (v <= 107) return s(5, 5, 0, true);
    if (v <= 109) return s(5, 5, 6, v == 109);
    if (v <= 111) return s(5, 5, 7, v == 111);
    if (v <= 115) {
        static const int minor[] = {0, 0, 0, 1}, patch[] = {0, 1, 2, 0};
        return s(6, minor[v - 112], patch[v - 112], true);
    }
    if (v == 116) return s(6, 3, 0, false);
    if (v <= 119) return s(6, 4, int(v - 116), false);
    if (v == 120) return s(6, 5, 0, false);
    if (v == 121) return s(6, 5, 2, false);
    if (v <= 123) return s(6, 6, int(v - 122), false);
    return s(6, 7, 0, false);
}

// Header block data cut in sub-blocks of up to 4096 bytes, each behind the
// CRC32 of its bytes.
inline Bytes sub_blocks_crc(const Bytes& data) {
    Bytes out;
    for (size_t at = 0; at < data.size(); at += 4096) {
        size_t n = std::min<size_t>(4096, data.size() - at);
        put32(out, crc32_of(data.data() + at, n));
        out.insert(out.end(), data.begin() + long(at), data.begin() + long(at + n));
    }
    return out;
}

// A header block in the form of version index v: zlib below 31, LZMA from 31
// on, or stored when `compress` is false.
inline Bytes header_block(uint32_t v, const Bytes& raw, bool compress = true) {
    Bytes packed = !compress ? raw : v < 31 ? zlib_of(raw) : lzma_of(raw, false);
    Bytes body = sub_blocks_crc(packed);
    Bytes head;
    if (v >= 124) {
        put64(head, body.size());
        head.push_back(compress ? 1 : 0);
    } else if (v >= 21) {
        put32(head, uint32_t(body.size()));
        head.push_back(compress ? 1 : 0);
    } else {
        put32(head, compress ? uint32_t(packed.size()) : 0xFFFFFFFFu);
        put32(head, uint32_t(raw.size()));
    }
    Bytes out;
    put32(out, crc32_of(head));
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The x86 call conversions the compiler applies, inverse to the reader's
// filters. `offset` counts the bytes of the item converted before `b`.
inline void encode_abs32(uint8_t* b, size_t len, uint32_t offset) {
    if (len < 5) return;
    for (size_t i = 0; i < len;) {
        if ((b[i] & 0xFE) == 0xE8 && i + 4 < len) {
            uint32_t v =
                uint32_t(b[i + 1]) | uint32_t(b[i + 2]) << 8 | uint32_t(b[i + 3]) << 16 | uint32_t(b[i + 4]) << 24;
            v += offset + uint32_t(i) + 5;
            for (int k = 0; k < 4; ++k) b[i + 1 + k] = uint8_t(v >> (8 * k));
            i += 5;
        } else {
            ++i;
        }
    }
}
inline void encode_stream(uint8_t* b, size_t len, uint32_t offset) {
    uint32_t add = 0, carry = 0;
    int left = 0;
    for (size_t i = 0; i < len; ++i) {
        if (left > 0) {
            uint32_t sum = uint32_t(b[i]) + (add & 0xFF) + carry;
            b[i] = uint8_t(sum);
            carry = sum >> 8;
            add >>= 8;
            --left;
        } else if ((b[i] & 0xFE) == 0xE8) {
            add = offset + uint32_t(i) + 5;
            carry = 0;
            left = 4;
        }
    }
}
inline void encode_24(uint8_t* b, size_t len, uint32_t offset, bool v3) {
    if (len < 5) return;
    for (size_t i = 0; i + 4 < len;) {
        if ((b[i] & 0xFE) != 0xE8) {
            ++i;
            continue;
        }
        uint8_t top = b[i + 4];
        if (top == 0x00 || top == 0xFF) {
            uint32_t rel = uint32_t(b[i + 1]) | uint32_t(b[i + 2]) << 8 | uint32_t(b[i + 3]) << 16;
            uint32_t at = offset + uint32_t(i) + 5;
            uint32_t abs = (rel + at) & 0xFFFFFF;
            b[i + 1] = uint8_t(abs), b[i + 2] = uint8_t(abs >> 8), b[i + 3] = uint8_t(abs >> 16);
            if (v3 && (rel & 0x800000)) b[i + 4] = uint8_t(~top);
        }
        i += 5;
    }
}

inline bool cut_instruction_at_end(const uint8_t* b, size_t n, size_t* more) {
    auto m = [](uint8_t x) { return (x & 0xFE) == 0xE8; };
    *more = n >= 4 && m(b[n - 4])   ? 1
            : n >= 3 && m(b[n - 3]) ? 2
            : n >= 2 && m(b[n - 2]) ? 3
            : n >= 1 && m(b[n - 1]) ? 4
                                    : 0;
    return *more != 0;
}

// Converts one file's data as the compiler of version v does, in the steps in
// which the reader undoes it (65,531 bytes with a cut instruction completed
// below index 66, 65,536 from 66 on).
inline Bytes encode_file_calls(uint32_t v, const Bytes& raw) {
    Bytes out = raw;
    size_t step = v < 66 ? 65531 : 65536;
    size_t at = 0;
    while (at < out.size()) {
        size_t remaining = out.size() - at;
        size_t n = std::min(step, remaining);
        if (v < 66) {
            if (remaining > step) {
                // The reader looks at the converted bytes; the bytes before the
                // step's end do not depend on what follows it.
                Bytes probe(out.begin() + long(at), out.begin() + long(at + n));
                encode_stream(probe.data(), n, uint32_t(at));
                size_t more = 0;
                cut_instruction_at_end(probe.data(), n, &more);
                n += std::min(more, remaining - n);
            }
            encode_stream(out.data() + at, n, uint32_t(at));
        } else {
            encode_24(out.data() + at, n, uint32_t(at), v >= 89);
        }
        at += n;
    }
    return out;
}

// The setup program as the loader of version v stores it: converted by
// abs32 (16 to 65), v2 (66 to 88) or v3 (89 on) in steps of 0x7FFFB bytes.
inline Bytes encode_program_calls(uint32_t v, const Bytes& raw) {
    Bytes out = raw;
    size_t at = 0;
    while (at < out.size() && v >= 16) {
        size_t remaining = out.size() - at;
        size_t n = std::min<size_t>(0x7FFFB, remaining);
        if (remaining >= 0x7FFFC) {
            Bytes probe(out.begin() + long(at), out.begin() + long(at + n));
            size_t more = 0;
            // The reader checks the bytes as stored before converting them.
            if (v >= 66)
                encode_24(probe.data(), n, uint32_t(at), v >= 89);
            else
                encode_abs32(probe.data(), n, uint32_t(at));
            cut_instruction_at_end(probe.data(), n, &more);
            n += std::min(more, remaining - n);
        }
        if (v >= 66)
            encode_24(out.data() + at, n, uint32_t(at), v >= 89);
        else
            encode_abs32(out.data() + at, n, uint32_t(at));
        at += n;
    }
    return out;
}

// The setup program in the loader's own form: raw zlib up to index 30, an
// LZMA header block of the version's form later.
inline Bytes program_block_for(uint32_t v, const Bytes& raw) {
    const Bytes conv = encode_program_calls(v, raw);
    return v <= 30 ? zlib_of(conv) : header_block(v, conv);
}

// One file entry. Its data lies in a chunk of its own unless the installer is
// solid; `same_as` points the entry at an earlier entry's data instead.
struct Entry {
    std::string name;
    Bytes data;
    bool filter = false;     // call-converted data
    bool stored = false;     // compressed-chunk flag clear: a chunk as is
    bool encrypted = false;  // encrypted-chunk flag
    bool new_chunk = false;  // solid: start a new chunk here (solid-break)
    int same_as = -1;        // index of an earlier entry whose data this shares
    bool raw_name = false;   // name bytes as given, also in Unicode builds
    Bytes name_bytes;        // used when raw_name
    uint8_t type = 0;        // the entry type (last fixed byte); 0 an ordinary file
};

struct Installer {
    uint32_t index = 111;
    std::string version_text;  // empty: version_string(index)
    uint32_t method = kZlib;
    bool solid = true;
    std::vector<Entry> entries;
    Bytes program = text("PROGRAM BYTES");
    Bytes compiled_code = text("CODE");
    Bytes texts[3];                     // the three header texts, when the version keeps them
    Bytes dll = text("DECOMPRESSOR");   // the blob stored for zlib (40 on), bzip2, LZMA (30)
    std::vector<Bytes> blobs1, blobs2;  // the two embedded blob lists
    uint32_t languages = 0;             // kind-1 records (below 13 always one)
    std::string language_name;          // the first string of every kind-1 record
    uint32_t each_kind = 0;             // records of kinds 2 to 7, 10 to 16 and the skipped list, where the
                                        // version has them, every string empty and every fixed byte 0
    uint32_t min_windows = 0;           // 4.2.3: the u32 at 108, behind the counts (the probe wants one above 1000)
    // Hostile knobs.
    int64_t file_count = -1;      // the setup header's file-entry count
    int64_t location_count = -1;  // the setup header's data-location count
    uint32_t extra_files = 0;     // more file entries of size 0 and no data
    bool zero_data_offset = false;
    bool compress_headers = true;  // false: header blocks stored (big counts stay quick)
    bool wrong_checksums = false;  // the data locations keep checksums their files do not match
    uint32_t dict = 1u << 20;      // LZMA and LZMA2 dictionary of the file data

    uint32_t fixed_b() const { return index <= 111 && !inno_version_is_unicode(index) ? 32 : 0; }
    bool unicode() const { return inno_version_is_unicode(index) != 0; }
    Bytes str(const std::string& s) const { return unicode() ? utf16(s) : text(s); }

    // Positions of the counts of kind 1 and 4 and of kind 8 in the header.
    void counts_at(int64_t* k1, int64_t* k3, int64_t* k4, int64_t* k8) const {
        uint32_t v = index, B = fixed_b();
        *k1 = *k3 = -1;
        if (v <= 12)
            *k4 = B, *k8 = B + 16;
        else if (v <= 24)
            *k1 = B, *k4 = B + 4, *k8 = B + 20;
        else if (v <= 34)
            *k1 = B, *k3 = B + 4, *k4 = B + 8, *k8 = B + 24;
        else if (v <= 119)
            *k1 = B, *k4 = B + 12, *k8 = B + 28;
        else
            *k1 = 0, *k4 = 12, *k8 = 32;
    }

    // Where the header counts records of `kind` (2 to 16, or the list 6.5 on
    // skip), or -1 when the version has no count of it.
    int64_t count_of_kind_at(uint32_t kind) const {
        int64_t k1, k3, k4, k8;
        counts_at(&k1, &k3, &k4, &k8);
        const uint32_t v = index;
        if (kind == INNO_KIND_SKIPPED) return v >= 120 ? 28 : -1;
        if (kind == 2) return v >= 35 ? k1 + 4 : -1;
        if (kind == 3) return v >= 35 ? k1 + 8 : k3;
        if (kind <= 7) return k4 + 4 * (kind - 4);
        return k8 + 4 * (kind - 8);
    }

    void put_method(Bytes& f) const {
        uint32_t v = index, B = fixed_b();
        auto flag = [&](size_t at, int bit) {
            if (method == kBzip2)
                f[at] |= uint8_t(1 << bit);
            else
                EXPECT_EQ(method, uint32_t(kZlib)) << "index " << v << " keeps zlib or bzip2";
        };
        auto old = [&](size_t at) {
            EXPECT_TRUE(method >= 1 && method <= 3) << "index " << v;
            f[at] = uint8_t(method - 1);
        };
        if (v == 3)
            flag(136, 2);
        else if ((v >= 4 && v <= 6) || (v >= 8 && v <= 12))
            flag(137, 0);
        else if (v == 7)
            flag(136, 1);
        else if (v <= 22)
            flag(149, 0);
        else if (v <= 24)
            flag(151, 0);
        else if (v <= 26)
            flag(155, 0);
        else if (v <= 29)
            flag(154, 7);
        else if (v <= 33)
            old(151);
        else if (v == 34)
            old(163);
        else if (v == 35)
            old(167);
        else if (v <= 38)
            old(175);
        else if (v == 39) {
            EXPECT_NE(method, uint32_t(kZlib));
            f[175] = uint8_t(method == kStored ? 0 : method - 1);
        } else {
            size_t at = v <= 41    ? 175
                        : v <= 45  ? 173
                        : v <= 70  ? 169
                        : v <= 88  ? B + 137
                        : v <= 109 ? B + 141
                        : v <= 111 ? B + 138
                        : v <= 116 ? 148
                        : v <= 119 ? 160
                        : v == 120 ? 116
                        : v == 121 ? 124
                        : v == 122 ? 132
                        : v == 123 ? 133
                                   : 143;
            f[at] = uint8_t(method);
        }
    }

    // The setup header: texts and compiled code in their string slots, counts,
    // the method.
    Bytes setup_header(uint32_t nfiles, uint32_t nlocations) const {
        uint32_t s, a;
        uint64_t fx;
        EXPECT_TRUE(inno_layout_k0(index, &s, &a, &fx));
        std::vector<Bytes> strings(s + a);
        int64_t pos[4];
        uint32_t v = index;
        if (v == 3)
            pos[0] = 13, pos[1] = 14, pos[2] = 15, pos[3] = -1;
        else if (v <= 11)
            pos[0] = 12, pos[1] = 13, pos[2] = 14, pos[3] = -1;
        else if (v <= 63)
            pos[0] = 12, pos[1] = 13, pos[2] = 14, pos[3] = 22;
        else if (v <= 70)
            pos[0] = 13, pos[1] = 14, pos[2] = 15, pos[3] = 23;
        else if (v <= 90)
            pos[0] = s, pos[1] = s + 1, pos[2] = s + 2, pos[3] = s + 4;
        else
            pos[0] = s, pos[1] = s + 1, pos[2] = s + 2, pos[3] = s + 3;
        for (int i = 0; i < 3; ++i) strings[size_t(pos[i])] = texts[i];
        if (pos[3] >= 0) strings[size_t(pos[3])] = compiled_code;
        Bytes out;
        for (const Bytes& x : strings) put_string(out, x);
        Bytes f(fx, 0);
        int64_t k1, k3, k4, k8;
        counts_at(&k1, &k3, &k4, &k8);
        if (k1 >= 0) set32(f, size_t(k1), languages);
        set32(f, size_t(k8), nfiles);
        set32(f, size_t(k8 + 4), nlocations);
        for (uint32_t kind : {2u, 3u, 4u, 5u, 6u, 7u, 10u, 11u, 12u, 13u, 14u, 15u, 16u, uint32_t(INNO_KIND_SKIPPED)})
            if (has_kind(kind) && count_of_kind_at(kind) >= 0) set32(f, size_t(count_of_kind_at(kind)), each_kind);
        if (index == 37 && min_windows) set32(f, 108, min_windows);
        put_method(f);
        // What the probe of 5.5.0 (u) looks for: a plausible Windows version.
        if (index == 106) f[71] = 6;
        out.insert(out.end(), f.begin(), f.end());
        return out;
    }

    static inno_layout_fn layout_of(uint32_t kind) {
        return kind == INNO_KIND_SKIPPED ? inno_layout_skipped : inno_layout_of_kind(kind);
    }

    // Whether the version has records of `kind`.
    bool has_kind(uint32_t kind) const {
        uint32_t s, a;
        uint64_t fx;
        return layout_of(kind)(index, &s, &a, &fx);
    }

    Bytes record(uint32_t kind) const {
        uint32_t s, a;
        uint64_t fx;
        EXPECT_TRUE(layout_of(kind)(index, &s, &a, &fx));
        Bytes out;
        for (uint32_t i = 0; i < s + a; ++i) {
            if (kind == 1 && i == 0) put_string(out, str(language_name));
            else put32(out, 0);
        }
        out.resize(out.size() + fx, 0);
        return out;
    }

    // each_kind records of every kind of `kinds` the version has.
    void other_records(Bytes& b, std::initializer_list<uint32_t> kinds) const {
        for (uint32_t kind : kinds) {
            if (!has_kind(kind)) continue;
            for (uint32_t i = 0; i < each_kind; ++i) {
                Bytes r = record(kind);
                b.insert(b.end(), r.begin(), r.end());
            }
        }
    }

    Bytes file_entry(const Bytes& name, uint32_t location, uint8_t type = 0) const {
        uint32_t s, a;
        uint64_t fx;
        EXPECT_TRUE(inno_layout_k8(index, &s, &a, &fx));
        Bytes out;
        for (uint32_t i = 0; i < s + a; ++i) put_string(out, i == 1 ? name : Bytes{});
        Bytes f(fx, 0);
        set32(f, index >= 120 ? 53 : 20, location);
        f[fx - 1] = type;
        out.insert(out.end(), f.begin(), f.end());
        return out;
    }

    struct Location {
        uint64_t chunk_offset, offset_in_chunk, size, chunk_size;
        Bytes original;
        bool filter, encrypted, compressed, solid_break;
    };

    Bytes data_location(const Location& l) const {
        uint32_t s, a;
        uint64_t fx;
        uint32_t v = index;
        EXPECT_TRUE(inno_layout_k9(v, &s, &a, &fx));
        Bytes f(fx, 0);
        auto bits = [&](size_t at, int fbit, int ebit, int cbit) {
            if (l.filter) f[at] |= uint8_t(1 << fbit);
            if (l.encrypted) f[at] |= uint8_t(1 << ebit);
            if (l.compressed) f[at] |= uint8_t(1 << cbit);
        };
        const uint32_t adler = uint32_t(adler32(1, l.original.data(), uInt(l.original.size()))) ^ (wrong_checksums ? 1 : 0);
        if (v <= 12) {
            set32(f, 8, uint32_t(l.chunk_offset));
            set32(f, 12, uint32_t(l.size));
            set32(f, 16, uint32_t(l.chunk_size));
            set32(f, 20, adler);
            return f;
        }
        if (v == 13) {
            set32(f, 8, uint32_t(l.chunk_offset));
            set64(f, 12, l.size);
            set64(f, 20, l.chunk_size);
            set32(f, 28, adler);
            return f;
        }
        size_t sum_at = 36;
        if (v <= 120) {
            set32(f, 8, uint32_t(l.chunk_offset));
            set64(f, 12, l.offset_in_chunk);
            set64(f, 20, l.size);
            set64(f, 28, l.chunk_size);
        } else {
            set64(f, 8, l.chunk_offset);
            set64(f, 16, l.offset_in_chunk);
            set64(f, 24, l.size);
            set64(f, 32, l.chunk_size);
            sum_at = 40;
        }
        Bytes sum;
        if (v <= 33) {
            sum.resize(4);
            set32(sum, 0, crc32_of(l.original));
        } else if (v <= 88) {
            sum = md5_of(l.original);
        } else if (v <= 116) {
            sum = sha1_of(l.original);
        }
        if (wrong_checksums && !sum.empty()) sum[0] ^= 1;
        std::copy(sum.begin(), sum.end(), f.begin() + long(sum_at));
        if (v <= 32) {
            // No flags: every chunk is compressed, nothing is converted.
        } else if (v == 33)
            bits(56, 4, 6, 7);
        else if (v <= 88)
            bits(68, 4, 6, 7);
        else if (v <= 116)
            bits(72, 4, 6, 7);
        else if (v <= 118)
            bits(84, 4, 6, 7);
        else if (v <= 120)
            bits(84, 2, 3, 4);
        else
            bits(88, 2, 3, 4);
        if (l.solid_break) {
            if (v >= 64 && v <= 88)
                f[69] |= 1;
            else if (v >= 89 && v <= 116)
                f[73] |= 1;
            else if (v >= 117 && v <= 118)
                f[85] |= 1;
        }
        return f;
    }

    InnoParts parts() const {
        uint32_t v = index;
        // File data: chunks, each "zlb" 0x1A and the compressed bytes.
        std::vector<Location> locs;
        std::vector<uint32_t> location_of(entries.size());
        Bytes data;
        bool can_share = v >= 14;  // an offset inside the chunk
        Bytes pending;             // raw bytes of the open solid chunk
        std::vector<size_t> pending_locs;
        auto close_chunk = [&](bool compressed) {
            if (pending_locs.empty()) return;
            Bytes packed = compressed ? compress_by(method, pending, dict) : pending;
            uint64_t at = data.size();
            const uint8_t sig[4] = {'z', 'l', 'b', 0x1A};
            data.insert(data.end(), sig, sig + 4);
            data.insert(data.end(), packed.begin(), packed.end());
            for (size_t i : pending_locs) locs[i].chunk_offset = at, locs[i].chunk_size = packed.size();
            pending.clear();
            pending_locs.clear();
        };
        for (size_t i = 0; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            if (e.same_as >= 0) {
                location_of[i] = location_of[size_t(e.same_as)];
                continue;
            }
            // Below 33 the data locations keep no call-conversion flag.
            bool filter = e.filter && v >= 33;
            Bytes stored = filter ? encode_file_calls(v, e.data) : e.data;
            bool compressed = !e.stored && method != kStored;
            if (!solid || !can_share || !compressed || e.new_chunk) close_chunk(true);
            Location l{};
            l.offset_in_chunk = pending.size();
            l.size = e.data.size();
            l.original = e.data;
            l.filter = filter;
            l.encrypted = e.encrypted;
            l.compressed = compressed;
            l.solid_break = solid && e.new_chunk;
            location_of[i] = uint32_t(locs.size());
            locs.push_back(l);
            pending.insert(pending.end(), stored.begin(), stored.end());
            pending_locs.push_back(locs.size() - 1);
            if (!compressed)
                close_chunk(false);
            else if (!solid || !can_share)
                close_chunk(true);
        }
        close_chunk(true);
        // A solid installer marks where each run starts after the first.
        // First header block.
        uint32_t nfiles = uint32_t(entries.size()) + extra_files;
        uint32_t nlocs = uint32_t(locs.size());
        Bytes b1 = setup_header(file_count >= 0 ? uint32_t(file_count) : nfiles,
                                location_count >= 0 ? uint32_t(location_count) : nlocs);
        auto blob_list = [&](const std::vector<Bytes>& list) {
            if (v <= 109) {  // one blob: its size, its bytes
                Bytes one = list.empty() ? Bytes{} : list[0];
                put_string(b1, one);
                return;
            }
            put32(b1, uint32_t(list.size()));
            for (const Bytes& x : list) put_string(b1, x);
        };
        auto blobs = [&]() {
            blob_list(blobs1);
            blob_list(blobs2);
            if ((method == kZlib && v >= 40) || method == kBzip2 || (method == kLzma && v == 30)) put_string(b1, dll);
        };
        uint32_t langs = v < 13 ? 1 : languages;
        for (uint32_t i = 0; i < langs; ++i) {
            Bytes r = record(1);
            b1.insert(b1.end(), r.begin(), r.end());
        }
        if (v < 13) blobs();
        other_records(b1, {2, 3, 4, 5, 6, 7, INNO_KIND_SKIPPED});
        for (size_t i = 0; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            Bytes r = file_entry(e.raw_name ? e.name_bytes : str(e.name), location_of[i], e.type);
            b1.insert(b1.end(), r.begin(), r.end());
        }
        for (uint32_t i = 0; i < extra_files; ++i) {
            Bytes r = file_entry(str("extra" + std::to_string(i)), 0xFFFFFFFFu);
            b1.insert(b1.end(), r.begin(), r.end());
        }
        other_records(b1, {10, 11, 12, 13, 14, 15, 16});
        if (v >= 13) blobs();
        Bytes b2;
        for (const Location& l : locs) {
            Bytes r = data_location(l);
            b2.insert(b2.end(), r.begin(), r.end());
        }
        InnoParts p;
        Bytes vs(64, 0);
        std::string t = version_text.empty() ? version_string(v) : version_text;
        std::memcpy(vs.data(), t.data(), std::min<size_t>(t.size(), 64));
        p.setup_data = vs;
        if (v >= 120) p.setup_data.resize(p.setup_data.size() + 53, 0);
        Bytes h1 = header_block(v, b1, compress_headers), h2 = header_block(v, b2, compress_headers);
        p.setup_data.insert(p.setup_data.end(), h1.begin(), h1.end());
        p.setup_data.insert(p.setup_data.end(), h2.begin(), h2.end());
        p.file_data = data;
        p.program = program;
        p.program_block = program_block_for(v, program);
        return p;
    }

    Bytes build() const;
};

// A loader table at 0x30 in the form of the version's era ("rDlPtS02" before
// 4.0, "04" 4.0.0 to 4.0.2, "05" to 4.0.9, "06" to 4.1.5, "07" later), with
// its CRC32 where the form has one; then the setup program, the setup data
// and the file data.
inline Bytes wrap_for_version(uint32_t v, const InnoParts& p, bool zero_data_offset = false) {
    char form = v < 13 ? '2' : v < 16 ? '4' : v < 23 ? '5' : v < 31 ? '6' : '7';
    size_t len = (form == '2' || form == '6') ? 44 : 40;
    Bytes out(0x40, 0);
    std::memcpy(out.data() + 0x30, "Inno", 4);
    set32(out, 0x34, 0x40);
    set32(out, 0x38, ~0x40u);
    Bytes t(len, 0);
    const uint8_t sig[12] = {'r', 'D', 'l', 'P', 't', 'S', '0', uint8_t(form), 0x87, 0x65, 0x56, 0x78};
    std::memcpy(t.data(), sig, 12);
    size_t table_at = out.size();
    out.insert(out.end(), t.begin(), t.end());
    // The setup program: raw zlib up to index 30, an LZMA header block later.
    Bytes prog = program_block_for(v, p.program);
    uint64_t prog_at = out.size();
    out.insert(out.end(), prog.begin(), prog.end());
    uint64_t setup_at = out.size();
    out.insert(out.end(), p.setup_data.begin(), p.setup_data.end());
    uint64_t data_at = zero_data_offset ? 0 : out.size();
    out.insert(out.end(), p.file_data.begin(), p.file_data.end());
    uint32_t prog_crc = crc32_of(p.program);
    size_t T = table_at;
    set32(out, T + 12, uint32_t(out.size()));
    set32(out, T + 16, uint32_t(prog_at));
    if (form == '7') {
        set32(out, T + 20, uint32_t(p.program.size()));
        set32(out, T + 24, prog_crc);
        set32(out, T + 28, uint32_t(setup_at));
        set32(out, T + 32, uint32_t(data_at));
        set32(out, T + 36, crc32_of(out.data() + T, 36));
    } else {
        set32(out, T + 20, uint32_t(prog.size()));
        set32(out, T + 24, uint32_t(p.program.size()));
        set32(out, T + 28, prog_crc);
        if (form == '2') {
            set32(out, T + 36, uint32_t(setup_at));
            set32(out, T + 40, uint32_t(data_at));
        } else {
            set32(out, T + 32, uint32_t(setup_at));
            set32(out, T + 36, uint32_t(data_at));
            if (form == '6') set32(out, T + 40, crc32_of(out.data() + T, 40));
        }
    }
    return out;
}

inline Bytes Installer::build() const { return wrap_for_version(index, parts(), zero_data_offset); }

}  // namespace ulmtest::inno
