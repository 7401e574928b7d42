// LZX bit stream, as the decoder reads it:
//
//   stream header (cabinet and help-file modes, once per reset interval):
//     1 bit: translation on; then 16 + 16 bits of translation size
//   block header:
//     3 bits block type (1 verbatim, 2 aligned offset, 3 uncompressed)
//     size: 24 bits (cabinet, help file); WIM: 1 bit "32,768", else 16 bits
//           (and 8 more below them when the window has 16 bits or more)
//     aligned: 8 x 3-bit aligned-tree lengths
//     verbatim and aligned: main-tree lengths 0-255 and 256-(256+8*slots-1),
//           then length-tree lengths 0-248, each run through a pretree
//     uncompressed: 1-16 bits of padding to a 16-bit boundary, R0 R1 R2 as
//           u32le, then the bytes (and a pad byte after an odd-sized block)
//
// Bits come in 16-bit little-endian words, most significant bit first.
// Codes are canonical Huffman codes of at most 16 bits.
#include "codecs/lzx.h"

#include <cstddef>
#include <cstring>

#include "codecs/huffman_msb.h"
#include "codecs/match_copy.h"
#include "codecs/word_bits.h"
#include "util/cpu_x86.h"
#include "util/le.h"

namespace {

constexpr uint32_t kMainBits = 12;    // main tree: direct lookup bits
constexpr uint32_t kLengthBits = 10;  // length tree
constexpr uint32_t kPreBits = 8;      // pretree
constexpr uint32_t kAlignedBits = 7;  // aligned tree: every code fits
constexpr uint32_t kMaxCodeBits = 16;

constexpr uint32_t kMaxSlots = 50;
constexpr uint32_t kMainMax = 256 + 8 * kMaxSlots;  // 656
// Length symbols are 0-248: a match length of 9 + symbol reaches 257.
constexpr uint32_t kLengthSyms = 249;
constexpr uint32_t kPreSyms = 20;
constexpr uint32_t kAlignedSyms = 8;
// Pretree runs may write up to 50 lengths past the last symbol.
constexpr uint32_t kSpare = 64;

// A table holds the direct part and at most one sub-table per code longer
// than the direct bits; sub-tables take the remaining 16 - bits bits.
constexpr uint32_t table_entries(uint32_t bits, uint32_t symbols) { return hufm_table_entries(bits, symbols); }

// Entry layout (codecs/huffman_msb.h): leaf = symbol << 8 | code length
// (1-16); link = offset << 8 | HUFM_LINK; 0 = no code.
constexpr uint32_t kLink = HUFM_LINK;

// Position slots: extra bits rise by one every two slots up to 17.
struct SlotTables {
    uint8_t extra[51];
    uint32_t base[51];
    constexpr SlotTables() : extra(), base() {
        for (uint32_t i = 0; i < 51; ++i) {
            uint32_t e = i < 4 ? 0 : (i - 2) / 2;
            extra[i] = static_cast<uint8_t>(e > 17 ? 17 : e);
        }
        base[0] = 0;
        for (uint32_t i = 1; i < 51; ++i) base[i] = base[i - 1] + (1u << extra[i - 1]);
    }
};
constexpr SlotTables kSlots;
static_assert(kSlots.base[50] == 2097152 && kSlots.base[49] == 1966080 && kSlots.extra[36] == 17);

}  // namespace

struct lzx_private_t {
    uint32_t main_table[table_entries(kMainBits, kMainMax)];
    uint32_t length_table[table_entries(kLengthBits, kLengthSyms)];
    uint32_t pre_table[table_entries(kPreBits, kPreSyms)];
    uint32_t aligned_table[1u << kAlignedBits];
    uint8_t main_len[kMainMax + kSpare];
    uint8_t length_len[kLengthSyms + kSpare];
    uint8_t pre_len[kPreSyms];
    uint8_t aligned_len[kAlignedSyms];

    // Bit buffer: valid bits at the top. `over` counts zero bytes supplied
    // past the end of the input, so giving whole words back stays exact.
    uint64_t buf;
    uint32_t bits;
    uint32_t over;

    uint32_t slots;
    uint32_t window_bits;
    uint32_t out_size;  // bytes of s->out: the largest frame a call may ask for
    uint8_t block_type;
    uint32_t block_size;
    uint32_t block_left;
    uint32_t r0, r1, r2;

    uint32_t e8_size;
    uint32_t e8_pos;
    uint8_t e8_started;
    uint32_t mode;
    uint8_t bmi2;  // the fast loop's build for BMI2 is taken
    uint32_t frame;
    uint8_t header_pending;
    uint8_t pad_pending;
    // Bytes decoded since the last reset point: no match may reach before it.
    uint64_t stream_pos;
    host_ctx_t* ctx;
};

namespace {

// The bit reader in locals; loaded from and stored back to the state.
struct BitIn {
    const uint8_t* p;
    const uint8_t* end;
    uint64_t buf;
    uint32_t bits;
    uint32_t over;

    void load(const lzx_state_t* s) {
        p = s->in_cursor;
        end = s->in_end;
        buf = s->priv->buf;
        bits = s->priv->bits;
        over = s->priv->over;
        if (!p || !end || p > end) p = end = nullptr;
    }
    void store(lzx_state_t* s) const {
        s->in_cursor = p;
        s->priv->buf = buf;
        s->priv->bits = bits;
        s->priv->over = over;
    }

    // Tops the buffer up to at least 49 bits; past the end, zero words. A
    // last odd byte is no word of the bit stream (the encoder writes whole
    // words; only an uncompressed block's bytes may end on an odd count, and
    // they are taken as bytes): it stays unread, so every bit read from a
    // word that is not all input counts as read past the end.
    void refill() {
        if (bits <= 48 && end - p >= 8) {
            // The same whole words the loop below takes, in one load.
            word_bits_refill(p, buf, bits);
            return;
        }
        while (bits <= 48) {
            uint64_t w;
            if (end - p >= 2) {
                w = uint64_t(p[0]) | uint64_t(p[1]) << 8;
                p += 2;
            } else {
                w = 0;
                over += 2;
            }
            buf |= w << (48 - bits);
            bits += 16;
        }
    }
    void ensure(uint32_t n) {
        if (bits < n) refill();
    }
    uint32_t peek16() const { return static_cast<uint32_t>(buf >> 48); }
    void drop(uint32_t n) {
        buf <<= n;
        bits -= n;
    }
    // Up to 32 bits.
    uint32_t read(uint32_t n) {
        if (n == 0) return 0;
        ensure(n);
        uint32_t v = static_cast<uint32_t>(buf >> (64 - n));
        drop(n);
        return v;
    }
    // Decodes one symbol; -1 for a path without a code.
    int decode(const uint32_t* table, uint32_t table_bits) {
        ensure(kMaxCodeBits);
        uint32_t top = peek16();
        uint32_t e = table[top >> (16 - table_bits)];
        if (e & kLink) e = table[(e >> 8) + (top & ((1u << (16 - table_bits)) - 1))];
        uint32_t len = e & 0x1F;
        if (!len) return -1;
        drop(len);
        return static_cast<int>(e >> 8);
    }
    void empty() {
        buf = 0;
        bits = 0;
        over = 0;
    }
    // Hands whole words still held in the buffer back to the byte input.
    void give_back() {
        uint32_t bytes = bits / 8;
        uint32_t virt = bytes < over ? bytes : over;
        over -= virt;
        p -= bytes - virt;
        empty();
    }
    uint64_t bytes_left() const { return over ? 0 : static_cast<uint64_t>(end - p); }
    // The zero words supplied past the end sit below the input's in the
    // buffer: a read took some of them once fewer bits are held than they
    // hold.
    bool read_past_end() const { return bits < 8 * over; }
};

}  // namespace

namespace {

// Reads lengths[first .. last-1] as deltas through a freshly read pretree.
bool read_lengths(lzx_private_t* p, BitIn& in_ref, uint8_t* lengths, uint32_t first, uint32_t last) {
    // A working copy, so the bit buffer lives in registers.
    BitIn in = in_ref;
    struct Back {
        BitIn& to;
        const BitIn& from;
        ~Back() { to = from; }
    } back{in_ref, in};
    for (uint32_t i = 0; i < kPreSyms; ++i) p->pre_len[i] = static_cast<uint8_t>(in.read(4));
    if (huff_make_table(kPreSyms, kPreBits, p->pre_len, p->pre_table, table_entries(kPreBits, kPreSyms)) !=
        PumpStatus::Ok)
        return false;
    const uint32_t cap = last + kSpare;  // the arrays hold this many
    uint32_t x = first;
    while (x < last) {
        int z = in.decode(p->pre_table, kPreBits);
        if (z < 0) return false;
        if (z <= 16) {
            // (length - z) mod 17, both at most 16: no division.
            const uint32_t v = lengths[x] + 17 - static_cast<uint32_t>(z);
            lengths[x] = static_cast<uint8_t>(v >= 17 ? v - 17 : v);
            ++x;
            continue;
        }
        uint32_t run;
        uint8_t value = 0;
        if (z == 17) {
            run = 4 + in.read(4);
        } else if (z == 18) {
            run = 20 + in.read(5);
        } else {
            run = 4 + in.read(1);
            int z2 = in.decode(p->pre_table, kPreBits);
            if (z2 < 0 || z2 > 16) return false;
            value = static_cast<uint8_t>((lengths[x] + 17 - z2) % 17);
        }
        while (run-- && x < cap) lengths[x++] = value;
    }
    return true;
}

// Reads a block header: Ok, or what is wrong with it.
PumpStatus read_block_header(lzx_private_t* p, BitIn& in) {
    if (p->pad_pending) {
        // An odd-sized uncompressed block leaves one padding byte.
        if (in.bytes_left()) ++in.p;
        p->pad_pending = 0;
    }
    uint32_t type = in.read(3);
    uint32_t size;
    if (p->mode == LZX_MODE_WIM) {
        if (in.read(1)) {
            size = 32768;
        } else {
            size = in.read(16);
            if (p->window_bits >= 16) size = size << 8 | in.read(8);
        }
    } else {
        size = in.read(24);
    }
    if (size == 0) return PumpStatus::BadTable;
    p->block_type = static_cast<uint8_t>(type);
    p->block_size = size;
    p->block_left = size;
    switch (type) {
    case 2:
        for (uint32_t i = 0; i < kAlignedSyms; ++i) p->aligned_len[i] = static_cast<uint8_t>(in.read(3));
        if (huff_make_table(kAlignedSyms, kAlignedBits, p->aligned_len, p->aligned_table,
                            table_entries(kAlignedBits, kAlignedSyms)) != PumpStatus::Ok)
            return PumpStatus::BadTable;
        [[fallthrough]];
    case 1: {
        const uint32_t main_syms = 256 + 8 * p->slots;
        if (!read_lengths(p, in, p->main_len, 0, 256) || !read_lengths(p, in, p->main_len, 256, main_syms))
            return PumpStatus::BadTable;
        if (huff_make_table(main_syms, kMainBits, p->main_len, p->main_table, table_entries(kMainBits, kMainMax)) !=
            PumpStatus::Ok)
            return PumpStatus::BadTable;
        if (p->main_len[0xE8]) p->e8_started = 1;
        if (!read_lengths(p, in, p->length_len, 0, kLengthSyms) ||
            huff_make_table(kLengthSyms, kLengthBits, p->length_len, p->length_table,
                            table_entries(kLengthBits, kLengthSyms)) != PumpStatus::Ok)
            return PumpStatus::BadTable;
        return PumpStatus::Ok;
    }
    case 3: {
        p->pad_pending = size & 1;
        p->e8_started = 1;
        // 1 to 16 bits of padding up to the next 16-bit boundary.
        in.ensure(16);
        uint32_t pad = in.bits % 16;
        in.drop(pad ? pad : 16);
        in.give_back();
        if (in.bytes_left() < 12) return PumpStatus::BadTable;
        p->r0 = rd_u32le(in.p);
        p->r1 = rd_u32le(in.p + 4);
        p->r2 = rd_u32le(in.p + 8);
        in.p += 12;
        return PumpStatus::Ok;
    }
    default:
        return PumpStatus::BadTable;
    }
}

// Undoes the encoder's translation of x86 CALL targets (E8 operands) in a
// frame: absolute targets inside the translated range become relative again.
void undo_e8(uint8_t* data, uint32_t n, uint32_t pos, uint32_t size) {
    if (n <= 10) return;
    const uint32_t limit = n - 10;
    uint32_t i = 0;
    while (i < limit) {
        const void* hit = std::memchr(data + i, 0xE8, limit - i);
        if (!hit) break;
        i = static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - data);
        int32_t a = static_cast<int32_t>(rd_u32le(data + i + 1));
        int64_t cur = int64_t(pos) + i;
        if (a >= -cur && a < int64_t(size)) {
            int32_t v = a >= 0 ? static_cast<int32_t>(a - cur) : static_cast<int32_t>(a + int64_t(size));
            uint32_t u = static_cast<uint32_t>(v);
            data[i + 1] = static_cast<uint8_t>(u);
            data[i + 2] = static_cast<uint8_t>(u >> 8);
            data[i + 3] = static_cast<uint8_t>(u >> 16);
            data[i + 4] = static_cast<uint8_t>(u >> 24);
        }
        i += 5;
    }
}

}  // namespace

PumpStatus lzx_create(lzx_state_t** out_state, uint32_t window_bits, uint32_t mode, host_ctx_t* ctx) {
    if (!out_state || !ctx) return PumpStatus::Misuse;
    *out_state = nullptr;
    // The position tables end at slot 50 (a 2 MiB window); larger windows
    // would index past them, whatever the mode or where the bits came from.
    if (window_bits < LZX_MIN_WINDOW_BITS || window_bits > LZX_MAX_WINDOW_BITS || mode > LZX_MODE_WIM)
        return PumpStatus::Unsupported;
    auto* s = static_cast<lzx_state_t*>(host_calloc(1, sizeof(lzx_state_t), ctx));
    auto* p = static_cast<lzx_private_t*>(host_calloc(1, sizeof(lzx_private_t), ctx));
    if (!s || !p) {
        if (s) host_free(s, ctx);
        if (p) host_free(p, ctx);
        return PumpStatus::NoMemory;
    }
    // A cabinet block holds at most 65,535 bytes and a help file's frame
    // 32 KiB, whatever the window; only a WIM chunk may fill the window. The
    // frame buffer need be no larger (a cabinet with a 2 MiB window kept a
    // second 2 MiB here).
    const uint32_t out_size = mode == LZX_MODE_WIM || window_bits < 16 ? 1u << window_bits : 1u << 16;
    auto* out = static_cast<uint8_t*>(host_malloc(out_size, ctx));
    if (!out) {
        host_free(s, ctx);
        host_free(p, ctx);
        return PumpStatus::NoMemory;
    }
    s->priv = p;
    s->out = out;
    s->in_start = s->in_cursor = s->in_end = nullptr;
    s->produced = 0;
    s->frame = out;
    p->ctx = ctx;
    p->window_bits = window_bits;
    p->out_size = out_size;
    p->slots = window_bits == 21 ? 50 : window_bits == 20 ? 42 : 2 * window_bits;
    p->mode = mode;
    p->bmi2 = cpu_has_bmi2() && !ctx->no_bmi2;
    lzx_reset(s);
    *out_state = s;
    return PumpStatus::Ok;
}

void lzx_free(lzx_state_t* s, host_ctx_t* ctx) {
    if (!s || !ctx) return;
    if (s->priv) host_free(s->priv, ctx);
    if (s->out) host_free(s->out, ctx);
    host_free(s, ctx);
}

void lzx_reset(lzx_state_t* s) {
    if (!s || !s->priv) return;
    lzx_private_t* p = s->priv;
    p->header_pending = 1;
    p->pad_pending = 0;
    p->buf = 0;
    p->bits = 0;
    p->over = 0;
    p->e8_pos = 0;
    p->e8_started = 0;
    std::memset(p->main_len, 0, sizeof p->main_len);
    std::memset(p->length_len, 0, sizeof p->length_len);
    p->r0 = p->r1 = p->r2 = 1;
    p->block_type = 0;
    p->block_size = 0;
    p->block_left = 0;
    p->stream_pos = 0;
}

void lzx_reset_block(lzx_state_t* s) {
    if (!s || !s->priv) return;
    s->priv->buf = 0;
    s->priv->bits = 0;
    s->priv->over = 0;
}

int lzx_blocks_closed(const lzx_state_t* s) {
    return s && s->priv && s->priv->block_left == 0;
}

int lzx_window_is_output(const lzx_state_t* s) {
    return s && s->priv && !s->priv->header_pending && s->priv->e8_size == 0;
}

uint32_t lzx_window_size(const lzx_state_t* s) {
    return s && s->priv ? 1u << s->priv->window_bits : 0;
}

namespace {

// The window as the decoding loops use it: write index and wrap count in
// locals, stored back once per call.
struct Ring {
    uint8_t* data;
    uint32_t size;
    uint32_t pos;
    uint32_t wraps;

    void advance(uint32_t n) {
        pos += n;
        if (pos == size) {
            pos = 0;
            ++wraps;
        }
    }
    void put(uint8_t b) {
        data[pos] = b;
        advance(1);
    }
    // Copies len bytes from off behind; a length above the offset repeats.
    void copy(uint32_t off, uint32_t len) {
        uint32_t src = pos >= off ? pos - off : pos + size - off;
        if (pos + len <= size && src + len <= size && (off >= len || off == 1)) {
            if (off == 1)
                std::memset(data + pos, data[src], len);
            else
                std::memmove(data + pos, data + src, len);
            advance(len);
            return;
        }
        for (uint32_t i = 0; i < len; ++i) {
            data[pos] = data[src];
            if (++src == size) src = 0;
            advance(1);
        }
    }
};

// The bytes of an uncompressed block, straight from the input.
PumpStatus copy_raw(BitIn& in, Ring& out, uint32_t run) {
    if (in.bytes_left() < run) return PumpStatus::BadData;
    const uint8_t* src = in.p;
    uint32_t left = run;
    while (left) {
        uint32_t piece = out.size - out.pos < left ? out.size - out.pos : left;
        std::memcpy(out.data + out.pos, src, piece);
        src += piece;
        left -= piece;
        out.advance(piece);
    }
    in.p += run;
    return PumpStatus::Ok;
}

// Slots 0-2 reuse the three most recent offsets; the one taken swaps places
// with the most recent.
inline uint32_t recent_offset(uint32_t slot, uint32_t& r0, uint32_t& r1, uint32_t& r2) {
    if (slot == 0) return r0;
    uint32_t& r = slot == 1 ? r1 : r2;
    const uint32_t off = r;
    r = r0;
    r0 = off;
    return off;
}

// The fast loop runs while a whole literal or match fits without a look at
// the input's end or the window's: a match is at most 257 bytes and, with the
// slack a word-wise copy may write past it, stays below the window's end; an
// iteration refills at most four times (an 8-byte load each, of which at most
// 6 bytes are taken).
constexpr uint32_t kMaxMatch = 257;
constexpr uint32_t kCopySlack = MATCH_COPY_SLACK;
constexpr ptrdiff_t kFastInMargin = 4 * 8;
constexpr uint32_t kFastOutMargin = kMaxMatch + kCopySlack + 1;

// Copies len bytes from off behind dst, which is at least len bytes before
// the window's end and at least off bytes after its start; a length above the
// offset repeats. Words where the source is 8 or more back, each word read
// only once its bytes are written; exactly len bytes are written (the window
// beyond them is history a later match may still read).
inline void copy_match(uint8_t* dst, uint32_t off, uint32_t len) {
    const uint8_t* src = dst - off;
    if (off >= 16 && len >= 16) {
        uint32_t i = 0;
        for (; i + 16 < len; i += 16) match_copy16(dst + i, src + i);
        match_copy16(dst + len - 16, src + len - 16);
    } else if (off >= 8) {
        if (len >= 8) {
            uint32_t i = 0;
            for (; i + 8 < len; i += 8) std::memcpy(dst + i, src + i, 8);
            std::memcpy(dst + len - 8, src + len - 8, 8);
        } else if (len >= 4) {
            uint32_t a, b;
            std::memcpy(&a, src, 4);
            std::memcpy(&b, src + len - 4, 4);
            std::memcpy(dst, &a, 4);
            std::memcpy(dst + len - 4, &b, 4);
        } else {
            dst[0] = src[0];
            dst[1] = src[1];
            dst[len - 1] = src[len - 1];
        }
    } else if (off == 1) {
        std::memset(dst, src[0], len);
    } else {
        for (uint32_t i = 0; i < len; ++i) dst[i] = src[i];
    }
}

// The decoding loop while the margins hold; the careful loop below finishes.
// It refills when fewer bits are held than the next reads need (two main
// codes at a turn's start, one code or the extra bits after a main symbol),
// taking whole words in one 8-byte load without a branch, and always after a
// match, whose end looks the next main symbol up before the copy. The
// careful reader tops up a word at a time at other points, but both read the
// same bits in the same order, and the frame's end gives back whatever whole
// words are held, so the bit position and the input cursor the WIM reader
// checks do not depend on which loop decoded. Literals go to the window
// without a wrap test, and matches whose source does not wrap are copied in
// words.
//
// Measured on WIM chunks of program files and text against wimlib's
// decoder: looking the next symbol up before a match's copy, so that the
// load does not wait behind the copy's branches, gained 5-11%; refilling
// always after a match, 2-3.5% more. No gain: refilling always at a turn's
// start; one refill at a match's start for all its reads (4% slower: it
// sits before the length code's lookup); taking the recent offset by
// selection instead of branches; looking the length code up before it is
// known to be wanted; an SSE2 scan for E8 bytes in place of memchr.
//
// Measured on a 21-bit cabinet of program files: refilling at every symbol
// and following the careful reader's refills on a shadow count to restore
// its state on leaving took 60% more instructions than the branch. Measured
// on WIM chunks of program files and text: an inner loop of literals that
// handed a match back to the top for a second lookup, and a three-part check
// of every match offset, cost a fifth of the loop's instructions; the loop
// inlined into its caller, whose bit reader and window are passed by address
// to the block header's reader, kept the bit buffer in memory (a tenth more).
// Testing the input's end only before refills and after matches, in place of
// every turn, saved nothing.
//
// It stays one long function on purpose, unlike the rest of the module: the
// bit buffer, the window cursor and the three recent offsets live in
// registers through every symbol, and steps split out of it would hand them
// over through memory or hang on the inliner's choices. One instance per
// block kind and per copy kind, so neither costs a test or a register.
template <bool kAligned, bool kSlack>
__attribute__((always_inline)) inline PumpStatus fast_codes_body(lzx_private_t* p, BitIn& in_ref, Ring& out_ref,
                                                                 uint32_t run, uint64_t stream_pos, uint64_t* made_io,
                                                                 uint32_t& r0_ref, uint32_t& r1_ref, uint32_t& r2_ref) {
    const uint8_t* ip = in_ref.p;
    const uint8_t* const in_limit = in_ref.end - kFastInMargin;
    uint64_t buf = in_ref.buf;
    uint32_t bits = in_ref.bits;
    uint8_t* const win = out_ref.data;
    uint32_t pos = out_ref.pos;
    const uint32_t size = out_ref.size;
    const uint32_t pos_limit = size - kFastOutMargin;
    // The window does not wrap in this loop, so bytes made and the write
    // index move together: one bound on the index stands for both limits,
    // and the bytes of the stream before the index are `reach + pos`.
    const uint32_t pos0 = pos;
    const uint64_t made0 = *made_io;
    const uint64_t want_end = uint64_t(pos0) + (run - made0);
    const uint32_t pos_end = want_end < uint64_t(pos_limit) + 1 ? static_cast<uint32_t>(want_end) : pos_limit + 1;
    const int64_t reach = static_cast<int64_t>(stream_pos + made0) - pos0;
    // The index the stream starts at when it started in this pass over the
    // window (else 0): a match whose source lies from there up to the write
    // index is sound and needs no wrap, which one compare tells.
    const uint32_t first = reach < 0 ? static_cast<uint32_t>(-reach) : 0;
    uint32_t r0 = r0_ref, r1 = r1_ref, r2 = r2_ref;
    const uint32_t* const main_table = p->main_table;
    const uint32_t* const length_table = p->length_table;
    const uint32_t* const aligned_table = p->aligned_table;
    PumpStatus st = PumpStatus::Ok;

    // Takes the whole words that fit below the bits held, short of 64, as
    // BitIn::refill does one at a time: 48 to 63 are held after it. (Only the
    // careful reader leaves all 64: every refill here follows a symbol.)
    auto refill = [&]() __attribute__((always_inline)) { word_bits_refill_63(ip, buf, bits); };
    // As the careful reader's ensure(n), for the reads after a main symbol.
    auto ensure = [&](uint32_t n) __attribute__((always_inline)) {
        if (bits < n) refill();
    };
    auto drop = [&](uint32_t n) __attribute__((always_inline)) {
        buf <<= n;
        bits -= n;
    };
    // One symbol through a table of `tb` direct bits; 0 for a path without a code.
    auto entry = [&](const uint32_t* table, uint32_t tb) __attribute__((always_inline)) {
        uint32_t e = table[buf >> (64 - tb)];
        if (__builtin_expect(e & kLink, 0))
            e = table[(e >> 8) + (static_cast<uint32_t>(buf >> 48) & ((1u << (16 - tb)) - 1))];
        return e;
    };

    // Two symbols per turn while the buffer holds two codes: a second
    // literal needs neither a refill test nor a bound of its own, since the
    // loop starts a turn only with room for two bytes before its end (the
    // careful loop makes a run's last byte).
    //
    // A literal is told from its main-level entry before any link is
    // followed: links point past the main level's 2^kMainBits entries, so
    // their entries compare above every literal's.
    static_assert((1u << kMainBits) >= 256);
    if (bits < 2 * kMaxCodeBits) refill();
    uint32_t next = main_table[buf >> (64 - kMainBits)];
    while (pos + 1 < pos_end && ip <= in_limit) {
        uint32_t e = next;
        if (e < 256u << 8) {
            drop(e & 0xFF);  // a leaf: its low byte is the length alone
            win[pos++] = static_cast<uint8_t>(e >> 8);
            e = main_table[buf >> (64 - kMainBits)];
            if (e < 256u << 8) {
                drop(e & 0xFF);
                win[pos++] = static_cast<uint8_t>(e >> 8);
                if (bits < 2 * kMaxCodeBits) refill();
                next = main_table[buf >> (64 - kMainBits)];
                continue;
            }
        }
        if (__builtin_expect(e & kLink, 0)) {
            e = main_table[(e >> 8) + (static_cast<uint32_t>(buf >> 48) & ((1u << (16 - kMainBits)) - 1))];
            if (e < 256u << 8) {
                drop(e & 0xFF);
                win[pos++] = static_cast<uint8_t>(e >> 8);
                if (bits < 2 * kMaxCodeBits) refill();
                next = main_table[buf >> (64 - kMainBits)];
                continue;
            }
        }
        drop(e & 0xFF);
        const uint32_t m = (e >> 8) - 256;
        uint32_t len = (m & 7) + 2;
        const uint32_t slot = m >> 3;
        if (len == 9) {
            ensure(kMaxCodeBits);
            e = entry(length_table, kLengthBits);
            const uint32_t n = e & 0x1F;
            if (__builtin_expect(!n, 0)) {
                st = PumpStatus::BadTable;
                break;
            }
            drop(n);
            len = (e >> 8) + 9;
        }
        uint32_t off;
        if (slot < 3) {
            // As recent_offset, on registers.
            if (slot == 0) {
                off = r0;
            } else if (slot == 1) {
                off = r1;
                r1 = r0;
                r0 = off;
            } else {
                off = r2;
                r2 = r0;
                r0 = off;
            }
        } else {
            const uint32_t extra = kSlots.extra[slot];
            off = kSlots.base[slot] - 2;
            if (kAligned && extra >= 3) {
                const uint32_t high = extra - 3;
                if (high) {
                    ensure(high);
                    off += static_cast<uint32_t>(buf >> (64 - high)) << 3;
                    drop(high);
                }
                ensure(kMaxCodeBits);
                e = entry(aligned_table, kAlignedBits);
                const uint32_t n = e & 0x1F;
                if (__builtin_expect(!n, 0)) {
                    st = PumpStatus::BadTable;
                    break;
                }
                drop(n);
                off += e >> 8;
            } else if (extra) {
                ensure(extra);
                off += static_cast<uint32_t>(buf >> (64 - extra));
                drop(extra);
            }
            r2 = r1;
            r1 = r0;
            r0 = off;
        }
        refill();
        next = main_table[buf >> (64 - kMainBits)];
        // Sound and not wrapping: 1 <= off <= pos - first (an offset of 0
        // wraps the subtraction above the bound).
        if (__builtin_expect(off - 1 < pos - first, 1)) {
            if (kSlack)
                match_copy_slack(win + pos, off, len);
            else
                copy_match(win + pos, off, len);
            pos += len;
            continue;
        }
        // Nothing before the stream's first byte, nor further back than the
        // window holds.
        if (off == 0 || off > size || int64_t(off) > reach + int64_t(pos)) {
            st = PumpStatus::BadData;
            break;
        }
        // The source wraps round the window's end.
        Ring ring{win, size, pos, out_ref.wraps};
        ring.copy(off, len);
        pos = ring.pos;
    }

    in_ref.p = ip;
    in_ref.buf = buf;
    in_ref.bits = bits;
    out_ref.pos = pos;
    r0_ref = r0, r1_ref = r1, r2_ref = r2;
    *made_io = made0 + (pos - pos0);
    return st;
}

template <bool kAligned, bool kSlack>
__attribute__((noinline)) PumpStatus fast_codes(lzx_private_t* p, BitIn& in, Ring& out, uint32_t run,
                                                uint64_t stream_pos, uint64_t* made, uint32_t& r0, uint32_t& r1,
                                                uint32_t& r2) {
    return fast_codes_body<kAligned, kSlack>(p, in, out, run, stream_pos, made, r0, r1, r2);
}

// The same loop built for BMI2: its shifts by a register (shlx, shrx) take
// one instruction each and leave the count register free. On an AMD EPYC
// (whose shifts by cl are cheap already) it ran 2.5-3% fewer instructions
// and was as fast as the plain build within the timings' noise (1-2%).
#if defined(__x86_64__) && defined(__GNUC__)
template <bool kAligned, bool kSlack>
__attribute__((noinline, target("bmi2"))) PumpStatus fast_codes_bmi2(lzx_private_t* p, BitIn& in, Ring& out,
                                                                     uint32_t run, uint64_t stream_pos, uint64_t* made,
                                                                     uint32_t& r0, uint32_t& r1, uint32_t& r2) {
    return fast_codes_body<kAligned, kSlack>(p, in, out, run, stream_pos, made, r0, r1, r2);
}
#else
template <bool kAligned, bool kSlack>
PumpStatus fast_codes_bmi2(lzx_private_t* p, BitIn& in, Ring& out, uint32_t run, uint64_t stream_pos, uint64_t* made,
                           uint32_t& r0, uint32_t& r1, uint32_t& r2) {
    return fast_codes<kAligned, kSlack>(p, in, out, run, stream_pos, made, r0, r1, r2);
}
#endif

// The fast loop for this block and window. A main tree without codes has
// only empty entries, which the careful loop refuses; with a code every entry
// is a leaf or a link, so the fast loop needs no test for an empty one.
// Past the write index lie bytes of an earlier pass over the window: history
// a later match may read once the stream holds nearly a window. Until then
// (a match ends at most kMaxMatch bytes past the bytes asked for) the copies
// may write past a match's end: the part of the run before that point is
// made so, the rest with exact copies.
PumpStatus fast_dispatch(lzx_private_t* p, BitIn& in, Ring& out, uint32_t run, uint64_t stream_pos,
                         uint64_t* made, uint32_t& r0, uint32_t& r1, uint32_t& r2) {
    if (p->main_table[0] == 0) return PumpStatus::Ok;
    const uint64_t held = stream_pos + *made;  // stream bytes before the write index
    const uint64_t room = out.size > kMaxMatch + kCopySlack ? out.size - kMaxMatch - kCopySlack : 0;
    uint32_t slack_run = 0;
    if (held + (run - *made) <= room)
        slack_run = run;
    else if (held + kFastOutMargin < room)  // a part worth a call of its own
        slack_run = static_cast<uint32_t>(*made + (room - held));
    const uint32_t r = slack_run ? slack_run : run;
    if (p->bmi2) {
        if (p->block_type == 2)
            return slack_run ? fast_codes_bmi2<true, true>(p, in, out, r, stream_pos, made, r0, r1, r2)
                             : fast_codes_bmi2<true, false>(p, in, out, r, stream_pos, made, r0, r1, r2);
        return slack_run ? fast_codes_bmi2<false, true>(p, in, out, r, stream_pos, made, r0, r1, r2)
                         : fast_codes_bmi2<false, false>(p, in, out, r, stream_pos, made, r0, r1, r2);
    }
    if (p->block_type == 2)
        return slack_run ? fast_codes<true, true>(p, in, out, r, stream_pos, made, r0, r1, r2)
                         : fast_codes<true, false>(p, in, out, r, stream_pos, made, r0, r1, r2);
    return slack_run ? fast_codes<false, true>(p, in, out, r, stream_pos, made, r0, r1, r2)
                     : fast_codes<false, false>(p, in, out, r, stream_pos, made, r0, r1, r2);
}

// Decodes literals and matches of a verbatim or aligned block until at least
// run bytes are made (*made; a last match may run past). stream_pos is the
// stream offset of the first of them: no match may reach before offset 0.
PumpStatus decode_codes(lzx_private_t* p, BitIn& in_ref, Ring& out_ref, uint32_t run, uint64_t stream_pos,
                        uint64_t* made_out) {
    // Working copies, so the bit buffer and the write index live in registers
    // (through the references they were kept in memory: measurably slower).
    BitIn in = in_ref;
    Ring out = out_ref;
    const bool aligned = p->block_type == 2;
    uint32_t r0 = p->r0, r1 = p->r1, r2 = p->r2;
    uint64_t made = 0;
    PumpStatus st = PumpStatus::Ok;
    while (made < run) {
        if (in.end - in.p >= kFastInMargin && out.size - out.pos >= kFastOutMargin) {
            st = fast_dispatch(p, in, out, run, stream_pos, &made, r0, r1, r2);
            if (st != PumpStatus::Ok || made >= run) break;
        }
        int sym = in.decode(p->main_table, kMainBits);
        if (sym < 0) {
            st = PumpStatus::BadTable;
            break;
        }
        if (sym < 256) {
            out.put(static_cast<uint8_t>(sym));
            ++made;
            continue;
        }
        uint32_t m = static_cast<uint32_t>(sym) - 256;
        uint32_t len = (m & 7) + 2;
        uint32_t slot = m >> 3;
        if (len == 9) {
            int ls = in.decode(p->length_table, kLengthBits);
            if (ls < 0) {
                st = PumpStatus::BadTable;
                break;
            }
            len = static_cast<uint32_t>(ls) + 9;
        }
        uint32_t off;
        if (slot < 3) {
            off = recent_offset(slot, r0, r1, r2);
        } else {
            uint32_t extra = kSlots.extra[slot];
            off = kSlots.base[slot] - 2;
            if (aligned && extra >= 3) {
                off += in.read(extra - 3) << 3;
                int a = in.decode(p->aligned_table, kAlignedBits);
                if (a < 0) {
                    st = PumpStatus::BadTable;
                    break;
                }
                off += static_cast<uint32_t>(a);
            } else {
                off += in.read(extra);
            }
            r2 = r1;
            r1 = r0;
            r0 = off;
        }
        // Nothing before the stream's first byte, nor further back than the
        // window holds.
        if (off == 0 || off > out.size || off > stream_pos + made) {
            st = PumpStatus::BadData;
            break;
        }
        out.copy(off, len);
        made += len;
    }
    p->r0 = r0, p->r1 = r1, p->r2 = r2;
    *made_out = made;
    in_ref = in;
    out_ref = out;
    return st;
}

}  // namespace

PumpStatus lzx_decode(lzx_state_t* s, uint32_t n) {
    if (!s || !s->priv) return PumpStatus::Misuse;
    lzx_private_t* p = s->priv;
    s->produced = 0;
    win_t* w = s->window;
    if (!w || !w->data || !s->out) return PumpStatus::BadData;
    if (n > (1u << p->window_bits) || n > p->out_size) return PumpStatus::BadData;

    BitIn in;
    in.load(s);
    if (p->mode == LZX_MODE_WIM) {
        p->header_pending = 0;
        p->e8_size = 12000000;
    } else if (p->header_pending) {
        p->e8_size = in.read(1) ? in.read(16) << 16 | in.read(16) : 0;
        p->header_pending = 0;
    }

    Ring out{w->data, w->size, w->position, w->wraps};
    uint64_t done = 0;  // bytes produced by this call
    PumpStatus st = PumpStatus::Ok;
    while (done < n) {
        if (p->block_left == 0) {
            st = read_block_header(p, in);
            if (st != PumpStatus::Ok) break;
        }
        uint32_t run = p->block_left;
        if (run > n - done) run = static_cast<uint32_t>(n - done);
        uint64_t made = 0;
        if (p->block_type == 3) {
            st = copy_raw(in, out, run);
            made = st == PumpStatus::Ok ? run : 0;
        } else {
            st = decode_codes(p, in, out, run, p->stream_pos + done, &made);
        }
        done += made;
        if (st != PumpStatus::Ok) break;
        // A match may run past the run, never past its block.
        if (made > p->block_left) {
            st = PumpStatus::BadData;
            break;
        }
        p->block_left -= static_cast<uint32_t>(made);
        if (p->block_type == 3 && p->block_left == 0 && p->pad_pending && in.bytes_left()) {
            // The padding byte belongs to this input block.
            ++in.p;
            p->pad_pending = 0;
        }
    }

    // Record what reached the window, whatever happened.
    w->position = out.pos;
    w->wraps = static_cast<uint16_t>(out.wraps);
    w->total += done;
    p->stream_pos += done;

    // A frame read from past its input is damaged, whatever it decoded to.
    const bool overran = in.read_past_end();
    // The next frame starts on a 16-bit boundary. Whole words read ahead go
    // back to the input, so the cursor shows where the frame's bits end.
    if (in.bits) {
        in.ensure(17);
        in.drop(in.bits % 16);
    }
    in.give_back();
    in.store(s);
    if (st != PumpStatus::Ok) return st;
    if (overran) return PumpStatus::BadData;
    if (done > n) return PumpStatus::BadData;
    // A frame that needs no translation is handed out from the window where
    // it lies in one piece (the ring's end counts as its size after a wrap):
    // copying every frame to out took a tenth of a help file's instructions.
    const bool translate = p->e8_size && p->e8_started && p->frame < 32768;
    const uint32_t end = w->position ? w->position : w->size;
    if (!translate && end >= n && end <= w->size) {
        s->frame = w->data + (end - n);
    } else {
        if (win_copy_recent(w, s->out, n, n)) return PumpStatus::BadData;
        if (translate) undo_e8(s->out, n, p->e8_pos, p->e8_size);
        s->frame = s->out;
    }
    s->produced = n;
    if (p->e8_size) p->e8_pos += n;
    if (p->mode == LZX_MODE_CAB) ++p->frame;
    return PumpStatus::Ok;
}
