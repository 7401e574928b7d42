// SAP CAR entries and block headers, and the row's listing glue.
#include <cstring>

#include "core/formats.h"
#include "core/input.h"
#include "packages/sapcar/sapcar_probe.h"
#include "abi.h"
#include "packages/sapcar/sapcar.h"
#include "util/names.h"

namespace {

// Walks a SAP CAR archive from entry to entry and fills in the listing's members. sapcar_list
// opens the state on a fresh start, then each call has sapcar_next_entry decode one header and
// step over the name, the user information and the data blocks to find where the next entry
// starts. Two offsets drive this: `pos` marks an entry's start and moves only once that entry has
// been read whole, while `at` runs ahead through its parts. Extraction takes the version from the
// same state, so a listing call has to come first.
constexpr uint32_t kEntryHeader = 34;

bool type_is(const char* t, const char* s) { return t[0] == s[0] && t[1] == s[1]; }

bool is_entry_type(const char* t) {
    return type_is(t, "DR") || type_is(t, "LK") || type_is(t, "SC") || type_is(t, "RG") || type_is(t, "SV");
}

bool skip(sapcar_state_t* st, uint64_t n) { return sapcar_skip(st, n); }

// Walks the entry's data blocks up to its "ED" block, adding up their sizes.
// Blocks that do not follow one another: ARCERR_BAD_FORMAT.
int walk_blocks(sapcar_state_t* st, sapcar_entry_t* e) {
    // With a "DA" block of 100 bytes and an "ED" block of 50, blocks_total becomes 150 while the
    // offset moves 166: two 6-byte headers, the data and the 4-byte CRC-32. Only an "ED" block
    // ends a chain that has begun; an entry type met after a "DA" or "UD" block is an error.
    for (bool first = true;; first = false) {
        sapcar_block_t b{};
        const int rc = sapcar_read_block_header(st, &b);
        if (rc) return rc;
        if (b.found) {
            e->blocks_total += b.length;
            e->has_blocks = true;
            if (!skip(st, uint64_t{b.length} + (b.last ? 4 : 0))) return ARCERR_READ;
            if (b.last) return ARCERR_OK;
            continue;
        }
        if (!first) return ARCERR_BAD_FORMAT;
        // No block at all: fine when the next entry starts right here.
        char next[2];
        // Read by position, so `at` stays on these two bytes and becomes the next entry's `pos`.
        if (!arc_read_exact(st->file, st->at, next, 2, st->ctx)) return ARCERR_BAD_FORMAT;
        if (!is_entry_type(next)) return ARCERR_BAD_FORMAT;
        e->has_blocks = false;
        return ARCERR_OK;
    }
}

}  // namespace

int sapcar_signature_at(const uint8_t* p, uint64_t rem) {
    static const char kName[] = "CAR", kMajor[] = "2.0";
    if (rem < SAPCAR_SIGNATURE_LEN || std::memcmp(p, kName, SAPCAR_SEPARATOR_AT) != 0 ||
        (p[SAPCAR_SEPARATOR_AT] != ' ' && p[SAPCAR_SEPARATOR_AT] != 0) ||
        std::memcmp(p + SAPCAR_VERSION_AT, kMajor, SAPCAR_VERSION_LAST_AT - SAPCAR_VERSION_AT) != 0)
        return 0;
    const uint8_t last = p[SAPCAR_VERSION_LAST_AT];
    return last == '0' ? 200 : last == '1' ? 201 : 0;
}

ProbeAnswer sapcar_probe_at(const uint8_t* p, uint64_t rem) {
    // Tested here first because sapcar_signature_at answers 0 for a short window too, which would
    // read as a firm no.
    if (rem < SAPCAR_SIGNATURE_LEN) return ProbeAnswer::NeedMore;
    return probe_answer(sapcar_signature_at(p, rem) != 0);
}

int sapcar_open(sapcar_state_t** out, host_file_t* file, uint64_t size, host_ctx_t* ctx) {
    uint8_t magic[SAPCAR_SIGNATURE_LEN];
    if (!arc_read_exact(file, 0, magic, sizeof magic, ctx)) return ARCERR_READ;
    // The scanner also takes a NUL for the space; the reader never has.
    const int version = magic[SAPCAR_SEPARATOR_AT] == ' ' ? sapcar_signature_at(magic, sizeof magic) : 0;
    if (!version) return ARCERR_UNSUPPORTED_VERSION;
    auto* st = static_cast<sapcar_state_t*>(host_calloc(1, sizeof(sapcar_state_t), ctx));
    if (!st) return ARCERR_NO_MEMORY;
    st->ctx = ctx;
    st->file = file;
    st->pos = st->at = SAPCAR_SIGNATURE_LEN;
    st->file_size = size;
    st->version = static_cast<uint32_t>(version);
    *out = st;
    return ARCERR_OK;
}

void sapcar_close(sapcar_state_t* state) {
    // Frees the state alone; the file stays the caller's.
    if (state && state->ctx) host_free(state, state->ctx);
}

uint64_t sapcar_read(sapcar_state_t* st, void* buf, uint64_t n) {
    return arc_read_on(st->file, &st->at, buf, n, st->ctx);
}

bool sapcar_skip(sapcar_state_t* st, uint64_t n) {
    // Subtracting from the limit keeps the test itself from overflowing, provided `at` is not
    // above INT64_MAX already. The file's size is not consulted, so a block length running past
    // the end shows up only at a later read.
    if (n > static_cast<uint64_t>(INT64_MAX) - st->at) return false;
    st->at += n;
    return true;
}

int sapcar_read_block_header(sapcar_state_t* st, sapcar_block_t* b) {
    uint8_t raw[6];
    uint64_t got = arc_read_at(st->file, st->at, raw, sizeof raw, st->ctx);
    // Two bytes are enough to tell a block from an entry; a block whose length field is cut off
    // fails at the cursor check below.
    if (got < 2) return ARCERR_READ;
    ByteCursor c(raw, got);
    c.bytes(b->type, 2);
    b->last = type_is(b->type, "ED");
    // Not a block: the offset stays on it, for the entry that may start there.
    b->found = b->last || type_is(b->type, "DA") || type_is(b->type, "UD");
    if (!b->found) return ARCERR_OK;
    b->length = c.u32le();
    if (!c.ok()) return ARCERR_READ;
    st->at += sizeof raw;
    // Left untouched for other types, as is `length` when no block is found, so callers pass a
    // zeroed block.
    if (type_is(b->type, "UD")) b->stored = b->length;
    return b->length == 0 ? ARCERR_BAD_HEADER : ARCERR_OK;
}

int sapcar_next_entry(sapcar_state_t* st, sapcar_entry_t* e, bool* got) {
    *got = false;
    // No state: the listing's open failed and the frame did not start it over.
    if (!st) return ARCERR_BAD_HANDLE;
    // Only an exact hit on the file's size is a normal end; a `pos` beyond it goes on to the
    // header read and fails there.
    if (st->pos == st->file_size) return ARCERR_OK;
    if (st->pos > static_cast<uint64_t>(INT64_MAX)) return ARCERR_READ;
    InputView in(st->file, st->ctx);
    ByteCursor h = in.at(st->pos, kEntryHeader);
    if (h.remaining() != kEntryHeader) return ARCERR_READ;
    st->at = st->pos + kEntryHeader;
    std::memset(e, 0, sizeof *e);
    h.bytes(e->type, 2);
    if (type_is(e->type, "DR"))
        e->is_dir = true;
    else if (type_is(e->type, "LK") || type_is(e->type, "SC"))
        e->is_link = true;
    else if (type_is(e->type, "RG") || type_is(e->type, "SV"))
        e->is_file = true;
    else
        return ARCERR_BAD_HEADER;  // no entry's type
    // The size as the format's readers have always taken it.
    h.seek(6);
    // The cursor runs on from 6 to 14 for the second number. A low part of 5 and a high part of 1
    // give 4294967301.
    uint64_t low = h.u64le();
    uint64_t high = h.u32le();
    e->size = low + (high << 32);
    h.seek(30);
    e->user_info_len = h.u16le();
    e->name_len = h.u16le();
    // Also keeps the 2.01 length, taken less one below, from wrapping.
    if (e->name_len == 0) return ARCERR_BAD_HEADER;
    // At most 1023 bytes, which leaves room for the closing NUL. A longer name is stepped over and
    // the entry keeps the empty name set by the memset.
    if (e->name_len < sizeof e->name) {
        ByteCursor name = in.at(st->at, e->name_len);
        name.bytes(e->name, e->name_len);
        if (!name.ok()) return ARCERR_READ;
        st->at += e->name_len;
        // "a.txt" is stored with length 6 in 2.01 and 5 in 2.00; both give n = 5.
        uint32_t n = st->version == 201 ? e->name_len - 1 : e->name_len;
        e->name[n] = 0;
        name_make_safe(reinterpret_cast<uint8_t*>(e->name), str_nlen(e->name, n));
    } else if (!skip(st, e->name_len)) {
        return ARCERR_READ;
    }
    if (!skip(st, e->user_info_len)) return ARCERR_READ;
    e->data_offset = st->at;
    // A directory's next entry is taken to start right at data_offset. An entry ending exactly at
    // the file's end has no blocks to walk, and reading a block header there would fail.
    if (e->data_offset < st->file_size && !e->is_dir) {
        const int rc = walk_blocks(st, e);
        if (rc) return rc;
    }
    st->pos = st->at;
    *got = true;
    return ARCERR_OK;
}

namespace {

int sapcar_list(arc_handle_t* h, arc_member_t* m, int first) {
    arc_status_t* s = h->status;
    auto* st = static_cast<sapcar_state_t*>(h->state);
    if (first || arc_listing_at_start(h)) {
        sapcar_close(st);
        // Cleared before the open, so that a failed one leaves no freed pointer behind; a later
        // call then gets ARCERR_BAD_HANDLE from sapcar_next_entry.
        h->state = st = nullptr;
        const int rc = sapcar_open(&st, h->file, h->size, &h->ctx);
        if (rc) {
            s->last_error = rc;
            return 0;
        }
        h->state = st;
    }
    sapcar_entry_t e;
    bool got = false;
    const int rc = sapcar_next_entry(st, &e, &got);
    s->last_error = rc;
    // Both the end and a failure return 0; last_error tells them apart.
    if (rc || !got) return 0;
    uint64_t n = str_nlen(e.name, ARC_NAME_MAX - 1);
    std::memcpy(m->name, e.name, n);
    m->name[n] = 0;
    m->kind = e.is_file ? ARCKIND_FILE : e.is_dir ? ARCKIND_DIR : ARCKIND_LINK;
    m->size = e.size;
    // Counts the blocks' data, including any compression headers inside it, but not the 6-byte
    // block headers or the CRC-32.
    m->packed = e.blocks_total;
    m->offset = e.data_offset;
    // sapcar_extract returns at once, writing nothing, when this is 0.
    m->fmt_value = e.has_blocks ? 1 : 0;
    m->crc = 0;
    m->flags = 0;
    return 1;
}

void sapcar_free_state(arc_handle_t* h) {
    sapcar_close(static_cast<sapcar_state_t*>(h->state));
    // Cleared so that a repeated call finds null, which sapcar_close accepts.
    h->state = nullptr;
}

}  // namespace

const arc_format_t arc_format_sapcar = {
    .free = sapcar_free_state,
    .next_entry = sapcar_list,
    .extract = sapcar_extract,
};
