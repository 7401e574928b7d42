// The .xz layout this decoder walks:
//
//   stream   := header(12) block* index footer(12), then zero padding in
//               groups of 4 bytes before another stream may follow
//   header   := FD 37 7A 58 5A 00, flags 00 cc (cc = check type), CRC-32
//   block    := block header, LZMA2 data, zero padding to 4, check field
//   b.header := size byte s (header is (s + 1) * 4 bytes), flags, optional
//               compressed and uncompressed size, up to four filter flags
//               (id, properties size, properties), zero padding, CRC-32
//   index    := 00, record count, (unpadded size, uncompressed size) per
//               block, zero padding to 4, CRC-32
//   footer   := CRC-32, backward size ((index size / 4) - 1), flags, "YZ"
//
// Integers in headers and index are 7 bits a byte, low first, top bit set
// to continue, at most 9 bytes. Headers and footer are gathered whole in the
// header buffer and parsed from memory; the index is parsed as it streams
// in, so an index of any size is read in constant memory.
#include "codecs/xz/xz_stream.h"

#include <cstring>
#include <optional>

#include "codecs/xz/xz_check.h"
#include "codecs/xz/xz_filters.h"
#include "codecs/xz/xz_layout.h"
#include "codecs/xz/xz_lzma2.h"
#include "util/byte_view.h"
#include "util/crc.h"
#include "util/host_mem.h"

namespace {

constexpr uint32_t kHeaderBuf = 1024;            // the largest block header
constexpr uint64_t kFilterBuf = 256 << 10;       // what the filters work on
constexpr uint32_t kMaxExtraFilters = 3;         // before LZMA2
constexpr uint64_t kFilterLzma2 = 0x21;
constexpr uint32_t kStreamHeaderSize = XZ_STREAM_HEADER_SIZE, kStreamFooterSize = XZ_STREAM_FOOTER_SIZE;

// Block header flags: the filter count less one, reserved bits, and which
// sizes the header announces.
constexpr uint32_t kBlockFilterCount = 0x03, kBlockReserved = 0x3C, kBlockHasCsize = 0x40,
                   kBlockHasUsize = 0x80;

enum class St : uint8_t {
    StreamHeader,
    BlockOrIndex,
    BlockHeader,
    BlockData,
    BlockEnd,
    Index,
    StreamFooter,
    AfterStream,
    Failed,
    Finished,
};

enum class Idx : uint8_t { Count, Unpadded, Uncompressed, Padding, Crc };


// A whole multibyte integer from the cursor; false when it does not end
// before the cursor does.
bool varint_read(ByteCursor& c, uint64_t* out) {
    uint64_t v = 0;
    uint32_t n = 0;
    while (c.remaining()) {
        const int r = xz_varint_push(&v, &n, static_cast<uint8_t>(c.u8()));
        if (r < 0) return false;
        if (r > 0) {
            *out = v;
            return true;
        }
    }
    return false;
}

uint64_t min64(uint64_t a, uint64_t b) { return a < b ? a : b; }

// One block's sizes as the index records them, folded into a CRC-32.
uint32_t fold_record(uint32_t crc, uint64_t unpadded, uint64_t uncompressed) {
    uint8_t rec[16];
    for (int i = 0; i < 8; ++i) {
        rec[i] = static_cast<uint8_t>(unpadded >> (8 * i));
        rec[8 + i] = static_cast<uint8_t>(uncompressed >> (8 * i));
    }
    return crc32_update(crc, rec, sizeof rec);
}

}  // namespace

const uint8_t xz_signature[XZ_SIGNATURE_LEN] = {0xFD, '7', 'z', 'X', 'Z', 0x00, 0x00};

int xz_signature_at(const uint8_t* p, uint64_t rem) {
    return rem >= XZ_SIGNATURE_LEN && std::memcmp(p, xz_signature, XZ_SIGNATURE_LEN) == 0;
}

struct xz_decoder_t {
    St state;
    uint64_t pos;  // bytes of the .xz data taken from the input so far
    uint8_t hdr[kHeaderBuf];
    uint32_t hfill;
    uint32_t want;  // bytes the structure being gathered needs
    uint32_t check_type;

    uint64_t stream_start;
    uint64_t delivered;  // output of the current stream
    uint64_t blocks;     // blocks of the current stream
    // Each block's (unpadded, uncompressed) sizes folded into a CRC-32 as the
    // blocks end, and the index's records the same way: the index must
    // describe every block, not only their sums.
    uint32_t blocks_crc;
    uint32_t records_crc;

    // The current block: its header's size, the sizes the header announced
    // (UINT64_MAX: none), where its compressed data began, what it delivered
    // and how much compressed data it had.
    uint32_t block_header_size;
    uint64_t announced_csize;
    uint64_t announced_usize;
    uint64_t block_data_start;
    uint64_t block_out;
    uint64_t block_compressed;

    // The index, parsed as it streams in.
    Idx idx;
    uint64_t index_start;
    uint64_t idx_left;
    uint64_t idx_value;
    uint32_t idx_bytes;
    uint64_t idx_unpadded;  // of the record being read
    uint64_t idx_sum_unpadded;
    uint64_t idx_sum_uncompressed;
    uint32_t idx_crc;
    uint64_t index_size;

    // The block's filter chain: LZMA2, then extra[0] (the filter listed just
    // before it in the header), extra[1], ...; the last one feeds the caller.
    xz_lzma2_t lz;
    PumpStatus lz_error;  // a failure of LZMA2 held until the filters passed its output on
    uint32_t extras;
    xz_filter_t extra[kMaxExtraFilters];
    uint8_t* fbuf;  // kFilterBuf bytes, made for the first block with extras
    uint64_t ffill;
    uint64_t fout;  // delivered from fbuf
    xz_check_t check;  // over the bytes the current block delivered

    PumpStatus pending;  // the failure status, answered once
    bool reported;
};

namespace {

// What a step of the decoder answers: a status to hand back, or kNext when it
// finished and the next state follows.
using Step = std::optional<PumpStatus>;
constexpr std::nullopt_t kNext = std::nullopt;

class Run {
public:
    Run(xz_stream_t* s, int last, host_ctx_t* ctx)
        : s_(s), d_(s->dec), last_(last != 0), ctx_(ctx), out_start_(s->avail_out) {}

    PumpStatus go();

private:
    uint64_t input() const { return min64(s_->avail_in, s_->total_in - d_->pos); }
    void take(uint64_t n) {
        s_->next_in += n;
        s_->avail_in -= n;
        d_->pos += n;
    }
    uint8_t* out_at() const { return s_->next_out + (out_start_ - s_->avail_out); }
    // The n bytes just written at out_at() are the block's output.
    void give(uint64_t n) {
        xz_check_update(&d_->check, out_at(), n);
        s_->avail_out -= n;
        d_->delivered += n;
        d_->block_out += n;
    }
    bool produced() const { return s_->avail_out < out_start_; }

    // Moves input into the header buffer until it holds n bytes.
    bool gather(uint32_t n) {
        if (d_->hfill < n) {
            const uint64_t k = min64(n - d_->hfill, input());
            if (k) std::memcpy(d_->hdr + d_->hfill, s_->next_in, k);
            d_->hfill += static_cast<uint32_t>(k);
            take(k);
        }
        return d_->hfill >= n;
    }
    // The input ran out inside a structure.
    PumpStatus need() {
        if (last_ || d_->pos >= s_->total_in) return fail(PumpStatus::Truncated);
        return PumpStatus::Ok;
    }
    PumpStatus fail(PumpStatus status) {
        d_->state = St::Failed;
        d_->pending = status;
        // Output made in this call is delivered first; the failure follows.
        if (produced()) return PumpStatus::Ok;
        d_->reported = true;
        return status;
    }

    Step stream_header();
    Step block_header();
    Step block_data();
    Step block_data_filtered();
    void enter_block_end();
    Step block_end();
    Step index();
    Step index_records_done();
    Step stream_footer();
    Step after_stream();

    xz_stream_t* s_;
    xz_decoder_t* d_;
    bool last_;
    host_ctx_t* ctx_;
    uint64_t out_start_;
};

PumpStatus Run::go() {
    for (;;) {
        Step r = kNext;
        switch (d_->state) {
            case St::StreamHeader: r = stream_header(); break;
            case St::BlockOrIndex: {
                if ((d_->pos - d_->hfill) % 4) return fail(PumpStatus::BadMagic);
                if (!gather(1)) return need();
                if (d_->hdr[0] == XZ_INDEX_INDICATOR) {
                    d_->index_start = d_->pos - 1;
                    d_->idx_crc = crc32_update(0xFFFFFFFFu, d_->hdr, 1);
                    d_->idx = Idx::Count;
                    d_->idx_value = 0;
                    d_->idx_bytes = 0;
                    d_->hfill = 0;
                    d_->state = St::Index;
                } else {
                    d_->want = (uint32_t(d_->hdr[0]) + 1) * 4;
                    d_->state = St::BlockHeader;
                }
                break;
            }
            case St::BlockHeader: r = block_header(); break;
            case St::BlockData: r = d_->extras ? block_data_filtered() : block_data(); break;
            case St::BlockEnd: r = block_end(); break;
            case St::Index: r = index(); break;
            case St::StreamFooter: r = stream_footer(); break;
            case St::AfterStream: r = after_stream(); break;
            case St::Finished: return PumpStatus::End;
            case St::Failed: return PumpStatus::Misuse;
        }
        if (r) return *r;
    }
}

Step Run::stream_header() {
    if ((d_->pos - d_->hfill) % 4) return fail(PumpStatus::BadMagic);
    const uint64_t start = d_->pos - d_->hfill;
    if (!gather(kStreamHeaderSize)) return need();
    xz_stream_flags_t head;
    if (!xz_stream_header_read(d_->hdr, &head)) return fail(PumpStatus::BadHeader);
    if (!head.crc_ok) s_->check_mismatch = 1;
    d_->check_type = head.check;
    d_->stream_start = start;
    d_->delivered = 0;
    d_->blocks = 0;
    d_->blocks_crc = d_->records_crc = 0xFFFFFFFFu;
    d_->idx_sum_unpadded = 0;
    d_->idx_sum_uncompressed = 0;
    d_->index_size = 0;
    d_->hfill = 0;
    d_->state = St::BlockOrIndex;
    return kNext;
}

Step Run::block_header() {
    const uint32_t hs = d_->want;
    if (!gather(hs)) return need();
    // The header's fields (its CRC-32 aside) through one cursor; the CRC
    // through another.
    const uint64_t end = hs - 4;
    ByteCursor c(d_->hdr, end);
    const uint32_t crc = ByteCursor(d_->hdr + end, 4).u32le();
    if (~crc32_update(0xFFFFFFFFu, d_->hdr, end) != crc) s_->check_mismatch = 1;
    c.skip(1);  // the size byte, already taken
    const uint32_t flags = c.u8();
    if (!c.ok() || (flags & kBlockReserved)) return fail(PumpStatus::BadHeader);
    const uint32_t count = (flags & kBlockFilterCount) + 1;
    uint64_t csize = UINT64_MAX, usize = UINT64_MAX;
    if ((flags & kBlockHasCsize) && (!varint_read(c, &csize) || csize == 0)) return fail(PumpStatus::BadHeader);
    if ((flags & kBlockHasUsize) && !varint_read(c, &usize)) return fail(PumpStatus::BadHeader);
    xz_filter_flags_t f[4];
    for (uint32_t i = 0; i < count; ++i) {
        if (!varint_read(c, &f[i].id) || f[i].id >= (uint64_t(1) << 62)) return fail(PumpStatus::BadHeader);
        if (!varint_read(c, &f[i].props_size) || f[i].props_size > 4) return fail(PumpStatus::BadHeader);
        f[i].props = c.view(f[i].props_size);
        if (!f[i].props) return fail(PumpStatus::BadHeader);
    }
    while (c.remaining())
        if (c.u8()) return fail(PumpStatus::BadHeader);
    if (f[count - 1].id != kFilterLzma2) return fail(PumpStatus::Unsupported);
    for (uint32_t i = 0; i + 1 < count; ++i)
        if (f[i].id < 3 || f[i].id > 9) return fail(PumpStatus::Unsupported);

    // The chain in decoding order: the filter listed last works first.
    d_->extras = count - 1;
    for (uint32_t k = 0; k < d_->extras; ++k) {
        if (xz_filter_reset(&d_->extra[k], &f[count - 2 - k]) != PumpStatus::Ok) return fail(PumpStatus::BadData);
    }
    const uint64_t input_left = min64(s_->total_in - d_->pos, csize);
    const PumpStatus r = xz_lzma2_create(&d_->lz, static_cast<uint32_t>(f[count - 1].props_size), f[count - 1].props,
                                usize, input_left, ctx_);
    if (r != PumpStatus::Ok) return fail(r);
    d_->lz_error = PumpStatus::Ok;
    if (d_->extras && !d_->fbuf) {
        d_->fbuf = static_cast<uint8_t*>(host_malloc(kFilterBuf, ctx_));
        if (!d_->fbuf) return fail(PumpStatus::NoMemory);
    }
    d_->ffill = d_->fout = 0;
    xz_check_start(&d_->check, d_->check_type);
    d_->block_header_size = hs;
    d_->announced_csize = csize;
    d_->announced_usize = usize;
    d_->block_data_start = d_->pos;
    d_->block_out = 0;
    d_->hfill = 0;
    d_->state = St::BlockData;
    return kNext;
}

// LZMA2 alone: it decodes straight into the caller's output.
Step Run::block_data() {
    while (s_->avail_out) {
        if (d_->lz.finished) {
            enter_block_end();
            return kNext;
        }
        PumpSpan span{s_->next_in, input(), out_at(), s_->avail_out, 0, 0};
        const PumpStatus r = xz_lzma2_run(&d_->lz, &span, ctx_);
        const uint64_t in = span.used, out = span.made;
        take(in);
        give(out);
        if (r != PumpStatus::Ok) return fail(r);
        if (!in && !out && !d_->lz.finished) {
            if (!input()) return need();
            return fail(PumpStatus::BadData);  // stuck although it had input and room
        }
    }
    return PumpStatus::Ok;
}

// LZMA2 decodes into the filter buffer; each extra filter makes final a
// prefix of what the one before it made final, and the last one's final
// bytes go to the caller.
Step Run::block_data_filtered() {
    const uint32_t n = d_->extras;
    xz_filter_t* x = d_->extra;
    uint8_t* buf = d_->fbuf;
    for (;;) {
        if (d_->fout < x[n - 1].done) {
            const uint64_t k = min64(s_->avail_out, x[n - 1].done - d_->fout);
            std::memcpy(out_at(), buf + d_->fout, k);
            d_->fout += k;
            give(k);
            if (!s_->avail_out) return PumpStatus::Ok;
            continue;
        }
        if (x[n - 1].finished) {
            if (d_->lz_error != PumpStatus::Ok) return fail(d_->lz_error);
            enter_block_end();
            return kNext;
        }
        if (d_->fout) {
            // What is left is the few bytes a branch filter still holds back.
            std::memmove(buf, buf + d_->fout, d_->ffill - d_->fout);
            for (uint32_t k = 0; k < n; ++k) x[k].done -= d_->fout;
            d_->ffill -= d_->fout;
            d_->fout = 0;
        }
        bool progress = false;
        const bool lz_ended = d_->lz.finished || d_->lz_error != PumpStatus::Ok;
        if (!lz_ended && d_->ffill < kFilterBuf) {
            PumpSpan span{s_->next_in, input(), buf + d_->ffill, kFilterBuf - d_->ffill, 0, 0};
            const PumpStatus r = xz_lzma2_run(&d_->lz, &span, ctx_);
            const uint64_t in = span.used, out = span.made;
            take(in);
            d_->ffill += out;
            if (r != PumpStatus::Ok) d_->lz_error = r;  // pass on what came before it
            progress = in || out || r != PumpStatus::Ok;
        }
        for (uint32_t k = 0; k < n; ++k) {
            xz_filter_t& f = x[k];
            if (f.finished) continue;
            const uint64_t upto = k ? x[k - 1].done : d_->ffill;
            const bool ended = k ? x[k - 1].finished : (d_->lz.finished || d_->lz_error != PumpStatus::Ok);
            progress |= xz_filter_run(&f, buf, upto) != 0;
            if (ended) {
                // The held-back tail can be no instruction: it passes as it is.
                f.done = upto;
                f.finished = true;
                progress = true;
            }
        }
        if (!progress) {
            if (!d_->lz.finished && !input()) return need();
            return fail(PumpStatus::BadData);
        }
    }
}

void Run::enter_block_end() {
    d_->block_compressed = d_->pos - d_->block_data_start;
    d_->want = static_cast<uint32_t>((4 - d_->pos % 4) % 4) + xz_check_size(d_->check_type);
    d_->state = St::BlockEnd;
}

// Block padding, then the check field. A block whose check differs has
// delivered bytes that are not the ones packed: a data error, answered after
// them.
Step Run::block_end() {
    if (!gather(d_->want)) return need();
    const uint32_t pad = d_->want - xz_check_size(d_->check_type);
    for (uint32_t i = 0; i < pad; ++i)
        if (d_->hdr[i]) return fail(PumpStatus::BadHeader);
    if (!xz_check_matches(&d_->check, d_->hdr + pad)) return fail(PumpStatus::BadData);
    // Sizes the header announced are the block's own, as xz holds them.
    if ((d_->announced_csize != UINT64_MAX && d_->announced_csize != d_->block_compressed) ||
        (d_->announced_usize != UINT64_MAX && d_->announced_usize != d_->block_out))
        return fail(PumpStatus::BadData);
    const uint64_t unpadded = d_->block_header_size + d_->block_compressed + xz_check_size(d_->check_type);
    d_->blocks_crc = fold_record(d_->blocks_crc, unpadded, d_->block_out);
    d_->blocks += 1;
    d_->hfill = 0;
    d_->state = St::BlockOrIndex;
    return kNext;
}

Step Run::index() {
    for (;;) {
        if (d_->idx == Idx::Crc) {
            if (!gather(4)) return need();
            if (~d_->idx_crc != ByteCursor(d_->hdr, 4).u32le()) s_->check_mismatch = 1;
            d_->index_size = d_->pos - d_->index_start;
            d_->hfill = 0;
            d_->state = St::StreamFooter;
            return kNext;
        }
        if (!input()) return need();
        const uint8_t b = *s_->next_in;
        take(1);
        d_->idx_crc = crc32_update(d_->idx_crc, &b, 1);
        if (d_->idx == Idx::Padding) {
            if (b) return fail(PumpStatus::BadHeader);
            if (d_->pos % 4 == 0) d_->idx = Idx::Crc;
            continue;
        }
        const int v = xz_varint_push(&d_->idx_value, &d_->idx_bytes, b);
        if (v < 0) return fail(PumpStatus::BadHeader);
        if (v == 0) continue;
        const uint64_t value = d_->idx_value;
        d_->idx_value = 0;
        d_->idx_bytes = 0;
        switch (d_->idx) {
            case Idx::Count:
                if (value != d_->blocks) return fail(PumpStatus::BadHeader);
                d_->idx_left = value;
                if (value) {
                    d_->idx = Idx::Unpadded;
                } else {
                    const Step r = index_records_done();
                    if (r) return r;
                }
                break;
            case Idx::Unpadded:
                if (value < XZ_MIN_UNPADDED) return fail(PumpStatus::BadHeader);
                d_->idx_unpadded = value;
                d_->idx = Idx::Uncompressed;
                break;
            case Idx::Uncompressed: {
                const uint64_t rounded = (d_->idx_unpadded + 3) & ~uint64_t(3);
                if (rounded > UINT64_MAX - d_->idx_sum_unpadded || value > UINT64_MAX - d_->idx_sum_uncompressed)
                    return fail(PumpStatus::BadHeader);
                d_->idx_sum_unpadded += rounded;
                d_->idx_sum_uncompressed += value;
                d_->records_crc = fold_record(d_->records_crc, d_->idx_unpadded, value);
                if (--d_->idx_left == 0) {
                    const Step r = index_records_done();
                    if (r) return r;
                } else {
                    d_->idx = Idx::Unpadded;
                }
                break;
            }
            default: break;
        }
    }
}

// After the last record: the sums must describe the stream just decoded.
Step Run::index_records_done() {
    if (d_->index_start - d_->stream_start - kStreamHeaderSize != d_->idx_sum_unpadded ||
        d_->idx_sum_uncompressed != d_->delivered || d_->records_crc != d_->blocks_crc)
        return fail(PumpStatus::BadHeader);
    d_->idx = d_->pos % 4 ? Idx::Padding : Idx::Crc;
    return kNext;
}

Step Run::stream_footer() {
    if (!gather(kStreamFooterSize)) return need();
    xz_stream_flags_t foot;
    if (!xz_stream_footer_read(d_->hdr, &foot)) return fail(PumpStatus::BadHeader);
    // A footer whose CRC-32 differs still read as one: the flag, as the
    // header's.
    if (!foot.crc_ok) s_->check_mismatch = 1;
    if (foot.check != d_->check_type || foot.index_size != d_->index_size) return fail(PumpStatus::BadHeader);
    d_->hfill = 0;
    d_->state = St::AfterStream;
    return kNext;
}

// Stream padding comes in groups of four zero bytes; the first nonzero byte
// starts the next stream, which must then begin at a multiple of four.
Step Run::after_stream() {
    if (!d_->hfill && d_->pos == s_->total_in) {
        d_->state = St::Finished;
        return PumpStatus::End;
    }
    if (!gather(4)) return need();
    uint32_t zeros = 0;
    while (zeros < 4 && d_->hdr[zeros] == 0) ++zeros;
    if (zeros < 4) {
        std::memmove(d_->hdr, d_->hdr + zeros, 4 - zeros);
        d_->hfill = 4 - zeros;
        d_->state = St::StreamHeader;
    } else {
        d_->hfill = 0;
    }
    return kNext;
}

}  // namespace

xz_stream_t* xz_decoder_create(host_ctx_t* ctx) {
    auto* s = static_cast<xz_stream_t*>(host_calloc(1, sizeof(xz_stream_t), ctx));
    if (!s) return nullptr;
    s->dec = static_cast<xz_decoder_t*>(host_calloc(1, sizeof(xz_decoder_t), ctx));
    if (!s->dec) {
        host_free(s, ctx);
        return nullptr;
    }
    return s;
}

PumpStatus xz_decode(xz_stream_t* s, int last, host_ctx_t* ctx) {
    if (!s || !s->dec || !ctx) return PumpStatus::Misuse;
    xz_decoder_t* d = s->dec;
    if (d->state == St::Failed) {
        if (d->reported) return PumpStatus::BadData;
        d->reported = true;
        return d->pending;
    }
    if (d->state == St::Finished) return PumpStatus::End;
    if (!s->next_out || !s->avail_out || (s->avail_in && !s->next_in)) {
        d->state = St::Failed;
        d->reported = true;
        return PumpStatus::Misuse;
    }
    return Run(s, last, ctx).go();
}

void xz_decoder_free(xz_stream_t* s, host_ctx_t* ctx) {
    if (!s) return;
    if (xz_decoder_t* d = s->dec) {
        xz_lzma2_free(&d->lz, ctx);
        if (d->fbuf) host_free(d->fbuf, ctx);
        host_free(d, ctx);
    }
    host_free(s, ctx);
}
