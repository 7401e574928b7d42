// The deflate-family codecs over the installed zlib: one inflater whose
// window bits pick the wrapping (15 zlib, 31 gzip, -15 raw deflate).
#include <zlib.h>

#include "core/codecs/strm_codecs.h"

namespace {

struct strm_zlib_t {
    z_stream z;
    uint32_t window_bits;  // as int, stored as given
};

constexpr uint64_t kZlibMaxChunk = 0xFFFFFFFFu;  // zlib counts in 32-bit uInt

int bits_for(uint32_t id) {
    if (id == STRM_CODEC_GZIP) return 31;
    if (id == STRM_CODEC_DEFLATE) return -15;
    return 15;
}

}  // namespace

strm_status strm_zlib_init(uint32_t id, void** state, host_ctx_t* ctx) {
    auto* r = static_cast<strm_zlib_t*>(host_calloc(1, sizeof(strm_zlib_t), ctx));
    if (!r) return STRM_NO_MEMORY;
    r->z.zalloc = lib_alloc;
    r->z.zfree = lib_free;
    r->z.opaque = ctx;
    r->window_bits = 15;
    // The version text is the one of the headers we were built with, which is
    // what the library checks its own against.
    int rc = inflateInit_(&r->z, ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));
    if (rc != Z_OK) {
        host_free(r, ctx);
        return rc == Z_MEM_ERROR ? STRM_NO_MEMORY : STRM_STREAM_ERROR;
    }
    int bits = bits_for(id);
    if (bits != 15) {
        if (inflateReset2(&r->z, bits) != Z_OK) {
            inflateEnd(&r->z);
            host_free(r, ctx);
            return STRM_STREAM_ERROR;
        }
        r->window_bits = static_cast<uint32_t>(bits);
    }
    *state = r;
    return STRM_OK;
}

void strm_zlib_end(void** state, host_ctx_t* ctx) {
    auto* r = static_cast<strm_zlib_t*>(*state);
    if (!r) return;
    inflateEnd(&r->z);
    host_free(r, ctx);
    *state = nullptr;
}

strm_status strm_zlib_set_window_bits(void* state, int bits) {
    auto* r = static_cast<strm_zlib_t*>(state);
    if (inflateReset2(&r->z, bits) != Z_OK) return STRM_STREAM_ERROR;
    r->window_bits = static_cast<uint32_t>(bits);
    return STRM_OK;
}

strm_status strm_zlib_reset_window(void* state) {
    auto* r = static_cast<strm_zlib_t*>(state);
    return inflateReset2(&r->z, static_cast<int>(r->window_bits)) == Z_OK ? STRM_OK : STRM_STREAM_ERROR;
}

strm_status strm_zlib_run(void* state, const uint8_t* in, uint64_t in_len, uint8_t* out, uint64_t out_cap,
                          uint64_t* consumed, uint64_t* produced) {
    auto* r = static_cast<strm_zlib_t*>(state);
    uInt give_in = static_cast<uInt>(in_len < kZlibMaxChunk ? in_len : kZlibMaxChunk);
    uInt give_out = static_cast<uInt>(out_cap < kZlibMaxChunk ? out_cap : kZlibMaxChunk);
    r->z.next_in = const_cast<Bytef*>(in);
    r->z.avail_in = give_in;
    r->z.next_out = out;
    r->z.avail_out = give_out;
    int rc = inflate(&r->z, Z_NO_FLUSH);
    *consumed = give_in - r->z.avail_in;
    *produced = give_out - r->z.avail_out;
    switch (rc) {
        case Z_BUF_ERROR:
            return r->z.avail_out ? STRM_NEED_INPUT : STRM_OK;
        case Z_MEM_ERROR:
            return STRM_NO_MEMORY;
        case Z_DATA_ERROR:
            return STRM_DATA_ERROR;
        case Z_STREAM_ERROR:
        case Z_NEED_DICT:
            return STRM_STREAM_ERROR;
        default:
            return STRM_OK;
    }
}
