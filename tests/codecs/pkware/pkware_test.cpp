// The PKWARE decoders (shrink, reduce, implode) over the members of the zip
// fuzz family's seed of these methods, which `unar` reads alike (no tool at
// hand writes them any more; see tests/fixtures/fuzz-seeds/README.md): what
// they make, however the input and the room are cut; where they stop when
// the input ends early or carries more than the data; and the streams they
// refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "codecs/pkware/explode.h"
#include "codecs/pkware/unreduce.h"
#include "codecs/pkware/unshrink.h"
#include "support/direct_host.h"
#include "support/module_env.h"
#include "util/crc.h"

namespace ulmtest {
namespace {

using Bytes = std::vector<uint8_t>;

struct SeedMember {
    std::string name;
    uint16_t flags, method;
    uint32_t crc;
    uint64_t size;
    Bytes data;
};

uint32_t le(const Bytes& b, size_t at, int n) {
    uint32_t v = 0;
    for (int i = n; i-- > 0;) v = v << 8 | b[at + i];
    return v;
}

// The members of the seed, from their local headers.
std::vector<SeedMember> seed_members() {
    const Bytes zip = fixture_bytes("fuzz-seeds/zip/legacy-methods.zip");
    std::vector<SeedMember> v;
    for (size_t at = 0; at + 30 <= zip.size() && le(zip, at, 4) == 0x04034B50;) {
        const size_t name_len = le(zip, at + 26, 2), extra_len = le(zip, at + 28, 2), csize = le(zip, at + 18, 4);
        const size_t data = at + 30 + name_len + extra_len;
        if (data + csize > zip.size()) break;
        SeedMember m;
        m.name.assign(zip.begin() + at + 30, zip.begin() + at + 30 + name_len);
        m.flags = static_cast<uint16_t>(le(zip, at + 6, 2));
        m.method = static_cast<uint16_t>(le(zip, at + 8, 2));
        m.crc = le(zip, at + 14, 4);
        m.size = le(zip, at + 22, 4);
        m.data.assign(zip.begin() + data, zip.begin() + data + csize);
        v.push_back(m);
        at = data + csize;
    }
    return v;
}

uint32_t crc_of(const Bytes& b) { return crc32_update(0xFFFFFFFFu, b.data(), b.size()) ^ 0xFFFFFFFFu; }

struct Decoded {
    PumpStatus status;
    Bytes out;
    size_t taken = 0;  // input bytes the decoder took
};

// One decoder of any of the three, made for a member's method.
class AnyDecoder {
public:
    AnyDecoder(uint16_t method, uint16_t flags, uint64_t size, uint64_t packed, host_ctx_t* ctx) : ctx_(ctx) {
        if (method == 1) {
            shrink_ = unshrink_create(ctx);
            made_ = shrink_ ? PumpStatus::Ok : PumpStatus::NoMemory;
        } else if (method == 6) {
            made_ = explode_create(&explode_, flags, size, packed, ctx);
        } else {
            made_ = unreduce_create(&reduce_, method - 1u, size, ctx);
        }
    }
    ~AnyDecoder() {
        unshrink_free(shrink_, ctx_);
        unreduce_free(reduce_, ctx_);
        explode_free(explode_, ctx_);
    }
    AnyDecoder(const AnyDecoder&) = delete;
    AnyDecoder& operator=(const AnyDecoder&) = delete;

    PumpStatus made() const { return made_; }
    PumpStatus step(PumpSpan* s, bool last) {
        if (shrink_) return unshrink_decode(shrink_, s, last);
        if (reduce_) return unreduce_decode(reduce_, s, last);
        return explode_decode(explode_, s, last);
    }

    // Feeds `in` in pieces of `piece` bytes into rooms of `room` bytes, the
    // last piece flagged when `ends` says the input ends with it, until the
    // decoder answers something other than NeedsInput or NeedsOutput (or
    // NeedsInput with nothing left to give).
    Decoded run(const Bytes& in, size_t piece, size_t room, bool ends = true) {
        Decoded r;
        Bytes buf(room);
        size_t at = 0;
        for (int guard = 0; guard < 10000000; ++guard) {
            const size_t n = std::min(piece, in.size() - at);
            const bool last = ends && at + n == in.size();
            PumpSpan s{in.data() + at, n, buf.data(), room, 0, 0};
            r.status = step(&s, last);
            EXPECT_LE(s.used, n);
            EXPECT_LE(s.made, room);
            at += s.used;
            r.taken += s.used;
            r.out.insert(r.out.end(), buf.begin(), buf.begin() + s.made);
            if (r.status == PumpStatus::NeedsInput) {
                EXPECT_EQ(s.used, n) << "asked for more before taking what it had";
                EXPECT_FALSE(last) << "asked for more after the last input";
                if (last || at == in.size()) return r;
                continue;
            }
            if (r.status != PumpStatus::NeedsOutput) return r;
        }
        ADD_FAILURE() << "no end";
        return r;
    }

private:
    host_ctx_t* ctx_;
    PumpStatus made_ = PumpStatus::Ok;
    unshrink_t* shrink_ = nullptr;
    unreduce_t* reduce_ = nullptr;
    explode_t* explode_ = nullptr;
};

class Pkware : public DirectTest {
protected:
    Decoded decode(const SeedMember& m, const Bytes& in, size_t piece, size_t room, bool ends = true) {
        AnyDecoder d(m.method, m.flags, m.size, in.size(), &ctx_);
        EXPECT_EQ(d.made(), PumpStatus::Ok);
        return d.run(in, piece, room, ends);
    }
};

TEST_F(Pkware, SeedMembersDecodeWholeWhateverTheCuts) {
    const auto members = seed_members();
    ASSERT_EQ(members.size(), 18u);  // two texts, each by shrink, 4 reduce factors and 4 implode flag sets
    struct Cut {
        size_t piece, room;
    } cuts[] = {{SIZE_MAX, 1 << 20}, {1, 1}, {7, 3}, {2, 5000}, {5000, 2}};
    for (const SeedMember& m : members) {
        SCOPED_TRACE(m.name);
        for (const Cut& c : cuts) {
            SCOPED_TRACE(testing::Message() << "pieces of " << c.piece << ", room " << c.room);
            const Decoded r = decode(m, m.data, c.piece, c.room);
            EXPECT_EQ(r.status, PumpStatus::End);
            EXPECT_EQ(r.out.size(), m.size);
            EXPECT_EQ(crc_of(r.out), m.crc);
            EXPECT_EQ(r.taken, m.data.size());
        }
    }
}

// Input that ends early: shrink ends on the last whole code (its stream has
// no end of its own), reduce and implode were cut. What came out is the
// start of the member.
TEST_F(Pkware, InputThatEndsEarly) {
    const auto members = seed_members();
    for (const SeedMember& m : members) {
        SCOPED_TRACE(m.name);
        const Decoded whole = decode(m, m.data, SIZE_MAX, 1 << 20);
        const Bytes half(m.data.begin(), m.data.begin() + m.data.size() / 2);
        const Decoded cut = decode(m, half, 100, 300);
        EXPECT_EQ(cut.status, m.method == 1 ? PumpStatus::End : PumpStatus::Truncated);
        EXPECT_LT(cut.out.size(), m.size);
        EXPECT_TRUE(std::equal(cut.out.begin(), cut.out.end(), whole.out.begin()));
    }
}

// Implode's data fills its input exactly: a byte more is damage, told once
// every byte is made. Input not said to end is waited for: the last steps
// start only once the input is known to end.
TEST_F(Pkware, ImplodeDataMustFillItsInput) {
    for (const SeedMember& m : seed_members()) {
        if (m.method != 6) continue;
        SCOPED_TRACE(m.name);
        Bytes longer = m.data;
        longer.push_back(0);
        const Decoded r = decode(m, longer, SIZE_MAX, 1 << 20);
        EXPECT_EQ(r.status, PumpStatus::BadData);
        EXPECT_EQ(crc_of(r.out), m.crc);

        AnyDecoder d(m.method, m.flags, m.size, m.data.size(), &ctx_);
        Decoded open = d.run(m.data, SIZE_MAX, 1 << 20, false);
        EXPECT_EQ(open.status, PumpStatus::NeedsInput);
        EXPECT_EQ(open.taken, m.data.size());
        EXPECT_LT(open.out.size(), m.size);
        const Decoded rest = d.run({}, SIZE_MAX, 1 << 20);
        EXPECT_EQ(rest.status, PumpStatus::End);
        open.out.insert(open.out.end(), rest.out.begin(), rest.out.end());
        EXPECT_EQ(crc_of(open.out), m.crc);
    }
}

// A decoder that stopped answers the same again and takes nothing; reduce
// of nothing ends before it reads its follower sets.
TEST_F(Pkware, StoppedDecodersStayStopped) {
    const Bytes junk(64, 0xA5);
    for (uint16_t method : {1, 2, 6}) {
        SCOPED_TRACE(method);
        AnyDecoder d(method, 6, 100, junk.size(), &ctx_);
        const Decoded first = d.run(junk, SIZE_MAX, 1 << 16);
        ASSERT_TRUE(first.status == PumpStatus::End || pump_failed(first.status));
        uint8_t room[16];
        PumpSpan s{junk.data(), junk.size(), room, sizeof room, 0, 0};
        EXPECT_EQ(d.step(&s, true), first.status);
        EXPECT_EQ(s.used, 0u);
        EXPECT_EQ(s.made, 0u);
    }
    AnyDecoder empty(3, 0, 0, junk.size(), &ctx_);
    const Decoded r = empty.run(junk, SIZE_MAX, 16);
    EXPECT_EQ(r.status, PumpStatus::End);
    EXPECT_EQ(r.taken, 0u);
}

// Bits least significant first, for streams no encoder writes.
struct LsbBits {
    Bytes out;
    uint32_t n = 0;
    LsbBits& put(uint32_t v, uint32_t bits) {
        for (uint32_t i = 0; i < bits; ++i, ++n) {
            if (n % 8 == 0) out.push_back(0);
            out.back() |= static_cast<uint8_t>(((v >> i) & 1) << (n % 8));
        }
        return *this;
    }
};

TEST_F(Pkware, StreamsRefused) {
    LsbBits wide;
    wide.put('x', 9);
    for (uint32_t width = 9; width <= 13; ++width) wide.put(256, width).put(1, width);
    // Implode trees: the count byte less 1, then bytes of (run - 1) << 4 |
    // (length - 1).
    Bytes runs_255 = {15};
    runs_255.insert(runs_255.end(), 15, 0xF7);  // 15 runs of 16 symbols of 8 bits
    runs_255.push_back(0xE7);                   // and one of 15
    const Bytes incomplete = {3, 0xF6, 0xF6, 0xF6, 0xF6, 3, 0xF6, 0xF6, 0xF6, 0xF6};  // 64 codes of 7 bits
    struct Case {
        const char* what;
        uint16_t method, flags;
        Bytes data;
        PumpStatus want;
    } cases[] = {
        {"shrink: a first code above 255", 1, 0, LsbBits().put(300, 9).out, PumpStatus::BadData},
        {"shrink: codes widened past 13 bits", 1, 0, wide.out, PumpStatus::BadData},
        {"implode: a tree whose runs cover 255 symbols", 6, EXPLODE_LITERAL_TREE, runs_255, PumpStatus::BadTable},
        {"implode: an incomplete tree", 6, 0, incomplete, PumpStatus::BadTable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AnyDecoder d(c.method, c.flags, 1000, c.data.size(), &ctx_);
        EXPECT_EQ(d.run(c.data, 1, 1).status, c.want);
    }
    unreduce_t* r = nullptr;
    EXPECT_EQ(unreduce_create(&r, 5, 10, &ctx_), PumpStatus::Unsupported);
    EXPECT_EQ(unreduce_create(&r, 0, 10, &ctx_), PumpStatus::Unsupported);
    EXPECT_EQ(r, nullptr);
}

}  // namespace
}  // namespace ulmtest
