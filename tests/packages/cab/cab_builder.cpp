/*
 * Writes cabinets byte by byte into a vector, little-endian and front to back. Offsets that are
 * not known yet go in as zero and are patched once the bytes they point to are placed. The folder
 * makers cut plain data into blocks of at most 32,768 bytes in one compression form, files_over
 * lays names over those bytes, and build_cab joins both into one image. build_cab does not check
 * that files and folders agree, so a test can describe a cabinet that contradicts itself.
 */
#include "cab_builder.h"

#include <zlib.h>

namespace cabtest {

namespace {

void put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}
// Overwrites four bytes already in v, so the field must have been appended before.
void set32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

}  // namespace

std::vector<uint8_t> build_cab(const std::vector<BFolder>& folders, const std::vector<BFile>& files,
                               const BOptions& opt) {
    std::vector<uint8_t> v = {'M', 'S', 'C', 'F'};
    put32(v, 0);
    put32(v, 0);  // size, set below
    put32(v, 0);
    put32(v, 0);  // first CFFILE, set below
    put32(v, 0);
    v.push_back(3), v.push_back(1);
    // put16 keeps the low 16 bits, and a count given in opt changes only this field: the records
    // written below still follow the vectors.
    put16(v, opt.folder_count >= 0 ? static_cast<uint32_t>(opt.folder_count) : static_cast<uint32_t>(folders.size()));
    put16(v, opt.file_count >= 0 ? static_cast<uint32_t>(opt.file_count) : static_cast<uint32_t>(files.size()));
    put16(v, 0);
    put16(v, 0x1234);
    put16(v, 0);
    std::vector<size_t> folder_at;
    for (const BFolder& f : folders) {
        folder_at.push_back(v.size());
        put32(v, 0);
        put16(v, f.block_count >= 0 ? static_cast<uint32_t>(f.block_count) : static_cast<uint32_t>(f.blocks.size()));
        put16(v, f.type);
    }
    // The header is 36 bytes and each folder record 8, so with one folder the file records start
    // at 44.
    set32(v, 16, static_cast<uint32_t>(v.size()));
    for (const BFile& f : files) {
        put32(v, f.size);
        put32(v, f.offset);
        put16(v, f.folder);
        put16(v, 0x2221), put16(v, 0x59BA), put16(v, 0x20);
        v.insert(v.end(), f.name.begin(), f.name.end());
        v.push_back(0);
    }
    for (size_t i = 0; i < folders.size(); ++i) {
        // The data of all folders follows the last file record, so a folder's offset is known only
        // here.
        set32(v, folder_at[i], static_cast<uint32_t>(v.size()));
        for (const BBlock& b : folders[i].blocks) {
            // A zero checksum means that the block carries none.
            put32(v, 0);
            put16(v, static_cast<uint32_t>(b.stored.size()));
            put16(v, b.size);
            v.insert(v.end(), b.stored.begin(), b.stored.end());
        }
    }
    set32(v, 8, static_cast<uint32_t>(v.size()));
    return v;
}

BFolder stored_folder(const std::vector<uint8_t>& data) {
    BFolder f{0, {}};
    for (size_t at = 0; at < data.size(); at += 32768) {
        size_t n = data.size() - at < 32768 ? data.size() - at : 32768;
        f.blocks.push_back({std::vector<uint8_t>(data.begin() + at, data.begin() + at + n), static_cast<uint16_t>(n)});
    }
    return f;
}

BFolder lzx_raw_folder(const std::vector<uint8_t>& data) {
    BFolder f{0x1503, {}};
    for (size_t at = 0; at < data.size(); at += 32768) {
        size_t n = data.size() - at < 32768 ? data.size() - at : 32768;
        std::vector<uint8_t> s;
        if (at == 0) {
            // Bits: 0 (no translation), 011 (uncompressed), 24-bit size,
            // then padding to the 32nd bit: two 16-bit words.
            uint32_t size = static_cast<uint32_t>(data.size());
            // The top bit stays 0, the type takes the next three, the size bits 27 to 4. For 5000
            // bytes (0x1388) this is 0x30013880, written as the words 0x3001 and 0x3880. The size
            // must stay below 2^24 or it runs into the type bits.
            uint32_t all = 3u << 28 | size << 4;
            put16(s, all >> 16);
            put16(s, all & 0xFFFF);
            // The three repeated match offsets that an uncompressed LZX block carries before its
            // data, each at its starting value 1.
            put32(s, 1), put32(s, 1), put32(s, 1);
        }
        s.insert(s.end(), data.begin() + at, data.begin() + at + n);
        if (at + n == data.size() && (data.size() & 1)) s.push_back(0);  // pad byte
        f.blocks.push_back({s, static_cast<uint16_t>(n)});
    }
    return f;
}

BFolder mszip_folder(const std::vector<uint8_t>& data) {
    BFolder f{1, {}};
    for (size_t at = 0; at < data.size(); at += 32768) {
        size_t n = data.size() - at < 32768 ? data.size() - at : 32768;
        z_stream z{};
        deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        if (at) {
            // Blocks before the last are full, so at is at least 32,768 here and the dictionary is
            // the whole previous block.
            size_t d = at < 32768 ? at : 32768;
            deflateSetDictionary(&z, data.data() + at - d, static_cast<uInt>(d));
        }
        std::vector<uint8_t> out(n + 1024);
        out[0] = 'C', out[1] = 'K';
        z.next_in = const_cast<Bytef*>(data.data() + at);
        z.avail_in = static_cast<uInt>(n);
        z.next_out = out.data() + 2;
        z.avail_out = static_cast<uInt>(out.size() - 2);
        deflate(&z, Z_FINISH);
        // avail_out began two bytes short of the buffer, so subtracting what is left keeps "CK"
        // and the deflate bytes.
        out.resize(out.size() - z.avail_out);
        deflateEnd(&z);
        f.blocks.push_back({out, static_cast<uint16_t>(n)});
    }
    return f;
}

std::vector<BFile> files_over(const std::vector<uint32_t>& sizes, uint16_t folder, uint32_t first_offset) {
    std::vector<BFile> out;
    uint32_t off = first_offset;
    for (size_t i = 0; i < sizes.size(); ++i) {
        out.push_back({"f" + std::to_string(i), sizes[i], off, folder});
        off += sizes[i];
    }
    return out;
}

std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    // Xorshift never leaves zero, so the low bit is forced on; seeds 2 and 3 therefore give the
    // same bytes.
    uint32_t s = seed | 1;
    for (size_t i = 0; i < n; ++i) {
        s ^= s << 13, s ^= s >> 17, s ^= s << 5;
        v[i] = static_cast<uint8_t>(s >> 24);
    }
    return v;
}

}  // namespace cabtest
