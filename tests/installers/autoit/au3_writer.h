// Builds compiled-script record chains from the reader's table of fixed
// values (so tests show the reader agrees with that table): AutoIt layouts
// 5 and 6 behind their tag, and the AutoHotkey layout 3 behind its marker.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/au3/au3_encoder.h"
#include "installers/autoit/au3_fixed.h"
#include "installers/autoit/au3_scramble.h"

namespace ulmtest::au3 {

using Bytes = std::vector<uint8_t>;

// Chooses the record's name field alone; the member name, sizes and data are built the same way
// for each kind.
enum class Record { kFile, kScript, kScriptAlt, kEncrypted };
enum class Packing { kStored, kLzss, kJb01 };

// In the signed fields -1 stands for the real value. A forced value changes the header field and
// not the bytes behind it, so a test can make the two disagree; 0 can be forced too.
struct Entry {
    Record record = Record::kFile;
    std::string name = "file.txt";
    Bytes data;
    Packing packing = Packing::kStored;
    bool wide_name = false;           // version 6: a name with a character beyond 0xFF
    bool bad_tag = false;
    int64_t member_length = -1;       // the member name length field, when forced
    int64_t packed = -1, unpacked = -1;
    // Written as given, not computed from data; version 3 records have no such field.
    uint32_t crc = 0x12345678;
};

// Low byte first: 0x12345678 goes out as 78 56 34 12.
inline void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void append(Bytes& b, const Bytes& x) { b.insert(b.end(), x.begin(), x.end()); }
inline Bytes stored(const uint8_t* p, size_t n) { return Bytes(p, p + n); }

class Writer {
public:
    // version 3, 5 or 6; key: 16 bytes for 5 and 6, any length for 3.
    Writer(int version, Bytes key) : v_(version), key_(std::move(key)) {}

    // Field order: tag, record name, member name, packing flag, packed size, unpacked size,
    // checksum (not in version 3), 16 filler bytes, scrambled data. Both names have their length
    // in front.
    Bytes record(const Entry& e) const {
        const auto& F = AU3_FIXED;
        Bytes r;
        const uint8_t* tag = v_ == 3 ? F.tags_v3[0] : F.tags_v56[v_ == 6 ? 1 : 0];
        Bytes t = stored(tag, 4);
        if (e.bad_tag) t = {'J', 'U', 'N', 'K'};
        append(r, t);

        Bytes rname;
        switch (e.record) {
            case Record::kScript:
                rname = v_ == 3   ? stored(F.v3_script19, 19)
                        : v_ == 5 ? stored(F.v5_script15, 15)
                                  : stored(F.v6_script38, 38);
                break;
            case Record::kScriptAlt:
                rname = v_ == 3 ? stored(F.v3_script15, 15) : stored(F.v5_script23, 23);
                break;
            case Record::kEncrypted: rname = {F.v3_encrypted[0]}; break;
            case Record::kFile:
                // The seed is the name's length in characters plus a constant: 17 characters in
                // the wide name, 4 in FILE.
                rname = v_ == 6 ? rot_scramble(utf16_of(">>>AUTOIT FILE<<<"), 17 + 0xB33F)
                                : mt_scramble(bytes_of("FILE"), 4 + 0xA25E);
                break;
        }
        // Version 6 counts two-byte characters, so the 38-byte script name is stored as 19. The
        // mask is halved with the length, which equals halving the XOR of the two.
        if (v_ == 6)
            put32(r, uint32_t(rname.size() / 2) ^ (F.wide_name_length_xor / 2));
        else
            put32(r, uint32_t(rname.size()) ^ F.name_length_xor);
        append(r, rname);

        Bytes mname;
        if (v_ == 6) {
            Bytes w = utf16_of(e.name);
            // Sets the high byte of the first character: in the default name, f (0x66) becomes
            // 0x0466.
            if (e.wide_name && w.size() >= 2) w[1] = 0x04;
            uint32_t len = uint32_t(w.size());
            // The seed uses the real length even when the field below is forced.
            mname = rot_scramble(w, len / 2 + F.wide_name_addend);
            uint32_t field = e.member_length >= 0 ? uint32_t(e.member_length) : len;
            put32(r, (field / 2) ^ (F.wide_member_length_xor / 2));
        } else {
            uint32_t len = uint32_t(e.name.size());
            mname = mt_scramble(bytes_of(e.name), len + F.name_addend);
            uint32_t field = e.member_length >= 0 ? uint32_t(e.member_length) : len;
            put32(r, field ^ F.member_length_xor);
        }
        append(r, mname);

        Bytes body;
        switch (e.packing) {
            case Packing::kStored: body = e.data; break;
            case Packing::kLzss: body = encode_lzss(e.data, v_ == 6 ? "EA06" : v_ == 5 ? "EA05" : "EA04"); break;
            case Packing::kJb01: body = encode_jb01(e.data); break;
        }
        const uint32_t size_xor = v_ == 6 ? F.wide_size_xor : F.size_xor;
        // Both compressed forms set the same 1, so this byte does not tell them apart.
        r.push_back(e.packing == Packing::kStored ? 0 : 1);
        put32(r, uint32_t(e.packed >= 0 ? e.packed : int64_t(body.size())) ^ size_xor);
        put32(r, uint32_t(e.unpacked >= 0 ? e.unpacked : int64_t(e.data.size())) ^ size_xor);
        if (v_ != 3) put32(r, e.crc ^ (v_ == 6 ? F.wide_crc_xor : F.crc_xor));
        r.insert(r.end(), 16, 0xCC);
        // Scrambling comes after packing, so a reader has to unscramble before it can unpack.
        append(r, scramble_data(body));
        return r;
    }

    // The script data: for 5 and 6 from M (16 bytes, tag, key), records and
    // the closing tag; for 3 from the marker, with the records behind.
    Bytes script(const std::vector<Entry>& entries, bool close = true) const {
        Bytes b;
        const std::string tag = v_ == 6 ? "AU3!EA06" : "AU3!EA05";
        if (v_ == 3) {
            append(b, stored(AU3_FIXED.marker, 16));
            b.push_back(3);
            // Version 3 takes a key of any length and so stores the length; the 16 bytes of
            // versions 5 and 6 go out below without one.
            put32(b, uint32_t(key_.size()) ^ AU3_FIXED.key_length_xor);
            append(b, mt_scramble(key_, uint32_t(key_.size()) + AU3_FIXED.key_addend));
        } else {
            b.insert(b.end(), 16, 0x5A);
            append(b, bytes_of(tag));
            append(b, key_);
        }
        for (const Entry& e : entries) append(b, record(e));
        if (close && v_ != 3) append(b, bytes_of(tag));
        return b;
    }

    // Version 6 has a fixed seed, so its key does not affect the data. The others add up the key
    // bytes, which version 3 takes as signed: the key 80 01 adds 129 in version 5 and takes away
    // 127 in version 3, modulo 2^32.
    Bytes scramble_data(const Bytes& b) const {
        if (v_ == 6) return rot_scramble(b, AU3_FIXED.wide_seed);
        uint32_t sum = 0;
        for (uint8_t c : key_) sum += v_ == 3 ? uint32_t(int32_t(int8_t(c))) : c;
        return mt_scramble(b, AU3_FIXED.seed_base + sum);
    }

private:
    int v_;
    Bytes key_;
};

// A plain file whose script data starts at offset 0 (the tag at 16).
inline Bytes plain_file(const Writer& w, const std::vector<Entry>& entries) { return w.script(entries); }

}  // namespace ulmtest::au3
