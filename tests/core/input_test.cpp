// The one way in: positioned reads and the read-ahead view's cursors.
#include "core/input.h"

#include "core/detect_support.h"

namespace ulmtest {
namespace {

class Input : public DetectTest {};

// One view serves all six offsets, and the last steps back from 19990 to 50, so a cursor must
// follow its own offset and not the order of the requests.
TEST_F(Input, CursorsCoverTheBytesAtTheirOffset) {
    Bytes b = filler(20000);
    InputView in(mem_file(b), ctx());
    for (uint64_t pos : {0ull, 100ull, 8000ull, 8190ull, 19990ull, 50ull}) {
        ByteCursor c = in.at(pos, 8);
        uint8_t got[8];
        c.bytes(got, 8);
        // The furthest range ends at 19998 of 20000 bytes, so every cursor here is expected to be
        // good.
        ASSERT_EQ(c.ok(), pos + 8 <= b.size()) << pos;
        if (c.ok()) EXPECT_EQ(Bytes(got, got + 8), Bytes(b.begin() + pos, b.begin() + pos + 8)) << pos;
    }
}

TEST_F(Input, ALengthFromTheFileCannotRunPastWhatWasRead) {
    Bytes b = filler(300);
    InputView in(mem_file(b), ctx());
    ByteCursor c = in.at(290, 64);  // only 10 bytes are there
    EXPECT_EQ(c.remaining(), 10u);
    // One byte more than the 10 remaining: the request fails as a whole, giving null and not a
    // shortened view.
    EXPECT_EQ(c.view(11), nullptr);
    EXPECT_FALSE(c.ok());
    EXPECT_EQ(c.u32le(), 0u);  // sticky: zeros from here on
    ByteCursor far = in.at(1u << 20, 4);
    EXPECT_EQ(far.remaining(), 0u);
    // Asking for more than the view's capacity still gives a cursor, over the 300 bytes the file
    // has.
    ByteCursor big = in.at(0, InputView::kCapacity + 1);
    EXPECT_EQ(big.remaining(), 300u);
}

TEST_F(Input, PositionedReadRefusesWhatNoFilePositionReaches) {
    Bytes b = filler(100);
    uint8_t buf[10];
    // INT64_MAX + 1 is the first offset a signed 64-bit file position cannot hold.
    EXPECT_EQ(arc_read_at(mem_file(b), uint64_t(INT64_MAX) + 1, buf, 10, ctx()), 0u);
    EXPECT_EQ(arc_read_at(mem_file(b), UINT64_MAX, buf, 10, ctx()), 0u);  // -1 from a signed offset
    // A length of 0 does not excuse the offset: the position is checked even when no byte is
    // wanted.
    EXPECT_FALSE(arc_read_exact(mem_file(b), uint64_t(INT64_MAX) + 1, buf, 0, ctx()));
    EXPECT_EQ(arc_read_at(mem_file(b), 95, buf, 10, ctx()), 5u);
}

TEST_F(Input, ReadOnMovesTheOffsetByWhatWasRead) {
    Bytes b = filler(100);
    host_file_t* f = mem_file(b);
    uint8_t buf[64];
    uint64_t pos = 10;
    ASSERT_EQ(arc_read_on(f, &pos, buf, 64, ctx()), 64u);
    EXPECT_EQ(Bytes(buf, buf + 64), Bytes(b.begin() + 10, b.begin() + 74));
    EXPECT_EQ(pos, 74u);
    ASSERT_EQ(arc_read_on(f, &pos, buf, 64, ctx()), 26u);  // the end of the file
    EXPECT_EQ(Bytes(buf, buf + 26), Bytes(b.begin() + 74, b.end()));
    EXPECT_EQ(pos, 100u);
    EXPECT_EQ(arc_read_on(f, &pos, buf, 64, ctx()), 0u);
    EXPECT_EQ(pos, 100u);
    // A refused offset must stay as it was, since the caller's position moves only by bytes
    // delivered.
    pos = uint64_t(INT64_MAX) + 1;
    EXPECT_EQ(arc_read_on(f, &pos, buf, 64, ctx()), 0u);
    EXPECT_EQ(pos, uint64_t(INT64_MAX) + 1);
}

TEST_F(Input, SeekAtLeavesTheFileWhereACopyStarts) {
    Bytes b = filler(100);
    host_file_t* f = mem_file(b);
    ASSERT_TRUE(arc_seek_at(f, 40, ctx()));
    // The host's own file position counts here, because a copy that follows reads on from it.
    EXPECT_EQ(host_ftell(f, ctx()), 40);
    EXPECT_FALSE(arc_seek_at(f, uint64_t(INT64_MAX) + 1, ctx()));
}

}  // namespace
}  // namespace ulmtest
