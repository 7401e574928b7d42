// Listing and extraction of an opened Inno Setup installer, and its row.
#include <cstring>

#include "abi.h"
#include "core/format.h"
#include "core/formats.h"
#include "core/output.h"
#include "installers/inno/inno.h"
#include "installers/inno/inno_filters.h"
#include "installers/inno/inno_version_table.h"
#include "installers/inno/inno_versions.h"

namespace {

// Both extractors allocate a single buffer of this size, 512 KiB, so memory use does not grow with
// the member. inno_extract_embedded relies on it holding at least 0x7FFFB + 4 bytes.
constexpr uint64_t kStep = 0x80000;

// Copies a name into the member, keeping room for the NUL: Unicode names of
// ordinary files give the low byte of each UTF-16 unit.
void fill_name(const inno_state_t* st, const inno_file_entry_t& e, bool from_source, arc_member_t* m) {
    std::memset(m->name, 0, sizeof m->name);
    const inno_string_t& s = from_source ? e.source : e.destination;
    if (!s.data) return;
    uint32_t n;
    if (st->unicode && e.type == INNO_TYPE_FILE && e.destination.length <= 2047) {
        // Lengths count bytes, so a 10-byte name is 5 units. A unit above 0xFF loses its high
        // byte: U+0416 becomes 0x16.
        n = s.length / 2;
        uint32_t cap = from_source ? 1024 : 512;
        if (n > cap) n = cap;
        if (n > ARC_NAME_MAX - 1) n = ARC_NAME_MAX - 1;
        for (uint32_t i = 0; i < n; ++i) m->name[i] = char(s.data[2 * i]);
        return;
    }
    n = s.length < ARC_NAME_MAX - 1 ? s.length : ARC_NAME_MAX - 1;
    std::memcpy(m->name, s.data, n);
}

int charge(const void* p, uint64_t n, host_file_t* out, progress_t* pr, int last, host_ctx_t* ctx) {
    return arc_write_charged(out, p, n, pr, last, ctx);
}

// A blob's chunk_offset is a position in the block's decoded data, recorded by add_blob while the
// installer was opened. Extraction therefore opens the block afresh, skips to that position and
// copies unpacked_size bytes out in pieces.
int extract_blob(inno_state_t* st, const inno_data_location_t& d, host_file_t* f, host_file_t* out, progress_t* pr,
                 host_ctx_t* ctx) {
    // The blobs lie in the first header block, behind the version string and
    // the extra loader record (which only 6.5 and later have).
    const inno_version_row_t& row = *inno_version_row(st->version);
    // This must stay the same sum as after_version in open_installer, or the recorded positions
    // would count from a different start.
    uint64_t at = st->setup_offset + 64 + st->loader_ext;
    if (at > INNO_FARTHEST_BLOCK) return ARCERR_READ;
    inno_block_t* b = nullptr;
    int rc = inno_block_open(&b, st->version, f, at, row.header_method, 0, ctx);
    if (rc != ARCERR_OK) return rc;
    auto* buf = static_cast<uint8_t*>(host_malloc(kStep, ctx));
    if (!buf) {
        inno_block_close(b, ctx);
        return ARCERR_NO_MEMORY;
    }
    rc = inno_block_skip(b, d.chunk_offset);
    uint64_t left = d.unpacked_size;
    while (rc == ARCERR_OK && left) {
        uint64_t n = left < kStep ? left : kStep;
        rc = inno_block_read(b, buf, n);
        // left still includes this piece, so left == n marks the last one: 0x90000 bytes go out as
        // 0x80000 with last 0, then 0x10000 with last 1.
        if (rc == ARCERR_OK) rc = charge(buf, n, out, pr, left == n, ctx);
        left -= n;
    }
    host_free(buf, ctx);
    // An earlier error takes precedence over the damage mark, and the mark has to be read before
    // the block is closed.
    if (rc == ARCERR_OK && b->damaged) rc = ARCERR_HEADER_CRC;
    inno_block_close(b, ctx);
    return rc;
}

// On x86, 0xE8 is call and 0xE9 is jmp, each followed by a 32-bit operand; the mask drops the one
// bit in which they differ.
bool is_call_or_jump(uint8_t b) { return (b & 0xFE) == 0xE8; }

// Decodes the setup program piece by piece and runs the filter named by the version's row over
// each piece. A filter call sees only its own buffer, so a call or jump must not be split between
// two pieces; a piece that ends inside one is stretched by up to 4 bytes.
int inno_extract_embedded(inno_state_t* st, const inno_data_location_t& d, host_file_t* f, host_file_t* out,
                    progress_t* pr, host_ctx_t* ctx) {
    const inno_version_row_t& row = *inno_version_row(st->version);
    const uint64_t at = st->program_offset;
    if (at > INNO_FARTHEST_BLOCK) return ARCERR_READ;
    inno_block_t* b = nullptr;
    int rc;
    if (!row.program_raw) {
        rc = inno_block_open(&b, st->version, f, at, INNO_METHOD_LZMA, 0, ctx);
    } else {
        rc = inno_block_open(&b, st->version, f, at, INNO_METHOD_ZLIB, 1, ctx);
        // This form takes its packed length from the loader's table: extra_members copied
        // program_packed into chunk_size.
        if (rc == ARCERR_OK) b->stored_left = d.chunk_size;
    }
    if (rc != ARCERR_OK) return rc;
    auto* buf = static_cast<uint8_t*>(host_malloc(kStep, ctx));
    if (!buf) {
        inno_block_close(b, ctx);
        return ARCERR_NO_MEMORY;
    }
    uint64_t left = d.unpacked_size;
    uint32_t offset = 0;
    while (rc == ARCERR_OK && left) {
        uint64_t n = left < 0x7FFFB ? left : 0x7FFFB;
        rc = inno_block_read(b, buf, n);
        if (rc != ARCERR_OK) break;
        if (row.program_filter != INNO_FILTER_NONE && left >= 0x7FFFC) {
            // Such an instruction is 5 bytes long, so an opcode at n - 4 lacks 1 byte and one at n
            // - 1 lacks 4. With the first opcode at n - 2, 3 more bytes are read and the piece
            // grows from 0x7FFFB to 0x7FFFE.
            uint64_t more = is_call_or_jump(buf[n - 4]) ? 1 : is_call_or_jump(buf[n - 3]) ? 2
                          : is_call_or_jump(buf[n - 2]) ? 3 : is_call_or_jump(buf[n - 1]) ? 4 : 0;
            // Near the end fewer bytes may remain: with left at 0x7FFFD, an opcode at n - 1 asks
            // for 4 and gets the last 2.
            if (more > left - n) more = left - n;
            if (more && (rc = inno_block_read(b, buf + n, more)) != ARCERR_OK) break;
            n += more;
        }
        if (row.program_filter == INNO_FILTER_V3) (void)inno_x86_filter_v3(buf, n, offset);
        else if (row.program_filter == INNO_FILTER_V2) (void)inno_x86_filter_v2(buf, n, offset);
        else if (row.program_filter == INNO_FILTER_ABS32) (void)inno_x86_filter_abs32(buf, n, offset);
        rc = charge(buf, n, out, pr, left == n, ctx);
        // The filters are given the piece's position in the program, so offset advances by the
        // stretched n. It is 32 bits wide and wraps.
        offset += uint32_t(n);
        left -= n;
    }
    host_free(buf, ctx);
    if (rc == ARCERR_OK && b->damaged) rc = ARCERR_HEADER_CRC;
    inno_block_close(b, ctx);
    return rc;
}

// A data or read failure breaks the solid run; the host's limits do not, nor
// a file read whole whose bytes fail its checksum (the decoder went through
// it: the next file decodes, and its own checksum judges it), nor a chunk
// refused for its signature (nothing was decoded: the next file of the chunk
// is refused by the same check).
bool breaks_run(int rc) {
    return rc != ARCERR_SIZE_LIMIT && rc != ARCERR_ABORTED && rc != ARCERR_WRITE && rc != ARCERR_FILE_CRC &&
           rc != ARCERR_BAD_FORMAT;
}

// broken_solid carries a failure from one call to the next. Once a compressed file has broken a
// solid run, the compressed files after it answer ARCERR_BAD_DATA without decoding, until a
// location with solid_break clears the flag. Stored files pass the check, and uninstaller entries
// neither consult nor change the flag.
int extract_file(inno_state_t* st, inno_data_location_t& d, uint32_t type, host_file_t* out, progress_t* pr) {
    inno_chunk_t* c = st->chunk;
    // With header method 0 no file counts as stored, so the stored path serves only uncompressed
    // files of an installer whose method is not 0.
    bool stored = !d.compressed && st->header->method != 0;
    if (type != INNO_TYPE_UNINSTALLER) {
        if (d.solid_break) st->broken_solid = 0;
        else if (st->broken_solid && !stored) return ARCERR_BAD_DATA;
    }
    c->stored_path = stored ? 1 : 0;
    int rc = inno_chunk_seek(c, &d);
    if (rc == ARCERR_OK) rc = inno_chunk_copy(c, &d, out, pr);
    c->stored_path = 0;
    if (rc != ARCERR_OK && type != INNO_TYPE_UNINSTALLER && st->header->solid && !stored && breaks_run(rc))
        st->broken_solid = 1;
    return rc;
}

int do_extract(inno_state_t* st, arc_member_t* m, host_file_t* f, host_file_t* out, progress_t* pr,
               host_ctx_t* ctx) {
    if (st->data_offset == 0) return ARCERR_MULTI_VOLUME;
    if (m->kind == ARCKIND_LINK) return ARCERR_OK;
    inno_setup_header_t* h = st->header;
    // m->offset is an index into st->files, put there by inno_next_entry, not a position in the
    // installer.
    if (m->offset >= h->counts[inno_count_slot(INNO_KIND_FILE)]) return ARCERR_NOT_FOUND;
    inno_file_entry_t& e = st->files[m->offset];
    // Links have already returned above; an entry of another type that lacks a location has
    // nothing to decode.
    if (e.location >= h->counts[inno_count_slot(INNO_KIND_LOCATION)] || e.type > INNO_TYPE_LAST) return ARCERR_NOT_FOUND;
    inno_data_location_t& d = st->locations[e.location];
    if (d.encrypted) return ARCERR_ENCRYPTED;
    // Marked before decoding, so a failed attempt counts too: inno_next_entry then passes over
    // later duplicates of this location.
    if (e.type == INNO_TYPE_FILE) d.extracted = 1;
    int rc = ARCERR_OK;
    switch (e.type) {
        case INNO_TYPE_FILE:
        case INNO_TYPE_UNINSTALLER:
        case INNO_TYPE_REGSVR: rc = extract_file(st, d, e.type, out, pr); break;
        case INNO_TYPE_SETUP_PROGRAM: rc = inno_extract_embedded(st, d, f, out, pr, ctx); break;
        case INNO_TYPE_BLOB: rc = extract_blob(st, d, f, out, pr, ctx); break;
        case INNO_TYPE_TEXT:
        case INNO_TYPE_CODE:
            // These bytes were read with the setup header, and d.memory points at them. A text of
            // 10000 bytes goes out as 4096, 4096 and 1808.
            for (uint64_t at = 0; rc == ARCERR_OK && at < d.memory_length; at += 4096) {
                uint64_t n = d.memory_length - at < 4096 ? d.memory_length - at : 4096;
                rc = charge(d.memory + at, n, out, pr, at + n == d.memory_length, ctx);
            }
            break;
        default: break;
    }
    return rc;
}

// The parsed installer lives in h->state, made by the lister when a listing
// begins and freed here (the row's free) or when the listing fails.
void drop_state(arc_handle_t* h) {
    if (!h->state) return;
    inno_close(static_cast<inno_state_t*>(h->state), &h->ctx);
    h->state = nullptr;
}

// Returns 1 with m filled, or 0 with the reason in last_error, which is ARCERR_OK when the entries
// simply ran out.
int inno_list(arc_handle_t* h, arc_member_t* m, int first) {
    host_ctx_t* ctx = &h->ctx;
    arc_status_t* s = h->status;
    if (first || arc_listing_at_start(h)) {
        drop_state(h);
        inno_state_t* st = nullptr;
        int rc = inno_open(&st, h->file, h->size, h->size_known, ctx);
        if (rc != ARCERR_OK) {
            // A file that ends before its tables or inside its setup data is
            // a cut installer, not an empty one: the listing ends with 19.
            s->last_error = rc;
            // inno_open can fail after storing a partly built state in st, so it is released here
            // and h->state stays null.
            inno_close(st, ctx);
            return 0;
        }
        h->state = st;
        s->last_error = 0;
    }
    auto* st = static_cast<inno_state_t*>(h->state);
    if (!st) {
        s->last_error = ARCERR_BAD_HANDLE;
        return 0;
    }
    bool listed = false;
    int rc = inno_next_entry(st, m, &listed);
    // ARCERR_MULTI_VOLUME arrives together with a filled member; the error wins and the listing
    // stops.
    if (rc == ARCERR_OK && listed) return 1;
    s->last_error = rc;
    // The extracted and broken_solid marks go with the state; a later inno_extract parses the
    // installer again.
    drop_state(h);
    return 0;
}

int inno_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    // An extraction may come before any listing: it parses the installer itself.
    if (!h->state) {
        inno_state_t* opened = nullptr;
        if (const int rc = inno_open(&opened, h->file, h->size, h->size_known, &h->ctx); rc != ARCERR_OK) {
            inno_close(opened, &h->ctx);
            return rc;
        }
        h->state = opened;
    }
    auto* st = static_cast<inno_state_t*>(h->state);
    return do_extract(st, m, h->file, out, &h->ctx.progress, &h->ctx);
}

}  // namespace

int inno_next_entry(inno_state_t* st, arc_member_t* m, bool* listed) {
    *listed = false;
    if (!st->header) return ARCERR_BAD_HANDLE;
    inno_setup_header_t* h = st->header;
    // Both counts take in the members appended during opening as well as the parsed records.
    uint32_t nf = h->counts[inno_count_slot(INNO_KIND_FILE)], nd = h->counts[inno_count_slot(INNO_KIND_LOCATION)];
    for (;;) {
        // A header block the fuzz build read on past its CRC ends the
        // listing with the damage.
        if (st->cursor >= nf) return st->damaged ? ARCERR_HEADER_CRC : ARCERR_OK;
        const inno_file_entry_t& e = st->files[st->cursor];
        // If files 3 and 7 share a location, 7 is the duplicate. It is passed over when the
        // location was extracted before the cursor got here, and listed otherwise.
        if (e.type != INNO_TYPE_FILE || e.location >= nd || !e.duplicate || !st->locations[e.location].extracted) break;
        ++st->cursor;
    }
    const inno_file_entry_t& e = st->files[st->cursor];
    // prestate is the one field of m that survives the clearing.
    void* keep = m->prestate;
    std::memset(m, 0, sizeof *m);
    m->prestate = keep;
    bool has_location = e.location < nd;
    if (has_location) {
        const inno_data_location_t& d = st->locations[e.location];
        m->size = d.unpacked_size;
        m->packed = d.chunk_size;
        m->flags = (d.encrypted ? uint32_t(ARCFLAG_ENCRYPTED) : 0u) | (h->solid == 1 ? uint32_t(ARCFLAG_CACHE) : 0u) |
                   (d.compressed ? 0u : uint32_t(ARCFLAG_STORED));
        m->fmt_value = e.type;
    } else if (e.type == INNO_TYPE_UNINSTALLER && e.location == INNO_NO_LOCATION) {
        // No location holds this entry's sizes, so those from the loader's table stand in.
        m->size = st->program_size;
        m->packed = st->program_packed;
    }
    // A file entry without a location becomes a link, and fill_name below then takes its source
    // name instead of its destination.
    if (e.type == INNO_TYPE_FILE) m->kind = has_location ? ARCKIND_FILE : ARCKIND_LINK;
    else if (e.type == INNO_TYPE_SCRIPT || e.type == INNO_TYPE_CODE) m->kind = ARCKIND_SCRIPT;
    else if (e.type == INNO_TYPE_TEXT) m->kind = ARCKIND_COMMENT | ARCKIND_SCRIPT;
    else m->kind = ARCKIND_FILE;
    m->offset = st->cursor;
    fill_name(st, e, m->kind == ARCKIND_LINK, m);
    ++st->cursor;
    *listed = true;
    return st->data_offset == 0 ? ARCERR_MULTI_VOLUME : ARCERR_OK;
}

// open_installer hands out the state right after allocating it, so after a failed open the header
// or the arrays may still be null here.
int inno_close(inno_state_t* st, host_ctx_t* ctx) {
    if (!st) return ARCERR_BAD_HANDLE;
    if (st->header) {
        // This count can exceed the array: first_block trims it only once both arrays exist, so a
        // failed allocation leaves the header's own number. The files_capacity bound covers that
        // case, and the header is freed after the loop because it holds the count.
        uint32_t nf = st->header->counts[inno_count_slot(INNO_KIND_FILE)];
        if (st->files)
            for (uint32_t i = 0; i < nf && i < st->files_capacity; ++i)
                inno_free_record(INNO_KIND_FILE, &st->files[i], ctx);
        inno_free_record(INNO_KIND_SETUP_HEADER, st->header, ctx);
        host_free(st->header, ctx);
    }
    host_free(st->files, ctx);
    // The memory pointers inside the locations borrow the header's strings (see add_memory), so
    // they are not freed one by one.
    host_free(st->locations, ctx);
    inno_chunk_close(st->chunk, ctx);
    host_free(st, ctx);
    return 0;
}

const arc_format_t arc_format_inno = {
    .free = drop_state,
    .next_entry = inno_list,
    .extract = inno_extract,
};
