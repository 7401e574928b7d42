// inflate_bench FILE...: compresses each file with zlib (raw deflate, level 6)
// and times three decoders on the same stream in memory, each the median of 11
// runs taken in turn: zlib's inflate and ours writing 256 KiB pieces into one buffer, as an
// extractor does, libdeflate decoding the whole stream into a buffer of the
// whole size (the only way it decodes), and ours once more the same way.
// Prints per file: the zlib and our times with zlib / ours (as this bench
// always has), then libdeflate's time and ours over libdeflate (below 1: we
// are faster), then each decoder's speed in MB/s of output. Exits 1 when a
// decode differs from the input.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#ifdef ULM_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include "codecs/inflate/inflate.h"
#include "host/test_host.h"
#include "support/deflate_raw.h"

namespace {

using Clock = std::chrono::steady_clock;

// zlib and ours write 256 KiB pieces into the same buffer, as an extractor would.
constexpr size_t kPiece = 256 * 1024;
// Runs of each decoder, taken in turn so that all see the same moments of a
// shared machine; the median is reported.
constexpr int kRuns = 11;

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

// Our decode of z in pieces of `piece` bytes written at the start of out (or,
// with `advance`, one after the other); each piece is also appended to *keep
// when one is given.
bool ours_once(inflate_t* st, const std::vector<uint8_t>& z, std::vector<uint8_t>& out, size_t piece, bool advance,
               uint64_t* total, std::vector<uint8_t>* keep = nullptr) {
    inflate_reset(st, InflateVariant::Deflate);
    size_t pos = 0;
    *total = 0;
    for (;;) {
        size_t used = 0, got = 0;
        uint8_t* to = advance ? out.data() + *total : out.data();
        size_t cap = advance ? std::min(piece, out.size() - *total) : piece;
        PumpSpan span{z.data() + pos, z.size() - pos, to, cap, 0, 0};
        PumpStatus rc = inflate_run(st, &span);
        used = span.used;
        got = span.made;
        pos += used;
        if (keep) keep->insert(keep->end(), to, to + got);
        *total += got;
        if (rc == PumpStatus::End) return true;
        if (rc == PumpStatus::BadData || (rc == PumpStatus::NeedsInput && pos == z.size())) return false;
        if (rc == PumpStatus::NeedsOutput && advance && *total == out.size()) return false;
    }
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <typename F>
double timed(F&& f) {
    auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    ulmhost::TestHost host;
    host_ctx_t ctx{};
    if (host_ctx_init(&ctx, host.core(), host.handle()) != 0) return 2;
    inflate_t* st = inflate_create(&ctx);
#ifdef ULM_HAVE_LIBDEFLATE
    libdeflate_decompressor* ld = libdeflate_alloc_decompressor();
#endif
    int bad = 0;
    std::vector<uint8_t> out(kPiece);
    for (int i = 1; i < argc; ++i) {
        std::ifstream f(argv[i], std::ios::binary);
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(f)), {});
        std::vector<uint8_t> z = ulmtest::deflate_raw(data, 6);
        std::vector<uint8_t> whole(data.size());
        // Check once that every decoder gives back the input.
        std::vector<uint8_t> all;
        uint64_t total = 0;
        bool ok = ours_once(st, z, out, kPiece, false, &total, &all) && all == data;
        ok = ok && ours_once(st, z, whole, whole.size(), true, &total) && whole == data;
#ifdef ULM_HAVE_LIBDEFLATE
        size_t ld_got = 0;
        std::fill(whole.begin(), whole.end(), 0);
        ok = ok &&
             libdeflate_deflate_decompress(ld, z.data(), z.size(), whole.data(), whole.size(), &ld_got) ==
                 LIBDEFLATE_SUCCESS &&
             whole == data;
#endif
        if (!ok) {
            std::printf("%s: MISMATCH\n", argv[i]);
            bad = 1;
            continue;
        }
        std::vector<double> tz, to, tl, tw;
        for (int r = 0; r < kRuns; ++r) {
            tz.push_back(timed([&] { zlib_once(z, out, &total); }));
#ifdef ULM_HAVE_LIBDEFLATE
            tl.push_back(timed([&] {
                libdeflate_deflate_decompress(ld, z.data(), z.size(), whole.data(), whole.size(), &ld_got);
            }));
#endif
            to.push_back(timed([&] { ours_once(st, z, out, kPiece, false, &total); }));
            tw.push_back(timed([&] { ours_once(st, z, whole, whole.size(), true, &total); }));
        }
        double a = median(tz), b = median(to), w = median(tw);
        double mb = data.size() / 1e6;
        std::printf("%-40s %7.1f MB -> %6.1f MB  zlib %7.4fs  ours %7.4fs  ratio %5.2f\n", argv[i], mb,
                    z.size() / 1e6, a, b, a / b);
#ifdef ULM_HAVE_LIBDEFLATE
        double l = median(tl);
        std::printf("  libdeflate %7.4fs  ours/libdeflate %5.2f  whole buffer: ours %7.4fs  ours/libdeflate %5.2f\n",
                    l, b / l, w, w / l);
        std::printf("  MB/s: zlib %6.0f  libdeflate %6.0f  ours %6.0f  ours whole buffer %6.0f\n", mb / a, mb / l,
                    mb / b, mb / w);
#else
        std::printf("  libdeflate: not built  whole buffer: ours %7.4fs\n", w);
        std::printf("  MB/s: zlib %6.0f  ours %6.0f  ours whole buffer %6.0f\n", mb / a, mb / b, mb / w);
#endif
    }
#ifdef ULM_HAVE_LIBDEFLATE
    libdeflate_free_decompressor(ld);
#endif
    inflate_free(st, &ctx);
    return bad;
}
