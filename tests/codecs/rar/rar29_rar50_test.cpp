// The RAR 2.9 and 5.0 decoders called directly on streams written here:
// the cases no sample shows (matches across the window's end, filters that
// cannot be applied, damaged block headers, too many filters, runaway
// programs, window growth in a solid run, a program only the interpreter
// runs, which is also the rar fuzz family's filter seed).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "archives/rar/rar_builder.h"
#include "codecs/rar/rar29.h"
#include "codecs/rar/rar50.h"
#include "codecs/rar/rar_vm.h"
#include "support/direct_host.h"
#include "support/fuzz_seeds.h"
#include "support/module_env.h"

namespace {

using Bytes = std::vector<uint8_t>;

class Bits {
public:
    void put(uint32_t v, uint32_t n) {
        for (uint32_t i = n; i-- > 0;) {
            acc_ = acc_ << 1 | ((v >> i) & 1);
            if (++nacc_ == 8) {
                out_.push_back(static_cast<uint8_t>(acc_));
                acc_ = nacc_ = 0;
            }
        }
    }
    uint32_t pending() const { return nacc_; }
    Bytes take() {
        uint32_t used = nacc_;
        if (nacc_) put(0, 8 - nacc_);
        last_bits_ = used ? used : 8;
        Bytes b;
        b.swap(out_);
        return b;
    }
    uint32_t last_bits() const { return last_bits_; }

private:
    Bytes out_;
    uint32_t acc_ = 0, nacc_ = 0, last_bits_ = 8;
};

// Writes either format with fixed codes: every symbol of an alphabet gets
// the same length, so its code is its number. Keeps the plain bytes.
class LzWriter {
public:
    explicit LzWriter(bool v5) : v5_(v5) {}

    void tables() {
        if (!v5_) b_.put(0, 2);  // an LZ block, previous lengths cleared
        for (int i = 0; i < 20; ++i) b_.put(5, 4);
        auto lengths = [&](uint32_t n, uint32_t len) {
            for (uint32_t i = 0; i < n; ++i) b_.put(len, 5);
        };
        lengths(lit_n(), 9);
        lengths(v5_ ? 64 : 60, 6);
        lengths(v5_ ? 16 : 17, 5);
        lengths(v5_ ? 44 : 28, 6);
    }
    void literal(uint8_t c) {
        b_.put(c, 9);
        plain_.push_back(c);
        history_.push_back(c);
    }
    void literals(const Bytes& s) {
        for (uint8_t c : s) literal(c);
    }
    // A match of `length` bytes (after the format's bonus for far distances).
    void match(uint32_t length, uint32_t distance) {
        uint32_t bonus = v5_ ? (distance > 0x100) + (distance > 0x2000) + (distance > 0x40000)
                             : (distance >= 0x2000) + (distance >= 0x40000);
        uint32_t coded = length - bonus;
        if (v5_) {
            uint32_t slot = 0, base = 2, bits = 0;
            for (uint32_t s = 0; s < 44; ++s) {
                uint32_t b = s < 8 ? 0 : s / 4 - 1, lo = s < 8 ? s + 2 : ((4 | (s & 3)) << b) + 2;
                if (coded >= lo && coded < lo + (1u << b)) slot = s, base = lo, bits = b;
            }
            b_.put(262 + slot, 9);
            b_.put(coded - base, bits);
            distance_v5(distance);
        } else {
            static const uint32_t base[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                              24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
            static const uint32_t bits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                              2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
            uint32_t slot = 0;
            for (uint32_t s = 0; s < 28; ++s)
                if (coded - 3 >= base[s]) slot = s;
            b_.put(271 + slot, 9);
            b_.put(coded - 3 - base[slot], bits[slot]);
            distance_v29(distance);
        }
        for (uint32_t i = 0; i < length; ++i) {
            uint8_t c = history_[history_.size() - distance];
            plain_.push_back(c);
            history_.push_back(c);
        }
    }
    // A RAR 5.0 filter over `length` bytes starting `start` bytes ahead.
    void filter_v5(uint32_t start, uint32_t length, uint32_t type, uint32_t channels = 1) {
        b_.put(256, 9);
        number_v5(start);
        number_v5(length);
        b_.put(type, 3);
        if (type == 0) b_.put(channels - 1, 5);
    }
    // A RAR 2.9 filter command (symbol 257): its flags byte, whose low three
    // bits give the code's length, and the code bytes.
    void filter_v29(uint32_t flags, const Bytes& code) {
        b_.put(257, 9);
        uint32_t n = static_cast<uint32_t>(code.size());
        if (n <= 6) {
            b_.put(flags | (n - 1), 8);
        } else if (n < 7 + 256) {
            b_.put(flags | 6, 8);
            b_.put(n - 7, 8);
        } else {
            b_.put(flags | 7, 8);
            b_.put(n, 16);
        }
        for (uint8_t c : code) b_.put(c, 8);
    }
    void raw(uint32_t v, uint32_t n) { b_.put(v, n); }
    // RAR 2.9: the end of the entry; new_tables makes the next read tables.
    void end_v29(bool new_tables) {
        b_.put(256, 9);
        b_.put(0, 1);
        b_.put(new_tables, 1);
    }
    // The bytes so far. For RAR 5.0, wrapped as one block with a header.
    Bytes block(bool with_tables, bool last, bool break_check = false) {
        Bytes body = b_.take();
        if (!v5_) return body;
        uint32_t size = static_cast<uint32_t>(body.size());
        uint32_t count = size < 0x100 ? 1 : size < 0x10000 ? 2 : 3;
        uint32_t flags = (b_.last_bits() - 1) | (count - 1) << 3 | (last ? 0x40 : 0) | (with_tables ? 0x80 : 0);
        uint32_t check = 0x5A ^ flags ^ size ^ (size >> 8) ^ (size >> 16);
        Bytes out = {static_cast<uint8_t>(flags), static_cast<uint8_t>((check ^ break_check) & 0xFF)};
        for (uint32_t i = 0; i < count; ++i) out.push_back(static_cast<uint8_t>(size >> (8 * i)));
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }
    const Bytes& plain() const { return plain_; }
    void next_entry() { plain_.clear(); }

private:
    uint32_t lit_n() const { return v5_ ? 306 : 299; }
    void number_v5(uint32_t v) {
        uint32_t n = v < 0x100 ? 1 : v < 0x10000 ? 2 : v < 0x1000000 ? 3 : 4;
        b_.put(n - 1, 2);
        for (uint32_t i = 0; i < n; ++i) b_.put((v >> (8 * i)) & 0xFF, 8);
    }
    void distance_v5(uint32_t d) {
        if (d <= 4) {
            b_.put(d - 1, 6);
            return;
        }
        for (uint32_t s = 4; s < 64; ++s) {
            uint32_t b = s / 2 - 1;
            uint64_t lo = (uint64_t(2 | (s & 1)) << b) + 1;
            if (d < lo || d >= lo + (uint64_t(1) << b)) continue;
            b_.put(s, 6);
            uint32_t extra = static_cast<uint32_t>(d - lo);
            if (b < 4) {
                b_.put(extra, b);
            } else {
                b_.put(extra >> 4, b - 4);
                b_.put(extra & 15, 5);
            }
            return;
        }
    }
    void distance_v29(uint32_t d) {
        uint32_t base = 0, slot = 0;
        static const uint8_t counts[19] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12};
        uint32_t bits = 0, at = 0, dist = 0;
        for (uint32_t b = 0; b < 19; ++b)
            for (uint32_t i = 0; i < counts[b]; ++i, ++at) {
                if (d - 1 >= dist) slot = at, base = dist, bits = b;
                dist += 1u << b;
            }
        b_.put(slot, 6);
        uint32_t extra = d - 1 - base;
        if (slot > 9) {
            if (bits > 4) b_.put(extra >> 4, bits - 4);
            b_.put(extra & 15, 5);  // the low distance table: code = value
        } else {
            b_.put(extra, bits);
        }
    }

    bool v5_;
    Bits b_;
    Bytes plain_, history_;
};

struct Sink {
    Bytes packed;
    size_t pos = 0;
    Bytes out;
};

int64_t read_all(void* user, uint8_t* buf, uint32_t n) {
    auto* s = static_cast<Sink*>(user);
    size_t take = std::min<size_t>(n, s->packed.size() - s->pos);
    std::memcpy(buf, s->packed.data() + s->pos, take);
    s->pos += take;
    return static_cast<int64_t>(take);
}

bool collect(void* user, const uint8_t* p, uint32_t n) {
    auto* s = static_cast<Sink*>(user);
    s->out.insert(s->out.end(), p, p + n);
    return true;
}

class Rar50Stream : public ulmtest::DirectTest {
protected:
    rar50_state_t* s_ = nullptr;
    void SetUp() override {
        DirectTest::SetUp();
        s_ = rar50_create(&ctx_);
        ASSERT_NE(s_, nullptr);
    }
    void TearDown() override {
        rar50_free(s_, &ctx_);
        DirectTest::TearDown();
    }
    PumpStatus decode(const Bytes& packed, uint64_t size, Bytes* out, uint64_t dict = 0x40000, int solid = 0) {
        Sink sink{packed, 0, {}};
        rar_io_t io{&sink, read_all, collect};
        uint64_t written = 0;
        const PumpStatus rc = rar50_decode(s_, &io, size, dict, solid, 1, &written);
        EXPECT_EQ(written, sink.out.size());
        *out = sink.out;
        return rc;
    }
};

Bytes pattern(size_t n, uint32_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 131 + seed * 7 + (i >> 7)) & 0xFF);
    return b;
}

TEST_F(Rar50Stream, MatchesOfEveryKind) {
    LzWriter w(true);
    w.tables();
    w.literals({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'});
    w.match(8, 8);
    w.match(30, 3);                   // overlapping: repeats "fgh"
    w.literals(pattern(600, 1));
    w.match(300, 0x150);              // a far distance: the length carries one more
    w.raw(257, 9);                    // the last match again
    Bytes plain = w.plain();
    Bytes tail(plain.end() - 300, plain.end());
    Bytes want = plain;
    for (size_t i = 0; i < 300; ++i) want.push_back(want[want.size() - 0x150]);
    Bytes packed = w.block(true, true);
    Bytes out;
    EXPECT_EQ(decode(packed, want.size(), &out), PumpStatus::Ok);
    EXPECT_EQ(out, want);
}

TEST_F(Rar50Stream, TheLongestMatchCrossesTheWindowEnd) {
    // A 256 KiB window; a match of 0x1004 bytes (slot 43 at its largest,
    // plus three for a distance past 0x40000 - here past 0x2000: two) that
    // starts just before the window's end.
    LzWriter w(true);
    w.tables();
    Bytes fill = pattern(0x40000 - 0x800, 2);
    w.literals(fill);
    w.match(0x1003, 0x3000);
    w.literals({'z'});
    Bytes packed = w.block(true, true);
    Bytes out;
    EXPECT_EQ(decode(packed, w.plain().size(), &out, 0x40000), PumpStatus::Ok);
    EXPECT_EQ(out, w.plain());
}

TEST_F(Rar50Stream, DeltaFilterAndAFilterTypeWithoutTransform) {
    // Delta over 12 bytes of 3 channels, stored channel after channel.
    Bytes data = pattern(12, 3);
    Bytes coded;
    for (uint32_t c = 0; c < 3; ++c) {
        uint8_t prev = 0;
        for (uint32_t i = c; i < 12; i += 3) {
            coded.push_back(static_cast<uint8_t>(prev - data[i]));
            prev = data[i];
        }
    }
    LzWriter w(true);
    w.tables();
    w.literals({'<'});
    w.filter_v5(0, 12, 0, 3);
    w.literals(coded);
    w.literals({'>'});
    Bytes out;
    Bytes want = {'<'};
    want.insert(want.end(), data.begin(), data.end());
    want.push_back('>');
    EXPECT_EQ(decode(w.block(true, true), want.size(), &out), PumpStatus::Ok);
    EXPECT_EQ(out, want);

    // Type 7 names no transform: the bytes before it come out, then 11.
    LzWriter bad(true);
    bad.tables();
    bad.literals({'o', 'k'});
    bad.filter_v5(0, 4, 7);
    bad.literals({1, 2, 3, 4});
    EXPECT_EQ(decode(bad.block(true, true), 6, &out), PumpStatus::BadData);
    EXPECT_EQ(out, (Bytes{'o', 'k'}));
}

TEST_F(Rar50Stream, AFilterBlockTheWindowCannotHoldIsRefused) {
    for (uint32_t length : {0x400001u, 0x40000u}) {  // past 4 MiB; the whole 256 KiB window
        SCOPED_TRACE(length);
        LzWriter w(true);
        w.tables();
        w.literals({'a'});
        w.filter_v5(0, length, 1);
        w.literals({'b'});
        Bytes out;
        EXPECT_EQ(decode(w.block(true, true), 1000, &out), PumpStatus::BadData);
        EXPECT_EQ(out, (Bytes{'a'}));
    }
}

TEST_F(Rar50Stream, ADamagedBlockHeaderEndsWithWhatDecoded) {
    LzWriter w(true);
    w.tables();
    w.literals({'o', 'n', 'e'});
    Bytes packed = w.block(true, false);
    w.literals({'t', 'w', 'o'});
    Bytes second = w.block(false, true, /*break_check=*/true);
    packed.insert(packed.end(), second.begin(), second.end());
    Bytes out;
    EXPECT_EQ(decode(packed, 6, &out), PumpStatus::BadData);
    EXPECT_EQ(out, (Bytes{'o', 'n', 'e'}));
}

TEST_F(Rar50Stream, DictionaryLimits) {
    LzWriter w(true);
    w.tables();
    w.literals({'x'});
    Bytes packed = w.block(true, true), out;
    EXPECT_EQ(decode(packed, 1, &out, 0), PumpStatus::BadHeader);
    EXPECT_EQ(decode(packed, 1, &out, 0x8000000), PumpStatus::Unsupported);  // 128 MiB
    EXPECT_EQ(decode(packed, 1, &out, 0x4000000), PumpStatus::Ok);  // 64 MiB asked; a small window given
    EXPECT_EQ(out, (Bytes{'x'}));
}

TEST_F(Rar50Stream, TheWindowGrowsInASolidRunAndKeepsItsBytes) {
    LzWriter w(true);
    w.tables();
    Bytes first = pattern(0x30000, 4);
    w.literals(first);
    Bytes packed1 = w.block(true, true), out;
    ASSERT_EQ(decode(packed1, first.size(), &out, 0x40000), PumpStatus::Ok);
    EXPECT_EQ(out, first);
    // The second entry asks for 1 MiB and reaches back into the first.
    w.next_entry();
    w.literals(pattern(0x20000, 5));
    w.match(100, 0x48000);
    w.match(50, 0x21000);
    Bytes packed2 = w.block(false, true);
    EXPECT_EQ(decode(packed2, w.plain().size(), &out, 0x100000, 1), PumpStatus::Ok);
    EXPECT_EQ(out, w.plain());
}

class Rar29Stream : public ulmtest::DirectTest {
protected:
    rar_decoder_t* s_ = nullptr;
    void SetUp() override {
        DirectTest::SetUp();
        s_ = rar29_create(&ctx_);
        ASSERT_NE(s_, nullptr);
    }
    void TearDown() override {
        rar29_free(s_, &ctx_);
        DirectTest::TearDown();
    }
    PumpStatus decode(const Bytes& packed, uint64_t size, Bytes* out, int solid = 0) {
        Sink sink{packed, 0, {}};
        rar_io_t io{&sink, read_all, collect};
        uint64_t written = 0;
        const PumpStatus rc = rar_unpack29(s_, &io, size, solid, 1, &written);
        EXPECT_EQ(written, sink.out.size());
        *out = sink.out;
        return rc;
    }
};

// Filter code (MSB first): the fields rarvm_read_data reads, and bytes.
class FilterCode {
public:
    void data(uint32_t v) {  // rarvm_read_data's 32-bit form
        b_.put(3, 2);
        b_.put(v >> 16, 16);
        b_.put(v & 0xFFFF, 16);
    }
    void byte(uint32_t v) { b_.put(v, 8); }
    Bytes bytes() { return b_.take(); }

private:
    Bits b_;
};

// A program that loops for ever: NOP; JMP back one (with its check byte).
Bytes looping_program() {
    Bits b;
    b.put(0, 1);        // no static data
    b.put(39 + 24, 6);  // NOP
    b.put(8 + 24, 6);   // JMP
    b.put(0, 4);        // immediate, rarvm_read_data 4-bit form: 15 = 1 back
    b.put(15, 4);
    Bytes body = b.take();
    uint8_t x = 0;
    for (uint8_t c : body) x ^= c;
    body.insert(body.begin(), x);
    return body;
}

// A filter command defining program `index` (1-based; a fresh number defines
// it with `program`) over `length` bytes starting `start` bytes ahead.
constexpr uint32_t kNumbered = 0x80, kWithLength = 0x20;
Bytes filter_command(uint32_t index, uint32_t start, uint32_t length, const Bytes* program) {
    FilterCode f;
    f.data(index);
    f.data(start);
    f.data(length);
    if (program) {
        f.data(static_cast<uint32_t>(program->size()));
        for (uint8_t c : *program) f.byte(c);
    }
    return f.bytes();
}

TEST_F(Rar29Stream, SolidEntriesKeepOrRereadTables) {
    LzWriter w(false);
    w.tables();
    w.literals({'o', 'n', 'e', '-'});
    w.match(8, 4);
    w.end_v29(false);  // the next entry goes on with these tables
    Bytes p1 = w.block(false, false), out;
    Bytes want1 = w.plain();
    ASSERT_EQ(decode(p1, want1.size(), &out), PumpStatus::Ok);
    EXPECT_EQ(out, want1);

    w.next_entry();
    w.literals({'t', 'w', 'o'});
    w.match(5, 10);
    w.end_v29(true);  // the next entry opens with tables
    Bytes want2 = w.plain();
    ASSERT_EQ(decode(w.block(false, false), want2.size(), &out, 1), PumpStatus::Ok);
    EXPECT_EQ(out, want2);

    w.next_entry();
    w.tables();
    w.literals({'3'});
    w.match(6, 9);
    w.end_v29(false);
    Bytes want3 = w.plain();
    ASSERT_EQ(decode(w.block(false, false), want3.size(), &out, 1), PumpStatus::Ok);
    EXPECT_EQ(out, want3);
}

TEST_F(Rar29Stream, FilterCodeLongerThanAProgramMayBeIsRefused) {
    LzWriter w(false);
    w.tables();
    w.literals({'o', 'k'});
    w.raw(257, 9);
    w.raw(0x87, 8);      // length in the next 16 bits
    w.raw(0x9000, 16);   // 36,864 code bytes
    for (int i = 0; i < 0x9000; ++i) w.raw(0, 8);
    Bytes out;
    EXPECT_EQ(decode(w.block(false, false), 100, &out), PumpStatus::BadData);
    EXPECT_EQ(out, (Bytes{'o', 'k'}));
}

TEST_F(Rar29Stream, TooManyPendingFiltersAreRefused) {
    // Filters whose blocks lie far ahead stay pending; the 8,192nd is one too many.
    Bytes program = looping_program();
    LzWriter w(false);
    w.tables();
    w.literals({'a'});
    Bytes first = filter_command(1, 0x300000, 16, &program);
    w.filter_v29(kNumbered | kWithLength, first);
    Bytes again = filter_command(1, 0x300000, 16, nullptr);
    for (int i = 1; i < 8192; ++i) w.filter_v29(kNumbered | kWithLength, again);
    Bytes out;
    EXPECT_EQ(decode(w.block(false, false), 100, &out), PumpStatus::BadData);
    EXPECT_EQ(out, (Bytes{'a'}));
}

TEST_F(Rar29Stream, FilterBlocksBeyondTheMachinesMemoryAreRefused) {
    Bytes program = looping_program();
    LzWriter w(false);
    w.tables();
    w.literals({'a'});
    w.filter_v29(kNumbered | kWithLength, filter_command(1, 0, 0x3C001, &program));
    Bytes out;
    EXPECT_EQ(decode(w.block(false, false), 100, &out), PumpStatus::BadData);
    EXPECT_EQ(out, (Bytes{'a'}));
}

TEST_F(Rar29Stream, GlobalDataLongerThanItsCodeIsRefused) {
    // The filter promises 8,000 bytes of data for the global area and ends.
    Bytes program = looping_program();
    FilterCode f;
    f.data(1);
    f.data(0);
    f.data(8);
    f.data(static_cast<uint32_t>(program.size()));
    for (uint8_t c : program) f.byte(c);
    f.data(8000);
    f.byte(1);
    LzWriter w(false);
    w.tables();
    w.literals({'a'});
    w.filter_v29(kNumbered | kWithLength | 0x08, f.bytes());
    Bytes out;
    EXPECT_EQ(decode(w.block(false, false), 100, &out), PumpStatus::BadData);
    EXPECT_EQ(out, (Bytes{'a'}));
}

TEST_F(Rar29Stream, RunawayProgramsAreBoundedAndLeaveTheirBlocks) {
    // Forty programs that never end, each on a block of its own: each run
    // fails within the member's budget and its block comes out unfiltered.
    Bytes program = looping_program();
    LzWriter w(false);
    w.tables();
    for (uint32_t i = 1; i <= 40; ++i) {
        w.filter_v29(kNumbered | kWithLength, filter_command(i, 0, 8, &program));
        w.literals(pattern(8, i));
    }
    w.end_v29(false);
    Bytes out;
    EXPECT_EQ(decode(w.block(false, false), w.plain().size(), &out), PumpStatus::Ok);
    EXPECT_EQ(out, w.plain());
}

// A program no encoder emitted, so it runs in the interpreter: each byte of
// the block becomes ((b ^ 0x5A) - (its offset & 3)) & 0xFF, in a
// subroutine that first runs most other commands and operand forms on it in
// pairs that undo each other (or on registers it restores), so that a
// machine that gets one of them wrong spoils the output.
Bytes unmasking_program() {
    Bits b;
    auto op = [&](uint32_t code) { code < 8 ? b.put(code, 4) : b.put(code + 24, 6); };
    auto reg = [&](uint32_t r) { b.put(8 | r, 4); };
    auto data = [&](uint32_t v) {  // rarvm_read_data's 32-bit form
        b.put(3, 2);
        b.put(v >> 16, 16);
        b.put(v & 0xFFFF, 16);
    };
    auto at_reg = [&](uint32_t r) { b.put(0x10 | r, 6); };  // [Rr]
    auto at_reg_plus = [&](uint32_t r, uint32_t d) {        // [Rr + d]
        b.put(6, 4);
        b.put(r, 3);
        data(d);
    };
    auto at = [&](uint32_t address) {  // [address]
        b.put(7, 4);
        data(address);
    };
    auto imm = [&](uint32_t v) { b.put(0, 2), data(v); };
    auto imm_byte = [&](uint32_t v) { b.put(v & 0xFF, 10); };  // in byte mode
    auto to = [&](uint32_t cmd) { imm(cmd + 256); };          // a jump to a command's number
    auto words = [&](uint32_t code) { op(code), b.put(0, 1); };  // a command in its 32-bit mode
    b.put(0, 1);                                 // no static data
    words(0), reg(0), imm(0);                    // 0: mov r0, 0
    words(1), reg(0), reg(4);                    // 1: cmp r0, r4 (the block's length)
    op(18), to(8);                               // 2: jae 8
    op(32), reg(1), at_reg(0);                   // 3: movzx r1, byte [r0]
    op(21), to(9);                               // 4: call 9
    op(0), b.put(1, 1), at_reg(0), reg(1);       // 5: mov byte [r0], r1
    words(6), reg(0);                            // 6: inc r0
    op(8), to(1);                                // 7: jmp 1
    op(22);                                      // 8: ret (the program's end)
    op(19), reg(2);                              // 9: push r2
    op(28);                                      // 10: pusha
    words(0), reg(5), imm(0x1234);               // 11: mov r5, 0x1234
    words(34), reg(5), reg(6);                   // 12: xchg r5, r6
    op(33), reg(5), at_reg(0);                   // 13: movsx r5, byte [r0]
    words(0), reg(6), at_reg_plus(0, 1);         // 14: mov r6, [r0 + 1]
    words(0), reg(6), at(RARVM_GLOBAL + 0x1C);   // 15: mov r6, [the block's length]
    words(26), reg(6), imm(2);                   // 16: sar r6, 2
    op(29);                                      // 17: popa
    words(24), reg(1), imm(3);                   // 18: shl r1, 3
    words(25), reg(1), imm(3);                   // 19: shr r1, 3
    words(23), reg(1);                           // 20: not r1
    words(23), reg(1);                           // 21: not r1
    words(27), reg(1);                           // 22: neg r1
    words(27), reg(1);                           // 23: neg r1
    words(35), reg(1), imm(3);                   // 24: mul r1, 3
    words(36), reg(1), imm(3);                   // 25: div r1, 3
    words(2), reg(1), imm(0);                    // 26: add r1, 0 (clears the carry)
    op(30);                                      // 27: pushf
    words(37), reg(1), imm(5);                   // 28: adc r1, 5
    op(31);                                      // 29: popf (the carry clear again)
    words(38), reg(1), imm(5);                   // 30: sbb r1, 5
    op(1), b.put(1, 1), reg(1), imm_byte(0x20);  // 31: cmp byte r1, 0x20
    words(0), reg(2), reg(0);                    // 32: mov r2, r0
    words(10), reg(2), imm(3);                   // 33: and r2, 3
    words(9), reg(1), imm(0x5A);                 // 34: xor r1, 0x5A
    words(3), reg(1), reg(2);                    // 35: sub r1, r2
    words(10), reg(1), imm(0xFF);                // 36: and r1, 0xFF
    op(20), reg(2);                              // 37: pop r2
    op(22);                                      // 38: ret
    Bytes body = b.take();
    uint8_t x = 0;
    for (uint8_t c : body) x ^= c;
    body.insert(body.begin(), x);
    return body;
}

// The member of the rar fuzz family's filter seed: 360 bytes of text, its
// first 300 masked and unmasked by the program above, then a match of the
// last 60 again.
struct FilteredMember {
    Bytes plain, packed;
};
FilteredMember filtered_member() {
    FilteredMember m;
    const char* words[] = {"virtual ", "machine ", "filter ", "block ", "program ", "register\n"};
    for (uint32_t i = 0; m.plain.size() < 360; ++i) {
        const char* wd = words[(i * 7 + i / 3) % 6];
        m.plain.insert(m.plain.end(), wd, wd + std::strlen(wd));
    }
    m.plain.resize(360);
    Bytes masked(m.plain.begin(), m.plain.begin() + 300);
    for (size_t i = 0; i < masked.size(); ++i) masked[i] = static_cast<uint8_t>(((masked[i] + (i & 3)) & 0xFF) ^ 0x5A);
    const Bytes program = unmasking_program();
    LzWriter w(false);
    w.tables();
    w.filter_v29(kNumbered | kWithLength, filter_command(1, 0, 300, &program));
    w.literals(masked);
    w.literals(Bytes(m.plain.begin() + 300, m.plain.end()));
    w.match(60, 60);
    w.end_v29(false);
    m.plain.insert(m.plain.end(), m.plain.begin() + 300, m.plain.begin() + 360);
    m.packed = w.block(false, false);
    return m;
}

TEST_F(Rar29Stream, AnInterpretedProgramFiltersItsBlock) {
    const FilteredMember m = filtered_member();
    Bytes out;
    ASSERT_EQ(decode(m.packed, m.plain.size(), &out), PumpStatus::Ok);
    EXPECT_EQ(out, m.plain);
}

class Rar29FuzzSeed : public ulmtest::ModuleTest {};

TEST_F(Rar29FuzzSeed, OfAnInterpretedFilterReadsAsBuilt) {
    // The samples' filters are all built-in programs: this seed takes the
    // fuzzer into the interpreter. A RAR 3 archive of the member above.
    const FilteredMember m = filtered_member();
    rartest::Rar3Entry e;
    e.name = "unmasked.txt";
    e.packed = m.packed;
    e.unpacked = m.plain.size();
    e.crc = rartest::crc32_of(m.plain);
    e.unpack_version = 29;
    e.method = '3';
    const Bytes seed = ulmtest::fuzz_seed("rar", "rar3-interpreted-filter.rar", rartest::rar3_archive({e}));
    auto* h = open_bytes(seed);
    ASSERT_NE(h, nullptr);
    int end = -1;
    auto got = extract_all(h, &end);
    close(h);
    EXPECT_EQ(end, 0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].member.name, "unmasked.txt");
    EXPECT_EQ(got[0].rc, 0);
    EXPECT_TRUE(got[0].bytes == m.plain);
}

}  // namespace
