// Raw deflate streams (no zlib or gzip wrapper) made with zlib, for the tests
// and benchmarks that need compressed inputs. No gtest here: the benchmark
// programs use it too.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <vector>

namespace ulmtest {

// `in` deflated in one call with a 32 KiB window; empty when zlib refuses the
// parameters or does not finish the stream (a finished stream is never empty).
inline std::vector<uint8_t> deflate_raw(const std::vector<uint8_t>& in, int level = 6, int mem_level = 8,
                                        int strategy = Z_DEFAULT_STRATEGY) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, mem_level, strategy) != Z_OK) return {};
    std::vector<uint8_t> out(deflateBound(&z, in.size()) + 16);
    z.next_in = const_cast<uint8_t*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) out.clear();
    return out;
}

}  // namespace ulmtest
