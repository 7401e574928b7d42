// 7-Zip archives (type 34) and 7-Zip self-extractors (type 35).
//
// On-disk layout, little-endian:
//
//   signature header, 32 bytes, at the archive start (byte 0 of a plain
//   archive, behind the program stub or the installer configuration block of
//   a self-extractor):
//      0  6  37 7A BC AF 27 1C
//      6  1  major version (0)        7  1  minor version (2 or more)
//      8  4  start header CRC        12  8  next header offset, from byte 32
//     20  8  next header size        28  4  next header CRC
//   an archive of no members is the signature header alone: next header
//   offset, size and CRC 0, the start CRC over them (one whose start CRC is
//   0 too was never completed: its header is looked for near the end)
//   packed streams: from byte 32 on (the "data base"); every pack position
//   in the header counts from there
//   header database at data base + next header offset: property ids and
//   7z numbers (a first byte whose leading one-bits count the little-endian
//   bytes that follow; its remaining low bits are the top of the value)
//     1 header: [2 archive properties] [3 additional streams info]
//               [4 main streams info] [5 files info] 0
//     23 encoded header: a streams-info block whose one folder decodes to a
//               header that starts with id 1
//   streams info: 6 pack info (position, count, 9 sizes), 7 unpack info
//   (11 folders: coders with method ids and properties, bind pairs joining
//   one coder's output to another's input, packed-stream indices; 12 one
//   unpack size per coder output), 8 substreams (13 files per folder,
//   9 their sizes but the last); 10 digests: a byte telling whether all are
//   there, else a bit vector of those that are, then a CRC-32 for each.
//   files info: count, then typed properties of a size each: 14 empty
//   stream, 15 empty file, 16 anti item bit vectors, 17 names (UTF-16LE,
//   zero-terminated); others skipped. An anti-item is a difference
//   archive's "delete this path": no member, and the lister passes it over.
//
// A file's bytes lie at an offset inside the concatenation of all folders'
// outputs. Names are UTF-16LE in the file and reach the host in UTF-8.
//
// The reader's files:
//   sevenz_format.cpp   the row (types 34 and 35): the state made at open,
//                       the lister (sevenz_next_entry, the entry of a
//                       listing: it builds the archive on the first call),
//                       the extractor and the free
//   sevenz_detect.cpp   finds the signature header: at the start, behind a
//                       program's image, behind an installer configuration
//   sevenz_open.cpp     the signature header, the header database (plain or
//                       encoded), the additional streams, the entries
//   sevenz_header.cpp   numbers, streams-info blocks, files info and names,
//                       every count checked against the bytes left
//   sevenz_extract.cpp  one member: its folder found, continued or set up
//   sevenz_folder.cpp   a folder's coders as a pipeline of fixed buffers
//   sevenz_coders.cpp   the coders by method id, each a step over buffers
//   sevenz_bcj2.cpp/.h  the four-stream BCJ2 branch decoder
//   sevenz_probe.h      the detection tests: the signature header and its search
//                       behind a program (sevenz_detect.cpp: sevenz_find_start,
//                       which the lister calls too)
//
// Checks: the header's checksums are verified at open in sevenz_open.cpp
// (the start header's CRC over its bytes 12 to 31, the next header's CRC
// over its stored bytes, and the digest of an encoded header's output where
// it is stored): a header that fails one is damaged, and what it says
// cannot be trusted (the fuzz build reads on and ends the listing with the
// failure, core/fuzz_mode.h). Every count and size is checked against what
// remains in sevenz_header.cpp, every pack range against the file before it
// is read. The files' digests are kept and listed as their checksums, for
// the host to compare. An LZMA or LZMA2 stream must end where its output
// does (sevenz_coders.cpp, told by sevenz_folder_finish): the encoded
// header's and every folder's, whose last member answers for it. The
// listing flags a member that 7zAES locks and lists one whose folder
// sevenz_folder_check refuses (a coder's properties its method cannot take,
// a damaged graph) with the code its extraction answers (sevenz_format.cpp).
//
// Every function answers the module's codes: ARCERR_BAD_HANDLE for a missing
// argument (never a fault of the file); ARCERR_UNSUPPORTED_VERSION for a
// version or structure this reader does not take; ARCERR_MEMORY_LIMIT for a
// size limit, a dictionary or model beyond its cap; ARCERR_BAD_HEADER for
// header data bad or cut off and a bad folder structure; ARCERR_BAD_DATA for
// bad coded data; ARCERR_UNEXPECTED_EOF for a header or packed data beyond
// the end of the file; ARCERR_HEADER_CRC for a start header, next header or
// decoded header that fails its CRC; ARCERR_UNSUPPORTED_METHOD for a method
// this reader does not decode and for properties a known method cannot take
// (7zz: "Unsupported Method"). A coder's step answers what a decoder does
// (PumpStatus), and the folder turns it into a code.
#pragma once

#include <cstdint>

#include "codecs/pump_status.h"
#include "core/handle.h"
#include "core/input.h"
#include "util/byte_view.h"
#include "host/host_ctx.h"

inline constexpr uint64_t SEVENZ_MAX_HEADER = 0x400000;           // next header size
inline constexpr uint64_t SEVENZ_MAX_ENCODED_HEADER = 0x8D0001;   // decoded header size
inline constexpr uint64_t SEVENZ_MAX_ADDITIONAL = 0x100000;       // one additional stream
inline constexpr uint64_t SEVENZ_MAX_FILES = 9586981;
inline constexpr uint64_t SEVENZ_MAX_SUBSTREAMS = 0x4000000;
inline constexpr uint32_t SEVENZ_BUF_CAP = 0x40000;              // every stream buffer
inline constexpr uint64_t SEVENZ_MAX_DICT = 0x20000000;           // LZMA dictionary
inline constexpr uint64_t SEVENZ_MAX_PPMD_MEM = 200000000;        // PPMd model
// The whole folder's allocations stay within the largest single cap above.
inline constexpr uint64_t SEVENZ_FOLDER_MEMORY_CAP = SEVENZ_MAX_DICT;

inline constexpr uint64_t SEVENZ_METHOD_COPY = 0x00;
inline constexpr uint64_t SEVENZ_METHOD_LZMA2 = 0x21;
inline constexpr uint64_t SEVENZ_METHOD_LZMA = 0x030101;
inline constexpr uint64_t SEVENZ_METHOD_PPMD = 0x030401;
inline constexpr uint64_t SEVENZ_METHOD_BCJ = 0x03030103;
inline constexpr uint64_t SEVENZ_METHOD_BCJ2 = 0x0303011B;
inline constexpr uint64_t SEVENZ_METHOD_DEFLATE = 0x040108;
inline constexpr uint64_t SEVENZ_METHOD_BZIP2 = 0x040202;
inline constexpr uint64_t SEVENZ_METHOD_AES = 0x06F10701;

// The ids that open the header's records and properties (numbers as
// sevenz_read_number reads them); ids not named here are skipped.
inline constexpr uint64_t SEVENZ_ID_END = 0x00;
inline constexpr uint64_t SEVENZ_ID_HEADER = 0x01;
inline constexpr uint64_t SEVENZ_ID_ARCHIVE_PROPERTIES = 0x02;
inline constexpr uint64_t SEVENZ_ID_ADDITIONAL_STREAMS = 0x03;
inline constexpr uint64_t SEVENZ_ID_MAIN_STREAMS = 0x04;
inline constexpr uint64_t SEVENZ_ID_FILES_INFO = 0x05;
inline constexpr uint64_t SEVENZ_ID_PACK_INFO = 0x06;
inline constexpr uint64_t SEVENZ_ID_UNPACK_INFO = 0x07;
inline constexpr uint64_t SEVENZ_ID_SUBSTREAMS_INFO = 0x08;
inline constexpr uint64_t SEVENZ_ID_SIZE = 0x09;
inline constexpr uint64_t SEVENZ_ID_CRC = 0x0A;
inline constexpr uint64_t SEVENZ_ID_FOLDER = 0x0B;
inline constexpr uint64_t SEVENZ_ID_UNPACK_SIZE = 0x0C;
inline constexpr uint64_t SEVENZ_ID_UNPACK_STREAM_COUNT = 0x0D;
inline constexpr uint64_t SEVENZ_ID_EMPTY_STREAM = 0x0E;
inline constexpr uint64_t SEVENZ_ID_EMPTY_FILE = 0x0F;
inline constexpr uint64_t SEVENZ_ID_ANTI = 0x10;
inline constexpr uint64_t SEVENZ_ID_NAME = 0x11;
inline constexpr uint64_t SEVENZ_ID_ATTRIBUTES = 0x15;
inline constexpr uint64_t SEVENZ_ID_ENCODED_HEADER = 0x17;

// ---- Header records ---------------------------------------------------------

// The bytes of a decoded additional stream (owned); the header readers walk
// it, like every header buffer, with a ByteCursor.
struct sevenz_buf_t {
    uint8_t* data;
    uint32_t size;
};

struct sevenz_coder_info_t {
    uint8_t flags;        // low 4 bits id size, 0x10 complex, 0x20 properties, 0x80 alternatives
    uint64_t method;      // id bytes read big-endian
    uint64_t in_count;
    uint64_t out_count;
    uint64_t props_size;
    uint8_t* props;       // owned
};

struct sevenz_bind_pair_t {
    uint64_t in_index;
    uint64_t out_index;
};

struct sevenz_folder_t {
    uint64_t coder_count;
    uint64_t bind_count;    // total out streams - 1
    uint64_t packed_count;  // total in streams - bind pairs
    sevenz_coder_info_t* coders;
    sevenz_bind_pair_t* binds;
    uint64_t* packed;       // in-stream indices fed from pack streams
    uint64_t total_in;
    uint64_t total_out;
};

// CRC-32 values of a list of streams, each valid where `defined` says so;
// both null when the header stores none.
struct sevenz_digests_t {
    uint32_t* crcs;
    uint8_t* defined;
};

// One size per out stream of a folder, in out-stream order.
struct sevenz_unpack_sizes_t {
    uint64_t count;
    uint64_t* sizes;
};

struct sevenz_streams_info_t {
    uint64_t pack_pos;
    uint64_t pack_count;
    uint64_t* pack_sizes;
    uint64_t folder_count;
    sevenz_folder_t* folders;
    sevenz_unpack_sizes_t* unpack;
    sevenz_digests_t folder_digests;  // of each folder's output, when stored
    uint64_t substream_folders;   // folder count seen by the substreams step
    uint64_t substream_total;
    uint64_t* substream_counts;   // per folder; null: one each
    uint64_t* substream_sizes;    // in folder order
    sevenz_digests_t substream_digests;  // in the same order
    // Derived once the block is read (sevenz_streams_info_index), so that
    // no extraction walks every folder or pack stream before it:
    uint64_t* pack_offsets;       // pack position + sizes of the pack streams before each
    uint64_t* folder_first_pack;  // the first pack stream of each folder
    uint64_t* folder_starts;      // folder_count + 1 offsets in the concatenation of outputs
};

struct sevenz_entry_t {
    uint64_t size;
    uint64_t offset;   // in the concatenation of all folders' outputs
    uint32_t crc;      // the stored digest of its bytes, 0 when none
    char* name;        // UTF-8, owned, may be null
    uint8_t is_dir;
    uint8_t is_anti;
    uint8_t is_link;   // a symbolic link (7zz -snl): its bytes are the target
};

// A file's attributes: Windows' in the low 16 bits; with this bit set, the
// Unix mode in the high 16, whose type bits say a symbolic link so.
inline constexpr uint32_t SEVENZ_ATTR_UNIX_EXTENSION = 0x8000;

// Decoded additional streams (external names or folders point into them).
struct sevenz_additional_t {
    uint64_t count;
    int* codes;            // per stream: 0, or the code its decoding ended with
    sevenz_buf_t** bufs;   // null where decoding failed
};

// ---- Folder decoding --------------------------------------------------------

// An out stream of a coder: its bytes sit in storage until every consumer
// (the bound input, or the extraction for the folder's last output) took them.
struct sevenz_out_stream_t {
    uint64_t index;       // folder-wide out-stream index
    uint64_t size;        // unpack size
    uint64_t produced;    // bytes produced so far
    uint8_t* storage;
    uint8_t* cursor;      // first byte not yet consumed
    uint32_t capacity;
    uint32_t fill;        // produced bytes not yet consumed
    uint8_t finished;     // the producer will add nothing more
};

struct sevenz_in_stream_t {
    uint64_t index;       // folder-wide in-stream index
    uint8_t packed;
    uint64_t stream;      // global pack stream number, or the producing out stream
    uint64_t start;       // file offset of a packed stream
    uint64_t size;        // pack size, or the producing out stream's unpack size
    uint64_t pos;         // file offset reached (packed) or bytes taken (bound)
    uint8_t* storage;     // packed streams only
    uint8_t* cursor;
    uint32_t capacity;
    uint32_t avail;       // bytes read and not yet consumed (packed)
    sevenz_out_stream_t* producer;  // null for a packed stream
};

struct sevenz_coder_t {
    uint64_t method;
    void* obj;            // the method's decoder record (owned)
    uint64_t in_count;
    sevenz_in_stream_t* ins;
    uint64_t out_count;
    sevenz_out_stream_t* outs;
    uint8_t memory_cut;   // a dictionary or model cut to its cap: a data error is told as the memory limit
    uint8_t finished;
    uint8_t end_unseen;   // its output is whole, and the input to come still holds its stream's end
    uint8_t end_bad;      // its stream does not end where its output does
};

// What a folder may allocate, in all.
struct sevenz_budget_t {
    uint64_t used;
    uint64_t cap;
};

struct sevenz_folder_decoder_t {
    uint8_t active;
    int sticky;                            // code of the last extraction in this folder
    uint64_t folder_index;
    const sevenz_folder_t* folder;
    const sevenz_streams_info_t* si;
    const sevenz_unpack_sizes_t* sizes;
    uint64_t coder_count;
    sevenz_coder_t* coders;
    uint64_t position;   // end of what the folder produced, in the concatenation
    uint64_t held;       // produced bytes not yet written or dropped
    uint64_t entry;
    uint8_t truncated;   // a packed stream ended before its size
    sevenz_budget_t budget;
    host_file_t* file;
};

struct sevenz_archive_t {
    host_file_t* file;
    uint32_t sig_head;    // first four signature bytes
    uint16_t sig_tail;    // bytes 4-5
    uint8_t major;
    uint8_t minor;
    uint32_t start_crc;   // over bytes 12 to 31 of the signature header
    uint64_t next_offset;
    uint64_t next_size;
    uint32_t next_crc;    // over the next header's stored bytes
    uint64_t data_base;
    sevenz_streams_info_t additional_si;
    sevenz_streams_info_t main_si;
    uint64_t file_count;
    sevenz_entry_t* entries;
    sevenz_additional_t additional;
    sevenz_folder_decoder_t folder;
    uint64_t file_size;
    uint8_t opened;       // entries are valid only after a successful open
    int unchecked;        // a failed check the fuzz build read past: the listing's end
    uint64_t memory_cap;  // what one folder may allocate (SEVENZ_FOLDER_MEMORY_CAP)
    // The listing's verdict on the folder of its last member: a folder's
    // members come in one run, so each folder is judged once.
    uint64_t judged;      // the folder's index + 1; 0: none yet
    uint32_t judged_flags;
    int judged_code;
};

// The reader's state (h->state) for types 34 and 35: made at open; the
// archive is built by the lister when a listing starts.
struct sevenz_extract_state_t {
    host_ctx_t* ctx;
    sevenz_archive_t* archive;  // null until a listing has built it
    uint8_t all_encrypted;
    uint8_t first_extract;
    uint8_t multi_file_first_folder;
};

// ---- Archive (sevenz_open.cpp, sevenz_header.cpp) ---------------------------
[[nodiscard]] int sevenz_create(sevenz_archive_t** out, host_ctx_t* ctx, host_file_t* file);
// Reads the archive whose signature header starts at `start`, in a file of
// file_size bytes (when size_known: the host told it; else the archive is
// not read).
[[nodiscard]] int sevenz_open(sevenz_archive_t* a, uint64_t start, uint64_t file_size, bool size_known,
                              host_ctx_t* ctx);
int sevenz_destroy(sevenz_archive_t* a, host_ctx_t* ctx);
const sevenz_entry_t* sevenz_get_entry(const sevenz_archive_t* a, uint64_t index);

[[nodiscard]] int sevenz_read_number(ByteCursor* b, uint64_t* v);
[[nodiscard]] int sevenz_read_streams_info(host_ctx_t* ctx, ByteCursor* b, const sevenz_additional_t* additional,
                                           sevenz_streams_info_t* si);
void sevenz_streams_info_free(sevenz_streams_info_t* si, host_ctx_t* ctx);
[[nodiscard]] int sevenz_read_files_info(host_ctx_t* ctx, ByteCursor* b, sevenz_archive_t* a);
[[nodiscard]] int sevenz_read_names(host_ctx_t* ctx, ByteCursor* b, uint64_t count, sevenz_entry_t* entries);
// Whether the unpack info stores the digest of a folder's output.
bool sevenz_folder_digest_stored(const sevenz_streams_info_t* si, uint64_t folder);
// The size of a folder's output: its one out stream no bind pair consumes.
uint64_t sevenz_folder_final_size(const sevenz_streams_info_t* si, uint64_t folder);
// Fills the derived tables; ARCERR_BAD_HEADER when a sum overflows.
[[nodiscard]] int sevenz_streams_info_index(sevenz_streams_info_t* si, host_ctx_t* ctx);
// The folder whose output holds the given offset; false when none does.
bool sevenz_folder_of(const sevenz_streams_info_t* si, uint64_t offset, uint64_t* folder);
uint64_t sevenz_substreams_of(const sevenz_streams_info_t* si, uint64_t folder);

// ---- Folders (sevenz_folder.cpp) ---------------------------------------------
// What setting folder k of si up answers before anything is allocated: each
// coder's method, properties and stream counts (sevenz_coder_accepts) and
// the graph (every bound input fed by an earlier coder's output, every other
// by a pack stream there is, every output sized, one output at the end).
// unknown_method (may be null) is set when the answer is a method this
// reader does not decode.
[[nodiscard]] int sevenz_folder_check(const sevenz_streams_info_t* si, uint64_t k, bool* unknown_method);
// Builds the coders of d->folder; the file and data base locate the packs.
[[nodiscard]] int sevenz_folder_init(sevenz_folder_decoder_t* d, uint64_t data_base, host_ctx_t* ctx);
void sevenz_folder_free(sevenz_folder_decoder_t* d, host_ctx_t* ctx);
// One pass over the coders in folder order; *progress tells whether any
// coder consumed or produced a byte.
[[nodiscard]] int sevenz_folder_pass(sevenz_folder_decoder_t* d, host_ctx_t* ctx, bool* progress);

// Where the bytes of the folder's last output go: the part of the
// concatenation [offset, offset + size) to a host file or to memory.
struct sevenz_sink_t {
    uint64_t offset;
    uint64_t size;
    uint64_t done;
    host_file_t* out;
    uint8_t* mem;
    progress_t* progress;
    int last_chunk;
};
// Hands the held output to the sink: drops what lies before it, writes what
// belongs to it (arc_write_charged's code), keeps the rest held.
[[nodiscard]] int sevenz_folder_drain(sevenz_folder_decoder_t* d, sevenz_sink_t* sink, host_ctx_t* ctx);
// Once the folder's output is whole: lets every coder read on to the end of
// its stream, and answers ARCERR_BAD_DATA when a stream does not end where
// its output does.
[[nodiscard]] int sevenz_folder_finish(sevenz_folder_decoder_t* d, host_ctx_t* ctx);
// Sets up folder k of si from its start and decodes it fully into memory,
// its streams' ends read too.
[[nodiscard]] int sevenz_folder_decode_to_memory(const sevenz_streams_info_t* si, uint64_t k, host_file_t* file,
                                                 uint64_t data_base, uint8_t* out, uint64_t size, uint64_t* produced,
                                                 host_ctx_t* ctx);

// ---- Coders (sevenz_coders.cpp) ------------------------------------------------
// ARCERR_OK when the method is one this reader decodes with the stream counts
// it needs; ARCERR_ENCRYPTED (7zAES), ARCERR_UNSUPPORTED_METHOD with *unknown
// set (unknown may be null) for a method it does not decode, or
// ARCERR_BAD_HEADER else. ARCERR_UNSUPPORTED_METHOD or ARCERR_BAD_HEADER for
// properties the method cannot take.
[[nodiscard]] int sevenz_coder_accepts(const sevenz_coder_info_t* info, bool* unknown);
// Whether a coder of the folder is 7zAES.
bool sevenz_folder_encrypted(const sevenz_folder_t* f);
[[nodiscard]] int sevenz_coder_create(sevenz_coder_t* c, const sevenz_coder_info_t* info, uint64_t out_size,
                                      sevenz_budget_t* budget, host_ctx_t* ctx);
void sevenz_coder_free(sevenz_coder_t* c, host_ctx_t* ctx);

// One step's view of a coder's input and output.
struct sevenz_step_in_t {
    const uint8_t* data;
    uint32_t avail;
    uint8_t last;       // no byte follows the ones offered
    uint32_t used;
};
struct sevenz_step_out_t {
    uint8_t* data;
    uint32_t room;
    uint32_t produced;
    uint8_t ends;       // the room reaches the end of the out stream
};
// One step: Ok, End (the coder's stream ended), BadData, MemoryLimit (a
// dictionary or model cut to its cap met data it cannot serve) or
// Unsupported.
[[nodiscard]] PumpStatus sevenz_coder_run(sevenz_coder_t* c, sevenz_step_in_t* ins, sevenz_step_out_t* out,
                                          host_ctx_t* ctx);

// ---- Extraction (sevenz_extract.cpp) -----------------------------------------
int sevenz_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out);

// ---- Format row glue (sevenz_format.cpp) ----------------------------------------
int sevenz_next_entry(arc_handle_t* h, arc_member_t* m, int first);
