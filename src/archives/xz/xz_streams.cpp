// The listing's check of an .xz file's own structure, made as xz -l makes
// it: the streams are walked backwards from the file's end, each from its
// footer (through the stream padding behind it) to its index, whose records
// size the stream's blocks, and so to its header. Only the footers, indexes
// and headers are read, never the blocks, so the cost follows the indexes'
// size. A file cut short has no footer at its end (its content still decodes
// as far as the file goes).
#include "archives/xz/xz.h"

#include <cstdint>

#include "codecs/xz/xz_layout.h"
#include "core/input.h"
#include "util/crc.h"

namespace {

constexpr uint64_t kGrid = 4;        // streams, blocks and the index keep to it
constexpr uint32_t kPaddingPiece = 4096;
constexpr uint64_t kIndexCrcSize = 4;
// The largest size the format can state: a multibyte integer's 63 bits. The
// blocks of a stream may not add up to more, nor may their uncompressed sizes.
constexpr uint64_t kMaxSize = INT64_MAX;

struct Walk {
    Walk(host_file_t* f, host_ctx_t* ctx) : in(f, ctx) {}
    InputView in;
    bool crc_failed = false;  // a header's, index's or footer's CRC-32
};

// The position before the stream padding that ends at pos (zero bytes in
// groups of four).
uint64_t skip_padding(Walk& w, uint64_t pos) {
    while (pos >= kGrid) {
        const uint32_t n = pos < kPaddingPiece ? static_cast<uint32_t>(pos) : kPaddingPiece;
        ByteCursor c = w.in.at(pos - n, n);
        const uint8_t* p = c.view(n);
        if (!p) return pos;
        uint32_t k = n;
        while (k >= kGrid && !p[k - 1] && !p[k - 2] && !p[k - 3] && !p[k - 4]) k -= kGrid;
        pos -= n - k;
        if (k >= kGrid) return pos;
    }
    return pos;
}

// Reads the index of `size` bytes at `at`: its records' sizes summed (each
// block rounded up to the grid) into *blocks. An ARCERR_ code.
int read_index(Walk& w, uint64_t at, uint64_t size, uint64_t* blocks) {
    enum class Part { Indicator, Count, Unpadded, Uncompressed, Padding };
    Part part = Part::Indicator;
    uint64_t value = 0, records = 0, unpadded = 0, sum = 0, uncompressed = 0, records_end = 0;
    uint32_t bytes = 0, crc = 0xFFFFFFFFu;
    const uint64_t body = size - kIndexCrcSize;
    for (uint64_t done = 0; done < body;) {
        const uint64_t left = body - done;
        const uint32_t n = left < InputView::kCapacity ? static_cast<uint32_t>(left) : InputView::kCapacity;
        ByteCursor c = w.in.at(at + done, n);
        const uint8_t* p = c.view(n);
        if (!p) return ARCERR_UNEXPECTED_EOF;
        crc = crc32_update(crc, p, n);
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t b = p[i];
            if (part == Part::Indicator) {
                if (b != XZ_INDEX_INDICATOR) return ARCERR_BAD_HEADER;
                part = Part::Count;
                continue;
            }
            if (part == Part::Padding) {
                if (b) return ARCERR_BAD_HEADER;
                continue;
            }
            const int r = xz_varint_push(&value, &bytes, b);
            if (r < 0) return ARCERR_BAD_HEADER;
            if (r == 0) continue;
            const uint64_t v = value;
            value = 0;
            bytes = 0;
            if (part == Part::Count) {
                records = v;
            } else if (part == Part::Unpadded) {
                if (v < XZ_MIN_UNPADDED || v > kMaxSize) return ARCERR_BAD_HEADER;
                unpadded = v;
                part = Part::Uncompressed;
                continue;
            } else {
                const uint64_t rounded = (unpadded + kGrid - 1) & ~(kGrid - 1);
                if (v > kMaxSize - uncompressed || rounded > kMaxSize - sum) return ARCERR_BAD_HEADER;
                uncompressed += v;
                sum += rounded;
                --records;
            }
            part = records ? Part::Unpadded : Part::Padding;
            if (part == Part::Padding) records_end = done + i + 1;
        }
        done += n;
    }
    // The records end, then the padding to the grid: what is left is the CRC.
    if (part != Part::Padding || body != ((records_end + kGrid - 1) & ~(kGrid - 1))) return ARCERR_BAD_HEADER;
    ByteCursor c = w.in.at(at + body, kIndexCrcSize);
    const uint32_t stored = c.u32le();
    if (!c.ok()) return ARCERR_UNEXPECTED_EOF;
    if (~crc != stored) w.crc_failed = true;
    *blocks = sum;
    return ARCERR_OK;
}

// The stream that ends at pos (its footer's end): *start becomes where its
// header lies. An ARCERR_ code.
int walk_stream(Walk& w, uint64_t pos, uint64_t* start) {
    if (pos < XZ_STREAM_FOOTER_SIZE) return ARCERR_UNEXPECTED_EOF;
    ByteCursor fc = w.in.at(pos - XZ_STREAM_FOOTER_SIZE, XZ_STREAM_FOOTER_SIZE);
    const uint8_t* fp = fc.view(XZ_STREAM_FOOTER_SIZE);
    xz_stream_flags_t foot;
    // No footer at the end: the file was cut (or has bytes behind its last
    // stream that xz takes for one cut short).
    if (!fp || !xz_stream_footer_read(fp, &foot)) return ARCERR_UNEXPECTED_EOF;
    if (pos % kGrid) return ARCERR_BAD_HEADER;
    w.crc_failed |= !foot.crc_ok;
    const uint64_t before_footer = pos - XZ_STREAM_FOOTER_SIZE;
    if (before_footer < XZ_STREAM_HEADER_SIZE || foot.index_size > before_footer - XZ_STREAM_HEADER_SIZE)
        return ARCERR_BAD_HEADER;
    const uint64_t index_at = before_footer - foot.index_size;
    uint64_t blocks = 0;
    if (int rc = read_index(w, index_at, foot.index_size, &blocks)) return rc;
    if (blocks > index_at - XZ_STREAM_HEADER_SIZE) return ARCERR_BAD_HEADER;
    *start = index_at - blocks - XZ_STREAM_HEADER_SIZE;
    ByteCursor hc = w.in.at(*start, XZ_STREAM_HEADER_SIZE);
    const uint8_t* hp = hc.view(XZ_STREAM_HEADER_SIZE);
    xz_stream_flags_t head;
    if (!hp || !xz_stream_header_read(hp, &head) || head.check != foot.check) return ARCERR_BAD_HEADER;
    w.crc_failed |= !head.crc_ok;
    return ARCERR_OK;
}

}  // namespace

int xz_check_layout(host_file_t* f, uint64_t size, host_ctx_t* ctx) {
    Walk w(f, ctx);
    uint64_t pos = size;
    bool any = false;
    for (;;) {
        pos = skip_padding(w, pos);
        if (pos == 0 && any) break;
        uint64_t start = 0;
        if (int rc = walk_stream(w, pos, &start)) return rc;
        any = true;
        pos = start;
    }
    return w.crc_failed ? ARCERR_MALFORMED_HEADER : ARCERR_OK;
}
