// Deflate / deflate64 decoding. Two loops share the work of a Huffman block:
//
// - The fast loop runs while at least FAST_IN_MARGIN input bytes and
//   FAST_OUT_MARGIN bytes of room remain. It refills a 64-bit bit buffer with
//   one unaligned 8-byte load (never short of bits for a whole symbol), takes
//   up to four literals per refill, drops each entry's bits as soon as it is
//   loaded (before testing its kind), drops a length or distance code and its
//   extra bits with one shift (the tables carry their sum), and copies
//   matches in 8-byte words that may run a few bytes past the match's end.
// - The careful loop decodes one symbol at a time, takes input a byte at a
//   time, and stops cleanly wherever input or room runs out; the state it
//   leaves (a length waiting for its distance, a match half copied) resumes
//   on the next call.
//
// Output goes either into the decoder's own buffer (decode(): history and
// new bytes in one linear buffer, slid down when the room runs out) or, when
// run() is given room enough, straight into the caller's buffer. A call that
// has history decodes its first 32 KiB (deflate64: 64 KiB) into the own
// buffer, next to the history, and copies them out; from there on every
// back-reference of a sound stream lands in the caller's buffer (one that
// reaches before it is bad data). At the end of the call the last 64 KiB
// written are kept as history for the next one.
//
// Measured on text, source code and programs (40 MB each, against zlib and
// libdeflate): decoding into the caller's buffer beat decoding into ours and
// copying out; looking each entry up before the refill that follows, not
// after it, took the refill off the chain of lookups (6-8%); an 11-bit
// literal/length root beat 10 bits and a 10-bit distance root beat 8 (fewer
// subtable hops); four literals per refill beat three, three beat one; a
// copy of the loop built for BMI2 (shifts and masks by any register), chosen
// at run time, gained 0-2.5%; dropping an entry's bits before testing its
// kind gained 2-3%; the first 32 KiB of a call through the own buffer,
// instead of back-references split between the history and the caller's
// buffer (a mispredicted branch and a call each), 2-3% on text in 256 KiB
// pieces; a refill before the distance only when its bits need one, 2%;
// six 8-byte words unbranched for every source 8 or more back beat four
// 16-byte words for sources 16 or more back (the distance test mispredicts
// on programs, and a 16-byte load that straddles the match's own stores
// waits): 3.5% on programs, even on text and source.
// Slower, and left out: entries that decode two literals at once (the
// output pointer then waits on every lookup: 5-10% slower), an
// unconditional refill before the distance, a test for sources 64 or more
// back before a 64-byte copy (2-6%), 16-byte words after the six for
// matches over 48 bytes. About even, and left out: iterations that are
// either a literal run or one match, each ending on one refill; five or
// eight 8-byte words in place of six; 16-byte words for sources 8 to 15
// back (stepping by twice the distance); keeping 32 KiB of history for
// deflate instead of 64; hints that literals are likely; aligning the
// loop's branch targets (loops or jumps on 32 bytes). (Timings on this
// shared machine vary by 2-3%.)
#include "codecs/inflate/inflate.h"

#include <cstring>

#include "codecs/huffman.h"
#include "codecs/inflate/inflate_table.h"
#include "util/cpu_x86.h"

namespace {

constexpr uint32_t HISTORY = 65536;                    // deflate64's reach
constexpr uint32_t DEFLATE_REACH = 32768;
constexpr uint32_t SPAN = 256 * 1024;                  // new output per slide of the history
constexpr uint32_t BUF_SIZE = HISTORY + SPAN;
constexpr uint32_t LITLEN_ROOT = 11, DIST_ROOT = 10, PRECODE_ROOT = 7;
constexpr uint32_t LITLEN_CAP = inflate_table_cap(LITLEN_ROOT, 288), DIST_CAP = inflate_table_cap(DIST_ROOT, 32);
constexpr uint32_t MAX_MATCH = 258;    // deflate; deflate64's longer matches go through the careful loop
constexpr uint32_t WORD_OVERRUN = 64;  // bytes a word copy may write past a match
// One fast iteration writes at most four literals, or three and a match,
// whose word copy may run past its end.
constexpr uint32_t FAST_OUT_MARGIN = 4 + MAX_MATCH + WORD_OVERRUN;
// A refill is one unaligned 8-byte load that takes at most 7 bytes (it tops
// the buffer up to 56 bits). An iteration refills up to twice, and the
// third load is the next iteration's look-ahead; counting three keeps the
// loop's entry check a single comparison with room to spare.
constexpr uint32_t REFILL_LOAD = 8, REFILL_ADVANCE = 7, REFILLS_PER_ITERATION = 3;
constexpr uint32_t FAST_IN_MARGIN = REFILL_LOAD + (REFILLS_PER_ITERATION - 1) * REFILL_ADVANCE + REFILL_LOAD;
static_assert(REFILL_ADVANCE * 8 == 56 && REFILL_LOAD == sizeof(uint64_t), "a refill keeps 56 bits");
static_assert(FAST_OUT_MARGIN < SPAN, "the fast loop must fit in the room after a slide");
// Bits for the fast loop. After a refill at least 56 are held. Every
// literal/length entry is looked up before the refill that follows the
// symbol before it, so the refill stays off the chain of lookups: that needs
// LITLEN_ROOT bits left over. Four root-table literals (4 x 11) leave 12;
// two leave 34, enough for a subtable (15) and then a root lookup; three
// leave 23, enough for a fourth literal and the next lookup, or for a length
// with its extra bits (at most 15 + 5 in deflate; deflate64's 16 extra bits
// refill first). A subtable literal refills before the next lookup. A
// length code with deflate64's 16 extra bits takes 31 and a distance with
// its extra bits 29: a refill comes between them whenever fewer than
// 29 + LITLEN_ROOT remain (deflate: fewer than its distance's own bits +
// LITLEN_ROOT), so the distance leaves a root lookup's bits.
constexpr uint32_t DIST_BITS = 15 + 14;
// The distance's main entry is looked up before that refill; with fewer
// than DIST_ROOT bits held the loop looks again after it.
static_assert(56 - 4 * LITLEN_ROOT >= LITLEN_ROOT && 56 - 2 * LITLEN_ROOT >= 15 + LITLEN_ROOT &&
                  56 - 3 * LITLEN_ROOT >= 2 * LITLEN_ROOT && 56 - 3 * LITLEN_ROOT >= 15 + 5 &&
                  56 - (15 + 16) >= 0 && 56 - DIST_BITS >= LITLEN_ROOT,
              "refill margins");

enum class Mode : uint8_t { Header, StoredLen, Stored, DynHeader, DynPrecode, DynLens, Codes, Done, Error };

constexpr uint16_t kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                               31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr uint8_t kDistExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
                                7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr uint8_t kPrecodeOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Decode results of every symbol, per variant.
struct SymbolInfo {
    uint32_t litlen[288];
    uint32_t dist[32];
    constexpr explicit SymbolInfo(bool d64) : litlen(), dist() {
        for (uint32_t i = 0; i < 256; ++i) litlen[i] = inf_symbol(i, 0, INF_LITERAL);
        litlen[256] = inf_symbol(0, 0, INF_END);
        for (uint32_t i = 0; i < 29; ++i) litlen[257 + i] = inf_symbol(kLenBase[i], kLenExtra[i], 0);
        if (d64) litlen[285] = inf_symbol(3, 16, 0);
        litlen[286] = litlen[287] = inf_symbol(0, 0, INF_INVALID);
        for (uint32_t i = 0; i < 32; ++i) dist[i] = inf_symbol(kDistBase[i], kDistExtra[i], 0);
        if (!d64) dist[30] = dist[31] = inf_symbol(0, 0, INF_INVALID);
    }
};
constexpr SymbolInfo kDeflateInfo(false);
constexpr SymbolInfo kDeflate64Info(true);

// The fast loop's refill: one unaligned 8-byte load. It stays apart from
// util/le.h's rd_u64le for speed: the decode loop was measured with it, and
// rd_u64le, though it folds to the same load, changes the loop's register
// allocation.
inline uint64_t load_le64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

inline uint64_t low_bits(uint64_t v, uint32_t n) { return v & ((uint64_t{1} << n) - 1); }

// The extra bits of a length or distance entry, read from the bits its code
// starts at.
// (The shift takes the count's low six bits: bits 12 and 13, the literal and
// invalid flags, are clear in these entries; a shift count taken mod 64 then
// needs no mask.)
inline uint32_t extra_of(uint64_t bits, uint32_t e) {
    return static_cast<uint32_t>(low_bits(bits, inf_consume(e)) >> ((e >> 8) & 63));
}

// For a distance below 8, a multiple of it of at least 8: an 8-byte word
// copied from that far back repeats the pattern without reading itself.
constexpr uint8_t kPatternStep[8] = {0, 8, 8, 9, 8, 10, 12, 14};

// Copies a match of len bytes from dist back, forwards (overlap repeats the
// pattern). May write up to WORD_OVERRUN bytes past out + len.
inline void copy_match(uint8_t* out, uint32_t dist, uint32_t len) {
    const uint8_t* src = out - dist;
    uint8_t* const end = out + len;
    if (dist >= 8) {
        // 8-byte words, each read after the one before it is written, so any
        // source 8 or more back is right. Most matches are short: six words
        // cover up to 48 bytes unbranched.
        auto word = [&] {
            uint64_t w;
            std::memcpy(&w, src, 8);
            std::memcpy(out, &w, 8);
            src += 8;
            out += 8;
        };
        for (int i = 0; i < 6; ++i) word();
        while (out < end) word();
    } else if (dist == 1) {
        uint64_t v = uint64_t{*src} * 0x0101010101010101ull;
        do {
            std::memcpy(out, &v, 8);
            std::memcpy(out + 8, &v, 8);
            out += 16;
        } while (out < end);
    } else {
        for (int i = 0; i < 8; ++i) out[i] = src[i];
        const uint32_t step = kPatternStep[dist];
        for (out += 8; out < end; out += 8) std::memcpy(out, out - step, 8);
    }
}

enum class Fast : uint8_t { Margin, BlockEnd, LongMatch, Fail };

}  // namespace

struct inflate_t {
    uint64_t bitbuf;
    uint32_t bitcnt;
    Mode mode;
    InflateError err;
    InflateVariant variant;
    uint8_t last;
    uint8_t have_length;  // a length waits for its distance (careful loop)
    uint8_t fixed_built[2];
    uint8_t bmi2;         // the processor shifts and masks by any register
    uint32_t length;
    uint32_t stored_left;
    uint32_t nlen, ndist, nclen, idx;  // dynamic header progress
    uint32_t copy_len, copy_dist;      // match left to copy when room ran out
    const uint32_t* litlen;            // tables of the current block
    const uint32_t* dist;
    size_t pos;      // end of the decoded bytes in buf
    size_t out_pos;  // start of the bytes not yet taken
    uint8_t lens[288 + 32];
    uint8_t clens[19];
    uint32_t precode[1u << PRECODE_ROOT];
    uint32_t litlen_dyn[LITLEN_CAP];
    uint32_t dist_dyn[DIST_CAP];
    uint32_t litlen_fixed[2][1u << LITLEN_ROOT];
    uint32_t dist_fixed[2][1u << DIST_ROOT];
    uint8_t buf[BUF_SIZE];
};

namespace {

// Registers of one decode() call. Output goes to [out, out_end); every byte
// a back-reference may reach lies from win on (the own buffer with its
// history, or the caller's buffer once it holds a reach of output).
struct Run {
    const uint8_t* in;
    const uint8_t* in_end;
    uint64_t bb;
    uint32_t bc;
    uint8_t* out;
    uint8_t* out_end;
    uint8_t* win;
};

enum class Step : uint8_t { Go, NeedIn, NeedOut, Fail };

const SymbolInfo& info_of(const inflate_t* s) {
    return s->variant == InflateVariant::Deflate64 ? kDeflate64Info : kDeflateInfo;
}

// Takes whole bytes until k bits are held; false when the input ran out.
inline bool need(Run& r, uint32_t k) {
    while (r.bc < k) {
        if (r.in == r.in_end) return false;
        r.bb |= uint64_t{*r.in++} << r.bc;
        r.bc += 8;
    }
    return true;
}

// Tops the bit buffer up a byte at a time, to at most 63 bits.
inline void pull(Run& r) {
    while (r.bc < 56 && r.in != r.in_end) {
        r.bb |= uint64_t{*r.in++} << r.bc;
        r.bc += 8;
    }
}

inline void drop(Run& r, uint32_t k) {
    r.bb >>= k;
    r.bc -= k;
}

bool is_nsis(InflateVariant v) {
    return v == InflateVariant::NsisLen16 || v == InflateVariant::NsisLenNlen || v == InflateVariant::NsisEither;
}

Step fail(inflate_t* s, InflateError e) {
    s->err = e;
    s->mode = Mode::Error;
    return Step::Fail;
}

void end_block(inflate_t* s) { s->mode = s->last ? Mode::Done : Mode::Header; }

// Whether a back-reference of `dist` from out reaches only decoded bytes.
inline bool reachable(const Run& r, const uint8_t* out, size_t dist) {
    return dist <= static_cast<size_t>(out - r.win);
}

// Moves the history (and anything not yet taken) to the front of the buffer.
void slide(inflate_t* s, Run& r) {
    size_t pos = static_cast<size_t>(r.out - s->buf);
    size_t from = pos > HISTORY ? pos - HISTORY : 0;
    if (s->out_pos < from) from = s->out_pos;
    if (from == 0) return;
    std::memmove(s->buf, s->buf + from, pos - from);
    s->out_pos -= from;
    r.out -= from;
}

bool build_fixed(inflate_t* s) {
    int v = s->variant == InflateVariant::Deflate64;
    if (s->fixed_built[v]) return true;
    uint8_t lens[288];
    std::memset(lens, 8, 144);
    std::memset(lens + 144, 9, 112);
    std::memset(lens + 256, 7, 24);
    std::memset(lens + 280, 8, 8);
    const SymbolInfo& info = info_of(s);
    if (inflate_table_build(s->litlen_fixed[v], 1u << LITLEN_ROOT, LITLEN_ROOT, lens, 288, info.litlen) !=
        HuffBuild::Ok)
        return false;
    std::memset(lens, 5, 32);
    if (inflate_table_build(s->dist_fixed[v], 1u << DIST_ROOT, DIST_ROOT, lens, 32, info.dist) != HuffBuild::Ok)
        return false;
    s->fixed_built[v] = 1;
    return true;
}

Step block_header(inflate_t* s, Run& r) {
    if (!need(r, 3)) return Step::NeedIn;
    s->last = static_cast<uint8_t>(r.bb & 1);
    uint32_t type = static_cast<uint32_t>(r.bb >> 1) & 3;
    drop(r, 3);
    switch (type) {
        case 0:
            drop(r, r.bc & 7);
            s->mode = Mode::StoredLen;
            return Step::Go;
        case 1: {
            if (!build_fixed(s)) return fail(s, InflateError::BadSymbol);
            int v = s->variant == InflateVariant::Deflate64;
            s->litlen = s->litlen_fixed[v];
            s->dist = s->dist_fixed[v];
            s->mode = Mode::Codes;
            return Step::Go;
        }
        case 2:
            s->mode = Mode::DynHeader;
            return Step::Go;
        default:
            return fail(s, InflateError::BadBlockType);
    }
}

Step stored_len(inflate_t* s, Run& r) {
    uint32_t header_bits = s->variant == InflateVariant::NsisLen16 ? 16 : 32;
    if (!need(r, header_bits)) return Step::NeedIn;
    uint32_t len = static_cast<uint32_t>(r.bb) & 0xFFFF;
    uint32_t nlen = static_cast<uint32_t>(r.bb >> 16) & 0xFFFF;
    bool complement = len == (~nlen & 0xFFFF);
    if (s->variant == InflateVariant::NsisEither && !complement) header_bits = 16;
    drop(r, header_bits);
    if (!complement && (s->variant == InflateVariant::Deflate || s->variant == InflateVariant::Deflate64))
        return fail(s, InflateError::BadStoredLength);
    s->stored_left = len;
    s->mode = Mode::Stored;
    return Step::Go;
}

Step stored(inflate_t* s, Run& r) {
    while (s->stored_left) {
        if (r.out == r.out_end) return Step::NeedOut;
        if (r.bc >= 8) {  // bytes already in the bit buffer come first
            *r.out++ = static_cast<uint8_t>(r.bb);
            drop(r, 8);
            --s->stored_left;
            continue;
        }
        if (r.in == r.in_end) return Step::NeedIn;
        size_t k = s->stored_left;
        if (k > static_cast<size_t>(r.in_end - r.in)) k = static_cast<size_t>(r.in_end - r.in);
        if (k > static_cast<size_t>(r.out_end - r.out)) k = static_cast<size_t>(r.out_end - r.out);
        std::memcpy(r.out, r.in, k);
        r.out += k;
        r.in += k;
        s->stored_left -= static_cast<uint32_t>(k);
    }
    end_block(s);
    return Step::Go;
}

Step dyn_header(inflate_t* s, Run& r) {
    if (!need(r, 14)) return Step::NeedIn;
    uint32_t v = static_cast<uint32_t>(r.bb);
    drop(r, 14);
    s->nlen = 257 + (v & 31);
    s->ndist = 1 + ((v >> 5) & 31);
    s->nclen = 4 + ((v >> 10) & 15);
    if (is_nsis(s->variant) && (s->nlen > 286 || s->ndist > 30)) return fail(s, InflateError::BadCodeLengths);
    s->idx = 0;
    std::memset(s->clens, 0, sizeof s->clens);
    s->mode = Mode::DynPrecode;
    return Step::Go;
}

Step build_result(inflate_t* s, HuffBuild b, bool incomplete_ok) {
    switch (b) {
        case HuffBuild::Ok:
            return Step::Go;
        case HuffBuild::Incomplete:
            return incomplete_ok ? Step::Go : fail(s, InflateError::IncompleteCode);
        case HuffBuild::OverSubscribed:
            return fail(s, InflateError::OverSubscribed);
        default:
            return fail(s, InflateError::BadCodeLengths);
    }
}

Step dyn_precode(inflate_t* s, Run& r) {
    while (s->idx < s->nclen) {
        if (!need(r, 3)) return Step::NeedIn;
        s->clens[kPrecodeOrder[s->idx++]] = static_cast<uint8_t>(r.bb & 7);
        drop(r, 3);
    }
    Step st = build_result(s, huff_build(s->precode, 1u << PRECODE_ROOT, PRECODE_ROOT, s->clens, 19, nullptr), false);
    if (st != Step::Go) return st;
    s->idx = 0;
    s->mode = Mode::DynLens;
    return Step::Go;
}

Step dyn_lens(inflate_t* s, Run& r) {
    const uint32_t total = s->nlen + s->ndist;
    while (s->idx < total) {
        pull(r);
        uint32_t e = s->precode[r.bb & ((1u << PRECODE_ROOT) - 1)];
        uint32_t len = huff_len(e);
        if (len > r.bc) return Step::NeedIn;
        if (e & HUFF_INVALID) return fail(s, InflateError::BadSymbol);
        uint32_t sym = huff_value(e);
        if (sym < 16) {
            drop(r, len);
            s->lens[s->idx++] = static_cast<uint8_t>(sym);
            continue;
        }
        uint32_t xbits = sym == 16 ? 2 : sym == 17 ? 3 : 7;
        uint32_t base = sym == 18 ? 11 : 3;
        if (len + xbits > r.bc) return Step::NeedIn;
        uint32_t rep = base + static_cast<uint32_t>(low_bits(r.bb >> len, xbits));
        drop(r, len + xbits);
        // A repeat of the previous length at the very start repeats a zero.
        uint8_t val = (sym == 16 && s->idx) ? s->lens[s->idx - 1] : 0;
        if (s->idx + rep > total) return fail(s, InflateError::BadCodeLengths);
        std::memset(s->lens + s->idx, val, rep);
        s->idx += rep;
    }

    const SymbolInfo& info = info_of(s);
    uint32_t used_codes = 0, ones = 0;
    bool long_codes = false;
    for (uint32_t i = 0; i < s->nlen; ++i) {
        used_codes += s->lens[i] != 0;
        ones += s->lens[i] == 1;
        long_codes |= i > 256 && s->lens[i] != 0;
    }
    // As zlib: the only incomplete literal/length code allowed is a single
    // one-bit code.
    bool lone = used_codes == 1 && ones == 1;
    Step st = build_result(
        s, inflate_table_build(s->litlen_dyn, LITLEN_CAP, LITLEN_ROOT, s->lens, s->nlen, info.litlen), lone);
    if (st != Step::Go) return st;
    const uint8_t* dl = s->lens + s->nlen;
    bool any_dist = false;
    for (uint32_t i = 0; i < s->ndist; ++i) any_dist |= dl[i] != 0;
    if (long_codes && !any_dist) return fail(s, InflateError::NoDistanceCodes);
    st = build_result(s, inflate_table_build(s->dist_dyn, DIST_CAP, DIST_ROOT, dl, s->ndist, info.dist), true);
    if (st != Step::Go) return st;
    s->litlen = s->litlen_dyn;
    s->dist = s->dist_dyn;
    s->mode = Mode::Codes;
    return Step::Go;
}

// The hot loop; see the top of the file. Leaves the bit buffer masked to
// the bits it holds.
//
// The bit count is kept as `bc` minus whole entries: an entry's low byte is
// the bits it consumes (bits 6 and 7 clear), so bc's low six bits stay exact
// and the bits above are never read; that spares a mask per symbol. The next
// literal/length entry is looked up before a match is copied, so its load
// does not wait behind the copy's branches.
//
// Deflate's matches all fit the loop (258 bytes at most) and its lengths
// take at most 20 bits, so its loop is built without deflate64's checks.
//
// It stays one long function on purpose, unlike the rest of the module: its
// speed lies in keeping the bit buffer, both cursors and the looked-ahead
// entry in registers through every symbol, and steps split out of it would
// hand them over through memory or hang on the inliner's choices.
template <bool kDeflate64>
__attribute__((always_inline)) inline Fast fast_codes_body(inflate_t* s, Run& r) {
    if (static_cast<size_t>(r.in_end - r.in) < FAST_IN_MARGIN ||
        static_cast<size_t>(r.out_end - r.out) < FAST_OUT_MARGIN)
        return Fast::Margin;
    const uint8_t* in = r.in;
    const uint8_t* const in_limit = r.in_end - FAST_IN_MARGIN;
    uint8_t* out = r.out;
    uint8_t* const out_limit = r.out_end - FAST_OUT_MARGIN;
    uint8_t* const win = r.win;
    uint64_t bb = r.bb;
    uint32_t bc = r.bc;
    const uint32_t* const lit = s->litlen;
    const uint32_t* const dst = s->dist;
    constexpr uint32_t LIT_MASK = (1u << LITLEN_ROOT) - 1, DIST_MASK = (1u << DIST_ROOT) - 1;
    Fast result = Fast::Margin;

#define REFILL()                                \
    do {                                        \
        bb |= load_le64(in) << (bc & 63);       \
        in += 7 - ((bc >> 3) & 7);              \
        bc |= 56;                               \
    } while (0)
#define CONSUME(e)                              \
    do {                                        \
        bb >>= (e) & 63;                        \
        bc -= (e);                              \
    } while (0)
#define PUT_LITERAL(e) (*out++ = static_cast<uint8_t>((e) >> 16))

    // At the top of every iteration the bit buffer was just refilled and e
    // is the entry of its next bits. Every entry is consumed as soon as it is
    // loaded, before its kind is tested; `saved` keeps the bits it started at.
    REFILL();
    uint32_t e = lit[bb & LIT_MASK];
    while (in <= in_limit && out <= out_limit) {
        uint64_t saved = bb;
        CONSUME(e);
        if (e & INF_LITERAL) {
            PUT_LITERAL(e);
            e = lit[bb & LIT_MASK];
            saved = bb;
            CONSUME(e);
            if (e & INF_LITERAL) {
                PUT_LITERAL(e);
                e = lit[bb & LIT_MASK];
                saved = bb;
                CONSUME(e);
                if (e & INF_LITERAL) {
                    PUT_LITERAL(e);
                    e = lit[bb & LIT_MASK];
                    if (kDeflate64) REFILL();  // room for a length with 16 extra bits
                    saved = bb;
                    CONSUME(e);
                    if (e & INF_LITERAL) {
                        PUT_LITERAL(e);
                        e = lit[bb & LIT_MASK];
                        REFILL();
                        continue;
                    }
                }
            }
        }
        if (__builtin_expect(e & INF_EXCEPTIONAL, 0)) {
            if (e & INF_SUBTABLE) {
                // A subtable entry counts the whole code: give the link's
                // root bits back first.
                bb = saved;
                bc += e;
                e = lit[inf_value(e) + ((bb >> LITLEN_ROOT) & ((1u << inf_code_len(e)) - 1))];
                CONSUME(e);
                if (e & INF_LITERAL) {
                    PUT_LITERAL(e);
                    REFILL();
                    e = lit[bb & LIT_MASK];
                    continue;
                }
            }
            if (e & INF_END) {
                result = Fast::BlockEnd;
                break;
            }
            if (e & INF_INVALID) {
                fail(s, InflateError::BadSymbol);
                result = Fast::Fail;
                break;
            }
        }
        const uint32_t length = inf_value(e) + extra_of(saved, e);
        // The distance's main-table entry needs only DIST_ROOT bits: look it
        // up before the refill unless fewer are held, so the refill stays
        // off its path. Deflate refills only when this distance and the next
        // lookup need more bits than are held (a subtable's longer code
        // refills on its own path), which spares most refills and their
        // mispredictions on programs.
        uint32_t d = dst[bb & DIST_MASK];
        if (kDeflate64 ? (bc & 63) < DIST_BITS + LITLEN_ROOT : (bc & 63) < inf_consume(d) + LITLEN_ROOT) {
            const bool short_of_root = (bc & 63) < DIST_ROOT;
            REFILL();
            if (short_of_root) d = dst[bb & DIST_MASK];
        }
        if (__builtin_expect(d & INF_EXCEPTIONAL, 0)) {
            if (d & INF_SUBTABLE) {
                if (!kDeflate64) REFILL();
                d = dst[inf_value(d) + ((bb >> DIST_ROOT) & ((1u << inf_code_len(d)) - 1))];
            }
            if (d & INF_INVALID) {
                fail(s, InflateError::BadSymbol);
                result = Fast::Fail;
                break;
            }
        }
        const uint32_t distance = inf_value(d) + extra_of(bb, d);
        CONSUME(d);
        if (kDeflate64 && __builtin_expect(length > MAX_MATCH, 0)) {  // deflate64's long matches: copied by the careful loop
            if (!reachable(r, out, distance)) {
                fail(s, InflateError::DistanceTooFar);
                result = Fast::Fail;
                break;
            }
            s->copy_len = length;
            s->copy_dist = distance;
            result = Fast::LongMatch;
            break;
        }
        e = lit[bb & LIT_MASK];
        REFILL();
        if (__builtin_expect(distance <= static_cast<size_t>(out - win), 1)) {
            copy_match(out, distance, length);
        } else {
            fail(s, InflateError::DistanceTooFar);
            result = Fast::Fail;
            break;
        }
        out += length;
    }
#undef PUT_LITERAL
#undef CONSUME
#undef REFILL
    bc &= 63;
    r.in = in;
    r.out = out;
    r.bb = bb & ((uint64_t{1} << bc) - 1);  // drop the look-ahead bits beyond bc
    r.bc = bc;
    return result;
}

// Both builds start on a cache line: where the loop's branches fall moved
// its speed by up to 7% between otherwise equal builds; aligned, by 2%.
template <bool kDeflate64>
__attribute__((aligned(64))) Fast fast_codes(inflate_t* s, Run& r) {
    return fast_codes_body<kDeflate64>(s, r);
}

// The same loop built for BMI2: its shifts by a register (shrx) and masks
// (bzhi) take one instruction each and leave the count register free,
// which shortens the chain from a distance's entry to its copy.
#if defined(__x86_64__) && defined(__GNUC__)
template <bool kDeflate64>
__attribute__((target("bmi2"), aligned(64))) Fast fast_codes_bmi2(inflate_t* s, Run& r) {
    return fast_codes_body<kDeflate64>(s, r);
}
#else
template <bool kDeflate64>
Fast fast_codes_bmi2(inflate_t* s, Run& r) {
    return fast_codes_body<kDeflate64>(s, r);
}
#endif

// Copies what it can of a match left pending.
Step finish_copy(inflate_t* s, Run& r) {
    const size_t room = static_cast<size_t>(r.out_end - r.out);
    const uint32_t k = s->copy_len < room ? s->copy_len : static_cast<uint32_t>(room);
    // Checked when the match was read; a later call still holds its reach.
    if (!reachable(r, r.out, s->copy_dist)) return fail(s, InflateError::DistanceTooFar);
    const uint8_t* src = r.out - s->copy_dist;
    for (uint32_t i = 0; i < k; ++i) r.out[i] = src[i];
    r.out += k;
    s->copy_len -= k;
    return s->copy_len ? Step::NeedOut : Step::Go;
}

Step codes(inflate_t* s, Run& r) {
    for (;;) {
        if (s->copy_len) {
            Step st = finish_copy(s, r);
            if (st != Step::Go) return st;
        }
        if (!s->have_length) {
            const bool d64 = s->variant == InflateVariant::Deflate64;
            const Fast f = s->bmi2 ? (d64 ? fast_codes_bmi2<true>(s, r) : fast_codes_bmi2<false>(s, r))
                                   : (d64 ? fast_codes<true>(s, r) : fast_codes<false>(s, r));
            if (f == Fast::BlockEnd) {
                end_block(s);
                return Step::Go;
            }
            if (f == Fast::Fail) return Step::Fail;
            if (f == Fast::LongMatch) continue;

            // The careful loop: one symbol.
            pull(r);
            uint32_t e = inf_lookup(s->litlen, LITLEN_ROOT, r.bb);
            uint32_t len = inf_code_len(e);
            if (len > r.bc) return Step::NeedIn;
            if (e & INF_LITERAL) {
                if (r.out == r.out_end) return Step::NeedOut;
                drop(r, len);
                *r.out++ = static_cast<uint8_t>(inf_value(e));
                continue;
            }
            if (e & INF_END) {
                drop(r, len);
                end_block(s);
                return Step::Go;
            }
            if (e & INF_INVALID) return fail(s, InflateError::BadSymbol);
            if (inf_consume(e) > r.bc) return Step::NeedIn;
            s->length = inf_value(e) + extra_of(r.bb, e);
            drop(r, inf_consume(e));
            s->have_length = 1;
        }
        pull(r);
        uint32_t d = inf_lookup(s->dist, DIST_ROOT, r.bb);
        if (inf_code_len(d) > r.bc) return Step::NeedIn;
        if (d & INF_EXCEPTIONAL) return fail(s, InflateError::BadSymbol);
        if (inf_consume(d) > r.bc) return Step::NeedIn;
        uint32_t distance = inf_value(d) + extra_of(r.bb, d);
        drop(r, inf_consume(d));
        if (!reachable(r, r.out, distance)) return fail(s, InflateError::DistanceTooFar);
        s->have_length = 0;
        s->copy_len = s->length;
        s->copy_dist = distance;
    }
}

// Runs the block machine over r until it needs input or room, ends or fails.
Step run_blocks(inflate_t* s, Run& r) {
    Step st = Step::Go;
    while (st == Step::Go) {
        switch (s->mode) {
            case Mode::Header: st = block_header(s, r); break;
            case Mode::StoredLen: st = stored_len(s, r); break;
            case Mode::Stored: st = stored(s, r); break;
            case Mode::DynHeader: st = dyn_header(s, r); break;
            case Mode::DynPrecode: st = dyn_precode(s, r); break;
            case Mode::DynLens: st = dyn_lens(s, r); break;
            case Mode::Codes: st = codes(s, r); break;
            case Mode::Done:
            case Mode::Error: st = Step::NeedIn; break;  // leave the loop
        }
    }
    return st;
}

PumpStatus status_of(const inflate_t* s, Step st) {
    if (s->mode == Mode::Done) return PumpStatus::End;
    if (s->mode == Mode::Error) return PumpStatus::BadData;
    return st == Step::NeedOut ? PumpStatus::NeedsOutput : PumpStatus::NeedsInput;
}

// Appends n bytes written to the caller's buffer to the history in buf,
// keeping at most the last HISTORY bytes when the buffer would overflow.
// Nothing is pending when this runs.
void keep_history(inflate_t* s, const uint8_t* from, size_t n) {
    if (n >= HISTORY) {
        std::memcpy(s->buf, from + n - HISTORY, HISTORY);
        s->pos = HISTORY;
    } else {
        if (s->pos + n > BUF_SIZE) {
            const size_t keep = HISTORY - n;
            std::memmove(s->buf, s->buf + s->pos - keep, keep);
            s->pos = keep;
        }
        std::memcpy(s->buf + s->pos, from, n);
        s->pos += n;
    }
    s->out_pos = s->pos;
}

// decode() straight into out[done..cap), where out[0..done) holds the last
// `done` bytes of the own buffer; *produced new bytes. Nothing is pending.
PumpStatus decode_direct(inflate_t* s, const uint8_t* in, size_t n, size_t* used, uint8_t* out, size_t done,
                         size_t cap, size_t* produced) {
    *used = 0;
    *produced = 0;
    if (s->mode == Mode::Done) return PumpStatus::End;
    if (s->mode == Mode::Error) return PumpStatus::BadData;
    Run r{in, in + n, s->bitbuf, s->bitcnt, out + done, out + cap, out};
    const Step st = run_blocks(s, r);
    s->bitbuf = r.bb;
    s->bitcnt = r.bc;
    const size_t made = static_cast<size_t>(r.out - (out + done));
    keep_history(s, out + done, made);
    *used = static_cast<size_t>(r.in - in);
    *produced = made;
    return status_of(s, st);
}

// decode() making at most `limit` new bytes.
PumpStatus decode_some(inflate_t* s, const uint8_t* in, size_t n, size_t* used, size_t limit) {
    if (used) *used = 0;
    if (s->mode == Mode::Done) return PumpStatus::End;
    if (s->mode == Mode::Error) return PumpStatus::BadData;
    Run r{in, in + n, s->bitbuf, s->bitcnt, s->buf + s->pos, s->buf + BUF_SIZE, s->buf};
    if (BUF_SIZE - s->pos < SPAN / 2) slide(s, r);
    if (static_cast<size_t>(r.out_end - r.out) > limit) r.out_end = r.out + limit;
    const Step st = run_blocks(s, r);
    s->bitbuf = r.bb;
    s->bitcnt = r.bc;
    s->pos = static_cast<size_t>(r.out - s->buf);
    if (used) *used = static_cast<size_t>(r.in - in);
    return status_of(s, st);
}

// The farthest back-reference of the variant.
size_t reach_of(const inflate_t* s) { return s->variant == InflateVariant::Deflate64 ? HISTORY : DEFLATE_REACH; }

// Room from which run() decodes straight into the caller's buffer: below it,
// decoding into the own buffer (with the fast loop's margins) and copying out
// costs no more than keeping the history of a direct call.
constexpr size_t DIRECT_MIN = 32 * 1024;

}  // namespace

inflate_t* inflate_create(host_ctx_t* ctx) {
    auto* s = static_cast<inflate_t*>(host_calloc(1, sizeof(inflate_t), ctx));
    if (!s) return nullptr;
    s->bmi2 = cpu_has_bmi2() && !ctx->no_bmi2;
    inflate_reset(s, InflateVariant::Deflate);
    return s;
}

void inflate_free(inflate_t* s, host_ctx_t* ctx) {
    if (s) host_free(s, ctx);
}

void inflate_reset(inflate_t* s, InflateVariant variant, bool keep_history) {
    s->bitbuf = 0;
    s->bitcnt = 0;
    s->mode = Mode::Header;
    s->err = InflateError::None;
    s->variant = variant;
    s->last = 0;
    s->have_length = 0;
    s->stored_left = 0;
    s->copy_len = 0;
    s->copy_dist = 0;
    if (!keep_history) {
        s->pos = 0;
        if (is_nsis(variant)) {
            std::memset(s->buf, 0, DEFLATE_REACH);
            s->pos = DEFLATE_REACH;
        }
    }
    s->out_pos = s->pos;
}

PumpStatus inflate_decode(inflate_t* s, const uint8_t* in, size_t n, size_t* used) {
    return decode_some(s, in, n, used, BUF_SIZE);
}

const uint8_t* inflate_pending(const inflate_t* s, size_t* len) {
    *len = s->pos - s->out_pos;
    return s->buf + s->out_pos;
}

void inflate_take(inflate_t* s, size_t n) {
    size_t left = s->pos - s->out_pos;
    s->out_pos += n < left ? n : left;
}

PumpStatus inflate_run(inflate_t* s, PumpSpan* span) {
    const uint8_t* in = span->in;
    const size_t n = span->avail;
    uint8_t* out = span->out;
    const size_t cap = span->room;
    span->used = 0;
    span->made = 0;
    PumpStatus st = PumpStatus::NeedsOutput;
    for (;;) {
        size_t len;
        const uint8_t* p = inflate_pending(s, &len);
        size_t k = len < cap - span->made ? len : cap - span->made;
        if (k) std::memcpy(out + span->made, p, k);
        inflate_take(s, k);
        span->made += k;
        if (len > k) return PumpStatus::NeedsOutput;
        if (st != PumpStatus::NeedsOutput) return st;
        if (span->made == cap) return PumpStatus::NeedsOutput;
        size_t u = 0;
        const size_t reach = reach_of(s);
        // The first `reach` bytes of a call go through the own buffer, next
        // to the history, so that no back-reference made straight into the
        // caller's buffer reaches before it.
        const bool history_apart = s->pos > span->made && span->made < reach;
        if (cap - span->made >= DIRECT_MIN && !history_apart) {
            size_t got = 0;
            st = decode_direct(s, in + span->used, n - span->used, &u, out, span->made, cap, &got);
            span->used += u;
            span->made += got;
            return st;
        }
        st = decode_some(s, in + span->used, n - span->used, &u,
                         cap - span->made >= DIRECT_MIN + reach ? reach - span->made : BUF_SIZE);
        span->used += u;
    }
}

InflateError inflate_error(const inflate_t* s) { return s->err; }
