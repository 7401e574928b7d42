// Method dispatch: the method id of a member picks its decoder.
#include "archives/zip/zip_methods.h"
#include "abi.h"

namespace {

using MethodFn = int (*)(zip_state_t*);

int inflate_member(zip_state_t* st) { return zipm_inflate(st, 0); }
int inflate64_member(zip_state_t* st) { return zipm_inflate(st, 1); }

// A method's decoder, and whether it runs in the frame: its last output may
// wait in st->outbuf, which is flushed after damage too. The others flush
// only after a whole member.
struct MethodRow {
    uint16_t method;
    MethodFn run;
    bool framed;
};

constexpr MethodRow kMethods[] = {
    {ZIP_METHOD_SHRUNK, zipm_unshrink, true},
    {ZIP_METHOD_REDUCED_1, zipm_unreduce, true},
    {ZIP_METHOD_REDUCED_1 + 1, zipm_unreduce, true},
    {ZIP_METHOD_REDUCED_1 + 2, zipm_unreduce, true},
    {ZIP_METHOD_REDUCED_4, zipm_unreduce, true},
    {ZIP_METHOD_IMPLODED, zipm_explode, true},
    {ZIP_METHOD_DEFLATE, inflate_member, true},
    {ZIP_METHOD_DEFLATE64, inflate64_member, true},
    {ZIP_METHOD_BZIP2, zipm_bzip2, false},
    {ZIP_METHOD_LZMA, zipm_lzma, false},
    {ZIP_METHOD_XZ, zipm_xz, false},
    {ZIP_METHOD_PPMD, ppmdi_zip_decode, false},
};

const MethodRow* row_of(uint16_t method) {
    for (const MethodRow& r : kMethods)
        if (r.method == method) return &r;
    return nullptr;
}

// A frame decoder's answer, then the final flush. What decoded before a
// failure of the data is written too; after a failed write, the size limit or
// an abort nothing more is.
int finish_frame(zip_state_t* st, int rc) {
    if (rc == ARCERR_SIZE_LIMIT || rc == ARCERR_WRITE || rc == ARCERR_ABORTED) return rc;
    const int flushed = zipm_flush_output(st);
    return rc != ARCERR_OK ? rc : flushed;
}

// An outside decoder's answer; ARCERR_OK is followed by the flush.
int finish_outside(zip_state_t* st, int rc) {
    if (rc != ARCERR_OK) return rc;
    return zipm_flush_output(st);
}

}  // namespace

bool zip_method_known(uint16_t method) { return row_of(method) != nullptr; }

int zip_run_method(zip_state_t* st, uint16_t method) {
    const MethodRow* r = row_of(method);
    if (!r) return ARCERR_UNSUPPORTED_METHOD;
    const int rc = r->run(st);
    return r->framed ? finish_frame(st, rc) : finish_outside(st, rc);
}
