// Tape archives: version 7, POSIX ustar and GNU headers, GNU long names, pax
// extended headers (path, linkpath, size), GNU incremental directories, and
// sparse members, old GNU ('S') and GNU's pax forms 0.0, 0.1 and 1.0.
//
// On disk, everything comes in 512-byte blocks. A member is one header block
// followed by its data rounded up to whole blocks; two zero blocks end the
// archive. Header fields used:
//
//   0    100  name (not NUL-terminated when full)
//   100    8  mode (a plain header needs its first 6 bytes printable)
//   124   12  size                      number field
//   148    8  checksum                  number field, summed as 8 spaces
//   156    1  typeflag
//   157  100  linkname
//   257    8  magic + version: "ustar\0", "ustar  \0", "ustar   ", "GNUtar"
//   345  155  ustar name prefix (old GNU headers, magic "ustar  \0", keep
//             access and change times at 345 and 357 instead)
//   old GNU sparse members ('S'):
//   369   12  continuation offset (multi-volume; must be 0)
//   386  4x24 sparse pairs: offset, byte count (12-byte number fields each)
//   482    1  is-extended: extension blocks follow
//   483   12  real size once expanded
// A sparse extension block holds 21 pairs at 0..503 and is-extended at 504.
// A listed sparse member's data offset is where its map starts: its own
// header for old GNU ones (per-format value 'S'), its pax header for GNU's
// pax forms (per-format value 'x'); the extractor reads the map from there.
//
// Number fields: leading tabs, CR/LF/VT/FF and spaces are skipped; octal
// digits follow (spaces between them ignored, ended by the field or a NUL),
// or the byte 0x80 introduces a big-endian binary value in the rest of the
// field.
//
// The reader's files, and where each check is made:
//   tar_format.cpp   the row (tar_list is the entry): the lister state made
//                    on the first call and kept in h->state, a new listing
//                    started over, names made safe
//   tar_list.cpp     the lister: header after header, long names and pax
//                    records kept for the member behind them, special files
//                    and unknown types passed over. Checks: the header
//                    checksum (ARCERR_MALFORMED_HEADER, the size
//                    resynchronised to the next header); a block that is no
//                    header, or a lone zero block (ARCERR_MALFORMED_HEADER,
//                    passed over); a number field that is none
//                    (ARCERR_BAD_HEADER); a header, long name or pax data the
//                    file ends inside (ARCERR_UNEXPECTED_EOF); pax records
//                    that do not parse (ARCERR_BAD_DATA on the member)
//   tar_header.cpp   number fields, the checksum, and the block test
//                    detection borrows (tar_probe_at)
//   tar_pax.cpp      pax records, read as a stream, and GNU's sparse maps
//                    (in the records, or at the start of the data)
//   tar_extract.cpp  extraction: a range copy, or a sparse member rebuilt
//                    from its map (runs that do not ascend, or a map that
//                    does not parse: ARCERR_BAD_DATA)
//   tar_probe.h      the detection test and the scanner's key (tar_header.cpp)
#pragma once

#include <cstdint>

#include "core/handle.h"
#include "packages/tar/tar_probe.h"
#include "util/byte_view.h"
#include "util/host_mem.h"

// Sizes and offsets read from the file stay within what a file position can
// hold after rounding up to a block.
inline constexpr uint64_t TAR_SIZE_MAX = static_cast<uint64_t>(INT64_MAX) - (TAR_BLOCK - 1);

// The fields of a header block this reader uses, taken in their order
// through a cursor over the block (tar_header_fields); each points into the
// block. The old GNU fields share their bytes with the ustar name prefix.
struct TarHeader {
    const uint8_t* name;       // 100
    const uint8_t* mode;       // 8
    const uint8_t* size;       // 12
    const uint8_t* checksum;   // 8
    uint8_t type;
    const uint8_t* linkname;   // 100
    const uint8_t* magic;      // 8, with the version
    const uint8_t* prefix;     // 155
    // Old GNU headers, in the prefix's place:
    const uint8_t* atime;      // 12
    const uint8_t* ctime;      // 12
    const uint8_t* volume_at;  // 12, the continuation offset
    const uint8_t* pairs;      // 4 sparse pairs of two 12-byte fields
    uint8_t is_extended;
    const uint8_t* real_size;  // 12
};
enum : uint32_t {
    TAR_NUMBER_LEN = 12,  // size, times, offsets and sparse counts
    TAR_HEADER_PAIRS = 4,
    TAR_EXTENSION_PAIRS = 21,
    TAR_PAIR_LEN = 2 * TAR_NUMBER_LEN,
};

// The fields of the block at c (at least TAR_BLOCK bytes); false, with *out
// unset, when fewer bytes are there.
[[nodiscard]] bool tar_header_fields(ByteCursor c, TarHeader* out);

// A sparse extension block: its pairs and whether another block follows.
struct TarExtension {
    const uint8_t* pairs;  // TAR_EXTENSION_PAIRS pairs
    uint8_t is_extended;
};
[[nodiscard]] bool tar_extension_fields(ByteCursor c, TarExtension* out);

// Outcome of parsing one number field.
enum class TarNumber { Ok, Blank, NotNumber, BadDigit };

// Parses a number field of len bytes. Binary values that do not fit in 63
// bits come back as Ok with *too_big set (callers decide what that means).
[[nodiscard]] TarNumber tar_parse_number(const uint8_t* field, uint32_t len, uint64_t* value, bool* too_big);

// True when the 8 bytes of a header's magic field are old GNU tar's
// ("ustar", two blanks, NUL).
bool tar_old_gnu_magic(const uint8_t* magic);
// The header test (tar_probe_at) over a header block whose fields were
// taken already.
int tar_detect_header(const uint8_t* block, const TarHeader& f);
// True when the checksum of the header block (TAR_BLOCK bytes) matches its
// unsigned or signed byte sum.
bool tar_header_checksum_ok(const uint8_t* block, const TarHeader& f);

// A sparse member's map: (offset, byte count) runs of its expanded bytes, in
// the order stored, grown as pairs arrive.
struct TarSparsePair {
    uint64_t offset, count;
};
class TarSparseMap {
public:
    explicit TarSparseMap(host_ctx_t* ctx) : buf_(ctx) {}
    // ARCERR_OK; ARCERR_NO_MEMORY; ARCERR_MEMORY_LIMIT past the memory cap
    // (a map of millions of runs is no sparse file worth expanding).
    [[nodiscard]] int add(uint64_t offset, uint64_t count);
    const TarSparsePair* pairs() const { return reinterpret_cast<const TarSparsePair*>(buf_.data()); }
    uint64_t size() const { return n_; }

private:
    HostBuf buf_;
    uint64_t n_ = 0;
};

// What one pax extended header says of the member that follows it. Only
// these keywords are kept; the records are read as a stream, so a header of
// any size costs no memory of its own.
struct TarPax {
    struct Text {
        bool set;
        char text[ARC_NAME_MAX];  // NUL-terminated, cut at ARC_NAME_MAX - 1 bytes
    };
    struct Number {
        bool set;
        bool bad;  // not a decimal number, or too large for a file offset
        uint64_t value;
    };
    Text path, linkpath;
    Number size;
    // GNU tar's pax sparse members: 0.0 and 0.1 give the expanded size as
    // GNU.sparse.size and the map in the header (GNU.sparse.offset and
    // GNU.sparse.numbytes records in turn, or GNU.sparse.map as one list);
    // 1.0 says GNU.sparse.major=1 and minor=0, GNU.sparse.realsize, and
    // keeps the map at the start of the member's data. 0.1 and 1.0 store the
    // member under a made-up name and give the real one as GNU.sparse.name.
    Text sparse_name;
    Number sparse_size, major, minor;
    bool map_bad;  // a map entry that is no number, or a count without its offset
    // A record that does not parse (its length, blank, '=' or newline, or a
    // number that is none): what came before it holds, nothing after it.
    bool damaged;
};
enum class TarSparseKind { None, Header, Data };
// Which sparse form the records describe: none (also without a usable
// expanded size), the map in the header (0.0, 0.1) or in the data (1.0).
TarSparseKind tar_pax_sparse(const TarPax& pax);

// Reads the pax records of the size bytes at pos into *pax (cleared first),
// the map's pairs into *map when it is given. ARCERR_OK;
// ARCERR_UNEXPECTED_EOF when the file ends inside the records; a map's code
// (TarSparseMap::add). Records that do not parse end the reading with
// pax->damaged set (what was read before them holds).
[[nodiscard]] int tar_pax_read(host_file_t* file, uint64_t pos, uint64_t size, host_ctx_t* ctx, TarPax* pax,
                               TarSparseMap* map);

// Reads GNU's 1.0 sparse map at the start of a member's data (pos, at most
// size bytes): a decimal count and that many offset and count pairs, each
// number on a line of its own, padded to whole blocks. *map_len is what the
// map takes of the data, whole blocks. ARCERR_OK; ARCERR_UNEXPECTED_EOF when
// the data ends inside it; ARCERR_BAD_DATA when it is no such map; a map's
// code (TarSparseMap::add).
[[nodiscard]] int tar_sparse_data_map(host_file_t* file, uint64_t pos, uint64_t size, host_ctx_t* ctx,
                                      TarSparseMap* map, uint64_t* map_len);

// What the TAR lister keeps in the handle's state while the handle is open.
struct tar_state_t {
    host_file_t* file;
    host_ctx_t* ctx;
    uint8_t block[TAR_BLOCK];  // the last header read
    uint64_t file_size;
    uint64_t pos;  // where the next header is read; the host's position is not used
    TarPax pax;    // a pax header's records while the lister walks on to their member
};

// Lister state over the file of `size` bytes (as the frame told it, with
// whether it could): ARCERR_OK; ARCERR_NO_MEMORY; ARCERR_READ when the size
// is not known.
[[nodiscard]] int tar_open(tar_state_t** state, host_file_t* file, uint64_t size, bool size_known, host_ctx_t* ctx);
void tar_close(tar_state_t* state);
// Reads the next member: ARCERR_OK with *got set for a member, or clear at
// the end; else the code the listing stops on. A soft status is written
// through *status and the listing goes on: ARCERR_MALFORMED_HEADER for a
// damaged stretch passed over, ARCERR_BAD_DATA for a member whose pax records
// do not parse.
[[nodiscard]] int tar_next_entry(tar_state_t* state, arc_member_t* m, int* status, bool* got);
int tar_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out);

// A listed member's per-format value: its header's typeflag ('x' for GNU's
// pax sparse forms), and TAR_PAX_DAMAGED when the pax header before it held
// records that do not parse (its extraction answers ARCERR_BAD_DATA after the
// bytes, as the listing told).
enum : uint64_t { TAR_PAX_DAMAGED = 1u << 8 };
inline uint8_t tar_member_type(const arc_member_t* m) { return static_cast<uint8_t>(m->fmt_value); }
