// The MacBinary header (128 bytes, big-endian):
//
//   0   u8  0 (old version)          74  u8  0
//   1   u8  name length (0..63)      82  u8  0 in version I
//   2   63  name                     83  u32 data fork length
//   65  4   type, 69 4 creator       87  u32 resource fork length
//   99  u16 Get Info comment length (II, III)
//   101..125 further fields of II and III; "mBIN" at 102 marks III
//   122 u8  the writer's version (129 II, 130 III), 123 u8 the version a
//       reader needs (129), 124 u16 CRC-16 of bytes 0..123 (II, III)
//
// Data fork at 128; resource fork after it, rounded up to 128; the comment
// after that, rounded up to 128.
#include "mail/macbinary/macbinary.h"
#include "mail/macbinary/macbin_probe.h"
#include "core/formats.h"

#include <cstring>

#include "codecs/binhex/hqx_decoder.h"
#include "core/fuzz_mode.h"
#include "core/input.h"
#include "core/output.h"
#include "core/paths.h"
#include "util/file_search.h"
#include "util/byte_view.h"
#include "util/names.h"

namespace {

constexpr uint64_t kHeader = MACBIN_HEADER;
constexpr uint64_t kNameField = MACBIN_NAME_MAX;

uint64_t round128(uint64_t n) { return (n + 127) & ~uint64_t(127); }

// MacBinary III writes its signature into the header.
bool has_mbin(const uint8_t* hdr) {
    return std::memcmp(hdr + MACBIN_SIGNATURE_AT, macbin_signature, MACBIN_SIGNATURE_LEN) == 0;
}

// Writers of II and III say at 123 that a reader needs II (129), and keep
// the CRC of the header's first 124 bytes behind it: CRC-16/XMODEM, the
// CRC BinHex keeps too. Version I writers leave both zero.
constexpr uint8_t kNeedsVersionII = 129;
constexpr uint32_t kCrcAt = MACBIN_CRC_AT;
bool carries_crc(const uint8_t* hdr) { return hdr[MACBIN_READER_AT] == kNeedsVersionII || has_mbin(hdr); }

uint32_t version_of(const uint8_t* hdr) {
    if (has_mbin(hdr)) return 3;
    if (hdr[82]) return 2;
    for (int i = 101; i <= 125; ++i)
        if (hdr[i]) return 2;
    return 1;
}

// The header's name with a suffix; without one, the archive's own name with
// ".data", ".rsrc" or ".info".
void name_member(const uint8_t* hdr, const char* archive, const char* suffix, bool unnamed_suffix, arc_member_t* m) {
    uint64_t n = hdr[1];
    if (n) {
        std::memcpy(m->name, hdr + 2, n);
        m->name[n] = 0;
        n = str_nlen(m->name, n);
    } else {
        const char* base = archive ? path_basename(archive) : nullptr;
        if (!base) base = "";
        n = str_nlen(base, ARC_NAME_MAX - 1 - 5);
        std::memcpy(m->name, base, n);
        unnamed_suffix = true;
    }
    if (unnamed_suffix) {
        const uint64_t s = std::strlen(suffix);
        std::memcpy(m->name + n, suffix, s);
        n += s;
    }
    m->name[n] = 0;
}

// One listing step; the listing ends when it answers 0.
int next_step(arc_handle_t* h, arc_member_t* m, int first) {
    host_ctx_t* ctx = &h->ctx;
    arc_status_t* st = h->status;
    uint32_t& fork = st->word[0];
    uint32_t& version = st->word[1];
    if (first || arc_listing_at_start(h))
        fork = MACBIN_FORK_START, st->counter = 0;
    else if (fork == MACBIN_FORK_START)
        return 0;

    void* prestate = m->prestate;
    arc_handle_t* owner = m->owner;
    std::memset(m, 0, sizeof *m);
    m->prestate = prestate;
    m->owner = owner;
    m->kind = ARCKIND_FILE;

    // Each step reads the header again; the fork word says which member
    // comes next.
    InputView in(h->file, ctx);
    ByteCursor c = in.at(0, kHeader);
    const uint8_t* hdr = c.peek(kHeader);  // the name and the version's marks
    const uint32_t old_version = c.u8(), name_len = c.u8();
    c.seek(MACBIN_ZERO_AT);
    const uint32_t zero = c.u8();
    c.seek(MACBIN_FORKS_AT);
    const uint64_t data_len = c.u32be(), rsrc_len = c.u32be();
    c.seek(99);
    const uint64_t comment_len = c.u16be();
    if (!hdr || !c.ok()) return 0;
    if (old_version != 0 || name_len > kNameField || zero != 0) return 0;
    const uint64_t rsrc_at = kHeader + round128(data_len);

    if (fork == MACBIN_FORK_START) {
        // The header's CRC, where the version keeps one: a header that fails
        // it ends the listing with the error.
        if (carries_crc(hdr)) {
            ByteCursor at(hdr + kCrcAt, 2);
            if (at.u16be() != hqx_crc16_update(0, hdr, kCrcAt)) {
                st->last_error = ARCERR_HEADER_CRC;
                if (!arc_fuzz_past_checks) return 0;
                st->counter = 1;  // told when the listing ends
            }
        }
        fork = MACBIN_FORK_MORE;
        version = version_of(hdr);
        // A signed 32-bit length: from 2 GiB on it reads as negative.
        if (static_cast<int32_t>(data_len) < 1) return 0;
        m->size = data_len;
        m->packed = round128(data_len);
        m->offset = kHeader;
        name_member(hdr, st->name, ".data", false, m);
    } else if (version & MACBIN_COMMENT_DUE) {
        fork = MACBIN_FORK_START;
        version &= ~MACBIN_COMMENT_DUE;
        if (comment_len == 0) return 0;
        const uint64_t at = rsrc_at + round128(rsrc_len);
        if (!h->size_known || h->size < at || h->size - at < comment_len) return 0;
        m->size = comment_len;
        m->packed = round128(comment_len);
        m->offset = at;
        name_member(hdr, st->name, ".info", true, m);
    } else {
        if (static_cast<int32_t>(rsrc_len) < 1) {
            fork = MACBIN_FORK_START;
            return 0;
        }
        m->size = rsrc_len;
        m->packed = round128(rsrc_len);
        m->offset = rsrc_at;
        name_member(hdr, st->name, ".rsrc", true, m);
        if ((version == 2 || version == 3) && comment_len != 0)
            version |= MACBIN_COMMENT_DUE;
        else
            fork = MACBIN_FORK_START;
    }
    st->last_error = ARCERR_OK;
    // The file is left behind the header, never at 0.
    return arc_leave_listing_at(h, kHeader) ? 1 : 0;
}

}  // namespace

int macbin_next_entry(arc_handle_t* h, arc_member_t* m, int first) {
    const int got = next_step(h, m, first);
    // The fuzz build lists a header that failed its CRC (core/fuzz_mode.h);
    // the listing still ends with the damage.
    arc_status_t* st = h->status;
    if (!got && st->counter && st->last_error == ARCERR_OK) st->last_error = ARCERR_HEADER_CRC;
    return got;
}

int macbin_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    if (m->size == 0) return ARCERR_OK;
    if (!arc_seek_at(h->file, m->offset, &h->ctx)) return ARCERR_UNEXPECTED_EOF;
    int rc = file_copy_range(out, h->file, m->size, &h->ctx.progress, &h->ctx);
    return rc == ARCERR_INCOMPLETE_BLOCK ? ARCERR_UNEXPECTED_EOF : rc;
}

const uint8_t macbin_signature[MACBIN_SIGNATURE_LEN] = {'m', 'B', 'I', 'N'};

namespace {

bool macbin_header(const uint8_t* p, uint64_t rem, uint64_t file_size, bool size_known) {
    const uint8_t writer = p[MACBIN_WRITER_AT], reader = p[MACBIN_READER_AT];
    if (p[0] != 0 || p[MACBIN_NAME_LEN_AT] > kNameField || p[MACBIN_ZERO_AT] != 0) return false;
    if (!(writer == 0 || (writer >= 0x80 && writer <= 0x83))) return false;
    if (!(reader == 0 || reader == 0x81)) return false;
    if (has_mbin(p)) return true;
    ByteCursor c(p, rem);
    c.seek(MACBIN_FORKS_AT);
    const uint32_t d = c.u32be(), r = c.u32be();
    if (d >= 0x800000 || r >= 0x800000 || (d == 0 && r == 0)) return false;
    if (!size_known || uint64_t{static_cast<uint32_t>(d + r)} > file_size) return false;
    const uint8_t* name = p + MACBIN_NAME_AT;
    const uint32_t l = p[MACBIN_NAME_LEN_AT];
    if (l == 0) return false;
    if (l == 1) return name[0] >= 0x20 && name[0] <= 0x7E && name[1] == 0;
    if (l == kNameField) return true;
    return name[l] == 0 && str_nlen(name, rem - MACBIN_NAME_AT) == l;
}

}  // namespace

ProbeAnswer macbin_probe_at(const uint8_t* p, uint64_t rem, uint64_t file_size, bool size_known) {
    if (rem <= MACBIN_HEADER) return ProbeAnswer::NeedMore;
    return probe_answer(macbin_header(p, rem, file_size, size_known));
}

const arc_format_t arc_format_macbinary = {
    .next_entry = macbin_next_entry,
    .extract = macbin_extract,
};
