// Decoding a SAP CAR member's data blocks: stored blocks are copied, LZH
// blocks are deflate streams decoded with zlib after their first byte's bits
// are primed into the inflater. The blocks are read on from the member's data
// offset by positioned reads (a reader state of the decoder's own).
#include <cstring>

#include "codecs/zlib_pump.h"
#include "util/byte_view.h"
#include "util/crc.h"
#include "core/output.h"
#include "core/pump_errors.h"
#include "abi.h"
#include "packages/sapcar/sapcar.h"
#include "util/host_mem.h"

namespace {

constexpr uint32_t kChunk = 32768;
constexpr uint32_t kCompressionHeader = 8;
constexpr uint32_t kAlgorithmLzh = 2;

struct Work {
    uint8_t in[kChunk];
    uint8_t out[kChunk];
    ZlibPump z;
};

class Decoder {
public:
    Decoder(const sapcar_decode_t* d, Work* w) : d_(d), w_(w) {
        reader_.ctx = d->ctx;
        reader_.file = d->file;
        reader_.version = d->version;
    }
    ~Decoder() { zlib_pump_free(&w_->z); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    [[nodiscard]] int init() { return arc_pump_error(zlib_pump_create(&w_->z, ZLIB_FRAMING_RAW, d_->ctx)); }

    // Decodes the blocks from the data offset on.
    [[nodiscard]] int run(uint64_t data_offset) {
        reader_.at = data_offset;
        return run();
    }

private:
    int run();

private:
    int emit(const uint8_t* p, uint64_t n) {
        if (n == 0) return ARCERR_OK;
        crc_ = crc32_update(crc_, p, n);
        return arc_write_charged(d_->out, p, n, &d_->ctx->progress, 0, d_->ctx);
    }
    int copy_stored(uint64_t n) {
        while (n) {
            uint32_t k = n < kChunk ? static_cast<uint32_t>(n) : kChunk;
            if (sapcar_read(&reader_, w_->in, k) != k) return ARCERR_READ;
            if (int rc = emit(w_->in, k)) return rc;
            n -= k;
        }
        return ARCERR_OK;
    }
    int refill() {
        uint32_t k = remaining_ < kChunk ? static_cast<uint32_t>(remaining_) : kChunk;
        if (sapcar_read(&reader_, w_->in, k) != k) return ARCERR_READ;
        remaining_ -= k;
        w_->z.next_in = w_->in;
        w_->z.avail_in = k;
        return ARCERR_OK;
    }
    // After the last stream: the CRC-32 that follows the "ED" block against
    // the bytes written (ARCERR_BAD_DATA after them when it differs). A
    // member whose blocks end without one has none.
    int check_sum() {
        if (!ed_seen_) return ARCERR_OK;
        reader_.at = ed_end_;
        uint8_t b[4];
        ByteCursor c(b, sapcar_read(&reader_, b, sizeof b));
        const uint32_t stored = c.u32le();
        if (!c.ok()) return ARCERR_READ;
        return stored == ~crc_ ? ARCERR_OK : ARCERR_BAD_DATA;
    }
    // Starts a deflate stream: its first byte holds k (low two bits) and
    // 6 - k bits of the stream's beginning above k + 2.
    int prime() {
        ZlibPump& z = w_->z;
        uint8_t b = *z.next_in++;
        --z.avail_in;
        int k = b & 3;
        int v = b >> (k + 2);
        int rc = streams_ > 0 ? arc_pump_error(zlib_pump_reset(&z)) : ARCERR_OK;
        if (rc == ARCERR_OK) rc = arc_pump_error(zlib_pump_prime(&z, 6 - k, v));
        if (rc) return rc;
        ++streams_;
        prime_due_ = false;
        return ARCERR_OK;
    }

    const sapcar_decode_t* d_;
    Work* w_;
    sapcar_state_t reader_{};
    uint64_t remaining_ = 0;  // bytes of the current block still in the file
    bool in_block_ = false, block_is_ed_ = false, ed_seen_ = false;
    bool header_due_ = true, prime_due_ = false;
    uint32_t streams_ = 0;
    uint64_t ed_end_ = 0;  // where the "ED" block's data ends and its CRC-32 lies
    uint32_t crc_ = 0xFFFFFFFFu;
};

// Not pump_drive_run: between steps the loop reads block headers, copies
// stored blocks, and primes each new deflate stream with bits taken from its
// first byte, all inside one member's bytes.
int Decoder::run() {
    const bool v201 = d_->version == 201;
    ZlibPump& z = w_->z;
    bool out_was_full = false;
    for (;;) {
        if (!in_block_ && z.avail_in == 0 && !out_was_full) {
            // The stream wants more: 2.01 reads a header for every block, 2.00
            // only while the "ED" block has not been seen.
            if (!v201 && ed_seen_) return ARCERR_BAD_DATA;
            sapcar_block_t b{};
            if (int rc = sapcar_read_block_header(&reader_, &b)) return rc;
            if (!b.found) return ARCERR_BAD_HEADER;
            block_is_ed_ = b.last;
            if (block_is_ed_) ed_end_ = reader_.at + b.length;
            ed_seen_ = ed_seen_ || block_is_ed_;
            if (b.type[0] == 'U') {
                if (int rc = copy_stored(b.length)) return rc;
                continue;
            }
            remaining_ = b.length;
            in_block_ = true;
            if (header_due_) {
                uint8_t ch[kCompressionHeader];
                if (sapcar_read(&reader_, ch, kCompressionHeader) != kCompressionHeader) return ARCERR_READ;
                if (remaining_ < kCompressionHeader) return ARCERR_BAD_FORMAT;
                remaining_ -= kCompressionHeader;
                ByteCursor c(ch, sizeof ch);
                c.skip(4);  // the unpacked length
                if ((c.u8() & 0x0F) != kAlgorithmLzh) return ARCERR_UNSUPPORTED_METHOD;
                header_due_ = false;
                prime_due_ = true;
            }
        }
        if (z.avail_in == 0 && remaining_ > 0) {
            if (int rc = refill()) return rc;
        }
        if (z.avail_in == 0 && remaining_ == 0) in_block_ = false;
        if (prime_due_) {
            if (z.avail_in == 0) continue;  // an empty block: on to the next
            if (int rc = prime()) return rc;
        }
        if (z.avail_in == 0 && !out_was_full) continue;

        z.next_out = w_->out;
        z.avail_out = kChunk;
        PumpStatus r = zlib_pump_run(&z);
        uint32_t produced = kChunk - static_cast<uint32_t>(z.avail_out);
        out_was_full = z.avail_out == 0;
        if (int rc = emit(w_->out, produced)) return rc;
        if (r == PumpStatus::End) {
            if (!v201 || block_is_ed_) return check_sum();
            // The block's stream is done: drop what is left of the block and
            // expect a new compression header with the next one.
            if (!sapcar_skip(&reader_, remaining_)) return ARCERR_READ;
            remaining_ = 0;
            z.avail_in = 0;
            in_block_ = false;
            out_was_full = false;
            header_due_ = true;
            continue;
        }
        if (r == PumpStatus::Stalled && z.avail_in == 0) {
            out_was_full = false;
            continue;
        }
        if (r != PumpStatus::Ok) return arc_pump_error(r);
    }
}

}  // namespace

int sapcar_decompress(const sapcar_decode_t* d) {
    if (!d || !d->ctx || !d->file || !d->out) return ARCERR_BAD_HANDLE;
    auto* w = static_cast<Work*>(host_calloc(1, sizeof(Work), d->ctx));
    if (!w) return ARCERR_NO_MEMORY;
    int rc;
    {
        Decoder dec(d, w);
        rc = dec.init();
        if (rc == ARCERR_OK)
            rc = d->data_offset > static_cast<uint64_t>(INT64_MAX) ? ARCERR_READ : dec.run(d->data_offset);
    }
    host_free(w, d->ctx);
    return rc;
}

int sapcar_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    if (!h->state) return ARCERR_BAD_HANDLE;
    if (m->kind != ARCKIND_FILE || m->fmt_value == 0) return 0;
    auto* st = static_cast<sapcar_state_t*>(h->state);
    sapcar_decode_t d{&h->ctx, h->file, out, m->offset, st->version};
    return sapcar_decompress(&d);
}
