// The digests a XAR archive stores: of its compressed TOC, and of each
// file's stored and decoded bytes (xar.h). SHA-1 and MD5 are verified.
#include <cstring>

#include "archives/xar/xar.h"
#include "core/input.h"
#include "util/hex.h"

namespace {

// Checks stored digests against hashes computed while data streams past. A hasher is initialised
// for one algorithm, fed piece by piece, then matched once against a digest parsed from hex text
// or, for the TOC, read raw from the heap. A digest size of 0 marks an algorithm that is not
// verified, and such digests pass.
constexpr uint32_t kSha1Size = 20;
constexpr uint32_t kMd5Size = 16;

}  // namespace

uint32_t xar_digest_size(int32_t alg) {
    switch (alg) {
        case XAR_CKSUM_SHA1: return kSha1Size;
        case XAR_CKSUM_MD5: return kMd5Size;
        default: return 0;
    }
}

int32_t xar_style_alg(const char* style) {
    if (std::strcmp(style, "sha1") == 0) return XAR_CKSUM_SHA1;
    if (std::strcmp(style, "md5") == 0) return XAR_CKSUM_MD5;
    return XAR_CKSUM_OTHER;
}

// An unverified algorithm keeps its code and a zeroed value, so it matches later; bad hex becomes
// XAR_CKSUM_UNREADABLE, which never matches. SHA-1 needs exactly 40 digits, MD5 32.
void xar_parse_digest(xar_digest_t* d, int32_t alg, const char* text, uint32_t len) {
    std::memset(d, 0, sizeof *d);
    d->alg = alg;
    const uint32_t size = xar_digest_size(alg);
    if (!size) return;
    if (len != 2 * size) {
        d->alg = XAR_CKSUM_UNREADABLE;
        return;
    }
    for (uint32_t i = 0; i < size; ++i) {
        const int hi = hex_digit_value(text[2 * i]), lo = hex_digit_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            d->alg = XAR_CKSUM_UNREADABLE;
            return;
        }
        d->value[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
}

void xar_hash_init(xar_hasher_t* h, int32_t alg) {
    h->alg = alg;
    if (alg == XAR_CKSUM_SHA1) sha1_init(&h->sha1);
    if (alg == XAR_CKSUM_MD5) md5_init(&h->md5);
}

void xar_hash_update(xar_hasher_t* h, const uint8_t* p, uint64_t n) {
    // One update covers less than 4 GiB: the pieces fed are far smaller,
    // but a caller's larger piece is split.
    while (n) {
        // Pieces are capped at 1 GiB: 2.5 GiB goes in as 1, 1 and 0.5.
        const uint32_t k = n < (1u << 30) ? static_cast<uint32_t>(n) : (1u << 30);
        if (h->alg == XAR_CKSUM_SHA1) sha1_update(&h->sha1, p, k);
        if (h->alg == XAR_CKSUM_MD5) md5_update(&h->md5, p, k);
        p += k;
        n -= k;
    }
}

bool xar_hash_matches(xar_hasher_t* h, const xar_digest_t* want) {
    // Must precede the size test: an unreadable digest also has size 0 and would pass there.
    if (want->alg == XAR_CKSUM_UNREADABLE) return false;
    const uint32_t size = xar_digest_size(want->alg);
    if (!size) return true;
    if (h->alg != want->alg) return false;
    uint8_t got[XAR_DIGEST_MAX];
    // Finalising ends the running hash, so a hasher can be matched only once.
    if (h->alg == XAR_CKSUM_SHA1) sha1_final(got, &h->sha1);
    if (h->alg == XAR_CKSUM_MD5) md5_final(got, &h->md5);
    return std::memcmp(got, want->value, size) == 0;
}

int xar_check_toc(xar_state_t* st, host_file_t* f, host_ctx_t* ctx) {
    const int32_t alg = static_cast<int32_t>(st->checksum_alg);
    const uint32_t size = xar_digest_size(alg);
    if (!size) return ARCERR_OK;
    // The last test keeps the sum below from wrapping. xar_open turns this error into
    // ARCERR_UNEXPECTED_EOF when the heap runs past the known file size.
    if (!st->toc_digest_placed || st->toc_digest_size != size || st->toc_digest_at > UINT64_MAX - st->heap_start)
        return ARCERR_BAD_HEADER;
    const uint64_t digest_at = st->heap_start + st->toc_digest_at;
    xar_digest_t want{};
    want.alg = alg;
    if (!arc_read_exact(f, digest_at, want.value, size, ctx)) return ARCERR_BAD_HEADER;
    return xar_hash_matches(&st->toc_hash, &want) ? ARCERR_OK : ARCERR_HEADER_CRC;
}
