// RAR 2.9 decoder: LZ and PPMd blocks over one 4 MiB window, and the filter
// programs scheduled on ranges of its output.
//
// Positions in the output are kept as 64-bit counts from the start of the
// solid run (the window index is the count modulo the window size), so a
// filter's block, the bytes decoded and the bytes written compare without
// any question of which lap of the window they belong to.
#include "codecs/rar/rar29.h"

#include <cstring>

#include "codecs/lzma_sdk_ppmd.h"
#include "codecs/rar/rar_huff.h"
#include "codecs/rar/rar_vm.h"

namespace {

constexpr uint32_t kWindow = 0x400000;
constexpr uint32_t kMask = kWindow - 1;
// Alphabets of an LZ block: literals and commands, distance slots, the low
// four bits of long distances, lengths after a repeated distance.
constexpr uint32_t kLiterals = 299, kDistances = 60, kLowDistances = 17, kRepeats = 28;
constexpr uint32_t kAllLengths = kLiterals + kDistances + kLowDistances + kRepeats;  // 404
constexpr uint32_t kMaxPrograms = 1024;
// Filters waiting for their block; RAR 5.0 caps its own list at this count.
constexpr uint32_t kMaxPending = 8191;
// Bytes one step may add to the window: a PPMd match of 255 + 32 is the
// longest. The window is written out before a step could overwrite bytes
// not yet written.
constexpr uint32_t kStepMargin = 0x1000;
// Bytes a step reads at most (a 15-bit code, 5 length bits, a 15-bit
// distance code, 14 high and 15 low distance bits), rounded up.
constexpr uint32_t kLookahead = 32;
// Bytes the PPMd range coder may take past the packed data before the
// block counts as cut short (its normalisation reads ahead).
constexpr uint32_t kPpmSlack = 8;
// Interpreted filter programs may run this many commands per byte decoded
// (beyond one run's budget): a few packed bytes cannot start unbounded work.
constexpr uint64_t kVmCommandsPerByte = 64;
constexpr uint32_t kPpmRestartOrder = 2;
constexpr uint32_t kPpmRestartSize = 1u << 20;

constexpr uint8_t kLengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                     24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr uint8_t kLengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
constexpr uint8_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr uint8_t kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// Distance slots: 4 slots of 0 extra bits, 2 each of 1 to 15, 14 of 16 and
// 12 of 18 bits (60 slots reaching past 4 MiB).
struct DistanceSlots {
    uint32_t base[kDistances];
    uint8_t bits[kDistances];
    constexpr DistanceSlots() : base(), bits() {
        constexpr uint8_t counts[19] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12};
        uint32_t slot = 0, dist = 0;
        for (uint32_t b = 0; b < 19; ++b)
            for (uint32_t i = 0; i < counts[b]; ++i, ++slot) {
                base[slot] = dist;
                bits[slot] = static_cast<uint8_t>(b);
                dist += 1u << b;
            }
    }
};
constexpr DistanceSlots kSlots;

// What a step answers besides a failure: decoded and go on, met the entry's
// end, or ran past the packed data (the entry ends there too).
constexpr PumpStatus kGoOn = PumpStatus::Ok, kEndOfEntry = PumpStatus::End, kRanOut = PumpStatus::NeedsInput;
constexpr int kPpmRanOut = -2;

struct rar_filter29_t {
    uint64_t start;      // output count of the block's first byte
    uint32_t length;
    uint32_t program;
    uint32_t exec_count;
    uint32_t r[7];
    uint8_t* data;       // global data given with the filter (from 0x40 on)
    uint32_t data_size;
};

}  // namespace

struct rar_decoder_t {
    host_ctx_t* ctx;
    rar_bitinput_t in;
    uint8_t* window;
    uint64_t wpos;  // bytes decoded in the run
    uint64_t fpos;  // bytes of the run written out (or passed over)

    rar_decode_table_t literal, distance, low_distance, repeat;
    uint8_t prev_lengths[kAllLengths];
    uint32_t old_dist[4];
    uint32_t last_dist, last_len;
    uint32_t low_repeat, prev_low;
    uint8_t tables_read;
    uint8_t ppm_block;

    PpmdH ppmd;
    PpmdWindow ppm_window;  // always empty: ppmdh_more answers every byte
    uint32_t ppm_size;  // bytes of model memory; 0 none
    uint32_t ppm_escape;

    rarvm_prog_t* programs[kMaxPrograms];
    uint32_t program_count;
    uint32_t last_filter;
    rar_filter29_t** pending;  // kMaxPending slots
    uint32_t pending_count;
    rarvm_t vm;        // its memory made on the first filter
    uint8_t code[RARVM_CODE_MAX];
    rar_bitinput_t code_in;

    // The entry being decoded.
    const rar_io_t* io;
    uint64_t unpacked;
    uint64_t entry_out;   // bytes the entry produced (written or not)
    uint64_t handed;      // bytes handed to io->write
    uint64_t entry_start; // wpos when the entry began
    uint64_t vm_spent;
    int target;
};

namespace {

// The next packed byte of a PPMd block: the bit input's, then zeros past its
// end (up to kPpmSlack of them counted as read). Not inlined: ppmdh_more
// reaches it by a tail call and keeps its own path free of a frame.
__attribute__((noinline)) uint8_t ppmdh_get_byte(rar_decoder_t* s) {
    rar_bitinput_t& in = s->in;
    if (!in.refill(s->io, 1)) return 0;
    if (in.pos < in.valid) return in.buf[in.pos++];
    if (in.pos < in.valid + kPpmSlack) ++in.pos;
    return 0;
}

// The range decoder's bytes, one a call (its window stays empty) so that the
// bit input's position is exact after every symbol: the block headers and
// LZ blocks that follow read on from there. A byte at hand is answered
// without refill (which would only answer !failed) and without the frame
// refill needs: measured, half the instructions a byte.
uint8_t ppmdh_more(void* arg, PpmdWindow*) {
    auto* s = static_cast<rar_decoder_t*>(arg);
    rar_bitinput_t& in = s->in;
    if (in.pos < in.valid && !in.failed) return in.buf[in.pos++];
    return ppmdh_get_byte(s);
}

bool ppm_ran_out(const rar_decoder_t* s) { return s->in.pos >= s->in.valid + kPpmSlack; }

void free_filter(rar_decoder_t* s, rar_filter29_t* f) {
    if (f->data) host_free(f->data, s->ctx);
    host_free(f, s->ctx);
}

void reset_filters(rar_decoder_t* s) {
    for (uint32_t i = 0; i < s->pending_count; ++i) free_filter(s, s->pending[i]);
    s->pending_count = 0;
    for (uint32_t i = 0; i < s->program_count; ++i) {
        rarvm_prog_free(s->programs[i], s->ctx);
        host_free(s->programs[i], s->ctx);
        s->programs[i] = nullptr;
    }
    s->program_count = 0;
    s->last_filter = 0;
}

void ppm_free(rar_decoder_t* s) {
    if (s->ppm_size) ppmd_h_free(&s->ppmd);
    s->ppm_size = 0;
}

// The model that damaged PPMd data leaves behind: a fresh order-2 model of
// 1 MiB, which a later block without its reset flag goes on with.
void ppmdh_cleanup(rar_decoder_t* s) {
    ppm_free(s);
    if (ppmd_h_alloc(&s->ppmd, kPpmRestartSize)) {
        s->ppm_size = kPpmRestartSize;
        ppmd_h_reset(&s->ppmd, kPpmRestartOrder);
    }
    s->ppm_block = 0;
}

// Ready for an entry: a solid one goes on with the run's window, tables,
// model and programs; any other starts the stream afresh.
void rar_init_data(rar_decoder_t* s, int solid) {
    if (!solid) {
        std::memset(s->old_dist, 0, sizeof s->old_dist);
        std::memset(s->prev_lengths, 0, sizeof s->prev_lengths);
        s->last_dist = s->last_len = 0;
        s->low_repeat = s->prev_low = 0;
        s->tables_read = 0;
        s->ppm_block = 0;
        s->ppm_escape = 2;
        s->wpos = s->fpos = 0;
        reset_filters(s);
    }
    s->entry_out = s->handed = 0;
    s->entry_start = s->wpos;
    s->vm_spent = 0;
    rar_bits_reset(&s->in);
}

struct Decoder {
    rar_decoder_t* s;
    const rar_io_t* io;
    PumpStatus status = PumpStatus::Ok;

    bool refill(uint32_t want = kLookahead) {
        if (s->in.refill(io, want)) return true;
        status = PumpStatus::InputFailed;
        return false;
    }

    void put(uint8_t b) { s->window[s->wpos++ & kMask] = b; }

    void rar_copy_string(uint32_t length, uint32_t distance) {
        uint8_t* w = s->window;
        uint32_t dst = static_cast<uint32_t>(s->wpos) & kMask;
        uint32_t src = (dst - distance) & kMask;
        if (src + length <= kWindow && dst + length <= kWindow) {
            // Forward byte order: an overlapping match repeats its pattern.
            for (uint32_t i = 0; i < length; ++i) w[dst + i] = w[src + i];
        } else {
            for (uint32_t i = 0; i < length; ++i) w[(dst + i) & kMask] = w[(src + i) & kMask];
        }
        s->wpos += length;
    }

    void rar_insert_old_dist(uint32_t distance) {
        s->old_dist[3] = s->old_dist[2];
        s->old_dist[2] = s->old_dist[1];
        s->old_dist[1] = s->old_dist[0];
        s->old_dist[0] = distance;
    }

    // Output of the entry: counted always, handed out for the target up to its size.
    [[nodiscard]] PumpStatus emit(const uint8_t* p, uint32_t n) {
        s->entry_out += n;
        if (!s->target || s->handed >= s->unpacked) return PumpStatus::Ok;
        uint64_t room = s->unpacked - s->handed;
        uint32_t k = room < n ? static_cast<uint32_t>(room) : n;
        if (k == 0) return PumpStatus::Ok;
        s->handed += k;
        return io->write(io->user, p, k) ? PumpStatus::Ok : PumpStatus::OutputFailed;
    }
    [[nodiscard]] PumpStatus rar_write_area(uint64_t from, uint64_t to) {
        while (from < to) {
            uint32_t at = static_cast<uint32_t>(from) & kMask;
            uint64_t n = to - from;
            if (n > kWindow - at) n = kWindow - at;
            if (const PumpStatus rc = emit(s->window + at, static_cast<uint32_t>(n)); rc != PumpStatus::Ok) return rc;
            from += n;
        }
        return PumpStatus::Ok;
    }

    [[nodiscard]] PumpStatus rar_read_tables29();
    [[nodiscard]] PumpStatus ppmdh_decode_init();
    [[nodiscard]] PumpStatus lz_step();
    [[nodiscard]] PumpStatus ppmd_step();
    int ppmdh_decode_char();
    int ppmdh_safe_decode_char();
    [[nodiscard]] PumpStatus read_filter_lz();
    [[nodiscard]] PumpStatus rar_add_vm_code(uint32_t first, const uint8_t* code, uint32_t length);
    [[nodiscard]] PumpStatus rar_write_buf();
    [[nodiscard]] PumpStatus run_filter(rar_filter29_t* f, uint32_t* out_pos, uint32_t* out_len);
    void remove_pending(uint32_t i) {
        std::memmove(s->pending + i, s->pending + i + 1, (s->pending_count - i - 1) * sizeof(rar_filter29_t*));
        --s->pending_count;
    }
};

PumpStatus Decoder::rar_read_tables29() {
    if (!refill()) return status;
    s->in.align();
    if (s->in.overrun()) return PumpStatus::BadData;
    uint32_t field = rar_getbits(&s->in);
    if (field & 0x8000) {
        s->ppm_block = 1;
        return ppmdh_decode_init();
    }
    s->ppm_block = 0;
    s->low_repeat = s->prev_low = 0;
    if (!(field & 0x4000)) std::memset(s->prev_lengths, 0, sizeof s->prev_lengths);
    rar_addbits(&s->in, 2);

    rar_decode_table_t bl;
    rar_huff_read_bit_length_code(&bl, &s->in);

    uint8_t lengths[kAllLengths];
    for (uint32_t i = 0; i < kAllLengths;) {
        if (!refill()) return status;
        if (s->in.overrun()) return PumpStatus::BadData;
        uint32_t sym = rar_decode_number(&bl, &s->in);
        if (sym < 16) {
            lengths[i] = static_cast<uint8_t>((sym + s->prev_lengths[i]) & 15);
            ++i;
        } else if (sym < 18) {
            if (i == 0) return PumpStatus::BadData;
            uint32_t n = sym == 16 ? 3 + s->in.bits(3) : 11 + s->in.bits(7);
            for (; n > 0 && i < kAllLengths; --n, ++i) lengths[i] = lengths[i - 1];
        } else {
            uint32_t n = sym == 18 ? 3 + s->in.bits(3) : 11 + s->in.bits(7);
            for (; n > 0 && i < kAllLengths; --n) lengths[i++] = 0;
        }
    }
    if (s->in.overrun()) return PumpStatus::BadData;
    s->tables_read = 1;
    rar_make_decode_tables(lengths, &s->literal, kLiterals);
    rar_make_decode_tables(lengths + kLiterals, &s->distance, kDistances);
    rar_make_decode_tables(lengths + kLiterals + kDistances, &s->low_distance, kLowDistances);
    rar_make_decode_tables(lengths + kLiterals + kDistances + kLowDistances, &s->repeat, kRepeats);
    std::memcpy(s->prev_lengths, lengths, sizeof lengths);
    return PumpStatus::Ok;
}

// A PPMd block header: flags (0x20 reset, 0x40 new escape byte, the low
// five bits the order), [memory in MiB - 1], [escape byte], then the range
// coder's first four bytes.
PumpStatus Decoder::ppmdh_decode_init() {
    const uint32_t flags = ppmdh_get_byte(s);
    const bool reset = flags & 0x20;
    uint32_t mib = 0;
    if (reset) mib = ppmdh_get_byte(s) + 1u;
    else if (!s->ppm_size) return PumpStatus::BadData;
    if (flags & 0x40) s->ppm_escape = ppmdh_get_byte(s);
    const bool coder_ok = ppmd_h_start_rar(&s->ppmd);
    if (s->in.failed) return PumpStatus::InputFailed;
    if (ppm_ran_out(s) || !coder_ok) return PumpStatus::BadData;
    if (reset) {
        uint32_t order = (flags & 0x1F) + 1;
        if (order > 16) order = 16 + (order - 16) * 3;
        if (order == 1) {
            ppm_free(s);
            return PumpStatus::BadData;
        }
        // The model behaves as its stated size: Ppmd7 counts in the
        // 12-byte units of the original, so (m + 1) MiB is what it takes.
        const uint32_t size = mib << 20;
        if (size != s->ppm_size) {
            ppm_free(s);
            if (!ppmd_h_alloc(&s->ppmd, size)) return PumpStatus::NoMemory;
            s->ppm_size = size;
        }
        ppmd_h_reset(&s->ppmd, order);
    }
    return PumpStatus::Ok;
}

PumpStatus Decoder::ppmd_step() {
    int c = ppmdh_decode_char();
    if (c == kPpmRanOut) return kRanOut;
    if (c < 0) {
        ppmdh_cleanup(s);
        return PumpStatus::BadData;
    }
    if (static_cast<uint32_t>(c) != s->ppm_escape) {
        put(static_cast<uint8_t>(c));
        return kGoOn;
    }
    auto next = [&](uint32_t* v) {
        int b = ppmdh_safe_decode_char();
        *v = static_cast<uint32_t>(b);
        return b >= 0;
    };
    uint32_t cmd = 0;
    if (!next(&cmd)) return PumpStatus::BadData;
    switch (cmd) {
        case 0: {
            PumpStatus rc = rar_read_tables29();
            return rc;
        }
        case 2:
            // The end of the entry: the next entry of a solid run opens with a block header.
            s->tables_read = 0;
            return kEndOfEntry;
        case 3: {
            uint32_t first = 0, length = 0, b = 0;
            if (!next(&first)) break;
            length = (first & 7) + 1;
            if (length == 7) {
                if (!next(&b)) break;
                length = b + 7;
            } else if (length == 8) {
                uint32_t lo = 0;
                if (!next(&b) || !next(&lo)) break;
                length = b << 8 | lo;
            }
            if (length == 0 || length > RARVM_CODE_MAX) return PumpStatus::BadData;
            for (uint32_t i = 0; i < length; ++i) {
                if (!next(&b)) return PumpStatus::BadData;
                s->code[i] = static_cast<uint8_t>(b);
            }
            PumpStatus rc = rar_add_vm_code(first, s->code, length);
            return rc;
        }
        case 4: {
            uint32_t distance = 0, b = 0;
            for (int i = 0; i < 3; ++i) {
                if (!next(&b)) return PumpStatus::BadData;
                distance = distance << 8 | b;
            }
            if (!next(&b)) break;
            rar_copy_string(b + 32, distance + 2);
            return kGoOn;
        }
        case 5: {
            uint32_t b = 0;
            if (!next(&b)) break;
            rar_copy_string(b + 4, 1);
            return kGoOn;
        }
        default:
            put(static_cast<uint8_t>(s->ppm_escape));
            return kGoOn;
    }
    return PumpStatus::BadData;
}

// A symbol after an escape: damaged data or input run out restart the model
// (the block after it is an LZ block) and answer -1.
int Decoder::ppmdh_safe_decode_char() {
    int b = ppmdh_decode_char();
    if (b >= 0) return b;
    ppmdh_cleanup(s);
    return -1;
}

// The next byte of a PPMd block: -1 for damaged data, kPpmRanOut when the
// model read past the entry's packed bytes (whatever it decoded then).
int Decoder::ppmdh_decode_char() {
    int c = ppmd_h_decode_rar(&s->ppmd);
    if (ppm_ran_out(s)) return kPpmRanOut;
    return c < 0 ? -1 : c;
}

PumpStatus Decoder::read_filter_lz() {
    rar_bitinput_t& in = s->in;
    uint32_t first = in.bits(8);
    uint32_t length = (first & 7) + 1;
    if (length == 7) length = in.bits(8) + 7;
    else if (length == 8) length = in.bits(16);
    // Code longer than a program may be is damage, not something to cut.
    if (length == 0 || length > RARVM_CODE_MAX) return PumpStatus::BadData;
    for (uint32_t i = 0; i < length; ++i) {
        if (!refill()) return status;
        if (in.overrun()) return PumpStatus::BadData;
        s->code[i] = static_cast<uint8_t>(in.bits(8));
    }
    if (in.overrun()) return PumpStatus::BadData;
    return rar_add_vm_code(first, s->code, length);
}

// A filter command: which program (0x80: a number follows, 0 forgetting all
// programs; else the last one used), the block (start behind the current
// position, + 258 with 0x40; a length with 0x20, else the program's last),
// initial registers (0x10: a mask of the ones given), the code of a new
// program, and data for the global area (0x08).
PumpStatus Decoder::rar_add_vm_code(uint32_t first, const uint8_t* code, uint32_t length) {
    if (const PumpStatus rc = rarvm_create(&s->vm, s->ctx); rc != PumpStatus::Ok) return rc;
    rar_bitinput_t& in = s->code_in;
    rar_bits_init(&in, code, length);

    uint32_t index = s->last_filter;
    if (first & 0x80) {
        index = rarvm_read_data(&in);
        if (index == 0) reset_filters(s);
        else --index;
    }
    if (index > s->program_count) return PumpStatus::BadData;
    const bool new_program = index == s->program_count;
    if (new_program && index >= kMaxPrograms) return PumpStatus::BadData;
    s->last_filter = index;
    if (s->pending_count >= kMaxPending) {
        if (const PumpStatus rc = rar_write_buf(); rc != PumpStatus::Ok) return rc;
        if (s->pending_count >= kMaxPending) return PumpStatus::BadData;
    }

    auto* f = static_cast<rar_filter29_t*>(host_calloc(1, sizeof(rar_filter29_t), s->ctx));
    if (!f) return PumpStatus::NoMemory;
    rarvm_prog_t* prog = new_program ? nullptr : s->programs[index];
    if (prog) ++prog->exec_count;
    PumpStatus rc = PumpStatus::Ok;
    uint32_t start = rarvm_read_data(&in);
    if (first & 0x40) start += 258;
    f->start = s->wpos + start;
    uint32_t block = prog ? prog->old_length : 0;
    if (first & 0x20) block = rarvm_read_data(&in);
    f->length = block;
    f->program = index;
    f->exec_count = prog ? prog->exec_count : 0;
    f->r[3] = RARVM_GLOBAL;
    f->r[4] = block;
    f->r[5] = f->exec_count;
    if (first & 0x10) {
        uint32_t mask = rar_getbits(&in) >> 9;
        rar_addbits(&in, 7);
        for (uint32_t i = 0; i < 7; ++i)
            if (mask & (1u << i)) f->r[i] = rarvm_read_data(&in);
    }
    // A block must fit the machine's memory below its global area: a longer
    // one could never be filtered, and holding it would let decoding run
    // over bytes not yet written.
    if (block > RARVM_MAX_BLOCK) rc = PumpStatus::BadData;
    if (rc == PumpStatus::Ok && new_program) {
        uint32_t size = rarvm_read_data(&in);
        if (size == 0 || size > RARVM_CODE_MAX || in.pos + size > in.valid) {
            rc = PumpStatus::BadData;
        } else {
            uint8_t program_code[RARVM_CODE_MAX];
            for (uint32_t i = 0; i < size; ++i) program_code[i] = static_cast<uint8_t>(in.bits(8));
            prog = static_cast<rarvm_prog_t*>(host_calloc(1, sizeof(rarvm_prog_t), s->ctx));
            if (!prog) rc = PumpStatus::NoMemory;
            else rc = rarvm_prepare(prog, program_code, size, s->ctx);
            if (rc == PumpStatus::Ok) {
                s->programs[s->program_count++] = prog;
            } else if (prog) {
                host_free(prog, s->ctx);
                prog = nullptr;
            }
        }
    }
    if (rc == PumpStatus::Ok && (first & 0x20)) prog->old_length = block;
    if (rc == PumpStatus::Ok && (first & 0x08)) {
        uint32_t size = rarvm_read_data(&in);
        if (size >= RARVM_MAX_DATA || in.overrun() || in.pos + size > in.valid) {
            rc = PumpStatus::BadData;
        } else if (size) {
            f->data = static_cast<uint8_t*>(host_malloc(size, s->ctx));
            if (!f->data) rc = PumpStatus::NoMemory;
            for (uint32_t i = 0; rc == PumpStatus::Ok && i < size; ++i) f->data[i] = static_cast<uint8_t>(in.bits(8));
            f->data_size = size;
            if (rc == PumpStatus::Ok && in.overrun()) rc = PumpStatus::BadData;
        }
    }
    if (rc != PumpStatus::Ok) {
        free_filter(s, f);
        return rc;
    }
    s->pending[s->pending_count++] = f;
    return PumpStatus::Ok;
}

uint32_t get32(const uint8_t* p) { return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Runs f on the block already in VM memory at 0.
PumpStatus Decoder::run_filter(rar_filter29_t* f, uint32_t* out_pos, uint32_t* out_len) {
    rarvm_prog_t* prog = s->programs[f->program];
    uint8_t* mem = s->vm.mem;
    uint8_t* global = mem + RARVM_GLOBAL;
    std::memset(global, 0, RARVM_FIXED_GLOBAL);
    for (int i = 0; i < 7; ++i) put32(global + 4 * i, f->r[i]);
    put32(global + 0x1C, f->length);
    put32(global + 0x24, static_cast<uint32_t>(s->entry_out));
    put32(global + 0x28, static_cast<uint32_t>(s->entry_out >> 32));
    put32(global + 0x2C, f->exec_count);
    // Data the program kept from its last run wins over the filter's own.
    const uint8_t* data = prog->saved_size ? prog->saved : f->data;
    uint32_t data_size = prog->saved_size ? prog->saved_size : f->data_size;
    if (data_size > RARVM_MAX_DATA) data_size = RARVM_MAX_DATA;
    if (data_size) std::memcpy(global + RARVM_FIXED_GLOBAL, data, data_size);
    uint32_t used = RARVM_FIXED_GLOBAL + data_size;
    uint32_t stat = prog->static_size < RARVM_GLOBAL_SIZE - used ? prog->static_size : RARVM_GLOBAL_SIZE - used;
    if (stat) std::memcpy(global + used, prog->static_data, stat);

    uint32_t r[7];
    std::memcpy(r, f->r, sizeof r);
    r[6] = static_cast<uint32_t>(s->entry_out);
    const uint64_t decoded = s->wpos - s->entry_start;
    const uint64_t allowed = RARVM_RUN_BUDGET + kVmCommandsPerByte * decoded;
    uint64_t budget = allowed > s->vm_spent ? allowed - s->vm_spent : 0;
    const uint64_t before = budget;
    rarvm_execute(&s->vm, prog, r, &budget, out_pos, out_len);
    s->vm_spent += before - budget;

    uint32_t keep = get32(global + 0x30);
    if (keep > RARVM_MAX_DATA) keep = RARVM_MAX_DATA;
    if (keep == 0) {
        if (prog->saved) host_free(prog->saved, s->ctx);
        prog->saved = nullptr;
        prog->saved_size = 0;
    } else {
        if (keep != prog->saved_size) {
            uint8_t* p = static_cast<uint8_t*>(host_malloc(keep, s->ctx));
            if (!p) return PumpStatus::NoMemory;
            if (prog->saved) host_free(prog->saved, s->ctx);
            prog->saved = p;
            prog->saved_size = keep;
        }
        std::memcpy(prog->saved, global + RARVM_FIXED_GLOBAL, keep);
    }
    return PumpStatus::Ok;
}

// Writes out what is decoded, running the filters whose blocks are
// complete; stops in front of a filter whose block is not.
PumpStatus Decoder::rar_write_buf() {
    for (uint32_t i = 0; i < s->pending_count;) {
        rar_filter29_t* f = s->pending[i];
        if (f->start >= s->wpos) {
            ++i;  // not reached yet
            continue;
        }
        if (f->start < s->fpos) {
            // Its block was written already (it overlaps an earlier one).
            free_filter(s, f);
            remove_pending(i);
            continue;
        }
        if (const PumpStatus rc = rar_write_area(s->fpos, f->start); rc != PumpStatus::Ok) return rc;
        s->fpos = f->start;
        if (f->start + f->length > s->wpos) return PumpStatus::Ok;

        uint32_t at = static_cast<uint32_t>(f->start) & kMask;
        uint32_t first = f->length < kWindow - at ? f->length : kWindow - at;
        rarvm_set_memory(&s->vm, 0, s->window + at, first);
        rarvm_set_memory(&s->vm, first, s->window, f->length - first);
        uint32_t out_pos = 0, out_len = 0;
        PumpStatus rc = run_filter(f, &out_pos, &out_len);
        const uint64_t start = f->start, end = f->start + f->length;
        free_filter(s, f);
        remove_pending(i);
        // Filters stacked on the same block take the previous one's output.
        while (rc == PumpStatus::Ok && i < s->pending_count) {
            rar_filter29_t* g = s->pending[i];
            if (g->start != start || g->length != out_len) break;
            rarvm_set_memory(&s->vm, 0, s->vm.mem + out_pos, out_len);
            rc = run_filter(g, &out_pos, &out_len);
            free_filter(s, g);
            remove_pending(i);
        }
        if (rc != PumpStatus::Ok) return rc;
        if (const PumpStatus wrc = emit(s->vm.mem + out_pos, out_len); wrc != PumpStatus::Ok) return wrc;
        s->fpos = end;
    }
    if (const PumpStatus rc = rar_write_area(s->fpos, s->wpos); rc != PumpStatus::Ok) return rc;
    s->fpos = s->wpos;
    return PumpStatus::Ok;
}

PumpStatus Decoder::lz_step() {
    rar_bitinput_t& in = s->in;
    uint32_t sym = rar_decode_number(&s->literal, &in);
    if (sym < 256) {
        if (in.overrun()) return kRanOut;
        put(static_cast<uint8_t>(sym));
        return kGoOn;
    }
    uint32_t length, distance;
    if (sym >= 271) {
        sym -= 271;
        length = kLengthBase[sym] + 3 + in.bits(kLengthBits[sym]);
        uint32_t slot = rar_decode_number(&s->distance, &in);
        if (slot >= kDistances) slot = kDistances - 1;
        distance = kSlots.base[slot] + 1;
        uint32_t bits = kSlots.bits[slot];
        if (slot > 9) {
            if (bits > 4) {
                distance += (rar_getbits(&in) >> (20 - bits)) << 4;
                rar_addbits(&in, bits - 4);
            }
            if (s->low_repeat > 0) {
                --s->low_repeat;
                distance += s->prev_low;
            } else {
                uint32_t low = rar_decode_number(&s->low_distance, &in);
                if (low == 16) {
                    s->low_repeat = 15;
                    distance += s->prev_low;
                } else {
                    distance += low;
                    s->prev_low = low;
                }
            }
        } else {
            distance += in.bits(bits);
        }
        if (distance >= 0x2000) ++length;
        if (distance >= 0x40000) ++length;
        rar_insert_old_dist(distance);
    } else if (sym == 256) {
        if (in.overrun()) return kRanOut;
        if (in.bits(1)) {
            PumpStatus rc = rar_read_tables29();
            return rc;
        }
        // End of the entry; a set bit makes the next one read new tables.
        if (in.bits(1)) s->tables_read = 0;
        return kEndOfEntry;
    } else if (sym == 257) {
        if (in.overrun()) return kRanOut;
        PumpStatus rc = read_filter_lz();
        return rc;
    } else if (sym == 258) {
        if (in.overrun()) return kRanOut;
        if (s->last_len) rar_copy_string(s->last_len, s->last_dist);
        return kGoOn;
    } else if (sym < 263) {
        uint32_t k = sym - 259;
        distance = s->old_dist[k];
        for (; k > 0; --k) s->old_dist[k] = s->old_dist[k - 1];
        s->old_dist[0] = distance;
        uint32_t r = rar_decode_number(&s->repeat, &in);
        if (r >= kRepeats) r = kRepeats - 1;
        length = kLengthBase[r] + 2 + in.bits(kLengthBits[r]);
    } else {
        sym -= 263;
        distance = kShortBase[sym] + 1 + in.bits(kShortBits[sym]);
        rar_insert_old_dist(distance);
        length = 2;
    }
    if (in.overrun()) return kRanOut;
    s->last_dist = distance;
    s->last_len = length;
    rar_copy_string(length, distance);
    return kGoOn;
}

}  // namespace

rar_decoder_t* rar29_create(host_ctx_t* ctx) {
    auto* s = static_cast<rar_decoder_t*>(host_calloc(1, sizeof(rar_decoder_t), ctx));
    if (!s) return nullptr;
    s->ctx = ctx;
    s->window = static_cast<uint8_t*>(host_calloc(1, kWindow, ctx));
    s->pending = static_cast<rar_filter29_t**>(host_calloc(kMaxPending, sizeof(rar_filter29_t*), ctx));
    if (!s->window || !s->pending) {
        rar29_free(s, ctx);
        return nullptr;
    }
    ppmd_h_create(&s->ppmd, &s->ppm_window, ppmdh_more, s, ctx);
    s->ppm_escape = 2;
    return s;
}

void rar29_free(rar_decoder_t* s, host_ctx_t* ctx) {
    if (!s) return;
    s->ctx = ctx;
    if (s->pending) {
        reset_filters(s);
        host_free(s->pending, ctx);
    }
    ppm_free(s);
    rarvm_free(&s->vm, ctx);
    if (s->window) host_free(s->window, ctx);
    host_free(s, ctx);
}

PumpStatus rar_unpack29(rar_decoder_t* s, const rar_io_t* io, uint64_t unpacked, int solid, int target,
                        uint64_t* written) {
    if (written) *written = 0;
    if (!s || !io || !io->read || !io->write) return PumpStatus::Misuse;
    rar_init_data(s, solid);
    s->io = io;
    s->unpacked = unpacked;
    s->target = target;
    Decoder d{s, io};

    PumpStatus rc = d.refill() ? PumpStatus::Ok : d.status;
    if (rc == PumpStatus::Ok && (!solid || !s->tables_read)) rc = d.rar_read_tables29();
    while (rc == PumpStatus::Ok) {
        if (!d.refill()) {
            rc = d.status;
            break;
        }
        if (s->ppm_block ? ppm_ran_out(s) : s->in.overrun()) break;
        if (s->wpos - s->fpos >= kWindow - kStepMargin) {
            rc = d.rar_write_buf();
            if (rc != PumpStatus::Ok) break;
            // Only a filter waiting for its block holds bytes back, and a
            // block is far shorter than the window: no room means damage.
            if (s->wpos - s->fpos >= kWindow - kStepMargin) {
                rc = PumpStatus::BadData;
                break;
            }
            if (s->entry_out > unpacked) break;
        }
        const PumpStatus step = s->ppm_block ? d.ppmd_step() : d.lz_step();
        if (step == kGoOn) continue;
        if (step == kEndOfEntry || step == kRanOut) break;
        rc = step;
    }
    // What decoded before a failure still goes out, unless the output failed.
    if (rc == PumpStatus::Ok || rc == PumpStatus::BadData || rc == PumpStatus::InputFailed ||
        rc == PumpStatus::NoMemory) {
        PumpStatus wrc = d.rar_write_buf();
        if (rc == PumpStatus::Ok) rc = wrc;
    }
    // A target counts what it was handed; any entry counts what it decoded.
    if (written) *written = s->target ? s->handed : s->entry_out < unpacked ? s->entry_out : unpacked;
    return rc;
}
