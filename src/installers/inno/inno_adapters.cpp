#include "installers/inno/inno_adapters.h"

#include <cstring>

#include "codecs/lzma_sdk.h"
#include "abi.h"
#include "core/pump_drive.h"
#include "core/pump_errors.h"

struct inno_adapter_t {
    uint32_t method;
    inno_source_fn source;
    host_ctx_t* ctx;
    uint8_t initialised;  // the zlib or bzip2 drive is set up
    uint8_t ended;        // zlib/bzip2 stream end seen
    uint8_t props_read;   // LZMA/LZMA2 properties taken and decoder allocated
    uint8_t finish;       // the input is exhausted: decode to the end
    uint8_t outstanding;  // the last LZMA step filled its output (more may follow)
    PumpDrive pump;  // zlib and bzip2
    LzmaPump lzma;  // LZMA and LZMA2
    uint8_t* in;
    uint64_t in_pos;
    uint64_t in_avail;
};

namespace {

// The record of every method, with the input buffer when the method has one.
int adapter_new(inno_adapter_t** out, uint32_t method, inno_source_fn source, host_ctx_t* ctx) {
    if (!out || !source || !ctx) return ARCERR_BAD_HANDLE;
    *out = nullptr;
    auto* a = static_cast<inno_adapter_t*>(host_calloc(1, sizeof(inno_adapter_t), ctx));
    if (!a) return ARCERR_NO_MEMORY;
    a->method = method;
    a->source = source;
    a->ctx = ctx;
    lzma_pump_create(&a->lzma, ctx);
    if (method != INNO_METHOD_STORED) {
        a->in = static_cast<uint8_t*>(host_malloc(INNO_ADAPTER_INPUT, ctx));
        if (!a->in) {
            host_free(a, ctx);
            return ARCERR_NO_MEMORY;
        }
    }
    *out = a;
    return ARCERR_OK;
}

// Frees what every method holds: the input buffer and the record.
void adapter_free(inno_adapter_t* a, host_ctx_t* ctx) {
    host_free(a->in, ctx);
    host_free(a, ctx);
}

// Empties the input and clears the end and finish flags of a new stream.
void adapter_restart(inno_adapter_t* a) {
    a->in_pos = a->in_avail = 0;
    a->ended = 0;
    a->finish = 0;
    a->outstanding = 0;
}

// A step's room stays within what the libraries count at once.
constexpr uint64_t kPumpStepRoom = 0x40000000u;

int pump_start(inno_adapter_t* a) {
    const PumpCodec codec = a->method == INNO_METHOD_ZLIB ? PumpCodec::Zlib : PumpCodec::Bzip2;
    const PumpStatus r = pump_drive_create(&a->pump, codec, ZLIB_FRAMING_ZLIB, a->ctx);
    if (r != PumpStatus::Ok) return arc_pump_error(r);
    a->initialised = 1;
    return ARCERR_OK;
}

int pump_init(inno_adapter_t** out, uint32_t method, inno_source_fn source, host_ctx_t* ctx) {
    int rc = adapter_new(out, method, source, ctx);
    if (rc != ARCERR_OK) return rc;
    rc = pump_start(*out);
    if (rc != ARCERR_OK) {
        inno_pump_end(*out, ctx);
        *out = nullptr;
    }
    return rc;
}

void lzma_free(inno_adapter_t* a) {
    if (!a->props_read) return;
    lzma_pump_free(&a->lzma);
    a->props_read = 0;
}

// Refills the input buffer when it is empty; false when the source is dry.
bool refill(inno_adapter_t* a, void* source) {
    if (a->in_pos < a->in_avail) return true;
    a->in_pos = 0;
    a->in_avail = a->source(source, a->in, INNO_ADAPTER_INPUT);
    return a->in_avail != 0;
}

// Takes the 5 LZMA property bytes or the LZMA2 dictionary byte from the
// source and allocates the decoder.
int lzma_start(inno_adapter_t* a, void* source) {
    uint8_t props[kLzmaPropsBytes];
    uint64_t need = a->method == INNO_METHOD_LZMA ? kLzmaPropsBytes : 1;
    uint64_t got = 0;
    // The properties come through the input buffer like everything else.
    while (got < need) {
        if (a->in_pos == a->in_avail && !refill(a, source)) return ARCERR_READ;
        props[got++] = a->in[a->in_pos++];
    }
    if (a->method == INNO_METHOD_LZMA) {
        LzmaProps p{};
        if (!lzma_props_parse(props, kLzmaPropsBytes, &p)) return ARCERR_NO_MEMORY;
        if (p.dict > INNO_LZMA_DICT_CAP) return ARCERR_MEMORY_LIMIT;
        lzma_pump_create(&a->lzma, a->ctx);
        // NoMemory: the properties and the dictionary were checked above.
        if (const PumpStatus r = lzma_pump_allocate(&a->lzma, false, props, kLzmaPropsBytes); r != PumpStatus::Ok)
            return arc_pump_error(r);
        lzma_pump_start(&a->lzma);
    } else {
        if (props[0] > 40) return ARCERR_UNSUPPORTED_VERSION;
        if (lzma2_dict_size(props[0]) > INNO_LZMA2_DICT_CAP) return ARCERR_MEMORY_LIMIT;
        lzma_pump_create(&a->lzma, a->ctx);
        if (const PumpStatus r = lzma_pump_allocate(&a->lzma, true, props, 1); r != PumpStatus::Ok)
            return arc_pump_error(r);
        lzma_pump_start(&a->lzma);
    }
    a->props_read = 1;
    return ARCERR_OK;
}

// The operations of one method; a stored stream has no reset.
struct inno_adapter_ops_t {
    int (*init)(inno_adapter_t** out, inno_source_fn source, host_ctx_t* ctx);
    int (*read)(inno_adapter_t* a, void* source, uint8_t* buf, uint64_t n);
    int (*reset)(inno_adapter_t* a);
    void (*end)(inno_adapter_t* a, host_ctx_t* ctx);
};

// By method number: stored, zlib, bzip2, LZMA, LZMA2.
constexpr inno_adapter_ops_t kAdapters[] = {
    {inno_stored_init, inno_stored_read, nullptr, inno_stored_end},
    {inno_zlib_init, inno_pump_read, inno_pump_reset, inno_pump_end},
    {inno_bzip2_init, inno_pump_read, inno_pump_reset, inno_pump_end},
    {inno_lzma_init, inno_lzma_read, inno_lzma_reset, inno_lzma_end},
    {inno_lzma2_init, inno_lzma_read, inno_lzma_reset, inno_lzma_end},
};
static_assert(sizeof kAdapters / sizeof kAdapters[0] == INNO_METHOD_LZMA2 + 1);

}  // namespace

// ---- stored ----

int inno_stored_init(inno_adapter_t** out, inno_source_fn source, host_ctx_t* ctx) {
    return adapter_new(out, INNO_METHOD_STORED, source, ctx);
}

int inno_stored_read(inno_adapter_t* a, void* source, uint8_t* buf, uint64_t n) {
    uint64_t got = 0;
    while (got < n) {
        uint64_t r = a->source(source, buf + got, n - got);
        if (r == 0) return ARCERR_UNEXPECTED_EOF;
        got += r;
    }
    return ARCERR_OK;
}

void inno_stored_end(inno_adapter_t* a, host_ctx_t* ctx) {
    if (a) adapter_free(a, ctx);
}

// ---- zlib and bzip2 ----

int inno_zlib_init(inno_adapter_t** out, inno_source_fn source, host_ctx_t* ctx) {
    return pump_init(out, INNO_METHOD_ZLIB, source, ctx);
}

int inno_bzip2_init(inno_adapter_t** out, inno_source_fn source, host_ctx_t* ctx) {
    return pump_init(out, INNO_METHOD_BZIP2, source, ctx);
}

int inno_pump_read(inno_adapter_t* a, void* source, uint8_t* buf, uint64_t n) {
    uint64_t produced = 0;
    while (produced < n) {
        if (a->ended) return ARCERR_UNEXPECTED_EOF;
        if (a->in_pos == a->in_avail && !refill(a, source)) return ARCERR_UNEXPECTED_EOF;
        const uint64_t want = n - produced;
        PumpSpan s{a->in + a->in_pos, a->in_avail - a->in_pos, buf + produced,
                   want > kPumpStepRoom ? kPumpStepRoom : want, 0, 0};
        const PumpStatus r = pump_drive_step(&a->pump, &s);
        a->in_pos += s.used;
        produced += s.made;
        if (r == PumpStatus::End) a->ended = 1;
        else if (r != PumpStatus::Ok) return arc_pump_error(r);
    }
    return ARCERR_OK;
}

int inno_pump_reset(inno_adapter_t* a) {
    adapter_restart(a);
    if (a->initialised && a->method == INNO_METHOD_ZLIB) {
        const PumpStatus r = pump_drive_reset(&a->pump);
        return r == PumpStatus::Ok ? ARCERR_OK : arc_pump_error(r);
    }
    // libbz2 has no reset: a new decompressor reads the next stream.
    if (a->initialised) pump_drive_free(&a->pump);
    a->initialised = 0;
    return pump_start(a);
}

void inno_pump_end(inno_adapter_t* a, host_ctx_t* ctx) {
    if (!a) return;
    if (a->initialised) pump_drive_free(&a->pump);
    adapter_free(a, ctx);
}

// ---- LZMA and LZMA2 ----
// Both read their properties on the first read after init or reset and then
// share one read; they differ in the properties and the SDK decoder.

int inno_lzma_init(inno_adapter_t** out, inno_source_fn source, host_ctx_t* ctx) {
    return adapter_new(out, INNO_METHOD_LZMA, source, ctx);
}

int inno_lzma2_init(inno_adapter_t** out, inno_source_fn source, host_ctx_t* ctx) {
    return adapter_new(out, INNO_METHOD_LZMA2, source, ctx);
}

int inno_lzma_read(inno_adapter_t* a, void* source, uint8_t* buf, uint64_t n) {
    if (!a->props_read) {
        int rc = lzma_start(a, source);
        if (rc != ARCERR_OK) return rc;
    }
    uint64_t produced = 0;
    while (produced < n) {
        if (a->in_pos == a->in_avail && !a->finish) {
            if (!refill(a, source) && !a->outstanding) a->finish = 1;
        }
        PumpSpan span{a->in + a->in_pos, a->in_avail - a->in_pos, buf + produced, n - produced, 0, 0};
        LzmaEnd status = LzmaEnd::Going;
        PumpStatus r = lzma_pump_to_buf(&a->lzma, &span, a->finish != 0, &status);
        const uint64_t in_len = span.used, out_len = span.made;
        a->in_pos += in_len;
        produced += out_len;
        a->outstanding = status == LzmaEnd::NotFinished && out_len != 0;
        if (r != PumpStatus::Ok) return arc_pump_error(r);
        if (produced >= n) break;
        if (status == LzmaEnd::Mark) return ARCERR_UNEXPECTED_EOF;
        if (in_len == 0 && out_len == 0) return a->finish ? ARCERR_UNEXPECTED_EOF : ARCERR_BAD_DATA;
    }
    return ARCERR_OK;
}

// The next read begins a new stream with properties of its own.
int inno_lzma_reset(inno_adapter_t* a) {
    adapter_restart(a);
    lzma_free(a);
    return ARCERR_OK;
}

void inno_lzma_end(inno_adapter_t* a, host_ctx_t* ctx) {
    if (!a) return;
    lzma_free(a);
    adapter_free(a, ctx);
}

// ---- the methods behind one interface ----

int inno_adapter_init(inno_adapter_t** out, uint32_t method, inno_source_fn source, host_ctx_t* ctx) {
    if (!out || !source || !ctx || method > INNO_METHOD_LZMA2) return ARCERR_BAD_HANDLE;
    return kAdapters[method].init(out, source, ctx);
}

int inno_adapter_read(inno_adapter_t* a, void* source, uint8_t* buf, uint64_t n) {
    if (!a || (!buf && n)) return ARCERR_BAD_HANDLE;
    if (n == 0) return ARCERR_OK;
    return kAdapters[a->method].read(a, source, buf, n);
}

int inno_adapter_reset(inno_adapter_t* a) {
    if (!a) return ARCERR_BAD_HANDLE;
    const inno_adapter_ops_t& ops = kAdapters[a->method];
    if (!ops.reset) {
        adapter_restart(a);
        return ARCERR_OK;
    }
    return ops.reset(a);
}

void inno_adapter_end(inno_adapter_t* a, host_ctx_t* ctx) {
    if (a) kAdapters[a->method].end(a, ctx);
}
