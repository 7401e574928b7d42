// The TNEF stream (little-endian):
//
//   u32 signature 0x223E9F78, u16 key
//   attributes: u8 level, u16 id, u16 type, u32 length, value, u16 checksum
//
// Attribute ids that shape the listing: 0x9002 the attachment's rendering
// (its first attribute), 0x8010 its title, 0x800F its data, 0x9005 its MAPI
// properties (written last). Each listing step reads attributes until it has
// both a title and data and the attributes of the same attachment behind
// them, or until the properties come after data (an attachment without a
// title). The step takes each attribute head through a cursor from an
// InputView at its own offset: 0 at the start of a listing, else where the
// previous step stopped (the status record's resume position).
//
// The checksum of an attribute is the sum of its value's bytes, modulo
// 65536. The step sums every value it passes but the data's, whose sum goes
// with the member (fmt_value) and is compared when the data is copied out:
// a failed sum of an attachment's attribute (level 2) makes its member
// answer 11 after its bytes; one of the message's own (level 1), the end of
// the listing. A stream that ends inside an attribute was cut: the listing
// ends with 19 (one that ends between attributes looks whole).
#include "mail/tnef/tnef.h"
#include "mail/tnef/tnef_probe.h"
#include "core/formats.h"

#include <cstring>

#include "core/input.h"
#include "core/output.h"
#include "util/file_search.h"
#include "util/host_mem.h"

const uint8_t tnef_signature[TNEF_SIGNATURE_LEN] = {0x78, 0x9F, 0x3E, 0x22};

int tnef_signature_at(const uint8_t* p, uint64_t rem) {
    return rem >= TNEF_SIGNATURE_LEN && std::memcmp(p, tnef_signature, TNEF_SIGNATURE_LEN) == 0;
}

ProbeAnswer tnef_probe_at(const uint8_t* p, uint64_t rem) {
    return probe_bytes(p, rem, 0, tnef_signature, TNEF_SIGNATURE_LEN);
}

namespace {

constexpr uint32_t kAttachData = 0x800F;
constexpr uint32_t kAttachTitle = 0x8010;
constexpr uint32_t kAttachRenderData = 0x9002;
constexpr uint32_t kAttachProps = 0x9005;
constexpr uint64_t kChecksum = 2;
constexpr uint32_t kAttachmentLevel = 2;
// Data is copied out in pieces of this size.
constexpr uint64_t kCopyPiece = 65536;

// The member's fmt_value: the data's stored sum in the low 16 bits, and
// whether another attribute of its attachment failed its sum.
constexpr uint64_t kDataSumMask = 0xFFFF;
constexpr uint64_t kAttachmentSumFailed = uint64_t(1) << 16;

// The status word[0] of a listing: what its steps met that its end tells.
enum : uint32_t {
    kSumFailed = 1,  // an attribute of the message (or of no member) failed its sum
    kStreamCut = 2,  // the stream ends inside an attribute
};

uint16_t sum16(uint32_t sum, const uint8_t* p, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) sum += p[i];
    return static_cast<uint16_t>(sum);
}

// Whether the value of `length` bytes at `at` sums to the u16 behind it.
// False also when the file ends first (the caller finds the cut).
bool value_sum_holds(InputView& in, uint64_t at, uint64_t length) {
    uint16_t sum = 0;
    while (length > 0) {
        const uint32_t n = length < InputView::kCapacity ? static_cast<uint32_t>(length) : InputView::kCapacity;
        ByteCursor c = in.at(at, n);
        const uint8_t* p = c.view(n);
        if (!p) return false;
        sum = sum16(sum, p, n);
        at += n;
        length -= n;
    }
    ByteCursor c = in.at(at, kChecksum);
    const uint16_t stored = c.u16le();
    return c.ok() && stored == sum;
}

int tnef_create(arc_handle_t* h) {
    auto* st = static_cast<tnef_state_t*>(host_calloc(1, sizeof(tnef_state_t), &h->ctx));
    if (!st) return ARCERR_NO_MEMORY;
    h->state = st;
    return ARCERR_OK;
}

void tnef_free(arc_handle_t* h) {
    host_free(h->state, &h->ctx);
    h->state = nullptr;
}

}  // namespace

int tnef_next_entry(arc_handle_t* h, arc_member_t* m, int first) {
    InputView in(h->file, &h->ctx);
    m->name[0] = 0;
    m->size = m->packed = m->crc = 0;
    m->flags = 0;
    m->fmt_value = 0;
    m->kind = ARCKIND_FILE;
    uint32_t& seen = h->status->word[0];
    const bool start = first || arc_listing_at_start(h);
    uint64_t at = start ? 0 : h->status->position;
    if (at > static_cast<uint64_t>(INT64_MAX)) return 0;
    if (start) {
        seen = 0;
        ByteCursor head = in.at(at, TNEF_HEAD_LEN);  // signature, key
        const uint8_t* sig = head.view(TNEF_HEAD_LEN);
        if (!sig || !tnef_signature_at(sig, TNEF_HEAD_LEN)) return 0;
        at += TNEF_HEAD_LEN;
    }
    ++h->status->counter;
    // The listing's end: 19 for a cut stream, else 11 when an attribute no
    // member answers for failed its sum.
    const auto end = [h, m, &seen] {
        if (m->fmt_value & kAttachmentSumFailed) seen |= kSumFailed;
        h->status->last_error = (seen & kStreamCut)   ? ARCERR_UNEXPECTED_EOF
                                : (seen & kSumFailed) ? ARCERR_BAD_DATA
                                                      : ARCERR_OK;
        return 0;
    };
    if (seen & kStreamCut) return end();
    // A file of untold size is read until its bytes run out.
    const uint64_t size = h->size_known ? h->size : uint64_t{INT64_MAX};
    const auto fits = [size](uint64_t from, uint64_t n) { return n <= size && from <= size - n; };
    bool have_title = false, have_data = false;
    // The stream ends inside an attribute: the member found so far is given
    // (its extraction finds its own bytes whole or not), and the next step
    // ends the listing with the cut.
    const auto cut = [&] {
        seen |= kStreamCut;
        if (have_data && arc_leave_listing_at(h, size)) return 1;
        return end();
    };
    for (;;) {
        if (!fits(at, 0)) return cut();
        ByteCursor head = in.at(at, 9);
        const uint64_t there = head.remaining();
        const uint32_t level = head.u8();
        const uint32_t id = head.u16le();
        head.skip(2);  // type
        uint64_t length = head.u32le();
        if (!head.ok()) {
            if (there > 0) return cut();
            // The stream ends between attributes.
            if (!have_data) return end();
            break;
        }
        // With its title and data found, the member takes the attributes
        // behind them that belong to its attachment: up to the next
        // attachment's first attribute, or one of the message.
        if (have_title && have_data &&
            (level != kAttachmentLevel || id == kAttachRenderData || id == kAttachData || id == kAttachTitle))
            break;
        at += 9;
        if (!fits(at, length + kChecksum)) {
            // The value runs past the end: the data's own cut shows when it
            // is copied out.
            if (id != kAttachData) return cut();
            m->size = m->packed = length;
            m->offset = at;
            have_data = true;
            return cut();
        }
        if (id == kAttachData) {
            m->size = m->packed = length;
            m->offset = at;
            ByteCursor sum = in.at(at + length, kChecksum);
            m->fmt_value |= sum.u16le();
            have_data = true;
        } else if (!value_sum_holds(in, at, length)) {
            if (level == kAttachmentLevel)
                m->fmt_value |= kAttachmentSumFailed;
            else
                seen |= kSumFailed;
        }
        if (id == kAttachTitle) {
            const uint64_t n = length < ARC_NAME_MAX - 1 ? length : ARC_NAME_MAX - 1;
            ByteCursor title = in.at(at, static_cast<uint32_t>(n));
            const uint64_t got = title.remaining();
            title.bytes(m->name, got);
            m->name[got] = 0;
            have_title = true;
        }
        at += length + kChecksum;
        if (id == kAttachProps && have_data) break;
    }
    h->status->last_error = ARCERR_OK;
    // The next step resumes behind the member (past the signature, never 0).
    return arc_leave_listing_at(h, at) ? 1 : 0;
}

int tnef_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    if (!h->state) return ARCERR_BAD_HANDLE;
    auto* st = static_cast<tnef_state_t*>(h->state);
    host_ctx_t* ctx = &h->ctx;
    int rc = ARCERR_OK;
    uint16_t sum = 0;
    HostBuf buf(ctx);
    if (m->size > 0 && !buf.alloc(kCopyPiece)) rc = ARCERR_NO_MEMORY;
    for (uint64_t left = m->size, at = m->offset; rc == ARCERR_OK && left > 0;) {
        const uint64_t want = left < kCopyPiece ? left : kCopyPiece;
        if (at > static_cast<uint64_t>(INT64_MAX)) {
            rc = ARCERR_READ;
            break;
        }
        const uint64_t got = arc_read_on(h->file, &at, buf.data(), want, ctx);
        sum = sum16(sum, buf.data(), got);
        rc = arc_write_charged(out, buf.data(), got, &ctx->progress, 0, ctx);
        // An attachment cut short by the end of the file keeps what was there.
        if (rc == ARCERR_OK && got < want) rc = ARCERR_READ;
        left -= got;
    }
    // The data and the other attributes of its attachment against their sums.
    if (rc == ARCERR_OK && (sum != (m->fmt_value & kDataSumMask) || (m->fmt_value & kAttachmentSumFailed)))
        rc = ARCERR_BAD_DATA;
    st->error = rc;
    return rc;
}

const arc_format_t arc_format_tnef = {
    .create = tnef_create,
    .free = tnef_free,
    .next_entry = tnef_next_entry,
    .extract = tnef_extract,
};
