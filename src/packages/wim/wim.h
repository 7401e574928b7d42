// Windows Imaging (WIM) files.
//
// Layout (little-endian):
//   0    header, 208 bytes: "MSWIM\0\0\0", header size, version (0x10D00,
//        or 0xE00 where solid resources may be), flags (2 compressed, 8
//        spanned; 0x20000 XPRESS, 0x40000 LZX, 0x80000 LZMS), chunk size,
//        GUID, part number, total parts, image count, then resource headers
//        of the lookup table (48), the XML data (72) and the boot metadata
//        (96), the boot index (120) and the resource header of the integrity
//        table (124)
//   resource header, 24 bytes: u64 stored size (low 56 bits) with the flags in
//        the top byte (1 free, 2 metadata, 4 compressed, 8 spanned, 16 solid),
//        i64 offset, i64 original size (read unsigned: one above
//        WIM_FIELD_MAX is negative, which no writer stores)
//   lookup table: 50-byte entries: resource header, u16 part, u32 reference
//        count, SHA-1 of the content (of what the resource decodes to). A
//        metadata resource per image holds its directory tree
//        (wim_metadata.cpp); entries name their data by hash, and an entry
//        whose hash is zero has none (an empty file, a folder). A solid
//        resource's members have records of their own: the size, and the
//        offset in the resource's decoded bytes.
//   compressed resource: a table of chunk starts (all chunks but the first;
//        u32, or u64 when the original size reaches 4 GiB) relative to the
//        table's end, then the chunks; a chunk stored at full length (or the
//        last one at its remaining length) was kept uncompressed.
//   pipable WIM (tag "WLPWM\0\0\0", made by wimlib to be written and read
//        in one pass): the first header names no resources, its copy in the
//        file's last 208 bytes does; each resource follows a header of its
//        own, and a compressed one holds each chunk behind its u32 length,
//        then the table of chunk starts.
//   split set: each part's lookup table holds the resources of that part;
//        the first part holds the trees, which name files of every part.
//
// The hashes are keys and checks both: every resource's bytes are hashed as
// they are produced, and a resource whose digest is not its key is damaged
// (ARCERR_BAD_DATA, after its bytes); a metadata resource that fails ends the
// listing. The XML data and the lookup table carry no digest of their own;
// the integrity table (hashes of the file's stored bytes in 10 MiB runs,
// written only on request) is not read. LZMS chunks and solid resources are
// not decoded: their members answer ARCERR_UNSUPPORTED_METHOD, and an image
// whose tree is LZMS ends the listing with it.
//
// The reader's files (the entry is the row in wim_format.cpp):
//   wim_format.cpp    the row: a fresh state for each listing, the member
//                     record (its UTF-16 path, or, where that is longer
//                     than the record's name, the path in UTF-8, cut on a
//                     character when that is longer too) and
//                     slot (wim_prestate_t) made from each entry,
//                     extraction from the slot (an empty file writes nothing;
//                     data in another part of a split set, or missing, is told)
//   wim_open.cpp      the header and its resource headers (check_header,
//                     check_resources: signature, version, compression and
//                     chunk size, parts, offsets inside the file, no overlap;
//                     a pipable file's header at its end), the lookup table
//                     (entry fields, duplicate hashes of file data a soft
//                     warning), the listing order that matches lookup records
//                     against an image's references and then gives the rest
//                     (empty files and folders, data elsewhere), and the
//                     count of images
//   wim_metadata.cpp  one image's metadata resource: read and digest-checked
//                     whole before its tree is walked; the security block,
//                     every directory and stream entry's lengths, names,
//                     attributes and child offsets (each child list entered
//                     once, the depth bounded)
//   wim_resource.cpp  a resource's bytes: stored ones copied, compressed ones
//                     through the chunk table (each chunk's bounds; a pipable
//                     chunk's own length agreeing with it) and the handle's
//                     XPRESS or LZX decoder (a chunk decodes to exactly its
//                     size, using all its input); every resource hashed as it
//                     is produced and checked against its key (and, pipable,
//                     against the header before it)
//   wim_refs.cpp      an image's references (every entry and stream, sorted by
//                     hash: the names of a resource are one run, however
//                     many), its folders, and each one's path, made when it
//                     is listed from the names in the metadata
//   wim_probe.h        the detection tests: the tag and the version at
//                      WIM_VERSION_AT (wim_open.cpp)
#pragma once

#include <cstdint>

#include "codecs/xpress/xpress.h"
#include "core/handle.h"
#include "codecs/lzx.h"
#include "util/host_mem.h"
#include "util/sha1.h"
#include "util/window.h"

enum : uint32_t {
    WIM_HEADER_SIZE = 208,
    WIM_LOOKUP_ENTRY = 50,
    WIM_MAX_LOOKUP_BYTES = 6553649,  // 131,072 entries
    WIM_MAX_CHUNKS = 0x40001,
    WIM_MAX_IMAGES = 1024,
    WIM_MAX_DEPTH = 255,
    WIM_PATH_MAX = 2048,
    WIM_HASH_LEN = 20,
};
enum : uint8_t { WIM_RES_FREE = 1, WIM_RES_METADATA = 2, WIM_RES_COMPRESSED = 4, WIM_RES_SPANNED = 8, WIM_RES_SOLID = 16 };
enum : uint32_t { WIM_FLAG_COMPRESSED = 2, WIM_FLAG_SPANNED = 8, WIM_XPRESS = 0x20000, WIM_LZX = 0x40000, WIM_LZMS = 0x80000 };
// How a resource's bytes are kept: the last two are listed and not decoded.
enum : uint32_t { WIM_CODEC_STORED = 0, WIM_CODEC_XPRESS = 1, WIM_CODEC_LZX = 2, WIM_CODEC_LZMS = 3, WIM_CODEC_SOLID = 4 };
enum : uint64_t { WIM_BIG_STREAM = 134217728 };
// An image's metadata resource is held whole while its members are listed
// (their names stay in it), so it gets the module's general cap; offsets in
// it fit 32 bits.
inline constexpr uint64_t WIM_MAX_METADATA = ARC_DEFAULT_MEMORY_CAP;
static_assert(WIM_MAX_METADATA <= UINT32_MAX);
// The signed 64-bit fields (a resource's offset and original size, the
// metadata's lengths, offsets and times) are read unsigned; one above this is
// negative.
inline constexpr uint64_t WIM_FIELD_MAX = INT64_MAX;
// Directory entry attributes (the FILE_ATTRIBUTE_* values).
enum : uint32_t { WIM_ATTR_DIRECTORY = 0x10, WIM_ATTR_ARCHIVE = 0x20, WIM_ATTR_NORMAL = 0x80, WIM_ATTR_REPARSE = 0x400 };

struct wim_resource_t {
    uint64_t offset;
    uint64_t stored;
    uint8_t flags;
    uint64_t original;
};

struct wim_lookup_t {
    uint32_t solid;
    wim_resource_t res;
    uint16_t part;
    uint32_t refs;
    uint8_t hash[WIM_HASH_LEN];
};

// A directory entry or stream of the image's tree. Its name stays in the
// metadata and its path is made when it is listed, from the chain of its
// folders: what an image takes follows its metadata, however deep its
// folders and long their names. One with a zero hash has no data: an empty
// file, or a directory.
struct wim_ref_t {
    uint8_t hash[WIM_HASH_LEN];
    uint32_t attributes;
    uint32_t entry;       // its directory entry's offset in the metadata
    uint32_t stream;      // the offset of the named stream it stands for, or 0
    uint32_t folder;      // the folder whose list holds it, or WIM_NO_FOLDER (the root)
    uint8_t matched;      // a lookup record holds its data
    uint8_t has_children; // a directory whose list holds an entry
};

// A directory whose list the walk entered, and the folder whose list holds it.
inline constexpr uint32_t WIM_NO_FOLDER = UINT32_MAX;
struct wim_folder_t {
    uint32_t entry, parent;
};

// One image's references in the order of its tree, and (once the walk is
// over) their indices sorted by hash, ties in tree order: the names of one
// resource are a run of that order, however many there are.
struct wim_refs_t {
    wim_ref_t* items;
    uint32_t count, cap;
    uint32_t* by_hash;
    uint32_t by_hash_cap;
    wim_folder_t* folders;
    uint32_t folder_count, folder_cap;
};

// Where a member's bytes are.
enum : uint8_t {
    WIM_DATA_HERE = 0,        // a resource of this file
    WIM_DATA_NONE = 1,        // no data: an empty file or folder
    WIM_DATA_MISSING = 2,     // no lookup record holds the data its entry names: damage
    WIM_DATA_OTHER_PART = 3,  // another part of the split set holds it
};

// The member slot: what extraction needs of a member.
struct wim_prestate_t {
    uint32_t attributes;
    uint64_t size, stored, offset;
    uint32_t codec;
    uint8_t hash[WIM_HASH_LEN];  // the SHA-1 its bytes must have
    uint8_t source;              // WIM_DATA_*
};

// The entry handed to the lister: its path and what its slot keeps.
struct wim_entry_t {
    const uint8_t* path;
    uint32_t path_len;
    wim_prestate_t data;
};

// The handle's chunk decoder (wim_resource.cpp); wim_free frees it.
struct wim_codec_t;
void wim_codec_free(wim_codec_t* c, host_ctx_t* ctx);

struct wim_state_t {
    uint32_t version, flags, chunk_size, image_count, boot_index;
    uint16_t part, total_parts;
    uint8_t pipable;        // resources are laid out for reading in one pass (the header's copy at the end)
    wim_resource_t lookup_res, xml_res, boot_res, integrity_res;
    uint64_t file_size;
    uint32_t emission;      // next lookup record to match against the image
    wim_lookup_t* lookup;
    uint32_t lookup_count, kept;
    const wim_lookup_t* current;
    uint32_t run_at, run_end;  // the current record's names: a span of refs.by_hash
    uint32_t scan;          // next lookup record to look at for metadata
    // Once an image's resources are emitted, its entries no lookup record
    // matched, in tree order: empty files and folders, and data held
    // elsewhere or missing.
    uint8_t rest_pass;
    uint32_t rest_index;
    uint32_t image;         // images loaded
    wim_refs_t refs;
    uint8_t* meta;          // the current image's metadata resource, whole
    uint64_t meta_len;
    uint8_t path[WIM_PATH_MAX];  // the path of the entry handed out
    uint8_t opened;
    // Lookup records dropped for holding an earlier record's hash: told
    // (ARCERR_MALFORMED_HEADER) with the first entry.
    uint8_t duplicates;
    wim_entry_t entry;
    wim_codec_t* codec;     // the chunk decoder, made by the first compressed resource
    // The fuzz build's tree that failed its digest but was walked
    // (core/fuzz_mode.h): ARCERR_BAD_DATA, answered when the listing ends.
    uint8_t unchecked;
};

// Every function below answers the module's codes. An entry handed out with
// ARCERR_MALFORMED_HEADER is listed with that warning (its data missing, or
// duplicate lookup records dropped); any other code comes without one.
wim_state_t* wim_create(host_ctx_t* ctx);
void wim_free(wim_state_t* s, host_ctx_t* ctx);
// Reads header and lookup table, then the first entry (*out null at the end).
// A file whose size the host could not tell answers ARCERR_READ.
[[nodiscard]] int wim_open(wim_state_t* s, host_file_t* f, uint64_t file_size, bool size_known, wim_entry_t** out,
                           host_ctx_t* ctx);
// ARCERR_BAD_HANDLE when the state was never opened.
[[nodiscard]] int wim_next_entry(wim_state_t* s, host_file_t* f, wim_entry_t** out, host_ctx_t* ctx);
// The listing step: the next match, or the next image's tree when needed.
[[nodiscard]] int wim_read_directory(wim_state_t* s, host_file_t* f, wim_entry_t** out, host_ctx_t* ctx);
// Loads and walks one image's metadata resource into the reference table.
[[nodiscard]] int wim_load_image(wim_state_t* s, const wim_lookup_t* res, host_file_t* f, host_ctx_t* ctx);

// Resource reading. A sink takes the produced bytes: the host file with
// progress, or a memory buffer; digest (when set) is fed every byte.
struct wim_sink_t {
    host_file_t* out;       // null: write into buf
    progress_t* progress;
    uint8_t* buf;
    uint64_t buf_left;
    sha1_ctx_t* digest;
    // Every byte was produced and their SHA-1 is not the key (what
    // wim_read_resource answers ARCERR_BAD_DATA for after the bytes).
    bool digest_differs;
};
// The chunked resource at offset (stored bytes, original size) into the sink;
// metadata (meta) answers ARCERR_BAD_FORMAT for some damage that file data
// answers ARCERR_BAD_HEADER or ARCERR_BAD_DATA.
[[nodiscard]] int wim_read_chunks(wim_state_t* s, uint64_t offset, uint64_t stored, uint64_t size, host_file_t* f,
                                  wim_sink_t* sink, bool meta, host_ctx_t* ctx);
// The slot's resource into the sink, checked against the slot's hash once
// all of it is produced: ARCERR_BAD_DATA after the bytes when it fails (with
// the sink's digest_differs set). Nothing is judged when production stops
// early (the size limit among them).
[[nodiscard]] int wim_read_resource(wim_state_t* s, const wim_prestate_t* slot, host_file_t* f,
                                    wim_sink_t* sink, host_ctx_t* ctx);
// In a pipable WIM, the header before the resource at offset must name its
// size and hash: ARCERR_OK, else ARCERR_BAD_HEADER. ARCERR_OK in any other WIM.
[[nodiscard]] int wim_pipable_head_check(const wim_state_t* s, host_file_t* f, uint64_t offset, uint64_t size,
                                         const uint8_t* hash, host_ctx_t* ctx);
// Whether the digest fed so far is `want`.
[[nodiscard]] bool wim_digest_matches(sha1_ctx_t* digest, const uint8_t* want);

// The image's references (wim_refs.cpp). Add: ARCERR_OK or ARCERR_NO_MEMORY.
[[nodiscard]] int wim_refs_add(wim_refs_t* t, const wim_ref_t* r, uint32_t* index, host_ctx_t* ctx);
// A folder whose list the walk enters: ARCERR_OK or ARCERR_NO_MEMORY.
[[nodiscard]] int wim_folders_add(wim_refs_t* t, const wim_folder_t& f, uint32_t* index, host_ctx_t* ctx);
// Empties the references and folders for the next image.
void wim_refs_reset(wim_refs_t* t);
// Sorts the indices by hash once the tree is walked: ARCERR_OK or ARCERR_NO_MEMORY.
[[nodiscard]] int wim_refs_sort(wim_refs_t* t, host_ctx_t* ctx);
// The span [*lo, *hi) of by_hash whose references carry `key`.
void wim_refs_find(const wim_refs_t* t, const uint8_t* key, uint32_t* lo, uint32_t* hi);
void wim_refs_free(wim_refs_t* t, host_ctx_t* ctx);
// The path of r (UTF-16LE, no terminator) made in s->path; its length in
// bytes. The image's number and '/', each folder's name and '/', its own
// name ('/' after a directory's), then '_' and the stream's name for a
// named stream; the walk checked that it fits WIM_PATH_MAX.
uint32_t wim_ref_path(wim_state_t* s, const wim_ref_t* r);
// The first `count` indices sorted by the hash of keys[i], ties by index:
// the order both the lookup table's duplicates and an image's runs of
// names are found in.
void wim_sort_by_hash(uint32_t* order, uint32_t count, const uint8_t* keys, uint64_t stride);

int wim_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out);
