// The BCJ2 decoder against a small encoder written here: every split of
// the output room and of the four inputs gives the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "archives/sevenz/sevenz_bcj2.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The range encoder the decision bits are written with (11-bit
// probabilities, moves of 1/32, byte-wise normalisation below 2^24).
struct RangeEncoder {
    uint64_t low = 0;
    uint32_t range = 0xFFFFFFFFu;
    uint8_t cache = 0;
    uint64_t cache_size = 1;
    Bytes out;

    void shift_low() {
        if (uint32_t(low) < 0xFF000000u || (low >> 32) != 0) {
            uint8_t temp = cache;
            do {
                out.push_back(uint8_t(temp + uint8_t(low >> 32)));
                temp = 0xFF;
            } while (--cache_size != 0);
            cache = uint8_t(uint32_t(low) >> 24);
        }
        ++cache_size;
        low = uint64_t(uint32_t(low) << 8);
    }
    void bit(uint16_t* p, int b) {
        uint32_t bound = (range >> 11) * *p;
        if (!b) {
            range = bound;
            *p = uint16_t(*p + ((2048 - *p) >> 5));
        } else {
            low += bound;
            range -= bound;
            *p = uint16_t(*p - (*p >> 5));
        }
        while (range < (1u << 24)) {
            range <<= 8;
            shift_low();
        }
    }
    void flush() {
        for (int i = 0; i < 5; ++i) shift_low();
    }
};

struct Streams {
    Bytes main, call, jump, rc;
};

bool candidate(uint8_t prev, uint8_t b) { return (b & 0xFE) == 0xE8 || (prev == 0x0F && (b & 0xF0) == 0x80); }

// Converts every candidate whose 4 address bytes follow when convert() says
// so; the others get a 0 bit.
template <class Choose>
Streams encode(const Bytes& data, Choose convert) {
    Streams s;
    RangeEncoder rc;
    std::vector<uint16_t> probs(258, 1024);
    uint8_t prev = 0;
    size_t i = 0;
    while (i < data.size()) {
        uint8_t b = data[i++];
        s.main.push_back(b);
        if (!candidate(prev, b)) {
            prev = b;
            continue;
        }
        uint16_t* p = &probs[b == 0xE8 ? prev : (b == 0xE9 ? 256 : 257)];
        if (i + 4 <= data.size() && convert(i)) {
            rc.bit(p, 1);
            uint32_t rel = uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 | uint32_t(data[i + 2]) << 16 |
                           uint32_t(data[i + 3]) << 24;
            uint32_t abs = rel + uint32_t(i + 4);
            Bytes& t = b == 0xE8 ? s.call : s.jump;
            for (int k = 3; k >= 0; --k) t.push_back(uint8_t(abs >> (8 * k)));
            prev = data[i + 3];
            i += 4;
        } else {
            rc.bit(p, 0);
            prev = b;
        }
    }
    rc.flush();
    s.rc = rc.out;
    return s;
}

// Decodes with the output room and every input offered in chunks of the
// given sizes, the way a pipeline of small buffers would: Ok, the decoder's
// failure, or Stalled when nothing moves.
PumpStatus decode(const Streams& s, size_t size, size_t room_chunk, size_t in_chunk, Bytes* out) {
    sevenz_bcj2_state_t st;
    std::memset(&st, 0, sizeof st);
    size_t pos[4] = {0, 0, 0, 0};
    const Bytes* src[4] = {&s.main, &s.call, &s.jump, &s.rc};
    out->clear();
    int idle = 0;
    while (out->size() < size) {
        sevenz_bcj2_input_t in[4];
        for (int k = 0; k < 4; ++k) {
            size_t left = src[k]->size() - pos[k];
            size_t n = std::min(left, in_chunk);
            in[k] = {src[k]->data() + pos[k], n, uint8_t(n == left), 0};
        }
        size_t room = std::min(room_chunk, size - out->size());
        Bytes buf(room);
        uint64_t produced = 0;
        const PumpStatus r = sevenz_bcj2_decode(&st, &in[0], &in[1], &in[2], &in[3], buf.data(), room, &produced);
        if (r != PumpStatus::Ok) return r;
        out->insert(out->end(), buf.begin(), buf.begin() + produced);
        bool moved = produced != 0;
        for (int k = 0; k < 4; ++k) {
            pos[k] += in[k].used;
            moved |= in[k].used != 0;
        }
        if (!moved && ++idle > 2) return PumpStatus::Stalled;
        if (moved) idle = 0;
    }
    return PumpStatus::Ok;
}

Bytes code_like(size_t n, uint32_t seed) {
    std::mt19937 g(seed);
    Bytes d;
    while (d.size() < n) {
        switch (g() % 8) {
            case 0:
            case 1: {
                d.push_back(g() % 2 ? 0xE8 : 0xE9);
                int32_t rel = int32_t(g() % 4000) - 2000;
                for (int k = 0; k < 4; ++k) d.push_back(uint8_t(uint32_t(rel) >> (8 * k)));
                break;
            }
            case 2:
                d.push_back(0x0F);
                d.push_back(uint8_t(0x80 | (g() % 16)));
                for (int k = 0; k < 4; ++k) d.push_back(uint8_t(g()));
                break;
            case 3:
                d.push_back(0x85);  // a candidate only behind 0x0F
                d.push_back(0xC0);
                break;
            default:
                d.push_back(uint8_t(g()));
        }
    }
    d.resize(n);
    d.push_back(0xE8);  // a candidate with no room for a target
    d.push_back(0x0F);
    d.push_back(0x84);
    return d;
}

TEST(SevenzBcj2, RoundTripsWhateverTheSplits) {
    Bytes data = code_like(3000, 1);
    Streams s = encode(data, [](size_t i) { return i % 3 != 0; });
    ASSERT_FALSE(s.call.empty());
    ASSERT_FALSE(s.jump.empty());
    for (size_t room : {size_t(1), size_t(2), size_t(3), size_t(4), size_t(5), size_t(7), size_t(64), size_t(1) << 20}) {
        for (size_t chunk : {size_t(1), size_t(2), size_t(3), size_t(5), size_t(1000), size_t(1) << 20}) {
            SCOPED_TRACE(testing::Message() << "room " << room << " chunk " << chunk);
            Bytes out;
            ASSERT_EQ(decode(s, data.size(), room, chunk, &out), PumpStatus::Ok);
            ASSERT_EQ(out, data);
        }
    }
}

TEST(SevenzBcj2, EdgesOfTheStreams) {
    // A 0x85 behind 0x0F is a candidate, one behind anything else is not:
    // with every candidate converted, only the 0F 85 target moves out.
    Bytes data = {0x10, 0x85, 1, 2, 3, 4, 0x0F, 0x85, 0x10, 0, 0, 0, 0x90};
    Streams s = encode(data, [](size_t) { return true; });
    EXPECT_EQ(s.jump.size(), 4u);
    EXPECT_EQ(s.main.size(), data.size() - 4);
    Bytes out;
    ASSERT_EQ(decode(s, data.size(), 1, 1, &out), PumpStatus::Ok);
    EXPECT_EQ(out, data);

    // The range-coder stream shorter than its 5 opening bytes.
    sevenz_bcj2_state_t st;
    std::memset(&st, 0, sizeof st);
    uint8_t four[4] = {0, 0, 0, 0}, buf[8];
    sevenz_bcj2_input_t main = {data.data(), data.size(), 1, 0}, none = {nullptr, 0, 1, 0};
    sevenz_bcj2_input_t rc_short = {four, 4, 1, 0}, call = none, jump = none;
    uint64_t produced = 0;
    EXPECT_EQ(sevenz_bcj2_decode(&st, &main, &call, &jump, &rc_short, buf, sizeof buf, &produced),
              PumpStatus::BadData);
    // ... which only waits while more may come.
    std::memset(&st, 0, sizeof st);
    rc_short.exhausted = 0;
    EXPECT_EQ(sevenz_bcj2_decode(&st, &main, &call, &jump, &rc_short, buf, sizeof buf, &produced), PumpStatus::Ok);
    EXPECT_EQ(produced, 0u);

    // A converted call whose target stream has ended: a data error.
    Bytes calls = {0xE8, 1, 0, 0, 0, 0x90};
    Streams c = encode(calls, [](size_t) { return true; });
    c.call.resize(2);
    EXPECT_EQ(decode(c, calls.size(), 64, 64, &out), PumpStatus::BadData);
    EXPECT_EQ(sevenz_bcj2_decode(nullptr, &main, &call, &jump, &rc_short, buf, 1, &produced), PumpStatus::Misuse);
}

}  // namespace
