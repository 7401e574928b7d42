// ISO 9660 images (ARCTYPE_ISO9660), with Joliet names when the image
// carries them and Rock Ridge names for what only the primary tree holds.
//
// Layout (both-endian fields hold a little-endian then a big-endian copy; the
// walk reads the first and holds it against its twin):
//
//   byte 32768 on   volume descriptors, 2048 bytes each, until one of type 255:
//                     0 type (0 boot, 1 primary, 2 supplementary, 3 partition,
//                     255 terminator), 1..5 "CD001", 6 version; for types 1
//                     and 2: 80 volume space size (blocks, both-endian u32),
//                     88..119 escape sequences (Joliet: 25 2F 40/43/45),
//                     128 logical block size (both-endian u16), 156..189 the
//                     root directory record, 881 file-structure version
//   directories     records packed into logical blocks, never crossing one;
//                   a zero length byte ends the records of a block, and the
//                   bytes from there to the block's end are zeros:
//                     0 record length (even), 1 extended-attribute length,
//                     2 extent (block, both-endian), 10 data length
//                     (both-endian), 18 date, 25 flags (2 directory, 0x80
//                     more extents follow; 0x60 reserved), 26 file unit size
//                     (interleaving), 27 interleave gap, 28 volume sequence
//                     (both-endian u16), 32 name length, 33 name; after the
//                     name, padded to an even offset, the system use area
//                   a directory's first two records are "." and ".." (names
//                   of one byte, 0 and 1); a name is a file name, a '.',
//                   an extension and ";1" (the dot is written when no
//                   extension follows: "SEED.;1" is "SEED")
//   system use      Rock Ridge entries (iso_rock.cpp): two letters, a length,
//                   a version, data; "CE" continues the area in another block
//
// A file larger than one extent is a run of records of the same name, all but
// the last flagged 0x80; its bytes are the extents joined in record order.
// Joliet names are big-endian UTF-16, handed on in UTF-8.
//
// Which tree is listed: the Joliet tree when the image has a sound one, else
// the primary tree with its Rock Ridge names where it has them (genisoimage
// -R, xorriso without -J), its ISO names where not. A writer may fill the
// Joliet tree only so deep (xorriso stops where a path grows too long for
// it), so after a Joliet tree the primary tree is walked too, with its Rock
// Ridge names, and what it holds that the Joliet tree did not list is listed
// under those names (iso_list.cpp tells how the two are matched). Wherever
// the primary tree is read with Rock Ridge, a symbolic link ("SL") is a link
// member (one whose "SL" entries are damaged, or missing where its "PX" mode
// says a link, is still one, and the listing ends with the damage) and a
// directory relocated for depth is listed where its "CL" record
// stands (one that no sound "CL" record leads to is listed where it is kept,
// below the relocation folder, as bsdtar and 7zz list it, with the warning
// 100 on it and on what it holds); a Joliet file the primary tree calls a
// link is a link too.
//
// The folder's files:
//   iso_descriptors.cpp  the probes (an image's first descriptor; a CD-i
//                        Bridge disc kept as raw sectors, which the detector
//                        turns away), the descriptor set, the choice of
//                        trees
//   iso_walk.cpp         the depth-first walk over one tree: record checks
//                        (length, twins, flags, the dots, the zeros after the
//                        last record), names, loops and bounds
//   iso_rock.cpp         Rock Ridge: the system use entries of a record (NM,
//                        PX, SL, RE, CL, CE), shared with iso_md5.cpp's reading
//   iso_md5.cpp          xorriso's MD5s: the checksum array a file's bytes are
//                        checked against at extraction
//   iso_tags.cpp         xorriso's checksum tags over the descriptors and the
//                        directory tree, checked when a listing starts
//   iso_list.cpp         the listing (the row's next_entry): the two trees,
//                        what the second adds, the listing's last status
//   iso_format.cpp       the row; extraction of single and multi-extent files
//   iso_probe.h          the detection tests: the first descriptor's id, the
//                        CD-i Bridge disc turned away (iso_descriptors.cpp)
//
// Checks made: descriptor and record twins, record lengths, the dot records
// and the bytes after a block's records (the walk: damage passed over ends
// the listing with 13); a relocation's way back ("PL"); a link's "SL"
// entries against themselves and its "PX" mode (13 too); the checksum tags
// over descriptors and tree (14 when the listing ends); the volume space
// against the file's size (a file cut short ends the listing with 19, as do
// its members' bytes); a file's MD5 (11 after its bytes).
//
// Every function answers the module's codes. A walk's damage (a record it
// cannot believe, a descriptor set without its terminator, a broken run of
// extents) is ARCERR_BAD_FORMAT; what the reader does not read (interleaved
// files, a tree deeper than it follows) is ARCERR_UNSUPPORTED_TYPE; what only
// marks the members (a descriptor of an unknown type, a checksum array that
// fails its own MD5, a relocated directory listed where it stands because no
// relocation led to it) is a flag the listing turns into
// ARCERR_MALFORMED_HEADER.
#pragma once

#include <cstdint>

#include "core/handle.h"
#include "host/host_ctx.h"

enum : uint32_t {
    ISO_DESCRIPTORS_AT = 32768,
    ISO_DESCRIPTOR_SIZE = 2048,
    ISO_MAX_DESCRIPTORS = 64,
    ISO_MIN_BLOCK = 68,          // a descriptor's root record ends at byte 68 of a block
    ISO_RECORD_FIXED = 33,       // a record's bytes before its name
    ISO_RECORD_MIN = 34,         // 33 fixed bytes and at least one name byte
    ISO_MAX_DEPTH = 1000,
    ISO_PATH_MAX = 1024,
    ISO_MD5_SIZE = 16,
    ISO_MD5_MAX = 1u << 20,      // checksum array entries (16 MiB)
};

// How a walk names its records: ISO names, Joliet's UTF-16, or the primary
// tree's Rock Ridge names (with its relocated directories followed).
enum : uint32_t { ISO_NAMES_PLAIN = 1, ISO_NAMES_JOLIET = 2, ISO_NAMES_ROCK = 3 };
// The trees of a listing, as a multi-extent member's format value names
// the one its records are found in again.
enum : uint32_t { ISO_TREE_FIRST = 1, ISO_TREE_SECOND = 2 };
enum : uint8_t { ISO_FLAG_DIR = 2, ISO_FLAG_RESERVED = 0x60, ISO_FLAG_MORE_EXTENTS = 0x80 };

struct iso_descriptor_t {
    uint8_t type;
    uint8_t id[5];
    uint8_t version;
    uint8_t escapes[32];
    uint16_t block_size;
    uint32_t root_extent;   // the root record's extent (block) and data length
    uint32_t root_length;
    uint32_t volume_blocks; // the volume space size
    uint8_t volume_agrees;  // and its twin match
    uint8_t root_name_len;
    uint8_t fs_version;
    uint8_t twins_agree;    // the block size and the root's extent and length match their twins
    uint64_t position;      // where the descriptor was read
};

struct iso_descriptor_list_t {
    iso_descriptor_t items[ISO_MAX_DESCRIPTORS];
    uint32_t count;
    uint8_t unknown;        // the set ends at a descriptor of a type no writer uses
};

// The trees a listing walks: the first is listed whole, the second (the
// primary tree after a Joliet one) for what the first did not hold, each by
// its descriptor's position. volume_end: the bytes the volume space of the
// descriptors of either tree claims (the most of them).
struct iso_trees_t {
    uint64_t first;
    uint64_t second;
    uint64_t volume_end;
};
// A tree position that names none (no descriptor stands at 0).
enum : uint64_t { ISO_NO_TREE = 0 };

// One directory being read, and the record it handed out last.
struct iso_frame_t {
    uint32_t block;         // the block in the walk's buffer while innermost
    uint32_t offset;        // of the next record within that block
    uint32_t left;          // bytes of the directory not yet passed
    uint32_t own_extent;    // where the directory starts: the loop check
    // The record just handed out.
    uint32_t rec_len, ea_len, extent, data_len, flags, unit_size, gap, vol_seq, name_len;
    uint32_t md5_index;     // its entry in the checksum array (iso_md5.cpp), 0 none
    char name[ISO_PATH_MAX];  // cleaned, joined with the directory's path
    iso_frame_t* parent;
    char path[ISO_PATH_MAX];  // the directory's own path
    uint8_t skip_names;
    uint8_t length_from_dot;  // a relocated directory: its "." record gives its length
    uint8_t link;             // the record handed out is a symbolic link's ("SL")
    uint32_t records;       // records met in this directory (the first two are "." and "..")
    // A relocated directory reached through a "CL" record: its ".." must
    // name the directory that holds that record back ("PL").
    uint8_t relocation;
    // A directory marked "RE" (a relocated one, or xorriso's relocation
    // folder), visited by the first pass only to learn what it holds.
    uint8_t hidden;
    // The directory lies in a relocated one that no "CL" record reached
    // (the walk's second pass): its records are handed out where they
    // stand, below the relocation folder, with the warning.
    uint8_t stranded;
    uint8_t record_stranded;  // the record handed out is such a one, or lies in one
};

// Extents of relocated directories (host memory, iso_walk.cpp).
struct iso_extents_t {
    uint32_t* items;
    uint32_t count;
    uint32_t cap;
};

struct iso_walk_t {
    iso_descriptor_t* desc;
    uint32_t name_mode;
    iso_frame_t* top;
    uint8_t* block;
    uint32_t depth;
    uint32_t block_size;
    // Hostile trees can share or repeat directories: the bytes the walk may
    // still read bound its work (iso_walk_charge).
    uint64_t read_left;
    // Damage passed over (a record or block that could not be read, the
    // walk going on past it): its code, answered when the walk ends.
    int damage;
    uint8_t over;           // the walk reached its end (not stopped by a failure)
    // Rock Ridge (ISO_NAMES_ROCK): the bytes each system use area starts
    // with ("SP"), and a block for its continuations.
    uint32_t su_skip;
    uint8_t* su_block;
    // xorriso's checksum array, when the image holds a sound one.
    uint8_t* md5s;
    uint32_t md5_count;
    uint8_t md5_damaged;    // the image holds one that fails its own MD5 (none is kept)
    // Relocations (ISO_NAMES_ROCK), gathered by the first pass: the
    // directories marked "RE" (the relocated ones, and the folder holding
    // them when it is marked too), those of them that hold more than such
    // directories, and those a "CL" record led to. One that holds more and
    // that no "CL" led to is stranded: a second pass over the tree, at its
    // end, hands out such directories where they are kept, with what they
    // hold, and nothing else, so a relocation that cannot be followed hides
    // nothing. Sorted for the second pass.
    iso_extents_t relocated;
    iso_extents_t holding;
    iso_extents_t followed;
    uint8_t* walked;          // the second pass: one per relocated directory, handed out already
    uint8_t second_pass;
};

// What extraction checks a file's bytes against (the member's slot).
struct iso_member_t {
    uint8_t has_md5;
    uint8_t md5[ISO_MD5_SIZE];
};

[[nodiscard]] int iso_read_descriptor(iso_descriptor_t* d, uint64_t position, host_file_t* f, host_ctx_t* ctx);
// Reads the descriptors into a new list (the caller frees it with host_free,
// also after a failure, when it is not null). A set that ends at a type no
// writer uses is read up to it, with the list's unknown flag set;
// ARCERR_BAD_FORMAT when no terminator comes.
[[nodiscard]] int iso_read_descriptors(host_file_t* f, host_ctx_t* ctx, iso_descriptor_list_t** out);
// The trees to walk: the Joliet tree, else the primary, then the primary
// after a Joliet tree. *warning is set for a descriptor whose block size or
// root lies outside reason, or disagrees with its twin.
iso_trees_t iso_select_trees(const iso_descriptor_list_t* list, uint64_t file_size, int* warning);

// Reads the descriptors and opens a walk on tree `which` (ISO_TREE_*) of the
// file of file_size bytes. *warning collects what only marks the members;
// trees_out and terminator (the terminator's block, 0 for none), when given,
// are filled too.
[[nodiscard]] int iso_open_tree(host_file_t* f, host_ctx_t* ctx, uint64_t file_size, uint32_t which,
                                iso_walk_t** out, int* warning, iso_trees_t* trees_out, uint32_t* terminator);
[[nodiscard]] int iso_walk_create(host_ctx_t* ctx, iso_walk_t** out);
// Opens the root of the descriptor at position: a primary tree whose root
// says it carries Rock Ridge entries is read with them (ISO_NAMES_ROCK).
[[nodiscard]] int iso_open_root(iso_walk_t* w, uint64_t position, uint64_t file_size, host_file_t* f,
                                host_ctx_t* ctx);
// One step of the depth-first walk: *out is the frame holding the record, or
// null at the end (answering the damage passed over, if any).
[[nodiscard]] int iso_next_record(iso_walk_t* w, host_file_t* f, host_ctx_t* ctx, iso_frame_t** out);
void iso_walk_free(iso_walk_t* w, host_ctx_t* ctx);
// Charges n bytes the walk is about to read; false when its budget is spent
// (the read is not made, and the walk answers damage).
[[nodiscard]] bool iso_walk_charge(iso_walk_t* w, uint64_t n);
// Where a record lies: its block and the offset just after it. Identifies a
// multi-extent file between listing and extraction.
uint64_t iso_record_mark(const iso_walk_t* w, const iso_frame_t* f);

// Rock Ridge (iso_rock.cpp). The system use entries of one record's area,
// its continuation areas ("CE") read into the walk's second block.
struct iso_rock_t {
    char name[ISO_PATH_MAX];  // "NM" joined, empty when none
    uint8_t symlink;          // "SL", or a "PX" mode: the record is a symbolic link's
    uint8_t relocated;        // "RE": the record is a relocated directory's, hidden
    uint8_t child_link;       // "CL": a relocated directory stands at child_extent
    uint32_t child_extent;
    uint8_t parent_link;      // "PL" (a relocated directory's ".."): its parent stands at parent_extent
    uint32_t parent_extent;
    uint8_t damaged;          // an entry runs past its area, a "CE" past its block, or
                              // a link's "SL" entries do not hold a whole target
};
// 1 when a root's "." system use area opens with "SP"; *skip its skip count.
bool iso_rock_present(const uint8_t* su, uint32_t su_len, uint32_t* skip);
[[nodiscard]] int iso_rock_read(iso_walk_t* w, const uint8_t* su, uint32_t su_len, host_file_t* f, host_ctx_t* ctx,
                                iso_rock_t* out);
// Calls visit(entry, length, arg) for each entry of one area, in order, until
// "ST", the area's end or an entry that does not fit (answered false).
typedef bool (*iso_su_visit_fn)(const uint8_t* entry, uint32_t len, void* arg);
bool iso_su_entries(const uint8_t* su, uint32_t su_len, iso_su_visit_fn visit, void* arg);
// Whether n bytes are all zero: what follows a block's last record, or an
// area's last entry.
bool iso_all_zero(const uint8_t* p, uint32_t n);

// The MD5s xorriso stores (iso_md5.cpp). iso_md5_load keeps the image's
// checksum array in the walk: ARCERR_OK also when there is none, and when it
// fails its own check (then none is kept and the walk's md5_damaged is set);
// ARCERR_NO_MEMORY, or ARCERR_READ when a read of it failed.
[[nodiscard]] int iso_md5_load(iso_walk_t* w, uint64_t file_size, host_file_t* f, host_ctx_t* ctx);
// A record's entry index from its system use area, 0 when it names none.
uint32_t iso_md5_index(const uint8_t* su, uint32_t su_len);
// The stored MD5 of a file's entry, or null.
const uint8_t* iso_md5_of(const iso_walk_t* w, uint32_t index);

// xorriso's checksum tags (iso_tags.cpp): ARCERR_OK when the image has none
// or they hold, ARCERR_HEADER_CRC when one fails, ARCERR_READ when the file
// ends before a tag or what it covers, ARCERR_NO_MEMORY. terminator is the
// block of the descriptor set's terminator.
[[nodiscard]] int iso_check_tags(uint32_t terminator, uint64_t file_size, host_file_t* f, host_ctx_t* ctx);

// Name helpers, exposed for tests.
void iso_remove_all(char* text, const char* pattern);
void iso_join_path(iso_frame_t* frame);

// The row's slots (iso_list.cpp, iso_format.cpp).
int iso_list(arc_handle_t* h, arc_member_t* m, int first);
void iso_list_free(arc_handle_t* h);
int iso_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out);
