#include "packages/ar/deb.h"
#include "packages/ar/deb_probe.h"

#include <cstring>

#include "core/formats.h"
#include "core/input.h"
#include "abi.h"
#include "core/output.h"
#include "util/file_search.h"
#include "util/names.h"

namespace {

constexpr uint32_t kHeaderSize = AR_MEMBER_HEADER;
// An ar archive opens with "!<arch>" and a line end; the reader goes by the
// seven bytes before the line end, both at the start and when it searches
// past a stub.
constexpr char kArMagic[] = "!<arch>";
constexpr uint64_t kArMagicTested = sizeof kArMagic - 1;
constexpr char kEndMarker[] = "`\n";
const char kCharset[] = "US-ASCII";

// The required members' names: the version's, and the control and data
// archives' stems with the compressors' extensions dpkg-deb takes for each
// (an archive of another extension it refuses as of "unknown compression").
constexpr char kVersionName[] = "debian-binary";
constexpr char kControlStem[] = "control.tar";
constexpr char kDataStem[] = "data.tar";
constexpr const char* kControlExtensions[] = {"", ".gz", ".xz", ".zst"};
constexpr const char* kDataExtensions[] = {"", ".gz", ".xz", ".bz2", ".lzma", ".zst"};
// An add-on member: dpkg-deb passes over one before either archive.
constexpr char kAddOnMark = '_';
// The version the reader takes: major 2, a dot, a minor of digits and a line
// end, then anything (dpkg-deb takes "2.1", "02.0" and lines after the
// first alike); the first line is looked for in this many bytes.
constexpr uint64_t kVersionLine = 256;
constexpr uint32_t kMajorVersion = 2;

bool is_blank_or_digit(uint8_t c) { return c == ' ' || (c >= '0' && c <= '9'); }

}  // namespace

int ar_signature_at(const uint8_t* p, uint64_t rem) {
    return rem >= kArMagicTested && std::memcmp(p, kArMagic, kArMagicTested) == 0;
}

const uint8_t deb_first_name[DEB_FIRST_NAME_LEN] = {'d', 'e', 'b', 'i', 'a', 'n', '-', 'b', 'i', 'n', 'a', 'r', 'y'};
const uint8_t deb_version[DEB_VERSION_LEN] = {'2', '.', '0', '\n'};

int deb_member_name_at(const uint8_t* p, uint64_t rem) {
    return rem >= DEB_FIRST_NAME_LEN && std::memcmp(p, deb_first_name, DEB_FIRST_NAME_LEN) == 0;
}

int deb_version_at(const uint8_t* p, uint64_t rem) {
    return rem >= DEB_VERSION_LEN && std::memcmp(p, deb_version, DEB_VERSION_LEN) == 0;
}

ProbeAnswer deb_probe_at(const uint8_t* p, uint64_t rem) {
    if (rem < DEB_VERSION_AT + DEB_VERSION_LEN) return ProbeAnswer::NeedMore;
    return probe_answer(ar_signature_at(p, rem) && p[kArMagicTested] == '\n' &&
                        deb_member_name_at(p + DEB_FIRST_NAME_AT, rem - DEB_FIRST_NAME_AT) &&
                        deb_version_at(p + DEB_VERSION_AT, rem - DEB_VERSION_AT));
}

int deb_read_ar_header(ar_header_t* h, ByteCursor& c) {
    const uint8_t* b = c.view(kHeaderSize);
    if (!b) return ARCERR_UNEXPECTED_EOF;
    // A name byte outside printable ASCII is shown as '_': ar itself takes any
    // byte there, so it is no damage.
    for (int i = 0; i < 16; ++i) {
        uint8_t ch = b[i];
        h->name[i] = static_cast<char>(ch < 0x20 || ch > 0x7E ? '_' : ch);
        h->raw_name[i] = static_cast<char>(ch);
    }
    h->name[16] = 0;
    for (int i = 15; i >= 0 && h->name[i] == ' '; --i) h->name[i] = 0;
    for (int i = 16; i < 40; ++i)
        if (!is_blank_or_digit(b[i])) return ARCERR_BAD_HEADER;
    for (int i = 40; i < 48; ++i) {
        if (b[i] != ' ' && (b[i] < '0' || b[i] > '7')) return ARCERR_BAD_HEADER;
        h->mode[i - 40] = static_cast<char>(b[i]);
    }
    uint64_t size = 0;
    int i = 48;
    for (; i < 58 && b[i] >= '0' && b[i] <= '9'; ++i) size = size * 10 + static_cast<uint64_t>(b[i] - '0');
    if (i < 58 && b[i] != ' ') return ARCERR_BAD_HEADER;
    h->size = size;
    // The end marker is the header's only check: dpkg-deb, ar and bsdtar
    // refuse a header without it.
    if (b[58] != kEndMarker[0] || b[59] != kEndMarker[1]) return ARCERR_MALFORMED_HEADER;
    return ARCERR_OK;
}

namespace {

// A member's name as dpkg-deb compares it: the field without its trailing
// blanks and then one '/', up to a NUL; its length.
uint64_t compared_name(const ar_header_t& h) {
    uint64_t n = sizeof h.raw_name;
    while (n > 0 && h.raw_name[n - 1] == ' ') --n;
    if (n > 0 && h.raw_name[n - 1] == '/') --n;
    return str_nlen(h.raw_name, n);
}

bool name_is(const ar_header_t& h, const char* want) {
    const uint64_t n = compared_name(h), k = std::strlen(want);
    return n == k && std::memcmp(h.raw_name, want, k) == 0;
}

bool name_begins(const ar_header_t& h, const char* stem) {
    const uint64_t k = std::strlen(stem);
    return compared_name(h) >= k && std::memcmp(h.raw_name, stem, k) == 0;
}

// The stem with one of the extensions.
template <size_t N>
bool archive_named(const ar_header_t& h, const char* stem, const char* const (&extensions)[N]) {
    if (!name_begins(h, stem)) return false;
    const uint64_t k = std::strlen(stem), n = compared_name(h);
    for (const char* ext : extensions)
        if (n - k == std::strlen(ext) && std::memcmp(h.raw_name + k, ext, n - k) == 0) return true;
    return false;
}

// The version text: major 2, a dot, a minor and a line end within its first
// bytes (line, n of them).
bool version_taken(const uint8_t* line, uint64_t n) {
    uint64_t i = 0;
    uint64_t major = 0;
    for (; i < n && line[i] >= '0' && line[i] <= '9'; ++i)
        if (major <= kMajorVersion) major = major * 10 + (line[i] - '0');
    if (i == 0 || major != kMajorVersion || i == n || line[i] != '.') return false;
    const uint64_t minor = ++i;
    while (i < n && line[i] >= '0' && line[i] <= '9') ++i;
    return i > minor && i < n && line[i] == '\n';
}

// The package's first member, "debian-binary" with the version, read from
// the archive's start: the offset of the member after it, or 0 with the
// listing's status in *status. A first member whose name only begins with
// "debian-binary" (what detection took) is a damaged one: *name_damaged is
// set, and the members are read on.
uint64_t read_package_head(host_file_t* f, host_ctx_t* ctx, bool* end_damaged, bool* name_damaged,
                           uint32_t* status) {
    InputView in(f, ctx);
    uint64_t pos = AR_MAGIC_LEN;
    const uint8_t* magic = in.at(0, AR_MAGIC_LEN).view(AR_MAGIC_LEN);
    if (!magic) {
        *status = ARCERR_NOT_FOUND;
        return 0;
    }
    if (!ar_signature_at(magic, AR_MAGIC_LEN)) {
        // The archive may follow a stub: search on from the first 8 bytes.
        uint64_t at = 0;
        if (file_search_from(f, AR_MAGIC_LEN, kArMagic, kArMagicTested, 0, &at, ctx) != 1) {
            *status = ARCERR_NOT_FOUND;
            return 0;
        }
        pos = at + AR_MAGIC_LEN;
    }
    ar_header_t head{};
    ByteCursor c = in.at(pos, kHeaderSize);
    int rc = deb_read_ar_header(&head, c);
    if (rc != 0 && rc != ARCERR_MALFORMED_HEADER) {
        *status = static_cast<uint32_t>(rc);
        return 0;
    }
    *end_damaged = rc != 0;
    if (!deb_member_name_at(reinterpret_cast<const uint8_t*>(head.raw_name), sizeof head.raw_name)) {
        *status = ARCERR_BAD_FORMAT;  // an ar archive, but no Debian package
        return 0;
    }
    *name_damaged = !name_is(head, kVersionName);
    if (head.size < DEB_VERSION_LEN || (std::memcmp(head.mode, "100", 3) != 0 && std::memcmp(head.mode, "644", 3) != 0)) {
        *status = ARCERR_UNSUPPORTED_VERSION;
        return 0;
    }
    const uint64_t look = head.size < kVersionLine ? head.size : kVersionLine;
    const uint8_t* version = in.at(pos + kHeaderSize, look).view(look);
    if (!version) {
        *status = ARCERR_UNEXPECTED_EOF;
        return 0;
    }
    if (!version_taken(version, look)) {
        *status = ARCERR_UNSUPPORTED_VERSION;
        return 0;
    }
    return (pos + kHeaderSize + head.size + 1) & ~uint64_t{1};
}

// Moves the walk on past a member, telling a member out of the format's
// names or order.
void take_member(deb_state_t* st, const ar_header_t& h) {
    if (st->stage == DebStage::Done || h.raw_name[0] == kAddOnMark) return;
    const bool control = st->stage == DebStage::Control && archive_named(h, kControlStem, kControlExtensions);
    const bool data = st->stage == DebStage::Data && archive_named(h, kDataStem, kDataExtensions);
    if (control) {
        st->stage = DebStage::Data;
        return;
    }
    if (data) {
        st->stage = DebStage::Done;
        return;
    }
    // Damaged or out of place: what the name still says moves the walk on,
    // so the members behind it are judged where they stand.
    st->order_damaged = true;
    if (name_begins(h, kDataStem))
        st->stage = DebStage::Done;
    else if (name_begins(h, kControlStem))
        st->stage = DebStage::Data;
}

// The member's name as ar, bsdtar and dpkg-deb show it: GNU ar ends a
// System V name with '/' (so that it may hold blanks), which is no part of
// it. A name of slashes alone is the format's own ("/" the symbol table,
// "//" the long names') and stays whole.
uint64_t listed_name_length(const ar_header_t& h) {
    const uint64_t n = str_nlen(h.name, sizeof h.name - 1);
    if (n == 0 || h.name[n - 1] != '/') return n;
    for (uint64_t i = 0; i + 1 < n; ++i)
        if (h.name[i] != '/') return n - 1;
    return n;
}

// BSD ar writes a name longer than the field, or one holding a blank, as
// "#1/" and the name's length in decimal; the name opens the member's data,
// padded with NULs.
constexpr char kBsdNameMark[] = "#1/";
constexpr uint64_t kBsdNameMarkLen = sizeof kBsdNameMark - 1;

// Whether the header names its member so: true with the name's length.
bool bsd_name_length(const ar_header_t& h, uint64_t* len) {
    if (std::memcmp(h.raw_name, kBsdNameMark, kBsdNameMarkLen) != 0) return false;
    uint64_t i = kBsdNameMarkLen, v = 0;
    for (; i < sizeof h.raw_name && h.raw_name[i] >= '0' && h.raw_name[i] <= '9'; ++i)
        v = v * 10 + static_cast<uint64_t>(h.raw_name[i] - '0');
    if (i == kBsdNameMarkLen) return false;
    for (uint64_t k = i; k < sizeof h.raw_name; ++k)
        if (h.raw_name[k] != ' ') return false;
    *len = v;
    return true;
}

// Reads a BSD name of len bytes at `at`, the member's data of size bytes
// opening with it, into name (ARC_NAME_MAX bytes; as much of it as fits, up
// to a NUL, shown as the header's names are): ARCERR_OK with its length in
// *n; ARCERR_BAD_HEADER for a name longer than the member;
// ARCERR_UNEXPECTED_EOF when the file ends inside it.
int read_bsd_name(InputView& in, uint64_t at, uint64_t len, uint64_t size, char* name, uint64_t* n) {
    if (len > size) return ARCERR_BAD_HEADER;
    const uint32_t want = static_cast<uint32_t>(len < ARC_NAME_MAX - 1 ? len : ARC_NAME_MAX - 1);
    ByteCursor c = in.at(at, want);
    const uint8_t* p = c.view(want);
    if (!p) return ARCERR_UNEXPECTED_EOF;
    uint64_t k = 0;
    for (; k < want && p[k] != 0; ++k) name[k] = static_cast<char>(p[k] < 0x20 || p[k] > 0x7E ? '_' : p[k]);
    *n = k;
    return ARCERR_OK;
}

// The listing's end once the archive's members are all read.
uint32_t listing_end(const deb_state_t* st) {
    if (st->order_damaged) return ARCERR_BAD_FORMAT;
    if (st->stage != DebStage::Done) return ARCERR_UNEXPECTED_EOF;
    return st->head_damaged ? ARCERR_MALFORMED_HEADER : 0;
}

}  // namespace

int deb_next_entry(arc_handle_t* h, arc_member_t* m, int first) {
    arc_status_t* status = h->status;
    host_file_t* f = h->file;
    host_ctx_t* ctx = &h->ctx;
    status->last_error = 0;
    auto* st = static_cast<deb_state_t*>(h->state);
    if (first || !st || arc_listing_at_start(f, ctx)) {
        if (!st) {
            st = static_cast<deb_state_t*>(host_calloc(1, sizeof(deb_state_t), ctx));
            if (!st) {
                status->last_error = ARCERR_NO_MEMORY;
                return 0;
            }
            h->state = st;
        }
        uint32_t rc = 0;
        bool end_damaged = false, name_damaged = false;
        st->next = read_package_head(f, ctx, &end_damaged, &name_damaged, &rc);
        st->head_damaged = end_damaged;
        st->stage = DebStage::Control;
        st->order_damaged = name_damaged;
        if (rc) {
            status->last_error = rc;
            return 0;
        }
    }

    // The archive ends where a header would begin. A header cut short is a
    // file cut short, and so is a package that ends before its data archive:
    // dpkg-deb says "unexpected end of file in archive member header" to
    // both. A member out of the format's names or order ends the listing as
    // damage once every member is listed, as dpkg-deb refuses the package.
    if (h->size_known && st->next == h->size) {
        status->last_error = listing_end(st);
        return 0;
    }
    InputView in(f, ctx);
    ar_header_t hd{};
    ByteCursor c = in.at(st->next, kHeaderSize);
    int rc = deb_read_ar_header(&hd, c);
    if (rc == ARCERR_BAD_HEADER || rc == ARCERR_UNEXPECTED_EOF) {
        status->last_error = rc;
        return 0;
    }
    // A header whose end marker is damaged still names its member and its
    // size: the member is listed, with the warning.
    status->last_error = rc;
    uint64_t data = st->next + kHeaderSize, size = hd.size;
    uint64_t n = listed_name_length(hd);
    std::memcpy(m->name, hd.name, n);
    uint64_t bsd_len = 0;
    if (bsd_name_length(hd, &bsd_len)) {
        // The name opens the data: the member is what follows it.
        const int name_rc = read_bsd_name(in, data, bsd_len, size, m->name, &n);
        if (name_rc) {
            status->last_error = name_rc;
            return 0;
        }
        data += bsd_len;
        size -= bsd_len;
    }
    m->name[n] = 0;
    m->converted = {m->name, static_cast<uint32_t>(n), kCharset};
    m->size = m->packed = size;
    m->kind = std::memcmp(hd.mode, "040", 3) == 0 ? ARCKIND_DIR : ARCKIND_FILE;
    m->offset = data;
    m->crc = m->fmt_value = 0;
    m->flags = 0;
    take_member(st, hd);
    // Sizes are at most ten digits: the sum cannot overflow or go backwards.
    // The reads above left the file past this header, never at 0.
    st->next = (data + size + 1) & ~uint64_t{1};
    return 1;
}

int deb_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    if (m->kind != ARCKIND_FILE || m->size == 0) return 0;
    if (!arc_seek_at(h->file, m->offset, &h->ctx)) return ARCERR_UNEXPECTED_EOF;
    uint64_t n = m->size;
    const uint64_t limit = h->ctx.progress.limit;
    const bool cut = limit && limit < n;
    if (cut) n = limit;
    int rc = file_copy_range(out, h->file, n, &h->ctx.progress, &h->ctx);
    if (rc) return rc;
    return cut ? ARCERR_SIZE_LIMIT : 0;
}

const arc_format_t arc_format_deb = {
    .free = arc_state_free,
    .next_entry = deb_next_entry,
    .extract = deb_extract,
};
