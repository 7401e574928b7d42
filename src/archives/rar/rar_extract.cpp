// Extracting one RAR member. Members of a solid archive share one decoder
// stream: the walk decodes the cached members before the target again (from
// the list's head, or from behind the last entry the walk handled when the
// target lies further on), writing only the target's bytes. An entry that
// cannot be decoded (damaged data, a header that cannot be read, a split or
// encrypted entry) loses the window to the solid entries after it, up to the
// next entry that starts the window afresh: those still come out. A target
// of a run cut at the size limit, or whose bytes the host failed to write, is
// decoded on to its end without output, so the stream stays whole; an abort
// or a lack of memory is no damage either: the next member that needs the
// window has the walk decode it again.
#include <cstring>

#include "archives/rar/rar.h"
#include "codecs/rar/rar20.h"
#include "codecs/rar/rar29.h"
#include "codecs/rar/rar50.h"
#include "core/input.h"
#include "core/output.h"
#include "core/pump_errors.h"
#include "util/blake2s.h"
#include "abi.h"

namespace {

constexpr uint32_t kStoreChunk = 4096;
constexpr uint8_t kStoredMethodV3 = '0';
// Unpack versions by decoder: 13 to 19 RAR 1.5, 20 to 28 RAR 2.0, 29 to 36
// RAR 2.9; version-5 entries carry algorithm version 0.
constexpr uint32_t kFirstUnpack = 13;
constexpr uint32_t kFirstUnpack20 = 20;
constexpr uint32_t kFirstUnpack29 = 29;
constexpr uint32_t kLastUnpack = 36;

struct Entry {
    arc_handle_t* h;
    rar_state_t* s;
    host_file_t* out;
    int target;
    int last_chunk;
    bool in_run;  // the target is a member of a solid stream (or feeds one)
    bool cut;     // the target reached the size limit
    bool write_failed;  // the host failed a write of the target's bytes
    bool stream;  // the current entry's data goes through the window (false: stored or none)
    uint64_t decoded;  // bytes of the current entry its decoder produced
    int write_rc;      // why the host refused the bytes a decoder handed out
    bool header_damaged;  // the target's header failed its CRC
    blake2sp_ctx_t* hash;  // the target's digest as its bytes go out, when its header stores one
};

// Failures that say nothing of the archive: the same member may come out
// whole on the next try.
bool host_failure(int rc) { return rc == ARCERR_WRITE || rc == ARCERR_ABORTED || rc == ARCERR_NO_MEMORY; }

// Inside a run, neither the limit nor a failed write stops the decoder: the
// rest of the target's bytes are dropped, and the window stays whole for the
// entries after it.
[[nodiscard]] int write_out(Entry* e, const uint8_t* p, uint32_t n) {
    if (e->write_failed) return ARCERR_OK;
    if (e->hash) blake2sp_update(e->hash, p, n);
    bool* cut = e->in_run ? &e->cut : nullptr;
    const int rc = arc_write_in_run(e->out, p, n, &e->h->ctx.progress, e->last_chunk, &e->h->ctx, cut);
    if (rc != ARCERR_WRITE || !e->in_run) return rc;
    e->write_failed = true;
    return ARCERR_OK;
}

// The decoders' source of packed bytes (the RAR 2.0 decoder's as well):
// the count, 0 at the entry's end, -1 when the file gave none.
int64_t rar_read_packed29(void* user, uint8_t* buf, uint32_t n) {
    uint32_t got = rar_read_packed(static_cast<Entry*>(user)->s, buf, n);
    return got == UINT32_MAX ? -1 : static_cast<int64_t>(got);
}

bool decoder_write(void* user, const uint8_t* p, uint32_t n) {
    auto* e = static_cast<Entry*>(user);
    if (!e->target) return true;
    e->write_rc = write_out(e, p, n);
    if (e->write_rc != ARCERR_OK) return false;
    e->s->written += n;
    return true;
}

// A decoder's status as the reader reports it. The decoders end with Ok,
// InputFailed, Truncated (RAR 2.0), BadData, BadHeader and Unsupported (a
// RAR 5.0 dictionary), NoMemory or OutputFailed.
[[nodiscard]] int decoder_code(const Entry* e, PumpStatus st) {
    return arc_pump_error(st, {// A refused write answers the host's own reason.
                               {PumpStatus::OutputFailed, e->write_rc},
                               // A dictionary size no archive can mean is the header's damage.
                               {PumpStatus::BadHeader, ARCERR_BAD_HEADER},
                               // One larger than this reader keeps is a special it does not take.
                               {PumpStatus::Unsupported, ARCERR_UNSUPPORTED_SPECIAL}});
}

// The current entry through the RAR 2.9 decoder, whose record (made on the
// first such entry) carries a solid run from entry to entry.
[[nodiscard]] int rar_unpack29_member(Entry* e, int solid) {
    rar_state_t* s = e->s;
    if (!s->rar29) {
        s->rar29 = rar29_create(s->ctx);
        if (!s->rar29) return ARCERR_NO_MEMORY;
    }
    rar_io_t io{e, rar_read_packed29, decoder_write};
    return decoder_code(e, rar_unpack29(s->rar29, &io, s->unpacked, solid, e->target, &e->decoded));
}

// An NTFS stream inside a solid run is a stream of its own: it is decoded
// with a decoder record of its own, and the run's record is put back for the
// entries after it (the new one stays when the run had none yet).
[[nodiscard]] int decode_rar29_stream(Entry* e, int solid) {
    rar_state_t* s = e->s;
    rar_decoder_t* run = s->rar29;
    s->rar29 = nullptr;
    const int rc = rar_unpack29_member(e, solid);
    if (run) {
        rar29_free(s->rar29, s->ctx);
        s->rar29 = run;
    }
    return rc;
}

// The current entry through the RAR 5.0 decoder; the header gives the
// dictionary size.
[[nodiscard]] int rar_unpack50(Entry* e, const rar_file_header_t* hdr, int solid) {
    rar_state_t* s = e->s;
    if (!s->rar50) {
        s->rar50 = rar50_create(s->ctx);
        if (!s->rar50) return ARCERR_NO_MEMORY;
    }
    rar_io_t io{e, rar_read_packed29, decoder_write};
    const uint64_t size = s->unpacked == RAR5_SIZE_UNKNOWN ? UINT64_MAX : s->unpacked;
    return decoder_code(e, rar50_decode(s->rar50, &io, size, hdr->dictionary, solid, e->target, &e->decoded));
}

// A stored entry: its packed bytes are the member's bytes.
[[nodiscard]] int copy_stored(Entry* e) {
    rar_state_t* s = e->s;
    if (s->packed_left == 0) return s->unpacked ? ARCERR_BAD_HEADER : ARCERR_OK;
    uint8_t buf[kStoreChunk];
    uint64_t left = s->unpacked;
    while (left) {
        uint32_t want = left < kStoreChunk ? static_cast<uint32_t>(left) : kStoreChunk;
        uint32_t got = rar_read_packed(s, buf, want);
        // The bytes that are there go out before the shortage is told.
        if (got == UINT32_MAX || got == 0) return ARCERR_READ;
        if (int rc = write_out(e, buf, got)) return rc;
        // Stored bytes are no part of the stream: nothing to run on for.
        if (e->cut || e->write_failed) return ARCERR_OK;
        s->written += got;
        left -= got;
    }
    return ARCERR_OK;
}

[[nodiscard]] int decode_rar20(Entry* e, int solid) {
    rar_state_t* s = e->s;
    if (!s->rar20) {
        s->rar20 = rar20_create(s->ctx);
        if (!s->rar20) return ARCERR_NO_MEMORY;
    }
    rar20_io_t io{e, rar_read_packed29, decoder_write};
    return decoder_code(e, rar20_decode(s->rar20, &io, s->unpacked, solid, e->target, &e->decoded));
}

// Decodes one entry with decode(e, solid). A decode that stopped inside its
// entry (bad data, a failed write, or data that ended before the entry's
// bytes did) leaves the decoder's window where no later entry can go on
// from: a solid entry after it is lost, until an entry that is not solid
// starts the window afresh.
template <class Decode>
[[nodiscard]] int decode_in_run(Entry* e, const rar_file_header_t* hdr, Decode decode) {
    rar_state_t* s = e->s;
    const int solid = rar_member_is_solid(hdr, s);
    if (solid && s->window_lost) return ARCERR_TOTAL_LOSS;
    e->decoded = 0;
    const int rc = decode(e, solid);
    const bool size_known = !(s->version == 5 && s->unpacked == RAR5_SIZE_UNKNOWN);
    s->window_lost = rc != ARCERR_OK || (size_known && e->decoded < s->unpacked);
    return rc;
}

// Decodes (or for the target, writes) one entry whose header is current.
[[nodiscard]] int run_entry(Entry* e, const rar_file_header_t* hdr, const arc_member_t* m) {
    rar_state_t* s = e->s;
    const uint64_t unpacked = s->unpacked;
    const uint64_t packed = s->packed_left;
    if (unpacked == 0 && packed == 0) return ARCERR_OK;
    if (s->version == 5 && m->kind == ARCKIND_LINK) return ARCERR_OK;
    const bool stored = s->version == 3 ? hdr->method == kStoredMethodV3 : hdr->method == 0;
    if (stored) return e->target ? copy_stored(e) : ARCERR_OK;
    if (s->version == 3 && hdr->unpack_version >= kFirstUnpack20 && hdr->unpack_version < kFirstUnpack29) {
        // Nothing to decode from: the header promises bytes the entry lacks.
        if (packed == 0) return ARCERR_OPEN;
        return decode_in_run(e, hdr, decode_rar20);
    }
    if (s->version == 3 && hdr->unpack_version >= kFirstUnpack29) {
        if (packed == 0) return ARCERR_OPEN;
        const int solid = rar_member_is_solid(hdr, s);
        // A stream has a decoder of its own: the run's window is not touched.
        if (hdr->stream && solid) return decode_rar29_stream(e, solid);
        return decode_in_run(e, hdr, rar_unpack29_member);
    }
    if (s->version == 5)
        return decode_in_run(e, hdr, [hdr](Entry* x, int solid) { return rar_unpack50(x, hdr, solid); });
    // RAR 1.5 data is no RAR 2.0 stream, and has no decoder here.
    return ARCERR_UNSUPPORTED_METHOD;
}

// next (may be null): where the header after it starts.
[[nodiscard]] int read_entry_header(rar_state_t* s, uint64_t offset, host_file_t* f, host_ctx_t* ctx, uint8_t* found,
                                    uint64_t* next = nullptr) {
    *found = 0;
    if (offset > RAR_OFFSET_MAX) return ARCERR_UNEXPECTED_EOF;
    uint64_t after = 0;
    // A damaged name spoils no data.
    const int rc = rar_read_header(s, offset, &after, found, f, ctx);
    if (next) *next = after;
    return rc == ARCERR_MALFORMED_HEADER ? ARCERR_OK : rc;
}

// Whether the entry after the one at offset goes on from its window: then
// that entry must be decoded whole even when the size limit cuts its bytes,
// though it starts no run of its own (a solid file in an archive that is
// not solid follows such an entry).
bool feeds_a_run(rar_state_t* s, uint64_t offset, host_file_t* f, host_ctx_t* ctx) {
    uint8_t found = 0;
    uint64_t next = 0;
    if (read_entry_header(s, offset, f, ctx, &found, &next) || !found) return false;
    return read_entry_header(s, next, f, ctx, &found) == ARCERR_OK && found &&
           rar_member_is_solid(&s->current, s);
}

// Where the walk to a member of a solid run starts: the list's head, or the
// entry behind the last one decoded when the member lies further on; null
// when the cached list cannot lead there.
const arc_member_node_t* solid_walk_start(const arc_handle_t* h, const rar_state_t* s, const arc_member_t* m) {
    if (!h->cache_head) return nullptr;
    if (s->solid_position == RAR_NO_SOLID_POSITION || m->offset <= s->solid_position) return h->cache_head;
    const arc_member_node_t* at = h->cache_head;
    while (at && at->member.offset != s->solid_position) at = at->next;
    return at ? at->next : nullptr;
}

// Makes the entry at offset current and its packed bytes the decoders'
// source: ARCERR_OK, or why it cannot be decoded (none found, a split or
// encrypted entry, a version without a decoder).
[[nodiscard]] int open_entry(Entry* e, uint64_t offset, uint64_t target, bool* unknown_size) {
    rar_state_t* s = e->s;
    uint8_t found = 0;
    e->stream = true;  // until its header says otherwise
    if (offset == target) e->target = 1;
    if (int rc = read_entry_header(s, offset, e->h->file, &e->h->ctx, &found)) return rc;
    if (!found) return ARCERR_NOT_FOUND;
    const rar_file_header_t* hdr = &s->current;
    if (e->target) {
        e->header_damaged = hdr->header_damaged;
        // A keyed digest (an encrypted member's) is no plain BLAKE2sp.
        if (!hdr->has_blake2sp || hdr->keyed_checksums) e->hash = nullptr;
    }
    const bool stored = s->version == 3 ? hdr->method == kStoredMethodV3 : hdr->method == 0;
    e->stream = !stored && (rar_member_unpacked_size(hdr, s) || rar_member_packed_size(hdr, s));
    if (rar_member_is_split(hdr, s)) return ARCERR_MULTI_VOLUME;
    if (rar_member_is_encrypted(hdr, s)) return ARCERR_ENCRYPTED;
    if ((s->version == 3 && (hdr->unpack_version < kFirstUnpack || hdr->unpack_version > kLastUnpack)) ||
        (s->version == 5 && hdr->unpack_version != 0))
        return ARCERR_UNSUPPORTED_VERSION;
    e->last_chunk = rar_archive_is_solid(s) || rar_member_is_solid(hdr, s);
    s->unpacked = rar_member_unpacked_size(hdr, s);
    s->packed_left = rar_member_packed_size(hdr, s);
    s->packed_source = e->h->file;
    s->packed_pos = hdr->data_offset;
    s->packed_read = 0;
    s->written = 0;
    *unknown_size = s->version == 5 && s->unpacked == RAR5_SIZE_UNKNOWN;
    return ARCERR_OK;
}

}  // namespace

uint32_t rar_read_packed(rar_state_t* s, uint8_t* buf, uint32_t n) {
    if (!s || !s->packed_source || !buf || s->packed_left == 0 || n == 0) return 0;
    uint32_t want = s->packed_left < n ? static_cast<uint32_t>(s->packed_left) : n;
    const uint64_t got = arc_read_on(s->packed_source, &s->packed_pos, buf, want, s->ctx);
    if (got == 0 || got > want) return UINT32_MAX;
    s->packed_read += got;
    s->packed_left -= got;
    return static_cast<uint32_t>(got);
}

int rar_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    if (!h->state) return ARCERR_BAD_HANDLE;
    auto* s = static_cast<rar_state_t*>(h->state);
    std::memset(&s->current, 0, sizeof s->current);
    if (s->total_loss) {
        s->status = ARCERR_TOTAL_LOSS;
        return ARCERR_TOTAL_LOSS;
    }
    s->status = ARCERR_OK;
    s->file = h->file;
    s->output = out;
    if (s->first_extraction && m->index == 0 && h->status && h->status->last_error == ARCERR_ALL_ENCRYPTED) {
        s->status = ARCERR_ALL_ENCRYPTED;
        s->total_loss = 1;
        return ARCERR_ALL_ENCRYPTED;
    }
    if (m->flags & ARCFLAG_ENCRYPTED) return ARCERR_ENCRYPTED;
    // An extraction may come before any listing: it reads the main header
    // itself (a listing that starts later reads it afresh).
    if (s->version != 3 && s->version != 5) {
        if (const int rc = rar_open(s, h->file, h->size); rc) {
            s->status = rc;
            return rc;
        }
    }

    const bool cached = m->flags & ARCFLAG_CACHE;
    const arc_member_node_t* node = nullptr;
    if (cached && !(node = solid_walk_start(h, s, m))) return ARCERR_NOT_FOUND;
    s->first_extraction = 0;

    const bool in_run = cached || feeds_a_run(s, m->offset, h->file, &h->ctx);
    blake2sp_ctx_t digest;
    blake2sp_init(&digest);
    Entry e{h, s, out, 0, rar_archive_is_solid(s), in_run, false, false, true, 0, ARCERR_OK, false, &digest};
    int status = ARCERR_OK;
    s->written = 0;
    s->unpacked = 0;
    uint64_t entry_offset = cached ? node->member.offset : m->offset;
    bool unknown_size = false;
    if (entry_offset <= m->offset) {
        for (;;) {
            status = open_entry(&e, entry_offset, m->offset, &unknown_size);
            if (status == ARCERR_OK) status = run_entry(&e, &s->current, m);
            if (status != ARCERR_OK && host_failure(status)) {
                // The window is no longer the stream's, but nothing in the
                // archive is wrong: the next walk starts at the head.
                s->window_lost = 1;
                s->solid_position = RAR_NO_SOLID_POSITION;
                break;
            }
            // An entry that could not be decoded leaves the window without
            // it; the solid entries after it are lost (decode_in_run tells
            // them so), an entry that starts afresh is not.
            if (status != ARCERR_OK && e.stream) s->window_lost = 1;
            if (cached) s->solid_position = entry_offset;
            if (e.target || !cached) break;
            // Past an entry that failed, the target's own answer is what
            // counts: the walk goes on.
            status = ARCERR_OK;
            node = node->next;
            if (!node) {
                status = ARCERR_NOT_FOUND;
                break;
            }
            entry_offset = node->member.offset;
            if (entry_offset > m->offset) break;
        }
    }
    if (status == ARCERR_OK && e.write_failed) status = ARCERR_WRITE;
    if (status == ARCERR_OK && e.cut) status = ARCERR_SIZE_LIMIT;
    if (status == ARCERR_OK && e.header_damaged) status = ARCERR_MALFORMED_HEADER;
    s->status = static_cast<uint32_t>(status);
    if (status != ARCERR_OK && status != ARCERR_MALFORMED_HEADER) return status;
    // A format-5.0 link carries its target in the header, not as data: it has
    // no bytes to give.
    const bool v5_link = s->version == 5 && m->kind == ARCKIND_LINK && e.target;
    if (s->written < s->unpacked && !unknown_size && !v5_link) return ARCERR_UNEXPECTED_EOF;
    if (e.target && e.hash && !v5_link) {
        // Every byte went out: the stored digest holds, or the bytes are
        // damaged (they stay written).
        uint8_t sum[BLAKE2S_DIGEST];
        blake2sp_final(e.hash, sum);
        if (std::memcmp(sum, s->current.blake2sp, sizeof sum) != 0) status = ARCERR_BAD_DATA;
    }
    s->status = static_cast<uint32_t>(status);
    return status;
}
