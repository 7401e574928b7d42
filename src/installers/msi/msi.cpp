#include "installers/msi/msi.h"
#include "installers/msi/msi_probe.h"

#include <cstring>

#include "core/formats.h"
#include "core/input.h"
#include "core/output.h"
#include "abi.h"

namespace {

// The member's per-format value carries the entry's number and, above it,
// whether its size was judged invalid and whether its entry was damaged: the
// record survives in the cached list, so a member is always reached by its
// own number.
constexpr uint64_t kInvalidBit = 1ull << 32;
constexpr uint64_t kDamagedBit = 1ull << 33;

// Repairs that leave an entry without its own name or type: no writer makes
// such an entry, so the member's bytes come with the damage told.
constexpr uint16_t kEntryRepairs = CFB_NODE_BAD_NAME | CFB_NODE_LONG_NAME | CFB_NODE_TYPE_FIXED;

void msi_entry_info_fill(msi_state_t* s, const cfb_dirent_t* d) {
    msi_entry_info_t* e = &s->entry;
    e->kind = d->type == CFB_TYPE_STREAM ? MSI_KIND_STREAM : MSI_KIND_STORAGE;
    e->size_invalid = 0;
    uint64_t size = d->size;
    if (size > 0x80000000u) {
        size = 0;
        e->size_invalid = 1;
    }
    if (size >= s->file_size || (d->flags & CFB_NODE_BAD_SIZE)) {
        size = 0;
        e->size_invalid = 1;
    }
    e->size = size;
    e->name[0] = 0;
    e->entry_damaged = (d->flags & kEntryRepairs) ? 1 : 0;
    if (!e->entry_damaged) {
        size_t n = strnlen(d->name, sizeof e->name - 1);
        std::memcpy(e->name, d->name, n);
        e->name[n] = 0;
    }
    e->number = s->counter;
}

// The stream names that are not members: property sets (first byte 1 or 5)
// and names holding '!', '/', ':' or '\' (the database tables among them).
bool name_is_member(const char* name) {
    if (name[0] == 1 || name[0] == 5) return false;
    for (const char* p = name; *p; ++p)
        if (*p == '!' || *p == '/' || *p == ':' || *p == '\\') return false;
    return true;
}

}  // namespace

const uint8_t msi_root_class_ids[3][16] = {
    {0x84, 0x10, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46},
    {0x86, 0x10, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46},
    {0x82, 0x10, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46},
};

FileProbeAnswer msi_detect(host_file_t* f, uint64_t at, uint64_t file_size, bool size_known, host_ctx_t* ctx) {
    if (!f || !ctx || !size_known || at > file_size) return FileProbeAnswer::No;
    const uint64_t size = file_size - at;
    if (size < MSI_MIN_SIZE || size > MSI_MAX_SIZE) return FileProbeAnswer::No;
    uint8_t b[CFB_HEADER_DIFAT_AT];
    cfb_header_t h;
    if (!arc_read_exact(f, at, b, sizeof b, ctx) || cfb_header_read(b, sizeof b, &h) != ARCERR_OK)
        return FileProbeAnswer::No;
    // The root entry opens the first directory sector.
    const uint64_t root = (uint64_t{h.dir_start} + 1) << h.sector_shift;
    uint8_t id[CFB_CLASS_ID_LEN];
    if (!arc_read_exact(f, at + root + CFB_ENTRY_CLASS_ID_AT, id, sizeof id, ctx)) return FileProbeAnswer::No;
    for (const auto& known : msi_root_class_ids)
        if (std::memcmp(id, known, sizeof id) == 0) return FileProbeAnswer::Yes;
    return FileProbeAnswer::No;
}

msi_state_t* msi_open(host_file_t* f, uint64_t file_size, bool size_known, int* status, host_ctx_t* ctx) {
    *status = ARCERR_OK;
    auto* s = static_cast<msi_state_t*>(host_calloc(1, sizeof(msi_state_t), ctx));
    if (!s) {
        *status = ARCERR_NO_MEMORY;
        return nullptr;
    }
    s->copy_buf = static_cast<uint8_t*>(host_malloc(MSI_COPY_CHUNK, ctx));
    if (!s->copy_buf) {
        host_free(s, ctx);
        *status = ARCERR_NO_MEMORY;
        return nullptr;
    }
    s->file_size = file_size;
    // Sectors are placed by the file's size: without it there is nothing to read.
    int rc = size_known ? cfb_open(&s->reader, f, s->file_size, ctx) : ARCERR_READ;
    if (rc != ARCERR_OK) {
        cfb_close(&s->reader);
        *status = rc;
        host_free(s->copy_buf, ctx);
        host_free(s, ctx);
        return nullptr;
    }
    return s;
}

void msi_close(msi_state_t** state, host_ctx_t* ctx) {
    if (!*state) return;
    msi_state_t* s = *state;
    cfb_closedir(&s->reader, s->dir);
    cfb_close(&s->reader);
    host_free(s->copy_buf, ctx);
    host_free(s, ctx);
    *state = nullptr;
}

int msi_first_entry(msi_state_t* s, msi_entry_info_t** out) {
    if (s->dir) return ARCERR_BAD_HANDLE;
    *out = nullptr;
    if (int rc = cfb_opendir(&s->reader, "/", &s->dir)) return rc;
    if (!s->dir) return ARCERR_OK;  // an empty package
    s->counter = 0;
    msi_entry_info_fill(s, s->dir);
    *out = &s->entry;
    return ARCERR_OK;
}

int msi_next_entry(msi_state_t* s, msi_entry_info_t** out) {
    if (!s || !s->dir) return ARCERR_BAD_HANDLE;
    *out = nullptr;
    if (!cfb_readdir(s->dir)) return ARCERR_OK;  // past the last entry
    ++s->counter;
    msi_entry_info_fill(s, s->dir);
    *out = &s->entry;
    return ARCERR_OK;
}

int msi_entry_is_listed(const msi_entry_info_t* e) {
    return e && e->kind == MSI_KIND_STREAM && name_is_member(e->name) ? 1 : 0;
}

uint32_t msi_fill_member(const msi_entry_info_t* e, arc_member_t* m) {
    size_t n = strnlen(e->name, ARC_NAME_MAX - 1);
    std::memcpy(m->name, e->name, n);
    m->name[n] = 0;
    m->converted = {m->name, static_cast<uint32_t>(n), "ASCII"};
    m->kind = e->kind == MSI_KIND_STREAM ? ARCKIND_FILE : ARCKIND_DIR;
    m->size = m->packed = e->size;
    m->flags = ARCFLAG_STORED;
    m->offset = 0;
    m->crc = 0;
    m->fmt_value = e->number | (e->size_invalid ? kInvalidBit : 0) | (e->entry_damaged ? kDamagedBit : 0);
    return static_cast<uint32_t>(n);
}

int msi_copy_stream(msi_state_t* s, const msi_entry_info_t* e, host_file_t* out, host_ctx_t* ctx) {
    cfb_stream_t* st = nullptr;
    if (int rc = cfb_stream_open_entry(&s->reader, s->dir, &st)) return rc;
    int status = ARCERR_OK;
    for (uint64_t remaining = e->size; remaining;) {
        uint32_t chunk = remaining < MSI_COPY_CHUNK ? static_cast<uint32_t>(remaining) : MSI_COPY_CHUNK;
        uint32_t got = cfb_stream_read(st, s->copy_buf, chunk);
        // The bytes that could be read are written before a short stream is
        // reported; the copy stops at the first failure.
        if (got) {
            status = arc_write_charged(out, s->copy_buf, got, &ctx->progress, 0, ctx);
            if (status != ARCERR_OK) break;
        }
        if (got != chunk) {
            status = ARCERR_UNEXPECTED_EOF;
            break;
        }
        remaining -= chunk;
    }
    // Read whole, but through a chain that does not fit the stream's size.
    if (status == ARCERR_OK && st->chain_bad) status = ARCERR_BAD_DATA;
    cfb_stream_close(st);
    return status;
}

namespace {

// The stream's bytes, then the damage its entry carried, if any.
int copy_and_judge(msi_state_t* s, const msi_entry_info_t* e, host_file_t* out, host_ctx_t* ctx) {
    const int status = msi_copy_stream(s, e, out, ctx);
    return status == ARCERR_OK && e->entry_damaged ? ARCERR_BAD_HEADER : status;
}

}  // namespace

int msi_extract_entry(msi_state_t* s, const msi_entry_info_t* e, host_file_t* f, host_file_t* out,
                      host_ctx_t* ctx) {
    if (e->size_invalid) return ARCERR_BAD_HEADER;
    if (e->kind != MSI_KIND_STREAM) return ARCERR_OK;
    if (e->size == 0) return e->entry_damaged ? ARCERR_BAD_HEADER : ARCERR_OK;
    if (s->dir && e->number == s->counter) return copy_and_judge(s, e, out, ctx);

    // The entry is no longer the current one: walk to it on a state of its own.
    int status = ARCERR_OK;
    msi_state_t* p = msi_open(f, s->file_size, true, &status, ctx);
    if (!p) return status;
    // The chains are judged by the claims of the listing's reader: made once
    // per file, not once per member reached this way.
    int rc = cfb_share_claims(&s->reader, &p->reader);
    if (rc == ARCERR_OK) rc = cfb_opendir(&p->reader, "/", &p->dir);
    // A root without entries, or with fewer than the number: no such member.
    if (rc == ARCERR_OK && !p->dir) rc = ARCERR_BAD_HANDLE;
    if (rc != ARCERR_OK) {
        status = rc;
    } else {
        p->counter = 0;
        msi_entry_info_fill(p, p->dir);
        for (uint32_t k = 0; k < e->number && status == ARCERR_OK; ++k) {
            if (!cfb_readdir(p->dir)) {
                status = ARCERR_BAD_HANDLE;
                break;
            }
            ++p->counter;
            msi_entry_info_fill(p, p->dir);
        }
        if (status == ARCERR_OK) {
            if (!msi_entry_is_listed(&p->entry))
                status = ARCERR_BAD_HANDLE;
            else if (p->entry.size_invalid)
                status = ARCERR_BAD_HEADER;
            else if (p->entry.size >= 1)
                status = copy_and_judge(p, &p->entry, out, ctx);
        }
    }
    msi_close(&p, ctx);
    return status;
}

int msi_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    if (m->kind != ARCKIND_FILE) return ARCERR_OK;
    // An extraction may come before any listing: it opens the store itself.
    if (!h->state) {
        int open_status = ARCERR_OK;
        h->state = msi_open(h->file, h->size, h->size_known, &open_status, &h->ctx);
        if (!h->state) return open_status;
    }
    msi_entry_info_t e{};
    e.kind = MSI_KIND_STREAM;
    e.size = m->size;
    e.size_invalid = (m->fmt_value & kInvalidBit) ? 1 : 0;
    e.entry_damaged = (m->fmt_value & kDamagedBit) ? 1 : 0;
    e.number = static_cast<uint32_t>(m->fmt_value);
    return msi_extract_entry(static_cast<msi_state_t*>(h->state), &e, h->file, out, &h->ctx);
}

namespace {

// The listing step: a new state on the first member, then one root entry
// after another until one is a member.
int msi_list(arc_handle_t* h, arc_member_t* m, int first) {
    arc_status_t* st = h->status;
    st->last_error = 0;
    host_ctx_t* ctx = &h->ctx;
    auto** state = reinterpret_cast<msi_state_t**>(&h->state);
    msi_entry_info_t* e = nullptr;
    int status;
    if (first || arc_listing_at_start(h)) {
        msi_close(state, ctx);
        int open_status = ARCERR_OK;
        *state = msi_open(h->file, h->size, h->size_known, &open_status, ctx);
        if (!*state) {
            st->last_error = open_status;
            return 0;
        }
        status = msi_first_entry(*state, &e);
    } else {
        status = msi_next_entry(*state, &e);
    }
    for (;;) {
        if (status != ARCERR_OK) {
            st->last_error = status;
            return 0;
        }
        if (!e) {
            // A directory cut short lists what it held and then says so.
            if ((*state)->reader.dir_cut) st->last_error = ARCERR_BAD_DATA;
            return 0;
        }
        if (msi_entry_is_listed(e)) {
            msi_fill_member(e, m);
            return 1;
        }
        status = msi_next_entry(*state, &e);
    }
}

void msi_format_free(arc_handle_t* h) {
    msi_close(reinterpret_cast<msi_state_t**>(&h->state), &h->ctx);
}

}  // namespace

const arc_format_t arc_format_msi = {
    .free = msi_format_free,
    .next_entry = msi_list,
    .extract = msi_extract,
};
