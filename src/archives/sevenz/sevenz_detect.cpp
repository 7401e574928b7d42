// Finding a 7-Zip signature header: at the current position, behind a
// program's image (self-extractors), or behind an installer configuration
// block (";!@Install@!UTF-8!" ... ";!@InstallEnd@!") whose text may itself
// look like a signature.
#include <cstring>

#include "archives/sevenz/sevenz.h"
#include "core/probes.h"
#include "util/le.h"

namespace {

constexpr char kStartMarker[] = ";!@Install@!UTF-8!";
constexpr uint64_t kStartLen = 18;
constexpr char kEndMarker[] = ";!@InstallEnd@!";
constexpr uint64_t kEndLen = 15;
constexpr uint64_t kBlock = 1024;
constexpr uint64_t kSigSpan = 28;  // the magic, and the zero top bytes of the header size at 26 and 27

bool signature_at(const uint8_t* p) {
    return std::memcmp(p, SEVENZ_SIGNATURE, 6) == 0 && p[26] == 0 && p[27] == 0;
}

bool marker_at(const uint8_t* p, const char* marker, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) {
        uint8_t a = p[i], b = static_cast<uint8_t>(marker[i]);
        if (a >= 'A' && a <= 'Z') a = static_cast<uint8_t>(a + 32);
        if (b >= 'A' && b <= 'Z') b = static_cast<uint8_t>(b + 32);
        if (a != b) return false;
    }
    return true;
}

// The overlay offset of a program file: for a PE image the furthest end of a
// section's raw data below the file's size, for a DOS image the end of its
// pages; 0 when there is none.
int64_t program_overlay(host_file_t* f, host_ctx_t* ctx) {
    int64_t size = host_fsize(f, ctx);
    uint8_t dos[64];
    if (size <= 0 || host_fseek(f, 0, 0, ctx) != 0 || host_fread(dos, 1, 64, f, ctx) != 64) return 0;
    auto dos_overlay = [&]() -> int64_t {
        uint32_t pages = rd_u16le(dos + 4), last = rd_u16le(dos + 2);
        if (pages == 0 || rd_u16le(dos + 10) > rd_u16le(dos + 12)) return 0;
        return int64_t(pages - 1) * 512 + last;
    };
    uint32_t lfanew = rd_u32le(dos + 60);
    uint8_t pe[264];
    if (host_fseek(f, lfanew, 0, ctx) != 0 || host_fread(pe, 1, 248, f, ctx) != 248) {
        uint32_t par = rd_u16le(dos + 8);
        return par >= 1 && par <= 3 ? dos_overlay() : 0;
    }
    uint32_t magic = rd_u16le(pe + 24);
    if (std::memcmp(pe, "PE\0\0", 4) != 0 || (magic != 0x10B && magic != 0x20B)) {
        uint32_t par = rd_u16le(dos + 8);
        return par >= 1 && par <= 3 ? dos_overlay() : 0;
    }
    uint32_t sections = rd_u16le(pe + 6);
    uint64_t table = uint64_t(lfanew) + 24 + rd_u16le(pe + 20);
    if (sections == 0 || sections > 128 || host_fseek(f, static_cast<int64_t>(table), 0, ctx) != 0) return 0;
    int64_t best = 0;
    for (uint32_t s = 0; s < sections; ++s) {
        uint8_t sh[40];
        if (host_fread(sh, 1, 40, f, ctx) != 40) return 0;
        uint64_t end = uint64_t(rd_u32le(sh + 20)) + rd_u32le(sh + 16);
        if (end < static_cast<uint64_t>(size) && static_cast<int64_t>(end) > best) best = static_cast<int64_t>(end);
    }
    return best;
}

// The first occurrence of a pattern at or after the current position, in
// windows of 1024 bytes that overlap by the pattern's length; -1 for none.
int64_t find_forward(host_file_t* f, const char* pattern, uint64_t n, host_ctx_t* ctx) {
    uint8_t buf[kBlock];
    int64_t at = host_ftell(f, ctx);
    if (at < 0) return -1;
    for (;;) {
        if (host_fseek(f, at, 0, ctx) != 0) return -1;
        uint64_t got = host_fread(buf, 1, kBlock, f, ctx);
        if (got < n) return -1;
        for (uint64_t i = 0; i + n <= got; ++i)
            if (std::memcmp(buf + i, pattern, n) == 0) return at + static_cast<int64_t>(i);
        if (got < kBlock) return -1;
        at += static_cast<int64_t>(kBlock - n + 1);
    }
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

int sevenz_detect(host_file_t* f, int64_t* found_offset, host_ctx_t* ctx) {
    if (!f || !ctx) return 0;
    uint8_t buf[kBlock];
    int64_t base = host_ftell(f, ctx);
    if (base < 0) return 0;
    uint64_t n = host_fread(buf, 1, kBlock, f, ctx);
    if (n < 2) return 0;
    if ((buf[0] == 'M' && buf[1] == 'Z') || (buf[0] == 'Z' && buf[1] == 'M') || (buf[0] == 'A' && buf[1] == '$')) {
        base = program_overlay(f, ctx);
        if (host_fseek(f, base, 0, ctx) != 0) return 0;
        n = host_fread(buf, 1, kBlock, f, ctx);
    }
    if (n < kSigSpan) return 0;

    enum { kSeek, kInBlock, kAfterBlock } state = kSeek;
    uint64_t block_end = 0;  // just behind the end marker
    for (uint64_t i = 0; i + kSigSpan <= n;) {
        if (state != kInBlock && signature_at(buf + i)) {
            if (found_offset) *found_offset = base + static_cast<int64_t>(i);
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
        int64_t cur = host_ftell(f, ctx);
        if (cur < 16 || host_fseek(f, cur - 16, 0, ctx) != 0) return 0;
        int64_t end = find_forward(f, kEndMarker, kEndLen, ctx);
        if (end < 0) return 0;
        base = end + static_cast<int64_t>(kEndLen);
    } else {
        // The signature may start in the block's last bytes, which the scan
        // above could not test whole.
        uint64_t untested = n - kSigSpan + 1;
        base += static_cast<int64_t>(block_end > untested ? block_end : untested);
    }
    if (host_fseek(f, base, 0, ctx) != 0) return 0;
    n = host_fread(buf, 1, kBlock, f, ctx);
    if (n < kSigSpan) return 0;
    uint64_t at;
    if (!scan_block(buf, n, &at)) return 0;
    if (found_offset) *found_offset = base + static_cast<int64_t>(at);
    return 1;
}
