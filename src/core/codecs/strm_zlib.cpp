// The deflate-family codecs over the installed zlib: one inflater whose
// window bits pick the wrapping (15 zlib, 31 gzip, -15 raw deflate).
#include "codecs/zlib_pump.h"
#include "core/codecs/strm_codecs.h"

namespace {

struct strm_zlib_t {
    ZlibPump z;
};

int bits_for(uint32_t id) {
    if (id == STRM_CODEC_GZIP) return ZLIB_FRAMING_GZIP;
    if (id == STRM_CODEC_DEFLATE) return ZLIB_FRAMING_RAW;
    return ZLIB_FRAMING_ZLIB;
}

}  // namespace

strm_status strm_zlib_init(uint32_t id, void** state, host_ctx_t* ctx) {
    auto* r = static_cast<strm_zlib_t*>(host_calloc(1, sizeof(strm_zlib_t), ctx));
    if (!r) return STRM_NO_MEMORY;
    PumpStatus rc = zlib_pump_create(&r->z, ZLIB_FRAMING_ZLIB, ctx);
    if (rc != PumpStatus::Ok) {
        host_free(r, ctx);
        return strm_status_of(rc, 0);
    }
    const int bits = bits_for(id);
    if (bits != ZLIB_FRAMING_ZLIB && (rc = zlib_pump_reset_bits(&r->z, bits)) != PumpStatus::Ok) {
        zlib_pump_free(&r->z);
        host_free(r, ctx);
        return strm_status_of(rc, 0);
    }
    *state = r;
    return STRM_OK;
}

void strm_zlib_end(void** state, host_ctx_t* ctx) {
    auto* r = static_cast<strm_zlib_t*>(*state);
    if (!r) return;
    zlib_pump_free(&r->z);
    host_free(r, ctx);
    *state = nullptr;
}

strm_status strm_zlib_run(void* state, const uint8_t* in, uint64_t in_len, uint8_t* out, uint64_t out_cap,
                          uint64_t* consumed, uint64_t* produced) {
    auto* r = static_cast<strm_zlib_t*>(state);
    ZlibPump& z = r->z;
    z.next_in = in;
    z.avail_in = in_len;
    z.next_out = out;
    z.avail_out = out_cap;
    PumpStatus rc = zlib_pump_run(&z);
    *consumed = in_len - z.avail_in;
    *produced = out_cap - z.avail_out;
    // zlib answers Ok, End, Stalled (with room left: it wants more input;
    // with none, the caller's buffer is full and the next call goes on),
    // BadData, NoMemory and Misuse.
    return strm_status_of(rc, z.avail_out);
}
