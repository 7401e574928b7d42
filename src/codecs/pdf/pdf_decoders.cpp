#include "codecs/pdf/pdf_decoders.h"

#include <cstring>
#include <initializer_list>

namespace {

bool ahx_white(uint8_t c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }

int hex_of(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

PumpStatus pdf_ahx_decode(pdf_ahx_t* s, pdf_codec_io_t* io) {
    while (io->in_len && io->out_len) {
        uint8_t c = *io->in;
        if (ahx_white(c)) {
            ++io->in, --io->in_len;
            continue;
        }
        if (c == '>') {
            ++io->in, --io->in_len;
            if (s->pending) {
                *io->out++ = static_cast<uint8_t>(s->digit << 4);
                --io->out_len;
                s->pending = 0;
            }
            return PumpStatus::End;
        }
        int v = hex_of(c);
        if (v < 0) return PumpStatus::BadData;
        ++io->in, --io->in_len;
        if (!s->pending) {
            s->digit = static_cast<uint8_t>(v);
            s->pending = 1;
        } else {
            *io->out++ = static_cast<uint8_t>(s->digit << 4 | v);
            --io->out_len;
            s->pending = 0;
        }
    }
    return PumpStatus::Ok;
}

PumpStatus pdf_a85_decode(pdf_a85_t* s, pdf_codec_io_t* io) {
    // Four bytes of room before each character, so a group that completes
    // always has the space for its bytes.
    while (io->in_len && io->out_len >= 4) {
        uint8_t c = *io->in;
        if (ahx_white(c)) {
            ++io->in, --io->in_len;
            continue;
        }
        if (c >= '!' && c <= 'u') {
            uint64_t v = static_cast<uint64_t>(s->value) * 85 + (c - '!');
            if (v > 0xFFFFFFFFull) return PumpStatus::BadData;
            ++io->in, --io->in_len;
            s->value = static_cast<uint32_t>(v);
            if (++s->digits == 5) {
                for (int k = 3; k >= 0; --k) *io->out++ = static_cast<uint8_t>(s->value >> (8 * k));
                io->out_len -= 4;
                s->produced += 4;
                s->value = 0;
                s->digits = 0;
            }
            continue;
        }
        if (c == 'z') {
            if (s->digits) return PumpStatus::BadData;
            ++io->in, --io->in_len;
            std::memset(io->out, 0, 4);
            io->out += 4;
            io->out_len -= 4;
            s->produced += 4;
            continue;
        }
        if (c == '~') {
            if (io->in_len < 2) return PumpStatus::Ok;  // the marker's second byte is not here yet
            if (io->in[1] != '>') return PumpStatus::Ok;
            io->in += 2;
            io->in_len -= 2;
            if (s->digits >= 2) {
                uint32_t k = s->digits;
                uint64_t v = s->value;
                for (uint32_t d = k; d < 5; ++d) v = v * 85 + 84;
                if (v > 0xFFFFFFFFull) return PumpStatus::BadData;
                for (uint32_t b = 0; b < k - 1; ++b) *io->out++ = static_cast<uint8_t>(v >> (8 * (3 - b)));
                io->out_len -= k - 1;
                s->produced += k - 1;
            }
            s->value = 0;
            s->digits = 0;
            return PumpStatus::End;
        }
        return PumpStatus::Ok;  // any other character stops the data here
    }
    return PumpStatus::Ok;
}

PumpStatus pdf_rl_decode(pdf_rl_t* s, pdf_codec_io_t* io, bool last) {
    for (;;) {
        if (s->phase == 0) {
            if (!io->in_len) break;
            uint8_t n = *io->in++;
            --io->in_len;
            if (n == 128) {
                return PumpStatus::End;
            }
            if (n < 128) {
                s->phase = 1;
                s->left = n + 1u;
            } else {
                s->phase = 2;
                s->left = 257u - n;
                s->need_byte = 1;
            }
        } else if (s->phase == 1) {
            uint32_t take = s->left;
            if (take > io->in_len) take = io->in_len;
            if (take > io->out_len) take = io->out_len;
            if (!take) break;
            std::memcpy(io->out, io->in, take);
            io->in += take, io->in_len -= take;
            io->out += take, io->out_len -= take;
            if ((s->left -= take) == 0) s->phase = 0;
        } else if (s->phase == 2) {
            if (s->need_byte) {
                if (!io->in_len) break;
                s->byte = *io->in++;
                --io->in_len;
                s->need_byte = 0;
            }
            uint32_t take = s->left < io->out_len ? s->left : io->out_len;
            if (!take) break;
            std::memset(io->out, s->byte, take);
            io->out += take, io->out_len -= take;
            if ((s->left -= take) == 0) s->phase = 0;
        } else {
            return PumpStatus::BadData;
        }
    }
    return last && !io->in_len && io->out_len ? PumpStatus::End : PumpStatus::Ok;
}

PumpStatus pdf_predictor_create(pdf_predictor_t** out, uint32_t predictor, uint32_t colors, uint32_t bits,
                                uint32_t columns, host_ctx_t* ctx) {
    *out = nullptr;
    const bool png = predictor >= PDF_PREDICTOR_PNG_FIRST && predictor <= PDF_PREDICTOR_PNG_LAST;
    if (!png && predictor != PDF_PREDICTOR_TIFF) return PumpStatus::BadHeader;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) return PumpStatus::BadHeader;
    if (!columns || !colors) return PumpStatus::BadHeader;
    // In 64 bits: Colors and Columns come from the file, and a wrapped
    // product would pass the cap and send "a pixel back" out of the row.
    const uint64_t pixel_bits = uint64_t{colors} * bits;
    const uint64_t data = (pixel_bits * columns + 7) / 8;
    const uint64_t head = png ? 1 : 0;
    if (data + head > PDF_PREDICTOR_MAX_ROW) return PumpStatus::MemoryLimit;
    auto* p = static_cast<pdf_predictor_t*>(host_calloc(1, sizeof(pdf_predictor_t), ctx));
    if (!p) return PumpStatus::NoMemory;
    p->ctx = ctx;
    p->predictor = predictor;
    p->bits = bits;
    p->colors = colors;
    p->columns = columns;
    // PNG's left neighbour is a whole pixel back, at least one byte.
    p->bpp = static_cast<uint32_t>(pixel_bits >= 8 ? pixel_bits / 8 : 1);
    p->head = static_cast<uint32_t>(head);
    p->row_len = static_cast<uint32_t>(data + head);
    *out = p;
    return PumpStatus::Ok;
}

void pdf_predictor_free(pdf_predictor_t* p, host_ctx_t* ctx) {
    if (!p) return;
    host_free(p->cur, ctx);
    host_free(p->prev, ctx);
    host_free(p, ctx);
}

namespace {

// The row buffers grow with the bytes a row has taken, not with what its
// parameters claim: a row is held whole before it is emitted, and a small
// stream must not reserve a large row it never fills.
bool hold(pdf_predictor_t* p, uint32_t need) {
    if (need <= p->cap) return true;
    uint64_t cap = p->cap ? p->cap : 4096;
    while (cap < need) cap *= 2;
    if (cap > p->row_len) cap = p->row_len;
    for (uint8_t** b : {&p->cur, &p->prev}) {
        void* q = host_realloc(*b, cap, p->cap, p->ctx);
        if (!q) return false;
        *b = static_cast<uint8_t*>(q);
        // The previous row of the first row is zero.
        std::memset(*b + p->cap, 0, cap - p->cap);
    }
    p->cap = static_cast<uint32_t>(cap);
    return true;
}

uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
    int p = a + b - c;
    int pa = p > a ? p - a : a - p;
    int pb = p > b ? p - b : b - p;
    int pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// Undoes a PNG row's filter in place over its first n bytes; byte 0 is the
// type, pixels follow. Each byte depends only on bytes before it, so a row
// the data ends inside is undone as far as it goes.
PumpStatus png_unfilter(pdf_predictor_t* p, uint32_t end) {
    uint8_t* r = p->cur + 1;
    const uint8_t* up = p->prev + 1;
    const uint32_t n = end - 1, bpp = p->bpp;
    switch (p->cur[0]) {
        case 0: break;
        case 1:
            for (uint32_t i = bpp; i < n; ++i) r[i] = static_cast<uint8_t>(r[i] + r[i - bpp]);
            break;
        case 2:
            for (uint32_t i = 0; i < n; ++i) r[i] = static_cast<uint8_t>(r[i] + up[i]);
            break;
        case 3:
            for (uint32_t i = 0; i < n; ++i) {
                uint32_t left = i >= bpp ? r[i - bpp] : 0;
                r[i] = static_cast<uint8_t>(r[i] + ((left + up[i]) >> 1));
            }
            break;
        case 4:
            for (uint32_t i = 0; i < n; ++i) {
                uint8_t a = i >= bpp ? r[i - bpp] : 0, c = i >= bpp ? up[i - bpp] : 0;
                r[i] = static_cast<uint8_t>(r[i] + paeth(a, up[i], c));
            }
            break;
        default: return PumpStatus::BadData;  // PNG defines types 0 to 4
    }
    return PumpStatus::Ok;
}

// Undoes TIFF's horizontal differencing over a row's first n bytes: each
// component is stored as its difference from the same component of the
// pixel before, modulo its width (samples of 1, 2 or 4 bits packed from the
// high bit, 16-bit samples big-endian).
void tiff_unfilter(pdf_predictor_t* p, uint32_t n) {
    uint8_t* r = p->cur;
    const uint32_t colors = p->colors;
    if (p->bits == 8) {
        for (uint32_t i = colors; i < n; ++i) r[i] = static_cast<uint8_t>(r[i] + r[i - colors]);
        return;
    }
    if (p->bits == 16) {
        for (uint64_t i = 2ull * colors; i + 1 < n; i += 2) {
            const uint32_t left = uint32_t{r[i - 2 * colors]} << 8 | r[i - 2 * colors + 1];
            const uint32_t v = (uint32_t{r[i]} << 8 | r[i + 1]) + left;
            r[i] = static_cast<uint8_t>(v >> 8);
            r[i + 1] = static_cast<uint8_t>(v);
        }
        return;
    }
    const uint32_t bits = p->bits, mask = (1u << bits) - 1;
    const uint64_t samples = uint64_t{n} * 8 / bits, per_row = uint64_t{colors} * p->columns;
    auto get = [&](uint64_t k) { return (r[k * bits / 8] >> (8 - bits - k * bits % 8)) & mask; };
    for (uint64_t k = colors; k < samples && k < per_row; ++k) {
        const uint32_t v = (get(k) + get(k - colors)) & mask;
        const uint32_t shift = static_cast<uint32_t>(8 - bits - k * bits % 8);
        uint8_t& b = r[k * bits / 8];
        b = static_cast<uint8_t>((b & ~(mask << shift)) | v << shift);
    }
}

PumpStatus unfilter(pdf_predictor_t* p, uint32_t end) {
    if (p->head) return png_unfilter(p, end);
    tiff_unfilter(p, end);
    return PumpStatus::Ok;
}

}  // namespace

PumpStatus pdf_predictor_decode(pdf_predictor_t* p, pdf_codec_io_t* io, bool last) {
    for (;;) {
        if (!p->emitting) {
            uint32_t take = p->row_len - p->filled;
            if (take > io->in_len) take = io->in_len;
            if (take) {
                if (!hold(p, p->filled + take)) return PumpStatus::NoMemory;
                std::memcpy(p->cur + p->filled, io->in, take);
                io->in += take, io->in_len -= take;
                p->filled += take;
            }
            p->row_end = p->row_len;
            if (p->filled < p->row_len) {
                if (!last || io->in_len || !p->filled) return PumpStatus::Ok;
                // The data ends inside a row: what it holds is undone and
                // handed on, and the cut is told.
                p->cut = 1;
                if (p->filled <= p->head) return PumpStatus::End;
                p->row_end = p->filled;
            }
            const PumpStatus rc = unfilter(p, p->row_end);
            if (rc != PumpStatus::Ok) return rc;
            p->emitting = 1;
            p->filled = p->head;  // PNG's type byte is not emitted
            ++p->rows;
        }
        uint32_t take = p->row_end - p->filled;
        if (take > io->out_len) take = io->out_len;
        std::memcpy(io->out, p->cur + p->filled, take);
        io->out += take, io->out_len -= take;
        p->filled += take;
        if (p->filled < p->row_end) return PumpStatus::Ok;
        uint8_t* t = p->prev;
        p->prev = p->cur;
        p->cur = t;
        p->emitting = 0;
        p->filled = 0;
        if (p->cut) return PumpStatus::End;
        if (!io->in_len) return PumpStatus::Ok;
    }
}
