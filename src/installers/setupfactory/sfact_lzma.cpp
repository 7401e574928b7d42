// Compressed members: a 13-byte LZMA or 9-byte LZMA2 header, then the stream,
// decoded by the LZMA SDK into a dictionary never larger than the member.
#include <cstring>

#include "abi.h"
#include "codecs/lzma_sdk.h"
#include "core/input.h"
#include "core/output.h"
#include "core/pump_errors.h"
#include "installers/setupfactory/sfact.h"
#include "util/byte_view.h"
#include "util/host_mem.h"

namespace {

constexpr uint32_t kLzmaHeader = 13;
constexpr uint32_t kLzma2Header = 9;
constexpr uint64_t kDictCap = 0x20000000;  // 512 MiB
constexpr uint64_t kUnknownSize = UINT64_MAX;
constexpr uint64_t kInChunk = 0x10000;
constexpr uint64_t kOutStep = 0x40000;

class Decoder {
public:
    explicit Decoder(host_ctx_t* ctx) : ctx_(ctx) { lzma_pump_create(&lz_, ctx); }
    ~Decoder() {
        lzma_pump_free(&lz_);
        if (dic_) host_free(dic_, ctx_);
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // The properties are checked before the decoder takes them, so it can
    // only fail for memory (NoMemory).
    int init(const sfact_header_t& h) {
        uint64_t asked;
        PumpStatus st;
        if (h.lzma2) {
            if (h.props[0] > 40) return ARCERR_BAD_DATA;
            asked = lzma2_dict_size(h.props[0]);
            st = lzma2_pump_props(&lz_, h.props[0]);
        } else {
            LzmaProps p;
            if (!lzma_props_parse(h.props, kLzmaPropsBytes, &p)) return ARCERR_BAD_DATA;
            asked = p.dict;
            st = lzma_pump_props(&lz_, h.props, kLzmaPropsBytes);
        }
        if (st != PumpStatus::Ok) return arc_pump_error(st);
        // History beyond the member's own size is never needed, and the
        // decoder is told so.
        uint64_t size = 0;
        if (!lzma_dict_size(asked, h.unpacked, 1, kDictCap, &size)) return ARCERR_BAD_DATA;
        dic_ = static_cast<uint8_t*>(host_malloc(size, ctx_));
        if (!dic_) return ARCERR_NO_MEMORY;
        lzma_pump_start(&lz_);
        lzma_pump_set_window(&lz_, dic_, size, size);
        return ARCERR_OK;
    }

    LzmaPump* dec() { return &lz_; }

private:
    host_ctx_t* ctx_;
    LzmaPump lz_;
    uint8_t* dic_ = nullptr;
};

// Runs the decoder over input pieces from next(&p, &n) (false: none left)
// and hands output to sink(p, n) (a module code). 0 once the header's size is
// produced or the stream's end mark is read; ARCERR_UNEXPECTED_EOF when the
// input ends first; ARCERR_BAD_DATA on damaged data.
template <class Next, class Sink>
int run(Decoder& z, uint64_t unpacked, Next next, Sink sink) {
    LzmaPump* d = z.dec();
    const uint8_t* in = nullptr;
    uint64_t in_left = 0;
    uint64_t produced = 0;
    const uint64_t window = lzma_pump_window_size(d);
    uint64_t flushed = 0;  // window position up to which output was handed on
    bool input_done = false;
    for (;;) {
        if (!in_left && !input_done) input_done = !next(&in, &in_left);
        const uint64_t limit = window - flushed < kOutStep ? window : flushed + kOutStep;
        const uint64_t due = unpacked == kUnknownSize ? UINT64_MAX : unpacked - produced;
        const uint64_t start = lzma_pump_pos(d);
        const uint64_t room = limit - start;
        const uint64_t dic_limit = start + (due < room ? due : room);
        uint64_t used = in_left;
        LzmaEnd status = LzmaEnd::Going;
        const PumpStatus res = lzma_pump_to_window(d, dic_limit, in, &used, &status);
        in += used;
        in_left -= used;
        const uint64_t pos = lzma_pump_pos(d);
        produced += pos - start;
        const bool progress = used || pos != start;
        const bool done = (unpacked != kUnknownSize && produced >= unpacked) || status == LzmaEnd::Mark;
        if (pos != limit && progress && !done && res == PumpStatus::Ok) continue;
        int w = pos > flushed ? sink(lzma_pump_window(d) + flushed, pos - flushed) : 0;
        flushed = pos;
        if (pos == window) {
            lzma_pump_rewind(d);
            flushed = 0;
        }
        if (res != PumpStatus::Ok) return arc_pump_error(res);
        if (w) return w;
        if (done) return ARCERR_OK;
        if (!progress && input_done && !in_left) return ARCERR_UNEXPECTED_EOF;
        if (!progress && in_left) return ARCERR_BAD_DATA;
    }
}

}  // namespace

int sfact_read_member_header(sfact_header_t* h, const uint8_t* p, uint64_t n) {
    if (n < 15) return ARCERR_BAD_DATA;
    std::memset(h, 0, sizeof *h);
    // LZMA2: u8 dictionary byte, u64 size. LZMA: 5 property bytes, u64 size,
    // then the stream, which starts with a zero byte (at 13).
    ByteCursor two(p, 15), one(p, 15);
    const uint32_t dict = two.u8();
    const uint64_t size2 = two.u64le();
    uint8_t props[5];
    one.bytes(props, sizeof props);
    const uint64_t size1 = one.u64le();
    const uint32_t first_coded = one.u8();
    // A zero u32 at byte 5 is the high half of an LZMA2 size; an LZMA header
    // has its size there (below 4 GiB), and its stream starts with a zero byte.
    h->lzma2 = uint32_t(size1) == 0 || !((size1 >> 32) == 0 && first_coded == 0);
    if (h->lzma2) {
        h->length = kLzma2Header;
        h->props[0] = uint8_t(dict);
        h->unpacked = size2;
        if (dict > 40) return ARCERR_BAD_DATA;
    } else {
        h->length = kLzmaHeader;
        std::memcpy(h->props, props, sizeof props);
        h->unpacked = size1;
    }
    return ARCERR_OK;
}

int sfact_unpack_buffer(uint8_t* out, uint64_t cap, const uint8_t* in, uint64_t in_len, uint64_t* produced,
                        host_ctx_t* ctx) {
    *produced = 0;
    sfact_header_t h;
    if (in_len < 15) return ARCERR_SIZE_LIMIT;
    int rc = sfact_read_member_header(&h, in, in_len);
    if (rc) return rc;
    if (h.unpacked > cap) return ARCERR_SIZE_LIMIT;
    Decoder z(ctx);
    if ((rc = z.init(h))) return rc;
    const uint8_t* rest = in + h.length;
    uint64_t rest_len = in_len - h.length;
    uint64_t at = 0;
    rc = run(
        z, h.unpacked,
        [&](const uint8_t** p, uint64_t* n) {
            if (!rest_len) return false;
            *p = rest;
            *n = rest_len;
            rest_len = 0;
            return true;
        },
        [&](const uint8_t* p, uint64_t n) {
            if (n > cap - at) return int(ARCERR_SIZE_LIMIT);
            std::memcpy(out + at, p, n);
            at += n;
            return 0;
        });
    *produced = at;
    return rc == ARCERR_UNEXPECTED_EOF ? ARCERR_BAD_DATA : rc;
}

int sfact_unpack_member(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    host_ctx_t* ctx = &h->ctx;
    uint8_t head[15];
    if (!arc_read_exact(h->file, m->offset, head, 15, ctx)) return ARCERR_READ;
    sfact_header_t hd;
    int rc = sfact_read_member_header(&hd, head, 15);
    if (rc) return rc;
    if (m->packed < hd.length) return ARCERR_BAD_DATA;
    Decoder z(ctx);
    if ((rc = z.init(hd))) return rc;
    HostBuf buf(ctx);
    if (!buf.alloc(kInChunk)) return ARCERR_NO_MEMORY;
    uint64_t pos = m->offset + hd.length, packed_left = m->packed - hd.length;
    int read_error = 0;
    rc = run(
        z, hd.unpacked,
        [&](const uint8_t** p, uint64_t* n) {
            if (!packed_left) return false;
            const uint64_t want = packed_left < kInChunk ? packed_left : kInChunk;
            if (!arc_read_exact(h->file, pos, buf.data(), want, ctx)) {
                read_error = ARCERR_READ;
                return false;
            }
            pos += want;
            packed_left -= want;
            *p = buf.data();
            *n = want;
            return true;
        },
        [&](const uint8_t* p, uint64_t n) { return arc_write_charged(out, p, n, &ctx->progress, 0, ctx); });
    return rc == ARCERR_UNEXPECTED_EOF && read_error ? read_error : rc;
}
