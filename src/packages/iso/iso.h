// ISO 9660 images, with Joliet names when the image carries them.
//
// Layout (every number is read from the little-endian half of its
// both-endian field):
//
//   byte 32768 on   volume descriptors, 2048 bytes each, until one of type 255:
//                     0 type (0 boot, 1 primary, 2 supplementary, 3 partition,
//                     255 terminator), 1..5 "CD001", 6 version; for types 1
//                     and 2: 88..119 escape sequences (Joliet: 25 2F 40/43/45),
//                     128 logical block size, 156..189 the root directory
//                     record, 881 file-structure version
//   directories     records packed into logical blocks, never crossing one;
//                   a zero length byte ends the records of a block:
//                     0 record length, 1 extended-attribute length, 2 extent
//                     (block), 10 data length, 25 flags (2 directory, 0x80
//                     more extents follow), 26 file unit size (interleaving),
//                     27 interleave gap, 28 volume sequence, 32 name length,
//                     33 name ("." and ".." are the bytes 0 and 1)
//
// A file larger than one extent is a run of records of the same name, all but
// the last flagged 0x80; its bytes are the extents joined in record order.
// Joliet names are big-endian UCS-2; only characters up to U+00FF are kept.
#pragma once

#include <cstdint>

#include "core/handle.h"
#include "host/host_ctx.h"

enum : uint32_t {
    ISO_DESCRIPTORS_AT = 32768,
    ISO_DESCRIPTOR_SIZE = 2048,
    ISO_MAX_DESCRIPTORS = 64,
    ISO_MIN_BLOCK = 68,          // a descriptor's root record ends at byte 68 of a block
    ISO_RECORD_MIN = 34,         // 33 fixed bytes and at least one name byte
    ISO_MAX_DEPTH = 1000,
    ISO_MAX_MEMBERS = 49999,
    ISO_PATH_MAX = 1024,
    ISO_MD5_SIZE = 16,
    ISO_MD5_MAX = 1u << 20,      // checksum array entries (16 MiB)
};

// Internal statuses; iso_map_error turns them into module codes.
enum iso_status : int {
    ISO_OK = 0,
    ISO_BAD_ARGS = 2,
    ISO_NO_MEMORY = 3,
    ISO_READ_ERROR = 4,
    ISO_NO_TERMINATOR = 6,
    ISO_TOO_MANY = 7,
    ISO_TOO_DEEP = 8,
    ISO_UNKNOWN_DESCRIPTOR = 9,
    ISO_DAMAGED = 12,
    ISO_INTERLEAVED = 14,
    ISO_MD5_DAMAGED = 15,        // the checksum array fails its own MD5
};

enum : uint32_t { ISO_NAMES_PLAIN = 1, ISO_NAMES_JOLIET = 2 };
enum : uint8_t { ISO_FLAG_DIR = 2, ISO_FLAG_MORE_EXTENTS = 0x80 };

struct iso_descriptor_t {
    uint8_t type;
    uint8_t id[5];
    uint8_t version;
    uint8_t escapes[32];
    uint16_t block_size;
    uint32_t root_extent;   // the root record's extent (block) and data length
    uint32_t root_length;
    uint8_t root_name_len;
    uint8_t fs_version;
    int64_t position;       // where the descriptor was read
};

struct iso_descriptor_list_t {
    iso_descriptor_t items[ISO_MAX_DESCRIPTORS];
    uint32_t count;
};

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
    uint32_t dots;          // "." and ".." records met
};

struct iso_walk_t {
    iso_descriptor_t* desc;
    uint32_t name_mode;
    iso_frame_t* top;
    uint8_t* block;
    uint32_t depth;
    uint32_t block_size;
    // Hostile trees can share or repeat directories; these bound the work.
    uint64_t reads_left;    // block reads still allowed
    uint64_t records;       // records handed out
    uint64_t record_limit;  // 0: none
    // xorriso's checksum array, when the image holds a sound one.
    uint8_t* md5s;
    uint32_t md5_count;
};

// What extraction checks a file's bytes against (the member's slot).
struct iso_member_t {
    uint8_t has_md5;
    uint8_t md5[ISO_MD5_SIZE];
};

[[nodiscard]] int iso_map_error(int status);

// 1 when "CD001" (any case) stands in the first descriptor at offset.
int iso_detect(host_file_t* f, int64_t offset, int64_t size, host_ctx_t* ctx);
[[nodiscard]] int iso_read_descriptor(iso_descriptor_t* d, int64_t position, host_file_t* f, host_ctx_t* ctx);
// Reads the descriptors into a new list (the caller frees it with host_free,
// also after a failure, when it is not null).
[[nodiscard]] int iso_read_descriptors(host_file_t* f, host_ctx_t* ctx, iso_descriptor_list_t** out);
// The position of the descriptor to walk, or -1; *warning is set for a
// descriptor whose block size or root lies outside reason.
int64_t iso_select_descriptor(const iso_descriptor_list_t* list, int64_t file_size, int* warning);

[[nodiscard]] int iso_walk_create(host_ctx_t* ctx, iso_walk_t** out);
[[nodiscard]] int iso_open_root(iso_walk_t* w, int64_t position, int64_t file_size, host_file_t* f,
                                host_ctx_t* ctx);
// One step of the depth-first walk: *out is the frame holding the record, or
// null at the end.
[[nodiscard]] int iso_next_record(iso_walk_t* w, host_file_t* f, host_ctx_t* ctx, iso_frame_t** out);
void iso_walk_free(iso_walk_t* w, host_ctx_t* ctx);
// Where a record lies: its block and the offset just after it. Identifies a
// multi-extent file between listing and extraction.
uint64_t iso_record_mark(const iso_walk_t* w, const iso_frame_t* f);

// The MD5s xorriso stores (iso_md5.cpp). iso_md5_load keeps the image's
// checksum array in the walk: ISO_OK also when there is none,
// ISO_MD5_DAMAGED when it fails its own check (then none is kept).
[[nodiscard]] int iso_md5_load(iso_walk_t* w, int64_t file_size, host_file_t* f, host_ctx_t* ctx);
// A record's entry index from its system use area, 0 when it names none.
uint32_t iso_md5_index(const uint8_t* su, uint32_t su_len);
// The stored MD5 of a file's entry, or null.
const uint8_t* iso_md5_of(const iso_walk_t* w, uint32_t index);

// Name helpers, exposed for tests.
void iso_remove_all(char* text, const char* pattern);
void iso_join_path(iso_frame_t* frame);

int iso_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out);
