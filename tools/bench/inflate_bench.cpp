// inflate_bench FILE...: compresses each file with zlib (raw deflate, level 6)
// and times zlib's inflate against our decoder on the same stream in memory.
// Prints one line per file: peer (zlib) time, our time, and zlib / ours,
// each the median of 5 runs. Exits 1 when a decode differs from the input.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "codecs/inflate.h"
#include "host/test_host.h"
#include "support/deflate_raw.h"

namespace {

using Clock = std::chrono::steady_clock;

// Both decoders write 256 KiB pieces into the same buffer, as an extractor would.
constexpr size_t kPiece = 256 * 1024;

bool zlib_once(const std::vector<uint8_t>& z, std::vector<uint8_t>& out, uint64_t* total) {
    z_stream s{};
    inflateInit2(&s, -15);
    s.next_in = const_cast<uint8_t*>(z.data());
    s.avail_in = static_cast<uInt>(z.size());
    int rc;
    *total = 0;
    do {
        s.next_out = out.data();
        s.avail_out = kPiece;
        rc = inflate(&s, Z_NO_FLUSH);
        *total += kPiece - s.avail_out;
    } while (rc == Z_OK);
    inflateEnd(&s);
    return rc == Z_STREAM_END;
}

// Our decode of z; each piece is also appended to *keep when one is given.
bool ours_once(inflate_t* st, const std::vector<uint8_t>& z, std::vector<uint8_t>& out, uint64_t* total,
               std::vector<uint8_t>* keep = nullptr) {
    inflate_reset(st, InflateVariant::Deflate);
    size_t pos = 0;
    *total = 0;
    for (;;) {
        size_t used = 0, got = 0;
        InflateStatus rc = inflate_run(st, z.data() + pos, z.size() - pos, &used, out.data(), kPiece, &got);
        pos += used;
        *total += got;
        if (keep) keep->insert(keep->end(), out.begin(), out.begin() + got);
        if (rc == InflateStatus::Done) return true;
        if (rc == InflateStatus::Error || (rc == InflateStatus::NeedsInput && pos == z.size())) return false;
    }
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    ulmhost::TestHost host;
    host_ctx_t ctx{};
    if (host_ctx_init(&ctx, host.core(), host.handle()) != 0) return 2;
    inflate_t* st = inflate_create(&ctx);
    int bad = 0;
    std::vector<uint8_t> out(kPiece);
    for (int i = 1; i < argc; ++i) {
        std::ifstream f(argv[i], std::ios::binary);
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(f)), {});
        std::vector<uint8_t> z = ulmtest::deflate_raw(data, 6);
        // Check once that ours decodes the stream to the input.
        std::vector<uint8_t> all;
        uint64_t total = 0;
        if (!ours_once(st, z, out, &total, &all) || all != data) {
            std::printf("%s: MISMATCH\n", argv[i]);
            bad = 1;
            continue;
        }
        std::vector<double> tz, to;
        for (int r = 0; r < 5; ++r) {
            auto t0 = Clock::now();
            zlib_once(z, out, &total);
            auto t1 = Clock::now();
            ours_once(st, z, out, &total);
            auto t2 = Clock::now();
            tz.push_back(std::chrono::duration<double>(t1 - t0).count());
            to.push_back(std::chrono::duration<double>(t2 - t1).count());
        }
        double a = median(tz), b = median(to);
        std::printf("%-40s %7.1f MB -> %6.1f MB  zlib %7.4fs  ours %7.4fs  ratio %5.2f\n", argv[i],
                    data.size() / 1e6, z.size() / 1e6, a, b, a / b);
    }
    inflate_destroy(st, &ctx);
    return bad;
}
