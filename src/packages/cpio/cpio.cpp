// The cpio reader, the small model to copy: its one state in h->state, made
// by the row's create and freed by its free; headers read through an
// InputView and parsed through ByteCursors, every number field parsed by hand
// and checked; the member bytes copied with file_copy_range (those of the
// form with sums read, summed and written, and the sum compared).
#include "packages/cpio/cpio.h"

#include <cstdlib>
#include <cstring>

#include "core/formats.h"
#include "core/input.h"
#include "abi.h"
#include "core/output.h"
#include "packages/cpio/cpio_probe.h"
#include "util/hex.h"
#include "util/host_mem.h"
#include "util/names.h"

namespace {

struct Form {
    uint32_t header_size;
    uint32_t mode_at, mode_len;
    uint32_t fsize_at, fsize_len;
    uint32_t nsize_at, nsize_len;
    uint32_t base;  // of the number fields: 8 or 16
    uint64_t align;
};
constexpr Form kOdc = {76, 18, 6, 65, 11, 59, 6, 8, 1};
constexpr Form kNewc = {110, 14, 8, 54, 8, 94, 8, 16, 4};

// Fields of the new layouts only: (offset, length), hex.
constexpr uint32_t kCheckAt = 102;
constexpr uint32_t kInoAt = 6, kNlinkAt = 38, kDevMajorAt = 62, kDevMinorAt = 70;
constexpr uint32_t kHexField = 8;

const Form& form_of(uint32_t kind) { return kind == CPIO_ODC ? kOdc : kNewc; }

// The kind cpio_signature_at's answer names (1 new, 2 old, 3 new with sums);
// 0 for none.
uint32_t kind_of_signature(int signature) {
    switch (signature) {
        case 1: return CPIO_NEWC;
        case 2: return CPIO_ODC;
        case 3: return CPIO_CRC;
        default: return 0;
    }
}

// A number field: digits of the base, possibly after leading blanks and
// possibly cut short by a NUL. At most 11 octal or 8 hex digits, so the value
// fits in 33 bits and cannot overflow. False for anything else (a sign, a
// stray letter): such a field is no number this reader guesses at.
bool number_field(const uint8_t* p, uint32_t len, uint32_t base, uint64_t* out) {
    uint32_t i = 0;
    while (i < len && p[i] == ' ') ++i;
    uint64_t v = 0;
    for (; i < len && p[i] != 0; ++i) {
        const int d = hex_digit_value(p[i]);
        if (d < 0 || d >= static_cast<int>(base)) return false;
        v = v * base + static_cast<uint64_t>(d);
    }
    *out = v;
    return true;
}

// a + b rounded up to align, false on overflow.
bool add_aligned(uint64_t a, uint64_t b, uint64_t align, uint64_t* out) {
    if (b > UINT64_MAX - a) return false;
    uint64_t s = a + b;
    if (align > 1) {
        if (s > UINT64_MAX - (align - 1)) return false;
        s = (s + align - 1) & ~(align - 1);
    }
    *out = s;
    return true;
}

}  // namespace

int cpio_create(cpio_state_t** out, uint64_t archive_size, bool size_known, host_ctx_t* ctx) {
    auto* st = static_cast<cpio_state_t*>(host_calloc(1, sizeof(cpio_state_t), ctx));
    if (!st) return ARCERR_NO_MEMORY;
    st->archive_size = archive_size;
    st->size_known = size_known;
    *out = st;
    return 0;
}

void cpio_free(cpio_state_t* state, host_ctx_t* ctx) {
    if (!state) return;
    if (state->links.entries) host_free(state->links.entries, ctx);
    host_free(state, ctx);
}

const uint8_t cpio_magic_newc[CPIO_MAGIC_LEN] = {'0', '7', '0', '7', '0', '1'};
const uint8_t cpio_magic_odc[CPIO_MAGIC_LEN] = {'0', '7', '0', '7', '0', '7'};
const uint8_t cpio_magic_crc[CPIO_MAGIC_LEN] = {'0', '7', '0', '7', '0', '2'};

int cpio_signature_at(const uint8_t* p, uint64_t rem) {
    if (rem < CPIO_MAGIC_LEN) return 0;
    if (std::memcmp(p, cpio_magic_newc, CPIO_MAGIC_LEN) == 0) return 1;
    if (std::memcmp(p, cpio_magic_odc, CPIO_MAGIC_LEN) == 0) return 2;
    if (std::memcmp(p, cpio_magic_crc, CPIO_MAGIC_LEN) == 0) return 3;
    return 0;
}

ProbeAnswer cpio_probe_at(const uint8_t* p, uint64_t rem, uint64_t file_size, bool size_known) {
    const int form = cpio_signature_at(p, rem);
    if (form == 0) {
        // The magics share their first five characters.
        return rem < CPIO_MAGIC_LEN && probe_bytes(p, rem, 0, cpio_magic_newc, rem) == ProbeAnswer::Yes
                   ? ProbeAnswer::NeedMore
                   : ProbeAnswer::No;
    }
    const Form& fm = form_of(kind_of_signature(form));
    if (rem < fm.header_size + 1) return ProbeAnswer::NeedMore;
    // Text fields: ASCII in the new layout, octal digits throughout the old.
    for (uint32_t i = CPIO_MAGIC_LEN; i < fm.header_size; ++i) {
        if (fm.base == 16 ? p[i] >= 0x80 : p[i] < '0' || p[i] > '7') return ProbeAnswer::No;
    }
    uint64_t name_size = 0;
    if (!number_field(p + fm.nsize_at, fm.nsize_len, fm.base, &name_size) || name_size == 0) return ProbeAnswer::No;
    return probe_answer(size_known && file_size > fm.header_size && name_size < file_size - fm.header_size);
}

int cpio_read_header(cpio_state_t* st, host_file_t* f, host_ctx_t* ctx) {
    uint64_t p = 0;
    if (!add_aligned(st->data_offset, st->file_size, form_of(st->kind).align, &p)) return ARCERR_BAD_HEADER;
    if (!st->size_known || p >= st->archive_size) return ARCERR_UNEXPECTED_EOF;

    InputView in(f, ctx);
    ByteCursor magic = in.at(p, CPIO_MAGIC_LEN);
    const uint8_t* m = magic.view(CPIO_MAGIC_LEN);
    if (!m) return ARCERR_READ;
    const uint32_t kind = kind_of_signature(cpio_signature_at(m, CPIO_MAGIC_LEN));
    if (!kind) return ARCERR_UNSUPPORTED_VERSION;  // binary forms and anything else
    const Form& fm = form_of(kind);
    ByteCursor header = in.at(p, fm.header_size);
    header.bytes(st->header, fm.header_size);
    if (!header.ok()) return ARCERR_READ;
    st->kind = kind;
    uint64_t mode = 0, file_size = 0, name_size = 0;
    if (!number_field(st->header + fm.mode_at, fm.mode_len, fm.base, &mode) ||
        !number_field(st->header + fm.fsize_at, fm.fsize_len, fm.base, &file_size) ||
        !number_field(st->header + fm.nsize_at, fm.nsize_len, fm.base, &name_size))
        return ARCERR_BAD_HEADER;
    uint64_t check = 0;
    if (kind == CPIO_CRC && !number_field(st->header + kCheckAt, kHexField, 16, &check)) return ARCERR_BAD_HEADER;
    st->ino = st->nlink = st->dev_major = st->dev_minor = 0;
    if (kind != CPIO_ODC &&
        (!number_field(st->header + kInoAt, kHexField, 16, &st->ino) ||
         !number_field(st->header + kNlinkAt, kHexField, 16, &st->nlink) ||
         !number_field(st->header + kDevMajorAt, kHexField, 16, &st->dev_major) ||
         !number_field(st->header + kDevMinorAt, kHexField, 16, &st->dev_minor)))
        return ARCERR_BAD_HEADER;
    st->mode = mode;
    st->check = static_cast<uint32_t>(check);
    st->file_size = file_size;
    st->name_size = name_size;

    uint32_t want = static_cast<uint32_t>(name_size < 1024 ? name_size : 1024);
    ByteCursor name = in.at(p + fm.header_size, want);
    name.bytes(st->name, want);
    if (!name.ok()) return ARCERR_BAD_HEADER;
    // The stored name drops the terminator its size counts; a size of 0 (no
    // terminator at all) gives an empty name rather than a write before it.
    st->name[want ? want - 1 : 0] = 0;

    // The reads above left the file past this header, never at 0, so the
    // next call is not taken for a new listing.
    return add_aligned(p + fm.header_size, name_size, fm.align, &st->data_offset) ? 0 : ARCERR_BAD_HEADER;
}

bool cpio_is_trailer(const cpio_state_t* st) {
    // The whole name is compared: a member whose tenth character happens to
    // be '!' must not hide the rest of the archive.
    return st->name_size >= 10 && std::strcmp(st->name, "TRAILER!!!") == 0;
}

void cpio_fill_member(arc_member_t* m, const cpio_state_t* st) {
    m->offset = st->data_offset;
    m->fmt_value = st->kind;
    m->size = m->packed = st->file_size;
    m->crc = st->kind == CPIO_CRC ? st->check : 0;
    m->flags = 0;
    if (st->name[0]) {
        uint64_t n = str_nlen(st->name, ARC_NAME_MAX - 1);
        std::memcpy(m->name, st->name, n);
        m->name[n] = 0;
        name_make_safe(reinterpret_cast<uint8_t*>(m->name), n);
    }
    switch (st->mode & 0xF000) {
        case 0x4000: m->kind = ARCKIND_DIR; break;
        case 0x8000: m->kind = ARCKIND_FILE; break;
        case 0xA000: m->kind = ARCKIND_LINK; break;
        default: m->kind = ARCKIND_SPECIAL; break;
    }
}

namespace {

bool is_regular(uint64_t mode) { return (mode & 0xF000) == 0x8000; }

// An earlier name of a hard-link set in the new layouts: a regular file
// without bytes that has other names.
bool bytes_on_another_name(const cpio_state_t& st) {
    return st.kind != CPIO_ODC && is_regular(st.mode) && st.file_size == 0 && st.nlink > 1;
}

// A name of a file of several names that carries its bytes.
bool carries_link_bytes(const cpio_state_t& st) {
    return st.kind != CPIO_ODC && is_regular(st.mode) && st.file_size > 0 && st.nlink > 1;
}

bool link_before(const cpio_link_t& a, const cpio_link_t& b) {
    if (a.dev_major != b.dev_major) return a.dev_major < b.dev_major;
    if (a.dev_minor != b.dev_minor) return a.dev_minor < b.dev_minor;
    if (a.ino != b.ino) return a.ino < b.ino;
    return a.data_offset < b.data_offset;
}

int compare_links(const void* a, const void* b) {
    const auto& x = *static_cast<const cpio_link_t*>(a);
    const auto& y = *static_cast<const cpio_link_t*>(b);
    return link_before(x, y) ? -1 : link_before(y, x) ? 1 : 0;
}

// Indexes every name that carries the bytes of a file of several names, in
// one walk of the headers from the archive's start (each header moves the
// walk on by at least its own size, so the walk is linear in the file).
// ARCERR_OK, or ARCERR_NO_MEMORY or ARCERR_MEMORY_LIMIT, after which the
// caller frees what was kept (the next listing tries again). A header the
// walk cannot read ends it, and its code is kept for the names whose bytes
// were not found before it.
int index_links(cpio_state_t* st, host_file_t* f, host_ctx_t* ctx) {
    cpio_link_index_t& ix = st->links;
    uint64_t cap = 0;
    cpio_state_t probe{};
    probe.archive_size = st->archive_size;
    probe.size_known = st->size_known;
    int rc = 0;
    while ((rc = cpio_read_header(&probe, f, ctx)) == 0 && !cpio_is_trailer(&probe)) {
        if (!carries_link_bytes(probe)) continue;
        if (ix.count == cap) {
            const uint64_t grown = cap ? cap * 2 : 16;
            if (grown * sizeof(cpio_link_t) > ARC_DEFAULT_MEMORY_CAP) return ARCERR_MEMORY_LIMIT;
            void* p = host_realloc(ix.entries, grown * sizeof(cpio_link_t), cap * sizeof(cpio_link_t), ctx);
            if (!p) return ARCERR_NO_MEMORY;
            ix.entries = static_cast<cpio_link_t*>(p);
            cap = grown;
        }
        ix.entries[ix.count++] = {probe.dev_major, probe.dev_minor, probe.ino, probe.data_offset, probe.file_size,
                                  probe.check};
    }
    if (ix.count) std::qsort(ix.entries, ix.count, sizeof(cpio_link_t), compare_links);
    ix.built = true;
    ix.ended_with = rc;
    return ARCERR_OK;
}

void free_links(cpio_link_index_t* ix, host_ctx_t* ctx) {
    if (ix->entries) host_free(ix->entries, ctx);
    *ix = cpio_link_index_t{};
}

// The first name in the archive that carries the bytes of the current
// member's file, or null (an empty file of several names has none).
const cpio_link_t* find_link(const cpio_link_index_t& ix, const cpio_state_t& st) {
    const cpio_link_t key{st.dev_major, st.dev_minor, st.ino, 0, 0, 0};
    uint64_t lo = 0, hi = ix.count;
    while (lo < hi) {
        const uint64_t mid = lo + (hi - lo) / 2;
        if (link_before(ix.entries[mid], key))
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == ix.count) return nullptr;
    const cpio_link_t& e = ix.entries[lo];
    return e.dev_major == key.dev_major && e.dev_minor == key.dev_minor && e.ino == key.ino ? &e : nullptr;
}

}  // namespace

namespace {

// What one read of a summed member takes: whole charge steps, so the output
// is charged as a copied range is.
constexpr uint64_t kSummedChunk = 8 * kCopyChargeStep;

// A "070702" member's bytes, copied and summed on the way: the sum its header
// holds is compared once every byte is written, so a mismatch keeps them and
// answers ARCERR_BAD_DATA after them. A member the host's size limit cuts
// gets no verdict (its sum is of bytes not all read); one the file cuts
// short answers as a short copied range does.
int copy_summed(arc_handle_t* h, const arc_member_t* m, host_file_t* out) {
    host_ctx_t* ctx = &h->ctx;
    if (m->size == 0) return m->crc == 0 ? ARCERR_OK : ARCERR_BAD_DATA;
    if (m->offset > static_cast<uint64_t>(INT64_MAX) || m->size > static_cast<uint64_t>(INT64_MAX) - m->offset)
        return ARCERR_READ;
    HostBuf buf(ctx);
    const uint64_t cap = m->size < kSummedChunk ? m->size : kSummedChunk;
    if (!buf.alloc(cap)) return ARCERR_NO_MEMORY;
    uint32_t sum = 0;  // modulo 2^32, as the header keeps it
    uint64_t at = m->offset;
    for (uint64_t left = m->size; left > 0;) {
        const uint64_t want = left < cap ? left : cap;
        const uint64_t got = arc_read_on(h->file, &at, buf.data(), want, ctx);
        if (int rc = arc_write_steps(out, buf.data(), got, kCopyChargeStep, &ctx->progress, ctx)) return rc;
        if (got < want) return ARCERR_INCOMPLETE_BLOCK;
        for (uint64_t i = 0; i < got; ++i) sum += buf.data()[i];
        left -= got;
    }
    return sum == m->crc ? ARCERR_OK : ARCERR_BAD_DATA;
}

}  // namespace

int cpio_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    if (m->kind != ARCKIND_FILE) return 0;
    if (m->fmt_value == CPIO_CRC) return copy_summed(h, m, out);
    if (!arc_seek_at(h->file, m->offset, &h->ctx)) return ARCERR_READ;
    return file_copy_range(out, h->file, m->size, &h->ctx.progress, &h->ctx);
}

namespace {

// The row's create: the state every listing reuses.
int cpio_row_create(arc_handle_t* h) {
    cpio_state_t* st = nullptr;
    int rc = cpio_create(&st, h->size, h->size_known, &h->ctx);
    if (rc) return rc;
    h->state = st;
    return ARCERR_OK;
}

// The listing loop: a new listing (first, or the frame's rewind) starts the
// state over, sized by the file the frame knows; each call reads one header
// and hands out its member.
int cpio_list(arc_handle_t* h, arc_member_t* m, int first) {
    arc_status_t* s = h->status;
    auto* st = static_cast<cpio_state_t*>(h->state);
    if (!st) {
        s->last_error = ARCERR_BAD_HANDLE;
        return 0;
    }
    if (first || arc_listing_at_start(h)) {
        const cpio_link_index_t links = st->links;
        *st = cpio_state_t{};
        st->links = links;
        st->archive_size = h->size;
        st->size_known = h->size_known;
    }
    int rc = cpio_read_header(st, h->file, &h->ctx);
    if (rc) {
        s->last_error = rc;
        return 0;
    }
    if (cpio_is_trailer(st)) {
        s->last_error = 0;
        return 0;
    }
    cpio_fill_member(m, st);
    if (bytes_on_another_name(*st)) {
        if (!st->links.built) {
            rc = index_links(st, h->file, &h->ctx);
            if (rc) {
                free_links(&st->links, &h->ctx);
                s->last_error = rc;
                return 0;
            }
            // The walk's reads left the file anywhere, 0 too when one failed:
            // the next step must not take it for a new listing.
            if (!arc_leave_listing_at(h, st->data_offset)) return 0;
        }
        if (const cpio_link_t* e = find_link(st->links, *st)) {
            m->offset = e->data_offset;
            m->size = m->packed = e->file_size;
            m->crc = st->kind == CPIO_CRC ? e->check : 0;
        } else if (st->links.ended_with) {
            // The walk did not reach the trailer: the bytes may stand behind
            // where it stopped, and the name is listed with why.
            s->last_error = st->links.ended_with;
            return 1;
        }
    }
    s->last_error = 0;
    return 1;
}

void cpio_row_free(arc_handle_t* h) {
    cpio_free(static_cast<cpio_state_t*>(h->state), &h->ctx);
    h->state = nullptr;
}

}  // namespace

const arc_format_t arc_format_cpio = {
    .create = cpio_row_create,
    .free = cpio_row_free,
    .next_entry = cpio_list,
    .extract = cpio_extract,
};
