// What the reader knows of each version index, one row per index: which
// version strings name it, its record layouts, how its streams are framed
// and filtered, where the setup header keeps the fields the reader takes,
// and how its file entries and data locations are laid out. Every Inno parser
// reads its per-version facts here, so a new Inno Setup release is one row
// (and, for a release that moves the header's fields, its positions).
#pragma once

#include <cstdint>

#include "installers/inno/inno_adapters.h"

// The record layouts of a row, by slot: kinds 0 to 12 each in the slot of
// its number, then the kinds that share a layout (the install and uninstall
// delete entries, kinds 13 and 14; the install and uninstall run entries,
// kinds 15 and 16), the list that 6.5 and later skip, and the extra loader
// record of 6.5 and later.
enum : uint32_t {
    INNO_LAYOUT_DELETE_ENTRIES = 13,
    INNO_LAYOUT_RUN_ENTRIES = 14,
    INNO_LAYOUT_SKIPPED = 15,
    INNO_LAYOUT_LOADER = 16,
    INNO_LAYOUT_SLOTS = 17,
};

// Whether a version string must carry the "(u)" mark to name the row.
enum : uint8_t { INNO_MARK_ANY, INNO_MARK_WITHOUT, INNO_MARK_WITH };

// How the open settles a version string that heads more than one layout: a
// few releases kept the string of the release before them although their
// setup header changed, and 6.0.1 and 6.0.2 have no layout of their own. The
// open reads the start of the header where the layouts differ (settle() in
// inno_open.cpp says what each probe reads and why).
enum : uint8_t {
    INNO_SETTLE_NONE,           // the string names one layout
    INNO_SETTLE_LONGER_HEADER,  // 3.0.3: the other header is a byte longer, a language record behind it
    INNO_SETTLE_ADDED_STRINGS,  // 4.2.3: the other header has more strings in front of its fixed bytes
    INNO_SETTLE_NAME_AT_START,  // 5.4.2: a short name where the string's own header starts its fixed bytes
    INNO_SETTLE_LANGUAGE_NAME,  // 5.5.0 to 5.5.5: the other header is a byte longer, a language name behind it
    INNO_SETTLE_HEADER_PROBE,   // the first of `settle_to` whose header fields are plausible (inno_probe_header)
};

// The call filters: none, the absolute-address form of 4.0.3 to 5.1.14, and
// the relative forms of 5.2.0 and of 5.3.9 on; STREAM is the form file data
// before 5.2.0 uses, in 65531-byte steps.
enum : uint8_t { INNO_FILTER_NONE, INNO_FILTER_ABS32, INNO_FILTER_V2, INNO_FILTER_V3, INNO_FILTER_STREAM };

// How the setup header tells the file data's compression method: a flag bit
// (set: bzip2, clear: zlib), a byte of 0 zlib, 1 bzip2, 2 LZMA (OLD), the
// 4.2.3 byte that only knows 1 and 2 (BZIP2_LZMA), or the method itself.
enum : uint8_t {
    INNO_METHOD_AT_NONE,
    INNO_METHOD_AT_FLAG,
    INNO_METHOD_AT_OLD,
    INNO_METHOD_AT_BZIP2_LZMA,
    INNO_METHOD_AT_BYTE,
};

// The data location's first fields, after its 8 bytes of other use:
//   SMALL      u32 chunk offset, u32 size, u32 chunk size
//   WIDE_SIZES u32 chunk offset, u64 size, u64 chunk size
//   IN_CHUNK   u32 chunk offset, u64 offset in chunk, u64 size, u64 chunk size
//   WIDE       u64 chunk offset, u64 offset in chunk, u64 size, u64 chunk size
enum : uint8_t { INNO_LOCATION_SMALL, INNO_LOCATION_WIDE_SIZES, INNO_LOCATION_IN_CHUNK, INNO_LOCATION_WIDE };

// A field of the setup header that a row's header does not hold (its text_at,
// count_at, k4_at and k8_at; rows 0 to 2, 113 and 114 hold none of them).
enum : uint16_t { INNO_NOT_HELD = 0xFFFF };

// A record layout (see inno_layouts.h); strings 0xFF, as made by {}: the
// index has no such kind.
struct inno_layout_row_t {
    uint8_t strings = 0xFF, ansi = 0xFF, fixed = 0xFF;
};

// A flag bit in a record's fixed bytes; at 0xFFFF, as made by {}: the index
// has none.
struct inno_bit_t {
    uint16_t at = 0xFFFF;
    uint8_t bit = 0;
};

// A row of the table. The defaults are the values most rows share: a row
// says only where it differs (inno_version_table.cpp).
struct inno_version_row_t {
    uint8_t index;
    uint16_t first = 0, last = 0;  // version numbers (1000 major + 100 minor + patch) naming it; 0: none of its own
    uint8_t mark = INNO_MARK_ANY;
    uint8_t unicode = 0;         // strings are UTF-16LE
    uint8_t settle = INNO_SETTLE_NONE;  // its string names other layouts too: how the open tells them
    uint8_t settle_to[2] = {};          // the layouts the probe may choose, in the order tried; 0 ends
    uint8_t unicode_loader = 0;  // a loader built as Unicode ("SetupLdr_D2009") means the next index
    inno_layout_row_t layout[INNO_LAYOUT_SLOTS];
    // Streams.
    uint8_t block_header = 9;                    // bytes of a header block's header: 12, 9 or 13
    uint8_t header_method = INNO_METHOD_LZMA;    // of the header blocks: INNO_METHOD_ZLIB or INNO_METHOD_LZMA
    uint8_t program_raw = 0;                     // the setup program is plain zlib data, not a block
    uint8_t program_filter = INNO_FILTER_ABS32;  // of the setup program
    uint8_t data_filter = INNO_FILTER_STREAM;    // of file data marked for it
    // The lists of the first header block.
    uint8_t blobs_first = 0;        // one kind-1 record, then the embedded blobs, then the other lists
    uint8_t single_blob_from = 0;   // a blob list whose first word is this or more is one blob of that size (0: always)
    uint8_t blob_methods = 6;       // bit m: file data of method m brings the decompressor's blob
    uint8_t trailing_blob = 1;      // a blob after the lists when the header's flag says so
    uint8_t entry_location_at = 20; // file entry: position of the data-location index in the fixed bytes
    // Setup header: positions in its strings and fixed bytes.
    uint8_t lead = 32;                       // the leading field's bytes in 8-bit builds to 5.5.7 (in the positions)
    uint16_t text_at[4] = {12, 13, 14, 22};  // the three texts and the compiled code; INNO_NOT_HELD none
    uint8_t method_rule = INNO_METHOD_AT_BYTE;
    uint8_t method_at = 169;
    uint8_t method_bit = 0;
    uint16_t count_at[4] = {32, 36, 40, INNO_NOT_HELD};  // counts of kinds 1, 2, 3 and the skipped list
    uint16_t k4_at = 44, k8_at = 60;         // counts of kinds 4 to 7, and of kinds 8 to 16, one u32 each
    inno_bit_t extra_blob = {};              // the flag of the trailing blob
    // Data location.
    uint8_t location_form = INNO_LOCATION_IN_CHUNK;
    uint8_t location_min = 69;  // fewer fixed bytes: malformed
    // Flags of a data location; compressed without a bit: always.
    inno_bit_t call_filter = {68, 4}, encrypted = {68, 6}, compressed = {68, 7}, solid_break = {};
};

// The row of an index from 0 to INNO_VERSION_MAX, or null.
[[nodiscard]] const inno_version_row_t* inno_version_row(uint32_t index);
// A layout slot of a row: false when the index has no such kind.
[[nodiscard]] inline bool inno_row_has(const inno_layout_row_t& l) { return l.strings != 0xFF; }
