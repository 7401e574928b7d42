// Decoding keeps a whole block's compressed bits together: input is gathered
// into `pending` until the block parses completely, then the block is decoded
// in one go. A block that is cut by the end of an input chunk is parsed again
// from its start once more input has come; the reader hands in 3 MiB chunks,
// so a block is parsed at most twice there. The byte-run stage then hands the
// block out a byte at a time, stopping wherever the output room ends.
#include "codecs/nsis/nsis_bzip2.h"

#include <cstring>

#include "util/host_mem.h"

namespace {

constexpr uint32_t BLOCK_MAX = 900000;
constexpr uint32_t ORIGIN_MAX = BLOCK_MAX + 10;
constexpr uint32_t SELECTORS_KEPT = 18002;  // 900,000 / 50 symbols per group, and some
constexpr uint32_t GROUPS_MAX = 6;
constexpr uint32_t ALPHA_MAX = 258;
constexpr uint32_t CODE_LEN_MAX = 20;
constexpr uint32_t RUN_MAX = 2u << 20;
// A block is at most 900,001 symbols of up to 20 bits plus 32,767 selectors of
// up to 7 bits and its tables: under 2.4 MB. Gathering more without a whole
// block is bad data.
constexpr uint32_t PENDING_CAP = 3u << 20;
// The first byte of a block, and the byte that ends the stream.
constexpr uint32_t BLOCK_MARKER = 0x31, END_MARKER = 0x17;

enum class Mode : uint8_t { Marker, Output, Ended, Failed };

}  // namespace

struct nsis_bzip2_state_t {
    Mode mode;
    // The gathered input: pending[0..pending_len), the next bit at bit_at.
    uint32_t pending_len;
    uint32_t bit_at;
    // The block being handed out.
    uint32_t nblock;
    uint32_t used;     // positions handed out
    uint32_t t_pos;
    uint32_t run_left;  // copies of run_ch still owed by a count byte
    uint8_t run_ch;
    uint8_t same;      // equal bytes seen in a row (up to 4)
    uint32_t tt[BLOCK_MAX];
    uint8_t pending[PENDING_CAP];
};

namespace {

// MSB-first bits over the gathered input; reading past its end gives zeros
// and sets `over`, checked once per stage.
struct Bits {
    const uint8_t* p;
    uint64_t len_bits;
    uint64_t pos;
    bool over = false;

    uint32_t get(uint32_t n) {
        uint32_t v = 0;
        for (uint32_t i = 0; i < n; ++i) v = (v << 1) | bit();
        return v;
    }
    uint32_t bit() {
        if (pos >= len_bits) {
            over = true;
            return 0;
        }
        uint32_t b = (p[pos >> 3] >> (7 - (pos & 7))) & 1;
        ++pos;
        return b;
    }
};

// A canonical code of one group: symbols by length, the first code and the
// index of the first symbol of each length.
struct Group {
    uint32_t min_len, max_len;
    int32_t first[CODE_LEN_MAX + 2];
    uint32_t count[CODE_LEN_MAX + 2];
    uint32_t index[CODE_LEN_MAX + 2];
    uint16_t perm[ALPHA_MAX];
};

void nsis_bzip2_make_tables(Group& g, const uint8_t* lens, uint32_t alpha) {
    std::memset(g.count, 0, sizeof g.count);
    g.min_len = 32;
    g.max_len = 0;
    for (uint32_t i = 0; i < alpha; ++i) {
        ++g.count[lens[i]];
        if (lens[i] < g.min_len) g.min_len = lens[i];
        if (lens[i] > g.max_len) g.max_len = lens[i];
    }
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
}

// The next symbol of a group, or -1 for a code longer than 20 bits.
int32_t decode_symbol(const Group& g, Bits& b) {
    int32_t code = static_cast<int32_t>(b.get(g.min_len));
    for (uint32_t l = g.min_len; l <= CODE_LEN_MAX; ++l) {
        int32_t off = code - g.first[l];
        if (off >= 0 && static_cast<uint32_t>(off) < g.count[l]) return g.perm[g.index[l] + off];
        code = (code << 1) | static_cast<int32_t>(b.bit());
        if (b.over) return 0;
    }
    return -1;
}

// Block: a block was read whole and built for output. Next: a stage of it
// was read, the next follows.
enum class Parse : uint8_t { Block, End, NeedMore, Bad, Next };

// The head of a block: the origin pointer and the bytes the block uses.
struct BlockHead {
    uint32_t origin = 0;
    uint32_t n_in_use = 0;
    uint8_t seq_to_byte[256];
};

// The Huffman groups and the selectors that pick one for each run of 50
// symbols (only the first SELECTORS_KEPT are kept).
struct Tables {
    uint32_t n_groups = 0, n_selectors = 0;
    uint8_t selectors[SELECTORS_KEPT];
    Group groups[GROUPS_MAX];
};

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

// The symbols up to the end of the block: runs of the front byte (RUNA,
// RUNB) and MTF indices, undone into s->tt with each byte's count.
Parse read_symbols(nsis_bzip2_state_t* s, Bits& b, const BlockHead& h, const Tables& t, uint32_t* counts,
                   uint32_t* n_out) {
    const uint32_t eob = h.n_in_use + 1;
    uint8_t mtf[256];
    for (uint32_t i = 0; i < 256; ++i) mtf[i] = static_cast<uint8_t>(i);
    uint32_t nblock = 0, group_no = 0, group_left = 0;
    uint32_t run = 0, run_weight = 1;
    bool in_run = false;
    const Group* g = nullptr;
    for (;;) {
        if (group_left == 0) {
            if (group_no >= t.n_selectors) return b.over ? Parse::NeedMore : Parse::Bad;
            g = &t.groups[t.selectors[group_no++]];
            group_left = 50;
        }
        --group_left;
        const int32_t sym = decode_symbol(*g, b);
        if (b.over) return Parse::NeedMore;
        if (sym < 0 || sym > static_cast<int32_t>(ALPHA_MAX - 1)) return Parse::Bad;
        if (sym <= 1) {  // RUNA adds the weight, RUNB twice the weight
            if (!in_run) {
                in_run = true;
                run = 0;
                run_weight = 1;
            }
            run += run_weight << sym;
            run_weight <<= 1;
            if (run >= RUN_MAX || run_weight >= RUN_MAX) return Parse::Bad;
            continue;
        }
        if (in_run) {
            in_run = false;
            const uint8_t byte = h.seq_to_byte[mtf[0]];
            if (run > BLOCK_MAX - nblock) return Parse::Bad;
            counts[byte] += run;
            for (uint32_t k = 0; k < run; ++k) s->tt[nblock++] = byte;
        }
        if (static_cast<uint32_t>(sym) == eob) break;
        if (static_cast<uint32_t>(sym) > eob) return Parse::Bad;
        if (nblock >= BLOCK_MAX) return Parse::Bad;
        const uint32_t nn = static_cast<uint32_t>(sym) - 1;
        const uint8_t v = mtf[nn];
        std::memmove(mtf + 1, mtf, nn);
        mtf[0] = v;
        const uint8_t byte = h.seq_to_byte[v];
        ++counts[byte];
        s->tt[nblock++] = byte;
    }
    *n_out = nblock;
    return Parse::Next;
}

// The inverse transform: each position links to the next in output order,
// and the byte-run stage starts at the origin.
void link_block(nsis_bzip2_state_t* s, const uint32_t* counts, uint32_t nblock, uint32_t origin) {
    uint32_t start[256];
    uint32_t sum = 0;
    for (uint32_t i = 0; i < 256; ++i) {
        start[i] = sum;
        sum += counts[i];
    }
    for (uint32_t i = 0; i < nblock; ++i) {
        const uint8_t byte = static_cast<uint8_t>(s->tt[i]);
        s->tt[start[byte]++] |= i << 8;
    }
    s->nblock = nblock;
    s->used = 0;
    s->t_pos = s->tt[origin] >> 8;
    s->run_left = 0;
    s->same = 0;
    s->run_ch = 0;
}

// Reads one block (or the end marker) from the gathered bits and builds the
// block for output in s->tt.
Parse nsis_bzip2_decompress(nsis_bzip2_state_t* s, Bits& b) {
    BlockHead head;
    Parse p = read_head(b, &head);
    Tables t;
    if (p == Parse::Next) p = read_selectors(b, &t);
    if (p == Parse::Next) p = read_groups(b, &t, head.n_in_use + 2);
    uint32_t counts[256] = {};
    uint32_t nblock = 0;
    if (p == Parse::Next) p = read_symbols(s, b, head, t, counts, &nblock);
    if (p != Parse::Next) return p;
    if (head.origin >= nblock) return Parse::Bad;
    link_block(s, counts, nblock, head.origin);
    return Parse::Block;
}

// Hands out block bytes; true when the whole block is out.
bool nsis_bzip2_output(nsis_bzip2_state_t* s, PumpSpan* span) {
    uint8_t* out = span->out;
    const size_t cap = span->room;
    size_t k = span->made;
    uint32_t t_pos = s->t_pos, used = s->used, run_left = s->run_left;
    uint8_t run_ch = s->run_ch, same = s->same;
    const uint32_t* tt = s->tt;
    const uint32_t nblock = s->nblock;
    bool done = false;
    while (k < cap) {
        if (run_left) {
            size_t n = run_left < cap - k ? run_left : cap - k;
            std::memset(out + k, run_ch, n);
            k += n;
            run_left -= static_cast<uint32_t>(n);
            continue;
        }
        if (used == nblock) {
            done = true;
            break;
        }
        t_pos = tt[t_pos];
        uint8_t byte = static_cast<uint8_t>(t_pos);
        t_pos >>= 8;
        ++used;
        if (same == 4) {  // four equal bytes: this one counts further copies
            run_left = byte;
            same = 0;
            continue;
        }
        if (same && byte == run_ch) {
            ++same;
        } else {
            same = 1;
            run_ch = byte;
        }
        out[k++] = byte;
    }
    if (!done && run_left == 0 && used == nblock) done = true;
    s->t_pos = t_pos;
    s->used = used;
    s->run_left = run_left;
    s->run_ch = run_ch;
    s->same = same;
    span->made = k;
    return done;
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
    s->nblock = s->used = s->t_pos = s->run_left = 0;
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
            case Mode::Marker: {
                size_t take = PENDING_CAP - s->pending_len;
                if (take > span->avail - span->used) take = span->avail - span->used;
                std::memcpy(s->pending + s->pending_len, span->in + span->used, take);
                s->pending_len += static_cast<uint32_t>(take);
                span->used += take;
                Bits b{s->pending, uint64_t{s->pending_len} * 8, s->bit_at};
                switch (nsis_bzip2_decompress(s, b)) {
                    case Parse::Block:
                        drop_consumed(s, b.pos);
                        s->mode = Mode::Output;
                        break;
                    case Parse::End:
                        drop_consumed(s, b.pos);
                        s->mode = Mode::Ended;
                        break;
                    case Parse::NeedMore:
                        if (s->pending_len == PENDING_CAP) {
                            s->mode = Mode::Failed;
                            break;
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
