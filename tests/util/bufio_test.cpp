/*
 * Drives the buffered reader and writer over in-memory host files and checks both the bytes
 * delivered and the moment the host file is touched. The reader is created with a limit on how
 * many bytes it may take from the file, and ends at that limit or at the end of the file,
 * whichever comes first. The writer holds bytes back until its buffer has no room or it is closed,
 * so a write error can surface in a later call than the one that supplied the bytes. Each call
 * returns a status and reports the number of bytes moved through n.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/direct_host.h"
#include "util/bufio.h"

namespace {

// Consecutive byte values from first, wrapping after 255: seq(3, 'a') is "abc".
std::vector<uint8_t> seq(uint32_t n, uint8_t first = 0) {
    std::vector<uint8_t> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
    return v;
}

class BufIo : public ::testing::Test {
protected:
    // Closing a writer also frees it, even when the close reports a failure; a reader needs
    // bufio_reader_free. A test that forgets either fails here.
    void TearDown() override { EXPECT_EQ(dh.live(), 0u) << "allocations left live"; }
    ulmtest::DirectHost dh;
};

TEST_F(BufIo, ReaderStopsAtItsLimitWhateverTheBufferSize) {
    const auto file = seq(100);
    // 0 asks for the default size. With 3 the limit of 10 takes fills of 3, 3, 3 and 1; with 64 a
    // single fill has to be cut to 10.
    for (uint64_t bufsize : {0ull, 1ull, 3ull, 10ull, 64ull}) {
        host_file_t* f = dh.input(file);
        bufio_reader_t* r = bufio_reader_create(f, bufsize, 10, dh.ctx());
        ASSERT_NE(r, nullptr);
        std::vector<uint8_t> got;
        uint8_t b = 0;
        uint64_t n = 0;
        int rc;
        while ((rc = bufio_getc(r, &b, &n, dh.ctx())) == BUFIO_OK) {
            EXPECT_EQ(n, 1u);
            got.push_back(b);
        }
        EXPECT_EQ(rc, BUFIO_END);
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(got, seq(10)) << "buffer " << bufsize;
        // The file was not read past the member's extent.
        EXPECT_EQ(host_ftell(f, dh.ctx()), 10) << "buffer " << bufsize;
        // Asking again after the end answers the end again.
        EXPECT_EQ(bufio_getc(r, &b, &n, dh.ctx()), BUFIO_END);
        bufio_reader_free(r, dh.ctx());
    }
}

TEST_F(BufIo, ReadDeliversWhatIsLeftThenEnds) {
    // One byte buffered and one more in the file: asking for 3 gives 2.
    host_file_t* f = dh.input(seq(4, 'a'));
    bufio_reader_t* r = bufio_reader_create(f, 3, 1000, dh.ctx());
    ASSERT_NE(r, nullptr);
    uint8_t b = 0;
    uint64_t n = 0;
    ASSERT_EQ(bufio_getc(r, &b, &n, dh.ctx()), BUFIO_OK);  // buffers "abc", delivers a
    EXPECT_EQ(b, 'a');
    uint8_t out[4] = {};
    ASSERT_EQ(bufio_read(r, out, 1, &n, dh.ctx()), BUFIO_OK);
    EXPECT_EQ(out[0], 'b');
    // 'c' comes from the buffer and 'd' from a refill that meets the end of the file. A short read
    // is still BUFIO_OK, so callers have to look at n.
    ASSERT_EQ(bufio_read(r, out, 3, &n, dh.ctx()), BUFIO_OK);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(out[0], 'c');
    EXPECT_EQ(out[1], 'd');
    EXPECT_EQ(bufio_read(r, out, 2, &n, dh.ctx()), BUFIO_END);
    EXPECT_EQ(n, 0u);
    bufio_reader_free(r, dh.ctx());

    f = dh.input(seq(5, 'a'));
    r = bufio_reader_create(f, 4, 2, dh.ctx());
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(bufio_getc(r, &b, &n, dh.ctx()), BUFIO_OK);  // the limit lets 2 bytes in
    // Of the 2 bytes let in one is gone, so asking for 3 gives 1 although the file holds more.
    ASSERT_EQ(bufio_read(r, out, 3, &n, dh.ctx()), BUFIO_OK);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(out[0], 'b');
    bufio_reader_free(r, dh.ctx());
}

TEST_F(BufIo, ReadAcrossRefillsMatchesTheFile) {
    const auto file = seq(1000, 7);
    host_file_t* f = dh.input(file);
    bufio_reader_t* r = bufio_reader_create(f, 64, 1000, dh.ctx());
    ASSERT_NE(r, nullptr);
    std::vector<uint8_t> got;
    uint8_t chunk[64];
    uint64_t n = 0;
    uint64_t ask = 1;
    while (bufio_read(r, chunk, ask, &n, dh.ctx()) == BUFIO_OK) {
        got.insert(got.end(), chunk, chunk + n);
        // Runs through 1, 2, ... 64 and back to 1, so reads start at changing places in the
        // buffer. It stops at 64 because a read larger than the buffer is refused. The sizes 1 to
        // 44 add up to 990, and the next read, asking for 45, gets the last 10.
        ask = ask % 64 + 1;
    }
    EXPECT_EQ(got, file);
    bufio_reader_free(r, dh.ctx());
}

TEST_F(BufIo, BadArguments) {
    host_file_t* f = dh.input(seq(4));
    EXPECT_EQ(bufio_reader_create(nullptr, 0, 4, dh.ctx()), nullptr);
    EXPECT_EQ(bufio_reader_create(f, 0, 4, nullptr), nullptr);
    bufio_reader_t* r = bufio_reader_create(f, 0, 4, dh.ctx());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->size, BUFIO_DEFAULT_SIZE);
    uint8_t b;
    uint64_t n;
    std::vector<uint8_t> big(BUFIO_DEFAULT_SIZE + 1);
    EXPECT_EQ(bufio_getc(nullptr, &b, &n, dh.ctx()), BUFIO_BAD_READER_ARGS);
    // One byte more than the buffer holds is an argument error, not a short read; the writer below
    // refuses 9 bytes for its buffer of 8 in the same way.
    EXPECT_EQ(bufio_read(r, big.data(), big.size(), &n, dh.ctx()), BUFIO_BAD_READER_ARGS);
    bufio_reader_free(r, dh.ctx());

    host_file_t* out = dh.output();
    EXPECT_EQ(bufio_writer_create(nullptr, 0, dh.ctx()), nullptr);
    bufio_writer_t* w = bufio_writer_create(out, 8, dh.ctx());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(bufio_putc(nullptr, 1, &n, dh.ctx()), BUFIO_BAD_WRITER_ARGS);
    EXPECT_EQ(bufio_write(w, big.data(), 9, &n, dh.ctx()), BUFIO_BAD_WRITER_ARGS);
    EXPECT_EQ(bufio_writer_close(w, dh.ctx()), BUFIO_OK);
    EXPECT_EQ(bufio_writer_close(nullptr, dh.ctx()), BUFIO_BAD_WRITER_ARGS);

    // Either allocation failing leaves nothing behind.
    for (uint64_t nth : {1ull, 2ull}) {
        // The count is taken afresh before each create, since the attempts before it moved it on.
        // A block left over from the first allocation would show in TearDown.
        dh.host().faults().fail_alloc_at = dh.host().allocations() + nth;
        EXPECT_EQ(bufio_reader_create(f, 16, 4, dh.ctx()), nullptr);
        dh.host().faults().fail_alloc_at = dh.host().allocations() + nth;
        EXPECT_EQ(bufio_writer_create(out, 16, dh.ctx()), nullptr);
    }
    dh.host().faults().fail_alloc_at = 0;
}

TEST_F(BufIo, WriterWritesInBlocks) {
    host_file_t* out = dh.output();
    bufio_writer_t* w = bufio_writer_create(out, 4, dh.ctx());
    ASSERT_NE(w, nullptr);
    // Has to be a reference to the file's live bytes: its size is sampled after every put.
    const auto& written = ulmtest::DirectHost::written(out);
    std::vector<size_t> sizes;
    uint64_t n = 0;
    for (uint8_t b = 1; b <= 9; ++b) {
        ASSERT_EQ(bufio_putc(w, b, &n, dh.ctx()), BUFIO_OK);
        EXPECT_EQ(n, 1u);
        sizes.push_back(written.size());
    }
    // Nothing until the fifth byte finds the buffer full, then 4 more at the ninth.
    EXPECT_EQ(sizes, (std::vector<size_t>{0, 0, 0, 0, 4, 4, 4, 4, 8}));
    // The ninth byte is still in the buffer; the close writes it.
    ASSERT_EQ(bufio_writer_close(w, dh.ctx()), BUFIO_OK);
    EXPECT_EQ(written, seq(9, 1));

    // Blocks that do not fit beside the buffered bytes push them out first.
    host_file_t* out2 = dh.output();
    w = bufio_writer_create(out2, 8, dh.ctx());
    ASSERT_NE(w, nullptr);
    const auto data = seq(20, 'A');
    ASSERT_EQ(bufio_write(w, data.data(), 5, &n, dh.ctx()), BUFIO_OK);
    EXPECT_EQ(n, 5u);
    // 5 + 8 exceeds 8, so the 5 go out and the new 8 fill the buffer exactly without being
    // written. The 7 that follow push those 8 out, and the close writes the 7.
    ASSERT_EQ(bufio_write(w, data.data() + 5, 8, &n, dh.ctx()), BUFIO_OK);
    EXPECT_EQ(ulmtest::DirectHost::written(out2).size(), 5u);
    ASSERT_EQ(bufio_write(w, data.data() + 13, 7, &n, dh.ctx()), BUFIO_OK);
    ASSERT_EQ(bufio_writer_close(w, dh.ctx()), BUFIO_OK);
    EXPECT_EQ(ulmtest::DirectHost::written(out2), data);
}

TEST_F(BufIo, WriteFailuresAreReported) {
    // The flush a put causes fails: that put, every later one and the close say so.
    host_file_t* out = dh.output();
    bufio_writer_t* w = bufio_writer_create(out, 4, dh.ctx());
    ASSERT_NE(w, nullptr);
    uint64_t n = 0;
    for (uint8_t b = 0; b < 4; ++b) ASSERT_EQ(bufio_putc(w, b, &n, dh.ctx()), BUFIO_OK);
    // The four puts only filled the buffer, so the flush made by the fifth is the host's first
    // write.
    dh.host().faults().fail_write_at = 1;
    EXPECT_EQ(bufio_putc(w, 4, &n, dh.ctx()), BUFIO_WRITE_FAILED);
    EXPECT_EQ(n, 0u);
    dh.host().faults().fail_write_at = 0;
    // The host would accept writes again by now; the writer remembers its failure and refuses all
    // the same.
    EXPECT_EQ(bufio_write(w, "ab", 2, &n, dh.ctx()), BUFIO_WRITE_FAILED);
    EXPECT_EQ(bufio_writer_close(w, dh.ctx()), BUFIO_WRITE_FAILED);

    // The final write at close fails.
    host_file_t* out2 = dh.output();
    w = bufio_writer_create(out2, 16, dh.ctx());
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(bufio_write(w, "abc", 3, &n, dh.ctx()), BUFIO_OK);
    dh.host().faults().fail_write_at = 2;  // the host counts writes from its start
    EXPECT_EQ(bufio_writer_close(w, dh.ctx()), BUFIO_WRITE_FAILED);
    dh.host().faults().fail_write_at = 0;
}

}  // namespace
