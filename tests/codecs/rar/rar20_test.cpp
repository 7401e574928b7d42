// The RAR 2.0 decoder called directly, with input delivered in awkward
// pieces and reads that fail.
#include "codecs/rar/rar20.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "archives/rar/rar_builder.h"
#include "abi.h"
#include "support/direct_host.h"

namespace {

using rartest::Bytes;

struct Source {
    Bytes packed;
    size_t pos = 0;
    uint32_t piece = 0;   // bytes per read; 0 = as many as asked
    int fail_at = -1;     // the read that fails
    int reads = 0;
    Bytes out;
};

int64_t read_piece(void* user, uint8_t* buf, uint32_t n) {
    auto* s = static_cast<Source*>(user);
    if (s->reads++ == s->fail_at) return -1;
    size_t take = std::min<size_t>(n, s->packed.size() - s->pos);
    if (s->piece) take = std::min<size_t>(take, s->piece);
    std::memcpy(buf, s->packed.data() + s->pos, take);
    s->pos += take;
    return static_cast<int64_t>(take);
}

int collect(void* user, const uint8_t* p, uint32_t n) {
    static_cast<Source*>(user)->out.insert(static_cast<Source*>(user)->out.end(), p, p + n);
    return ARCERR_OK;
}

rartest::Rar20Writer sample() {
    rartest::Rar20Writer w;
    w.lz_tables();
    for (int i = 0; i < 5000; ++i) w.literal(static_cast<uint8_t>(i * 31 + (i >> 4)));
    w.match(200, 4000);
    w.table_change();
    w.audio_tables(3);
    for (int i = 0; i < 3000; ++i) w.audio_byte(static_cast<uint8_t>(i / 3 + (i % 3) * 40));
    return w;
}

class Rar20Direct : public ulmtest::DirectTest {};

TEST_F(Rar20Direct, InputInAnyPieces) {
    rartest::Rar20Writer w = sample();
    for (uint32_t piece : {0u, 1u, 3u, 31u, 32u, 33u, 4097u}) {
        SCOPED_TRACE(piece);
        rar20_state_t* s = rar20_create(&ctx_);
        ASSERT_NE(s, nullptr);
        Source src{w.finish(), 0, piece};
        rar20_io_t io{&src, read_piece, collect};
        uint64_t written = 0;
        EXPECT_EQ(rar20_decode(s, &io, w.plain().size(), 0, 1, &written), 0);
        EXPECT_EQ(written, w.plain().size());
        EXPECT_EQ(src.out, w.plain());
        rar20_free(s, &ctx_);
    }
}

TEST_F(Rar20Direct, AFailedReadEndsTheEntry) {
    rartest::Rar20Writer w = sample();
    rar20_state_t* s = rar20_create(&ctx_);
    ASSERT_NE(s, nullptr);
    Source src{w.finish(), 0, 64, 5};
    rar20_io_t io{&src, read_piece, collect};
    uint64_t written = 0;
    EXPECT_EQ(rar20_decode(s, &io, w.plain().size(), 0, 1, &written), ARCERR_READ);
    EXPECT_LT(written, w.plain().size());
    EXPECT_TRUE(std::equal(src.out.begin(), src.out.end(), w.plain().begin()));
    rar20_free(s, &ctx_);
}

// An entry that is not the target writes nothing; its count says how much
// of it decoded, so a solid run knows whether it can go on from it.
TEST_F(Rar20Direct, NotTheTargetWritesNothing) {
    rartest::Rar20Writer w = sample();
    rar20_state_t* s = rar20_create(&ctx_);
    ASSERT_NE(s, nullptr);
    Source src{w.finish()};
    rar20_io_t io{&src, read_piece, collect};
    uint64_t decoded = 1;
    EXPECT_EQ(rar20_decode(s, &io, w.plain().size(), 0, 0, &decoded), 0);
    EXPECT_EQ(decoded, w.plain().size());
    EXPECT_TRUE(src.out.empty());
    rar20_free(s, &ctx_);
}

}  // namespace
