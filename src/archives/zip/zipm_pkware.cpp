// Methods 1 (shrink), 2 to 5 (reduce) and 6 (implode) through the PKWARE
// decoders (codecs/pkware): the member's compressed bytes go in, in pieces
// of ZIP_BUF_SIZE; the output gathers in the frame's output buffer.
#include "archives/zip/zip_methods.h"
#include "abi.h"
#include "codecs/pkware/explode.h"
#include "codecs/pkware/unreduce.h"
#include "codecs/pkware/unshrink.h"
#include "core/pump_errors.h"

namespace {

// A write's code as a decoder's answer: Ok, or OutputFailed with the code
// (ARCERR_SIZE_LIMIT, ARCERR_WRITE, ARCERR_ABORTED) kept in *why.
PumpStatus written(int code, int* why) {
    if (code == ARCERR_OK) return PumpStatus::Ok;
    *why = code;
    return PumpStatus::OutputFailed;
}

// A run's last answer as a module code. The decoders answer End, Truncated,
// BadData and BadTable, which the one map says as the module's codes;
// OutputFailed is the run's own answer for a write that failed, whose code
// is kept in why. (Their _create answers NoMemory, or Misuse and Unsupported
// for arguments no call here passes: a factor outside 1 to 4, no context.)
int code_of(PumpStatus s, int why) { return arc_pump_error(s, {{PumpStatus::OutputFailed, why}}); }

// Runs a decoder's step over the member's compressed bytes. Its output
// gathers in st->outbuf, which is written each time it fills; a write that
// fails stops the run. Answers the decoder's last answer (NeedsOutput and
// NeedsInput are gone on from); st->out_count holds what it made, and the
// bytes of the last, unfilled piece still wait in st->outbuf.
template <class Step>
PumpStatus pump(zip_state_t* st, Step step, int* why) {
    uint64_t avail = 0, at = 0;
    bool last = false;
    st->out_count = 0;
    for (;;) {
        if (at == avail && !last) {
            const uint64_t n = st->csize_to_read < ZIP_BUF_SIZE ? st->csize_to_read : uint64_t{ZIP_BUF_SIZE};
            avail = zipm_read_at(st, st->inbuf, n);
            at = 0;
            st->csize_to_read -= avail;
            if (avail < n) st->in_short = 1;
            // The input ends with the member's compressed size, or where the
            // file does.
            last = st->csize_to_read == 0 || avail == 0;
        }
        PumpSpan s{st->inbuf + at, avail - at, st->outbuf + st->out_len, ZIP_BUF_SIZE - st->out_len, 0, 0};
        const PumpStatus r = step(&s, last);
        at += s.used;
        st->out_len += static_cast<uint32_t>(s.made);
        st->out_count += s.made;
        if (st->out_len == ZIP_BUF_SIZE) {
            if (PumpStatus w = written(zipm_flush_output(st), why); w != PumpStatus::Ok) return w;
        }
        if (r == PumpStatus::NeedsOutput || (r == PumpStatus::NeedsInput && !last)) continue;
        return r == PumpStatus::NeedsInput ? PumpStatus::Truncated : r;  // one that asks again after the end
    }
}

// Shrink leaves its last piece to the frame's final flush, after its answer
// (zip_method_table.cpp), so a cut or damage answers before that write fails;
// reduce and implode put out all they made before they answer, so a write
// that fails answers first. Either way every byte made is written; only
// which of two failures a damaged member cut by the size limit answers
// differs, and each method keeps the answer the reader has always given.
PumpStatus put_out_first(zip_state_t* st, PumpStatus r, int* why) {
    if (r == PumpStatus::OutputFailed) return r;
    const PumpStatus w = written(zipm_flush_output(st), why);
    return w != PumpStatus::Ok ? w : r;
}

}  // namespace

int zipm_unshrink(zip_state_t* st) {
    unshrink_t* d = unshrink_create(st->ctx);
    if (!d) return ARCERR_NO_MEMORY;
    int why = ARCERR_OK;
    PumpStatus r = pump(st, [d](PumpSpan* s, bool last) { return unshrink_decode(d, s, last); }, &why);
    unshrink_free(d, st->ctx);
    // The stream ends where its input does: short of the member's size, the
    // member was cut.
    if (r == PumpStatus::End && st->out_count < st->usize) r = PumpStatus::Truncated;
    return code_of(r, why);
}

int zipm_unreduce(zip_state_t* st) {
    unreduce_t* d = nullptr;
    if (PumpStatus c = unreduce_create(&d, st->method - 1u, st->usize, st->ctx); c != PumpStatus::Ok)
        return arc_pump_error(c);
    int why = ARCERR_OK;
    const PumpStatus r = pump(st, [d](PumpSpan* s, bool last) { return unreduce_decode(d, s, last); }, &why);
    unreduce_free(d, st->ctx);
    const PumpStatus out = put_out_first(st, r, &why);
    return code_of(out, why);
}

int zipm_explode(zip_state_t* st) {
    explode_t* d = nullptr;
    const PumpStatus c = explode_create(&d, st->flags, st->usize, st->csize_to_read, st->ctx);
    if (c != PumpStatus::Ok) return arc_pump_error(c);
    int why = ARCERR_OK;
    PumpStatus r = pump(st, [d](PumpSpan* s, bool last) { return explode_decode(d, s, last); }, &why);
    explode_free(d, st->ctx);
    // The coded data must fill the member's compressed size: a file that
    // ends before it does not hold it all.
    if (r == PumpStatus::End && st->csize_to_read > 0) r = PumpStatus::BadData;
    const PumpStatus out = put_out_first(st, r, &why);
    return code_of(out, why);
}
