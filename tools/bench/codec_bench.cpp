// codec_bench FILE...: times decoders in memory, each the median of 11 runs
// taken in turn, and prints MB/s of output:
//   - LZX and XPRESS on the WIM framing: each file cut into 32 KiB chunks,
//     each chunk compressed on its own by wimlib's compressors (libwim.so.15,
//     opened at run time; without it these lines are left out), then decoded
//     by ours as the WIM reader does (a reset per chunk), by ours with the
//     plain build of the fast loop (as on a processor without BMI2; the
//     same build where the processor has no BMI2), and by wimlib's own
//     decompressors, the peer;
//   - base64: the file as base64 text in lines of 76 symbols and CR LF,
//     decoded in 64 KiB pieces as the Base64 file and MIME readers do.
// Exits 1 when a decode differs from the input.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#if __has_include("codecs/base64.h")
#include "codecs/base64.h"
#else
#include "util/base64.h"
#endif
#include "codecs/lzx.h"
#include "codecs/xpress/xpress.h"
#include "host/test_host.h"

namespace {

// The test host, its context ready.
struct Host {
    ulmhost::TestHost host;
    host_ctx_t c{};
    bool ok = host_ctx_init(&c, host.core(), host.handle()) == 0;
    host_ctx_t* ctx() { return &c; }
};

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 11;
constexpr size_t kChunk = 32768;

// The few entry points of wimlib's compression API this bench calls.
struct Wimlib {
    int (*create_compressor)(int, size_t, unsigned, void**) = nullptr;
    size_t (*compress)(const void*, size_t, void*, size_t, void*) = nullptr;
    int (*create_decompressor)(int, size_t, void**) = nullptr;
    int (*decompress)(const void*, size_t, void*, size_t, void*) = nullptr;
    bool load() {
        void* h = dlopen("libwim.so.15", RTLD_NOW);
        if (!h) return false;
        create_compressor = reinterpret_cast<decltype(create_compressor)>(dlsym(h, "wimlib_create_compressor"));
        compress = reinterpret_cast<decltype(compress)>(dlsym(h, "wimlib_compress"));
        create_decompressor = reinterpret_cast<decltype(create_decompressor)>(dlsym(h, "wimlib_create_decompressor"));
        decompress = reinterpret_cast<decltype(decompress)>(dlsym(h, "wimlib_decompress"));
        return create_compressor && compress && create_decompressor && decompress;
    }
};
enum { kWimXpress = 1, kWimLzx = 2 };

struct Chunk {
    std::vector<uint8_t> packed;
    size_t offset, size;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Times each decoder kRuns times, taking them in turn; prints MB/s.
template <class... F>
bool race(const char* what, size_t bytes, const char* const* names, F... decoders) {
    std::vector<double> t[sizeof...(F)];
    bool ok = true;
    for (int r = 0; r < kRuns; ++r) {
        size_t i = 0;
        (
            [&](auto& d) {
                const auto a = Clock::now();
                ok &= d();
                t[i++].push_back(std::chrono::duration<double>(Clock::now() - a).count());
            }(decoders),
            ...);
    }
    std::printf("%-8s", what);
    for (size_t i = 0; i < sizeof...(F); ++i) std::printf("  %s %8.1f MB/s", names[i], bytes / median(t[i]) / 1e6);
    if (sizeof...(F) >= 2)
        std::printf("  ours/peer time %.2f", median(t[0]) / median(t[sizeof...(F) - 1]));
    std::printf("%s\n", ok ? "" : "  WRONG OUTPUT");
    return ok;
}

bool bench_wim(const Wimlib& w, int type, const std::vector<uint8_t>& data) {
    void* comp = nullptr;
    void* decomp = nullptr;
    if (w.create_compressor(type, kChunk, 50, &comp) || w.create_decompressor(type, kChunk, &decomp)) return false;
    std::vector<Chunk> chunks;
    size_t packed_bytes = 0, plain_bytes = 0;
    for (size_t off = 0; off < data.size(); off += kChunk) {
        const size_t n = std::min(kChunk, data.size() - off);
        std::vector<uint8_t> out(n);
        const size_t m = w.compress(data.data() + off, n, out.data(), n - 1, comp);
        if (m == 0) continue;  // stored as is in a WIM
        out.resize(m);
        chunks.push_back({out, off, n});
        packed_bytes += m;
        plain_bytes += n;
    }
    if (chunks.empty()) return true;

    // Our decoder made from a context that takes the BMI2 build where the
    // processor has it, and from one that takes the plain build.
    struct Ours {
        Host dh;
        lzx_state_t* lzx = nullptr;
        xpress_state_t* xp = nullptr;
        win_t window{};
        bool make(int type, bool plain) {
            if (!dh.ok) return false;
            dh.ctx()->no_bmi2 = plain;
            if (type == kWimXpress) return xpress_create(&xp, dh.ctx()) == PumpStatus::Ok;
            if (lzx_create(&lzx, 15, LZX_MODE_WIM, dh.ctx()) != PumpStatus::Ok ||
                win_init(&window, 2u << 20, dh.ctx()))
                return false;
            lzx->window = &window;
            return true;
        }
        ~Ours() {
            if (lzx) lzx_free(lzx, dh.ctx());
            if (xp) xpress_free(xp, dh.ctx());
            if (win_free(&window, dh.ctx())) std::printf("window not freed\n");
        }
    } chosen, plain;
    if (!chosen.make(type, false) || !plain.make(type, true)) return false;
    std::vector<uint8_t> out(kChunk);
    auto decode = [&](Ours& o) {
        lzx_state_t* lzx = o.lzx;
        xpress_state_t* xp = o.xp;
        for (const Chunk& c : chunks) {
            if (lzx) {
                lzx_reset(lzx);
                lzx->in_start = lzx->in_cursor = c.packed.data();
                lzx->in_end = c.packed.data() + c.packed.size();
                if (lzx_decode(lzx, static_cast<uint32_t>(c.size)) != PumpStatus::Ok) return false;
                std::memcpy(out.data(), lzx->frame, c.size);
            } else {
                if (xpress_reset(xp, o.dh.ctx()) != PumpStatus::Ok) return false;
                xp->in = c.packed.data();
                xp->in_left = c.packed.size();
                xp->out = out.data();
                xp->out_left = c.size;
                if (xpress_decode(xp) != PumpStatus::Ok) return false;
            }
            if (std::memcmp(out.data(), data.data() + c.offset, c.size) != 0) return false;
        }
        return true;
    };
    auto ours = [&] { return decode(chosen); };
    auto ours_plain = [&] { return decode(plain); };
    auto peer = [&] {
        for (const Chunk& c : chunks) {
            if (w.decompress(c.packed.data(), c.packed.size(), out.data(), c.size, decomp)) return false;
            if (std::memcmp(out.data(), data.data() + c.offset, c.size) != 0) return false;
        }
        return true;
    };
    const char* names[] = {"ours", "plain", "wimlib"};
    char what[32];
    std::snprintf(what, sizeof what, "%s", type == kWimLzx ? "lzx" : "xpress");
    std::printf("(%zu chunks, %.1f%% of %zu bytes) ", chunks.size(), 100.0 * packed_bytes / plain_bytes, plain_bytes);
    return race(what, plain_bytes, names, ours, ours_plain, peer);
}

std::vector<uint8_t> base64_lines(const std::vector<uint8_t>& data) {
    static const char* al = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<uint8_t> t;
    t.reserve(data.size() / 3 * 4 + data.size() / 57 * 2 + 8);
    size_t line = 0;
    for (size_t i = 0; i < data.size(); i += 3) {
        const size_t k = std::min<size_t>(3, data.size() - i);
        uint32_t v = uint32_t(data[i]) << 16 | (k > 1 ? uint32_t(data[i + 1]) << 8 : 0) | (k > 2 ? data[i + 2] : 0);
        t.push_back(al[v >> 18]);
        t.push_back(al[v >> 12 & 63]);
        t.push_back(k > 1 ? al[v >> 6 & 63] : '=');
        t.push_back(k > 2 ? al[v & 63] : '=');
        if ((line += 4) == 76) {
            t.push_back('\r');
            t.push_back('\n');
            line = 0;
        }
    }
    return t;
}

bool bench_base64(const std::vector<uint8_t>& data) {
    const std::vector<uint8_t> text = base64_lines(data);
    Host dh;
    if (!dh.ok) return false;
    std::vector<uint8_t> out(data.size() + 8);
    auto ours = [&] {
        b64_stream_t* s = nullptr;
        if (b64_create(&s, dh.ctx()) != PumpStatus::Ok) return false;
        s->next_out = out.data();
        s->avail_out = out.size();
        PumpStatus rc = PumpStatus::Ok;
        for (size_t at = 0; at < text.size() && rc != PumpStatus::End; at += 65536) {
            s->next_in = text.data() + at;
            s->avail_in = std::min<size_t>(65536, text.size() - at);
            rc = b64_decode(s);
        }
        const bool ok = s->total_out == data.size() && std::memcmp(out.data(), data.data(), data.size()) == 0;
        b64_free(s, dh.ctx());
        return ok;
    };
    const char* names[] = {"ours"};
    return race("base64", data.size(), names, ours);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: codec_bench FILE...\n");
        return 2;
    }
    Wimlib w;
    const bool have_wimlib = w.load();
    if (!have_wimlib) std::printf("libwim.so.15 not found: the LZX and XPRESS lines are left out\n");
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        std::ifstream f(argv[i], std::ios::binary);
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        std::printf("%s: %zu bytes\n", argv[i], data.size());
        if (data.empty()) continue;
        if (have_wimlib) ok &= bench_wim(w, kWimLzx, data) && bench_wim(w, kWimXpress, data);
        ok &= bench_base64(data);
    }
    return ok ? 0 : 1;
}
