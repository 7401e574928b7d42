#include "util/crc.h"

#include <array>

#include "util/cpu_x86.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define ULM_CRC_CLMUL 1
#endif

namespace {

template <class T, T Poly>
constexpr std::array<T, 256> make_table() {
    std::array<T, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        T c = static_cast<T>(i);
        for (int k = 0; k < 8; ++k) c = (c & 1) ? static_cast<T>((c >> 1) ^ Poly) : static_cast<T>(c >> 1);
        t[i] = c;
    }
    return t;
}

// Slicing by eight: eight tables let the loop fold eight bytes per step.
template <class T, T Poly>
constexpr std::array<std::array<T, 256>, 8> make_slices() {
    std::array<std::array<T, 256>, 8> s{};
    s[0] = make_table<T, Poly>();
    for (int k = 1; k < 8; ++k)
        for (int i = 0; i < 256; ++i) s[k][i] = (s[k - 1][i] >> 8) ^ s[0][s[k - 1][i] & 0xFF];
    return s;
}

constexpr auto kCrc32 = make_slices<uint32_t, 0xEDB88320u>();
constexpr auto kCrc64 = make_slices<uint64_t, 0xC96C5795D7870F42ull>();
constexpr auto kCrc16 = make_table<uint16_t, 0xA001>();
static_assert(kCrc32[0][1] == 0x77073096u && kCrc32[0][255] == 0x2D02EF8Du);
static_assert(kCrc64[0][1] == 0xB32E4CBE03A75F6Full);
static_assert(kCrc16[1] == 0xC0C1);

}  // namespace

namespace {

uint32_t crc32_slices(uint32_t crc, const uint8_t* p, uint64_t len) {
    while (len >= 8) {
        uint32_t lo = crc ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
        crc = kCrc32[7][lo & 0xFF] ^ kCrc32[6][(lo >> 8) & 0xFF] ^ kCrc32[5][(lo >> 16) & 0xFF] ^
              kCrc32[4][lo >> 24] ^ kCrc32[3][p[4]] ^ kCrc32[2][p[5]] ^ kCrc32[1][p[6]] ^ kCrc32[0][p[7]];
        p += 8;
        len -= 8;
    }
    while (len--) crc = kCrc32[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return crc;
}

uint64_t crc64_slices(uint64_t crc, const uint8_t* p, uint64_t len) {
    while (len >= 8) {
        uint64_t v = crc;
        for (int i = 0; i < 8; ++i) v ^= uint64_t(p[i]) << (8 * i);
        crc = kCrc64[7][v & 0xFF] ^ kCrc64[6][(v >> 8) & 0xFF] ^ kCrc64[5][(v >> 16) & 0xFF] ^
              kCrc64[4][(v >> 24) & 0xFF] ^ kCrc64[3][(v >> 32) & 0xFF] ^ kCrc64[2][(v >> 40) & 0xFF] ^
              kCrc64[1][(v >> 48) & 0xFF] ^ kCrc64[0][v >> 56];
        p += 8;
        len -= 8;
    }
    while (len--) crc = kCrc64[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return crc;
}

#ifdef ULM_CRC_CLMUL
// Folding by carry-less multiplication, sixteen bytes at a time: a block
// times x^n mod P stands for the block n bits further on, so four running
// blocks each take the block 64 bytes ahead of them, and at the end they fold
// into one. A CRC that starts from zero is unchanged by leading zero bytes,
// so the CRC of that last block alone is the CRC of everything folded into
// it (the register taken in is XORed into the first bytes, as the table loop
// does). The data sits in the registers bit-reflected, the low quadword the
// earlier one, so each constant is x^n mod P reflected and shifted up by one:
// n = 512 + 32 for the low quadword and 512 - 32 for the high one when
// folding four blocks ahead, 128 + 32 and 128 - 32 for one.
constexpr uint64_t fold_constant(unsigned n) {
    uint64_t r = 1;  // x^n mod P, P = 0x104C11DB7 (the unreflected polynomial)
    for (unsigned i = 0; i < n; ++i) {
        r <<= 1;
        if (r & (1ull << 32)) r ^= 0x104C11DB7ull;
    }
    uint64_t reflected = 0;
    for (int b = 0; b < 32; ++b)
        if (r & (1ull << b)) reflected |= 1ull << (31 - b);
    return reflected << 1;
}
constexpr uint64_t kFold4Low = fold_constant(4 * 128 + 32), kFold4High = fold_constant(4 * 128 - 32);
constexpr uint64_t kFold1Low = fold_constant(128 + 32), kFold1High = fold_constant(128 - 32);
static_assert(kFold4Low == 0x154442BD4ull && kFold4High == 0x1C6E41596ull);
static_assert(kFold1Low == 0x1751997D0ull && kFold1High == 0x0CCAA009Eull);

// Only these functions are built for the instruction (the target
// attribute); crc32_update calls them only where the processor has it.
#define ULM_CLMUL_TARGET __attribute__((target("pclmul,sse2")))

ULM_CLMUL_TARGET inline __m128i fold(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

ULM_CLMUL_TARGET inline __m128i load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Runs of 64 bytes (runs >= 1) folded into their last 16 bytes, with the
// register taken in XORed into the first (crc, in the low bytes): the
// constants fold four blocks ahead (k4) and one (k1), each as (high, low).
ULM_CLMUL_TARGET void fold_runs(const uint8_t* p, uint64_t runs, __m128i crc, uint64_t k4_high, uint64_t k4_low,
                                uint64_t k1_high, uint64_t k1_low, uint8_t last[16]) {
    __m128i x0 = _mm_xor_si128(load(p), crc);
    __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
    const __m128i k4 = _mm_set_epi64x(static_cast<long long>(k4_high), static_cast<long long>(k4_low));
    for (; --runs;) {
        p += 64;
        x0 = _mm_xor_si128(fold(x0, k4), load(p));
        x1 = _mm_xor_si128(fold(x1, k4), load(p + 16));
        x2 = _mm_xor_si128(fold(x2, k4), load(p + 32));
        x3 = _mm_xor_si128(fold(x3, k4), load(p + 48));
    }
    const __m128i k1 = _mm_set_epi64x(static_cast<long long>(k1_high), static_cast<long long>(k1_low));
    __m128i x = _mm_xor_si128(fold(x0, k1), x1);
    x = _mm_xor_si128(fold(x, k1), x2);
    x = _mm_xor_si128(fold(x, k1), x3);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(last), x);
}

// The CRC over runs of 64 bytes (runs >= 1).
ULM_CLMUL_TARGET uint32_t crc32_clmul(uint32_t crc, const uint8_t* p, uint64_t runs) {
    uint8_t last[16];
    fold_runs(p, runs, _mm_cvtsi32_si128(static_cast<int>(crc)), kFold4High, kFold4Low, kFold1High, kFold1Low, last);
    return crc32_slices(0, last, 16);
}

// The same folding for CRC-64 (ECMA-182, reflected, as xz uses it). The
// register is as wide as a quadword, so a constant is x^n mod P reflected
// as it stands, for n one less than the distance it carries a quadword: the
// carry-less product of two reflected quadwords comes out one place up.
// The low quadword (the earlier bits) goes 64 bits further than the high.
constexpr uint64_t fold64_constant(unsigned n) {
    uint64_t r = 1;  // x^n mod P, P = x^64 + 0x42F0E1EBA9EA3693 (unreflected)
    for (unsigned i = 0; i < n; ++i) r = (r << 1) ^ (r >> 63 ? 0x42F0E1EBA9EA3693ull : 0);
    uint64_t reflected = 0;
    for (int b = 0; b < 64; ++b)
        if (r & (1ull << b)) reflected |= 1ull << (63 - b);
    return reflected;
}
constexpr uint64_t kFold64x4Low = fold64_constant(4 * 128 + 63), kFold64x4High = fold64_constant(4 * 128 - 1);
constexpr uint64_t kFold64x1Low = fold64_constant(128 + 63), kFold64x1High = fold64_constant(128 - 1);
static_assert(kFold64x4Low == 0x6AE3EFBB9DD441F3ull && kFold64x4High == 0x081F6054A7842DF4ull);
static_assert(kFold64x1Low == 0xE05DD497CA393AE4ull && kFold64x1High == 0xDABE95AFC7875F40ull);

ULM_CLMUL_TARGET uint64_t crc64_clmul(uint64_t crc, const uint8_t* p, uint64_t runs) {
    uint8_t last[16];
    fold_runs(p, runs, _mm_cvtsi64_si128(static_cast<long long>(crc)), kFold64x4High, kFold64x4Low, kFold64x1High,
              kFold64x1Low, last);
    return crc64_slices(0, last, 16);
}

// Below a few runs the setting up of the folding loops costs more than the
// tables.
constexpr uint64_t kClmulFrom = 256;

// The runs of 64 bytes by folding where the processor can, the rest by the
// tables.
template <class T, T (*Folded)(T, const uint8_t*, uint64_t), T (*Sliced)(T, const uint8_t*, uint64_t)>
T crc_update(T crc, const void* data, uint64_t len) {
    const auto* p = static_cast<const uint8_t*>(data);
    if (len >= kClmulFrom && cpu_has_clmul()) {
        const uint64_t runs = len / 64;
        crc = Folded(crc, p, runs);
        p += runs * 64;
        len -= runs * 64;
    }
    return Sliced(crc, p, len);
}
#endif

}  // namespace

uint32_t crc32_update(uint32_t crc, const void* data, uint64_t len) {
#ifdef ULM_CRC_CLMUL
    return crc_update<uint32_t, crc32_clmul, crc32_slices>(crc, data, len);
#else
    return crc32_slices(crc, static_cast<const uint8_t*>(data), len);
#endif
}

uint64_t crc64_update(uint64_t crc, const void* data, uint64_t len) {
#ifdef ULM_CRC_CLMUL
    return crc_update<uint64_t, crc64_clmul, crc64_slices>(crc, data, len);
#else
    return crc64_slices(crc, static_cast<const uint8_t*>(data), len);
#endif
}

uint16_t crc16_update(uint16_t crc, const void* data, uint64_t len) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (len--) crc = static_cast<uint16_t>(kCrc16[(crc ^ *p++) & 0xFF] ^ (crc >> 8));
    return crc;
}
