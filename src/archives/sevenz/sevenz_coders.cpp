// The coders of 7-Zip folders, looked up by method id: copy, LZMA, LZMA2,
// PPMd (variant H with the 7z range coder), BCJ x86 and BCJ2 through the
// LZMA SDK, deflate through zlib, bzip2 through libbz2. Each step reads from
// its inputs and writes into the room of its one output; the folder pump
// moves the bytes between coders.
#include <cstring>

#include "archives/sevenz/sevenz.h"
#include "archives/sevenz/sevenz_bcj2.h"
#include "codecs/lzma_sdk.h"
#include "codecs/lzma_sdk_ppmd.h"
#include "core/pump_drive.h"
#include "core/pump_errors.h"
#include "util/host_mem.h"

namespace {

// Fixed charges against the folder's budget for the libraries whose
// allocations we do not size ourselves: zlib's inflate state and 32 KiB
// window, and bzip2's state with its largest (900k) block tables.
constexpr uint64_t kDeflateCharge = 64 << 10;
constexpr uint64_t kBzip2Charge = 4 << 20;

bool charge(sevenz_budget_t* b, uint64_t n) {
    if (n > b->cap - b->used) return false;
    b->used += n;
    return true;
}

uint64_t budget_left(const sevenz_budget_t* b) { return b->cap - b->used; }

// ---- LZMA and LZMA2 ----------------------------------------------------------

// Both kinds: the LZMA SDK's decoder with a window of our own.
struct sevenz_lzma_t {
    LzmaPump dec;
    uint8_t* window;
};

// Sizes and allocates the dictionary of an LZMA decoder whose properties are
// set: never more than the coder will produce, at most SEVENZ_MAX_DICT and
// what the folder has left. A cut dictionary sets *memory_cut: the
// decoder is told the cut size, so a match reaching farther is a data error,
// never a read outside the buffer.
[[nodiscard]] int sevenz_lzma_alloc(sevenz_lzma_t* l, uint64_t asked, uint64_t out_size, sevenz_budget_t* budget,
                                    uint8_t* memory_cut, host_ctx_t* ctx) {
    uint64_t want = 0;
    (void)lzma_dict_size(asked, out_size, 1, UINT64_MAX, &want);  // the budget caps it below
    uint64_t cap = budget_left(budget);
    if (cap > SEVENZ_MAX_DICT) cap = SEVENZ_MAX_DICT;
    if (cap == 0) return ARCERR_MEMORY_LIMIT;
    if (want > cap) {
        want = cap;
        *memory_cut = 1;
    }
    l->window = static_cast<uint8_t*>(host_malloc(want, ctx));
    if (!l->window) return ARCERR_NO_MEMORY;
    budget->used += want;
    lzma_pump_set_window(&l->dec, l->window, want, want);
    return ARCERR_OK;
}

void sevenz_lzma_free(void* obj, host_ctx_t* ctx) {
    auto* l = static_cast<sevenz_lzma_t*>(obj);
    if (!l) return;
    lzma_pump_free(&l->dec);
    host_free(l->window, ctx);
    host_free(l, ctx);
}

// LZMA2 keeps the same record: its decoder holds an LZMA decoder.
void sevenz_lzma2_free(void* obj, host_ctx_t* ctx) { sevenz_lzma_free(obj, ctx); }

[[nodiscard]] int sevenz_lzma_create(sevenz_coder_t* c, const sevenz_coder_info_t* info, uint64_t out_size,
                                     sevenz_budget_t* budget, host_ctx_t* ctx) {
    LzmaProps props;
    if (!lzma_props_parse(info->props, info->props_size, &props)) return ARCERR_UNSUPPORTED_METHOD;
    auto* l = static_cast<sevenz_lzma_t*>(host_calloc(1, sizeof(sevenz_lzma_t), ctx));
    if (!l) return ARCERR_NO_MEMORY;
    lzma_pump_create(&l->dec, ctx);
    c->obj = l;
    if (!charge(budget, lzma_probs_bytes(props))) return ARCERR_MEMORY_LIMIT;
    // Properties the decoder cannot take (Unsupported) are the method's, as
    // 7zz answers them; or no memory.
    const PumpStatus r = lzma_pump_props(&l->dec, info->props, info->props_size);
    if (r != PumpStatus::Ok) return arc_pump_error(r);
    int rc = sevenz_lzma_alloc(l, props.dict, out_size, budget, &c->memory_cut, ctx);
    if (rc != ARCERR_OK) return rc;
    lzma_pump_start(&l->dec);
    return ARCERR_OK;
}

[[nodiscard]] int sevenz_lzma2_create(sevenz_coder_t* c, const sevenz_coder_info_t* info, uint64_t out_size,
                                      sevenz_budget_t* budget, host_ctx_t* ctx) {
    auto* l = static_cast<sevenz_lzma_t*>(host_calloc(1, sizeof(sevenz_lzma_t), ctx));
    if (!l) return ARCERR_NO_MEMORY;
    lzma_pump_create(&l->dec, ctx);
    c->obj = l;
    // LZMA2 keeps lc + lp at most 4.
    LzmaProps worst = {};
    worst.lc = 4;
    if (!charge(budget, lzma_probs_bytes(worst))) return ARCERR_MEMORY_LIMIT;
    const PumpStatus r = lzma2_pump_props(&l->dec, info->props[0]);
    // A dictionary byte out of range is a damaged header (props_fit says so first).
    if (r != PumpStatus::Ok) return arc_pump_error(r, {{PumpStatus::Unsupported, ARCERR_BAD_HEADER}});
    int rc = sevenz_lzma_alloc(l, lzma2_dict_size(info->props[0]), out_size, budget, &c->memory_cut, ctx);
    if (rc != ARCERR_OK) return rc;
    lzma_pump_start(&l->dec);
    return ARCERR_OK;
}

PumpStatus lzma_result(PumpStatus r, LzmaEnd end, bool memory_cut) {
    if (r == PumpStatus::Ok) return end == LzmaEnd::Mark ? PumpStatus::End : PumpStatus::Ok;
    // A dictionary cut to the budget reads as damage where a match reaches
    // past it: the cap was met.
    if (memory_cut && (r == PumpStatus::BadData || r == PumpStatus::NoMemory)) return PumpStatus::MemoryLimit;
    // Any other status ends the folder as what it is: one the step did not
    // expect passed as Ok would let the folder go on without its bytes.
    return r;
}

// Where the output is whole the stream must end too, as 7-Zip's decoder and
// xz's require: LZMA2 with its end byte, LZMA with its end mark or with the
// range coder's flushed bytes bringing its code to zero. The digest of a
// folder's output cannot tell a change among those last bytes, which most
// often decodes to the same output. An end beyond the input at hand is read
// in a later step; the verdict is the folder's to give once its output is
// out (sevenz_folder_finish), so the bytes already made still pass on.
PumpStatus lzma_end(sevenz_coder_t* c, PumpStatus r, LzmaEnd end, const sevenz_step_in_t* in) {
    c->end_unseen = 0;
    if (r == PumpStatus::Ok && (end == LzmaEnd::Mark || end == LzmaEnd::MaybeNoMark)) return PumpStatus::End;
    if (r == PumpStatus::Ok && end == LzmaEnd::NeedsInput && !(in->last && in->used == in->avail)) {
        c->end_unseen = 1;
        return PumpStatus::Ok;
    }
    c->end_bad = 1;
    return PumpStatus::End;
}

PumpStatus lzma_step(sevenz_coder_t* c, sevenz_step_in_t* in, sevenz_step_out_t* out) {
    PumpSpan span{in->data, in->avail, out->data, out->room, 0, 0};
    LzmaEnd end;
    const PumpStatus r = lzma_pump_to_buf(&static_cast<sevenz_lzma_t*>(c->obj)->dec, &span, out->ends, &end);
    const uint64_t in_len = span.used, out_len = span.made;
    if (in_len > in->avail || out_len > out->room) return PumpStatus::BadData;
    in->used = static_cast<uint32_t>(in_len);
    out->produced = static_cast<uint32_t>(out_len);
    if (out->ends && out_len == out->room) return lzma_end(c, r, end, in);
    return lzma_result(r, end, c->memory_cut);
}

// ---- PPMd variant H -------------------------------------------------------------

// A symbol may take many range-coder bytes (one or two per context it
// escapes from, up to the model order of 64), so a symbol is decoded only
// with this many bytes at hand, or at the end of the input; fewer are moved
// into the lookahead area to wait for the next buffer.
constexpr uint32_t kPpmdLookahead = 256;

// 7-Zip's PPMd properties: the model order, then the model's memory as a
// u32, each within what variant H allows.
constexpr uint64_t kPpmdPropsBytes = 5;
constexpr uint32_t kPpmdMinOrder = 2, kPpmdMaxOrder = 64;
constexpr uint32_t kPpmdMinMemory = 1u << 11, kPpmdMaxMemory = 0xFFFFFFFFu - 12 * 3;

uint32_t ppmd_memory(const sevenz_coder_info_t* info) {
    return ByteCursor(info->props + 1, kPpmdPropsBytes - 1).u32le();
}

// Where the decoder reads: the lookahead area, then the step's input, then
// zeros past the end of the input.
enum class PpmdAt : uint8_t { Look, Input, Past };

struct sevenz_ppmd_t {
    PpmdH model;
    PpmdWindow w;         // the bytes the decoder reads next
    PpmdAt at;
    uint32_t beyond;      // bytes to come after the window: the step's input while at Look
    uint8_t look[kPpmdLookahead];
    const uint8_t* in;
    uint32_t in_avail;
    uint8_t order;
    uint8_t started;
    uint8_t cut;          // the model is smaller than the encoder's
    uint32_t past_end;    // bytes asked for beyond the end of the input
};

// The lookahead bytes first, then the step's input; a zero past the end,
// each one counted. The range encoder flushes every byte its decoder will
// read, so a stream that asks for more is cut short or damaged.
uint8_t sevenz_ppmd_more(void* arg, PpmdWindow* w) {
    auto* s = static_cast<sevenz_ppmd_t*>(arg);
    s->beyond = 0;
    if (s->at == PpmdAt::Look && s->in_avail) {
        s->at = PpmdAt::Input;
        *w = {s->in + 1, s->in + s->in_avail};
        return s->in[0];
    }
    s->at = PpmdAt::Past;
    ++s->past_end;
    return 0;
}

// The unread bytes of the lookahead area and of the step's input.
uint32_t look_left(const sevenz_ppmd_t* s) {
    return s->at == PpmdAt::Look ? static_cast<uint32_t>(s->w.end - s->w.next) : 0;
}
uint32_t input_left(const sevenz_ppmd_t* s) {
    if (s->at == PpmdAt::Look) return s->in_avail;
    return s->at == PpmdAt::Input ? static_cast<uint32_t>(s->w.end - s->w.next) : 0;
}

void sevenz_ppmd_free(void* obj, host_ctx_t* ctx) {
    auto* s = static_cast<sevenz_ppmd_t*>(obj);
    if (!s) return;
    ppmd_h_free(&s->model);
    host_free(s, ctx);
}

[[nodiscard]] int sevenz_ppmd_create(sevenz_coder_t* c, const sevenz_coder_info_t* info, sevenz_budget_t* budget,
                                     host_ctx_t* ctx) {
    const uint32_t order = info->props[0], mem = ppmd_memory(info);
    auto* s = static_cast<sevenz_ppmd_t*>(host_calloc(1, sizeof(sevenz_ppmd_t), ctx));
    if (!s) return ARCERR_NO_MEMORY;
    c->obj = s;
    ppmd_h_create(&s->model, &s->w, sevenz_ppmd_more, s, ctx);
    s->order = static_cast<uint8_t>(order);
    uint64_t size = mem;
    uint64_t cap = budget_left(budget);
    if (cap > SEVENZ_MAX_PPMD_MEM) cap = SEVENZ_MAX_PPMD_MEM;
    if (cap < 2048) return ARCERR_MEMORY_LIMIT;
    if (size > cap) {
        size = cap;
        s->cut = 1;
        c->memory_cut = 1;
    }
    if (!ppmd_h_alloc(&s->model, static_cast<uint32_t>(size))) return ARCERR_NO_MEMORY;
    budget->used += size;
    return ARCERR_OK;
}

PumpStatus ppmd_step(sevenz_coder_t* c, sevenz_step_in_t* in, sevenz_step_out_t* out) {
    auto* s = static_cast<sevenz_ppmd_t*>(c->obj);
    s->in = in->data;
    s->in_avail = in->avail;
    if (s->at != PpmdAt::Look || s->w.next == s->w.end) {
        s->at = PpmdAt::Input;
        s->w = {s->in, s->in + s->in_avail};
    }
    s->beyond = s->at == PpmdAt::Look ? s->in_avail : 0;
    auto at_hand = [&] { return static_cast<uint32_t>(s->w.end - s->w.next) + s->beyond; };
    // Moves the unread bytes into the lookahead area to wait for more; the
    // step's input is then all taken.
    auto wait_for_more = [&] {
        const uint32_t keep = look_left(s), take = input_left(s);
        const uint8_t* rest = s->at == PpmdAt::Look ? s->in : s->w.next;
        if (keep) std::memmove(s->look, s->w.next, keep);
        if (take) std::memcpy(s->look + keep, rest, take);
        s->w = {s->look, s->look + keep + take};
        s->at = PpmdAt::Look;
        s->beyond = 0;
        return s->in_avail;
    };
    PumpStatus result = PumpStatus::Ok;
    uint32_t n = 0;
    if (!s->started) {
        if (!in->last && at_hand() < kPpmdLookahead) {
            in->used = wait_for_more();
            out->produced = 0;
            return PumpStatus::Ok;
        }
        ppmd_h_reset(&s->model, s->order);
        (void)ppmd_h_start_7z(&s->model);
        s->started = 1;
        if (s->past_end) {
            in->used = s->in_avail - input_left(s);
            out->produced = 0;
            return PumpStatus::BadData;
        }
    }
    bool waited = false;
    while (n < out->room) {
        if (!in->last && at_hand() < kPpmdLookahead) {
            waited = true;
            break;
        }
        int sym = ppmd_h_decode_7z(&s->model);
        if (s->past_end) {
            result = PumpStatus::BadData;
            break;
        }
        if (sym < 0) {
            result = sym == -1 ? PumpStatus::End : PumpStatus::BadData;
            break;
        }
        // A model cut below the encoder's size decodes the same symbols
        // until it first runs short of memory (it then glues free blocks or
        // restarts where the encoder's did not); from there on its output
        // would be wrong.
        if (s->cut && ppmd_h_ran_out_of_memory(&s->model)) {
            result = PumpStatus::MemoryLimit;
            break;
        }
        out->data[n++] = static_cast<uint8_t>(sym);
    }
    in->used = waited ? wait_for_more() : s->in_avail - input_left(s);
    out->produced = n;
    return result;
}

// ---- Deflate and BZip2 ---------------------------------------------------------

// Both through the one pump drive over zlib's inflater or libbz2.
void sevenz_pump_free(void* obj, host_ctx_t* ctx) {
    auto* d = static_cast<PumpDrive*>(obj);
    if (!d) return;
    pump_drive_free(d);
    host_free(d, ctx);
}

[[nodiscard]] int sevenz_pump_create(sevenz_coder_t* c, PumpCodec codec, sevenz_budget_t* budget, host_ctx_t* ctx) {
    if (!charge(budget, codec == PumpCodec::Zlib ? kDeflateCharge : kBzip2Charge)) return ARCERR_MEMORY_LIMIT;
    auto* d = static_cast<PumpDrive*>(host_calloc(1, sizeof(PumpDrive), ctx));
    if (!d) return ARCERR_NO_MEMORY;
    const PumpStatus r = pump_drive_create(d, codec, ZLIB_FRAMING_RAW, ctx);
    if (r != PumpStatus::Ok) {
        host_free(d, ctx);
        return arc_pump_error(r);
    }
    c->obj = d;
    return ARCERR_OK;
}

PumpStatus pump_step(sevenz_coder_t* c, sevenz_step_in_t* in, sevenz_step_out_t* out) {
    PumpSpan s{in->data, in->avail, out->data, out->room, 0, 0};
    const PumpStatus r = pump_drive_step(static_cast<PumpDrive*>(c->obj), &s);
    in->used = static_cast<uint32_t>(s.used);
    out->produced = static_cast<uint32_t>(s.made);
    // Every failure of the library is the data's.
    return r == PumpStatus::Ok || r == PumpStatus::End ? r : PumpStatus::BadData;
}

// ---- BCJ x86 ---------------------------------------------------------------

struct sevenz_bcj_state_t {
    uint32_t ip;
    uint32_t state;
    uint32_t held_count;
    uint8_t held[16];
};

// The converter needs the 4 bytes behind an opcode, so up to 4 bytes wait
// for the next step; at the end of the input they go out as they are, as the
// encoder left them.
PumpStatus bcj_step(sevenz_coder_t* c, sevenz_step_in_t* in, sevenz_step_out_t* out) {
    auto* s = static_cast<sevenz_bcj_state_t*>(c->obj);
    if (out->room < s->held_count) return PumpStatus::BadData;
    if (s->held_count) std::memcpy(out->data, s->held, s->held_count);
    uint32_t take = out->room - s->held_count;
    if (take > in->avail) take = in->avail;
    if (take) std::memcpy(out->data + s->held_count, in->data, take);
    uint32_t total = s->held_count + take;
    in->used = take;
    uint32_t done = static_cast<uint32_t>(sdk_x86_decode(out->data, total, s->ip, &s->state));
    bool end = in->last && take == in->avail;
    if (end) done = total;
    uint32_t rest = total - done;
    if (rest > sizeof s->held) return PumpStatus::BadData;
    std::memcpy(s->held, out->data + done, rest);
    s->held_count = rest;
    s->ip += done;
    out->produced = done;
    return end ? PumpStatus::End : PumpStatus::Ok;
}

// ---- BCJ2 --------------------------------------------------------------------

PumpStatus bcj2_step(sevenz_coder_t* c, sevenz_step_in_t* ins, sevenz_step_out_t* out) {
    sevenz_bcj2_input_t in[4];
    for (int i = 0; i < 4; ++i) in[i] = {ins[i].data, ins[i].avail, ins[i].last, 0};
    uint64_t produced = 0;
    const PumpStatus r = sevenz_bcj2_decode(static_cast<sevenz_bcj2_state_t*>(c->obj), &in[0], &in[1], &in[2],
                                            &in[3], out->data, out->room, &produced);
    if (r != PumpStatus::Ok) return PumpStatus::BadData;
    for (int i = 0; i < 4; ++i) ins[i].used = static_cast<uint32_t>(in[i].used);
    out->produced = static_cast<uint32_t>(produced);
    return PumpStatus::Ok;
}

PumpStatus copy_step(sevenz_step_in_t* in, sevenz_step_out_t* out) {
    uint32_t n = in->avail < out->room ? in->avail : out->room;
    if (n) std::memcpy(out->data, in->data, n);
    in->used = n;
    out->produced = n;
    return in->last && n == in->avail ? PumpStatus::End : PumpStatus::Ok;
}

// The stream counts every method needs: BCJ2 joins four inputs into one
// output, every other method turns one input into one output.
bool counts_fit(uint64_t method, const sevenz_coder_info_t* info) {
    uint64_t ins = method == SEVENZ_METHOD_BCJ2 ? 4 : 1;
    return info->in_count == ins && info->out_count == 1;
}

// The properties of the methods that have any. A method that cannot take
// what is stored answers, as 7zz does, that it is not supported; an order
// or a model size PPMd never writes, and LZMA2's one dictionary byte out of
// its range or not alone, are a damaged header.
[[nodiscard]] int props_fit(const sevenz_coder_info_t* info) {
    switch (info->method) {
        case SEVENZ_METHOD_LZMA: {
            LzmaProps props;
            return lzma_props_parse(info->props, info->props_size, &props) ? ARCERR_OK : ARCERR_UNSUPPORTED_METHOD;
        }
        case SEVENZ_METHOD_LZMA2:
            return info->props_size == 1 && info->props[0] <= kLzma2MaxDictByte ? ARCERR_OK : ARCERR_BAD_HEADER;
        case SEVENZ_METHOD_PPMD: {
            if (info->props_size < kPpmdPropsBytes) return ARCERR_UNSUPPORTED_METHOD;
            const uint32_t order = info->props[0], mem = ppmd_memory(info);
            if (order < kPpmdMinOrder || order > kPpmdMaxOrder) return ARCERR_BAD_HEADER;
            return mem < kPpmdMinMemory || mem > kPpmdMaxMemory ? ARCERR_BAD_HEADER : ARCERR_OK;
        }
        default:
            return ARCERR_OK;
    }
}

}  // namespace

int sevenz_coder_accepts(const sevenz_coder_info_t* info, bool* unknown) {
    if (unknown) *unknown = false;
    switch (info->method) {
        case SEVENZ_METHOD_COPY:
        case SEVENZ_METHOD_LZMA:
        case SEVENZ_METHOD_LZMA2:
        case SEVENZ_METHOD_PPMD:
        case SEVENZ_METHOD_BCJ:
        case SEVENZ_METHOD_BCJ2:
        case SEVENZ_METHOD_DEFLATE:
        case SEVENZ_METHOD_BZIP2:
            break;
        case SEVENZ_METHOD_AES:
            return ARCERR_ENCRYPTED;
        default:
            if (unknown) *unknown = true;
            return ARCERR_UNSUPPORTED_METHOD;
    }
    // A coder is driven only with the streams its method reads and writes:
    // one claiming BCJ2 with a single input is refused here, not read past
    // its input later.
    if (!counts_fit(info->method, info)) return ARCERR_BAD_HEADER;
    return props_fit(info);
}

bool sevenz_folder_encrypted(const sevenz_folder_t* f) {
    for (uint64_t i = 0; i < f->coder_count; ++i)
        if (f->coders[i].method == SEVENZ_METHOD_AES) return true;
    return false;
}

int sevenz_coder_create(sevenz_coder_t* c, const sevenz_coder_info_t* info, uint64_t out_size,
                        sevenz_budget_t* budget, host_ctx_t* ctx) {
    if (!c || !info || !budget) return ARCERR_BAD_HANDLE;
    c->method = info->method;
    if (const int rc = sevenz_coder_accepts(info, nullptr)) return rc;
    switch (info->method) {
        case SEVENZ_METHOD_COPY:
            return ARCERR_OK;
        case SEVENZ_METHOD_LZMA:
            return sevenz_lzma_create(c, info, out_size, budget, ctx);
        case SEVENZ_METHOD_LZMA2:
            return sevenz_lzma2_create(c, info, out_size, budget, ctx);
        case SEVENZ_METHOD_PPMD:
            return sevenz_ppmd_create(c, info, budget, ctx);
        case SEVENZ_METHOD_DEFLATE:
            return sevenz_pump_create(c, PumpCodec::Zlib, budget, ctx);
        case SEVENZ_METHOD_BZIP2:
            return sevenz_pump_create(c, PumpCodec::Bzip2, budget, ctx);
        case SEVENZ_METHOD_BCJ:
            if (!charge(budget, sizeof(sevenz_bcj_state_t))) return ARCERR_MEMORY_LIMIT;
            c->obj = host_calloc(1, sizeof(sevenz_bcj_state_t), ctx);
            return c->obj ? ARCERR_OK : ARCERR_NO_MEMORY;
        default:  // BCJ2
            if (!charge(budget, sizeof(sevenz_bcj2_state_t))) return ARCERR_MEMORY_LIMIT;
            c->obj = host_calloc(1, sizeof(sevenz_bcj2_state_t), ctx);
            return c->obj ? ARCERR_OK : ARCERR_NO_MEMORY;
    }
}

void sevenz_coder_free(sevenz_coder_t* c, host_ctx_t* ctx) {
    if (!c || !c->obj) return;
    switch (c->method) {
        case SEVENZ_METHOD_LZMA:
            sevenz_lzma_free(c->obj, ctx);
            break;
        case SEVENZ_METHOD_LZMA2:
            sevenz_lzma2_free(c->obj, ctx);
            break;
        case SEVENZ_METHOD_PPMD:
            sevenz_ppmd_free(c->obj, ctx);
            break;
        case SEVENZ_METHOD_DEFLATE:
        case SEVENZ_METHOD_BZIP2:
            sevenz_pump_free(c->obj, ctx);
            break;
        default:
            host_free(c->obj, ctx);
            break;
    }
    c->obj = nullptr;
}

PumpStatus sevenz_coder_run(sevenz_coder_t* c, sevenz_step_in_t* ins, sevenz_step_out_t* out, host_ctx_t*) {
    for (uint64_t i = 0; i < c->in_count; ++i) ins[i].used = 0;
    out->produced = 0;
    switch (c->method) {
        case SEVENZ_METHOD_COPY:
            return copy_step(&ins[0], out);
        case SEVENZ_METHOD_LZMA:
        case SEVENZ_METHOD_LZMA2:
            return lzma_step(c, &ins[0], out);
        case SEVENZ_METHOD_PPMD:
            return ppmd_step(c, &ins[0], out);
        case SEVENZ_METHOD_DEFLATE:
        case SEVENZ_METHOD_BZIP2:
            return pump_step(c, &ins[0], out);
        case SEVENZ_METHOD_BCJ:
            return bcj_step(c, &ins[0], out);
        case SEVENZ_METHOD_BCJ2:
            return bcj2_step(c, ins, out);
        default:
            // 7zAES and the methods this reader does not decode never get a
            // coder: sevenz_coder_accepts refused their folder.
            return PumpStatus::Unsupported;
    }
}
