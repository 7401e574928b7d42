// Finding a 7-Zip signature header: at a given offset, behind a
// program's image (self-extractors), or behind an installer configuration
// block (";!@Install@!UTF-8!" ... ";!@InstallEnd@!") whose text may itself
// look like a signature.
#include <cstring>

#include "archives/sevenz/sevenz.h"
#include "archives/sevenz/sevenz_probe.h"
#include "util/file_search.h"
#include "util/pe_image.h"

const uint8_t sevenz_signature[SEVENZ_SIGNATURE_LEN] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};

namespace {

constexpr char kStartMarker[] = ";!@Install@!UTF-8!";
constexpr uint64_t kStartLen = 18;
constexpr char kEndMarker[] = ";!@InstallEnd@!";
constexpr uint64_t kEndLen = 15;
constexpr uint64_t kBlock = 1024;
constexpr uint64_t kSigSpan = SEVENZ_START_TEST_LEN;

bool signature_at(const uint8_t* p) { return sevenz_start_header_at(p, kSigSpan) != 0; }

bool marker_at(const uint8_t* p, const char* marker, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) {
        uint8_t a = p[i], b = static_cast<uint8_t>(marker[i]);
        if (a >= 'A' && a <= 'Z') a = static_cast<uint8_t>(a + 32);
        if (b >= 'A' && b <= 'Z') b = static_cast<uint8_t>(b + 32);
        if (a != b) return false;
    }
    return true;
}

bool scan_block(const uint8_t* buf, uint64_t n, uint64_t* at) {
    for (uint64_t i = 0; i + kSigSpan <= n; ++i)
        if (signature_at(buf + i)) {
            *at = i;
            return true;
        }
    return false;
}

}  // namespace

int sevenz_signature_at(const uint8_t* p, uint64_t rem) {
    return rem >= sizeof sevenz_signature && std::memcmp(p, sevenz_signature, sizeof sevenz_signature) == 0;
}

int sevenz_start_header_at(const uint8_t* p, uint64_t rem) {
    // The size's top bytes: the last two of the eight.
    return rem >= kSigSpan && sevenz_signature_at(p, rem) && p[kSigSpan - 2] == 0 && p[kSigSpan - 1] == 0;
}

ProbeAnswer sevenz_probe_at(const uint8_t* p, uint64_t rem) {
    const ProbeAnswer signature = probe_bytes(p, rem, 0, sevenz_signature, SEVENZ_SIGNATURE_LEN);
    if (signature != ProbeAnswer::Yes) return signature;
    if (rem < kSigSpan) return ProbeAnswer::NeedMore;
    return probe_answer(sevenz_start_header_at(p, rem));
}

ProbeKey sevenz_probe_key() { return probe_key_opens_with<sevenz_signature, 0>(); }

int sevenz_find_start(host_file_t* f, uint64_t base, uint64_t size, bool size_known, uint64_t* found_offset,
                      host_ctx_t* ctx) {
    if (!f || !ctx) return 0;
    uint8_t buf[kBlock];
    uint64_t n = arc_read_at(f, base, buf, kBlock, ctx);
    if (n < 2) return 0;
    if (pe_program_mark_at(buf, n)) {
        base = pe_overlay_offset(f, size, size_known, ctx);
        n = arc_read_at(f, base, buf, kBlock, ctx);
    }
    if (n < kSigSpan) return 0;

    enum { kSeek, kInBlock, kAfterBlock } state = kSeek;
    uint64_t block_end = 0;  // just behind the end marker
    for (uint64_t i = 0; i + kSigSpan <= n;) {
        if (state != kInBlock && signature_at(buf + i)) {
            if (found_offset) *found_offset = base + i;
            return 1;
        }
        if (state == kSeek && buf[i] == ';' && marker_at(buf + i, kStartMarker, kStartLen)) {
            state = kInBlock;
            i += kStartLen;
            continue;
        }
        if (state == kInBlock && buf[i] == ';' && i + kEndLen <= n && marker_at(buf + i, kEndMarker, kEndLen)) {
            state = kAfterBlock;
            i += kEndLen;
            block_end = i;
            continue;
        }
        ++i;
    }
    if (state == kSeek) return 0;
    if (state == kInBlock) {
        // The end marker lies beyond this block: search the file for it,
        // starting a little back so a marker cut by the block is found.
        const uint64_t cur = base + n;
        uint64_t end = 0;
        if (cur < 16 || file_search_from(f, cur - 16, kEndMarker, kEndLen, 0, &end, ctx) != 1) return 0;
        base = end + kEndLen;
    } else {
        // The signature may start in the block's last bytes, which the scan
        // above could not test whole.
        uint64_t untested = n - kSigSpan + 1;
        base += block_end > untested ? block_end : untested;
    }
    n = arc_read_at(f, base, buf, kBlock, ctx);
    if (n < kSigSpan) return 0;
    uint64_t at;
    if (!scan_block(buf, n, &at)) return 0;
    if (found_offset) *found_offset = base + at;
    return 1;
}

FileProbeAnswer sevenz_sfx_detect(host_file_t* f, uint64_t overlay, uint64_t size, bool size_known, host_ctx_t* ctx) {
    return file_probe_answer(sevenz_find_start(f, overlay, size, size_known, nullptr, ctx) == 1);
}
