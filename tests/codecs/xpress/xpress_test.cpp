#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "codecs/xpress/xpress.h"
#include "support/direct_host.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes a chunk the way the decoder reads it: a 16-bit word is reserved
// where the decoder would load it, bits fill the reserved words in order,
// and length bytes go to the end of what is written so far. Every symbol has
// a 9-bit code (all 512 lengths 9), so a symbol's code is its number.
class Writer {
public:
    explicit Writer(uint8_t length_byte = 0x99) : out_(256, length_byte) {}
    void literal(uint8_t b) { symbol(b); }
    void match(uint32_t offset, uint32_t length) {
        uint32_t ob = 0;
        while ((2u << ob) <= offset) ++ob;
        uint32_t header = length - 3 < 15 ? length - 3 : 15;
        symbol(256 + (ob << 4 | header));
        ensure(16);
        put(offset - (1u << ob), ob);
        if (header == 15) {
            uint32_t rest = length - 3 - 15;
            if (rest < 255) {
                out_.push_back(static_cast<uint8_t>(rest));
            } else {
                out_.push_back(255);
                out_.push_back(static_cast<uint8_t>(length - 3));
                out_.push_back(static_cast<uint8_t>((length - 3) >> 8));
            }
        }
    }
    void end_of_block() { symbol(256); }
    Bytes finish() const { return out_; }

private:
    void symbol(uint32_t s) {
        ensure(15);
        put(s, 9);
    }
    void ensure(uint32_t n) {
        if (count_ >= n) return;
        slots_.push_back(out_.size());
        out_.push_back(0);
        out_.push_back(0);
        count_ += 16;
    }
    void put(uint32_t v, uint32_t n) {
        for (uint32_t i = n; i-- > 0;) {
            size_t slot = slots_[filled_ / 16];
            uint32_t bit = 15 - filled_ % 16;
            uint16_t w = static_cast<uint16_t>(out_[slot] | out_[slot + 1] << 8);
            w = static_cast<uint16_t>(w | ((v >> i) & 1) << bit);
            out_[slot] = static_cast<uint8_t>(w);
            out_[slot + 1] = static_cast<uint8_t>(w >> 8);
            ++filled_;
        }
        count_ -= n;
    }
    Bytes out_;
    std::vector<size_t> slots_;
    uint32_t count_ = 0;
    uint64_t filled_ = 0;
};

class Xpress : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(xpress_create(&s_, dh.ctx()), PumpStatus::Ok); }
    void TearDown() override {
        xpress_free(s_, dh.ctx());
        EXPECT_EQ(dh.live(), 0u);
    }
    PumpStatus decode(const Bytes& in, size_t n, Bytes* out) {
        out->assign(n, 0xEE);
        EXPECT_EQ(xpress_reset(s_, dh.ctx()), PumpStatus::Ok);
        s_->in = in.data();
        s_->in_left = in.size();
        s_->out = out->data();
        s_->out_left = n;
        return xpress_decode(s_);
    }
    ulmtest::DirectHost dh;
    xpress_state_t* s_ = nullptr;
};

TEST_F(Xpress, LiteralsMatchesAndLongLengths) {
    struct Case {
        const char* what;
        uint32_t length;
    };
    for (const Case& c : {Case{"short", 5}, Case{"header 15, byte 0", 18}, Case{"byte 254", 272},
                          Case{"byte 255 and a u16", 3000}}) {
        Writer w;
        w.literal('a');
        w.literal('b');
        w.match(2, c.length);
        w.literal('z');
        w.end_of_block();
        Bytes want = {'a', 'b'};
        for (uint32_t i = 0; i < c.length; ++i) want.push_back(want[i]);
        want.push_back('z');
        Bytes out;
        EXPECT_EQ(decode(w.finish(), want.size(), &out), PumpStatus::Ok) << c.what;
        EXPECT_EQ(out, want) << c.what;
        EXPECT_EQ(s_->in_left, 0u) << c.what;
    }
}

TEST_F(Xpress, DamageIsRefused) {
    Bytes out;
    EXPECT_EQ(decode(Bytes(256, 0), 10, &out), PumpStatus::BadTable) << "no codes at all";
    EXPECT_EQ(decode(Bytes(200, 0x99), 10, &out), PumpStatus::BadData) << "table cut short";
    {
        Bytes table(256, 0x99);
        table[0] = 0x98;  // one code 8 bits long: over-subscribed
        EXPECT_EQ(decode(table, 10, &out), PumpStatus::BadTable) << "over-subscribed";
    }
    {
        Writer w;
        w.literal('a');
        w.match(2, 3);  // reaches one byte before the chunk
        EXPECT_EQ(decode(w.finish(), 4, &out), PumpStatus::BadData) << "offset before the chunk";
    }
    {
        Writer w;
        w.literal('a');
        w.match(1, 10);  // runs past the output
        EXPECT_EQ(decode(w.finish(), 5, &out), PumpStatus::BadData) << "match past the end";
    }
    {
        Writer w;
        w.literal('a');
        w.literal('b');  // the input goes on with a literal, not the end of block
        w.literal('c');
        EXPECT_EQ(decode(w.finish(), 2, &out), PumpStatus::BadData) << "no end of block";
    }
}

TEST_F(Xpress, AChunkThatUsesItsInputExactlyNeedsNoEndOfBlock) {
    // Two 9-bit symbols fill one word and a bit of the next; a third word is
    // never loaded, so the input ends with the output.
    Writer w;
    w.literal('x');
    w.literal('y');
    Bytes in = w.finish();
    Bytes out;
    EXPECT_EQ(decode(in, 2, &out), PumpStatus::Ok);
    EXPECT_EQ(out, (Bytes{'x', 'y'}));
    EXPECT_EQ(s_->in_left, 0u);
}

}  // namespace

namespace {

// Chunks long enough for the fast loop, with every kind of length: the
// symbol's own (3 to 17), one byte more (18 to 272) and a 16-bit word
// (beyond), whose bytes stand where the exact reader has loaded its words,
// so the fast loop must find that place from the bits it has read ahead.
// Both builds of the loop (for BMI2 and plain) give the bytes the writer
// encoded and use the input exactly; cut short anywhere, they give the same
// answer, cursors and bytes.
TEST(XpressFastLoop, EveryLengthFormDecodesAndBothBuildsAgreeOnCuts) {
    uint32_t seed = 2024;
    auto rnd = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    };
    struct Run {
        Bytes out;
        PumpStatus st;
        uint64_t in_left, out_left;
    };
    auto decode = [](const Bytes& in, size_t n, bool plain) {
        ulmtest::DirectHost dh;
        dh.ctx()->no_bmi2 = plain;
        xpress_state_t* s = nullptr;
        Run r{Bytes(n, 0xEE), PumpStatus::Misuse, 0, 0};
        if (xpress_create(&s, dh.ctx()) != PumpStatus::Ok) return r;
        EXPECT_EQ(xpress_reset(s, dh.ctx()), PumpStatus::Ok);
        s->in = in.data();
        s->in_left = in.size();
        s->out = r.out.data();
        s->out_left = n;
        r.st = xpress_decode(s);
        r.in_left = s->in_left;
        r.out_left = s->out_left;
        xpress_free(s, dh.ctx());
        return r;
    };
    for (int chunk = 0; chunk < 4; ++chunk) {
        Writer w;
        Bytes want;
        while (want.size() < 24000) {
            const uint32_t k = rnd() % 64;
            if (k < 40 || want.size() < 8) {
                const uint8_t b = static_cast<uint8_t>(rnd());
                w.literal(b);
                want.push_back(b);
                continue;
            }
            const uint32_t length = k < 56   ? 3 + rnd() % 15
                                    : k < 62 ? 18 + rnd() % (k == 61 ? 255 : 40)
                                             : 273 + rnd() % 300;
            const uint32_t offset = 1 + rnd() % (want.size() < 9000 ? want.size() : 9000);
            w.match(offset, length);
            for (uint32_t i = 0; i < length; ++i) want.push_back(want[want.size() - offset]);
        }
        if (chunk % 2) w.end_of_block();
        const Bytes in = w.finish();
        for (bool plain : {false, true}) {
            const Run r = decode(in, want.size(), plain);
            EXPECT_EQ(r.st, PumpStatus::Ok) << chunk << " plain " << plain;
            EXPECT_TRUE(r.out == want) << chunk << " plain " << plain;
            EXPECT_EQ(r.in_left, 0u) << chunk << " plain " << plain;
        }
        for (size_t cut = 256; cut < in.size(); cut += 53 + chunk) {
            const Bytes part(in.begin(), in.begin() + cut);
            const Run fast = decode(part, want.size(), false);
            const Run plain = decode(part, want.size(), true);
            EXPECT_EQ(fast.st, plain.st) << chunk << " cut " << cut;
            EXPECT_EQ(fast.in_left, plain.in_left) << chunk << " cut " << cut;
            EXPECT_EQ(fast.out_left, plain.out_left) << chunk << " cut " << cut;
            EXPECT_TRUE(fast.out == plain.out) << chunk << " cut " << cut;
        }
    }
}

}  // namespace
