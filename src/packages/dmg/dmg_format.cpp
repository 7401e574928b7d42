// The disk-image row: the image itself is no member; the files of each HFS
// partition are, read by the HFS reader through a partition stream. A
// listing failure ends the listing with its code, as does a partition passed
// over that holds what is not read, after the other partitions' files; an
// extraction failure answers its code after the bytes that decoded.
#include <strings.h>

#include <cstring>

#include "core/formats.h"
#include "core/input.h"
#include "core/output.h"
#include "packages/dmg/dmg_decoder.h"
#include "packages/dmg/dmg_pstream.h"
#include "packages/hfs/hfs.h"
#include "packages/hfs/hfs_probe.h"
#include "util/crc.h"
#include "util/host_mem.h"

namespace {

dmg_archive_t* state_of(arc_handle_t* h) { return static_cast<dmg_archive_t*>(h->state); }

void close_volume(dmg_archive_t* st) {
    if (st->volume) hfs_close(st->volume, st->ctx);
    st->volume = nullptr;
    st->volume_part = nullptr;
    st->in_volume = 0;
}

void reset(dmg_archive_t* st) {
    close_volume(st);
    dmg_image_free(st->image, st->ctx);
    st->image = nullptr;
    st->done = 0;
    st->end_status = 0;
    st->passed_over = 0;
}

int dmg_create(arc_handle_t* h) {
    int rc = arc_zeroed_state_create<dmg_archive_t>(h);
    if (rc) return rc;
    dmg_archive_t* st = state_of(h);
    st->list_stream = dmg_pstream_create(&h->ctx);
    st->extract_stream = dmg_pstream_create(&h->ctx);
    if (!st->list_stream || !st->extract_stream) {
        dmg_pstream_free(st->list_stream, &h->ctx);
        dmg_pstream_free(st->extract_stream, &h->ctx);
        arc_state_free(h);
        return ARCERR_NO_MEMORY;
    }
    return ARCERR_OK;
}

void dmg_close(arc_handle_t* h) {
    if (!h->state) return;
    dmg_archive_t* st = state_of(h);
    reset(st);
    dmg_pstream_free(st->list_stream, &h->ctx);
    dmg_pstream_free(st->extract_stream, &h->ctx);
    arc_state_free(h);
}

// Starts a new listing: the image is read afresh. 0 or the reading's code;
// ARCERR_NO_MEMORY with no image when the record cannot be had.
int dmg_open(dmg_archive_t* st, host_file_t* file, uint64_t size, host_ctx_t* ctx) {
    reset(st);
    st->image = dmg_image_create(ctx);
    if (!st->image) return ARCERR_NO_MEMORY;
    return dmg_read_image(st->image, file, size, ctx);
}

bool is_hfs_partition(const dmg_partition_t* p) { return std::strstr(p->name, "Apple_HFS") != nullptr; }

// A partition's kind, as its name gives it: hdiutil writes "label (kind :
// index)", other writers the same in full-width brackets ("（MBR: 0）", as
// qemu's sample image has it) or spaced otherwise. The kind is what the last
// bracket holds before the colon of the index, spaces trimmed; a name without
// brackets is a kind whole, before any such colon.
struct Kind {
    const char* at;
    size_t len;
};

constexpr char kOpenWide[] = "\xEF\xBC\x88";   // U+FF08 FULLWIDTH LEFT PARENTHESIS
constexpr char kCloseWide[] = "\xEF\xBC\x89";  // U+FF09 FULLWIDTH RIGHT PARENTHESIS
constexpr char kColonWide[] = "\xEF\xBC\x9A";  // U+FF1A FULLWIDTH COLON

// The byte after the last bracket opened in name, or name itself.
const char* after_last_open(const char* name) {
    const char* from = name;
    for (const char* p = name; *p; ++p) {
        if (*p == '(') from = p + 1;
        else if (std::strncmp(p, kOpenWide, 3) == 0) from = p + 3;
    }
    return from;
}

Kind partition_kind(const char* name) {
    const char* from = after_last_open(name);
    const char* to = from;
    const char* colon = nullptr;
    for (; *to && *to != ')' && std::strncmp(to, kCloseWide, 3) != 0; ++to)
        if (*to == ':' || std::strncmp(to, kColonWide, 3) == 0) colon = to;
    if (colon) to = colon;
    while (from < to && *from == ' ') ++from;
    while (to > from && to[-1] == ' ') --to;
    return {from, static_cast<size_t>(to - from)};
}

bool kind_is(Kind k, const char* word) {
    return std::strlen(word) == k.len && strncasecmp(k.at, word, k.len) == 0;
}

// Partitions that hold no files, by kind: the partition maps, the GPT's header
// and table, free space, and Apple's drivers and patches (Apple_Driver43,
// Apple_Driver_ATAPI, Apple_FWDriver, ...: every "Apple_" kind that names a
// driver).
bool holds_no_files(const dmg_partition_t* p) {
    const Kind k = partition_kind(p->name);
    static const char* const kWhole[] = {"DDM", "MBR", "Apple_partition_map", "Apple_Free", "Apple_Void",
                                         "Apple_Patches", "Primary GPT Header", "Primary GPT Table",
                                         "Backup GPT Header", "Backup GPT Table"};
    for (const char* w : kWhole)
        if (kind_is(k, w)) return true;
    static const char kApple[] = "Apple_";
    static const char kDriver[] = "driver";
    if (k.len < sizeof kApple - 1 || strncasecmp(k.at, kApple, sizeof kApple - 1) != 0) return false;
    for (size_t i = sizeof kApple - 1; i + sizeof kDriver - 1 <= k.len; ++i)
        if (strncasecmp(k.at + i, kDriver, sizeof kDriver - 1) == 0) return true;
    return false;
}

// What the walk makes of a partition.
enum class Holds {
    Volume,   // an HFS volume: its files are listed
    Nothing,  // no files: passed over without a word
    Unread,   // something this reader does not read: passed over, and told
    Failed,   // the host failed the probe (*code)
};

// A partition not named "Apple_HFS" is an HFS volume when it holds one: the
// header at 1,024 (a name with a letter changed hid every file of a volume
// 7-Zip reads). One that holds no data, or names a type that holds no files,
// is nothing to list; any other is passed over with *code: the failure that
// kept it from being read, else ARCERR_UNSUPPORTED_TYPE.
Holds probe_partition(arc_handle_t* h, dmg_archive_t* st, dmg_partition_t* p, int* code) {
    *code = 0;
    if (is_hfs_partition(p)) return Holds::Volume;
    if (holds_no_files(p)) return Holds::Nothing;
    bool supported = false, no_data = false;
    if (dmg_check_chunks(p, &supported, &no_data) && no_data) return Holds::Nothing;
    *code = ARCERR_UNSUPPORTED_TYPE;
    if (p->sector_count < (HFS_HEADER_AT + HFS_HEADER_SIZE) / DMG_SECTOR) return Holds::Unread;
    *code = dmg_pstream_open(st->list_stream, p, st->image->trailer_offset, h->file, &h->ctx);
    if (*code) return Holds::Failed;
    host_ctx_t vctx = dmg_pstream_context(st->list_stream, &h->ctx);
    uint8_t header[HFS_HEADER_SIZE];
    const bool read = arc_read_exact(st->list_stream->cache, HFS_HEADER_AT, header, sizeof header, &vctx);
    h->ctx.faults |= vctx.faults;
    if (read) {
        *code = ARCERR_UNSUPPORTED_TYPE;
        return hfs_volume_header_kind_at(header, sizeof header) ? Holds::Volume : Holds::Unread;
    }
    *code = dmg_pstream_error(st->list_stream);
    if (*code == ARCERR_NO_MEMORY || *code == ARCERR_READ || *code == 0) {
        if (*code == 0) *code = ARCERR_READ;
        return Holds::Failed;
    }
    return Holds::Unread;
}

// The first failure that the stream saw, else the HFS reader's code.
int outcome(const dmg_pstream_t* s, int status) {
    const int err = dmg_pstream_error(s);
    return err ? err : status;
}

// One listing step: 1 with a member (status in *status), 0 at the end or on
// a failure (its code in *status).
int next_member(arc_handle_t* h, dmg_archive_t* st, arc_member_t* m, int* status) {
    *status = 0;
    for (;;) {
        if (st->in_volume && st->volume) {
            int opened = dmg_pstream_open(st->list_stream, st->volume_part, st->image->trailer_offset, h->file, &h->ctx);
            if (opened) {
                *status = opened;
                return 0;
            }
            host_ctx_t vctx = dmg_pstream_context(st->list_stream, &h->ctx);
            bool listed = false;
            int rc = hfs_next_entry(st->volume, m, &listed, &vctx);
            h->ctx.faults |= vctx.faults;
            if (rc != ARCERR_OK) {
                *status = outcome(st->list_stream, rc);
                return 0;
            }
            if (!listed) {
                close_volume(st);
                continue;
            }
            *status = st->volume_status;
            return 1;
        }
        dmg_partition_t* p = dmg_next_partition(st->image);
        if (!p) {
            *status = st->passed_over;
            return 0;
        }
        close_volume(st);
        int rc = 0;
        const Holds holds = probe_partition(h, st, p, &rc);
        if (holds == Holds::Failed) {
            *status = rc;
            return 0;
        }
        if (holds == Holds::Unread && !st->passed_over) st->passed_over = rc;
        if (holds != Holds::Volume) continue;
        rc = dmg_pstream_open(st->list_stream, p, st->image->trailer_offset, h->file, &h->ctx);
        if (rc) {
            *status = rc;
            return 0;
        }
        host_ctx_t vctx = dmg_pstream_context(st->list_stream, &h->ctx);
        hfs_volume_t* v = nullptr;
        const int64_t size = dmg_pstream_size(st->list_stream);  // -1: not known
        rc = hfs_open(&v, st->list_stream->cache, size < 0 ? 0 : static_cast<uint64_t>(size), size >= 0, &vctx);
        h->ctx.faults |= vctx.faults;
        const int err = dmg_pstream_error(st->list_stream);
        if (!v || err) {
            if (v) hfs_close(v, &h->ctx);
            *status = outcome(st->list_stream, rc);
            return 0;
        }
        st->volume = v;
        st->volume_part = p;
        st->volume_status = v->from_alternate ? ARCERR_MALFORMED_HEADER : 0;
        st->in_volume = 1;
    }
}

int dmg_next_entry(arc_handle_t* h, arc_member_t* m, int first) {
    if (!h->state) return 0;
    dmg_archive_t* st = state_of(h);
    arc_status_t* s = h->status;
    s->last_error = 0;
    if (first || arc_listing_at_start(h) || !st->image) {
        int rc = dmg_open(st, h->file, h->size, &h->ctx);
        if (rc == ARCERR_NO_MEMORY && !st->image) {
            s->last_error = ARCERR_NO_MEMORY;
            st->done = 1;
            return 0;
        }
        if (rc) {
            st->done = 1;
            st->end_status = rc;
        }
    }
    if (st->done) {
        s->last_error = st->end_status;
        return 0;
    }
    int status = 0;
    if (next_member(h, st, m, &status)) {
        s->last_error = status;
        return 1;
    }
    st->done = 1;
    st->end_status = status;
    s->last_error = status;
    return 0;
}

int dmg_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    if (!h->state) return ARCERR_BAD_HANDLE;
    dmg_archive_t* st = state_of(h);
    if (m->kind != ARCKIND_FILE || !st->image || !st->volume) return ARCERR_OK;
    int rc = dmg_pstream_open(st->extract_stream, st->volume_part, st->image->trailer_offset, h->file, &h->ctx);
    if (rc) return rc;
    host_ctx_t vctx = dmg_pstream_context(st->extract_stream, &h->ctx);
    rc = hfs_extract_member(st->volume, m, st->extract_stream->cache, out, &h->ctx.progress, &vctx);
    h->ctx.faults |= vctx.faults;
    const int err = dmg_pstream_error(st->extract_stream);
    // A failed read of the partition says why better than the HFS reader's
    // short read does, unless the output itself stopped the extraction.
    if (err && rc != ARCERR_SIZE_LIMIT && rc != ARCERR_ABORTED && rc != ARCERR_WRITE) return err;
    if (rc != ARCERR_OK && rc != ARCERR_MALFORMED_HEADER) return rc;
    // Bytes that came out whole still tell that the image around them fails
    // the checksums it keeps.
    const int sums = dmg_check_sums(h, st->volume_part);
    return sums ? sums : rc;
}

// Where one chunk's bytes go: on to take, and no more than the chunk's
// sectors hold.
struct ChunkOut {
    dmg_take_fn take;
    void* user;
    uint64_t bytes;
    uint64_t produced;
};

int take_chunk(void* user, const uint8_t* p, uint64_t n) {
    auto* o = static_cast<ChunkOut*>(user);
    if (n > o->bytes - o->produced) return ARCERR_BAD_DATA;
    o->produced += n;
    return o->take(o->user, p, n);
}

// One chunk of a whole partition: 0 to go on, or a code. *table_end is set
// where the walk stops without a failure: the table's end mark, or a chunk
// no decoder takes (LZFSE, an unknown type), which ends what can be read of
// the partition. Zero-filled and ignored chunks hold no data and give nothing.
int walk_chunk(arc_handle_t* h, const dmg_partition_t* part, const dmg_chunk_t& c, uint64_t trailer_offset,
               dmg_decoder_t* d, dmg_take_fn take, void* user, bool* table_end) {
    if (c.sector_count >= (1ull << 55)) return ARCERR_BAD_HEADER;
    const uint64_t bytes = c.sector_count * DMG_SECTOR;
    uint64_t start = 0;
    switch (c.type) {
        case DMG_CHUNK_COMMENT: return 0;
        case DMG_CHUNK_END:
        case DMG_CHUNK_LZFSE:
            *table_end = true;
            return 0;
        case DMG_CHUNK_ZERO:
        case DMG_CHUNK_IGNORE:
            return c.length ? ARCERR_BAD_HEADER : 0;
        case DMG_CHUNK_RAW:
        case DMG_CHUNK_ADC:
        case DMG_CHUNK_ZLIB:
        case DMG_CHUNK_BZIP2:
        case DMG_CHUNK_XZ:
            if (c.type == DMG_CHUNK_RAW && c.length != bytes) return ARCERR_BAD_HEADER;
            start = part->data_offset + c.offset;
            if (start < part->data_offset || start > trailer_offset || c.length > static_cast<uint64_t>(INT64_MAX))
                return ARCERR_BAD_HEADER;
            break;
        default:
            *table_end = true;
            return 0;
    }
    int rc = dmg_decoder_init(d, c.type, bytes, c.length, &h->ctx);
    ChunkOut o{take, user, bytes, 0};
    if (!rc) rc = dmg_decoder_pump(d, start, h->file, take_chunk, &o, &h->ctx);
    dmg_decoder_end(d, &h->ctx);
    if (rc == ARCERR_UNSUPPORTED_METHOD) {
        *table_end = true;
        return 0;
    }
    if (rc) return rc;
    return o.produced == bytes ? 0 : ARCERR_BAD_DATA;
}

// The data of every chunk of a checked, supported partition in order,
// through take.
int walk_partition(arc_handle_t* h, const dmg_partition_t* part, uint64_t trailer_offset, dmg_take_fn take,
                   void* user) {
    dmg_decoder_t* d = dmg_decoder_create(&h->ctx);
    if (!d) return ARCERR_NO_MEMORY;
    int rc = 0;
    bool table_end = false;
    for (uint64_t i = 0; i < part->chunk_count && rc == 0 && !table_end; ++i)
        rc = walk_chunk(h, part, part->chunks[i], trailer_offset, d, take, user, &table_end);
    dmg_decoder_free(d, &h->ctx);
    return rc;
}

int take_crc(void* user, const uint8_t* p, uint64_t n) {
    auto* crc = static_cast<uint32_t*>(user);
    *crc = crc32_update(*crc, p, n);
    return 0;
}

// The partition's table checksum against what its chunks decode to.
int table_sum(arc_handle_t* h, dmg_partition_t* part, uint64_t trailer_offset) {
    if (!dmg_is_crc32(part->checksum_type, part->checksum_size)) return ARCERR_OK;
    bool supported = false, no_data = false;
    if (!dmg_check_chunks(part, &supported, &no_data)) return ARCERR_BAD_HEADER;
    if (!supported) return ARCERR_OK;
    for (uint64_t i = 0; i < part->chunk_count; ++i)
        if (part->chunks[i].type == DMG_CHUNK_ZERO && part->chunks[i].sector_count) return ARCERR_OK;
    uint32_t crc = 0xFFFFFFFFu;
    const int rc = walk_partition(h, part, trailer_offset, take_crc, &crc);
    if (rc) return rc;
    return ~crc == part->checksum ? ARCERR_OK : ARCERR_BAD_DATA;
}

// The data fork's checksum against its bytes, read in large pieces.
int fork_sum(arc_handle_t* h, const dmg_image_t* image) {
    if (!dmg_is_crc32(image->data_checksum_type, image->data_checksum_size)) return ARCERR_OK;
    constexpr uint64_t kPiece = 1u << 20;
    const uint64_t len = image->data_fork_length;  // inside the file: checked at open
    HostBuf piece(&h->ctx);
    if (!piece.alloc(len < kPiece ? len : kPiece)) return ARCERR_NO_MEMORY;
    uint32_t crc = 0xFFFFFFFFu;
    for (uint64_t done = 0; done < len;) {
        const uint64_t n = len - done < kPiece ? len - done : kPiece;
        const uint64_t at = image->data_fork_offset + done;
        if (!arc_read_exact(h->file, at, piece.data(), n, &h->ctx)) return ARCERR_READ;
        crc = crc32_update(crc, piece.data(), n);
        done += n;
    }
    return ~crc == image->data_checksum ? ARCERR_OK : ARCERR_BAD_DATA;
}

}  // namespace

int dmg_check_sums(arc_handle_t* h, dmg_partition_t* part) {
    dmg_image_t* image = state_of(h)->image;
    if (!image) return ARCERR_BAD_HANDLE;
    if (image->master_bad) return ARCERR_BAD_DATA;
    if (!part->sum_known) {
        const int rc = table_sum(h, part, image->trailer_offset);
        if (rc == ARCERR_NO_MEMORY) return rc;
        part->sum_known = 1;
        part->sum_code = rc;
    }
    if (part->sum_code) return part->sum_code;
    if (!image->fork_known) {
        const int rc = fork_sum(h, image);
        if (rc == ARCERR_NO_MEMORY) return rc;
        image->fork_known = 1;
        image->fork_code = rc;
    }
    return image->fork_code;
}

const arc_format_t arc_format_dmg = {
    .create = dmg_create,
    .free = dmg_close,
    .next_entry = dmg_next_entry,
    .extract = dmg_extract,
};
