#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "codecs/lzx.h"
#include "support/direct_host.h"
#include "support/module_env.h"

namespace {

// The generator of tests/fixtures/lzx/make.sh.
std::vector<uint8_t> gen_data(size_t n, uint32_t seed) {
    uint32_t s = seed;
    auto rnd = [&s] {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    };
    static const char* words[] = {"cabinet ", "folder ", "window ", "the ", "match ", "offset ", "\r\n", "lzx "};
    std::vector<uint8_t> out;
    while (out.size() < n) {
        uint32_t k = rnd() % 5;
        if (k == 0 && out.size() > 4) {
            size_t dist = rnd() % out.size() + 1;
            uint32_t len = rnd() % 300 + 3;
            for (uint32_t i = 0; i < len; ++i) out.push_back(out[out.size() - dist]);
        } else if (k == 1) {
            uint32_t c = rnd() % 12 + 1;
            for (uint32_t i = 0; i < c; ++i) {
                const char* w = words[rnd() % 8];
                out.insert(out.end(), w, w + std::strlen(w));
            }
        } else if (k == 2) {
            uint32_t v = static_cast<uint32_t>(rnd() % (out.size() + 64));
            out.push_back(0xE8);
            for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
        } else if (k == 3) {
            uint32_t c = rnd() % 20 + 1;
            for (uint32_t i = 0; i < c; ++i) out.push_back(static_cast<uint8_t>(rnd() & 0xFF));
        } else {
            uint8_t b = static_cast<uint8_t>(rnd() & 0xFF);
            uint32_t c = rnd() % 40 + 1;
            out.insert(out.end(), c, b);
        }
    }
    out.resize(n);
    return out;
}

// LZX bits: most significant first, in 16-bit little-endian words.
class BitWriter {
public:
    void put(uint32_t value, uint32_t n) {
        for (uint32_t i = n; i-- > 0;) {
            word_ = static_cast<uint16_t>(word_ << 1 | ((value >> i) & 1));
            if (++fill_ == 16) flush_word();
        }
    }
    // Pads to the next 16-bit boundary (1-16 bits), as before raw bytes.
    void align_pad() { put(0, 16 - fill_); }
    void bytes(const std::vector<uint8_t>& b) { out_.insert(out_.end(), b.begin(), b.end()); }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    std::vector<uint8_t> finish() {
        if (fill_) put(0, 16 - fill_);
        return out_;
    }

private:
    void flush_word() {
        out_.push_back(static_cast<uint8_t>(word_));
        out_.push_back(static_cast<uint8_t>(word_ >> 8));
        word_ = 0;
        fill_ = 0;
    }
    std::vector<uint8_t> out_;
    uint16_t word_ = 0;
    uint32_t fill_ = 0;
};

class Lzx : public ::testing::Test {
protected:
    void TearDown() override {
        if (s) lzx_free(s, dh.ctx());
        EXPECT_EQ(win_free(&w, dh.ctx()), 0);
        EXPECT_EQ(dh.live(), 0u);
    }
    void make(uint32_t bits, uint32_t mode) {
        ASSERT_EQ(lzx_create(&s, bits, mode, dh.ctx()), PumpStatus::Ok);
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(win_init(&w, 2u << 20, dh.ctx()), 0);
        s->window = &w;
    }
    PumpStatus decode(const std::vector<uint8_t>& in, uint32_t n) {
        s->in_start = s->in_cursor = in.data();
        s->in_end = in.data() + in.size();
        return lzx_decode(s, n);
    }
    std::vector<uint8_t> out() const { return std::vector<uint8_t>(s->frame, s->frame + s->produced); }

    ulmtest::DirectHost dh;
    lzx_state_t* s = nullptr;
    win_t w{};
};

TEST_F(Lzx, WimChunksOfARealEncoder) {
    struct Case {
        const char* file;
        uint32_t bits, size, seed, offset;
    };
    auto w15 = gen_data(3 * 32768, 0x12345678);
    const Case cases[] = {
        {"wim-w17.lzx", 17, 100000, 0xCAB17, 0},
        {"wim-w21.lzx", 21, 300000, 0xCAB21, 0},
    };
    make(15, LZX_MODE_WIM);
    for (int i = 0; i < 3; ++i) {
        auto in = ulmtest::read_file(ulmtest::fixture("lzx/wim-w15-" + std::to_string(i) + ".lzx"));
        ASSERT_FALSE(in.empty());
        lzx_reset(s);
        ASSERT_EQ(decode(in, 32768), PumpStatus::Ok) << i;
        EXPECT_EQ(out(), std::vector<uint8_t>(w15.begin() + i * 32768, w15.begin() + (i + 1) * 32768)) << i;
    }
    for (const Case& c : cases) {
        lzx_free(s, dh.ctx());
        s = nullptr;
        EXPECT_EQ(win_free(&w, dh.ctx()), 0);
        make(c.bits, LZX_MODE_WIM);
        auto in = ulmtest::read_file(ulmtest::fixture(std::string("lzx/") + c.file));
        ASSERT_EQ(decode(in, c.size), PumpStatus::Ok) << c.file;
        EXPECT_EQ(out(), gen_data(c.size, c.seed)) << c.file;
        // The same chunk cut short decodes zeros and ends in damage, not a crash.
        lzx_reset(s);
        std::vector<uint8_t> cut(in.begin(), in.begin() + in.size() / 2);
        PumpStatus st = decode(cut, c.size);
        EXPECT_TRUE(st == PumpStatus::Ok || st == PumpStatus::BadData || st == PumpStatus::BadTable)
            << static_cast<int>(st);
    }
}

TEST_F(Lzx, InitRefusesWindowsThePositionTablesCannotServe) {
    lzx_state_t* st = nullptr;
    for (uint32_t mode : {LZX_MODE_CAB, LZX_MODE_CHM, LZX_MODE_WIM}) {
        for (uint32_t bits : {8u, 14u, 22u, 25u, 28u, 29u}) {
            EXPECT_EQ(lzx_create(&st, bits, mode, dh.ctx()), PumpStatus::Unsupported);
            EXPECT_EQ(st, nullptr);
        }
        for (uint32_t bits : {15u, 21u}) {
            ASSERT_EQ(lzx_create(&st, bits, mode, dh.ctx()), PumpStatus::Ok);
            EXPECT_EQ(lzx_window_size(st), 1u << bits);
            lzx_free(st, dh.ctx());
        }
    }
    EXPECT_EQ(lzx_create(&st, 16, 3, dh.ctx()), PumpStatus::Unsupported);
    EXPECT_EQ(lzx_create(nullptr, 16, 0, dh.ctx()), PumpStatus::Misuse);
    EXPECT_EQ(lzx_create(&st, 16, 0, nullptr), PumpStatus::Misuse);
    // Whichever of its three allocations fails, nothing stays allocated.
    for (uint64_t nth = 0; nth < 3; ++nth) {
        dh.host().faults().fail_alloc_at = dh.host().allocations() + 1 + nth;
        EXPECT_EQ(lzx_create(&st, 16, 0, dh.ctx()), PumpStatus::NoMemory) << nth;
        EXPECT_EQ(st, nullptr);
        EXPECT_EQ(dh.live(), 0u) << nth;
    }
    dh.host().faults().fail_alloc_at = 0;
    lzx_free(nullptr, dh.ctx());
    EXPECT_EQ(lzx_window_size(nullptr), 0u);
}

// Stream header and uncompressed blocks built by hand (cabinet mode).
TEST_F(Lzx, UncompressedBlocksWithPaddingAndTranslation) {
    make(16, LZX_MODE_CAB);
    BitWriter bw;
    bw.put(0, 1);   // no translation header
    bw.put(3, 3);   // uncompressed
    bw.put(5, 24);  // odd size: a pad byte follows the data
    bw.align_pad();
    bw.u32(1), bw.u32(1), bw.u32(1);
    bw.bytes({'h', 'e', 'l', 'l', 'o'});
    bw.bytes({0xAA});  // pad
    std::vector<uint8_t> in = bw.finish();
    // Second block: fresh bit words after the raw bytes.
    BitWriter b2;
    b2.put(3, 3);
    b2.put(3, 24);
    b2.align_pad();
    b2.u32(7), b2.u32(8), b2.u32(9);
    b2.bytes({'!', '?', '.'});
    auto tail = b2.finish();
    in.insert(in.end(), tail.begin(), tail.end());
    ASSERT_EQ(decode(in, 8), PumpStatus::Ok);
    EXPECT_EQ(std::string(s->frame, s->frame + 8), "hello!?.");
    EXPECT_EQ(w.total, 8u);
    EXPECT_EQ(decode(in, (1u << 16) + 1), PumpStatus::BadData);  // more than the window
}

TEST_F(Lzx, CallTranslationIsUndoneWithinItsRange) {
    make(16, LZX_MODE_CAB);
    // Frame: E8 with an absolute target 20 at offset 0 becomes 20 - 0; one
    // at offset 5 with target -3 (>= -5) becomes -3 + size; a target at or
    // above the size stays; the last 10 bytes are never touched.
    std::vector<uint8_t> frame = {0xE8, 20, 0, 0, 0, 0xE8, 0xFD, 0xFF, 0xFF, 0xFF, 0xE8, 0x00, 0x10, 0, 0,
                                  0, 0xE8, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    BitWriter bw;
    bw.put(1, 1);  // translation on
    bw.put(0, 16);
    bw.put(0x1000, 16);  // size 0x1000
    bw.put(3, 3);
    bw.put(static_cast<uint32_t>(frame.size()), 24);
    bw.align_pad();
    bw.u32(1), bw.u32(1), bw.u32(1);
    bw.bytes(frame);
    auto in = bw.finish();
    ASSERT_EQ(decode(in, static_cast<uint32_t>(frame.size())), PumpStatus::Ok);
    auto got = out();
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 5), (std::vector<uint8_t>{0xE8, 20, 0, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + 5, got.begin() + 10),
              (std::vector<uint8_t>{0xE8, 0xFD, 0x0F, 0, 0}));  // -3 + 0x1000
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + 10, got.begin() + 15),
              (std::vector<uint8_t>{0xE8, 0x00, 0x10, 0, 0}));  // not below the size
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + 15, got.end()),
              std::vector<uint8_t>(frame.begin() + 15, frame.end()));
    EXPECT_EQ(frame.size() - 10, 16u);  // the E8 at 16 starts the last 10 bytes
}

TEST_F(Lzx, ShortFramesAreNotTranslated) {
    make(16, LZX_MODE_WIM);
    // WIM: translation always on (size 12,000,000); a 32,768-byte block by
    // its one-bit size.
    std::vector<uint8_t> data(32768, 0);
    data[0] = 0xE8;
    data[1] = 7;
    BitWriter bw;
    bw.put(3, 3);
    bw.put(1, 1);
    bw.align_pad();
    bw.u32(1), bw.u32(1), bw.u32(1);
    bw.bytes(data);
    auto in = bw.finish();
    ASSERT_EQ(decode(in, 10), PumpStatus::Ok);  // a frame of 10 bytes stays as it is
    EXPECT_EQ(out()[1], 7);
    ASSERT_EQ(lzx_decode(s, 100), PumpStatus::Ok);  // next frame: raw bytes continue
    EXPECT_EQ(out(), std::vector<uint8_t>(100, 0));
}

// A cabinet-mode stream of one verbatim block whose main tree has two codes:
// 0 for the literal 'A', 1 for a match of 2 bytes at offset 1 (slot 3, no
// extra bits). Trees go through a pretree of two codes: 16 (length 1 from
// 0) and 18 (a run of 20 + 5 bits zeros). `pad` zero bytes follow (zero
// bits decode as 'A'), enough for the decoder's fast loop to take the block.
std::vector<uint8_t> two_code_stream(const std::vector<uint32_t>& codes, size_t pad) {
    BitWriter b;
    b.put(0, 1);    // no call translation
    b.put(1, 3);    // verbatim
    b.put(100, 24);
    auto pretree = [&b] {
        for (uint32_t i = 0; i < 20; ++i) b.put(i == 16 || i == 18 ? 1 : 0, 4);
    };
    auto zeros = [&b](uint32_t n) {  // n >= 20
        while (n) {
            uint32_t k = n > 51 ? 51 : n;
            if (n - k && n - k < 20) k = n - 20;
            b.put(1, 1), b.put(k - 20, 5);
            n -= k;
        }
    };
    auto one = [&b] { b.put(0, 1); };
    pretree();  // main tree 0-255: 'A' (65) has length 1
    zeros(65), one(), zeros(190);
    pretree();  // 256 + 30 slots x 8: symbol 256 + 24 (slot 3, length 2) has length 1
    zeros(24), one(), zeros(215);
    pretree();  // an empty length tree
    zeros(249);
    for (uint32_t c : codes) b.put(c, 1);
    auto out = b.finish();
    out.insert(out.end(), pad, 0);
    return out;
}

TEST_F(Lzx, AMatchBeforeTheStreamStartIsBadDataWhateverTheWindowHolds) {
    make(15, LZX_MODE_CAB);
    for (size_t pad : {size_t{0}, size_t{64}}) {
        // 'A', then a match of 2 at offset 1: "AAA".
        lzx_reset(s);
        ASSERT_EQ(decode(two_code_stream({0, 1}, pad), 3), PumpStatus::Ok) << pad;
        EXPECT_EQ(out(), std::vector<uint8_t>(3, 'A')) << pad;
        // The next stream starts with that match: the window still holds the
        // 'A's, yet nothing of this stream stands before it.
        lzx_reset(s);
        EXPECT_EQ(decode(two_code_stream({1, 0}, pad), 3), PumpStatus::BadData) << pad;
        lzx_reset(s);
        EXPECT_EQ(decode(two_code_stream({0, 0, 1}, pad), 4), PumpStatus::Ok) << pad;
        EXPECT_EQ(out(), std::vector<uint8_t>(4, 'A')) << pad;
    }
}

TEST_F(Lzx, BadBlocksAreRefused) {
    make(16, LZX_MODE_CAB);
    BitWriter zero_size;
    zero_size.put(0, 1);
    zero_size.put(1, 3);
    zero_size.put(0, 24);
    EXPECT_EQ(decode(zero_size.finish(), 16), PumpStatus::BadTable);
    lzx_reset(s);
    BitWriter bad_type;
    bad_type.put(0, 1);
    bad_type.put(5, 3);
    bad_type.put(100, 24);
    EXPECT_EQ(decode(bad_type.finish(), 16), PumpStatus::BadTable);
    lzx_reset(s);
    // Raw bytes running past the input.
    BitWriter raw;
    raw.put(0, 1);
    raw.put(3, 3);
    raw.put(100, 24);
    raw.align_pad();
    raw.u32(1), raw.u32(1), raw.u32(1);
    raw.bytes({1, 2, 3});
    EXPECT_EQ(decode(raw.finish(), 100), PumpStatus::BadData);
    lzx_reset(s);
    // An empty input reads zero bits: block type 0.
    EXPECT_EQ(decode({}, 16), PumpStatus::BadTable);
    EXPECT_EQ(lzx_decode(nullptr, 1), PumpStatus::Misuse);
}

}  // namespace
