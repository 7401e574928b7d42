/*
 * Maps a path's suffix to a number through a constant table, and folds bytes into a hash the
 * caller carries along.
 */
#include "host/drive_common.h"

#include <cstring>

#include "core/stream.h"

namespace ulmhost {

uint32_t stream_method_of(const std::string& path) {
    static const struct {
        const char* ext;
        uint32_t method;
    } kByExtension[] = {
        {".br", STRM_METHOD_BROTLI}, {".zlib", STRM_METHOD_ZLIB},   {".deflate", STRM_METHOD_DEFLATE},
        {".gz", STRM_METHOD_GZIP},   {".b64", STRM_METHOD_BASE64}, {".bin", STRM_METHOD_COPY},
        {".lzma", STRM_METHOD_LZMA},
    };
    for (const auto& e : kByExtension) {
        const size_t n = std::strlen(e.ext);
        // Strictly longer, so a bare ".gz" gives 0; case counts, so "a.GZ" does too.
        if (path.size() > n && path.compare(path.size() - n, n, e.ext) == 0) return e.method;
    }
    return 0;
}

uint64_t fnv1a(const uint8_t* p, size_t n, uint64_t h) {
    // The product wraps modulo 2^64; with n 0, h comes back unchanged.
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}

}  // namespace ulmhost
