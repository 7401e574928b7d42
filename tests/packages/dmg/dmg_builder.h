// A test-side maker of Apple disk images: partitions cut into chunks, each
// chunk stored, zero-filled or compressed (zlib, bzip2, XZ by the xz tool,
// ADC by the small encoder below), described by "mish" block tables in a
// property list, and the "koly" trailer.
#pragma once

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "support/module_env.h"
#include "support/shell.h"

namespace dmgtest {

using Bytes = std::vector<uint8_t>;

// These values go into the block tables exactly as they stand. kLzfse has no encoder here, so
// compress_chunk hands such a chunk back uncompressed, and mish adds kEnd itself.
enum : uint32_t {
    kZero = 0,
    kRaw = 1,
    kIgnore = 2,
    kAdc = 0x80000004,
    kZlib = 0x80000005,
    kBzip2 = 0x80000006,
    kLzfse = 0x80000007,
    kXz = 0x80000008,
    kComment = 0x7FFFFFFE,
    kEnd = 0xFFFFFFFF,
};

// Appends big-endian, the byte order of both tables and trailer: 0x0102 becomes 00 00 01 02.
inline void put32(Bytes& b, uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void put64(Bytes& b, uint64_t v) {
    put32(b, static_cast<uint32_t>(v >> 32));
    put32(b, static_cast<uint32_t>(v));
}

// Greedy ADC: matches of 3 to 18 bytes within 1,024 bytes take the short
// form, matches of 4 to 67 bytes within 65,536 the long form.
inline Bytes adc_encode(const Bytes& in) {
    Bytes out;
    // Maps three exact bytes to the latest position where a step of the main loop saw them.
    // Positions skipped inside a match are not entered.
    std::unordered_map<uint32_t, size_t> last;
    Bytes lit;
    // Writes the pending literals as runs of at most 128, each led by 0x80 plus its length less
    // one: 300 literals give runs of 128, 128 and 44, led by 0xFF, 0xFF and 0xAB. With nothing
    // pending it writes nothing.
    auto flush = [&] {
        for (size_t i = 0; i < lit.size(); i += 128) {
            size_t n = std::min<size_t>(128, lit.size() - i);
            out.push_back(static_cast<uint8_t>(0x80 | (n - 1)));
            out.insert(out.end(), lit.begin() + i, lit.begin() + i + n);
        }
        lit.clear();
    };
    size_t i = 0;
    while (i < in.size()) {
        size_t best = 0, dist = 0;
        if (i + 3 <= in.size()) {
            uint32_t h = in[i] | in[i + 1] << 8 | in[i + 2] << 16;
            auto it = last.find(h);
            if (it != last.end() && i - it->second <= 65536) {
                // The comparison may run past i into the bytes being matched, since a decoder
                // copies byte by byte: in "aaaaa" the match at position 1 has distance 1 and
                // length 4.
                size_t j = it->second, n = 0;
                while (i + n < in.size() && n < 67 && in[j + n] == in[i + n]) ++n;
                best = n;
                dist = i - j;
            }
            // Entered only after the lookup; done earlier, the position would find itself at
            // distance 0 and dist - 1 would wrap.
            last[h] = i;
        }
        const bool short_ok = best >= 3 && dist <= 1024;
        // A match of 3 bytes from farther than 1,024 fits neither form and stays literal.
        if (short_ok || best >= 4) {
            // Pending literals come before the match in the output, so they must be written first.
            flush();
            size_t off = dist - 1;
            if (short_ok && best <= 18) {
                // The length takes bits 2 to 5 and the top two bits of the offset take bits 0 and
                // 1, so the byte stays below 0x40, where the long form starts. Length 4 at
                // distance 1 gives 0x04 0x00.
                out.push_back(static_cast<uint8_t>((best - 3) << 2 | off >> 8));
                out.push_back(static_cast<uint8_t>(off));
            } else {
                out.push_back(static_cast<uint8_t>(0x40 | (best - 4)));
                out.push_back(static_cast<uint8_t>(off >> 8));
                out.push_back(static_cast<uint8_t>(off));
            }
            i += best;
        } else {
            lit.push_back(in[i++]);
        }
    }
    flush();
    return out;
}

// Gives the bytes to store for one chunk. Zero-filled and ignored chunks store nothing, and a type
// without a case of its own comes back as the raw bytes. XZ needs the xz tool to be installed.
inline Bytes compress_chunk(uint32_t type, const Bytes& raw) {
    switch (type) {
        case kZlib: {
            // n goes in as the room in the buffer and comes back as the stream's length, to which
            // the buffer is then cut.
            uLongf n = compressBound(raw.size());
            Bytes out(n);
            compress2(out.data(), &n, raw.data(), raw.size(), 9);
            out.resize(n);
            return out;
        }
        case kBzip2: {
            unsigned n = static_cast<unsigned>(raw.size() + raw.size() / 100 + 700);
            Bytes out(n);
            BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &n,
                                     const_cast<char*>(reinterpret_cast<const char*>(raw.data())),
                                     static_cast<unsigned>(raw.size()), 9, 0, 0);
            out.resize(n);
            return out;
        }
        case kXz: {
            std::string dir = ulmtest::temp_dir();
            ulmtest::write_file(dir + "/c", raw);
            return ulmtest::tool_output("xz -c --check=crc32 '" + dir + "/c'");
        }
        case kAdc: return adc_encode(raw);
        case kZero:
        case kIgnore: return {};
        default: return raw;
    }
}

inline std::string base64(const Bytes& b) {
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s;
    for (size_t i = 0; i < b.size(); i += 3) {
        // Bytes past the end count as zero and their digits become "=" below: the single byte 0x01
        // gives "AQ==".
        uint32_t v = b[i] << 16 | (i + 1 < b.size() ? b[i + 1] << 8 : 0) | (i + 2 < b.size() ? b[i + 2] : 0);
        s += k[v >> 18];
        s += k[(v >> 12) & 63];
        s += i + 1 < b.size() ? k[(v >> 6) & 63] : '=';
        s += i + 2 < b.size() ? k[v & 63] : '=';
        // Breaks the line after every 48 input bytes, which are 64 digits, and indents the next
        // one to fit the data element in plist().
        if (i % 48 == 45) s += "\n\t\t\t\t";
    }
    return s;
}

// Sectors are 512 bytes and count from the partition's start; offset and length are in bytes
// within the data fork.
struct Chunk {
    uint32_t type;
    uint64_t first_sector, sectors;
    uint64_t offset, length;
};

struct Partition {
    std::string name;
    uint64_t sectors = 0;
    std::vector<Chunk> chunks;  // without the end mark
    // Pasted unescaped between the ID and Name entries, so it must be complete key and value
    // elements.
    std::string extra;          // more elements for the partition's dict
    bool end_mark = true;
    uint32_t sum = 0;  // CRC-32 of what the stored and compressed chunks hold
};

struct Image {
    Bytes data;  // the data fork: every chunk's stored bytes
    std::vector<Partition> parts;
    std::string plist_override;  // a property list of the test's own
    uint64_t trailer_sectors = 0;  // 0: the sum of the partitions
    // When false and trailer_sectors is 0, the trailer states 0 sectors whatever the partitions
    // hold.
    bool sum_sectors = true;
    // hdiutil's checksums (CRC-32): each table's, the data fork's and the
    // master checksum over the tables'; none when unset.
    bool checksums = false;
    uint32_t zero_type = kZero;  // what all-zero chunks become (hdiutil: kIgnore)

    // A partition from bytes cut into chunks of `chunk_sectors`, each coded as
    // type_of(index) says; all-zero chunks become zero-filled chunks when
    // zero_runs is set.
    // `tail` is stored after each compressed chunk's stream, inside its length.
    void add(const std::string& name, const Bytes& bytes, uint64_t chunk_sectors,
             const std::function<uint32_t(size_t)>& type_of, bool zero_runs = true, const Bytes& tail = {}) {
        Partition p;
        p.name = name;
        // Rounds up to whole sectors, the rest filled with zeros: 513 bytes become 2 sectors.
        p.sectors = (bytes.size() + 511) / 512;
        Bytes padded = bytes;
        padded.resize(p.sectors * 512);
        // chunk_sectors must be above zero, or s never advances. The last chunk may be shorter: 40
        // sectors cut by 16 give 16, 16 and 8.
        for (uint64_t s = 0, i = 0; s < p.sectors; s += chunk_sectors, ++i) {
            uint64_t n = std::min<uint64_t>(chunk_sectors, p.sectors - s);
            Bytes raw(padded.begin() + s * 512, padded.begin() + (s + n) * 512);
            uint32_t type = type_of(i);
            const bool zeros = std::all_of(raw.begin(), raw.end(), [](uint8_t c) { return c == 0; });
            if (type == kIgnore && !zeros) type = kRaw;  // ignored chunks read as zeros
            if (type == kIgnore) {
                p.chunks.push_back({type, s, n, data.size(), 0});
                continue;
            }
            if (zero_runs && zeros) type = zero_type;
            if (type == kIgnore) {
                p.chunks.push_back({type, s, n, data.size(), 0});
                continue;
            }
            // Runs on from chunk to chunk over the decoded bytes, before compression and without
            // the tail. It is fixed here, so a test that changes data or chunks afterwards leaves
            // it as it was.
            if (type != kZero) p.sum = static_cast<uint32_t>(crc32(p.sum, raw.data(), static_cast<uInt>(raw.size())));
            Bytes coded = compress_chunk(type, raw);
            if (type != kZero && type != kRaw) coded.insert(coded.end(), tail.begin(), tail.end());
            // The offset is the size of data before this chunk is appended, so the entry must be
            // made before the insert.
            p.chunks.push_back({type, s, n, data.size(), coded.size()});
            data.insert(data.end(), coded.begin(), coded.end());
        }
        parts.push_back(p);
    }

    // Lays out one table: a header of 200 bytes, the entry count, then 40 bytes for each entry.
    static Bytes mish(const Partition& p, bool sums) {
        Bytes b;
        put32(b, 0x6D697368);
        put32(b, 1);
        put64(b, 0);
        put64(b, p.sectors);
        put64(b, 0);  // chunk offsets count from the image's start
        put32(b, 0);
        put32(b, 0);
        b.resize(b.size() + 24);
        put32(b, sums ? 2 : 0);
        put32(b, sums ? 32 : 0);
        if (sums) put32(b, p.sum);
        // The checksum field is 128 bytes either way, 4 + 124 or 128 zeros, which keeps the entry
        // count at offset 200.
        b.resize(b.size() + (sums ? 124 : 128));
        std::vector<Chunk> cs = p.chunks;
        // Added to a copy, so the partition stays unchanged; the mark is included in the count.
        if (p.end_mark) cs.push_back({kEnd, p.sectors, 0, 0, 0});
        put32(b, static_cast<uint32_t>(cs.size()));
        for (const Chunk& c : cs) {
            put32(b, c.type);
            put32(b, 0);
            put64(b, c.first_sector);
            put64(b, c.sectors);
            put64(b, c.offset);
            put64(b, c.length);
        }
        return b;
    }

    std::string plist() const {
        if (!plist_override.empty()) return plist_override;
        std::string s =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n<dict>\n\t<key>resource-fork</key>\n\t<dict>\n\t\t<key>blkx</key>\n\t\t<array>\n";
        // IDs start at -1, so three partitions get -1, 0 and 1.
        int id = -1;
        for (const Partition& p : parts) {
            s += "\t\t\t<dict>\n\t\t\t\t<key>Attributes</key>\n\t\t\t\t<string>0x0050</string>\n";
            s += "\t\t\t\t<key>CFName</key>\n\t\t\t\t<string>" + p.name + "</string>\n";
            s += "\t\t\t\t<key>Data</key>\n\t\t\t\t<data>\n\t\t\t\t" + base64(mish(p, checksums)) + "\n\t\t\t\t</data>\n";
            s += "\t\t\t\t<key>ID</key>\n\t\t\t\t<string>" + std::to_string(id++) + "</string>\n";
            s += p.extra;
            s += "\t\t\t\t<key>Name</key>\n\t\t\t\t<string>" + p.name + "</string>\n\t\t\t</dict>\n";
        }
        s += "\t\t</array>\n\t</dict>\n</dict>\n</plist>\n";
        return s;
    }

    // Joins data fork, property list and a 512-byte trailer. Tables and list are made anew from
    // the present fields, so tests can alter parts or data after add() and before this call.
    Bytes build() const {
        Bytes out = data;
        std::string x = plist();
        // The data fork opens the file, so its size is where the list begins, and chunk offsets
        // into data are also file offsets.
        uint64_t xml_at = out.size();
        out.insert(out.end(), x.begin(), x.end());
        uint64_t sectors = trailer_sectors;
        if (!sectors && sum_sectors)
            for (const Partition& p : parts) sectors += p.sectors;
        Bytes t;
        put32(t, 0x6B6F6C79);
        put32(t, 4);
        put32(t, 512);
        put32(t, 1);
        put64(t, 0);
        put64(t, 0);
        put64(t, data.size());
        put64(t, 0);
        put64(t, 0);
        put32(t, 1);
        put32(t, 1);
        // Each resize fills with zeros up to the next field's fixed offset, so the fields after an
        // unset checksum stay in place.
        t.resize(80);
        if (checksums) {
            put32(t, 2);
            put32(t, 32);
            put32(t, static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size()))));
        }
        t.resize(216);
        put64(t, xml_at);
        put64(t, x.size());
        t.resize(352);
        if (checksums) {
            Bytes sums;
            // The master checksum covers the partitions' sums as big-endian words in table order,
            // so a sum altered by a test changes it too.
            for (const Partition& p : parts) put32(sums, p.sum);
            put32(t, 2);
            put32(t, 32);
            put32(t, static_cast<uint32_t>(crc32(0, sums.data(), static_cast<uInt>(sums.size()))));
        }
        t.resize(488);
        put32(t, 1);
        put64(t, sectors);
        t.resize(512);
        out.insert(out.end(), t.begin(), t.end());
        return out;
    }
};

}  // namespace dmgtest
