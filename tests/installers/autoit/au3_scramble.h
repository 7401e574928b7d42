// Test-side key generators of compiled scripts, written apart from the
// reader's: the Mersenne Twister is the standard library's, the rotate
// generator a plain transcription of its rule (17 words, two rotations, nine
// outputs dropped after seeding; a key byte is the second of two outputs
// scaled to 0..255).
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace ulmtest::au3 {

inline constexpr uint32_t kRotateMultiplier = 0x53A9B4FB;

class RotateGen {
public:
    explicit RotateGen(uint32_t seed) {
        uint32_t x = seed;
        for (auto& w : w_) w = x = x * kRotateMultiplier + 1;
        for (int k = 0; k < 9; ++k) next();
    }
    uint32_t next() {
        auto rotr = [](uint32_t v, int r) { return (v >> r) | (v << (32 - r)); };
        w_[i_] = rotr(w_[i_], 23) + rotr(w_[j_], 19);
        uint32_t out = w_[i_];
        i_ = (i_ + 16) % 17;
        j_ = (j_ + 16) % 17;
        return out;
    }
    uint8_t key_byte() {
        next();
        uint64_t v = uint64_t(next()) * 256 / 0xFFFFFFFFull;
        return static_cast<uint8_t>(v > 255 ? 255 : v);
    }

private:
    uint32_t w_[17];
    int i_ = 0, j_ = 10;
};

class MtGen {
public:
    explicit MtGen(uint32_t seed) : mt_(seed) {}
    uint8_t key_byte() { return static_cast<uint8_t>(mt_() >> 1); }

private:
    std::mt19937 mt_;
};

template <class G>
std::vector<uint8_t> scramble_with(G& g, std::vector<uint8_t> b) {
    for (auto& c : b) c ^= g.key_byte();
    return b;
}
inline std::vector<uint8_t> mt_scramble(const std::vector<uint8_t>& b, uint32_t seed) {
    MtGen g(seed);
    return scramble_with(g, b);
}
inline std::vector<uint8_t> rot_scramble(const std::vector<uint8_t>& b, uint32_t seed) {
    RotateGen g(seed);
    return scramble_with(g, b);
}
inline std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }
inline std::vector<uint8_t> utf16_of(const std::string& s) {
    std::vector<uint8_t> b;
    for (unsigned char c : s) {
        b.push_back(c);
        b.push_back(0);
    }
    return b;
}

}  // namespace ulmtest::au3
