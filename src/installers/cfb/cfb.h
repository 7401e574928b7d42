// Compound files (OLE2 structured storage): a 512-byte header (its layout,
// and the rule it is taken by, in cfb_probe.h), a sector allocation table
// (FAT) found through the DIFAT, a directory of 128-byte entries forming
// red-black sibling trees, and a mini-stream of 64-byte sectors for streams
// below 4096 bytes. Sector n lies at file offset (n + 1) << shift.
//
// Directory entry (128 bytes):
//    0 64 name (UTF-16LE)   64 u16 name bytes with NUL   66 u8 type (1 storage, 2 stream, 5 root)
//   67 u8 colour   68 u32 left   72 u32 right   76 u32 child   80 16 CLSID
//  116 u32 start sector   120 u32 size (low half)
//
// The reader reads only and tolerates damage: bad links are cut, unusable
// names replaced, entries nothing links to are adopted behind the root's
// children, and every repair leaves a flag on the node. Chains are not
// repaired: a stream reads up to a loop or a broken link (and says it is
// short), and one whose chain does not fit its size, or holds a sector of
// another chain, is marked (cfb_judge_chain).
//
// The reader's files: cfb_open.cpp reads the header and the whole directory
// (names decoded, links checked, orphans adopted); cfb_sectors.cpp addresses
// sectors (the DIFAT, the one-sector FAT cache, successors in the FAT and the
// mini-FAT, chain walks); cfb_chains.cpp judges a stream's chain against its
// size and the sectors every chain claims; cfb_stream.cpp finds paths, walks
// storages and reads streams; cfb_probe.h declares the header's layout, its
// one reader cfb_header_read (cfb_open.cpp) and the detection tests. The
// Windows Installer reader (installers/msi) is its one user. Sector numbers and
// entry numbers (DIDs) are signed 32-bit: -1 none or free, -2 end of chain,
// -3/-4 the FAT and DIFAT markers, -8/-9 a broken link met while walking.
//
// Every operation that can fail answers a module code (abi.h):
//   ARCERR_UNKNOWN_FORMAT  a header the format does not allow (cfb_probe.h)
//   ARCERR_BAD_DATA        a sector, DIFAT index or byte range out of bounds,
//                          a directory that cannot be read, is empty or whose
//                          chain is as long as the file; a path that names
//                          nothing, or a stream where a storage is asked for
//                          or the other way round (the one path the installer
//                          reader walks is the root, which a sound directory
//                          always has)
//   ARCERR_READ            the host could not read a whole header or sector
//   ARCERR_NO_MEMORY, ARCERR_BAD_HANDLE (a missing argument)
// The end of a storage's entries is no failure: an iterator opened over an
// empty storage is null, and cfb_readdir answers false past the last entry.
#pragma once

#include <cstdint>

#include "host/host_ctx.h"
#include "installers/cfb/cfb_probe.h"

enum : uint8_t { CFB_TYPE_EMPTY = 0, CFB_TYPE_STORAGE = 1, CFB_TYPE_STREAM = 2, CFB_TYPE_ROOT = 5 };

// A directory entry's size, and where its class id stands in it (the root
// entry's names a Windows Installer package, patch or transform).
inline constexpr uint32_t CFB_ENTRY_SIZE = 128;
inline constexpr uint32_t CFB_ENTRY_CLASS_ID_AT = 80;

// Repairs made to a node.
enum : uint16_t {
    CFB_NODE_BAD_NAME = 1,            // a unit was NUL or one of ! / : '\'
    CFB_NODE_EMPTY_NAME = 2,
    CFB_NODE_LONG_NAME = 4,           // name length field of 66 or more
    CFB_NODE_BAD_START = 8,
    CFB_NODE_BAD_SIZE = 16,           // larger than the file's sectors
    CFB_NODE_TYPE_FIXED = 32,
    CFB_NODE_DATA_AND_CHILD = 64,
    CFB_NODE_BAD_LINK = 128,          // a DID out of range
    CFB_NODE_SHARED = 0x100,          // named twice; the later link was dropped
    CFB_NODE_ADOPTED = 0x200,         // reached through an orphan, not from the root
};

inline constexpr int32_t CFB_END_OF_CHAIN = -2;
inline constexpr uint32_t CFB_MAX_SECTOR = 4096;
inline constexpr uint32_t CFB_MINI_SECTOR = 64;
inline constexpr uint32_t CFB_MINI_CUTOFF = 4096;  // streams this size and up live in the FAT
inline constexpr int32_t CFB_MINI_LIMIT = 0x2000000;  // mini sectors addressable below 2^31 bytes

struct cfb_chain_t {
    int32_t start;
    int32_t current;
    int32_t index;  // of current in the chain
    uint8_t mini;   // followed in the mini-FAT
};

struct cfb_node_t {
    cfb_node_t* first_child;
    cfb_node_t* next_sibling;
    cfb_node_t* linker;  // the node whose left, right or child named this one
    int32_t left, right, child;
    uint32_t size;
    int32_t start;
    uint8_t type;
    uint16_t flags;
    uint8_t black;
    uint8_t uses_fat;
    uint8_t name_len;
    char name[63];
    uint8_t clsid[16];
};

// Which sectors and mini sectors the chains hold, one bit each: some chain
// holds it (claimed), two chains hold it (shared); `walk` marks the chain
// being claimed.
struct cfb_claims_t {
    uint8_t* claimed;
    uint8_t* shared;
    uint8_t* walk;
    uint8_t* mini_claimed;
    uint8_t* mini_shared;
    int32_t mini_count;  // mini sectors the mini-stream's chain holds
};

struct cfb_reader_t {
    uint32_t* difat;  // capacity + 1 entries
    int32_t difat_loaded;
    int32_t difat_capacity;
    int32_t fat_sectors;
    int32_t difat_last;     // the last DIFAT sector read
    int32_t dir_start;
    cfb_chain_t dir_chain;
    int32_t fat_cached;     // index of the FAT sector in fat, -1 none
    uint32_t* fat;          // one sector of FAT entries
    int32_t sector_count;
    int32_t node_count;
    int32_t node_capacity;
    cfb_node_t** nodes;     // one slot per directory entry, empty slots allowed
    int32_t* walk_stack;    // node_count entries for cfb_load_children, made on first use
    uint8_t* seen;          // one bit per sector for the loop checks of chains, made on first use
    int32_t minifat_units;      // sectors of the mini-FAT chain before it ends or loops; -1 not yet walked
    int32_t ministream_units;   // the same for the mini-stream (the root's chain), at most its size's sectors
    uint8_t mini_bad;           // the root's chain does not fit the mini-stream's size, or it or the
                                // mini-FAT's shares a sector with another chain (once mini_judged)
    uint8_t mini_judged;
    cfb_claims_t* claims;       // made with the first stream opened, or another reader's (claims_owned 0)
    uint8_t claims_owned;
    uint8_t dir_cut;        // the directory chain broke off before its end mark
    host_file_t* file;
    host_ctx_t* ctx;
    cfb_chain_t minifat_chain;
    cfb_chain_t ministream_chain;  // the root's chain, in the FAT
    uint32_t shift;
    uint32_t sector_size;
    // The sector buffer remembers which sector it holds, and mini-FAT
    // sectors have a buffer of their own: a small stream reads eight or more
    // 64-byte mini sectors from one container sector and one mini-FAT sector,
    // and reading those again for each would cost two host reads per 64 bytes.
    int32_t sector_held;   // -1 none
    int32_t minifat_held;  // -1 none
    uint8_t sector[CFB_MAX_SECTOR];
    uint8_t minifat_buf[CFB_MAX_SECTOR];
    uint8_t header[CFB_HEADER_SIZE];
};

// Iterator over a storage, and the information of its current entry.
struct cfb_dirent_t {
    const char* name;
    const uint8_t* clsid;
    uint8_t type;
    uint32_t size;
    uint16_t flags;
    cfb_node_t* node;
};

struct cfb_stream_t {
    cfb_node_t* node;
    cfb_reader_t* reader;
    cfb_chain_t chain;
    uint32_t position;
    uint32_t readable;  // bytes before the chain ends, breaks or loops (at most the size)
    uint8_t chain_bad;  // cfb_judge_chain's answer: bytes read may be another's
};

// Opening and closing. The reader is cleared first; after a failed open the
// caller still calls cfb_close. The file size is clamped to 2^31 - 1.
[[nodiscard]] int cfb_open(cfb_reader_t* r, host_file_t* f, uint64_t file_size, host_ctx_t* ctx);
// ARCERR_OK, or ARCERR_BAD_HANDLE for a null reader.
int cfb_close(cfb_reader_t* r);

// Sector access.
[[nodiscard]] int cfb_load_difat(cfb_reader_t* r, int32_t index);
[[nodiscard]] int cfb_load_fat_sector(cfb_reader_t* r, int32_t index);
[[nodiscard]] int cfb_read_sector(cfb_reader_t* r, int32_t sector, uint8_t* buf);
void cfb_next_sector(cfb_reader_t* r, int32_t* sector);
void cfb_next_mini_sector(cfb_reader_t* r, int32_t* mini_sector);
// The sector at that index of the chain, or a negative value.
int32_t cfb_chain_seek(cfb_reader_t* r, cfb_chain_t* chain, int32_t index);
// How a chain walk ended: the link that ended it (the end mark, a broken
// link, the sector met again, or the successor of the last sector when `want`
// stopped it), and whether a sector walked is one another chain holds too.
struct cfb_chain_end_t {
    int32_t after;
    uint8_t shared;
};
// Sectors of the FAT chain at start that can be read: up to its end, a broken
// link, or the first sector it meets a second time (a loop), at most `want`;
// -1 when the bitmap of seen sectors cannot be had.
int32_t cfb_chain_extent(cfb_reader_t* r, int32_t start, int32_t want, cfb_chain_end_t* end = nullptr);
// The same over the mini-FAT (a mini stream is below the cut-off, so at most
// 64 mini sectors).
int32_t cfb_mini_chain_extent(cfb_reader_t* r, int32_t start, int32_t want, cfb_chain_end_t* end);
// A stream's chain judged against its size: the units that can be read, and
// whether what they hold may be another's (*bad): a chain that goes on past
// the size, stops at an end mark before it, or holds a sector another chain
// holds too (and for a mini stream, a mini-stream whose own chain does so).
// ARCERR_OK or ARCERR_NO_MEMORY.
[[nodiscard]] int cfb_judge_chain(cfb_reader_t* r, const cfb_node_t* n, int32_t* units, bool* bad);
// Lets `to`, a reader over the same file, judge chains by the claims of
// `from` (made first when needed) instead of making its own. ARCERR_OK or
// ARCERR_NO_MEMORY.
[[nodiscard]] int cfb_share_claims(cfb_reader_t* from, cfb_reader_t* to);
// Frees the claims the reader made (cfb_close calls it).
void cfb_free_claims(cfb_reader_t* r);
// Links the sibling tree at did into parent's child list, in tree order.
[[nodiscard]] int cfb_load_children(cfb_reader_t* r, cfb_node_t* parent, int32_t did);

// Paths ("/" the root, components separated by '/', ASCII case ignored).
cfb_node_t* cfb_find_path(cfb_reader_t* r, const char* path);
// An iterator over the storage at path, on its first entry; ARCERR_OK with
// *out null when the storage has no entry.
[[nodiscard]] int cfb_opendir(cfb_reader_t* r, const char* path, cfb_dirent_t** out);
// Moves the iterator to the next entry: false past the last one (the
// iterator stays on it) or for a null iterator.
[[nodiscard]] bool cfb_readdir(cfb_dirent_t* d);
void cfb_closedir(cfb_reader_t* r, cfb_dirent_t* d);

// Streams, read within the low 32 bits of their size, from their start. A
// chain that loops ends the stream before the first sector it meets again.
[[nodiscard]] int cfb_stream_open_entry(cfb_reader_t* r, const cfb_dirent_t* d, cfb_stream_t** out);
void cfb_stream_close(cfb_stream_t* s);
// Bytes copied; fewer than asked at the end of the stream or a broken chain.
[[nodiscard]] uint32_t cfb_stream_read(cfb_stream_t* s, void* buf, uint32_t n);

