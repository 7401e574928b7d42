// Extraction of one ACE member: stored or LZ77, and, for a member of a solid
// run whose predecessors the host skipped, those predecessors first decoded
// into the dictionary without output. A solid member cut at the size limit is
// decoded on to its end without output, so the run stays whole.
#include <cstring>

#include "archives/ace/ace.h"
#include "core/input.h"
#include "core/output.h"
#include "core/pump_errors.h"
#include "abi.h"
#include "util/host_mem.h"

namespace {

constexpr uint32_t kInSize = 16 * 1024;
constexpr uint32_t kOutSize = 32 * 1024;
constexpr uint32_t kStoredPiece = 64 * 1024;
// Calls that are told no input follows and still produce nothing.
constexpr int kStallAllowance = 5;

struct Buffers {
    HostBuf in, out;
    explicit Buffers(host_ctx_t* ctx) : in(ctx), out(ctx) {}
    bool alloc() { return in.alloc(kInSize) && out.alloc(kOutSize); }
};

// Writes decoded bytes, or drops them when out is null (a skipped member).
// cut is set for a member of a solid run (see arc_write_in_run), else null.
[[nodiscard]] int emit(arc_handle_t* h, host_file_t* out, const uint8_t* p, uint32_t n, int solid, bool* cut) {
    if (!out) return ARCERR_OK;
    return arc_write_in_run(out, p, n, &h->ctx.progress, solid, &h->ctx, cut);
}

// Reads n bytes at *at and moves *at past them; false when the file has fewer.
bool read_on(arc_handle_t* h, uint64_t* at, uint8_t* buf, uint32_t n) {
    if (!arc_read_exact(h->file, *at, buf, n, &h->ctx)) return false;
    *at += n;
    return true;
}

[[nodiscard]] int copy_stored(arc_handle_t* h, ace_state_t* st, const arc_member_t* m, host_file_t* out, Buffers& b,
                              bool* cut) {
    host_ctx_t* ctx = &h->ctx;
    uint64_t at = m->offset;
    const int solid = (m->flags & ARCFLAG_CACHE) ? 1 : 0;
    if (ace_set_dict_size(&st->decoder, ace_member_parameter(m) & 15) != PumpStatus::Ok) return ARCERR_BAD_DATA;
    uint8_t* buf = b.out.data();
    for (uint64_t left = m->size; left;) {
        const uint32_t n = left < kOutSize ? static_cast<uint32_t>(left) : kOutSize;
        if (!read_on(h, &at, buf, n)) return ARCERR_BAD_FORMAT;
        const PumpStatus put = ace_dict_put(&st->decoder, buf, n, ctx);
        if (put != PumpStatus::Ok) return arc_pump_error(put);
        const int rc = emit(h, out, buf, n, solid, cut);
        if (rc) return rc;
        left -= n;
    }
    return ARCERR_OK;
}

[[nodiscard]] int decode_member(arc_handle_t* h, ace_state_t* st, const arc_member_t* m, host_file_t* out, Buffers& b,
                                bool* cut) {
    host_ctx_t* ctx = &h->ctx;
    ace_decoder_t* d = &st->decoder;
    const int solid = (m->flags & ARCFLAG_CACHE) ? 1 : 0;
    PumpStatus started = solid ? ace_decoder_next_member(d) : ace_decoder_reset(d, ctx);
    if (started == PumpStatus::Ok) started = ace_set_dict_size(d, ace_member_parameter(m) & 15);
    if (started != PumpStatus::Ok) return ARCERR_BAD_DATA;
    int rc = ARCERR_OK;
    uint64_t at = m->offset;

    uint8_t* in = b.in.data();
    uint8_t* outbuf = b.out.data();
    uint32_t words = 0, used = 0;
    int last = 0;
    uint64_t packed = m->packed;
    int stalls = kStallAllowance;
    for (uint64_t remaining = m->size; remaining;) {
        const uint32_t room = remaining < kOutSize ? static_cast<uint32_t>(remaining) : kOutSize;
        uint32_t made = 0;
        while (made < room) {
            if (used == words && packed) {
                const uint32_t n = packed < kInSize ? static_cast<uint32_t>(packed) : kInSize;
                if (!read_on(h, &at, in, n)) return ARCERR_BAD_FORMAT;
                // A stream that ends inside a word is padded to the whole word.
                std::memset(in + n, 0, (4 - n % 4) % 4);
                words = (n + 3) / 4;
                used = 0;
                packed -= n;
            }
            last = packed == 0;
            d->in = in + 4 * used;
            d->in_words = words - used;
            d->out = outbuf + made;
            d->out_room = room - made;
            const PumpStatus step = ace_decode_block(d, last, ctx);
            used += d->in_used;
            made += d->out_made;
            // A decoder that wants room or words goes on; one whose stream
            // ended before the member's size did is a bad format.
            if (step != PumpStatus::NeedsOutput && step != PumpStatus::NeedsInput)
                return arc_pump_error(step, {{PumpStatus::End, ARCERR_BAD_FORMAT}});
            if (last && d->out_made == 0 && --stalls == 0) return ARCERR_BAD_DATA;
        }
        rc = emit(h, out, outbuf, made, solid, cut);
        if (rc) return rc;
        remaining -= made;
    }
    return ARCERR_OK;
}

[[nodiscard]] int run_member(arc_handle_t* h, ace_state_t* st, const arc_member_t* m, host_file_t* out, Buffers& b,
                             bool* cut = nullptr) {
    switch (ace_member_compression(m)) {
        case ACE_COMPRESSION_STORED: return copy_stored(h, st, m, out, b, cut);
        case ACE_COMPRESSION_LZ77:
        case ACE_COMPRESSION_BLOCKED: return decode_member(h, st, m, out, b, cut);
        default: return ARCERR_BAD_FORMAT;
    }
}

// Brings the dictionary up to member m from the cached solid members.
[[nodiscard]] int catch_up(arc_handle_t* h, ace_state_t* st, const arc_member_t* m, Buffers& b) {
    const arc_member_node_t* node = h->cache_head;
    if (m->index < st->next_solid_index) {
        ace_decoder_reset(&st->decoder, &h->ctx);
    } else {
        while (node && node->member.index < st->next_solid_index) node = node->next;
    }
    for (; node && node->member.index < m->index; node = node->next) {
        const arc_member_t* prior = &node->member;
        if (prior->flags & ARCFLAG_ENCRYPTED) return ARCERR_BAD_DATA;
        int rc = run_member(h, st, prior, nullptr, b);
        if (rc) return rc == ARCERR_UNSUPPORTED_METHOD ? ARCERR_UNSUPPORTED_VERSION : rc;
    }
    if (!node || node->member.index != m->index) return ARCERR_NOT_FOUND;
    return ARCERR_OK;
}

[[nodiscard]] int extract_member(arc_handle_t* h, ace_state_t* st, arc_member_t* m, host_file_t* out) {
    if (st->solid_broken)
        return st->next_solid_index == 1 && st->split_member ? ARCERR_MULTI_VOLUME : ARCERR_TOTAL_LOSS;
    if ((st->main.flags & ACE_MAIN_MULTIVOLUME) && st->split_member) return ARCERR_MULTI_VOLUME;
    const bool solid = (m->flags & ARCFLAG_CACHE) != 0;
    if (m->flags & ARCFLAG_ENCRYPTED) return solid ? ARCERR_ALL_ENCRYPTED : ARCERR_ENCRYPTED;

    Buffers b(&h->ctx);
    int rc = b.alloc() ? ARCERR_OK : ARCERR_NO_MEMORY;
    if (!rc && solid && m->index != st->next_solid_index) {
        rc = catch_up(h, st, m, b);
        if (rc) st->solid_broken = 1;
    }
    if (!rc) {
        bool cut = false;
        rc = run_member(h, st, m, out, b, solid ? &cut : nullptr);
        if (rc && solid) st->solid_broken = 1;
        if (!rc && cut) rc = ARCERR_SIZE_LIMIT;
        // The bytes are out; the header they were read by failed its CRC.
        if (!rc && ace_member_header_damaged(m)) rc = ARCERR_MALFORMED_HEADER;
    }
    st->next_solid_index = static_cast<uint32_t>(m->index + 1);
    return rc;
}

}  // namespace

int ace_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    // An extraction may come before any listing: it opens the archive itself.
    if (!h->state) {
        ace_state_t* opened = nullptr;
        if (const int rc = ace_open(&opened, h->file, h->size, h->size_known, &h->ctx); rc) return rc;
        h->state = opened;
    }
    auto* st = static_cast<ace_state_t*>(h->state);
    return extract_member(h, st, m, out);
}
