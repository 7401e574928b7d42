// ZIP method 14: a 9-byte header (encoder version u8 u8, properties size u16
// = 5, the LZMA properties: lc/lp/pb byte and u32 dictionary size), then raw
// LZMA data, with or without an end marker. Decoded by the LZMA SDK into a
// dictionary this module sizes: never larger than the member's uncompressed
// size, and refused above 65 MiB.
//
// An empty member still holds a stream: the range coder's first five bytes
// and, where the writer marks the end (Python's zipfile does), the end marker
// (ten bytes in all). It must end before its first byte: a stream that
// decodes one is more than the directory counts.
#include "archives/zip/zipm_outside.h"
#include "abi.h"
#include "core/pump_errors.h"
#include "util/byte_view.h"
#include "codecs/lzma_sdk.h"

namespace {

constexpr uint64_t kDictCap = 0x4100000;  // 65 MiB: what 7-Zip's largest presets use, and some room

struct Lzma {
    LzmaPump dec;
    uint8_t* dic = nullptr;
    host_ctx_t* ctx;
    explicit Lzma(host_ctx_t* c) : ctx(c) { lzma_pump_create(&dec, c); }
    ~Lzma() {
        lzma_pump_free(&dec);
        if (dic) host_free(dic, ctx);
    }
    Lzma(const Lzma&) = delete;
    Lzma& operator=(const Lzma&) = delete;
};

// The input buffer, refilled with the member's next piece once it is used up;
// false when the file ends before the member does.
bool refill(zip_state_t* st) {
    if (st->in_left || !st->csize_to_read) return true;
    const uint64_t want = st->csize_to_read < ZIP_BUF_SIZE ? st->csize_to_read : uint64_t{ZIP_BUF_SIZE};
    const uint64_t got = zipm_read_piece(st, st->inbuf, ZIP_BUF_SIZE);
    st->in_pos = 0;
    st->in_left = static_cast<uint32_t>(got);
    return got == want;
}

// The stream of an empty member: its end marker, or no marker with nothing
// coded (the range coder's code at 0) where the input ends.
int decode_empty(zip_state_t* st, LzmaPump* d) {
    const uint64_t pos = lzma_pump_pos(d);
    for (;;) {
        if (!refill(st)) return ARCERR_READ;
        // Room for one byte: the marker takes none, a coded byte would.
        uint64_t src = st->in_left;
        LzmaEnd end = LzmaEnd::Going;
        const PumpStatus res = lzma_pump_to_window(d, pos + 1, st->inbuf + st->in_pos, &src, &end);
        st->in_pos += static_cast<uint32_t>(src);
        st->in_left -= static_cast<uint32_t>(src);
        if (res != PumpStatus::Ok) return arc_pump_error(res);
        if (lzma_pump_pos(d) != pos) return ARCERR_MALFORMED_HEADER;
        if (end == LzmaEnd::Mark) return ARCERR_OK;
        if (src == 0) break;  // the input ended (or the decoder takes no more)
    }
    // The input ended: sound only when nothing was coded.
    uint64_t none = 0;
    LzmaEnd end = LzmaEnd::Going;
    if (const PumpStatus res = lzma_pump_to_window(d, pos, st->inbuf, &none, &end); res != PumpStatus::Ok)
        return arc_pump_error(res);
    return end == LzmaEnd::MaybeNoMark ? ARCERR_OK : ARCERR_UNEXPECTED_EOF;
}

}  // namespace

int zipm_lzma(zip_state_t* st) {
    if (st->csize_to_read < 9) return ARCERR_BAD_HEADER;
    // The member's data opens with version(2) props_size(2) props.
    uint8_t hd[9];
    if (zipm_read_piece(st, hd, sizeof hd) != sizeof hd) return ARCERR_READ;
    ByteCursor c(hd, sizeof hd);
    c.skip(2);
    const uint32_t props_size = c.u16le();
    const uint8_t* raw = c.view(kLzmaPropsBytes);
    LzmaProps props;
    if (!c.ok() || props_size != kLzmaPropsBytes || !lzma_props_parse(raw, kLzmaPropsBytes, &props))
        return ARCERR_UNSUPPORTED_VERSION;
    Lzma z(st->ctx);
    // NoMemory: the properties were parsed above, so the SDK's Unsupported
    // cannot come.
    if (const PumpStatus res = lzma_pump_props(&z.dec, raw, kLzmaPropsBytes); res != PumpStatus::Ok)
        return arc_pump_error(res);
    // History beyond the member's own size is never needed.
    uint64_t dic_size = 0;
    if (!lzma_dict_size(props.dict, st->usize, 1, kDictCap, &dic_size)) return ARCERR_MEMORY_LIMIT;
    z.dic = static_cast<uint8_t*>(host_malloc(dic_size, st->ctx));
    if (!z.dic) return ARCERR_NO_MEMORY;
    LzmaPump* d = &z.dec;
    lzma_pump_set_window(d, z.dic, dic_size, dic_size);
    lzma_pump_start(d);
    if (st->usize == 0) return decode_empty(st, d);
    const uint64_t window = dic_size;

    uint64_t produced = 0;
    uint64_t written = 0;  // window position up to which output is written
    for (;;) {
        if (!refill(st)) return ARCERR_READ;
        // Output is handed on at least every ZIP_BUF_SIZE bytes.
        const uint64_t limit = window - written < ZIP_BUF_SIZE ? window : written + ZIP_BUF_SIZE;
        const uint64_t due = st->usize - produced;
        const uint64_t start = lzma_pump_pos(d);
        const uint64_t room = limit - start;
        const uint64_t dic_limit = start + (due < room ? due : room);
        uint64_t src = st->in_left;
        LzmaEnd end = LzmaEnd::Going;
        const PumpStatus res = lzma_pump_to_window(d, dic_limit, st->inbuf + st->in_pos, &src, &end);
        st->in_pos += static_cast<uint32_t>(src);
        st->in_left -= static_cast<uint32_t>(src);
        const uint64_t pos = lzma_pump_pos(d);
        produced += pos - start;
        const bool progress = src || pos != start;
        const bool done = produced >= st->usize;
        if (pos != limit && progress && !done && res == PumpStatus::Ok) continue;
        // Every piece written is charged, the last one too.
        const int w = zipm_write(st, z.dic + written, pos - written);
        written = pos;
        if (pos == window) {
            lzma_pump_rewind(d);
            written = 0;
        }
        if (res != PumpStatus::Ok) return arc_pump_error(res);
        if (w) return w;
        if (done) return ARCERR_OK;
        if (!progress) return end == LzmaEnd::Mark ? ARCERR_OK : ARCERR_UNEXPECTED_EOF;
    }
}
