// Decoding gathers the compressed bits into `pending`. A block's head (the
// origin, the byte map, the selectors and the code lengths) is parsed in one
// go: when the input ends inside it, it is parsed again from the block's
// start once more input has come (it is small). The symbols that follow are
// decoded as far as the input reaches and resume where they stopped, so no
// symbol is decoded twice whatever the split. A block still unfinished after
// PENDING_CAP bytes is bad data.
//
// The speed comes from four choices, each measured against the bit-at-a-time
// decoder it replaced (callgrind over the bench installers):
// - bits are peeked 32 at a time with one unaligned big-endian load at the
//   bit position (the gathered bytes are followed by zeroed slack), instead
//   of a call per bit;
// - each group's code has a 1024-entry table that resolves every code of up
//   to 10 bits (nearly all symbols) in one lookup; longer codes fall to a
//   search over the canonical first codes, which is also the exact rule for
//   codes that are over- or under-full (first code that fits wins);
// - move-to-front shifts 8 bytes at a time and keeps the bytes themselves, so
//   no call and no map lookup per symbol;
// - the inverse transform walks the block's cycle from both ends at once: the
//   forward links from the origin give the first half, the backward links
//   (the inverse permutation, built in the same pass) give the second half
//   from the end. The two chains of dependent loads overlap, which is what
//   bounds this stage. A block whose links are not one cycle (only damaged
//   data) is detected where the walks meet and finished forward, so the
//   bytes are those of a plain forward walk in every case.
#include "codecs/nsis/nsis_bzip2.h"

#include <bit>
#include <cstring>

#include "util/host_mem.h"
#include "util/le.h"

namespace {

constexpr uint32_t BLOCK_MAX = 900000;
constexpr uint32_t ORIGIN_MAX = BLOCK_MAX + 10;
constexpr uint32_t SELECTORS_KEPT = 18002;  // 900,000 / 50 symbols per group, and some
constexpr uint32_t GROUPS_MAX = 6;
constexpr uint32_t ALPHA_MAX = 258;
constexpr uint32_t CODE_LEN_MAX = 20;
constexpr uint32_t GROUP_SYMBOLS = 50;
constexpr uint32_t RUN_MAX = 2u << 20;
// A block is at most 900,001 symbols of up to 20 bits plus 32,767 selectors of
// up to 7 bits and its tables: under 2.4 MB. Gathering more without a whole
// block is bad data.
constexpr uint32_t PENDING_CAP = 3u << 20;
// Zeroed bytes after the gathered ones: a peek loads 8 bytes at the byte of
// the bit position, which is at most the end.
constexpr uint32_t PENDING_SLACK = 8;
// The first byte of a block, and the byte that ends the stream.
constexpr uint32_t BLOCK_MARKER = 0x31, END_MARKER = 0x17;
// Codes of up to TABLE_BITS bits resolve in one lookup. An entry is the
// symbol << LEN_BITS | the code's length; 0 sends the code to the search.
constexpr uint32_t TABLE_BITS = 10;
constexpr uint32_t LEN_BITS = 5;
static_assert(CODE_LEN_MAX < (1u << LEN_BITS) && (ALPHA_MAX << LEN_BITS) <= 0xFFFF);
// A code that fits no length is known bad once 21 bits were there to read.
constexpr uint32_t NO_CODE_BITS = CODE_LEN_MAX + 1;

enum class Mode : uint8_t { Marker, Symbols, Output, Ended, Failed };

// A canonical code of one group: symbols by length, the first code and the
// index of the first symbol of each length, and the lookup table.
struct Group {
    int32_t first[CODE_LEN_MAX + 2];
    uint32_t count[CODE_LEN_MAX + 2];
    uint32_t index[CODE_LEN_MAX + 2];
    uint16_t perm[ALPHA_MAX];
    uint16_t table[1u << TABLE_BITS];
};

// The head of a block: the origin pointer and the bytes the block uses.
struct BlockHead {
    uint32_t origin;
    uint32_t n_in_use;
    uint8_t seq_to_byte[256];
};

// The Huffman groups and the selectors that pick one for each run of 50
// symbols (only the first SELECTORS_KEPT are kept).
struct Tables {
    uint32_t n_groups, n_selectors;
    uint8_t selectors[SELECTORS_KEPT];
    Group groups[GROUPS_MAX];
};

// Where the symbols of a block stand between calls.
struct SymbolState {
    uint32_t nblock, group_no, group_left, group, run, run_weight;
    bool in_run;
    uint8_t mtf[256];  // the bytes themselves, front first
    uint32_t counts[256];
};

}  // namespace

struct nsis_bzip2_state_t {
    Mode mode;
    // The gathered input: pending[0..pending_len), the next bit at bit_at;
    // block_dropped bytes of the current block were dropped from its front.
    uint32_t pending_len;
    uint32_t bit_at;
    uint32_t block_dropped;
    BlockHead head;
    SymbolState sym;
    // The block being handed out: pre-run bytes block[used..nblock).
    uint32_t nblock;
    uint32_t used;
    uint32_t run_left;  // copies of run_ch still owed by a count byte
    uint8_t run_ch;
    uint8_t same;       // equal bytes seen in a row (up to 4)
    Tables tables;
    // tt[i]: the block byte at i, and above it the position that follows i
    // in output order; back[i]: the byte at i, and the position before it.
    uint32_t tt[BLOCK_MAX];
    uint32_t back[BLOCK_MAX];
    uint8_t block[BLOCK_MAX];  // the block in output order, before the runs
    uint8_t pending[PENDING_CAP + PENDING_SLACK];
};

namespace {

inline uint32_t peek32(const uint8_t* p, uint64_t pos) {
    return static_cast<uint32_t>((rd_u64be(p + (pos >> 3)) << (pos & 7)) >> 32);
}

// MSB-first bits over the gathered input for the block's head; reading past
// its end gives zeros and sets `over`, checked once per field.
struct Bits {
    const uint8_t* p;
    uint64_t len_bits;
    uint64_t pos;
    bool over = false;

    uint32_t get(uint32_t n) {  // n in 1..24
        if (pos + n > len_bits) {
            over = true;
            return 0;
        }
        uint32_t v = peek32(p, pos) >> (32 - n);
        pos += n;
        return v;
    }
    uint32_t bit() { return get(1); }
};

void nsis_bzip2_make_tables(Group& g, const uint8_t* lens, uint32_t alpha) {
    std::memset(g.count, 0, sizeof g.count);
    for (uint32_t i = 0; i < alpha; ++i) ++g.count[lens[i]];
    int32_t code = 0;
    uint32_t idx = 0;
    for (uint32_t l = 1; l <= CODE_LEN_MAX; ++l) {
        g.first[l] = code;
        g.index[l] = idx;
        code = (code + static_cast<int32_t>(g.count[l])) << 1;
        idx += g.count[l];
    }
    uint32_t fill[CODE_LEN_MAX + 2];
    std::memcpy(fill, g.index, sizeof fill);
    for (uint32_t i = 0; i < alpha; ++i) g.perm[fill[lens[i]]++] = static_cast<uint16_t>(i);
    // The codes of each length follow each other from 0 up, so the table is
    // filled left to right; codes that start beyond the table (an over-full
    // code) can never be read, and the slots left over go to the search.
    uint32_t at = 0;
    for (uint32_t l = 1; l <= TABLE_BITS; ++l) {
        const uint32_t span = 1u << (TABLE_BITS - l);
        for (uint32_t k = 0; k < g.count[l] && at < (1u << TABLE_BITS); ++k, at += span) {
            const auto e = static_cast<uint16_t>(g.perm[g.index[l] + k] << LEN_BITS | l);
            for (uint32_t j = 0; j < span; ++j) g.table[at + j] = e;
        }
    }
    for (; at < (1u << TABLE_BITS); ++at) g.table[at] = 0;
}

// A code longer than the table's: the first length whose codes hold the
// prefix. Sets *len, or answers -1 when no length up to 20 does.
[[gnu::noinline]] int32_t decode_long(const Group& g, uint32_t w, uint32_t* len) {
    for (uint32_t l = TABLE_BITS + 1; l <= CODE_LEN_MAX; ++l) {
        const int32_t off = static_cast<int32_t>(w >> (32 - l)) - g.first[l];
        if (off >= 0 && static_cast<uint32_t>(off) < g.count[l]) {
            *len = l;
            return g.perm[g.index[l] + off];
        }
    }
    *len = NO_CODE_BITS;
    return -1;
}

// Block: a block was read whole and built for output. Next: a stage of it
// was read, the next follows.
enum class Parse : uint8_t { Block, End, NeedMore, Bad, Next };

// The marker, then the origin and the map of the bytes in use.
Parse read_head(Bits& b, BlockHead* h) {
    const uint32_t marker = b.get(8);
    if (b.over) return Parse::NeedMore;
    if (marker == END_MARKER) return Parse::End;
    if (marker != BLOCK_MARKER) return Parse::Bad;
    h->origin = b.get(24);
    const uint32_t in_use16 = b.get(16);
    if (b.over) return Parse::NeedMore;
    if (h->origin > ORIGIN_MAX) return Parse::Bad;
    h->n_in_use = 0;
    for (uint32_t i = 0; i < 16; ++i) {
        if (!(in_use16 & (0x8000u >> i))) continue;
        const uint32_t bits = b.get(16);
        for (uint32_t j = 0; j < 16; ++j)
            if (bits & (0x8000u >> j)) h->seq_to_byte[h->n_in_use++] = static_cast<uint8_t>(i * 16 + j);
    }
    if (b.over) return Parse::NeedMore;
    return h->n_in_use == 0 ? Parse::Bad : Parse::Next;
}

// The group count and the selectors, each a unary move-to-front index.
Parse read_selectors(Bits& b, Tables* t) {
    t->n_groups = b.get(3);
    t->n_selectors = b.get(15);
    if (b.over) return Parse::NeedMore;
    if (t->n_groups < 2 || t->n_groups > GROUPS_MAX || t->n_selectors < 1) return Parse::Bad;
    uint8_t mtf_groups[GROUPS_MAX] = {0, 1, 2, 3, 4, 5};
    for (uint32_t i = 0; i < t->n_selectors; ++i) {
        uint32_t j = 0;
        while (b.bit()) {
            if (++j >= t->n_groups) return b.over ? Parse::NeedMore : Parse::Bad;
        }
        if (b.over) return Parse::NeedMore;
        if (i < SELECTORS_KEPT) {
            const uint8_t v = mtf_groups[j];
            for (; j > 0; --j) mtf_groups[j] = mtf_groups[j - 1];
            mtf_groups[0] = v;
            t->selectors[i] = v;
        }
    }
    if (t->n_selectors > SELECTORS_KEPT) t->n_selectors = SELECTORS_KEPT;
    return Parse::Next;
}

// Each group's code lengths, delta-coded from a 5-bit start.
Parse read_groups(Bits& b, Tables* t, uint32_t alpha) {
    for (uint32_t g = 0; g < t->n_groups; ++g) {
        uint8_t lens[ALPHA_MAX];
        int32_t cur = static_cast<int32_t>(b.get(5));
        for (uint32_t i = 0; i < alpha; ++i) {
            for (;;) {
                if (b.over) return Parse::NeedMore;
                if (cur < 1 || cur > static_cast<int32_t>(CODE_LEN_MAX)) return Parse::Bad;
                if (!b.bit()) break;
                cur += b.bit() ? -1 : 1;
            }
            lens[i] = static_cast<uint8_t>(cur);
        }
        nsis_bzip2_make_tables(t->groups[g], lens, alpha);
    }
    return b.over ? Parse::NeedMore : Parse::Next;
}

// Moves mtf[n] to the front: the bytes before it shift up by one, 16 at a
// time from the top (each load is done before its overlapping store); the
// last 0 to 7 move within one word, whose bytes above them already hold
// their new values and are kept by the mask.
inline uint8_t mtf_take(uint8_t* mtf, uint32_t n) {
    const uint8_t v = mtf[n];
    uint32_t i = n;
    for (; i >= 16; i -= 16) {
        uint8_t w[16];
        std::memcpy(w, mtf + i - 16, 16);
        std::memcpy(mtf + i - 15, w, 16);
    }
    if (i >= 8) {
        uint64_t w;
        std::memcpy(&w, mtf + i - 8, 8);
        std::memcpy(mtf + i - 7, &w, 8);
        i -= 8;
    }
    if constexpr (std::endian::native == std::endian::little) {
        uint64_t w;
        std::memcpy(&w, mtf, 8);
        const uint64_t keep = ~uint64_t{0} >> (8 * (7 - i));  // bytes 0..i take the shifted word
        w = (((w << 8) | v) & keep) | (w & ~keep);
        std::memcpy(mtf, &w, 8);
    } else {
        for (; i > 0; --i) mtf[i] = mtf[i - 1];
        mtf[0] = v;
    }
    return v;
}

// The symbols up to the end of the block, from where the last call stopped:
// runs of the front byte (RUNA, RUNB) and MTF indices, undone into s->tt with
// each byte's count. NeedMore stops before a symbol whose bits are not all
// there yet.
Parse read_symbols(nsis_bzip2_state_t* s, Bits& b) {
    SymbolState& z = s->sym;
    const Tables& t = s->tables;
    const uint8_t* p = b.p;
    const uint64_t len_bits = b.len_bits;
    uint64_t pos = b.pos;
    const uint32_t eob = s->head.n_in_use + 1;
    uint32_t* tt = s->tt;
    uint8_t* mtf = z.mtf;
    uint32_t* counts = z.counts;
    uint32_t nblock = z.nblock, group_left = z.group_left, run = z.run, run_weight = z.run_weight;
    bool in_run = z.in_run;
    const Group* g = &t.groups[z.group];
    Parse result;
    for (;;) {
        if (group_left == 0) {
            if (z.group_no >= t.n_selectors) {
                result = Parse::Bad;
                break;
            }
            z.group = t.selectors[z.group_no++];
            g = &t.groups[z.group];
            group_left = GROUP_SYMBOLS;
        }
        const uint32_t w = peek32(p, pos);
        const uint32_t e = g->table[w >> (32 - TABLE_BITS)];
        int32_t sym;
        uint32_t len;
        if (e) {
            sym = static_cast<int32_t>(e >> LEN_BITS);
            len = e & ((1u << LEN_BITS) - 1);
        } else {
            sym = decode_long(*g, w, &len);
        }
        if (pos + len > len_bits) {
            result = Parse::NeedMore;
            break;
        }
        if (sym < 0) {
            result = Parse::Bad;
            break;
        }
        pos += len;
        --group_left;
        if (sym <= 1) {  // RUNA adds the weight, RUNB twice the weight
            if (!in_run) {
                in_run = true;
                run = 0;
                run_weight = 1;
            }
            run += run_weight << sym;
            run_weight <<= 1;
            if (run >= RUN_MAX || run_weight >= RUN_MAX) {
                result = Parse::Bad;
                break;
            }
            continue;
        }
        if (in_run) {
            in_run = false;
            const uint8_t byte = mtf[0];
            if (run > BLOCK_MAX - nblock) {
                result = Parse::Bad;
                break;
            }
            counts[byte] += run;
            for (uint32_t k = 0; k < run; ++k) tt[nblock + k] = byte;
            nblock += run;
        }
        if (static_cast<uint32_t>(sym) >= eob) {
            result = static_cast<uint32_t>(sym) == eob ? Parse::Next : Parse::Bad;
            break;
        }
        if (nblock >= BLOCK_MAX) {
            result = Parse::Bad;
            break;
        }
        const uint8_t byte = mtf_take(mtf, static_cast<uint32_t>(sym) - 1);
        ++counts[byte];
        tt[nblock++] = byte;
    }
    z.nblock = nblock;
    z.group_left = group_left;
    z.run = run;
    z.run_weight = run_weight;
    z.in_run = in_run;
    b.pos = pos;
    return result;
}

// The inverse transform into s->block: each position links to the next in
// output order (tt) and to the one before it (back); the walks go forward
// from the origin's successor and backward from the origin, which is the
// block's last position, and meet in the middle.
void link_block(nsis_bzip2_state_t* s, uint32_t nblock, uint32_t origin) {
    const uint32_t* counts = s->sym.counts;
    uint32_t start[256];
    uint32_t sum = 0;
    for (uint32_t i = 0; i < 256; ++i) {
        start[i] = sum;
        sum += counts[i];
    }
    uint32_t* tt = s->tt;
    uint32_t* back = s->back;
    for (uint32_t i = 0; i < nblock; ++i) {
        const uint32_t byte = tt[i] & 0xFF;
        const uint32_t at = start[byte]++;
        tt[at] |= i << 8;
        back[i] = at << 8 | byte;
    }
    uint8_t* out = s->block;
    const uint32_t half = nblock / 2;
    uint32_t f = tt[origin] >> 8, r = origin;
    uint32_t hi = nblock;
    for (uint32_t k = 0; k < half; ++k) {
        const uint32_t tf = tt[f];
        const uint32_t tr = back[r];
        out[k] = static_cast<uint8_t>(tf);
        out[--hi] = static_cast<uint8_t>(tr);
        f = tf >> 8;
        r = tr >> 8;
    }
    if (hi > half) {  // an odd length: the middle byte
        const uint32_t tr = back[r];
        out[--hi] = static_cast<uint8_t>(tr);
        r = tr >> 8;
    }
    // One cycle: the position before the forward walk's next is where the
    // backward walk stopped. Otherwise the forward walk goes on alone.
    if ((back[f] >> 8) != r) {
        for (uint32_t k = half; k < nblock; ++k) {
            const uint32_t tf = tt[f];
            out[k] = static_cast<uint8_t>(tf);
            f = tf >> 8;
        }
    }
    s->nblock = nblock;
    s->used = 0;
    s->run_left = 0;
    s->same = 0;
    s->run_ch = 0;
}

// Reads one block (or the end marker) from the gathered bits and builds the
// block for output; on a new block the symbols start afresh, in Symbols
// mode they go on where they stopped.
Parse nsis_bzip2_decompress(nsis_bzip2_state_t* s, Bits& b) {
    if (s->mode == Mode::Marker) {
        Parse p = read_head(b, &s->head);
        if (p == Parse::Next) p = read_selectors(b, &s->tables);
        if (p == Parse::Next) p = read_groups(b, &s->tables, s->head.n_in_use + 2);
        if (p != Parse::Next) return p;
        SymbolState& z = s->sym;
        z.nblock = z.group_no = z.group_left = z.group = z.run = 0;
        z.run_weight = 1;
        z.in_run = false;
        for (uint32_t i = 0; i < s->head.n_in_use; ++i) z.mtf[i] = s->head.seq_to_byte[i];
        std::memset(z.counts, 0, sizeof z.counts);
        s->mode = Mode::Symbols;
    }
    const Parse p = read_symbols(s, b);
    if (p != Parse::Next) return p;
    const uint32_t nblock = s->sym.nblock;
    if (s->head.origin >= nblock) return Parse::Bad;
    link_block(s, nblock, s->head.origin);
    return Parse::Block;
}

// Hands out block bytes with the byte runs undone; true when the whole block
// is out.
bool nsis_bzip2_output(nsis_bzip2_state_t* s, PumpSpan* span) {
    uint8_t* out = span->out + span->made;
    uint8_t* const end = span->out + span->room;
    const uint8_t* blk = s->block;
    uint32_t used = s->used, run_left = s->run_left;
    uint32_t run_ch = s->run_ch, same = s->same;
    const uint32_t nblock = s->nblock;
    for (;;) {
        if (run_left) {
            const size_t room = static_cast<size_t>(end - out);
            const size_t n = run_left < room ? run_left : room;
            std::memset(out, static_cast<int>(run_ch), n);
            out += n;
            run_left -= static_cast<uint32_t>(n);
            if (run_left) break;
        }
        // Plain bytes while room and block last; a fourth equal byte makes
        // the next one a count.
        uint32_t n = nblock - used;
        if (static_cast<size_t>(end - out) < n) n = static_cast<uint32_t>(end - out);
        const uint8_t* q = blk + used;
        const uint8_t* const q_end = q + n;
        while (q < q_end) {
            const uint32_t byte = *q++;
            *out++ = static_cast<uint8_t>(byte);
            same = byte == run_ch ? same + 1 : 1;
            run_ch = byte;
            if (same == 4) break;
        }
        used = static_cast<uint32_t>(q - blk);
        if (same != 4 || used == nblock) break;
        run_left = blk[used++];
        same = 0;
        if (out == end) break;
    }
    s->used = used;
    s->run_left = run_left;
    s->run_ch = static_cast<uint8_t>(run_ch);
    s->same = static_cast<uint8_t>(same);
    span->made = static_cast<size_t>(out - span->out);
    return used == nblock && run_left == 0;
}

// Drops the gathered bytes before the next bit.
void drop_consumed(nsis_bzip2_state_t* s, uint64_t bit_pos) {
    uint32_t bytes = static_cast<uint32_t>(bit_pos >> 3);
    std::memmove(s->pending, s->pending + bytes, s->pending_len - bytes);
    s->pending_len -= bytes;
    s->bit_at = static_cast<uint32_t>(bit_pos & 7);
}

}  // namespace

nsis_bzip2_state_t* nsis_bzip2_create(host_ctx_t* ctx) {
    auto* s = static_cast<nsis_bzip2_state_t*>(host_malloc(sizeof(nsis_bzip2_state_t), ctx));
    if (s) nsis_bzip2_reset(s);
    return s;
}

void nsis_bzip2_free(nsis_bzip2_state_t* s, host_ctx_t* ctx) {
    if (s) host_free(s, ctx);
}

void nsis_bzip2_reset(nsis_bzip2_state_t* s) {
    s->mode = Mode::Marker;
    s->pending_len = 0;
    s->bit_at = 0;
    s->block_dropped = 0;
    std::memset(s->pending, 0, PENDING_SLACK);
    s->nblock = s->used = s->run_left = 0;
    s->run_ch = s->same = 0;
}

PumpStatus nsis_bzip2_decode(nsis_bzip2_state_t* s, PumpSpan* span) {
    span->used = 0;
    span->made = 0;
    for (;;) {
        switch (s->mode) {
            case Mode::Ended: return PumpStatus::End;
            case Mode::Failed: return PumpStatus::BadData;
            case Mode::Output:
                if (!nsis_bzip2_output(s, span)) return PumpStatus::NeedsOutput;
                s->mode = Mode::Marker;
                break;
            case Mode::Marker:
            case Mode::Symbols: {
                // A block may gather at most PENDING_CAP bytes, counted from
                // the byte it starts in.
                const uint32_t held = s->block_dropped + s->pending_len;
                size_t take = PENDING_CAP - held;
                if (take > span->avail - span->used) take = span->avail - span->used;
                std::memcpy(s->pending + s->pending_len, span->in + span->used, take);
                s->pending_len += static_cast<uint32_t>(take);
                std::memset(s->pending + s->pending_len, 0, PENDING_SLACK);
                span->used += take;
                Bits b{s->pending, uint64_t{s->pending_len} * 8, s->bit_at};
                switch (nsis_bzip2_decompress(s, b)) {
                    case Parse::Block:
                        drop_consumed(s, b.pos);
                        s->block_dropped = 0;
                        s->mode = Mode::Output;
                        break;
                    case Parse::End:
                        drop_consumed(s, b.pos);
                        s->mode = Mode::Ended;
                        break;
                    case Parse::NeedMore:
                        if (s->block_dropped + s->pending_len == PENDING_CAP) {
                            s->mode = Mode::Failed;
                            break;
                        }
                        // The symbols go on from where they stopped: what
                        // they read is no longer needed.
                        if (s->mode == Mode::Symbols) {
                            const uint32_t before = s->pending_len;
                            drop_consumed(s, b.pos);
                            s->block_dropped += before - s->pending_len;
                            std::memset(s->pending + s->pending_len, 0, PENDING_SLACK);
                        }
                        return PumpStatus::NeedsInput;
                    case Parse::Bad:
                    case Parse::Next:  // only a stage answers it, never a whole block's read
                        s->mode = Mode::Failed;
                        break;
                }
                break;
            }
        }
    }
}
