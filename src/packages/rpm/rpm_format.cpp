#include "packages/rpm/rpm.h"

#include <cstring>

#include "core/format.h"
#include "core/formats.h"
#include "core/input.h"
#include "abi.h"
#include "core/paths.h"
#include "core/output.h"
#include "archives/bzip2/bz2_probe.h"
#include "archives/gzip/gzip_probe.h"
#include "packages/rpm/rpm_probe.h"
#include "util/host_mem.h"
#include "util/names.h"

namespace {

constexpr uint64_t kLeadSize = RPM_LEAD_SIZE;
constexpr uint32_t kMaxEntries = 1000;
constexpr uint64_t kMaxStore = 32768;
constexpr uint64_t kNameField = 1024;
// The lead's magic, and the magic opening each header's 16-byte intro.
constexpr uint8_t kLeadMagic[4] = {0xED, 0xAB, 0xEE, 0xDB};
constexpr uint8_t kHeaderMagic[3] = {0x8E, 0xAD, 0xE8};

}  // namespace

int rpm_header_signature_at(const uint8_t* p, uint64_t rem) {
    return rem >= sizeof kHeaderMagic && std::memcmp(p, kHeaderMagic, sizeof kHeaderMagic) == 0;
}

ProbeAnswer rpm_probe_at(const uint8_t* p, uint64_t rem) {
    // The header's magic and the version byte behind it.
    constexpr uint64_t kHeaderLead = sizeof kHeaderMagic + 1;
    const ProbeAnswer lead = probe_bytes(p, rem, 0, kLeadMagic, sizeof kLeadMagic);
    if (lead != ProbeAnswer::Yes) return lead;
    if (rem < kLeadSize + kHeaderLead) return ProbeAnswer::NeedMore;
    return probe_answer(rpm_header_signature_at(p + kLeadSize, rem - kLeadSize));
}

int rpm_read_header(rpm_header_t* h, host_file_t* f, uint64_t pos, host_ctx_t* ctx) {
    uint8_t b[16];
    if (!arc_read_exact(f, pos, b, 16, ctx)) return ARCERR_BAD_HEADER;
    ByteCursor c(b, sizeof b);
    const uint8_t* magic = c.view(3);
    if (!rpm_header_signature_at(magic, 3)) return ARCERR_BAD_HEADER;
    std::memcpy(h->magic, magic, 3);
    h->version = static_cast<uint8_t>(c.u8());
    h->reserved = c.u32be();
    h->index_count = c.u32be();
    h->data_size = c.u32be();
    return h->version == 1 ? ARCERR_OK : ARCERR_BAD_HEADER;
}

int rpm_read_index(rpm_header_t* h, host_file_t* f, uint64_t pos, host_ctx_t* ctx) {
    uint32_t n = h->index_count < kMaxEntries ? h->index_count : kMaxEntries;
    if (n == 0) return ARCERR_BAD_HEADER;
    HostBuf raw(ctx);
    uint64_t bytes = uint64_t{n} * 16;
    if (!raw.alloc(bytes)) return ARCERR_NO_MEMORY;
    if (!arc_read_exact(f, pos, raw.data(), bytes, ctx)) return ARCERR_BAD_HEADER;
    auto* e = static_cast<rpm_entry_t*>(host_calloc(n, sizeof(rpm_entry_t), ctx));
    if (!e) return ARCERR_NO_MEMORY;
    ByteCursor c(raw.data(), bytes);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t tag = c.u32be(), type = c.u32be(), offset = c.u32be(), count = c.u32be();
        e[i] = {tag, type, offset, count};
    }
    host_free(h->entries, ctx);
    h->entries = e;
    h->entries_read = n;
    return ARCERR_OK;
}

void rpm_free(rpm_header_t* h, host_ctx_t* ctx) {
    if (!h) return;
    host_free(h->entries, ctx);
    host_free(h->store, ctx);
    h->entries = nullptr;
    h->store = nullptr;
    h->entries_read = 0;
}

int rpm_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    if (m->kind != ARCKIND_FILE) return 0;
    // The checks the listing found; none when the member was not listed here.
    const auto* st = static_cast<const rpm_state_t*>(h->state);
    const rpm_checks_t none{};
    return rpm_copy_payload(out, h->file, m->offset, m->size, st ? &st->checks : &none, &h->ctx);
}

namespace {

// The tags that name the payload, taken from the store.
struct PayloadNames {
    char source[1012];
    char format[6];
    char compressor[6];
};

// Copies the string at a store offset, bounded by the store bytes read and by
// the field: a string without its NUL must not lead the read past the store.
void take_string(const uint8_t* store, uint64_t store_len, uint32_t off, char* out, uint64_t max) {
    uint64_t n = str_nlen(store + off, store_len - off);
    if (n > max) n = max;
    std::memcpy(out, store + off, n);
    out[n] = 0;
}

void collect_names(const rpm_header_t& hd, uint64_t store_len, PayloadNames* pn) {
    for (uint32_t i = 0; i < hd.entries_read; ++i) {
        const rpm_entry_t& e = hd.entries[i];
        if (e.tag > RPM_TAG_PAYLOADCOMPRESSOR) break;
        if (e.type != RPM_TYPE_STRING || e.offset >= store_len) continue;
        if (e.tag == RPM_TAG_PAYLOADCOMPRESSOR)
            take_string(hd.store, store_len, e.offset, pn->compressor, 5);
        else if (e.tag == RPM_TAG_PAYLOADFORMAT)
            take_string(hd.store, store_len, e.offset, pn->format, 5);
        else if (e.tag == RPM_TAG_SOURCERPM)
            take_string(hd.store, store_len, e.offset, pn->source, 1011);
    }
}

bool ends_rpm(const char* s, uint64_t n) {
    if (n < 4) return false;
    const char* t = s + n - 3;
    return (t[0] | 0x20) == 'r' && (t[1] | 0x20) == 'p' && (t[2] | 0x20) == 'm';
}

// Appends text, keeping the name within its 1024-byte field.
void append(char* name, const char* text) {
    uint64_t n = std::strlen(name);
    uint64_t k = std::strlen(text);
    if (k > kNameField - 1 - n) k = kNameField - 1 - n;
    std::memcpy(name + n, text, k);
    name[n + k] = 0;
}

void append_dot(char* name) {
    uint64_t n = std::strlen(name);
    if (n < kNameField - 1 && (n == 0 || name[n - 1] != '.')) append(name, ".");
}

void append_compressor(char* name, const char* comp) {
    append_dot(name);
    uint64_t n = std::strlen(name);
    if (std::strcmp(comp, "bzip2") == 0) {
        if (n <= 1020) append(name, "bz2");
    } else if (std::strcmp(comp, "gzip") == 0) {
        if (n <= 1021) append(name, "gz");
    } else if (kNameField - n >= 3) {
        append(name, comp);
    }
}

// Names the payload (see rpm.h); false when the member keeps an empty name.
bool name_payload(arc_handle_t* h, const PayloadNames& pn, uint64_t data_offset, char* name) {
    name[0] = 0;
    if (pn.source[0]) {
        append(name, pn.source);
    } else {
        const char* arc = h->status->name;
        if (!arc) return false;
        append(name, path_basename(arc));
    }
    uint64_t n = std::strlen(name);
    if (ends_rpm(name, n)) name[n - 3] = 0;
    if (pn.format[0]) {
        if (name[0]) {
            n = std::strlen(name);
            if (n <= kNameField - 2 && name[n - 1] != '.') append(name, ".");
            append(name, pn.format);
        } else {
            append(name, pn.format);
        }
    }
    if (pn.compressor[0]) {
        append_compressor(name, pn.compressor);
        return true;
    }
    uint8_t magic[6] = {};
    if (arc_read_exact(h->file, data_offset, magic, 6, &h->ctx)) {
        if (gzip_probe_at(magic, sizeof magic) == ProbeAnswer::Yes)
            append_compressor(name, "gzip");
        else if (bzip2_signature_at(magic, sizeof magic))
            append_compressor(name, "bzip2");
    }
    return true;
}

// The main header, found where the signature header ends (or, as rpm pads
// the signature's store to 8 bytes, at its magic's first byte a little
// further on): its intro and index read, the first kMaxStore bytes of its
// store held for the names; *at is where it begins, *store_at where its
// store does. ARCERR_BAD_HEADER when it cannot be read; ARCERR_NO_MEMORY.
int read_main_header(host_file_t* f, uint64_t sig_end, rpm_header_t* main, uint64_t* at, uint64_t* store_at,
                     uint64_t* held, host_ctx_t* ctx) {
    uint64_t p = sig_end;
    // Where the index is read: after the main header, or after the 16 bytes
    // looked at when no header was found there.
    if (rpm_read_header(main, f, p, ctx) != ARCERR_OK) {
        uint8_t b[16];
        if (!arc_read_exact(f, p, b, 16, ctx)) return ARCERR_BAD_HEADER;
        uint64_t k = 1;
        while (k < 16 && b[k] != kHeaderMagic[0]) ++k;
        if (k < 16) {
            p += k;
            if (rpm_read_header(main, f, p, ctx) != ARCERR_OK) return ARCERR_BAD_HEADER;
        }
    }
    if (int rc = rpm_read_index(main, f, p + 16, ctx)) return rc;
    *at = p;
    *store_at = p + 16 + 16 * uint64_t{main->index_count};
    *held = main->data_size < kMaxStore ? main->data_size : kMaxStore;
    if (*held) {
        main->store = static_cast<uint8_t*>(host_malloc(*held, ctx));
        if (!main->store) return ARCERR_NO_MEMORY;
        if (!arc_read_exact(f, *store_at, main->store, *held, ctx)) return ARCERR_BAD_HEADER;
    }
    return ARCERR_OK;
}

// The headers' verdict, for the listing's end: a main header that fails a
// digest of it (ARCERR_HEADER_CRC), then a check whose entry a failed read
// left unread (ARCERR_READ), then one whose entry is damaged
// (ARCERR_BAD_HEADER, rpm.h), then a signature header laid out otherwise than
// rpm requires (ARCERR_BAD_FORMAT).
int headers_verdict(int header_rc, const rpm_checks_t& c, bool sig_sound) {
    if (header_rc != ARCERR_OK) return header_rc;
    if (c.unread) return ARCERR_READ;
    if (c.damaged) return ARCERR_BAD_HEADER;
    return sig_sound ? ARCERR_OK : ARCERR_BAD_FORMAT;
}

// The one-member builder: the package's only member comes from the call that
// starts a listing; every other call ends it, with the headers' verdict.
// The reads leave the file past the lead, never at 0.
//
// The detector took the file as RPM: headers that cannot be read make a
// damaged package, and the listing ends with ARCERR_BAD_HEADER rather than
// with no member and 0. Headers that fail a check still give the member (the
// payload has digests of its own, compared on extraction), and the listing
// ends with their verdict (headers_verdict).
int rpm_list(arc_handle_t* h, arc_member_t* m, int first) {
    host_ctx_t* ctx = &h->ctx;
    host_file_t* f = h->file;
    auto* st = static_cast<rpm_state_t*>(h->state);
    if (!first && !arc_listing_at_start(h)) {
        h->status->last_error = st ? st->end_status : ARCERR_OK;
        return 0;
    }
    // A failed listing stays failed for the calls after it.
    const auto fail = [h, &st](int rc) {
        h->status->last_error = rc;
        if (st) st->end_status = rc;
        return 0;
    };
    if (!st) {
        st = static_cast<rpm_state_t*>(host_calloc(1, sizeof(rpm_state_t), ctx));
        if (!st) return fail(ARCERR_NO_MEMORY);
        h->state = st;
    }
    *st = rpm_state_t{};
    HostBuf work(ctx);
    if (!work.alloc(sizeof(PayloadNames), true)) return fail(ARCERR_NO_MEMORY);
    auto* pn = reinterpret_cast<PayloadNames*>(work.data());
    arc_handle_t* owner = m->owner;
    std::memset(m, 0, sizeof *m);
    m->owner = owner;
    const uint64_t file_size = h->size;  // 0 when the host could not tell it
    m->packed = file_size;

    uint64_t sig_end = 0;
    bool sig_sound = true;
    if (int rc = rpm_read_signature(f, &sig_end, &sig_sound, &st->checks, ctx)) return fail(rc);
    RpmHeaderHold hold(ctx);
    rpm_header_t& main = hold.hd;
    uint64_t p = 0, store_at = 0, held = 0;
    if (int rc = read_main_header(f, sig_end, &main, &p, &store_at, &held, ctx)) return fail(rc);
    const uint64_t data_offset = store_at + main.data_size;
    // A main header that runs past the end of the file is cut.
    if (data_offset > file_size) return fail(ARCERR_BAD_HEADER);
    const int header_rc = rpm_check_header(f, p, data_offset, &st->checks, ctx);
    if (header_rc != ARCERR_OK && header_rc != ARCERR_HEADER_CRC) return fail(header_rc);
    rpm_payload_check(f, &main, store_at, &st->checks, ctx);
    // A check whose entry cannot be read leaves what it covers unchecked:
    // the package is damaged (rpmkeys -K: "DIGESTS NOT OK"), though the
    // member is still given.
    st->end_status = headers_verdict(header_rc, st->checks, sig_sound);

    // The payload runs to the end of the file; a package cut short of the
    // size its signature gives lists the payload at that size, so that its
    // extraction is told short, and the listing ends with the cut.
    uint64_t end = file_size;
    const uint64_t signed_size = st->checks.signed_size;
    if (signed_size && signed_size <= UINT64_MAX - p && p + signed_size > end) {
        end = p + signed_size;
        if (st->end_status == ARCERR_OK) st->end_status = ARCERR_UNEXPECTED_EOF;
    }
    m->kind = ARCKIND_FILE;
    m->offset = data_offset;
    m->size = end - data_offset;
    collect_names(main, held, pn);
    name_payload(h, *pn, data_offset, m->name);
    h->status->last_error = ARCERR_OK;
    return 1;
}

}  // namespace

const arc_format_t arc_format_rpm = {
    .free = arc_state_free,
    .next_entry = rpm_list,
    .extract = rpm_extract,
};
