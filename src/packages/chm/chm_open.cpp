// Opening a help file: the three headers, the lookup of the special entries
// through the index chunks, the section names with the LZX section's control
// data and reset table, and the directory listing sorted by where each
// entry's bytes lie.
#include <strings.h>

#include <cstring>

#include "abi.h"
#include "packages/chm/chm_probe.h"
#include "core/input.h"
#include "packages/chm/chm.h"
#include "util/byte_view.h"

// Turns a help file's headers and chunked directory into a chm_state_t that can be listed and
// extracted from. chm_open drops what an earlier open left, reads the three fixed headers,
// allocates one chunk buffer, looks up the section names and LZX tables through the index chunks,
// and then walks the directory to collect and sort its entries. Index lookups and the directory
// walk share that buffer, so a chunk's bytes last only until the next read_chunk. chm_detect runs
// the same header readers on a throwaway state and allocates nothing in it. A failed open leaves a
// partly filled state, which chm_free_state or the next chm_open releases.
const uint8_t chm_signature[CHM_SIGNATURE_LEN] = {'I', 'T', 'S', 'F'};

int chm_signature_at(const uint8_t* p, uint64_t rem) {
    // The length is tested first, so fewer than four remaining bytes answer 0 without being
    // compared.
    return rem >= CHM_SIGNATURE_LEN && std::memcmp(p, chm_signature, CHM_SIGNATURE_LEN) == 0;
}

ProbeAnswer chm_probe_at(const uint8_t* p, uint64_t rem) {
    return probe_bytes(p, rem, 0, chm_signature, CHM_SIGNATURE_LEN);
}

namespace {

// Stands for no chunk: as the root it says the directory has no index, and chm_find_entry uses it
// for a descent that has found no child yet.
constexpr uint32_t kNone = 0xFFFFFFFF;
constexpr uint32_t kItspLen = 84;
// These names are matched as prefixes by chm_find_entry, so the text has to reach far enough to
// tell an entry from its neighbours.
const char kNameList[] = "::DataSpace/NameList";
const char kControl[] = "::DataSpace/Storage/MSCompressed/ControlData";
const char kContent[] = "::DataSpace/Storage/MSCompressed/Content";
const char kResetTable[] =
    "::DataSpace/Storage/MSCompressed/Transform/{7FC28940-9D31-11D0-9B27-00A0C91E9C7C}/InstanceData/ResetTable";

// The n bytes at `at`, read into buf, as a cursor: a read that comes up short
// (the end of the file) gives a cursor over what came, whose reads then fail.
ByteCursor record_at(host_file_t* f, uint64_t at, uint8_t* buf, uint64_t n, host_ctx_t* ctx) {
    uint64_t got = arc_read_at(f, at, buf, n, ctx);
    // A count above n cannot be a real length, so it gives an empty cursor and the caller's ok()
    // test fails.
    return ByteCursor(buf, got <= n ? got : 0);
}

// Whether a, b and their sum are all offsets a file reaches.
bool add_ok(uint64_t a, uint64_t b) { return a <= CHM_MAX_OFFSET && b <= CHM_MAX_OFFSET - a; }

// Fills the section, directory and content positions from the ITSF header at `at`. The positions
// are stored as the header gives them, relative to the header's own start, and it is chm_detect
// that adds its offset to them.
bool chm_read_itsf_header(host_file_t* f, uint64_t at, chm_state_t* s, host_ctx_t* ctx) {
    uint8_t h[96];
    // Version 2 ends at 88; version 3 adds the content offset.
    ByteCursor c = record_at(f, at, h, sizeof h, ctx);
    // The view is null when fewer than four bytes came, so it is tested before the signature is
    // compared.
    const uint8_t* sig = c.view(CHM_SIGNATURE_LEN);
    if (!sig || !chm_signature_at(sig, CHM_SIGNATURE_LEN)) return false;
    s->version = c.u32le();
    s->header_len = c.u32le();
    // The four 64-bit fields from here end at byte 88, the whole of a version 2 header. The ok()
    // test after them therefore accepts a version 2 file even if the read for 96 bytes came up
    // short.
    c.seek(56);
    s->sect0_offset = c.u64le();
    s->sect0_length = c.u64le();
    s->dir_offset = c.u64le();
    s->dir_length = c.u64le();
    if (!c.ok()) return false;
    if (!((s->version == 2 && s->header_len == 88) || (s->version == 3 && s->header_len == 96))) return false;
    // Section 0 may not begin inside the header, and it needs the 24 bytes that chm_read_section0
    // reads.
    if (s->sect0_offset < s->header_len || s->sect0_length < 24) return false;
    // Checking both sums here lets the overlap test below and the version 2 content offset add
    // them without wrapping.
    if (!add_ok(s->sect0_offset, s->sect0_length) || !add_ok(s->dir_offset, s->dir_length)) return false;
    // Two ranges overlap when each starts before the other ends. Section 0 at 96 with length 24
    // ends at 120, so a directory at 120 passes and one at 119 is refused.
    if (s->dir_length > 0 && s->dir_offset < s->sect0_offset + s->sect0_length &&
        s->sect0_offset < s->dir_offset + s->dir_length)
        return false;
    if (s->version == 3) {
        s->content_offset = c.u64le();
        if (!c.ok() || s->content_offset > CHM_MAX_OFFSET) return false;
    } else {
        s->content_offset = s->dir_offset + s->dir_length;
    }
    return true;
}

// Takes only the stated file size from section 0. chm_open does not refuse a file that is shorter
// than this; cut_short uses the size to mark it as cut.
bool chm_read_section0(host_file_t* f, uint64_t at, chm_state_t* s, host_ctx_t* ctx) {
    uint8_t h[24];
    ByteCursor c = record_at(f, at, h, sizeof h, ctx);
    const uint32_t magic = c.u32le();
    c.skip(4);
    const uint64_t size = c.u64le();
    c.skip(8);
    if (!c.ok() || magic != 0x1FE) return false;
    s->stated_size = size;
    return true;
}

// Reads the ITSP header and checks the chunk numbers against each other, but not against the
// directory's length, which chm_open compares afterwards.
bool chm_read_itsp_header(host_file_t* f, uint64_t at, chm_state_t* s, host_ctx_t* ctx) {
    uint8_t h[kItspLen];
    ByteCursor c = record_at(f, at, h, sizeof h, ctx);
    const uint8_t* sig = c.view(4);
    const uint32_t version = c.u32le(), length = c.u32le();
    c.seek(16);
    const uint32_t chunk_size = c.u32le();
    c.skip(4);
    const uint32_t depth = c.u32le(), root = c.u32le(), first = c.u32le(), last = c.u32le();
    c.skip(4);
    const uint32_t count = c.u32le();
    // Moving to the header's end makes a header cut after the chunk count fail too. ok() must come
    // before the memcmp, because sig is null after a short read.
    c.seek(kItspLen);
    if (!c.ok() || std::memcmp(sig, "ITSP", 4) != 0) return false;
    if (version != 1 || length != kItspLen) return false;
    s->chunk_size = chunk_size;
    s->index_depth = depth;
    s->root_chunk = root;
    s->first_chunk = first;
    s->last_chunk = last;
    s->chunk_count = count;
    // The lower bound keeps subtractions such as chunk_size - 20 from wrapping, and the upper one
    // limits the chunk buffer and keeps the position sum in read_chunk below its stated bound.
    if (s->chunk_size < 4096 || s->chunk_size > 32768) return false;
    // Since last_chunk must be below chunk_count, a count of 0 is refused here as well.
    if (s->first_chunk > s->last_chunk || s->last_chunk >= s->chunk_count) return false;
    if (s->root_chunk != kNone && s->root_chunk >= s->chunk_count) return false;
    if (uint64_t{s->last_chunk} - s->first_chunk + 1 > s->chunk_count) return false;
    return true;
}

// An ENCINT of at most 8 bytes (and no more than the cursor holds); false
// leaves the cursor where it was.
bool encint(ByteCursor& c, uint64_t* out) {
    // Eight groups of 7 bits give at most 56 bits, so the shifts below lose nothing.
    const uint64_t budget = c.remaining() < 8 ? c.remaining() : 8;
    const uint8_t* p = c.peek(budget);
    if (!p) return false;
    uint64_t v = 0;
    for (uint64_t i = 0; i < budget; ++i) {
        // The high bit says that another byte follows. For 0x81 0x00, v is 1 after the first byte
        // and 1 << 7 | 0 = 128 after the second, where the number ends.
        v = v << 7 | (p[i] & 0x7F);
        if (!(p[i] & 0x80)) {
            // Only now does the cursor move, past just the bytes the number used. A number still
            // unfinished at the budget's end returns false with the cursor unmoved.
            c.skip(i + 1);
            *out = v;
            return true;
        }
    }
    return false;
}

// A directory chunk's head: "PMGL" or "PMGI", the free space at its end, and
// the entry count in its last two bytes.
struct ChunkHead {
    bool pmg;      // the chunk starts with "PMG"
    uint8_t kind;  // the byte after it: 'L', 'I' or another
    uint32_t free_space;
    uint32_t count;
};

// Reads the head without judging it: callers test pmg and kind, and must check free_space before
// giving it to chunk_entries.
ChunkHead chunk_head(const uint8_t* chunk, uint32_t size) {
    ByteCursor c(chunk, size);
    const uint8_t* magic = c.view(4);
    ChunkHead head{};
    head.free_space = c.u32le();
    c.seek(size - 2);
    head.count = c.u16le();
    // ok() covers the reads before it, so magic is not touched when the view failed.
    head.pmg = c.ok() && std::memcmp(magic, "PMG", 3) == 0;
    head.kind = head.pmg ? magic[3] : 0;
    return head;
}

// The entries of a chunk: from `from` up to the free space at its end.
ByteCursor chunk_entries(const uint8_t* chunk, uint32_t size, uint32_t from, uint32_t free_space) {
    // The caller must have made sure that free_space is below size - from, or these subtractions
    // wrap. With size 4096, free space 100 and from 20, the cursor covers bytes 20 to 3995, which
    // is 3,976 bytes. It points into the chunk buffer and is stale after the next read_chunk.
    ByteCursor c(chunk, size - free_space);
    c.seek(from);
    return ByteCursor(c.view(c.remaining()), size - free_space - from);
}

// Overwrites s->chunk, the one buffer for index and listing chunks. The chunk number is not
// compared with chunk_count here.
int read_chunk(chm_state_t* s, uint32_t chunk, host_file_t* f) {
    // Below 2^63 + 2^47: no wrap, and what lies past the file fails to read.
    const uint64_t at = s->dir_offset + kItspLen + uint64_t{s->chunk_size} * chunk;
    return arc_read_exact(f, at, s->chunk, s->chunk_size, s->ctx) ? 0 : ARCERR_READ;
}

// Finds the listing entry whose name begins with `name`, through the index.
int chm_find_entry(chm_state_t* s, host_file_t* f, const char* name, chm_entry_t* out, bool* found) {
    // Not finding the name is no error: the result is then 0 with *found false. Other codes mean a
    // damaged or unreadable directory, so callers test the code first and *found second.
    uint64_t want = std::strlen(name);
    if (want > CHM_NAME_MAX) return ARCERR_UNSUPPORTED_TYPE;
    *found = false;
    uint32_t chunk = s->start_chunk;
    char entry_name[CHM_NAME_MAX + 1];
    for (uint32_t level = 1;; ++level) {
        // A chunk number this high marks the end of the descent, and the name counts as not found.
        if (chunk >= 0xFFFFFFFE) return 0;
        if (read_chunk(s, chunk, f)) return ARCERR_READ;
        const uint32_t cs = s->chunk_size;
        const ChunkHead head = chunk_head(s->chunk, cs);
        if (!head.pmg) return ARCERR_BAD_HEADER;
        const uint32_t free_space = head.free_space, count = head.count;
        if (head.kind == 'L') {
            // Free space must leave at least one byte after the 20-byte head, which is what
            // chunk_entries relies on.
            if (free_space >= cs - 20) return ARCERR_BAD_HEADER;
            if (count == 0) return ARCERR_BAD_FORMAT;
            ByteCursor list = chunk_entries(s->chunk, cs, 20, free_space);
            // Both limits hold: the loop ends at the stated count or at the free space, whichever
            // comes first.
            for (uint32_t i = 0; i < count && list.remaining(); ++i) {
                chm_entry_t e{};
                int rc = chm_read_entry(&e, entry_name, list);
                if (rc) return rc;
                // A longer entry name that starts with the wanted one matches too, and the first
                // match in the chunk wins. Only this one listing chunk is searched; the following
                // chunks are not tried.
                if (e.name_len >= want && std::memcmp(entry_name, name, want) == 0) {
                    *out = e;
                    *found = true;
                    return 0;
                }
            }
            return 0;
        }
        if (head.kind != 'I') return ARCERR_BAD_FORMAT;
        // The depth counts the listing level too: with a depth of 2, level 1 may be an index chunk
        // and level 2 must be a listing chunk. This also ends a descent through index chunks that
        // point back at each other.
        if (level >= s->index_depth) return ARCERR_BAD_FORMAT;
        if (level == 65535) return ARCERR_UNSUPPORTED_TYPE;
        if (free_space >= cs - 8) return ARCERR_BAD_HEADER;
        if (count == 0) return ARCERR_BAD_FORMAT;
        ByteCursor list = chunk_entries(s->chunk, cs, 8, free_space);
        uint64_t before = kNone, last = kNone;
        bool stop = false;
        for (uint32_t i = 0; i < count && list.remaining() && !stop; ++i) {
            uint64_t len = 0, next = 0;
            // The name must leave at least one byte behind it for the child's chunk number.
            if (!encint(list, &len) || len < 1 || len >= list.remaining()) return ARCERR_BAD_FORMAT;
            uint64_t keep = len < uint64_t{CHM_NAME_MAX} ? len : uint64_t{CHM_NAME_MAX};
            // At most 1,023 bytes are kept, but the view takes the full name, so the cursor stands
            // on the chunk number even after an overlong name.
            std::memcpy(entry_name, list.view(len), keep);
            entry_name[keep] = 0;
            if (!encint(list, &next)) return ARCERR_BAD_HEADER;
            // An index entry that names its own chunk would make the descent read the same chunk
            // again.
            if (next > 0xFFFFFFFE || next == chunk) return ARCERR_BAD_HEADER;
            // Index names ascend, and each is the first name its child covers. The descent
            // therefore takes the last child whose name is not above the wanted one: with children
            // at "a", "f" and "m", a search for "h" stops at "m" and enters the child of "f".
            if (strcasecmp(entry_name, name) > 0) {
                stop = true;
                break;
            }
            before = last = next;
        }
        uint64_t into = stop ? before : last;
        // The first name was already above the wanted one, so no child can hold it.
        if (into == kNone) return 0;
        chunk = static_cast<uint32_t>(into);
    }
}

// The bytes of a section-0 entry.
int read_entry_bytes(chm_state_t* s, host_file_t* f, const chm_entry_t& e, uint8_t* buf, uint64_t n) {
    // The entry's offset counts from the content offset. n is not compared with the entry's length
    // here, so callers check the length before they choose n.
    if (!add_ok(s->content_offset, e.offset)) return ARCERR_BAD_FORMAT;
    return arc_read_exact(f, s->content_offset + e.offset, buf, n, s->ctx) ? 0 : ARCERR_READ;
}

// The decoder starts over every frames_per_reset frames (every frame when
// that is 0) and no match reaches before its last start, so the window need
// hold no more than that span: 64 KiB for the common 2-frame interval instead
// of the 2 MiB a window may declare. At least one frame, at most 2 MiB.
uint32_t history_size(const chm_lzx_section_t* x, uint64_t interval, uint64_t window) {
    // With an interval and a window of 65,536, a cache size of 1 and 32 KiB frames, frames is 1 *
    // (65,536 / 32,768) = 2 and the span is 65,536 bytes. The window must be at least 2 for the
    // division, which setup_lzx checks before it calls.
    const uint64_t cap = 2u << 20;
    const uint64_t frames = x->cache_size * (interval / (window / 2));
    uint64_t span = (frames ? frames : 1) * (x->frame_size ? x->frame_size : 32768);
    if (frames > cap || span > cap) span = cap;
    return static_cast<uint32_t>(span < 32768 ? 32768 : span);
}

// Builds the decoder state from three section-0 entries: control data, reset table and content. It
// frees nothing itself when it fails; read_sections then hands the partly built section to
// free_lzx.
int setup_lzx(chm_state_t* s, host_file_t* f, chm_lzx_section_t* x) {
    chm_entry_t control{}, reset{}, content{};
    bool found = false;
    // All three lookups come before any entry's data is read, as they share the chunk buffer and
    // the results are copied out of it.
    int rc = chm_find_entry(s, f, kControl, &control, &found);
    if (rc) return rc;
    if (!found) return ARCERR_BAD_FORMAT;
    rc = chm_find_entry(s, f, kResetTable, &reset, &found);
    if (rc) return rc;
    if (!found) return ARCERR_BAD_FORMAT;
    rc = chm_find_entry(s, f, kContent, &content, &found);
    if (rc) return rc;
    if (!found) return ARCERR_BAD_FORMAT;

    if (control.section != 0) return ARCERR_BAD_HEADER;
    if (control.length != 28) return ARCERR_UNSUPPORTED_VERSION;
    // Control data: u32 count of the words after it, "LZXC", u32 version,
    // reset interval and window size (in 32 KiB units), cache size, u32.
    uint8_t cd[28];
    if (read_entry_bytes(s, f, control, cd, sizeof cd)) return ARCERR_BAD_HEADER;
    ByteCursor c(cd, sizeof cd);
    const uint32_t words = c.u32le();
    const uint8_t* magic = c.view(4);
    const uint32_t version = c.u32le();
    uint64_t interval = static_cast<uint64_t>(c.u32le()) * 32768;
    uint64_t window = static_cast<uint64_t>(c.u32le()) * 32768;
    const uint32_t cache_size = c.u32le();
    if (!c.ok()) return ARCERR_BAD_HEADER;
    if (version != 2) return ARCERR_UNSUPPORTED_VERSION;
    // The word count leaves itself out: 28 bytes are 7 words, so it must be 6.
    if (std::memcmp(magic, "LZXC", 4) != 0 || (uint64_t{words} + 1) * 4 != control.length)
        return ARCERR_BAD_HEADER;
    x->cache_size = cache_size;

    if (reset.section != 0) return ARCERR_BAD_HEADER;
    // An empty reset table is accepted here and leaves frame_size at 0. The listing still works,
    // but extract_lzx answers ARCERR_BAD_DATA for the section's members.
    if (reset.length != 0) {
        if (reset.length < 40) return ARCERR_UNSUPPORTED_VERSION;
        // Reset table: u32 version, entry count, entry size, header size;
        // u64 uncompressed and compressed sizes, frame size; the entries.
        uint8_t rt[40];
        if (read_entry_bytes(s, f, reset, rt, sizeof rt)) return ARCERR_BAD_HEADER;
        ByteCursor t(rt, sizeof rt);
        const uint32_t version = t.u32le(), count = t.u32le(), entry_size = t.u32le(), header = t.u32le();
        x->uncompressed = t.u64le();
        x->compressed = t.u64le();
        x->frame_size = t.u64le();
        if (!t.ok()) return ARCERR_BAD_HEADER;
        if (version != 2 || entry_size != 8) return ARCERR_UNSUPPORTED_VERSION;
        // Caps the table at 0x20000 entries of 8 bytes, 1 MiB, before memory is asked for.
        if (count > 0x20000) return ARCERR_UNSUPPORTED_VERSION;
        if (x->frame_size < 1 || x->frame_size > 32768) return ARCERR_BAD_HEADER;
        // The entries must fill the rest of the table exactly, so the read below stays inside the
        // entry: a 40-byte header and 3 entries need a length of 64.
        if (header < 40 || uint64_t{count} * 8 + header != reset.length) return ARCERR_BAD_HEADER;
        // The 8 spare bytes keep the request above zero when the table has no entries.
        x->resets = static_cast<uint64_t*>(host_malloc(uint64_t{count} * 8 + 8, s->ctx));
        if (!x->resets) return ARCERR_NO_MEMORY;
        // A copy of the entry, moved past the table's header, lets read_entry_bytes fetch the
        // frame starts alone.
        chm_entry_t table = reset;
        table.offset += header;
        if (count && read_entry_bytes(s, f, table, reinterpret_cast<uint8_t*>(x->resets), uint64_t{count} * 8)) return ARCERR_READ;
        // In place: each entry is read before it is written back.
        ByteCursor entries(reinterpret_cast<const uint8_t*>(x->resets), uint64_t{count} * 8);
        // Turns the little-endian file values into the machine's own byte order.
        for (uint32_t i = 0; i < count; ++i) x->resets[i] = entries.u64le();
        x->frame_count = count;
    }
    x->content_offset = content.offset;
    if (content.section != 0) return ARCERR_BAD_HEADER;

    // A window of 0 has to be refused before history_size divides by half of it and before the bit
    // search below, which would find no set bit.
    if (window < 2) return ARCERR_BAD_HEADER;
    if (window > (1u << LZX_MAX_WINDOW_BITS)) return ARCERR_UNSUPPORTED_VERSION;
    x->input = static_cast<uint8_t*>(host_malloc(CHM_INPUT_BUFFER, s->ctx));
    if (!x->input || win_init(&x->window, history_size(x, interval, window), s->ctx) != WIN_OK)
        return ARCERR_NO_MEMORY;
    uint32_t bits = 0;
    while (!((window >> bits) & 1)) ++bits;
    // bits is the position of the window's lowest set bit, so a window of 65,536 gives 16.
    const PumpStatus st = lzx_create(&x->lzx, bits, LZX_MODE_CHM, s->ctx);
    if (st != PumpStatus::Ok) return chm_lzx_error(st);
    // The decoder only points at the section's window, so the section must stay in place and
    // outlive the decoder.
    x->lzx->window = &x->window;
    x->next_frame = 0;
    uint64_t half = window / 2;
    // A reset may fall only on a multiple of half the window, or the division below would drop the
    // remainder and misplace the reset points.
    if (interval % half) return ARCERR_BAD_HEADER;
    // An interval of 65,536 with a window of 65,536 and a cache size of 1 gives 2 frames per
    // reset, so extract_lzx restarts at frames 0, 2, 4 and so on.
    x->frames_per_reset = static_cast<uint32_t>(x->cache_size * (interval / half));
    x->reset_interval = static_cast<uint32_t>(interval);
    x->window_size = static_cast<uint32_t>(window);
    return 0;
}

// Also takes a section that setup_lzx left half built, where input and resets may still be null.
// The decoder goes before the window it points at.
void free_lzx(chm_lzx_section_t* x, host_ctx_t* ctx) {
    if (!x) return;
    lzx_free(x->lzx, ctx);
    win_free(&x->window, ctx);
    if (x->input) host_free(x->input, ctx);
    if (x->resets) host_free(x->resets, ctx);
    host_free(x, ctx);
}

// Builds the section table from the name list. The position in the list is the section number that
// directory entries carry, so names not known here still take a slot, as kind 2.
int read_sections(chm_state_t* s, host_file_t* f) {
    chm_entry_t nl{};
    bool found = false;
    int rc = chm_find_entry(s, f, kNameList, &nl, &found);
    if (rc) return rc;
    if (!found) return ARCERR_BAD_FORMAT;
    if (nl.section != 0 || nl.length < 10) return ARCERR_BAD_HEADER;
    if (nl.length > 0x800000) return ARCERR_UNSUPPORTED_SPECIAL;
    uint64_t n = nl.length;
    auto* buf = static_cast<uint8_t*>(host_malloc(n, s->ctx));
    if (!buf) return ARCERR_NO_MEMORY;
    // Releases the name list on the many return paths below.
    struct Free {
        uint8_t* p;
        host_ctx_t* ctx;
        ~Free() { host_free(p, ctx); }
    } guard{buf, s->ctx};
    if (read_entry_bytes(s, f, nl, buf, n)) return ARCERR_READ;
    // u16 length in 16-bit words, u16 section count; per section u16 length
    // in characters, the UTF-16LE name, a u16 0.
    ByteCursor c(buf, n);
    // The list states its own length in 16-bit words, and this must match the entry: a length of
    // 56 bytes needs the value 28.
    if (uint64_t{c.u16le()} * 2 != n) return ARCERR_BAD_HEADER;
    uint32_t count = c.u16le();
    if (count == 0) return ARCERR_BAD_HEADER;
    if (count > CHM_MAX_SECTIONS) return ARCERR_UNSUPPORTED_SPECIAL;
    s->sections = static_cast<chm_section_t*>(host_calloc(count, sizeof(chm_section_t), s->ctx));
    if (!s->sections) return ARCERR_NO_MEMORY;
    static const char kMs[] = "MSCompressed";
    static const char kUn[] = "Uncompressed";
    bool have_lzx = false;
    for (uint32_t i = 0; i < count; ++i) {
        if (c.remaining() < 2) return ARCERR_BAD_HEADER;
        uint64_t chars = c.u16le();
        // The 2 extra bytes are the terminator, so both the name and its closing zero are known to
        // be there.
        if (2 * chars + 2 > c.remaining()) return ARCERR_BAD_HEADER;
        const uint8_t* text = c.view(2 * chars);
        auto is = [&](const char* word) {
            // Both known names have 12 characters, so one length test serves for either.
            if (chars != 12) return false;
            for (uint32_t k = 0; k < 12; ++k)
                if (text[2 * k] != static_cast<uint8_t>(word[k]) || text[2 * k + 1] != 0) return false;
            return true;
        };
        chm_section_t& sec = s->sections[i];
        if (is(kMs)) {
            // Section 0 holds the entries that setup_lzx reads, so it cannot be the compressed
            // one, and a second LZX section is refused.
            if (i == 0 || have_lzx) return ARCERR_BAD_FORMAT;
            have_lzx = true;
            sec.kind = 1;
            sec.lzx = static_cast<chm_lzx_section_t*>(host_calloc(1, sizeof(chm_lzx_section_t), s->ctx));
            // Counted before setup, because chm_free_state frees only the decoders of counted
            // sections.
            s->section_count = static_cast<uint16_t>(i + 1);
            if (!sec.lzx) return ARCERR_NO_MEMORY;
            rc = setup_lzx(s, f, sec.lzx);
            if (rc) {
                free_lzx(sec.lzx, s->ctx);
                // Cleared after the free, so that chm_free_state does not release the decoder a
                // second time.
                sec.lzx = nullptr;
                sec.kind = 2;
                return rc;
            }
        } else if (is(kUn)) {
            if (i != 0) return ARCERR_BAD_FORMAT;
            sec.kind = 0;
        } else {
            sec.kind = 2;
        }
        s->section_count = static_cast<uint16_t>(i + 1);
        uint32_t term = c.u16le();
        if (term != 0) return i + 1 < count ? ARCERR_BAD_HEADER : ARCERR_BAD_FORMAT;
    }
    // Bytes left after the last name mean that the section count and the list's length disagree.
    return c.remaining() == 0 ? 0 : ARCERR_BAD_FORMAT;
}

// Appends a copy of the entry and its name. When memory runs out, the old arrays stay in the state
// for chm_free_state to release.
bool push_entry(chm_state_t* s, const chm_entry_t& e, const char* name) {
    if (s->entry_count == s->entry_cap) {
        uint64_t cap = s->entry_cap ? s->entry_cap * 2 : 64;
        void* p = host_realloc(s->entries, cap * sizeof(chm_entry_t), s->entry_cap * sizeof(chm_entry_t), s->ctx);
        if (!p) return false;
        s->entries = static_cast<chm_entry_t*>(p);
        s->entry_cap = cap;
    }
    // The closing zero needs a byte too. The comparison is on the room left, so a name that fits
    // exactly does not grow the pool.
    if (s->names_cap - s->names_len < e.name_len + 1) {
        uint64_t cap = s->names_cap ? s->names_cap * 2 : 4096;
        while (cap - s->names_len < e.name_len + 1) cap *= 2;
        void* p = host_realloc(s->names, cap, s->names_cap, s->ctx);
        if (!p) return false;
        s->names = static_cast<char*>(p);
        s->names_cap = cap;
    }
    chm_entry_t kept = e;
    // The name is kept as a position in the pool, not as a pointer, because a later host_realloc
    // may move the pool.
    kept.name_at = s->names_len;
    std::memcpy(s->names + s->names_len, name, e.name_len);
    s->names[s->names_len + e.name_len] = 0;
    s->names_len += e.name_len + 1;
    s->entries[s->entry_count++] = kept;
    return true;
}

// Ordering by section and then offset makes a listing go forward through the LZX stream, which
// lets extraction carry on with the decoder where it stands.
bool chm_compare_entries(const chm_entry_t& a, const chm_entry_t& b) {
    return a.section != b.section ? a.section < b.section : a.offset < b.offset;
}

// Bottom-up merge sort: stable, so equal keys keep directory order.
bool sort_entries(chm_state_t* s) {
    uint64_t n = s->entry_count;
    if (n < 2) return true;
    auto* tmp = static_cast<chm_entry_t*>(host_malloc(n * sizeof(chm_entry_t), s->ctx));
    if (!tmp) return false;
    chm_entry_t* a = s->entries;
    chm_entry_t* b = tmp;
    for (uint64_t width = 1; width < n; width *= 2) {
        for (uint64_t lo = 0; lo < n; lo += 2 * width) {
            // Both ends are clamped to n: with 5 entries and width 2, the run at 4 has mid and hi
            // at 5 and is simply copied across.
            uint64_t mid = lo + width < n ? lo + width : n, hi = lo + 2 * width < n ? lo + 2 * width : n;
            uint64_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) b[k++] = chm_compare_entries(a[j], a[i]) ? a[j++] : a[i++];
            while (i < mid) b[k++] = a[i++];
            while (j < hi) b[k++] = a[j++];
        }
        // The two arrays change roles after a pass, so `a` holds the newest order.
        chm_entry_t* t = a;
        a = b;
        b = t;
    }
    // After an odd number of passes the result lies in the temporary array: 5 entries take widths
    // 1, 2 and 4, three passes, and are copied back.
    if (a != s->entries) std::memcpy(s->entries, a, n * sizeof(chm_entry_t));
    host_free(tmp, s->ctx);
    return true;
}

int index_directory(chm_state_t* s, host_file_t* f) {
    char name[CHM_NAME_MAX + 1];
    // chm_open has already matched dir_length to the chunk count plus this header, so the
    // subtraction cannot wrap.
    uint64_t dir_bytes = s->dir_length - kItspLen;
    // Walks the chunks in file order and does not follow the index, so listing chunks the index
    // fails to reach are listed too.
    for (uint32_t chunk = 0; uint64_t{chunk} * s->chunk_size < dir_bytes; ++chunk) {
        if (read_chunk(s, chunk, f)) return ARCERR_UNEXPECTED_EOF;
        const ChunkHead head = chunk_head(s->chunk, s->chunk_size);
        if (!head.pmg) return ARCERR_BAD_HEADER;
        if (head.kind != 'L') continue;
        if (head.free_space >= s->chunk_size - 20) return ARCERR_BAD_HEADER;
        ByteCursor list = chunk_entries(s->chunk, s->chunk_size, 20, head.free_space);
        // Runs up to the free space and does not use the chunk's entry count, unlike the lookup in
        // chm_find_entry.
        while (list.remaining()) {
            chm_entry_t e{};
            int rc = chm_read_entry(&e, name, list);
            if (rc) return rc;
            if (!push_entry(s, e, name)) return ARCERR_NO_MEMORY;
        }
    }
    return sort_entries(s) ? 0 : ARCERR_NO_MEMORY;
}

}  // namespace

// Leaves name_at alone, since push_entry sets it when the name enters the pool. The name buffer
// must hold CHM_NAME_MAX + 1 bytes.
int chm_read_entry(chm_entry_t* e, char* name, ByteCursor& list) {
    uint64_t len = 0;
    if (!encint(list, &len) || len < 1 || len >= list.remaining()) return ARCERR_BAD_FORMAT;
    // A longer name is cut to 1,023 bytes, while the view below still passes over all of it, so
    // the numbers are read from the right place.
    uint64_t keep = len < uint64_t{CHM_NAME_MAX} ? len : uint64_t{CHM_NAME_MAX};
    std::memcpy(name, list.view(len), keep);
    name[keep] = 0;
    e->name_len = static_cast<uint32_t>(keep);
    uint64_t v[3];
    for (uint64_t& x : v)
        if (!encint(list, &x) || x > CHM_MAX_OFFSET) return ARCERR_BAD_FORMAT;
    e->section = v[0];
    e->offset = v[1];
    e->length = v[2];
    return 0;
}

FileProbeAnswer chm_detect(host_file_t* f, uint64_t offset, host_ctx_t* ctx) {
    if (!f || !ctx) return FileProbeAnswer::No;
    const uint64_t at = offset;
    // The header readers are given ctx directly and put only plain numbers into this state, so
    // there is nothing to free.
    chm_state_t s{};
    // Positions in the headers count from the help file's start, so each is added to `at` only
    // after add_ok has accepted the sum. The order matters, as each later step uses positions from
    // the first header.
    return file_probe_answer(chm_read_itsf_header(f, at, &s, ctx) && add_ok(at, s.sect0_offset) &&
                             chm_read_section0(f, at + s.sect0_offset, &s, ctx) && add_ok(at, s.dir_offset) &&
                             chm_read_itsp_header(f, at + s.dir_offset, &s, ctx));
}

chm_state_t* chm_create(host_ctx_t* ctx) {
    auto* s = static_cast<chm_state_t*>(host_calloc(1, sizeof(chm_state_t), ctx));
    // The context must be set, because chm_free_state and chm_close return at once without it.
    if (s) s->ctx = ctx;
    return s;
}

// Empties the state but keeps the structure and its context, so it can be opened again. Entry
// pointers stored in members' prestate by an earlier listing are no longer valid after this.
void chm_free_state(chm_state_t* s) {
    if (!s || !s->ctx) return;
    host_ctx_t* ctx = s->ctx;
    // The decoders go first, as the section array holds the only pointers to them.
    for (uint32_t i = 0; s->sections && i < s->section_count; ++i) free_lzx(s->sections[i].lzx, ctx);
    if (s->sections) host_free(s->sections, ctx);
    if (s->entries) host_free(s->entries, ctx);
    if (s->names) host_free(s->names, ctx);
    if (s->chunk) host_free(s->chunk, ctx);
    std::memset(s, 0, sizeof *s);
    s->ctx = ctx;
}

void chm_close(chm_state_t* s) {
    if (!s || !s->ctx) return;
    host_ctx_t* ctx = s->ctx;
    chm_free_state(s);
    host_free(s, ctx);
}

namespace {

// Whether the file of `size` bytes ends before what the help file says it
// holds (chm.h).
bool cut_short(const chm_state_t* s, uint64_t have) {
    if (s->stated_size > have) return true;
    for (uint64_t i = 0; i < s->entry_count; ++i) {
        const chm_entry_t& e = s->entries[i];
        // Offsets in other sections do not count file bytes. The compressed stream is still
        // covered, because its Content entry lies in section 0.
        if (e.section != 0 || e.length == 0) continue;
        // Offsets and lengths are below 2^63 each (chm_read_entry): no sum overflows.
        if (s->content_offset + e.offset + e.length > have)
            return true;
    }
    return false;
}

}  // namespace

int chm_open(chm_state_t* s, host_file_t* f, uint64_t size, bool size_known) {
    // Starting the listing again opens the file anew, so the earlier arrays and cursor must go
    // first.
    chm_free_state(s);
    host_ctx_t* ctx = s->ctx;
    if (!chm_read_itsf_header(f, 0, s, ctx) || !chm_read_section0(f, s->sect0_offset, s, ctx) || !chm_read_itsp_header(f, s->dir_offset, s, ctx))
        return ARCERR_BAD_HEADER;
    if (s->chunk_count == 0) return ARCERR_BAD_FORMAT;
    // Exact equality is asked for: 3 chunks of 4,096 bytes need a directory of 12,372 bytes.
    if (s->dir_length != uint64_t{s->chunk_size} * s->chunk_count + kItspLen)
        return ARCERR_BAD_HEADER;
    // Without an index, lookups start in the first listing chunk.
    s->start_chunk = s->root_chunk != kNone ? s->root_chunk : s->first_chunk;
    s->chunk = static_cast<uint8_t*>(host_malloc(s->chunk_size, ctx));
    if (!s->chunk) return ARCERR_NO_MEMORY;
    // Needs the chunk buffer and start_chunk set above, since the special entries are found
    // through chm_find_entry.
    int rc = read_sections(s, f);
    if (rc == 0) rc = index_directory(s, f);
    if (rc) return rc;
    // A size the host could not tell shows no cut.
    s->cut = size_known && cut_short(s, size);
    s->cursor = 0;
    return 0;
}
