/*
 * Detects, lists and extracts installers whose layout is given by a 36-byte footer at the end of
 * the file. Starting a listing reads and checks that footer afresh and sets the cursor; each call
 * then parses the entry at the cursor and moves it behind that entry's data, until it meets the
 * footer. Entries are named files (phase 1) followed by unnamed blocks (phase 2), or else cabinets
 * stored without their signature, which extraction writes back. Extraction depends on the listing
 * for the member's offset and for the cabinet flag in the state.
 */
#include "installers/smartinstall/sim.h"

#include <cstring>

#include "abi.h"
#include "core/formats.h"
#include "core/input.h"
#include "core/output.h"
#include "installers/smartinstall/sim_probe.h"
#include "packages/cab/cab_probe.h"
#include "util/byte_view.h"
#include "util/names.h"
#include "util/pe_image.h"

namespace {

constexpr uint64_t kFooter = SIM_FOOTER_SIZE;
constexpr uint64_t kHeader = SIM_HEADER_SIZE;
constexpr uint32_t kSignature = SIM_SIGNATURE;
constexpr uint64_t kBlockHeader = 24;
constexpr uint32_t kMaxName = 1023;
constexpr uint32_t kMaxDigits = 10;

// Accepts versions 5.02 to 5.04: the character after "5.0" is tested as a range.
bool valid_header(const uint8_t* h) {
    const uint8_t* v = h + SIM_VERSION_AT;
    return std::memcmp(h, "Smart", 5) == 0 && std::memcmp(v, "5.0", 3) == 0 && v[3] >= '2' && v[3] <= '4';
}

bool header_at(host_file_t* f, uint64_t at, host_ctx_t* ctx) {
    uint8_t h[kHeader];
    return arc_read_exact(f, at, h, kHeader, ctx) && valid_header(h);
}

struct Footer {
    uint64_t header_offset, area_size, area_start, area_end;
    uint8_t bytes[2];
    uint16_t signature;
};

// The footer that ends the file (at size - 36); false when it is not all there.
bool read_footer(host_file_t* f, uint64_t size, Footer* ft, host_ctx_t* ctx) {
    uint8_t b[kFooter];
    // Tested first because size - kFooter would wrap for a shorter file. A file of 1000 bytes has
    // its footer at 964.
    if (size < kFooter) return false;
    ByteCursor c(b, arc_read_at(f, size - kFooter, b, kFooter, ctx));
    ft->header_offset = c.u64le();
    ft->area_size = c.u64le();
    ft->area_start = c.u64le();
    ft->area_end = c.u64le();
    ft->bytes[0] = uint8_t(c.u8());
    ft->bytes[1] = uint8_t(c.u8());
    ft->signature = uint16_t(c.u16le());
    return c.ok();
}

bool add_ok(uint64_t a, uint64_t b, uint64_t* out) {
    if (b > UINT64_MAX - a) return false;
    *out = a + b;
    return true;
}

// Reads the footer that ends the file of `size` bytes and checks the layout;
// a module code.
int start(sim_state_t* st, host_file_t* f, uint64_t size, host_ctx_t* ctx) {
    pe_info_t* pe = nullptr;
    int rc = pe_parse(&pe, f, size, true, ctx);
    const uint64_t overlay = pe ? pe->overlay : 0;
    pe_free(pe, ctx);
    if (rc == PE_NO_MEMORY) return ARCERR_NO_MEMORY;
    if (rc != 0 || size < kFooter) return ARCERR_READ;
    Footer ft;
    st->footer_offset = size - kFooter;
    if (!read_footer(f, size, &ft, ctx)) return ARCERR_READ;
    st->header_offset = ft.header_offset;
    st->area_size = ft.area_size;
    st->area_start = ft.area_start;
    st->area_end = ft.area_end;
    st->footer_bytes[0] = ft.bytes[0];
    st->footer_bytes[1] = ft.bytes[1];
    st->signature = ft.signature;
    if (st->signature != kSignature) return ARCERR_BAD_HEADER;
    // The header is looked for where the footer says and only then at the overlay, so an installer
    // that was not moved keeps its offsets.
    if (header_at(f, st->header_offset, ctx)) {
        if (st->header_offset < overlay) return ARCERR_BAD_FORMAT;
    } else {
        if (!header_at(f, overlay, ctx)) return ARCERR_BAD_FORMAT;
        // The installer was moved: its offsets shift with the header, in
        // checked arithmetic (a wrap is a damaged footer).
        const uint64_t o = overlay;
        // If the footer says 1000 and the header is found at 600, d is 400 and an area at 1200 to
        // 1500 becomes 800 to 1100. In the other direction d is added.
        if (st->header_offset >= o) {
            const uint64_t d = st->header_offset - o;
            if (st->area_start < d || st->area_end < d) return ARCERR_BAD_FORMAT;
            st->area_start -= d;
            st->area_end -= d;
        } else {
            const uint64_t d = o - st->header_offset;
            if (!add_ok(st->area_start, d, &st->area_start) || !add_ok(st->area_end, d, &st->area_end))
                return ARCERR_BAD_FORMAT;
        }
        st->header_offset = o;
    }
    uint64_t sum = 0;
    // Start, size and end are stored separately and must agree: 800 + 300 = 1100 passes. A sum
    // that wraps is refused, as it could otherwise match a small area_end.
    if (!add_ok(st->area_size, st->area_start, &sum) || sum != st->area_end || st->area_end >= size)
        return ARCERR_BAD_FORMAT;
    // This byte selects the entry form: 0 for files and blocks, 1 for cabinets.
    if (st->footer_bytes[0] >= 2) return ARCERR_UNKNOWN_FORMAT;
    st->cabinet = st->footer_bytes[0];
    st->has_files = st->area_size != 0;
    // Whatever lies between the area and the footer is taken as blocks. With an empty area,
    // area_start equals area_end, so the walk begins right at them in phase 2.
    st->has_blocks = st->area_end != st->footer_offset;
    st->cursor = st->area_start;
    st->phase = st->has_files ? 1 : 2;
    if (!st->has_files && !st->has_blocks) return ARCERR_NO_FILES;
    return ARCERR_OK;
}

// A file entry's name and decimal size at the cursor.
int read_file_entry(sim_state_t* st, host_file_t* f, arc_member_t* m, host_ctx_t* ctx) {
    InputView in(f, ctx);
    // The view covers the longest entry head accepted: 1023 name bytes, 10 digits and two
    // terminators, 1035 bytes.
    ByteCursor c = in.at(st->cursor, kMaxName + 1 + kMaxDigits + 1);
    uint32_t n = 0;
    for (;; ++n) {
        const uint8_t* b = c.view(1);
        if (!b) return ARCERR_BAD_FORMAT;  // the file ended
        if (*b == 0) break;
        // The length is tested before the store, so index 1023 stays free for the terminator.
        if (*b < 0x20 || *b > 0x7E || n == kMaxName) return ARCERR_BAD_FORMAT;
        m->name[n] = char(*b);
    }
    m->name[n] = 0;
    uint64_t value = 0;
    uint32_t digits = 0;
    for (;; ++digits) {
        const uint8_t* b = c.view(1);
        if (!b) return ARCERR_BAD_FORMAT;
        if (*b == 0) break;
        // At most ten digits keep value below 10,000,000,000, so the arithmetic cannot overflow 64
        // bits.
        if (*b < '0' || *b > '9' || digits == kMaxDigits) return ARCERR_BAD_FORMAT;
        value = value * 10 + (*b - '0');
    }
    // Also refuses an empty digit string, which leaves value at 0.
    if (value < 1) return ARCERR_BAD_FORMAT;
    m->size = m->packed = value;
    // The 2 counts both terminators. For the name "a.txt" and the size "12" at cursor 100, the
    // data is at 100 + 5 + 2 + 2 = 109 and the next entry at 121.
    m->offset = st->cursor + n + digits + 2;
    if (!add_ok(m->offset, value, &st->cursor)) return ARCERR_BAD_FORMAT;
    uint64_t len = name_make_safe(reinterpret_cast<uint8_t*>(m->name), n);
    m->name[len] = 0;
    m->converted = {m->name, uint32_t(len), "WINDOWS-1252"};
    return ARCERR_OK;
}

int read_entry(sim_state_t* st, host_file_t* f, arc_member_t* m, host_ctx_t* ctx, bool* produced) {
    *produced = false;
    if (st->cursor == st->footer_offset) return ARCERR_OK;
    if (st->cabinet) {
        uint8_t b[32];
        ByteCursor c(b, arc_read_at(f, st->cursor, b, sizeof b, ctx));
        c.skip(4);
        const uint32_t total = c.u32le();
        c.skip(sizeof b - 8);  // the cabinet's header must be all there
        if (!c.ok()) return ARCERR_READ;
        // The cabinet's length field counts the 4 signature bytes that are not in the file. A
        // total of 1000 means 996 bytes here; below 5 no data would remain.
        if (total < 5) return ARCERR_BAD_FORMAT;
        m->packed = total - 4;
        m->size = 0;
        m->offset = st->cursor;
        if (!add_ok(st->cursor, m->packed, &st->cursor)) return ARCERR_BAD_FORMAT;
    } else if (st->phase == 2) {
        uint8_t b[kBlockHeader];
        ByteCursor c(b, arc_read_at(f, st->cursor, b, kBlockHeader, ctx));
        c.skip(4);
        const uint64_t size = c.u64le();
        c.skip(kBlockHeader - 12);
        if (!c.ok()) return ARCERR_READ;
        m->size = m->packed = size;
        m->offset = st->cursor + kBlockHeader;
        if (!add_ok(m->offset, m->packed, &st->cursor)) return ARCERR_BAD_FORMAT;
    } else {
        int rc = read_file_entry(st, f, m, ctx);
        if (rc) return rc;
    }
    // In phase 2 an entry that runs past the footer is reported as continuing in another volume;
    // in phase 1 it is damage, since the file area ends before the footer at the latest.
    if (st->cursor > st->footer_offset) return st->phase == 2 ? ARCERR_MULTI_VOLUME : ARCERR_BAD_FORMAT;
    if (st->phase == 1) {
        const uint64_t used = st->cursor - st->area_start;
        if (st->cursor > st->area_end || used > st->area_size) return ARCERR_BAD_FORMAT;
        // The phase changes only on an exact hit; an entry that crosses area_end was refused by
        // the test before.
        if (st->cursor == st->area_end) st->phase = 2;
    }
    m->kind = ARCKIND_FILE;
    *produced = true;
    return ARCERR_OK;
}

}  // namespace

FileProbeAnswer sim_detect(host_file_t* f, const pe_info_t* image, host_ctx_t* ctx) {
    if (!f || !image || !ctx) return FileProbeAnswer::No;
    Footer ft;
    if (!image->size_known || !read_footer(f, image->file_size, &ft, ctx) || ft.signature != kSignature)
        return FileProbeAnswer::No;
    // Both places are tried, as in start, so a moved installer is recognised too.
    return file_probe_answer(header_at(f, ft.header_offset, ctx) || header_at(f, image->overlay, ctx));
}

int sim_next_entry(arc_handle_t* h, arc_member_t* m, int first) {
    auto* st = static_cast<sim_state_t*>(h->state);
    if (!st) {
        h->status->last_error = ARCERR_BAD_HANDLE;
        return 0;
    }
    h->status->last_error = 0;
    host_ctx_t* ctx = &h->ctx;
    if (first || arc_listing_at_start(h)) {
        // Without the file's size there is no footer to find.
        int rc = h->size_known ? start(st, h->file, h->size, ctx) : ARCERR_READ;
        if (rc) {
            // With both flags cleared, a further call that does not restart the listing ends with
            // ARCERR_NO_FILES instead of walking from unchecked offsets.
            st->has_files = st->has_blocks = 0;
            h->status->last_error = rc;
            return 0;
        }
    } else if (!st->has_files && !st->has_blocks) {
        h->status->last_error = ARCERR_NO_FILES;
        return 0;
    }
    bool produced = false;
    int rc = read_entry(st, h->file, m, ctx, &produced);
    if (rc || !produced) {
        // The walk cannot go on from a broken entry.
        if (rc) st->cursor = st->footer_offset;
        h->status->last_error = rc;
        return 0;
    }
    // The file never rests at 0 between members: that would start a listing.
    if (!arc_leave_listing_at(h, st->cursor)) {
        st->cursor = st->footer_offset;
        return 0;
    }
    return 1;
}

int sim_create(arc_handle_t* h) { return arc_zeroed_state_create<sim_state_t>(h); }

void sim_free(arc_handle_t* h) { arc_state_free(h); }

int sim_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    auto* st = static_cast<sim_state_t*>(h->state);
    if (!st) return ARCERR_BAD_HANDLE;
    // The signature goes out first and the stored rest follows: 996 stored bytes become a cabinet
    // of 1000.
    if (st->cabinet) {
        int rc = arc_write_charged(out, cab_signature, sizeof cab_signature, &h->ctx.progress, 0, &h->ctx);
        if (rc) return rc;
    }
    if (!arc_seek_at(h->file, m->offset, &h->ctx)) return ARCERR_READ;
    // The length is packed, not size, because the listing leaves size at 0 for a cabinet.
    return file_copy_range(out, h->file, m->packed, &h->ctx.progress, &h->ctx);
}

const arc_format_t arc_format_smartinstall = {
    .create = sim_create,
    .free = sim_free,
    .next_entry = sim_next_entry,
    .extract = sim_extract,
};
