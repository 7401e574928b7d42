#include "util/crc.h"

#include <array>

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

uint32_t crc32_update(uint32_t crc, const void* data, uint64_t len) {
    const auto* p = static_cast<const uint8_t*>(data);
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

uint64_t crc64_update(uint64_t crc, const void* data, uint64_t len) {
    const auto* p = static_cast<const uint8_t*>(data);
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

uint16_t crc16_update(uint16_t crc, const void* data, uint64_t len) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (len--) crc = static_cast<uint16_t>(kCrc16[(crc ^ *p++) & 0xFF] ^ (crc >> 8));
    return crc;
}
