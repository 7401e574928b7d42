/*
 * Lists and extracts the members that a Setup Factory installer keeps behind its PE image.
 * Starting a listing walks the overlay once and stores the members in the state's item array; each
 * call then hands out one of them, and a later listing reuses the array instead of walking again.
 * The script's file records are appended last, because their data starts where the items end.
 * Extraction works from the member alone: its flags, filled in by the listing, choose between
 * refusal, a plain copy and the LZMA decoder.
 */
#include "installers/setupfactory/sfact.h"
#include "installers/setupfactory/sfact_probe.h"

#include <cstring>

#include "abi.h"
#include "core/formats.h"
#include "core/input.h"
#include "core/output.h"
#include "util/byte_view.h"
#include "util/host_mem.h"
#include "util/names.h"
#include "util/pe_image.h"

namespace {

constexpr uint64_t kMarker = SFACT_MARKER_LEN;
constexpr uint64_t kItemHeader = 280;
// Limits on what a script may make the reader allocate: 256 KiB packed and 8 MiB unpacked, each
// tested before its buffer is allocated.
constexpr uint64_t kMaxScriptPacked = 0x40000;
constexpr uint64_t kMaxScript = 0x800000;

// Adds without wrapping: b is compared with the room left above a. With a = UINT64_MAX - 3, b = 3
// passes and b = 4 fails, leaving *out as it was.
bool add_ok(uint64_t a, uint64_t b, uint64_t* out) {
    if (b > UINT64_MAX - a) return false;
    *out = a + b;
    return true;
}

// Returns the list to its unbuilt state. The capacity must fall to 0 with the pointer, or the next
// append would write through null.
void clear_items(sfact_state_t* st) {
    host_free(st->items, st->ctx);
    st->items = nullptr;
    st->count = st->cap = st->cursor = 0;
    st->built = 0;
    st->end_code = 0;
}

// Damage that stops the walk through the overlay: what was found before it
// is listed, then the listing ends with it.
bool walk_stopped(int rc) { return rc == ARCERR_UNEXPECTED_EOF || rc == ARCERR_BAD_FORMAT || rc == ARCERR_BAD_DATA; }

// A u64-sized blob at pos: its data offset and size; the position moves behind it.
int sized_blob(host_file_t* f, uint64_t* pos, uint64_t file_size, uint64_t* data, uint64_t* size, host_ctx_t* ctx) {
    uint8_t b[8];
    ByteCursor c(b, arc_read_at(f, *pos, b, sizeof b, ctx));
    *size = c.u64le();
    if (!c.ok()) return ARCERR_UNEXPECTED_EOF;
    *data = *pos + 8;
    uint64_t end = 0;
    // An empty blob counts as damage too. With *pos = 100 and a size of 50, the data is at 108 and
    // *pos becomes 158; on failure *pos does not move.
    if (*size == 0 || !add_ok(*data, *size, &end) || end > file_size) return ARCERR_UNEXPECTED_EOF;
    *pos = end;
    return ARCERR_OK;
}

int read_script(sfact_state_t* st, host_file_t* f, const sfact_item_t& dat, uint64_t first_offset) {
    host_ctx_t* ctx = st->ctx;
    if (dat.packed > kMaxScriptPacked) return ARCERR_UNSUPPORTED_TYPE;
    HostBuf packed(ctx), script(ctx);
    if (!packed.alloc(dat.packed)) return ARCERR_NO_MEMORY;
    if (!arc_read_exact(f, dat.offset, packed.data(), dat.packed, ctx)) return ARCERR_UNEXPECTED_EOF;
    sfact_header_t h;
    int rc = sfact_read_member_header(&h, packed.data(), dat.packed);
    if (rc) return rc;
    if (h.unpacked > kMaxScript) return ARCERR_SIZE_LIMIT;
    if (!script.alloc(h.unpacked ? h.unpacked : 1)) return ARCERR_NO_MEMORY;
    uint64_t produced = 0;
    rc = sfact_unpack_buffer(script.data(), h.unpacked, packed.data(), dat.packed, &produced, ctx);
    if (rc) return rc;
    // Only what the decoder produced is script.
    return sfact_read_script(st, script.data(), produced, first_offset);
}

// The file is `size` bytes long when size_known; a size the host could not
// tell bounds nothing (UINT64_MAX), and the reads themselves find the end.
int build(sfact_state_t* st, host_file_t* f, uint64_t size, bool size_known) {
    host_ctx_t* ctx = st->ctx;
    pe_info_t* pe = nullptr;
    uint64_t overlay = 0;
    int prc = pe_parse(&pe, f, size, size_known, ctx);
    if (prc == 0) {
        st->file_size = size_known ? size : UINT64_MAX;
        overlay = pe->overlay;
    }
    pe_free(pe, ctx);
    if (prc != 0) return prc == PE_NO_MEMORY ? ARCERR_NO_MEMORY : ARCERR_UNSUPPORTED_TYPE;
    // The marker is stepped over here; sfact_detect is where its bytes are compared.
    uint64_t pos = overlay + kMarker;
    uint8_t head[10];
    if (!arc_read_exact(f, pos, head, 10, ctx)) return ARCERR_UNEXPECTED_EOF;
    ByteCursor hc(head, sizeof head);
    st->head_bytes[0] = uint8_t(hc.u8());
    st->head_bytes[1] = uint8_t(hc.u8());
    st->head_value = hc.u64le();
    pos += 10;
    static const char* const kNames[2] = {"irsetup.exe", "lua.dll"};
    for (uint32_t k = 0; k < 2; ++k) {
        sfact_item_t item{};
        int rc = sized_blob(f, &pos, st->file_size, &item.offset, &item.size, ctx);
        if (rc) return rc;
        item.packed = item.size;
        item.type = k == 0 ? SFACT_ENGINE : SFACT_LUA;
        item.no_data = k == 0;
        std::strcpy(item.name, kNames[k]);
        if (!sfact_append(st, item)) return ARCERR_NO_MEMORY;
    }
    uint8_t cb[4];
    ByteCursor cc(cb, arc_read_at(f, pos, cb, sizeof cb, ctx));
    const uint32_t count = cc.u32le();
    if (!cc.ok()) return ARCERR_UNEXPECTED_EOF;
    pos += 4;
    // The script's item is kept aside instead of listed. If its name occurs twice, the later item
    // is the one read.
    sfact_item_t dat{};
    bool have_script = false;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t hd[kItemHeader];
        if (!arc_read_exact(f, pos, hd, kItemHeader, ctx)) return ARCERR_UNEXPECTED_EOF;
        sfact_item_t item{};
        ByteCursor ic(hd, kItemHeader);
        // The fields fill the header exactly: 260 + 4 + 8 + 4 + 4 = 280 bytes. item.size stays 0,
        // because the unpacked size stands in the member's own LZMA header, which this walk does
        // not read.
        ic.bytes(item.name, 260);
        item.name[260] = 0;  // a name that fills its field is still terminated
        item.header_values[0] = ic.u32le();
        item.packed = ic.u64le();
        item.header_values[1] = ic.u32le();
        item.header_values[2] = ic.u32le();
        item.offset = pos + kItemHeader;
        item.type = SFACT_ITEM;
        item.compressed = 1;
        uint64_t end = 0;
        // Tested before the append, so an item whose data the file cuts off is not listed.
        if (item.packed == 0 || !add_ok(item.offset, item.packed, &end) || end > st->file_size)
            return ARCERR_UNEXPECTED_EOF;
        pos = end;
        if (std::strcmp(item.name, "irsetup.dat") == 0) {
            item.type = SFACT_SCRIPT;
            dat = item;
            have_script = true;
        } else if (!sfact_append(st, item)) {
            return ARCERR_NO_MEMORY;
        }
    }
    // Only after the loop does pos stand behind the last item, where the data of the script's
    // files begins.
    if (have_script) {
        int rc = read_script(st, f, dat, pos);
        if (rc) return rc;
    }
    return st->count ? ARCERR_OK : ARCERR_NOT_FOUND;
}

int sfact_open(sfact_state_t* st, host_file_t* f, uint64_t size, bool size_known) {
    if (st->built) {
        st->cursor = 0;
        return st->count ? ARCERR_OK : ARCERR_NOT_FOUND;
    }
    int rc = build(st, f, size, size_known);
    // Damage is tolerated only when something was found. A file cut inside its first item still
    // lists the engine and the library, then ends with ARCERR_UNEXPECTED_EOF. Other failures, such
    // as lack of memory, discard the list, and as built stays 0 the next listing walks again.
    if (rc && !(walk_stopped(rc) && st->count)) {
        clear_items(st);
        return rc;
    }
    st->end_code = uint32_t(rc);
    st->built = 1;
    st->cursor = 0;
    return ARCERR_OK;
}

int sfact_next_entry(arc_handle_t* h, arc_member_t* m, int first) {
    auto* st = static_cast<sfact_state_t*>(h->state);
    if (!st) {
        h->status->last_error = ARCERR_BAD_HANDLE;
        return 0;
    }
    h->status->last_error = 0;
    if (first || arc_listing_at_start(h)) {
        int rc = sfact_open(st, h->file, h->size, h->size_known);
        if (rc) {
            h->status->last_error = rc;
            return 0;
        }
    }
    if (st->cursor >= st->count) {
        // The stored code tells a complete listing (0) from one that damage cut short.
        h->status->last_error = st->end_code;
        return 0;
    }
    // The list is read from the state; the file only marks that a listing is
    // under way, at its end, which is never position 0.
    if (!arc_leave_listing_at(h, st->file_size)) return 0;
    const sfact_item_t& it = st->items[st->cursor++];
    // The engine gets both flags, being neither compressed nor extractable, so sfact_extract has
    // to test the encrypted flag before the stored one.
    m->flags = (it.no_data ? uint32_t(ARCFLAG_ENCRYPTED) : 0u) | (it.compressed ? 0u : uint32_t(ARCFLAG_STORED));
    m->crc = 0;
    m->kind = ARCKIND_FILE;
    m->size = it.size;
    m->packed = it.packed;
    m->offset = it.offset;
    m->fmt_value = it.type;
    if (it.name[0]) {
        const uint64_t n = str_nlen(it.name, 260);
        std::memcpy(m->name, it.name, n);
        m->name[n] = 0;
    }
    return 1;
}

int sfact_create(arc_handle_t* h) { return arc_zeroed_state_create<sfact_state_t>(h); }

void sfact_free(arc_handle_t* h) {
    auto* st = static_cast<sfact_state_t*>(h->state);
    // The item array is an allocation of its own, so it is freed before the state that points to
    // it.
    if (st) clear_items(st);
    arc_state_free(h);
}

}  // namespace

// Grows by doubling: 16, 32, 64 items and so on. The array may move, so item must not refer to an
// element of it, and pointers into it do not survive a call.
bool sfact_append(sfact_state_t* st, const sfact_item_t& item) {
    if (st->count == st->cap) {
        const uint32_t cap = st->cap ? st->cap * 2 : 16;
        void* p = host_realloc(st->items, uint64_t(cap) * sizeof(sfact_item_t), uint64_t(st->cap) * sizeof(sfact_item_t),
                               st->ctx);
        if (!p) return false;
        st->items = static_cast<sfact_item_t*>(p);
        st->cap = cap;
    }
    st->items[st->count++] = item;
    return true;
}

int sfact_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    if (!h->state) return ARCERR_BAD_HANDLE;
    // The setup engine is listed but never carried out: refused like any
    // member marked encrypted.
    if (m->flags & ARCFLAG_ENCRYPTED) return ARCERR_ENCRYPTED;
    if (!arc_seek_at(h->file, m->offset, &h->ctx)) return ARCERR_READ;
    if (m->flags & ARCFLAG_STORED) return file_copy_range(out, h->file, m->size, &h->ctx.progress, &h->ctx);
    return sfact_unpack_member(h, m, out);
}

const arc_format_t arc_format_setupfactory = {
    .create = sfact_create,
    .free = sfact_free,
    .next_entry = sfact_next_entry,
    .extract = sfact_extract,
};

const uint8_t sfact_marker[SFACT_MARKER_LEN] = {0xE0, 0xE0, 0xE1, 0xE1, 0xE2, 0xE2, 0xE3, 0xE3,
                                               0xE4, 0xE4, 0xE5, 0xE5, 0xE6, 0xE6, 0xE7, 0xE7};

// A file that ends within the marker gets the same answer as one with other bytes there.
FileProbeAnswer sfact_detect(host_file_t* f, uint64_t overlay, host_ctx_t* ctx) {
    uint8_t b[SFACT_MARKER_LEN];
    return file_probe_answer(arc_read_exact(f, overlay, b, sizeof b, ctx) &&
                             std::memcmp(b, sfact_marker, sizeof b) == 0);
}
