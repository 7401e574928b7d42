// Apple disk images (UDIF). All numbers big-endian.
//
// Trailer ("koly"), the last 512 bytes: 0 "koly", 4 version (4), 8 header
//   size (512), 12 flags, 16 running data fork offset, 24 data fork offset and
//   32 length, 40 resource fork offset and 48 length, 56 segment number and
//   60 count, 80 data checksum type and 84 size, 216 XML offset and 224
//   length, 352 master checksum type and 356 size, 488 image variant, 492
//   sector count. Each checksum is a type, its size in bits and 128 bytes.
//   Of type DMG_CHECKSUM_CRC32 (32 bits, big-endian): the data checksum is
//   the CRC-32 of the data fork, the master checksum that of every block
//   table's checksum (4 bytes each, in the list's order).
// The XML property list holds, under resource-fork / blkx, one dict per
//   partition: its "Name" or "CFName" and its block table in "data" (base64).
// Block table ("mish"): 0 "mish", 4 version (1), 8 first sector, 16 sector
//   count, 24 data offset (added to every chunk's offset), 32 buffers needed,
//   36 block descriptors, 64 checksum type, 68 size and 72 value (a CRC-32
//   of what the stored and compressed chunks decode to, in order: the zeros
//   of ignored chunks are not in it), 200 chunk count, then
//   40-byte chunks: type, comment, first sector (relative to the partition),
//   sector count, compressed offset, compressed length. A sector is 512 bytes.
//
// The image is no member itself; the files of every partition named
// "Apple_HFS", or holding an HFS volume's header, are listed through a
// partition stream that serves the HFS reader the decoded partition in place
// of a file. A partition that holds anything else the walk passes over and,
// unless it holds no files (a partition map, free space), tells at its end.
//
// The reader's files: dmg_format.cpp is the row (what each partition holds,
// listing each HFS partition's volume, extraction, and the checksums: master, block table and data fork
// CRC-32s, compared once each); dmg_image.cpp reads the trailer and the
// property list's partitions with their block tables (the list closed within
// the length the trailer gives it); dmg_chunks.cpp checks a
// table once (contiguous, summing to the partition, ended by its mark) and
// decodes one chunk; dmg_decoder.h/.cpp drive a chunk's codec (stored, zero,
// ADC, zlib, bzip2, XZ) step by step; dmg_pstream.h/.cpp are the partition
// stream, a pseudo file over one decoded chunk at a time; dmg_probe.h
// declares the trailer tests, defined in dmg_image.cpp.
#pragma once

#include <cstdint>

#include "core/handle.h"

enum : uint32_t {
    DMG_CHUNK_ZERO = 0x00000000,
    DMG_CHUNK_RAW = 0x00000001,
    DMG_CHUNK_IGNORE = 0x00000002,
    DMG_CHUNK_ADC = 0x80000004,
    DMG_CHUNK_ZLIB = 0x80000005,
    DMG_CHUNK_BZIP2 = 0x80000006,
    DMG_CHUNK_LZFSE = 0x80000007,
    DMG_CHUNK_XZ = 0x80000008,
    DMG_CHUNK_COMMENT = 0x7FFFFFFE,
    DMG_CHUNK_END = 0xFFFFFFFF,
};

enum : uint32_t { DMG_SECTOR = 512, DMG_MAX_PARTITIONS = 33 };
// The one checksum kind verified: type 2, 32 bits.
enum : uint32_t { DMG_CHECKSUM_CRC32 = 2, DMG_CHECKSUM_CRC32_BITS = 32 };
inline bool dmg_is_crc32(uint32_t type, uint32_t bits) {
    return type == DMG_CHECKSUM_CRC32 && bits == DMG_CHECKSUM_CRC32_BITS;
}
// The most sectors one chunk may decode to: the partition stream holds one
// chunk at a time.
inline constexpr uint64_t DMG_MAX_CHUNK_SECTORS = 32768;

struct dmg_chunk_t {
    uint32_t type;
    uint32_t comment;
    uint64_t first_sector;
    uint64_t sector_count;
    uint64_t offset;
    uint64_t length;
};

struct dmg_partition_t {
    uint32_t signature;
    uint32_t version;
    uint64_t first_sector;
    uint64_t sector_count;
    uint64_t data_offset;
    uint32_t buffers_needed;
    uint32_t block_descriptors;
    uint32_t checksum_type;
    uint32_t checksum_size;
    uint32_t checksum;  // its first 32 bits
    uint64_t chunk_count;
    dmg_chunk_t* chunks;
    char name[1024];
    dmg_partition_t* next;
    // The chunk table's check, made once.
    uint8_t checked;
    uint8_t consistent;
    uint8_t supported;
    uint8_t no_data;
    // The table's checksum, compared once: its answer once sum_known.
    uint8_t sum_known;
    int sum_code;
};

struct dmg_image_t {
    uint32_t signature, version, header_size, flags;
    uint64_t running_data_fork_offset;
    uint64_t data_fork_offset, data_fork_length;
    uint64_t rsrc_fork_offset, rsrc_fork_length;
    uint32_t segment_number, segment_count;
    uint32_t data_checksum_type, data_checksum_size;
    uint32_t data_checksum;  // first 32 bits
    uint64_t xml_offset, xml_length;
    uint32_t master_checksum_type, master_checksum_size;
    uint32_t master_checksum;  // first 32 bits
    uint8_t master_bad;        // the tables' checksums are not the ones the trailer sums
    uint8_t fork_known;        // the data fork's checksum compared: fork_code its answer
    int fork_code;
    uint32_t image_variant;
    uint64_t sector_count;
    uint64_t trailer_offset;
    dmg_partition_t* head;
    dmg_partition_t* tail;
    dmg_partition_t* cursor;
    uint32_t partitions;
};

struct dmg_pstream_t;
struct hfs_volume_t;

// The type's state, kept in the handle's state slot.
struct dmg_archive_t {
    host_ctx_t* ctx;
    dmg_image_t* image;
    hfs_volume_t* volume;
    dmg_partition_t* volume_part;  // the partition the open volume is on
    // Two streams, so an extraction does not throw away the chunk the
    // listing holds, and the other way round.
    dmg_pstream_t* list_stream;
    dmg_pstream_t* extract_stream;
    int32_t volume_status;   // 100 for a volume read through its alternate header
    uint8_t in_volume;
    uint8_t done;
    int32_t end_status;
    // A partition the walk passed over that holds what it does not read (a
    // FAT or APFS volume, damaged chunks): the code the walk ends with.
    int32_t passed_over;
};

// A zero-filled image record; null when it cannot be had.
dmg_image_t* dmg_image_create(host_ctx_t* ctx);
// Reads the trailer (at the end of the file's `size` bytes; 0 when the host
// could not tell it, which holds no trailer) and the property list: 0 or a
// module error code.
[[nodiscard]] int dmg_read_image(dmg_image_t* image, host_file_t* f, uint64_t size, host_ctx_t* ctx);
void dmg_image_free(dmg_image_t* image, host_ctx_t* ctx);
// The partition at the listing cursor, which moves on; null when none is left.
dmg_partition_t* dmg_next_partition(dmg_image_t* image);

// Whether the chunk table is consistent (contiguous, summing to the
// partition, ending in an end mark), and whether it is supported (no LZFSE,
// no unknown type) and holds data at all. Checked once per partition.
[[nodiscard]] bool dmg_check_chunks(dmg_partition_t* p, bool* supported, bool* no_data);
// The index of the chunk that holds sector s of a checked partition into
// *index; false when no chunk holds it.
[[nodiscard]] bool dmg_find_chunk(const dmg_partition_t* p, uint64_t sector, uint64_t* index);

// Whether the image around a member of partition `part` is whole: 0 when
// every checksum it stores of type DMG_CHECKSUM_CRC32 matches (the master
// checksum, the partition's table checksum, the data fork's; the last two
// compared once, at the first call, as each needs a pass over its bytes),
// else ARCERR_BAD_DATA, or the code of a read or decoder failure met on the
// way (ARCERR_NO_MEMORY is not kept). A table with zero-filled chunks is not
// compared: whether their zeros count is not known.
[[nodiscard]] int dmg_check_sums(arc_handle_t* h, dmg_partition_t* part);

// Decodes one chunk into out (exactly sectors x 512 bytes): 0 or a module
// error code.
[[nodiscard]] int dmg_decode_chunk(const dmg_partition_t* p, const dmg_chunk_t* c, uint64_t trailer_offset,
                                   host_file_t* f, uint8_t* out, host_ctx_t* ctx);
