#include "codecs/ace/ace_decoder.h"

#include <cstring>

#include "util/le.h"

namespace {

// A block's two code tables read in at most 2 * (9 + 4 + 4 + 16 * 3 + 285 *
// (7 + 4)) + 15 = 6415 bits; one symbol with its arguments (a 21-bit distance
// and a length code, or a mode with 25 bits of parameters) in at most 64.
constexpr uint32_t kHeaderBits = 6415;
constexpr uint32_t kSymbolBits = 64;
// The word buffer holds a whole block header with room to spare, so the
// caller's words move in big pieces.
constexpr uint32_t kInWords = 512;
static_assert(kInWords * 32 >= 2 * kHeaderBits);
// Past the last word the stream reads as zeros for at most this many bits.
constexpr uint32_t kZeroTail = 32;

constexpr uint32_t kMaxMatch = 258;
constexpr uint32_t kDeltaMax = 65536;
// Output staging: bytes decoded and not yet handed out. Before a symbol is
// decoded the stage has room for a whole DELTA block completing plus the
// longest match, so a symbol never waits half done.
constexpr uint32_t kStageRoom = kDeltaMax + 2 * kMaxMatch;
constexpr uint32_t kStageSize = kDeltaMax + kStageRoom;

enum : uint32_t { kModePlain = 0, kModeDelta = 1, kModeExe = 2 };
enum : uint32_t { kPhaseSetup = 0, kPhaseDecoding = 1, kPhaseEnded = 2 };

}  // namespace

struct ace_decoder_state_t {
    uint32_t phase;

    // Input: words taken from the caller, bit position from the first one.
    uint32_t words[kInWords];
    uint32_t nwords;
    uint32_t bitpos;

    // The current block.
    uint32_t symbols_left;
    uint16_t main_table[1u << ACE_TABLE_BITS];
    uint16_t main_widths[ACE_MAIN_SYMBOLS + 1];
    uint16_t len_table[1u << ACE_TABLE_BITS];
    uint16_t len_widths[ACE_LEN_SYMBOLS + 1];
    uint16_t width_table[1u << ACE_WIDTH_TABLE_BITS];
    uint16_t width_widths[16];

    // The four most recent distances; slot ring_pos is the newest.
    uint32_t ring[4];
    uint32_t ring_pos;

    // Staged output: [start, ready) may go out, [ready, end) waits for the
    // EXE filter to see the bytes that follow.
    uint8_t stage[kStageSize];
    uint32_t start, ready, end;
    uint64_t out_total;  // bytes handed out since the member began

    uint32_t mode;
    uint32_t exe_param;

    // DELTA: the block being gathered, its parameters and the running byte
    // that carries from one block to the next.
    uint32_t delta_dist, delta_len, delta_count;
    uint8_t delta_running;
    uint8_t delta_buf[kDeltaMax];
};

namespace {

using State = ace_decoder_state_t;

// --- bits -------------------------------------------------------------------

uint32_t word_at(const State* s, uint32_t i) { return i < s->nwords ? s->words[i] : 0; }

uint32_t peek(const State* s, uint32_t n) {
    const uint32_t w = s->bitpos >> 5, off = s->bitpos & 31;
    const uint64_t v = (uint64_t(word_at(s, w)) << 32 | word_at(s, w + 1)) << off;
    return static_cast<uint32_t>(v >> (64 - n));
}

uint32_t take(State* s, uint32_t n) {
    if (n == 0) return 0;
    const uint32_t v = peek(s, n);
    s->bitpos += n;
    return v;
}

uint64_t bits_left(const State* s) {
    const uint64_t have = uint64_t(s->nwords) * 32;
    return have > s->bitpos ? have - s->bitpos : 0;
}

// Moves what the caller offers into the word buffer, dropping words already read.
void pull_words(ace_decoder_t* d, State* s) {
    const uint32_t drop = s->bitpos >> 5;
    if (drop) {
        const uint32_t keep = s->nwords > drop ? s->nwords - drop : 0;
        std::memmove(s->words, s->words + (s->nwords - keep), keep * sizeof(uint32_t));
        s->nwords = keep;
        s->bitpos -= drop * 32;
    }
    const uint32_t offered = d->in_words - d->in_used;
    uint32_t n = kInWords - s->nwords;
    if (n > offered) n = offered;
    for (uint32_t i = 0; i < n; ++i) s->words[s->nwords + i] = rd_u32le(d->in + 4 * uint64_t(d->in_used + i));
    s->nwords += n;
    d->in_used += n;
}

// 0 when `need` bits can be read now, else NEED_INPUT; at the end of the
// input a shorter unit reads on into zero bits.
PumpStatus have_bits(ace_decoder_t* d, State* s, uint32_t need, int last) {
    if (bits_left(s) >= need) return PumpStatus::Ok;
    pull_words(d, s);
    if (bits_left(s) >= need) return PumpStatus::Ok;
    return last && d->in_used == d->in_words ? PumpStatus::Ok : PumpStatus::NeedsInput;
}

bool overran(const State* s) { return s->bitpos > uint64_t(s->nwords) * 32 + kZeroTail; }

// --- code tables --------------------------------------------------------------

// Reads the widths of `count` symbols and builds their 11-bit table.
PumpStatus ace_read_widths(State* s, uint16_t* table, uint16_t* widths, uint32_t count) {
    std::memset(widths, 0, (count + 1) * sizeof(uint16_t));
    const uint32_t last = take(s, 9);
    const uint32_t lower = take(s, 4);
    const uint32_t upper = take(s, 4);
    if (last > count) return PumpStatus::BadTable;
    for (uint32_t i = 0; i <= upper; ++i) s->width_widths[i] = static_cast<uint16_t>(take(s, 3));
    PumpStatus rc = ace_make_table(s->width_table, ACE_WIDTH_TABLE_BITS, s->width_widths, upper + 1);
    if (rc != PumpStatus::Ok) return rc;
    for (uint32_t i = 0; i <= last;) {
        const uint32_t sym = s->width_table[peek(s, ACE_WIDTH_TABLE_BITS)];
        if (sym > 14) return PumpStatus::BadTable;
        take(s, s->width_widths[sym]);
        if (sym < upper) {
            widths[i++] = static_cast<uint16_t>(sym);
        } else {
            // A run of 4 to 19 zeros, which the pass below turns into repeats.
            for (uint32_t run = take(s, 4) + 4; run && i <= last; --run) widths[i++] = 0;
        }
    }
    if (upper && last)
        for (uint32_t i = 1; i <= last; ++i) widths[i] = static_cast<uint16_t>((widths[i] + widths[i - 1]) % upper);
    for (uint32_t i = 0; i <= last; ++i)
        if (widths[i]) widths[i] = static_cast<uint16_t>(widths[i] + lower);
    return ace_make_table(table, ACE_TABLE_BITS, widths, last + 1);
}

PumpStatus read_block_header(State* s) {
    PumpStatus rc = ace_read_widths(s, s->main_table, s->main_widths, ACE_MAIN_SYMBOLS);
    if (rc == PumpStatus::Ok) rc = ace_read_widths(s, s->len_table, s->len_widths, ACE_LEN_SYMBOLS);
    if (rc != PumpStatus::Ok) return rc;
    s->symbols_left = take(s, 15);
    return PumpStatus::Ok;
}

// --- output stage and block filters ---------------------------------------------

// The EXE filter: a call or jump opcode (E8, E9) with at least four bytes
// behind it in its block has its operand turned back from absolute to
// relative by its own output position: E9 and, with parameter 0, E8 carry 16
// bits, E8 otherwise 32. Bytes from an opcode nearer the end wait for what
// follows; at the end of the block they go out as they are.
void exe_scan(State* s) {
    uint32_t i = s->ready;
    while (i + 4 < s->end) {
        const uint8_t op = s->stage[i];
        if (op != 0xE8 && op != 0xE9) {
            ++i;
            continue;
        }
        uint8_t* v = s->stage + i + 1;
        const uint32_t at = static_cast<uint32_t>(s->out_total + (i - s->start));
        if (op == 0xE8 && s->exe_param) {
            const uint32_t x = rd_u32le(v) - at;
            v[0] = uint8_t(x), v[1] = uint8_t(x >> 8), v[2] = uint8_t(x >> 16), v[3] = uint8_t(x >> 24);
            i += 5;
        } else {
            const uint32_t x = rd_u16le(v) - at;
            v[0] = uint8_t(x), v[1] = uint8_t(x >> 8);
            i += 3;
        }
    }
    while (i < s->end && s->stage[i] != 0xE8 && s->stage[i] != 0xE9) ++i;
    s->ready = i;
}

void stage_append(State* s, const uint8_t* p, uint32_t n) {
    std::memcpy(s->stage + s->end, p, n);
    s->end += n;
    if (s->mode == kModeExe)
        exe_scan(s);
    else
        s->ready = s->end;
}

// A DELTA block is gathered whole: the bytes are summed (each with the one
// before it), then read out column by column: the block holds `dist` runs
// of `stride` bytes, and output byte r * dist + k is byte r of run k.
PumpStatus delta_emit(State* s) {
    const uint32_t len = s->delta_len;
    uint8_t* b = s->delta_buf;
    uint8_t run = s->delta_running;
    for (uint32_t i = 0; i < len; ++i) b[i] = run = static_cast<uint8_t>(b[i] + run);
    s->delta_running = run;
    const uint32_t stride = len / s->delta_dist;
    if (stride == 0) return PumpStatus::BadData;
    uint32_t out = 0;
    for (uint32_t r = 0; out < len; ++r)
        for (uint32_t c = 0; c < len && out < len; c += stride) {
            if (r + c >= kDeltaMax) return PumpStatus::BadData;
            s->stage[s->end + out++] = b[r + c];
        }
    s->end += len;
    s->ready = s->end;
    // The mode stays: the next bytes gather another block of the same shape.
    s->delta_count = 0;
    return PumpStatus::Ok;
}

// Routes decoded bytes to the stage, through the DELTA block when one is open.
PumpStatus sink(State* s, const uint8_t* p, uint32_t n) {
    while (n) {
        if (s->mode != kModeDelta) {
            stage_append(s, p, n);
            return PumpStatus::Ok;
        }
        uint32_t k = s->delta_len - s->delta_count;
        if (k > n) k = n;
        std::memcpy(s->delta_buf + s->delta_count, p, k);
        s->delta_count += k;
        p += k;
        n -= k;
        if (s->delta_count == s->delta_len) {
            PumpStatus rc = delta_emit(s);
            if (rc != PumpStatus::Ok) return rc;
        }
    }
    return PumpStatus::Ok;
}

// Ends the current mode's segment: bytes the EXE filter held go out as they are.
void close_segment(State* s) { s->ready = s->end; }

PumpStatus set_mode(State* s, uint32_t mode, uint32_t param) {
    close_segment(s);
    if (s->mode == kModeDelta && s->delta_count) return PumpStatus::BadData;  // a DELTA block left unfinished
    switch (mode) {
        case kModePlain: s->mode = kModePlain; return PumpStatus::Ok;
        case kModeExe:
            s->mode = kModeExe;
            s->exe_param = param;
            return PumpStatus::Ok;
        case kModeDelta:
            s->delta_dist = param >> 17;
            s->delta_len = param & 0x1FFFF;
            if (s->delta_dist == 0 || s->delta_len > kDeltaMax) return PumpStatus::BadData;
            s->delta_count = 0;
            s->mode = s->delta_len ? kModeDelta : kModePlain;
            return PumpStatus::Ok;
        default: return PumpStatus::Unsupported;
    }
}

// Hands ready bytes out and makes room at the stage's end.
void flush(ace_decoder_t* d, State* s) {
    uint32_t n = s->ready - s->start;
    const uint32_t room = d->out_room - d->out_made;
    if (n > room) n = room;
    std::memcpy(d->out + d->out_made, s->stage + s->start, n);
    d->out_made += n;
    s->start += n;
    s->out_total += n;
    if (kStageSize - s->end < kStageRoom && s->start) {
        const uint32_t keep = s->end - s->start;
        std::memmove(s->stage, s->stage + s->start, keep);
        s->ready -= s->start;
        s->end = keep;
        s->start = 0;
    }
}

// --- symbols ---------------------------------------------------------------------

PumpStatus decode_symbol(ace_decoder_t* d, State* s) {
    const uint32_t sym = s->main_table[peek(s, ACE_TABLE_BITS)];
    take(s, s->main_widths[sym]);
    if (sym < 256) {
        const uint8_t b = static_cast<uint8_t>(sym);
        if (win_put(&d->dict, &b, 1) != WIN_OK) return PumpStatus::BadData;
        return sink(s, &b, 1);
    }
    if (sym == 283) {
        const uint32_t mode = take(s, 8);
        uint32_t param = 0;
        if (mode == kModeDelta) param = take(s, 25);
        if (mode == kModeExe) param = take(s, 8);
        return set_mode(s, mode, param);
    }
    uint32_t dist, base;
    if (sym < 260) {
        // A recent distance moves to the newest slot; those between age by one.
        const uint32_t k = sym - 256;
        dist = s->ring[(s->ring_pos - k) & 3];
        for (uint32_t a = k; a > 0; --a) s->ring[(s->ring_pos - a) & 3] = s->ring[(s->ring_pos - a + 1) & 3];
        s->ring[s->ring_pos] = dist;
        base = k < 2 ? 2 : 3;
    } else {
        if (sym == 260) {
            dist = 0;
        } else {
            const uint32_t n = sym - 261;
            dist = (1u << n) + take(s, n);
        }
        s->ring_pos = (s->ring_pos + 1) & 3;
        s->ring[s->ring_pos] = dist;
        base = dist < 256 ? 2 : dist < 8192 ? 3 : 4;
    }
    const uint32_t lsym = s->len_table[peek(s, ACE_TABLE_BITS)];
    take(s, s->len_widths[lsym]);
    const uint32_t len = lsym + base;
    // The copy starts dist + 1 bytes back.
    if (win_copy_match(&d->dict, dist + 1, len) != WIN_OK) return PumpStatus::Unsupported;
    uint8_t bytes[kMaxMatch + 4];
    if (win_copy_recent(&d->dict, bytes, len, len) != WIN_OK) return PumpStatus::Unsupported;
    return sink(s, bytes, len);
}

void start_stream(State* s) {
    s->nwords = 0;
    s->bitpos = 0;
    s->symbols_left = 0;
    std::memset(s->ring, 0, sizeof s->ring);
    s->ring_pos = 0;
    s->start = s->ready = s->end = 0;
    s->out_total = 0;
    s->mode = kModePlain;
    s->exe_param = 0;
    s->delta_dist = s->delta_len = s->delta_count = 0;
    s->delta_running = 0;
    s->phase = kPhaseSetup;
}

PumpStatus ensure_dict(ace_decoder_t* d, host_ctx_t* ctx) {
    if (d->dict_size == 0 || d->dict_size > ACE_DICT_SIZE) return PumpStatus::BadData;
    if (d->dict.data && d->dict.size == d->dict_size) return PumpStatus::Ok;
    if (d->dict.data) win_free(&d->dict, ctx);
    return win_init(&d->dict, d->dict_size, ctx) == WIN_OK ? PumpStatus::Ok : PumpStatus::NoMemory;
}

}  // namespace

PumpStatus ace_decoder_create(ace_decoder_t* d, host_ctx_t* ctx) {
    if (!d || !ctx) return PumpStatus::Misuse;
    std::memset(d, 0, sizeof *d);
    d->dict_size = ACE_DICT_SIZE;
    d->state = static_cast<State*>(host_malloc(sizeof(State), ctx));
    if (!d->state) return PumpStatus::NoMemory;
    start_stream(d->state);
    return PumpStatus::Ok;
}

void ace_decoder_free(ace_decoder_t* d, host_ctx_t* ctx) {
    if (!d || !ctx) return;
    if (d->dict.data) win_free(&d->dict, ctx);
    if (d->state) host_free(d->state, ctx);
    d->state = nullptr;
}

PumpStatus ace_decoder_reset(ace_decoder_t* d, host_ctx_t* ctx) {
    if (!d || !ctx || !d->state) return PumpStatus::Misuse;
    if (d->dict.data) win_free(&d->dict, ctx);
    d->dict.position = 0;
    d->dict.wraps = 0;
    start_stream(d->state);
    return PumpStatus::Ok;
}

PumpStatus ace_decoder_next_member(ace_decoder_t* d) {
    if (!d || !d->state) return PumpStatus::Misuse;
    start_stream(d->state);
    return PumpStatus::Ok;
}

PumpStatus ace_set_dict_size(ace_decoder_t* d, uint32_t p) {
    if (!d || p > 22) return PumpStatus::BadData;
    d->dict_size = p < 12 ? ACE_DICT_SIZE : 1u << (p + 10);
    return PumpStatus::Ok;
}

PumpStatus ace_dict_put(ace_decoder_t* d, const uint8_t* bytes, uint32_t n, host_ctx_t* ctx) {
    if (!d || !ctx || (!bytes && n)) return PumpStatus::Misuse;
    PumpStatus rc = ensure_dict(d, ctx);
    if (rc != PumpStatus::Ok) return rc;
    return win_put(&d->dict, bytes, n) == WIN_OK ? PumpStatus::Ok : PumpStatus::BadData;
}

PumpStatus ace_decode_block(ace_decoder_t* d, int last, host_ctx_t* ctx) {
    if (!d || !ctx || !d->state) return PumpStatus::Misuse;
    d->in_used = 0;
    d->out_made = 0;
    if (!d->out || (!d->in && d->in_words)) return PumpStatus::Misuse;
    State* s = d->state;
    if (s->phase == kPhaseSetup) {
        PumpStatus rc = ensure_dict(d, ctx);
        if (rc != PumpStatus::Ok) return rc;
        s->phase = kPhaseDecoding;
    }
    for (;;) {
        flush(d, s);
        if (d->out_made == d->out_room) return PumpStatus::NeedsOutput;
        if (s->phase == kPhaseEnded) return PumpStatus::End;
        if (s->symbols_left == 0) {
            PumpStatus rc = have_bits(d, s, kHeaderBits, last);
            if (rc != PumpStatus::Ok) return rc;
            // The stream ends where a block would begin with no whole word left.
            if (last && d->in_used == d->in_words && uint64_t(s->nwords) * 32 < uint64_t(s->bitpos) + 32) {
                if (s->mode == kModeDelta && s->delta_count) return PumpStatus::BadData;
                close_segment(s);
                s->phase = kPhaseEnded;
                continue;
            }
            rc = read_block_header(s);
            if (rc != PumpStatus::Ok) return rc;
            if (overran(s)) return PumpStatus::BadData;
            continue;
        }
        PumpStatus rc = have_bits(d, s, kSymbolBits, last);
        if (rc != PumpStatus::Ok) return rc;
        rc = decode_symbol(d, s);
        if (rc != PumpStatus::Ok) return rc;
        if (overran(s)) return PumpStatus::BadData;
        --s->symbols_left;
    }
}
