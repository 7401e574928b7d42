// RAR 5.0 decoder. As in the RAR 2.9 decoder, output positions are 64-bit
// counts from the start of the solid run; the window index is the count
// masked by the window size.
#include "codecs/rar/rar50.h"

#include <cstring>

#include "abi.h"
#include "codecs/rar/rar_filters.h"
#include "codecs/rar/rar_huff.h"

namespace {

// Decodes an entry from a run of blocks, whose headers give a size in bits and may carry new
// Huffman tables. rar50_decode readies state and window, then loops: top up the input, read a
// header wherever a block has ended, and take one step, which puts a literal, copies a match or
// queues a filter. Output gathers in the window between fpos and wpos until rar_apply_filters50
// sends it out through emit, with filtered blocks passing through run_filter. The state outlives
// the call, so a solid entry finds the window, tables, distances and queued filters of the one
// before.
constexpr uint32_t kLiterals = 306, kDistances = 64, kLowDistances = 16, kRepeats = 44;
constexpr uint32_t kAllLengths = kLiterals + kDistances + kLowDistances + kRepeats;  // 430
constexpr uint32_t kMaxPending = 8191;
constexpr uint32_t kMaxFilterBlock = 0x400000;
// The longest match: length slot 43 gives 3584 + 511 + 2, and a far
// distance adds up to 3 more (0x1004). The window is written out before a
// step could overwrite bytes not yet written.
constexpr uint32_t kLongestMatch = 0x1004;
constexpr uint32_t kStepMargin = kLongestMatch + 0x100;
constexpr uint32_t kLookahead = 32;
// Marks a queued filter as finished. The type is read from 3 bits, so no filter in the data can
// carry this value.
constexpr uint8_t kDone = 0xFF;

enum : uint8_t { F_DELTA = 0, F_E8 = 1, F_E8E9 = 2, F_ARM = 3, F_AUDIO = 4, F_RGB = 5, F_ITANIUM = 6 };
// Answers of step beside the status codes: kGoOn keeps the main loop running, while kRanOut ends
// it without an error, leaving a short count in *written.
enum : int { kGoOn = -1, kEndOfEntry = -2, kRanOut = -3 };

struct rar_filter50_t {
    // A position in the run, not a window index, so it stays valid when the window wraps or grows.
    uint64_t start;
    uint32_t length;
    uint32_t width;
    uint8_t type;
    uint8_t channels;
    uint8_t red_pos;
};

uint64_t pow2_at_least(uint64_t n) {
    uint64_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

}  // namespace

struct rar50_state_t {
    host_ctx_t* ctx;
    rar_bitinput_t in;
    uint8_t* window;
    // wsize is a power of two and wmask is wsize - 1; each index into the window relies on this.
    uint64_t wsize, wmask;
    // wpos counts the bytes decoded, fpos those already sent on or passed over. fpos never exceeds
    // wpos, and the bytes between them must stay in the window until written.
    uint64_t wpos, fpos;

    rar_decode_table_t literal, distance, low_distance, repeat;
    uint8_t tables_read;
    uint64_t old_dist[4];
    uint32_t last_len;

    // The current compressed block: its first byte's offset in the packed
    // data, and its length in bits.
    uint64_t block_start, block_bits;
    uint8_t last_block;

    rar_filter50_t* pending;  // kMaxPending slots
    uint32_t pending_count;
    // Scratch buffers of fsize bytes each: fin takes a copy of the block to filter, fout the
    // result of filters that can't work in place.
    uint8_t *fin, *fout;
    uint32_t fsize;

    const rar_io_t* io;
    uint64_t unpacked;
    // entry_out counts all bytes leaving the window for this entry, target or not; handed counts
    // those given to io->write and stops at unpacked.
    uint64_t entry_out, handed;
    int target;
};

namespace {

struct Decoder {
    rar50_state_t* s;
    const rar_io_t* io;
    int status = ARCERR_OK;

    // Called before symbols are read, so that a step finds its bits buffered. A false answer means
    // the read failed; packed data that merely ends shows up later through in.overrun().
    bool rar_read_buf50(uint32_t want = kLookahead) {
        if (s->in.refill(io, want)) return true;
        status = ARCERR_READ;
        return false;
    }
    void put(uint8_t b) { s->window[s->wpos++ & s->wmask] = b; }

    void rar_copy_string(uint32_t length, uint64_t distance) {
        uint8_t* w = s->window;
        const uint64_t size = s->wsize, mask = s->wmask;
        uint64_t dst = s->wpos & mask;
        // The subtraction may wrap below zero, but the mask still yields the right index because
        // the window size is a power of two.
        uint64_t src = (s->wpos - distance) & mask;
        if (src + length <= size && dst + length <= size) {
            // Copies upwards byte by byte because the ranges may overlap: distance 1 with length 5
            // repeats the last byte five times, which a block copy would not do.
            for (uint32_t i = 0; i < length; ++i) w[dst + i] = w[src + i];
        } else {
            for (uint32_t i = 0; i < length; ++i) w[(dst + i) & mask] = w[(src + i) & mask];
        }
        s->wpos += length;
    }

    void rar_insert_old_dist(uint64_t distance) {
        s->old_dist[3] = s->old_dist[2];
        s->old_dist[2] = s->old_dist[1];
        s->old_dist[1] = s->old_dist[0];
        s->old_dist[0] = distance;
    }

    bool past_block() const {
        // Compares bits, since a block may end inside a byte. block_start is taken right after the
        // header, on a byte boundary.
        uint64_t used = (s->in.offset() - s->block_start) * 8 + s->in.bit;
        return used >= s->block_bits;
    }

    [[nodiscard]] int emit(const uint8_t* p, uint32_t n) {
        // Counted before the early return, as run_filter takes its offset from here even in an
        // entry that writes nothing.
        s->entry_out += n;
        if (!s->target || s->handed >= s->unpacked) return ARCERR_OK;
        uint64_t room = s->unpacked - s->handed;
        uint32_t k = room < n ? static_cast<uint32_t>(room) : n;
        if (k == 0) return ARCERR_OK;
        s->handed += k;
        return io->write(io->user, p, k);
    }
    [[nodiscard]] int rar_write_area(uint64_t from, uint64_t to) {
        while (from < to) {
            uint64_t at = from & s->wmask;
            uint64_t n = to - from;
            // Stops each piece at the window's end; the next one starts at index 0. The cap below
            // keeps the length within the 32 bits emit takes.
            if (n > s->wsize - at) n = s->wsize - at;
            if (n > 0x40000000) n = 0x40000000;
            if (int rc = emit(s->window + at, static_cast<uint32_t>(n))) return rc;
            from += n;
        }
        return ARCERR_OK;
    }

    [[nodiscard]] bool rar_read_block_header50();
    [[nodiscard]] bool rar_read_tables50();
    [[nodiscard]] int read_filter();
    [[nodiscard]] int rar_apply_filters50();
    [[nodiscard]] int run_filter(rar_filter50_t* f);
    [[nodiscard]] int step();
    uint32_t slot_length(uint32_t slot) {
        // Slots 0 to 7 stand for lengths 2 to 9. Above that, each group of four slots adds one
        // extra bit: slot 9 has b = 1 and base (5 << 1) + 2 = 12, so it covers 12 and 13.
        if (slot < 8) return slot + 2;
        uint32_t b = slot / 4 - 1;
        return ((4 | (slot & 3)) << b) + 2 + s->in.bits(b);
    }
};

// Answers false for a failed read as well as for a damaged header; the caller tells them apart by
// in.failed.
bool Decoder::rar_read_block_header50() {
    if (!rar_read_buf50()) return false;
    rar_bitinput_t& in = s->in;
    // A block may have ended inside a byte, but the next header starts on a whole one.
    in.align();
    uint32_t flags = in.bits(8);
    uint32_t check = in.bits(8);
    uint32_t count = ((flags >> 3) & 3) + 1;
    if (count == 4) return false;
    uint32_t size = 0;
    for (uint32_t i = 0; i < count; ++i) size |= in.bits(8) << (8 * i);
    if (in.overrun()) return false;
    // The check byte is 0x5A xored with the flags and the size bytes: flags 0xC7 and size 0x10
    // give 0x5A ^ 0xC7 ^ 0x10 = 0x8D.
    if (((0x5A ^ flags ^ size ^ (size >> 8) ^ (size >> 16)) & 0xFF) != check) return false;
    s->block_start = in.offset();
    // The low three flag bits, plus one, are the bits used in the last byte: size 3 with flag
    // value 2 gives 2 * 8 + 3 = 19 bits. A size of 0 makes an empty block, which the main loop
    // passes at once.
    s->block_bits = size ? (uint64_t(size) - 1) * 8 + (flags & 7) + 1 : 0;
    s->last_block = (flags & 0x40) != 0;
    if (flags & 0x80) return rar_read_tables50();
    // A block without tables uses those of an earlier block, so it is refused when none have been
    // read since the stream began.
    return s->tables_read;
}

bool Decoder::rar_read_tables50() {
    rar_bitinput_t& in = s->in;
    if (!rar_read_buf50()) return false;
    rar_decode_table_t bl;
    rar_huff_read_bit_length_code(&bl, &in);
    // One array holds all four alphabets in a row, so a repeat may run across the border from one
    // to the next. The lengths are absolute, not deltas of earlier tables.
    uint8_t lengths[kAllLengths];
    for (uint32_t i = 0; i < kAllLengths;) {
        if (!rar_read_buf50()) return false;
        if (in.overrun()) return false;
        uint32_t sym = rar_decode_number(&bl, &in);
        if (sym < 16) {
            lengths[i++] = static_cast<uint8_t>(sym);
        } else if (sym < 18) {
            // Symbol 16 repeats the previous length 3 to 10 times, symbol 17 does so 11 to 138
            // times; 18 and 19 below write zeros with the same counts. A run is cut off at the end
            // of the array.
            uint32_t n = sym == 16 ? 3 + in.bits(3) : 11 + in.bits(7);
            if (i == 0) continue;  // nothing to repeat
            for (; n > 0 && i < kAllLengths; --n, ++i) lengths[i] = lengths[i - 1];
        } else {
            uint32_t n = sym == 18 ? 3 + in.bits(3) : 11 + in.bits(7);
            for (; n > 0 && i < kAllLengths; --n) lengths[i++] = 0;
        }
    }
    if (in.overrun()) return false;
    rar_make_decode_tables(lengths, &s->literal, kLiterals);
    rar_make_decode_tables(lengths + kLiterals, &s->distance, kDistances);
    rar_make_decode_tables(lengths + kLiterals + kDistances, &s->low_distance, kLowDistances);
    rar_make_decode_tables(lengths + kLiterals + kDistances + kLowDistances, &s->repeat, kRepeats);
    // Set last, so tables that fail partway through the first read don't count as present.
    s->tables_read = 1;
    return true;
}

// A filter: block start (behind the current position) and length, each as
// 2 bits n and n + 1 bytes, low first; the type (3 bits) and its parameters.
int Decoder::read_filter() {
    if (!rar_read_buf50()) return status;
    rar_bitinput_t& in = s->in;
    auto number = [&]() {
        uint32_t n = in.bits(2) + 1, v = 0;
        for (uint32_t i = 0; i < n; ++i) v |= in.bits(8) << (8 * i);
        return v;
    };
    rar_filter50_t f{};
    uint32_t start = number();
    f.length = number();
    f.type = static_cast<uint8_t>(in.bits(3));
    if (f.type == F_DELTA || f.type == F_AUDIO) {
        f.channels = static_cast<uint8_t>(in.bits(5) + 1);
    } else if (f.type == F_RGB) {
        f.channels = 3;
        f.width = in.bits(16) + 1;
        f.red_pos = static_cast<uint8_t>(in.bits(2));
    }
    if (in.overrun()) return kRanOut;
    // A type this decoder has no transform for would leave a hole in the
    // output; a block longer than a filter may be, or than the window, could
    // never be written whole.
    if (f.type > F_ITANIUM || f.length > kMaxFilterBlock || f.length > s->wsize - kStepMargin) return ARCERR_BAD_DATA;
    // A full queue is first drained by writing out what is complete. If no slot comes free, the
    // filters all lie ahead or wait for bytes, and the data is refused.
    if (s->pending_count >= kMaxPending) {
        if (int rc = rar_apply_filters50()) return rc;
        if (s->pending_count >= kMaxPending) return ARCERR_BAD_DATA;
    }
    // The start in the data is relative to wpos, so a block begins at the next byte to be decoded
    // or later.
    f.start = s->wpos + start;
    s->pending[s->pending_count++] = f;
    return kGoOn;
}

int Decoder::run_filter(rar_filter50_t* f) {
    const uint32_t n = f->length;
    // The buffers grow to the largest block met and are kept. After a failed allocation fsize is
    // 0, so the next filter frees whatever was obtained and tries again.
    if (n > s->fsize) {
        if (s->fin) host_free(s->fin, s->ctx);
        if (s->fout) host_free(s->fout, s->ctx);
        s->fin = static_cast<uint8_t*>(host_malloc(n, s->ctx));
        s->fout = static_cast<uint8_t*>(host_malloc(n, s->ctx));
        s->fsize = s->fin && s->fout ? n : 0;
        if (!s->fsize) return ARCERR_NO_MEMORY;
    }
    // Filters run on a copy: later matches must find the unfiltered bytes in the window. The copy
    // takes two pieces when the block wraps around the window's end.
    uint8_t* in = s->fin;
    for (uint32_t done = 0; done < n;) {
        uint64_t at = (f->start + done) & s->wmask;
        uint64_t piece = s->wsize - at < n - done ? s->wsize - at : n - done;
        std::memcpy(in + done, s->window + at, piece);
        done += static_cast<uint32_t>(piece);
    }
    // The block's position within the entry, for the filters that convert addresses. It must be
    // read before emit moves entry_out past the block.
    const uint32_t offset = static_cast<uint32_t>(s->entry_out);
    const uint8_t* out = in;
    switch (f->type) {
        case F_DELTA:
            rar_filter_delta(in, s->fout, n, f->channels);
            out = s->fout;
            break;
        case F_E8:
        case F_E8E9: rar_filter_x86(in, n, offset, f->type == F_E8E9, true); break;
        case F_ARM: rar_filter_arm(in, n, offset); break;
        case F_AUDIO:
            rar_filter_audio(in, s->fout, n, f->channels);
            out = s->fout;
            break;
        case F_RGB:
            std::memset(s->fout, 0, n);
            // If the transform answers false, the block goes out as it was decoded, since out
            // still points to the copy.
            if (rar_filter_rgb(in, s->fout, n, f->width, f->red_pos)) out = s->fout;
            break;
        default: rar_filter_itanium(in, n, offset); break;
    }
    return emit(out, n);
}

// Writes out what is ready, in order. With fpos 0, wpos 1000 and a filter on 200 to 500, it writes
// 0 to 200 plain, the block filtered, then 500 to 1000 plain.
int Decoder::rar_apply_filters50() {
    bool waiting = false;
    for (uint32_t i = 0; i < s->pending_count && !waiting; ++i) {
        rar_filter50_t* f = &s->pending[i];
        if (f->start >= s->wpos) continue;  // not reached yet
        if (f->start < s->fpos) {
            f->type = kDone;  // overlaps a block written already
            continue;
        }
        if (int rc = rar_write_area(s->fpos, f->start)) return rc;
        s->fpos = f->start;
        // The block isn't complete yet. fpos stays at its start and nothing behind it is written,
        // as that would break the order of the output.
        if (f->start + f->length > s->wpos) {
            waiting = true;
            break;
        }
        if (f->length)
            if (int rc = run_filter(f)) return rc;
        s->fpos = f->start + f->length;
        f->type = kDone;
    }
    uint32_t kept = 0;
    // Closes the gaps left by finished filters while keeping the rest in their order.
    for (uint32_t i = 0; i < s->pending_count; ++i)
        if (s->pending[i].type != kDone) s->pending[kept++] = s->pending[i];
    s->pending_count = kept;
    if (waiting) return ARCERR_OK;
    // Filters still queued here start at wpos or later, so everything up to wpos is plain output.
    if (int rc = rar_write_area(s->fpos, s->wpos)) return rc;
    s->fpos = s->wpos;
    return ARCERR_OK;
}

int Decoder::step() {
    rar_bitinput_t& in = s->in;
    uint32_t sym = rar_decode_number(&s->literal, &in);
    if (sym < 256) {
        // The overrun test comes before the byte is put, so a symbol decoded from beyond the
        // packed data never reaches the output.
        if (in.overrun()) return kRanOut;
        put(static_cast<uint8_t>(sym));
        return kGoOn;
    }
    uint32_t length;
    uint64_t distance;
    if (sym >= 262) {
        length = slot_length(sym - 262);
        uint32_t slot = rar_decode_number(&s->distance, &in);
        if (slot < 4) {
            distance = slot + 1;
        } else {
            uint32_t b = slot / 2 - 1;
            // Slots from 4 up give two leading bits and b lower ones: slot 4 has b = 1 and base 5,
            // covering 5 and 6. 64 bits are needed because slot 63 reaches 4 GiB.
            distance = (uint64_t(2 | (slot & 1)) << b) + 1;
            if (b < 4) {
                distance += in.bits(b);
            } else {
                if (b > 4) {
                    // From b = 4 on, the low four bits have their own Huffman table and the b - 4
                    // bits above them are read plain, up to 26 of them. Slot 12 has b = 5 and base
                    // 65, so one plain bit adds 0 or 16 and the table's symbol is added last.
                    distance += uint64_t(rar_getbits32(&in) >> (36 - b)) << 4;
                    rar_addbits(&in, b - 4);
                }
                distance += rar_decode_number(&s->low_distance, &in);
            }
        }
        // Far matches are lengthened without spending bits: distance 0x2001 passes two limits and
        // adds 2. Matches from old_dist get no such addition.
        if (distance > 0x100) ++length;
        if (distance > 0x2000) ++length;
        if (distance > 0x40000) ++length;
        rar_insert_old_dist(distance);
    } else if (sym == 256) {
        if (in.overrun()) return kRanOut;
        return read_filter();
    } else if (sym == 257) {
        if (in.overrun()) return kRanOut;
        // Repeats the last match whole, with its final length, and leaves the distances as they
        // are. Before any match last_len is 0 and nothing is copied.
        if (s->last_len) rar_copy_string(s->last_len, s->old_dist[0]);
        return kGoOn;
    } else {
        uint32_t k = sym - 258;
        distance = s->old_dist[k];
        // Moves the chosen distance to the front: with k = 2, a b c d becomes c a b d.
        for (; k > 0; --k) s->old_dist[k] = s->old_dist[k - 1];
        s->old_dist[0] = distance;
        uint32_t slot = rar_decode_number(&s->repeat, &in);
        length = slot_length(slot < kRepeats ? slot : kRepeats - 1);
    }
    if (in.overrun()) return kRanOut;
    s->last_len = length;
    rar_copy_string(length, distance);
    return kGoOn;
}

// Ready for an entry: a solid one goes on with the run's window and
// distances; any other starts the stream afresh.
void rar_init_data(rar50_state_t* s, int solid) {
    // When solid, queued filters and unwritten bytes carry over too; their positions count from
    // the start of the run and remain valid.
    if (!solid) {
        s->wpos = s->fpos = 0;
        s->tables_read = 0;
        std::memset(s->old_dist, 0, sizeof s->old_dist);
        s->last_len = 0;
        s->pending_count = 0;
    }
    // These restart for every entry, so the offsets given to filters count from the entry's own
    // beginning.
    s->entry_out = s->handed = 0;
    rar_bits_reset(&s->in);
}

// Makes the window at least `size` bytes, keeping the bytes of the run that
// it held at their distances.
int grow_window(rar50_state_t* s, uint64_t size) {
    // The window never shrinks, so a later entry with a smaller dictionary keeps the larger one.
    if (size <= s->wsize) return ARCERR_OK;
    auto* w = static_cast<uint8_t*>(host_calloc(1, size, s->ctx));
    if (!w) return ARCERR_NO_MEMORY;
    if (s->window) {
        uint64_t keep = s->wpos < s->wsize ? s->wpos : s->wsize;
        // Each byte moves to the index its position has under the new mask: position 5 MiB sits at
        // 1 MiB in a 4 MiB window and at 5 MiB in an 8 MiB one.
        for (uint64_t p = s->wpos - keep; p < s->wpos; ++p) w[p & (size - 1)] = s->window[p & s->wmask];
        host_free(s->window, s->ctx);
    }
    s->window = w;
    s->wsize = size;
    s->wmask = size - 1;
    return ARCERR_OK;
}

}  // namespace

rar50_state_t* rar50_create(host_ctx_t* ctx) {
    // The zeroed memory matters: wsize 0 makes the first grow_window allocate, and null buffers
    // tell run_filter and rar50_free that there is nothing to free.
    auto* s = static_cast<rar50_state_t*>(host_calloc(1, sizeof(rar50_state_t), ctx));
    if (!s) return nullptr;
    s->ctx = ctx;
    s->pending = static_cast<rar_filter50_t*>(host_calloc(kMaxPending, sizeof(rar_filter50_t), ctx));
    if (!s->pending) {
        host_free(s, ctx);
        return nullptr;
    }
    return s;
}

void rar50_free(rar50_state_t* s, host_ctx_t* ctx) {
    if (!s) return;
    if (s->window) host_free(s->window, ctx);
    if (s->pending) host_free(s->pending, ctx);
    if (s->fin) host_free(s->fin, ctx);
    if (s->fout) host_free(s->fout, ctx);
    host_free(s, ctx);
}

int rar50_decode(rar50_state_t* s, const rar_io_t* io, uint64_t unpacked, uint64_t dictionary, int solid, int target,
                 uint64_t* written) {
    if (written) *written = 0;
    if (!s || !io || !io->read || !io->write) return ARCERR_BAD_HANDLE;
    // These refusals come before rar_init_data, so they leave the state of the run untouched.
    if (dictionary == 0 || dictionary > RAR50_BAD_DICTIONARY) return ARCERR_BAD_HEADER;
    if (dictionary > RAR50_MAX_WINDOW) return ARCERR_UNSUPPORTED_SPECIAL;
    rar_init_data(s, solid);
    // No match reaches further back than the run's output: a window larger
    // than the run will be is never needed.
    uint64_t size = pow2_at_least(dictionary < RAR50_MIN_WINDOW ? RAR50_MIN_WINDOW : dictionary);
    if (unpacked != UINT64_MAX && s->wpos + unpacked < size) {
        uint64_t need = pow2_at_least(s->wpos + unpacked);
        size = need < RAR50_MIN_WINDOW ? RAR50_MIN_WINDOW : need;
    }
    if (int rc = grow_window(s, size)) return rc;

    s->io = io;
    s->unpacked = unpacked;
    s->target = target;
    Decoder d{s, io};

    int rc = ARCERR_OK;
    if (!d.rar_read_buf50()) rc = d.status;
    else if (!d.rar_read_block_header50()) rc = s->in.failed ? ARCERR_READ : ARCERR_BAD_DATA;
    while (rc == ARCERR_OK) {
        if (!d.rar_read_buf50()) {
            rc = d.status;
            break;
        }
        bool end = false;
        // A loop rather than a single test, because empty blocks may follow one another.
        while (d.past_block()) {
            if (s->last_block) {
                end = true;
                break;
            }
            if (!d.rar_read_block_header50()) {
                rc = s->in.failed ? ARCERR_READ : ARCERR_BAD_DATA;
                break;
            }
            if (!d.rar_read_buf50()) {
                rc = d.status;
                break;
            }
        }
        if (end || rc) break;
        if (s->in.overrun()) break;
        // Fewer than wsize - 0x1104 unwritten bytes leave room for a step of at most 0x1004. If
        // the flush frees too little, a filter is waiting for a block that can't fit, and going on
        // would overwrite its start.
        if (s->wpos - s->fpos >= s->wsize - kStepMargin) {
            rc = d.rar_apply_filters50();
            if (rc) break;
            if (s->wpos - s->fpos >= s->wsize - kStepMargin) {
                rc = ARCERR_BAD_DATA;
                break;
            }
            if (s->entry_out > unpacked) break;
        }
        int step = d.step();
        if (step == kGoOn) continue;
        if (step == kRanOut) break;
        rc = step;
    }
    // What was decoded before damage or a failed read is still written out, and the first error
    // remains the answer.
    if (rc == ARCERR_OK || rc == ARCERR_BAD_DATA || rc == ARCERR_READ || rc == ARCERR_NO_MEMORY) {
        int wrc = d.rar_apply_filters50();
        if (rc == ARCERR_OK) rc = wrc;
    }
    // A target counts what it was handed; any entry counts what it decoded.
    if (written) *written = s->target ? s->handed : s->entry_out < unpacked ? s->entry_out : unpacked;
    return rc;
}
