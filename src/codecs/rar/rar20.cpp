// RAR 2.0 decoder. A table block opens the data (and may appear again at
// any symbol): two flag bits (audio block, keep the previous lengths), for
// audio the channel count, then 19 four-bit lengths of the bit-length code
// and, coded with it, the lengths of the block's alphabets as deltas (mod 16)
// of the previous block's lengths, with runs for repeats and zeros.
#include "codecs/rar/rar20.h"

#include <cstring>

namespace {

// Decoding runs as one loop in rar20_decode: top up the input buffer, write the window out when it
// is nearly full, then let lz_step or audio_step decode one symbol, chosen by the kind of the
// latest table block. Both steps switch to new tables through rar_read_tables20 when they meet the
// table-change symbol. They share the bit position and the window in rar20_state_t, which outlives
// the call; the Decoder around it lasts for one entry. Bits are taken without a bounds check and
// overrun() is asked afterwards, so it must be asked before decoded values reach the window.
constexpr uint8_t kLengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                     24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr uint8_t kLengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
// Slot 47 with all 16 extra bits set gives 983040 + 65535 + 1 = 1048576, exactly the window size,
// so no coded distance reaches beyond the window.
constexpr uint32_t kDistBase[48] = {
    0,      1,      2,      3,      4,      6,      8,      12,     16,     24,     32,     48,
    64,     96,     128,    192,    256,    384,    512,    768,    1024,   1536,   2048,   3072,
    4096,   6144,   8192,   12288,  16384,  24576,  32768,  49152,  65536,  98304,  131072, 196608,
    262144, 327680, 393216, 458752, 524288, 589824, 655360, 720896, 786432, 851968, 917504, 983040};
constexpr uint8_t kDistBits[48] = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                   7,  7,  8,  8,  9,  9,  10, 10, 11, 11, 12, 12, 13, 13, 14, 14,
                                   15, 15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
constexpr uint8_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr uint8_t kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// The bit-length code and its run symbols.
constexpr uint32_t kBitLengths = 19;
// Every step reads at most 51 bits (a 15-bit code, 5 extra bits, a 15-bit
// distance code, 16 extra bits): refilling while fewer than 32 bytes are
// ahead keeps every peek inside the bytes read, until the data ends.
constexpr uint32_t kLookahead = 32;
// Bytes one step can add to the window: the longest match is 224 + 31 + 3,
// plus 2 for a far distance. The window is flushed before a step could
// overwrite bytes not yet written out.
constexpr uint32_t kStepMargin = 270;

static_assert(sizeof(rar20_state_t::input) >= RAR20_INPUT + 8);

// A step that decoded and may be followed by the next.
constexpr PumpStatus kGoOn = PumpStatus::Ok;

// State of one rar20_decode call. Since refill() returns only a bool, it leaves the reason for a
// failure in status for its caller to pass on.
struct Decoder {
    rar20_state_t* s;
    const rar20_io_t* io;
    uint64_t unpacked;
    int target;
    PumpStatus status = PumpStatus::Ok;

    // Joins three bytes because 16 bits starting inside a byte can touch three of them. With
    // in_bit 3 the shift is 5, which drops five bits at the bottom while the mask removes the
    // three already used. Nothing is consumed.
    uint32_t peek16() const {
        const uint8_t* b = s->input + s->in_pos;
        return ((uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | b[2]) >> (8 - s->in_bit)) & 0xFFFF;
    }
    void add_bits(uint32_t n) {
        n += s->in_bit;
        s->in_pos += n >> 3;
        s->in_bit = n & 7;
    }
    // n may be at most 16, the width of one peek.
    uint32_t bits(uint32_t n) {
        if (n == 0) return 0;
        uint32_t v = peek16() >> (16 - n);
        add_bits(n);
        return v;
    }
    // More bits were taken than the entry's packed bytes hold.
    bool overrun() const {
        // Ending exactly at in_valid with in_bit 0 means all data was used, which is still valid.
        return s->in_pos > s->in_valid || (s->in_pos == s->in_valid && s->in_bit > 0);
    }

    // Keeps at least kLookahead bytes ahead while the entry has more.
    [[nodiscard]] bool refill() {
        if (s->in_eof || s->in_pos + kLookahead <= s->in_valid) return true;
        // Without this return the subtraction below would wrap and memmove would get a huge size.
        if (s->in_pos > s->in_valid) return true;  // already past the end; overrun() tells
        uint32_t keep = s->in_valid - s->in_pos;
        // Moves whole bytes only, so in_bit stays valid for the byte now at position 0.
        std::memmove(s->input, s->input + s->in_pos, keep);
        s->in_pos = 0;
        s->in_valid = keep;
        while (s->in_valid < RAR20_INPUT) {
            int64_t got = io->read(io->user, s->input + s->in_valid, RAR20_INPUT - s->in_valid);
            if (got < 0) {
                status = PumpStatus::InputFailed;
                return false;
            }
            if (got == 0) {
                s->in_eof = 1;
                break;
            }
            s->in_valid += static_cast<uint32_t>(got);
        }
        // Clears what older data left behind the valid bytes, so that peeks past the end see zeros
        // instead of stale input.
        std::memset(s->input + s->in_valid, 0, sizeof s->input - s->in_valid);
        return true;
    }

    // Finds the code length by comparing the next bits with the left-justified limits, then takes
    // the offset within that length as an index. With code lengths 1, 2, 2 and field 0xC000,
    // limit[1] is 0x8000, so len becomes 2 and (0xC000 - 0x8000) >> 14 = 1 picks the second 2-bit
    // code. The lowest bit is masked off because codes have at most 15 bits. An index outside the
    // table falls back to the first symbol.
    uint32_t rar_decode_number20(const rar_decode_table_t& t) {
        uint32_t field = peek16() & 0xFFFE;
        uint32_t len = 1;
        while (len < 15 && field >= t.limit[len]) ++len;
        add_bits(len);
        uint32_t index = t.first[len] + ((field - t.limit[len - 1]) >> (16 - len));
        return index < t.count ? t.symbols[index] : t.symbols[0];
    }

    [[nodiscard]] PumpStatus rar_read_tables20();
    [[nodiscard]] PumpStatus rar_write_window20();
    [[nodiscard]] PumpStatus lz_step(uint64_t* left);
    [[nodiscard]] PumpStatus audio_step(uint64_t* left);
    void put(uint8_t b) {
        s->window[s->write_pos] = b;
        s->write_pos = (s->write_pos + 1) & RAR20_WINDOW_MASK;
    }
    void match(uint32_t length, uint32_t distance, uint64_t* left);
    uint8_t predict(uint32_t delta);
};

PumpStatus Decoder::rar_read_tables20() {
    if (!refill()) return status;
    if (overrun()) return PumpStatus::Truncated;
    uint32_t field = peek16();
    const bool audio = field & 0x8000;
    // The deltas below are added to prev_lengths, so clearing it turns them into absolute lengths.
    if (!(field & 0x4000)) std::memset(s->prev_lengths, 0, sizeof s->prev_lengths);
    add_bits(2);
    uint32_t size = RAR20_LZ_LENGTHS;
    if (audio) {
        s->channels = ((field >> 12) & 3) + 1;
        // A new block may have fewer channels than the last one, and channel indexes the audio
        // tables.
        if (s->channel >= s->channels) s->channel = 0;
        add_bits(2);
        size = RAR20_AUDIO_SYMBOLS * s->channels;
    }
    uint8_t bit_lengths[kBitLengths];
    for (uint32_t i = 0; i < kBitLengths; ++i) bit_lengths[i] = static_cast<uint8_t>(bits(4));
    rar_decode_table_t bl;
    rar_make_decode_tables(bit_lengths, &bl, kBitLengths);

    uint8_t lengths[RAR20_ALL_LENGTHS] = {};
    for (uint32_t i = 0; i < size;) {
        if (!refill()) return status;
        if (overrun()) return PumpStatus::Truncated;
        uint32_t sym = rar_decode_number20(bl);
        if (sym < 16) {
            // Modulo 16 lets a delta lower a length: a previous 5 with symbol 14 gives 19 & 15 =
            // 3.
            lengths[i] = static_cast<uint8_t>((sym + s->prev_lengths[i]) & 15);
            ++i;
            continue;
        }
        uint32_t n;
        uint8_t value = 0;
        if (sym == 16) {
            n = 3 + bits(2);
            value = i > 0 ? lengths[i - 1] : 0;
        } else if (sym == 17) {
            n = 3 + bits(3);
        } else {
            n = 11 + bits(7);
        }
        // A run that goes past the last length is cut at size.
        for (; n > 0 && i < size; --n) lengths[i++] = value;
    }
    // The last symbol or run may have used bits past the end, so this check comes before any
    // decode table is replaced.
    if (overrun()) return PumpStatus::Truncated;
    s->audio_block = audio;
    if (audio) {
        for (uint32_t c = 0; c < s->channels; ++c)
            rar_make_decode_tables(lengths + c * RAR20_AUDIO_SYMBOLS, &s->audio_table[c], RAR20_AUDIO_SYMBOLS);
    } else {
        rar_make_decode_tables(lengths, &s->literal, RAR20_LITERALS);
        rar_make_decode_tables(lengths + RAR20_LITERALS, &s->distance, RAR20_DISTANCES);
        rar_make_decode_tables(lengths + RAR20_LITERALS + RAR20_DISTANCES, &s->repeat, RAR20_REPEATS);
    }
    // Copies the whole array: entries past size are zero, and a later, larger block takes its
    // deltas from those zeros.
    std::memcpy(s->prev_lengths, lengths, sizeof lengths);
    return PumpStatus::Ok;
}

PumpStatus Decoder::rar_write_window20() {
    if (s->write_pos == s->flush_pos) return PumpStatus::Ok;
    // The mask handles a wrapped range: flush_pos 1048570 and write_pos 5 give 11 bytes, written
    // below as 6 from the end of the window and 5 from its start.
    uint32_t n = (s->write_pos - s->flush_pos) & RAR20_WINDOW_MASK;
    // Data that decodes past the entry's size is damaged: what fits goes out.
    PumpStatus over = PumpStatus::Ok;
    if (s->written + n > unpacked) {
        n = static_cast<uint32_t>(unpacked - s->written);
        over = PumpStatus::BadData;
    }
    uint32_t first = RAR20_WINDOW - s->flush_pos < n ? RAR20_WINDOW - s->flush_pos : n;
    if (first) {
        if (!io->write(io->user, s->window + s->flush_pos, first)) return PumpStatus::OutputFailed;
    }
    if (n > first) {
        if (!io->write(io->user, s->window, n - first)) return PumpStatus::OutputFailed;
    }
    s->written += n;
    // Moves past everything pending, including bytes cut off above, so the excess is not offered
    // again.
    s->flush_pos = s->write_pos;
    return over;
}

// Records the match for later repeats, then copies byte by byte, so that an overlapping match
// reads bytes it has just written: distance 1 and length 5 repeat the last byte five times. left
// stops at 0 when the match runs past the entry's size.
void Decoder::match(uint32_t length, uint32_t distance, uint64_t* left) {
    s->old_dist[s->old_index++ & 3] = distance;
    s->last_dist = distance;
    s->last_len = length;
    uint32_t from = (s->write_pos - distance) & RAR20_WINDOW_MASK;
    for (uint32_t i = 0; i < length; ++i) {
        s->window[s->write_pos] = s->window[from];
        s->write_pos = (s->write_pos + 1) & RAR20_WINDOW_MASK;
        from = (from + 1) & RAR20_WINDOW_MASK;
    }
    *left = *left > length ? *left - length : 0;
}

PumpStatus Decoder::lz_step(uint64_t* left) {
    uint32_t sym = rar_decode_number20(s->literal);
    if (sym < 256) {
        if (overrun()) return PumpStatus::Truncated;
        put(static_cast<uint8_t>(sym));
        --*left;
        return kGoOn;
    }
    // A table change produces no output; its Ok equals kGoOn, so the loop carries on with the new
    // tables.
    if (sym == 269) return rar_read_tables20();
    uint32_t length, distance;
    if (sym > 269) {
        uint32_t i = sym - 270;
        // Symbol 280 gives i = 10, base 12 and one extra bit, so a length of 15 or 16. The extra
        // length bits precede the distance code in the stream, so this order must stay.
        length = kLengthBase[i] + 3 + bits(kLengthBits[i]);
        uint32_t d = rar_decode_number20(s->distance);
        distance = kDistBase[d] + 1 + bits(kDistBits[d]);
        // Far matches are longer than their code says: one byte from 0x2000 on, two from 0x40000
        // on.
        if (distance >= 0x2000) ++length;
        if (distance >= 0x40000) ++length;
    } else if (sym == 256) {
        length = s->last_len;
        distance = s->last_dist;
    } else if (sym < 261) {
        // old_dist is a ring whose newest entry lies just before old_index: symbol 257 takes the
        // latest distance, 260 the fourth last. match() then stores the chosen distance again as
        // the newest.
        distance = s->old_dist[(s->old_index - (sym - 256)) & 3];
        uint32_t r = rar_decode_number20(s->repeat);
        length = kLengthBase[r] + 2 + bits(kLengthBits[r]);
        if (distance >= 0x101) ++length;
        if (distance >= 0x2000) ++length;
        if (distance >= 0x40000) ++length;
    } else {
        uint32_t i = sym - 261;
        // The eight short matches cover distances 1 to 256: i = 0 reaches 1 to 4, i = 7 reaches
        // 193 to 256.
        distance = kShortBase[i] + 1 + bits(kShortBits[i]);
        length = 2;
    }
    if (overrun()) return PumpStatus::Truncated;
    match(length, distance, left);
    return kGoOn;
}

// Predicts the channel's next byte from its last byte plus weighted recent changes, and subtracts
// the coded error. Weights count eighths: last byte 100, last delta 4, w[0] = 8 and other weights
// 0 give (800 + 32) >> 3 = 104, and a coded 1 yields 103. It updates the predictor, so it must run
// exactly once per decoded byte.
uint8_t Decoder::predict(uint32_t delta) {
    rar_audio20_t& v = s->audio[s->channel];
    // Still the delta of the byte decoded just before this one, which with several channels
    // belongs to the neighbouring channel.
    const int32_t cd = s->channel_delta;
    ++v.byte_count;
    v.d[3] = v.d[2];
    v.d[2] = v.d[1];
    // Uses the old d[0], so it must come before d[0] is replaced; d[1] is the change between the
    // last two deltas.
    v.d[1] = v.last_delta - v.d[0];
    v.d[0] = v.last_delta;
    int32_t predicted = ((8 * v.last_byte + v.w[0] * v.d[0] + v.w[1] * v.d[1] + v.w[2] * v.d[2] + v.w[3] * v.d[3] +
                          v.w[4] * cd) >> 3) & 0xFF;
    uint8_t byte = static_cast<uint8_t>(predicted - static_cast<int32_t>(delta));
    const int32_t e = static_cast<int32_t>(static_cast<int8_t>(delta)) * 8;
    auto mag = [](int32_t x) { return x < 0 ? -x : x; };
    v.err[0] += mag(e);
    const int32_t terms[5] = {v.d[0], v.d[1], v.d[2], v.d[3], cd};
    for (int k = 0; k < 5; ++k) {
        // Sums the error each weight change would have caused: raising weight k by one adds
        // terms[k] to the prediction in eighths, lowering it subtracts the same. Odd entries
        // therefore stand for lowering, even ones for raising, and err[0] for no change.
        v.err[1 + 2 * k] += mag(e - terms[k]);
        v.err[2 + 2 * k] += mag(e + terms[k]);
    }
    v.last_delta = static_cast<int8_t>(byte - v.last_byte);
    s->channel_delta = v.last_delta;
    v.last_byte = byte;
    if ((v.byte_count & 0x1F) == 0) {
        int best = 0;
        for (int k = 1; k < 11; ++k)
            if (v.err[k] < v.err[best]) best = k;
        std::memset(v.err, 0, sizeof v.err);
        if (best > 0) {
            // Entries 5 and 6 both map to w[2]; 5 lowers it and 6 raises it. The bounds keep
            // weights between -17 and 16.
            int32_t& w = v.w[(best - 1) / 2];
            if (best & 1) {
                if (w >= -16) --w;
            } else if (w < 16) {
                ++w;
            }
        }
    }
    return byte;
}

PumpStatus Decoder::audio_step(uint64_t* left) {
    uint32_t sym = rar_decode_number20(s->audio_table[s->channel]);
    if (sym == 256) return rar_read_tables20();
    // Checked before predict(), so bits past the end change neither the predictor nor the window.
    if (overrun()) return PumpStatus::Truncated;
    put(predict(sym));
    if (++s->channel >= s->channels) s->channel = 0;
    --*left;
    return kGoOn;
}

void clear_for_new_stream(rar20_state_t* s) {
    s->channel = 0;
    s->channels = 1;
    s->channel_delta = 0;
    std::memset(s->audio, 0, sizeof s->audio);
    std::memset(s->old_dist, 0, sizeof s->old_dist);
    s->old_index = 0;
    s->last_dist = s->last_len = 0;
    // A distance reaching before the start of the stream then reads zeros, not bytes of an earlier
    // entry.
    std::memset(s->window, 0, RAR20_WINDOW);
    std::memset(s->prev_lengths, 0, sizeof s->prev_lengths);
    s->write_pos = s->flush_pos = 0;
    s->audio_block = 0;
}

}  // namespace

rar20_state_t* rar20_create(host_ctx_t* ctx) {
    auto* s = static_cast<rar20_state_t*>(host_calloc(1, sizeof(rar20_state_t), ctx));
    if (!s) return nullptr;
    s->window = static_cast<uint8_t*>(host_calloc(1, RAR20_WINDOW, ctx));
    if (!s->window) {
        host_free(s, ctx);
        return nullptr;
    }
    s->channels = 1;
    return s;
}

void rar20_free(rar20_state_t* s, host_ctx_t* ctx) {
    if (!s) return;
    if (s->window) host_free(s->window, ctx);
    host_free(s, ctx);
}

PumpStatus rar20_decode(rar20_state_t* s, const rar20_io_t* io, uint64_t unpacked, int solid, int target,
                        uint64_t* written) {
    if (written) *written = 0;
    if (!s || !s->window || !io || !io->read || !io->write) return PumpStatus::Misuse;
    Decoder d{s, io, unpacked, target};
    if (!solid) clear_for_new_stream(s);
    s->written = 0;
    // Packed input starts afresh for each entry, even a solid one; only tables, window and
    // predictor carry over.
    s->in_pos = s->in_bit = s->in_valid = 0;
    s->in_eof = 0;
    std::memset(s->input, 0, sizeof s->input);
    s->flush_pos = s->write_pos;

    PumpStatus rc = d.refill() ? PumpStatus::Ok : d.status;
    // A solid entry starts with the tables in the state, which may have been read at the tail of
    // the previous entry.
    if (rc == PumpStatus::Ok && !solid) rc = d.rar_read_tables20();

    uint64_t left = unpacked;
    while (rc == PumpStatus::Ok && left > 0) {
        if (!d.refill()) {
            rc = d.status;
            break;
        }
        if (d.overrun()) {
            rc = PumpStatus::Truncated;
            break;
        }
        // The masked difference is the room left before write_pos catches up with flush_pos. Equal
        // positions mean nothing is pending, so a completely filled window would look empty;
        // flushing below the margin prevents that.
        if (target && ((s->flush_pos - s->write_pos) & RAR20_WINDOW_MASK) < kStepMargin &&
            s->flush_pos != s->write_pos) {
            rc = d.rar_write_window20();
            if (rc != PumpStatus::Ok) break;
        }
        const PumpStatus step = s->audio_block ? d.audio_step(&left) : d.lz_step(&left);
        if (step != kGoOn) rc = step;
    }
    // A table block that belongs to the next entry of a solid run may close
    // this entry's data.
    if (rc == PumpStatus::Ok && s->in_valid >= s->in_pos + 5) {
        uint32_t sym = d.rar_decode_number20(s->audio_block ? s->audio_table[s->channel] : s->literal);
        if (!d.overrun() && sym == (s->audio_block ? 256u : 269u)) {
            PumpStatus trc = d.rar_read_tables20();
            // A truncated table here is ignored, since all bytes of this entry are already
            // decoded.
            if (trc != PumpStatus::Truncated) rc = trc;
        }
    }
    // What decoded before a failure still goes out, unless the output itself failed.
    if (target && rc != PumpStatus::BadData && rc != PumpStatus::OutputFailed) {
        PumpStatus frc = d.rar_write_window20();
        // An earlier failure keeps its code. After a good decode this is where an oversized last
        // match shows: with 3 bytes left and a match of 5, the write hands out 3 and answers
        // BadData.
        if (rc == PumpStatus::Ok) rc = frc;
    }
    s->flush_pos = s->write_pos;
    // A target counts what it was handed; any entry counts what it decoded.
    if (written) *written = target ? s->written : unpacked - left;
    return rc;
}
