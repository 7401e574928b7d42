// Opening an Inno Setup installer.
//
// The loader's offset table says where the setup program, the setup data
// and the file data lie. Old loaders point at it from file offset 0x30
// ("Inno", the table offset, its complement); newer ones keep it in the
// RT_RCDATA resource 11111. The setup data is the 64-byte version string,
// then two header blocks: the records (setup header, kinds 1..8, 10..16 and
// embedded blobs), then the data locations (kind 9).
#include <cstring>

#include "core/input.h"
#include "installers/inno/inno_probe.h"
#include "installers/inno/inno.h"
#include "installers/inno/inno_layouts.h"
#include "installers/inno/inno_loader_ref.h"
#include "abi.h"
#include "installers/inno/inno_version_table.h"
#include "installers/inno/inno_versions.h"
#include "util/byte_view.h"
#include "util/pe_image.h"
#include "util/pe_resources.h"

namespace {

constexpr uint32_t kRcData = 10;
constexpr uint8_t kResSig[12] = {'r', 'D', 'l', 'P', 't', 'S', 0xCD, 0xE6, 0xD7, 0x7B, 0x0B, 0x2A};
constexpr uint8_t kOldSigTail[4] = {0x87, 0x65, 0x56, 0x78};

// "rDlPtS": the six bytes every form of the loader's offset table opens with.
bool offset_table_tag(const uint8_t* t) { return std::memcmp(t, kResSig, 6) == 0; }

// The method of the header blocks; indices past the table never get here.
uint32_t block_method(uint32_t v) {
    const inno_version_row_t* r = inno_version_row(v);
    return r ? uint32_t(r->header_method) : uint32_t(INNO_METHOD_LZMA);
}

int old_table(inno_state_t* st, host_file_t* f, uint64_t size, const inno_loader_ref_t& ref, host_ctx_t* ctx) {
    if (!inno_loader_ref_sound(ref)) return ARCERR_BAD_FORMAT;
    uint64_t at = ref.table_at;
    if (at > size) return ARCERR_UNEXPECTED_EOF;
    uint8_t t[44];
    if (!arc_read_exact(f, at, t, 12, ctx)) return ARCERR_READ;
    if (!offset_table_tag(t) || t[6] != '0' || std::memcmp(t + 8, kOldSigTail, 4) != 0) return ARCERR_OK;
    uint8_t form = t[7];
    uint32_t more = (form == '2' || form == '6') ? 32 : (form == '4' || form == '5' || form == '7') ? 28 : 0;
    if (!more) return ARCERR_OK;
    if (!arc_read_exact(f, at + 12, t + 12, more, ctx)) return ARCERR_READ;
    // Behind the 12-byte signature: a u32 the reader does not use, then the
    // offsets and sizes in an order that the form's digit picks.
    ByteCursor c(t + 16, more - 4);
    st->program_offset = c.u32le();
    if (form == '7') {
        st->program_size = c.u32le();
        c.skip(4);
        st->setup_offset = c.u32le();
        st->data_offset = c.u32le();
        return ARCERR_OK;
    }
    st->program_packed = c.u32le();
    st->program_size = c.u32le();
    if (form == '2') c.skip(4);
    c.skip(4);
    st->setup_offset = c.u32le();
    st->data_offset = c.u32le();
    return c.ok() ? ARCERR_OK : ARCERR_BAD_FORMAT;
}

int resource_table(inno_state_t* st, host_file_t* f, uint64_t size, host_ctx_t* ctx) {
    // The image parser reads any file that is no PE image as a DOS program
    // without sections; such a file has no resources to hold the table, and
    // the open goes on to look for the setup data at offset 0.
    pe_info_t* pe = nullptr;
    const int parsed = pe_parse(&pe, f, size, true, ctx);
    if (parsed != 0 || pe->section_count == 0) {
        pe_free(pe, ctx);
        return parsed == PE_NO_MEMORY ? ARCERR_NO_MEMORY : ARCERR_OK;
    }
    pe_res_t* r = nullptr;
    int rc = pe_res_open(&r, f, pe, ctx);
    // A tree with pieces the walk passed over is no loader's.
    if (rc == ARCERR_OK && r->damage) rc = r->damage;
    pe_res_loc_t loc{};
    // Resources the walk could not have the memory for are no missing table.
    if (rc != ARCERR_NO_MEMORY && (rc != ARCERR_OK || pe_res_find(r, 11111, kRcData, &loc) != 0))
        rc = ARCERR_BAD_FORMAT;
    else if (rc == ARCERR_OK && loc.offset > size) rc = ARCERR_UNEXPECTED_EOF;
    else if (rc == ARCERR_OK && (loc.size < 40 || loc.size > 64)) rc = ARCERR_BAD_FORMAT;
    uint8_t t[64];
    if (rc == ARCERR_OK && (!arc_read_exact(f, loc.offset, t, loc.size, ctx) || std::memcmp(t, kResSig, 12) != 0))
        rc = ARCERR_BAD_FORMAT;
    if (rc == ARCERR_OK) {
        // The 64-byte table of 6.5 on holds 64-bit offsets.
        ByteCursor c(t, loc.size);
        if (loc.size == 64) {
            c.seek(24);
            st->program_offset = c.u64le();
            st->program_size = c.u32le();
            c.seek(40);
            st->setup_offset = c.u64le();
            st->data_offset = c.u64le();
        } else {
            c.seek(20);
            st->program_offset = c.u32le();
            st->program_size = c.u32le();
            c.skip(4);
            st->setup_offset = c.u32le();
            st->data_offset = c.u32le();
        }
        pe_res_loc_t info{};
        if (pe_res_find(r, 11, kRcData, &info) == 0) {
            st->package_info_offset = info.offset;
            st->package_info_size = info.size;
        }
    }
    pe_res_close(r, ctx);
    pe_free(pe, ctx);
    return rc;
}

// A loader built as Unicode names a "SetupLdr_D2009" unit in its package
// information (resource 11): flags, the count of required packages and each
// as a byte and a name, then the count of contained units and each as two
// bytes and a name.
bool unicode_loader(inno_state_t* st, host_file_t* f, host_ctx_t* ctx) {
    uint64_t n = st->package_info_size < 2048 ? st->package_info_size : 2048;
    uint8_t b[2048];
    bool found = false;
    if (n >= 8 && arc_read_exact(f, st->package_info_offset, b, n, ctx)) {
        uint64_t at = 4;
        ByteCursor c(b, n);
        c.seek(at);
        const int32_t first = int32_t(c.u32le());
        at += 4;
        bool ok = first >= 0;
        for (int32_t i = 0; ok && i < first; ++i) {
            at += 1;
            while (at < n && b[at]) ++at;
            if (at >= n) ok = false;
            ++at;
        }
        if (ok && at + 4 <= n) {
            c.seek(at);
            const int32_t second = int32_t(c.u32le());
            at += 4;
            for (int32_t i = 0; second > 0 && i < second && at + 2 < n; ++i) {
                at += 2;
                uint64_t start = at;
                while (at < n && b[at]) ++at;
                if (at >= n) break;
                if (at - start >= 14 && std::memcmp(b + start, "SetupLdr_D2009", 14) == 0) {
                    found = true;
                    break;
                }
                ++at;
            }
        }
    }
    return found;
}

int skip_header_strings(inno_block_t* b, uint32_t v, uint64_t fixed) {
    uint32_t s, a;
    uint64_t fx;
    if (!inno_layout_k0(v, &s, &a, &fx)) return ARCERR_BAD_HANDLE;
    return inno_skip_record(b, s, a, fixed);
}

}  // namespace

namespace {

// The fields of a setup header that a Unicode layout of 5.5.0 to 6.0.2 keeps
// at the start of its fixed bytes, read to tell those layouts apart: 128
// bytes, inside the fixed bytes of each of them.
constexpr uint32_t kHeaderProbeBytes = 128;
// More languages than one installer is taken to hold.
constexpr uint32_t kMostLanguages = 64;
// The u32 behind the counts of kinds 8 to 16 and the minimum Windows 9x
// version: the minimum Windows NT version, its major number in the top byte.
// The probe takes an installer of these releases to need Windows 2000 (5.0)
// or later, so the top byte is above 4.
constexpr uint32_t kNtVersionAt = 68;
constexpr uint32_t kNtMajorBefore2000 = 4;  // NT 4.0

// The layouts that an ambiguous row's header probe may choose.
bool header_probed(uint32_t v) {
    for (uint32_t i = 0; i <= INNO_VERSION_MAX; ++i) {
        const inno_version_row_t* r = inno_version_row(i);
        if (r->settle == INNO_SETTLE_HEADER_PROBE && v && (r->settle_to[0] == v || r->settle_to[1] == v))
            return true;
    }
    return false;
}

}  // namespace

int inno_probe_header(uint32_t v, inno_block_t* b, uint8_t* buf, int* status) {
    *status = ARCERR_OK;
    if (!header_probed(v)) return 0;
    const inno_version_row_t* row = inno_version_row(v);
    *status = skip_header_strings(b, v, 0);
    if (*status != ARCERR_OK) return 0;
    *status = inno_block_read(b, buf, kHeaderProbeBytes);
    if (*status != ARCERR_OK) return 0;
    // The languages are counted; every data location serves at least one
    // file entry, so there are files and no more locations than files.
    ByteCursor h(buf, kHeaderProbeBytes);
    h.seek(row->count_at[0]);
    const uint32_t languages = h.u32le();
    h.seek(row->k8_at);
    const uint32_t files = h.u32le(), locations = h.u32le();
    h.seek(kNtVersionAt);
    const uint32_t nt_version = h.u32le();
    return languages >= 1 && languages <= kMostLanguages && files && locations && locations <= files &&
           (nt_version >> 24) > kNtMajorBefore2000;
}

namespace {

// Settling a version index whose string several layouts share. Each probe
// reads the start of the setup header (the block is at its start) where the
// string's own layout and the other one (the row's settle_to) differ, and
// takes the other layout only when the bytes fit it. Read and skip failures
// fail the open in the first two probes and keep the string's own layout in
// the next two.

// The strings of a language record, whatever the layout, are names and
// codes: a longer one means the bytes are no such record.
constexpr uint32_t kLongestLanguageString = 99;
// 3.0.4's header, whose string 3.0.3 installers may carry, has a flag byte
// (0 or 1) here; 3.0.3's header is one fixed byte shorter.
constexpr uint32_t kFlagAt304 = 132;

// 3.0.3 or 3.0.4 (INNO_SETTLE_LONGER_HEADER): read as 3.0.4, the header's
// strings, its flag byte and the rest of its fixed bytes, then the lengths of
// the first language record's strings, which follows the header in these
// versions. 3.0.3's own header ends a byte earlier, so the first length read
// so takes in the first character of the language's name, which no real
// record leaves empty, and comes out large.
int settle_longer_header(inno_state_t* st, inno_block_t* b, const inno_version_row_t& row, uint8_t* buf) {
    const uint32_t to = row.settle_to[0];
    uint32_t s, a, ls, la;
    uint64_t fixed, lf;
    if (!inno_layout_k0(to, &s, &a, &fixed) || !inno_layout_k1(to, &ls, &la, &lf) ||
        fixed <= kFlagAt304)
        return ARCERR_BAD_HANDLE;
    int rc = inno_skip_record(b, s, a, kFlagAt304);
    if (rc == ARCERR_OK) rc = inno_block_read(b, buf, 1);
    if (rc != ARCERR_OK) return rc;
    if (buf[0] > 1) return ARCERR_OK;
    if ((rc = inno_block_skip(b, fixed - kFlagAt304 - 1)) != ARCERR_OK) return rc;
    for (uint32_t i = 0; i < ls; ++i) {
        uint32_t len = 0;
        if ((rc = inno_block_read_u32(b, &len)) != ARCERR_OK) return rc;
        if (len > kLongestLanguageString) return ARCERR_OK;
        if ((rc = inno_block_skip(b, len)) != ARCERR_OK) return rc;
    }
    st->version = to;
    return ARCERR_OK;
}

// More records of one kind than any installer is taken to hold.
constexpr uint32_t kMostRecordsOfAKind = 1000;

// 4.2.3 or 4.2.4 (INNO_SETTLE_ADDED_STRINGS): 4.2.4's header has more
// strings. Read past 4.2.3's strings, 4.2.4 shows first its added strings, at
// least their u32 lengths (zero when empty), where 4.2.3 keeps the low half of
// its lead-byte set (bytes below 0x80 are never lead bytes, so zero); then
// 4.2.4's lead bytes (all zero in a build without a multi-byte code page),
// where 4.2.3 has the rest of its lead bytes and its first counts, the
// language count at least 1; then 4.2.4's counts of kinds 1 to 16, all small,
// where 4.2.3 has its later counts and the fields behind them, which the
// probe takes to hold a larger value.
int settle_added_strings(inno_state_t* st, inno_block_t* b, const inno_version_row_t& row, uint8_t* buf,
                         size_t buf_size) {
    const uint32_t to = row.settle_to[0];
    const inno_version_row_t* other = inno_version_row(to);
    uint32_t s, a, ts, ta;
    uint64_t fixed, tf;
    if (!other || !inno_layout_k0(row.index, &s, &a, &fixed) ||
        !inno_layout_k0(to, &ts, &ta, &tf) || ts < s || other->count_at[0] == INNO_NOT_HELD)
        return ARCERR_BAD_HANDLE;
    const uint32_t added = 4 * (ts - s);  // the u32 length of each added string
    const uint32_t counts = added + other->count_at[0];
    const uint32_t n = counts + 4 * INNO_KIND_LAST;
    if (n > buf_size || added + other->lead > counts) return ARCERR_BAD_HANDLE;
    int rc = inno_skip_record(b, s, a, 0);
    if (rc == ARCERR_OK) rc = inno_block_read(b, buf, n);
    if (rc != ARCERR_OK) return rc;
    bool any = false, zero = true, small = true;
    for (uint32_t i = 0; i < added; ++i) any |= buf[i] != 0;
    for (uint32_t i = added; i < added + other->lead; ++i) zero &= buf[i] == 0;
    ByteCursor words(buf, n);
    words.seek(counts);
    for (uint32_t k = 0; k < INNO_KIND_LAST; ++k) small &= words.u32le() <= kMostRecordsOfAKind;
    if (any || zero || small) st->version = to;
    return ARCERR_OK;
}

// 5.4.2 or 5.4.3 (INNO_SETTLE_NAME_AT_START): past the header's strings,
// 5.4.2's fixed bytes open with its lead-byte set, whose first bytes (the
// control characters) are never set, so its first u32 is 0. The probe takes
// the other layout where they hold one byte and then a short name of ASCII
// letters behind its u32 length, the first u32 at least kLeastFirstWord.
constexpr uint32_t kLeastFirstWord = 1001;
constexpr uint32_t kNameLengthAt = 1;
constexpr uint32_t kShortestName = 2, kLongestName = 31;

int settle_name_at_start(inno_state_t* st, inno_block_t* b, const inno_version_row_t& row, uint8_t* buf) {
    const uint32_t head = kNameLengthAt + 4;
    if (skip_header_strings(b, row.index, 0) != ARCERR_OK || inno_block_read(b, buf, head) != ARCERR_OK) return ARCERR_OK;
    ByteCursor c(buf, head);
    const uint32_t first = c.u32le();
    c.seek(kNameLengthAt);
    const uint32_t n = c.u32le();
    if (first < kLeastFirstWord || n < kShortestName || n > kLongestName || inno_block_read(b, buf, n) != ARCERR_OK)
        return ARCERR_OK;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t lower = buf[i] | 0x20;  // ASCII letters fold to lower case
        if (lower < 'a' || lower > 'z') return ARCERR_OK;
    }
    st->version = row.settle_to[0];
    return ARCERR_OK;
}

// 5.5.0 to 5.5.5 (INNO_SETTLE_LANGUAGE_NAME): the other layout's header is
// one fixed byte longer. Both keep a flag byte (0 or 1) at kFlagAt550; past
// the string's own header, the other one's last byte and then the u32 length
// of the first language record's first string, the language's name, whose
// length must be one the probe knows language names to have.
constexpr uint32_t kFlagAt550 = 186;
constexpr uint32_t kLanguageNameLengths[] = {2, 3, 7, 11, 13};

int settle_language_name(inno_state_t* st, inno_block_t* b, const inno_version_row_t& row, uint8_t* buf) {
    const uint32_t to = row.settle_to[0];
    uint32_t s, a, ts, ta;
    uint64_t fixed, tf;
    if (!inno_layout_k0(row.index, &s, &a, &fixed) || !inno_layout_k0(to, &ts, &ta, &tf) ||
        fixed <= kFlagAt550 || tf <= fixed)
        return ARCERR_OK;
    const uint32_t longer = uint32_t(tf - fixed);  // the other header's bytes past this one's
    if (inno_skip_record(b, s, a, kFlagAt550) != ARCERR_OK || inno_block_read(b, buf, fixed - kFlagAt550) != ARCERR_OK ||
        buf[0] > 1 || inno_block_read(b, buf, longer + 4) != ARCERR_OK)
        return ARCERR_OK;
    ByteCursor c(buf, longer + 4);
    c.skip(longer);
    const uint32_t name = c.u32le();
    for (uint32_t len : kLanguageNameLengths)
        if (name == len) st->version = to;
    return ARCERR_OK;
}

// The header probes (INNO_SETTLE_HEADER_PROBE), each on a fresh block from the
// start of the header: the first layout whose header is plausible wins.
int settle_by_header_probe(inno_state_t* st, const inno_version_row_t& row, host_file_t* f, uint64_t after_version,
                           uint8_t* buf, host_ctx_t* ctx) {
    if (after_version > INNO_FARTHEST_BLOCK) return ARCERR_MALFORMED_HEADER;
    for (uint32_t t : row.settle_to) {
        if (!t) break;
        inno_block_t* p = nullptr;
        if (inno_block_open(&p, t, f, after_version, block_method(t), 0, ctx) != ARCERR_OK) return ARCERR_MALFORMED_HEADER;
        int status;
        int ok = inno_probe_header(t, p, buf, &status);
        inno_block_close(p, ctx);
        if (ok) {
            st->version = t;
            st->unicode = uint8_t(inno_version_is_unicode(t));
            return ARCERR_OK;
        }
    }
    return ARCERR_MALFORMED_HEADER;
}

// Settles an index whose version string several layouts share.
int settle(inno_state_t* st, inno_block_t* b, host_file_t* f, uint64_t after_version, host_ctx_t* ctx) {
    const inno_version_row_t* row = inno_version_row(st->version);
    uint8_t buf[kHeaderProbeBytes];
    if (!row) return ARCERR_MALFORMED_HEADER;
    switch (row->settle) {
        case INNO_SETTLE_LONGER_HEADER:
            return settle_longer_header(st, b, *row, buf);
        case INNO_SETTLE_ADDED_STRINGS:
            return settle_added_strings(st, b, *row, buf, sizeof buf);
        case INNO_SETTLE_NAME_AT_START:
            return settle_name_at_start(st, b, *row, buf);
        case INNO_SETTLE_LANGUAGE_NAME:
            return settle_language_name(st, b, *row, buf);
        default:
            return settle_by_header_probe(st, *row, f, after_version, buf, ctx);
    }
}

bool append(inno_state_t* st, const inno_file_entry_t& e, const inno_data_location_t& d) {
    inno_setup_header_t* h = st->header;
    uint32_t& nf = h->counts[inno_count_slot(INNO_KIND_FILE)];
    uint32_t& nd = h->counts[inno_count_slot(INNO_KIND_LOCATION)];
    if (nf >= st->files_capacity || nd >= st->locations_capacity) return false;
    st->files[nf] = e;
    st->files[nf].location = nd;
    st->locations[nd] = d;
    ++nf, ++nd;
    return true;
}

// A nameless entry of `len` zero bytes, or an empty one for len 0.
int zero_name(inno_string_t* s, uint32_t len, host_ctx_t* ctx) {
    *s = inno_string_t{0, nullptr};
    if (!len) return ARCERR_OK;
    s->data = static_cast<uint8_t*>(host_calloc(1, len, ctx));
    if (!s->data) return ARCERR_NO_MEMORY;
    s->length = len;
    return ARCERR_OK;
}

int add_blob(inno_block_t* b, inno_state_t* st, uint32_t size, uint32_t name_len, host_ctx_t* ctx) {
    inno_file_entry_t e{};
    e.type = INNO_TYPE_BLOB;
    int rc = zero_name(&e.destination, name_len, ctx);
    if (rc != ARCERR_OK) return rc;
    inno_data_location_t d{};
    d.chunk_offset = b->position;
    d.unpacked_size = size;
    rc = inno_block_skip(b, size);
    if (rc == ARCERR_OK && !append(st, e, d)) rc = ARCERR_NO_MEMORY;
    if (rc != ARCERR_OK) host_free(e.destination.data, ctx);
    return rc;
}

}  // namespace

int inno_add_embedded_list(inno_block_t* b, inno_state_t* st) {
    uint32_t n = 0;
    int rc = inno_block_read_u32(b, &n);
    if (rc != ARCERR_OK) return rc;
    const inno_version_row_t* r = inno_version_row(st->version);
    uint32_t count, size;
    if (n >= (r ? r->single_blob_from : 20u)) {
        count = 1, size = n;
    } else {
        count = n;
        if (!count) return ARCERR_OK;
        if ((rc = inno_block_read_u32(b, &size)) != ARCERR_OK) return rc;
    }
    inno_setup_header_t* h = st->header;
    if (uint64_t(h->counts[inno_count_slot(INNO_KIND_FILE)]) + count > st->files_capacity ||
        uint64_t(h->counts[inno_count_slot(INNO_KIND_LOCATION)]) + count > st->locations_capacity)
        return ARCERR_UNSUPPORTED_VERSION;
    for (uint32_t i = 0; i < count; ++i) {
        if (i && (rc = inno_block_read_u32(b, &size)) != ARCERR_OK) return rc;
        if ((rc = add_blob(b, st, size, 0, b->ctx)) != ARCERR_OK) return rc;
    }
    return ARCERR_OK;
}

int inno_add_embedded_blob(inno_block_t* b, inno_state_t* st) {
    uint32_t size = 0;
    int rc = inno_block_read_u32(b, &size);
    if (rc != ARCERR_OK) return rc;
    return add_blob(b, st, size, 12, b->ctx);
}

namespace {

// Reads one list: `count` records of `kind`, the first INNO_MAX_RECORDS kept
// in `array` (null: none kept), the rest skipped.
int read_list(inno_block_t* b, uint32_t v, uint32_t kind, uint32_t* count, void* array, size_t record_size) {
    uint32_t s, a;
    uint64_t fx;
    inno_layout_fn fn = kind == INNO_KIND_SKIPPED ? inno_layout_skipped : inno_layout_of_kind(kind);
    if (!fn(v, &s, &a, &fx)) return ARCERR_OK;  // the version has no such list
    uint32_t total = *count;
    if (kind == INNO_KIND_SKIPPED) *count = 0;
    else if (*count > INNO_MAX_RECORDS) *count = INNO_MAX_RECORDS;
    for (uint32_t i = 0; i < total; ++i) {
        int rc;
        if (array && i < *count)
            rc = inno_parse_record(b, v, kind, static_cast<uint8_t*>(array) + i * record_size, s, a, fx);
        else
            rc = inno_skip_record(b, s, a, fx);
        if (rc != ARCERR_OK) return rc;
    }
    return ARCERR_OK;
}

int embedded_blobs(inno_block_t* b, inno_state_t* st) {
    int rc = inno_add_embedded_list(b, st);
    if (rc == ARCERR_OK) rc = inno_add_embedded_list(b, st);
    const uint32_t m = st->header->method;
    const inno_version_row_t* r = inno_version_row(st->version);
    if (rc == ARCERR_OK && r && m < 8 && ((r->blob_methods >> m) & 1)) rc = inno_add_embedded_blob(b, st);
    return rc;
}

int first_block(inno_state_t* st, inno_block_t* b, host_ctx_t* ctx) {
    uint32_t v = st->version;
    const inno_version_row_t* row = inno_version_row(v);
    inno_setup_header_t* h = st->header;
    uint32_t s, a;
    uint64_t fx;
    if (!row || !inno_layout_k0(v, &s, &a, &fx)) return ARCERR_BAD_HANDLE;
    int rc = inno_parse_setup_header(b, v, h, s, a, fx);
    if (rc != ARCERR_OK) return rc;
    uint32_t& nf = h->counts[inno_count_slot(INNO_KIND_FILE)];
    uint32_t& nd = h->counts[inno_count_slot(INNO_KIND_LOCATION)];
    st->files_total = nf;
    st->locations_total = nd;
    st->parsed_files = nf > INNO_MAX_RECORDS ? INNO_MAX_RECORDS : nf;
    st->parsed_locations = nd > INNO_MAX_RECORDS ? INNO_MAX_RECORDS : nd;
    st->files_capacity = st->parsed_files + INNO_SPARE;
    st->locations_capacity = st->parsed_locations + INNO_SPARE;
    st->files = static_cast<inno_file_entry_t*>(host_calloc(st->files_capacity, sizeof(inno_file_entry_t), ctx));
    st->locations =
        static_cast<inno_data_location_t*>(host_calloc(st->locations_capacity, sizeof(inno_data_location_t), ctx));
    if (!st->files || !st->locations) return ARCERR_NO_MEMORY;
    // The parsed records fill the front of both arrays; extra members are
    // appended behind them as they turn up.
    nf = st->parsed_files;
    nd = st->parsed_locations;
    uint32_t& languages = h->counts[inno_count_slot(INNO_KIND_LANGUAGE)];
    if (row->blobs_first) {
        uint32_t one = 1;
        languages = 1;
        if ((rc = read_list(b, v, INNO_KIND_LANGUAGE, &one, nullptr, 0)) != ARCERR_OK) return rc;
        if ((rc = embedded_blobs(b, st)) != ARCERR_OK) return rc;
    } else if ((rc = read_list(b, v, INNO_KIND_LANGUAGE, &languages, nullptr, 0)) != ARCERR_OK) {
        return rc;
    }
    for (uint32_t k = INNO_KIND_CUSTOM_MESSAGE; k <= INNO_KIND_DIRECTORY && rc == ARCERR_OK; ++k)
        rc = read_list(b, v, k, &h->counts[inno_count_slot(k)], nullptr, 0);
    if (rc == ARCERR_OK) rc = read_list(b, v, INNO_KIND_SKIPPED, &h->counts[INNO_COUNT_SKIPPED], nullptr, 0);
    if (rc != ARCERR_OK) return rc;
    uint32_t fcount = st->files_total;
    if ((rc = read_list(b, v, INNO_KIND_FILE, &fcount, st->files, sizeof(inno_file_entry_t))) != ARCERR_OK) return rc;
    for (uint32_t k = INNO_KIND_ICON; k <= INNO_KIND_LAST && rc == ARCERR_OK; ++k)
        rc = read_list(b, v, k, &h->counts[inno_count_slot(k)], nullptr, 0);
    if (rc != ARCERR_OK) return rc;
    if (!row->blobs_first && (rc = embedded_blobs(b, st)) != ARCERR_OK) return rc;
    if (row->trailing_blob && h->extra_blob) {
        uint32_t size = 0;
        if ((rc = inno_block_read_u32(b, &size)) != ARCERR_OK) return rc;
        if ((rc = add_blob(b, st, size, 11, ctx)) != ARCERR_OK) return rc;
    }
    return ARCERR_OK;
}

int add_memory(inno_state_t* st, const inno_string_t& text, uint32_t type, const char* name, uint32_t name_len,
               host_ctx_t* ctx) {
    if (!text.length) return ARCERR_OK;
    inno_file_entry_t e{};
    e.type = type;
    int rc = zero_name(&e.destination, name_len, ctx);
    if (rc != ARCERR_OK) return rc;
    if (name) std::memcpy(e.destination.data, name, name_len);
    inno_data_location_t d{};
    d.unpacked_size = text.length;
    d.memory_length = text.length;
    d.memory = text.data;
    if (!append(st, e, d)) {
        host_free(e.destination.data, ctx);
        return ARCERR_NO_MEMORY;
    }
    return ARCERR_OK;
}

int extra_members(inno_state_t* st, host_ctx_t* ctx) {
    inno_setup_header_t* h = st->header;
    inno_file_entry_t e{};
    e.type = INNO_TYPE_SETUP_PROGRAM;
    int rc = zero_name(&e.destination, 9, ctx);
    if (rc != ARCERR_OK) return rc;
    inno_data_location_t d{};
    d.chunk_offset = st->program_offset;
    d.unpacked_size = st->program_size;
    d.chunk_size = st->program_packed;
    if (!append(st, e, d)) {
        host_free(e.destination.data, ctx);
        return ARCERR_NO_MEMORY;
    }
    if (st->files_capacity - h->counts[inno_count_slot(INNO_KIND_FILE)] < 4 ||
        st->locations_capacity - h->counts[inno_count_slot(INNO_KIND_LOCATION)] < 4)
        return ARCERR_NO_MEMORY;
    static const char kCode[] = "{embedded}\\CompiledCode.bin";
    if ((rc = add_memory(st, h->texts[0], INNO_TYPE_TEXT, nullptr, 11, ctx)) != ARCERR_OK) return rc;
    if ((rc = add_memory(st, h->texts[1], INNO_TYPE_TEXT, nullptr, 10, ctx)) != ARCERR_OK) return rc;
    if ((rc = add_memory(st, h->texts[2], INNO_TYPE_TEXT, nullptr, 9, ctx)) != ARCERR_OK) return rc;
    return add_memory(st, h->compiled_code, INNO_TYPE_CODE, kCode, sizeof kCode - 1, ctx);
}

void solid_and_duplicates(inno_state_t* st) {
    inno_setup_header_t* h = st->header;
    h->solid = 1;
    uint32_t n = st->parsed_locations;
    if (n >= 2) {
        bool differ = false, brk = false;
        for (uint32_t i = 0; i < n; ++i) {
            differ |= st->locations[i].chunk_size != st->locations[0].chunk_size;
            brk |= st->locations[i].solid_break != 0;
        }
        if (differ && !brk) {
            h->solid = 0;
            return;
        }
    }
    for (uint32_t i = 0; i < st->parsed_files; ++i) {
        inno_file_entry_t& e = st->files[i];
        if (e.type != INNO_TYPE_FILE || e.location >= n) continue;
        if (st->locations[e.location].referenced) e.duplicate = 1;
        else st->locations[e.location].referenced = 1;
    }
}

}  // namespace

const uint8_t inno_slice_signature[INNO_SLICE_SIGNATURE_LEN] = {'i', 'd', 's', 'k', 'a', '3', '2', 0x1A};
const uint8_t inno_loader_mark[INNO_LOADER_MARK_LEN] = {'I', 'n', 'n', 'o'};
const uint8_t inno_compressed_mark[INNO_COMPRESSED_MARK_LEN] = {'z', 'l', 'b', 0x1A};

int inno_slice_signature_at(const uint8_t* p, uint64_t rem) {
    return rem >= INNO_SLICE_SIGNATURE_LEN && std::memcmp(p, inno_slice_signature, INNO_SLICE_SIGNATURE_LEN) == 0;
}

int inno_loader_mark_at(const uint8_t* p, uint64_t rem) {
    return rem >= INNO_LOADER_MARK_LEN && std::memcmp(p, inno_loader_mark, INNO_LOADER_MARK_LEN) == 0;
}

int inno_has_resource_table(host_file_t* f, const pe_info_t* pe, host_ctx_t* ctx) {
    if (!f || !pe || !ctx) return 3;
    pe_res_t* r = nullptr;
    if (int rc = pe_res_open(&r, f, pe, ctx); rc || r->damage) {
        pe_res_close(r, ctx);
        return rc == ARCERR_NO_MEMORY ? -1 : 0;
    }
    pe_res_loc_t loc{};
    int answer = 0;
    uint8_t sig[12];
    if (pe_res_find(r, 11111, kRcData, &loc) == 0 && arc_read_exact(f, loc.offset, sig, 12, ctx) &&
        offset_table_tag(sig))
        answer = 1;
    pe_res_close(r, ctx);
    return answer;
}

namespace {

int open_installer(inno_state_t** out, host_file_t* f, uint64_t told, bool size_known, host_ctx_t* ctx) {
    auto* st = static_cast<inno_state_t*>(host_calloc(1, sizeof(inno_state_t), ctx));
    if (!st) return ARCERR_NO_MEMORY;
    *out = st;
    uint8_t h[64];
    if (!arc_read_exact(f, 0, h, INNO_SLICE_SIGNATURE_LEN, ctx)) return ARCERR_READ;
    if (inno_slice_signature_at(h, INNO_SLICE_SIGNATURE_LEN)) return ARCERR_MULTI_VOLUME;
    // A file of no known size is taken to hold nothing.
    const uint64_t size = size_known ? told : 0;
    if (size < 48) return ARCERR_UNEXPECTED_EOF;
    if (!arc_read_exact(f, INNO_LOADER_REF_AT, h, INNO_LOADER_REF_SIZE, ctx)) return ARCERR_READ;
    inno_loader_ref_t ref;
    int rc = inno_loader_ref_parse(h, INNO_LOADER_REF_SIZE, &ref) ? old_table(st, f, size, ref, ctx)
                                                                  : resource_table(st, f, size, ctx);
    if (rc != ARCERR_OK) return rc;
    if (st->setup_offset > size) return ARCERR_UNEXPECTED_EOF;
    if (!arc_read_exact(f, st->setup_offset, h, 64, ctx)) return ARCERR_READ;
    st->version = inno_version_from_string(h);
    // No version string, or one the table does not know. A release newer
    // than the table may lay its records out anew: saying so beats listing
    // nothing as if the installer were empty.
    if (st->version == INNO_VERSION_NONE || st->version == INNO_VERSION_TOO_NEW ||
        st->version == INNO_VERSION_UNKNOWN)
        return ARCERR_UNSUPPORTED_VERSION;
    if (inno_version_row(st->version)->unicode_loader && st->package_info_size && unicode_loader(st, f, ctx))
        ++st->version;
    st->unicode = uint8_t(inno_version_is_unicode(st->version));
    st->header = static_cast<inno_setup_header_t*>(host_calloc(1, sizeof(inno_setup_header_t), ctx));
    if (!st->header) return ARCERR_NO_MEMORY;
    uint32_t s, a;
    uint64_t ext;
    if (inno_layout_loader_ext(st->version, &s, &a, &ext)) {
        const uint64_t at = st->setup_offset + 64;  // behind the version string
        if (size - at <= ext + 4 - 4 || size - at < ext + 4) return ARCERR_UNEXPECTED_EOF;
        uint8_t rec[53];
        if (!arc_read_exact(f, at, rec, ext + 4, ctx)) return ARCERR_UNEXPECTED_EOF;
        ByteCursor c(rec, ext + 4);
        c.seek(5);
        st->header->extra_blob = uint8_t(c.u8());
        st->loader_ext = ext + 4;
    }
    uint64_t after_version = st->setup_offset + 64 + st->loader_ext;
    inno_block_t* b = nullptr;
    if ((rc = inno_block_open(&b, st->version, f, after_version, block_method(st->version), 0, ctx)) != ARCERR_OK)
        return rc;
    if (inno_version_is_ambiguous(st->version)) {
        rc = settle(st, b, f, after_version, ctx);
        st->damaged |= b->damaged;
        inno_block_close(b, ctx);
        b = nullptr;
        if (rc != ARCERR_OK) return rc;
        if (after_version > size) return ARCERR_UNEXPECTED_EOF;
        if (after_version > INNO_FARTHEST_BLOCK) return ARCERR_READ;
        if ((rc = inno_block_open(&b, st->version, f, after_version, block_method(st->version), 0, ctx)) != ARCERR_OK)
            return rc;
    }
    rc = first_block(st, b, ctx);
    // The second block starts where the first one ends, whatever of the
    // first one's data its decoder took.
    if (rc == ARCERR_OK && inno_block_drain(b) != ARCERR_OK) rc = ARCERR_UNEXPECTED_EOF;
    const uint64_t second = b->at;
    st->damaged |= b->damaged;
    inno_block_close(b, ctx);
    b = nullptr;
    if (rc != ARCERR_OK) return rc;
    // Second block: the data locations.
    if ((rc = inno_block_open(&b, st->version, f, second, block_method(st->version), 0, ctx)) != ARCERR_OK) return rc;
    uint32_t s9, a9;
    uint64_t f9;
    if (!inno_layout_k9(st->version, &s9, &a9, &f9)) rc = ARCERR_BAD_HANDLE;
    for (uint32_t i = 0; rc == ARCERR_OK && i < st->locations_total; ++i) {
        if (i < st->parsed_locations)
            rc = inno_parse_record(b, st->version, INNO_KIND_LOCATION, &st->locations[i], s9, a9, f9);
        else
            rc = inno_skip_record(b, s9, a9, f9);
    }
    st->damaged |= b->damaged;
    inno_block_close(b, ctx);
    if (rc != ARCERR_OK) return rc;
    if ((rc = extra_members(st, ctx)) != ARCERR_OK) return rc;
    solid_and_duplicates(st);
    if (st->header->method > 4) return ARCERR_UNSUPPORTED_METHOD;
    rc = inno_chunk_open(&st->chunk, st->version, st->data_offset, f, st->header->method, ctx);
    if (rc != ARCERR_OK) return rc;
    st->cursor = st->parsed_files && st->files[0].location == INNO_NO_LOCATION ? 1 : 0;
    return ARCERR_OK;
}

}  // namespace

int inno_open(inno_state_t** out, host_file_t* f, uint64_t size, bool size_known, host_ctx_t* ctx) {
    if (!out || !f || !ctx) return ARCERR_BAD_HANDLE;
    const int rc = open_installer(out, f, size, size_known, ctx);
    // A header block the fuzz build read on past its CRC: whatever stopped
    // the open after it, the damage is the answer.
    return rc != ARCERR_OK && *out && (*out)->damaged ? ARCERR_HEADER_CRC : rc;
}
