// The fixed values of compiled AutoIt and AutoHotkey scripts, all in one
// place: the script marker, the stored (scrambled) record tags and script
// record names, the XOR constants of the length and size fields, the seeds and
// addends of the key generators, and the rows of known interpreter stubs.
//
// The stored forms are kept as they stand in a file and compared as bytes;
// each comment says what it is the scrambled form of, so it can be checked:
//   MT(s, seed)  s XORed with Mersenne Twister key bytes from seed
//   ROT(s, seed) s XORed with rotate-generator key bytes from seed
//
// None of these values could be checked against compiled scripts from the
// real tools (no compiler of either runs here and no sample was at hand):
// the tests show that this reader agrees with this table, not with real
// files. What is known to be missing is marked "missing" below.
#pragma once

#include <cstdint>

struct au3_stub_row_t {
    // Column order: import directory size, TimeDateStamp, raw size of the
    // second section, import directory RVA, entry point RVA, virtual size of
    // the first section.
    uint32_t v[6];
};

struct au3_fixed_t {
    uint8_t marker[16];            // stands before the AutoHotkey layout's version byte

    uint8_t tags_v3[2][4];         // MT("FILE", 0x16FA), MT("AHK!", 0x16FA)
    uint8_t tags_v56[2][4];        // MT("FILE", 0x16FA), ROT("FILE", 0x18EE)

    // Script record names. Version 3 and 5 names are MT(name, n + 0xA25E);
    // the version 6 name is ROT(UTF-16LE name, n / 2 + 0xB33F).
    uint8_t v3_script15[15];       // ">AHK WITH ICON<"
    uint8_t v3_script19[19];       // ">AUTOHOTKEY SCRIPT<"
    uint8_t v3_encrypted[2];       // MT(">", 1 + 0xA25E), MT("<", 1 + 0xA25E): an encrypted script
    uint8_t v5_script15[15];       // ">AUTOIT SCRIPT<"; also what the AutoHotkey test rules out
    uint8_t v5_script23[23];       // ">>>AUTOIT NO CMDLINE<<<"
    uint8_t v6_script38[38];       // ">>>AUTOIT SCRIPT<<<" in UTF-16LE

    // XOR constants of the record fields.
    uint32_t key_length_xor;       // version 3 key length
    uint32_t name_length_xor;      // versions 3 and 5: record name length
    uint32_t member_length_xor;    // versions 3 and 5: member name length
    uint32_t size_xor;             // versions 3 and 5: packed and unpacked sizes
    uint32_t crc_xor;              // version 5: checksum
    uint32_t wide_name_length_xor;   // version 6: record name length x 2 (17 bits)
    uint32_t wide_member_length_xor; // version 6: member name length x 2 (17 bits)
    uint32_t wide_size_xor;        // version 6 sizes
    uint32_t wide_crc_xor;         // version 6 checksum

    // Seeds and addends.
    uint32_t key_addend;           // version 3: key bytes are MT(key, L + this)
    uint32_t name_addend;          // versions 3 and 5: member names are MT(name, m + this)
    uint32_t wide_name_addend;     // version 6: member names are ROT(name, m / 2 + this)
    uint32_t seed_base;            // versions 3 and 5: data seed = this + the key bytes' sum
    uint32_t wide_seed;            // version 6: the data seed
    uint32_t rotate_multiplier;    // the rotate generator's seeding multiplier
};

inline constexpr au3_fixed_t AU3_FIXED = {
    .marker = {0xA3, 0x48, 0x4B, 0xBE, 0x98, 0x6C, 0x4A, 0xA9, 0x99, 0x4C, 0x53, 0x0A, 0x86, 0xD6, 0x48, 0x7D},
    .tags_v3 = {{0xFF, 0x6D, 0xB0, 0xCE}, {0xF8, 0x6C, 0xB7, 0xAA}},
    .tags_v56 = {{0xFF, 0x6D, 0xB0, 0xCE}, {0xE6, 0x39, 0xA7, 0x2E}},
    .v3_script15 = {0x17, 0x25, 0xCD, 0xD6, 0x8E, 0xC8, 0xF0, 0xFE, 0x38, 0x45, 0x5C, 0xD7, 0xAD, 0x5E, 0x0F},
    .v3_script19 = {0xC3, 0x47, 0x1A, 0x79, 0xA1, 0xFF, 0x9A, 0xDC, 0xCB, 0x0F,
                    0x21, 0x18, 0xA7, 0xDE, 0xDE, 0xB7, 0x31, 0xCF, 0x9B},
    .v3_encrypted = {0xD3, 0xD1},
    .v5_script15 = {0x17, 0x25, 0xD0, 0xC9, 0xE1, 0xD6, 0xED, 0x8A, 0x23, 0x26, 0x47, 0xDD, 0xB2, 0x44, 0x0F},
    .v5_script23 = {0xC0, 0x36, 0x7C, 0x27, 0x78, 0x03, 0x35, 0xBC, 0x4D, 0x77, 0x2F, 0x45,
                    0xFE, 0xE3, 0x7A, 0xE7, 0x8E, 0x37, 0x8F, 0x8F, 0xDF, 0x09, 0x38},
    .v6_script38 = {0x8D, 0xC3, 0xDF, 0x2D, 0x47, 0xF5, 0x1A, 0x6F, 0x80, 0x93, 0x05, 0x29, 0x3A,
                    0xB8, 0x59, 0xD7, 0x15, 0xE6, 0x8E, 0x70, 0x07, 0xD0, 0xC6, 0x8C, 0x3D, 0xF6,
                    0x5F, 0xFA, 0xD9, 0xEC, 0x6E, 0x96, 0x3E, 0xE1, 0x2F, 0x7E, 0x00, 0x83},
    .key_length_xor = 0xFAC1,
    .name_length_xor = 0x29BC,
    .member_length_xor = 0x29AC,
    .size_xor = 0x45AA,
    .crc_xor = 0xC3D2,
    .wide_name_length_xor = 0xADBC * 2,
    .wide_member_length_xor = 0xF820 * 2,
    .wide_size_xor = 0x87BC,
    .wide_crc_xor = 0xA685,
    .key_addend = 0xC3D2,
    .name_addend = 0xF25E,
    .wide_name_addend = 0xF479,
    .seed_base = 0x22AF,
    .wide_seed = 0x2477,
    .rotate_multiplier = 0x53A9B4FB,
};

// The record name length field (as stored) of the AutoIt main script of the
// 15-byte form: a marker-carrying file whose first record holds it is AutoIt.
inline constexpr uint32_t AU3_AHK_GUARD_LENGTH = 15 ^ AU3_FIXED.name_length_xor;

// Behind a record's member name: the sizes block (the compressed flag, the
// packed and the unpacked size, and from version 5 on the CRC), then the
// file times, then the data. The lister reads the block; the extractor finds
// the flag again from the data's offset.
inline constexpr uint32_t au3_sizes_block(uint32_t version) { return version == 3 ? 9 : 13; }
inline constexpr uint32_t AU3_FILE_TIMES = 16;

// Known interpreter stubs, whose overlay is searched whole. Missing: the
// rows of the other interpreter builds; they can only be taken from the
// real stubs, and none were at hand.
inline constexpr au3_stub_row_t AU3_STUB_ROWS[] = {
    {{0x3B0, 0x4BC81615, 0x41E00, 0xC0038, 0xB8B90, 0x76000}},
    {{0x310, 0x4643300A, 0x30000, 0x89B60, 0x87CF0, 0x57000}},
};

inline constexpr uint32_t au3_stub_table_count() { return sizeof AU3_STUB_ROWS / sizeof AU3_STUB_ROWS[0]; }
