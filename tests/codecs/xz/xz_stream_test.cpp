#include "codecs/xz/xz_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archives/xz/xz.h"  // xz_map_error
#include "support/hand_handle.h"
#include "codecs/xz/xz_builder.h"
#include "support/module_env.h"
#include "support/shell.h"

namespace {

using Bytes = std::vector<uint8_t>;
using ulmtest::fixture;
using ulmtest::read_file;

struct Decoded {
    PumpStatus status = PumpStatus::Ok;
    Bytes out;
    uint32_t mismatch = 0;
    uint64_t peak = 0;  // the host's peak allocated bytes
};

// Feeds in in pieces of in_step bytes (the last piece flagged) and takes the
// output through out_step bytes of room, the way the readers drive it.
Decoded decode(const Bytes& in, uint64_t total, size_t in_step = 1 << 16, size_t out_step = 1 << 16) {
    ulmhost::TestHost host;
    host_ctx_t ctx{};
    EXPECT_EQ(host_ctx_init(&ctx, host.core(), host.handle()), 0);
    Decoded d;
    xz_stream_t* s = xz_decoder_create(&ctx);
    EXPECT_NE(s, nullptr);
    if (!s) return d;
    s->total_in = total;
    Bytes room(out_step);
    size_t at = 0;
    int idle = 0;
    for (;;) {
        int last = 0;
        if (!s->avail_in) {
            const size_t n = std::min(in_step, in.size() - at);
            s->next_in = in.data() + at;
            s->avail_in = n;
            at += n;
            last = at == in.size();
        }
        const uint64_t before_in = s->avail_in;
        s->next_out = room.data();
        s->avail_out = room.size();
        d.status = xz_decode(s, last, &ctx);
        const uint64_t made = room.size() - s->avail_out;
        d.out.insert(d.out.end(), room.begin(), room.begin() + made);
        if (d.status != PumpStatus::Ok) break;
        idle = (made || before_in != s->avail_in || !last) ? 0 : idle + 1;
        if (idle > 2) {
            ADD_FAILURE() << "decoder makes no progress";
            break;
        }
    }
    d.mismatch = s->check_mismatch;
    xz_decoder_free(s, &ctx);
    d.peak = host.peak_bytes();
    EXPECT_EQ(host.live_allocations(), 0u);
    return d;
}

Decoded decode(const Bytes& in) { return decode(in, in.size()); }

Bytes text() { return read_file(fixture("xz/text.txt")); }
Bytes code() { return read_file(fixture("xz/code.bin")); }

Bytes pattern(size_t n, uint32_t seed = 1) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        b[i] = static_cast<uint8_t>(seed >> 16);
    }
    return b;
}

TEST(XzStream, FixturesDecodeToTheirInput) {
    struct Case {
        const char* file;
        bool is_code;
    } cases[] = {
        {"filter-x86.xz", true},      {"filter-powerpc.xz", true},  {"filter-ia64.xz", true},
        {"filter-arm.xz", true},      {"filter-armthumb.xz", true}, {"filter-sparc.xz", true},
        {"filter-delta.xz", true},    {"filter-chain.xz", true},    {"filter-arm-start.xz", true},
        {"check-none.xz", false},     {"check-crc32.xz", false},    {"check-crc64.xz", false},
        {"check-sha256.xz", false},   {"blocks.xz", false},         {"blocks-sized.xz", false},
        {"streams-padded.xz", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes in = read_file(fixture(std::string("xz/") + c.file));
        const Bytes want = c.is_code ? code() : text();
        // Whole pieces, then a byte at a time in and out, which walks every
        // header through every partial state.
        for (auto steps : {std::pair<size_t, size_t>{1 << 16, 1 << 16}, {1, 1}, {7, 4093}}) {
            const Decoded d = decode(in, in.size(), steps.first, steps.second);
            EXPECT_EQ(d.status, PumpStatus::End);
            EXPECT_EQ(d.mismatch, 0u);
            EXPECT_TRUE(d.out == want) << "sizes " << d.out.size() << " " << want.size();
        }
    }
}

TEST(XzStream, EmptyStreamDecodesToNothing) {
    const Decoded d = decode(read_file(fixture("xz/empty.xz")));
    EXPECT_EQ(d.status, PumpStatus::End);
    EXPECT_TRUE(d.out.empty());
}

TEST(XzStream, StreamPaddingAndSizes) {
    xzb::Stream one;
    one.blocks.push_back({pattern(3000)});
    const Bytes a = xzb::stream(one);
    Bytes two = a;
    two.insert(two.end(), 4, 0);
    two.insert(two.end(), a.begin(), a.end());
    Bytes want = pattern(3000);
    want.insert(want.end(), want.begin(), want.end());

    Decoded d = decode(two);
    EXPECT_EQ(d.status, PumpStatus::End);
    EXPECT_TRUE(d.out == want);

    // A total larger than the data: the input ends too soon.
    EXPECT_EQ(decode(a, a.size() + 4).status, PumpStatus::Truncated);
    // Padding is looked at four bytes at a time.
    Bytes three_zeros = a;
    three_zeros.insert(three_zeros.end(), 3, 0);
    EXPECT_EQ(decode(three_zeros).status, PumpStatus::Truncated);
    // A second stream two bytes after the first does not start at a multiple of 4.
    Bytes misaligned = a;
    misaligned.insert(misaligned.end(), 2, 0);
    misaligned.insert(misaligned.end(), a.begin(), a.end());
    d = decode(misaligned);
    EXPECT_EQ(d.status, PumpStatus::BadMagic);
    EXPECT_EQ(d.out.size(), 3000u);
    // Bytes after the last stream that are no padding: too few for a stream
    // header, then enough to be read as a bad one.
    Bytes junk = a;
    junk.insert(junk.end(), {'j', 'u', 'n', 'k'});
    EXPECT_EQ(decode(junk).status, PumpStatus::Truncated);
    junk.insert(junk.end(), 8, 'k');
    d = decode(junk);
    EXPECT_EQ(d.status, PumpStatus::BadHeader);
    EXPECT_TRUE(d.out == pattern(3000));
    // The decoder never reads past the total it was given.
    d = decode(junk, a.size());
    EXPECT_EQ(d.status, PumpStatus::End);
}

TEST(XzStream, CrcMismatchesOnlySetTheFlag) {
    xzb::Stream s;
    xzb::Block b{pattern(5000)};
    b.bad_header_crc = true;
    s.blocks.push_back(b);
    const Decoded d = decode(xzb::stream(s));
    EXPECT_EQ(d.status, PumpStatus::End);
    EXPECT_EQ(d.mismatch, 1u);
    EXPECT_TRUE(d.out == pattern(5000));
    EXPECT_EQ(xz_map_error(d.status, d.mismatch), ARCERR_MALFORMED_HEADER);
}

TEST(XzStream, HostileStructures) {
    // A filter the format does not know, before LZMA2.
    {
        xzb::Stream s;
        xzb::Block b{pattern(100)};
        b.filters.push_back({0x0A, {}});
        s.blocks.push_back(b);
        EXPECT_EQ(decode(xzb::stream(s)).status, PumpStatus::Unsupported);
    }
    // Branch filter start offsets that break the architecture's alignment.
    {
        xzb::Stream s;
        xzb::Block b{pattern(100)};
        b.filters.push_back({7, {2, 0, 0, 0}});  // ARM
        s.blocks.push_back(b);
        EXPECT_EQ(decode(xzb::stream(s)).status, PumpStatus::BadData);
        s.blocks[0].filters[0].id = 8;  // ARM-Thumb takes 2
        const Decoded d = decode(xzb::stream(s));
        EXPECT_EQ(d.status, PumpStatus::End);
    }
    // An index that counts one block more than there were.
    {
        xzb::Stream s;
        s.blocks.push_back({pattern(100)});
        s.extra_index_records = 1;
        const Decoded d = decode(xzb::stream(s));
        EXPECT_EQ(d.status, PumpStatus::BadHeader);
        EXPECT_EQ(d.out.size(), 100u);
    }
    // An index whose sizes do not describe the blocks.
    {
        xzb::Stream s;
        xzb::Block b{pattern(100)};
        s.blocks.push_back(b);
        Bytes x = xzb::stream(s);
        // The uncompressed size of the only record (100 → 101); CRCs only flag.
        const size_t footer = x.size() - 12;
        const size_t index = footer - (size_t(x[footer + 4]) + 1) * 4;
        ASSERT_EQ(x[index], 0);
        ASSERT_EQ(x[index + 1], 1);
        x[index + 3] = 101;
        EXPECT_EQ(decode(x).status, PumpStatus::BadHeader);
    }
    // Reserved block flags, and an LZMA2 dictionary byte out of range.
    {
        xzb::Stream s;
        s.blocks.push_back({pattern(100)});
        Bytes x = xzb::stream(s);
        x[12 + 1] |= 0x10;
        EXPECT_EQ(decode(x).status, PumpStatus::BadHeader);
        s.blocks[0].dict_prop = 41;
        EXPECT_EQ(decode(xzb::stream(s)).status, PumpStatus::BadData);
    }
    // A stream header with a bad magic, and with reserved flags.
    {
        xzb::Stream s;
        s.blocks.push_back({pattern(10)});
        Bytes x = xzb::stream(s);
        Bytes y = x;
        y[1] = '8';
        EXPECT_EQ(decode(y).status, PumpStatus::BadHeader);
        y = x;
        y[6] = 1;
        EXPECT_EQ(decode(y).status, PumpStatus::BadHeader);
        // A footer whose check type differs from the header's.
        y = x;
        y[y.size() - 3] = 4;
        EXPECT_EQ(decode(y).status, PumpStatus::BadHeader);
    }
}

// Fields of the stream header, the block header and the footer, each broken
// in turn (the CRCs only raise the flag, so the field decides).
TEST(XzStream, BrokenHeaderFieldsAreRefused) {
    xzb::Stream s;
    s.blocks.push_back({pattern(10)});
    const Bytes x = xzb::stream(s);
    // The only block's header: size byte, flags, LZMA2's id, property size and
    // property, three bytes of padding, CRC-32.
    ASSERT_EQ(x[12], 2);
    ASSERT_EQ(x[14], 0x21);
    const struct {
        const char* what;
        bool from_end;
        size_t at;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"check type above 15", false, 7, {16}},
        {"block header padding not zero", false, 18, {1}},
        {"filter id runs past the header", false, 14, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80}},
        {"property size above 4", false, 15, {5}},
        {"footer magic", true, 1, {'X'}},
        {"footer flags' zero byte", true, 4, {1}},
        {"footer backward size", true, 8, {7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes y = x;
        const size_t at = c.from_end ? y.size() - c.at : c.at;
        std::copy(c.bytes.begin(), c.bytes.end(), y.begin() + static_cast<std::ptrdiff_t>(at));
        EXPECT_EQ(decode(y).status, PumpStatus::BadHeader);
    }
}

TEST(XzStream, EmptyBlockThenSizedBlockInOneCall) {
    xzb::Stream s;
    s.blocks.push_back({Bytes{}});
    xzb::Block sized{pattern(7000)};
    sized.sizes = true;
    s.blocks.push_back(sized);
    const Bytes x = xzb::stream(s);
    const Decoded d = decode(x, x.size(), x.size(), 1 << 20);
    EXPECT_EQ(d.status, PumpStatus::End);
    EXPECT_TRUE(d.out == pattern(7000));
}

TEST(XzStream, TruncatedAndCorruptKeepWhatDecoded) {
    const Bytes full = text();
    Decoded d = decode(read_file(fixture("xz/truncated.xz")));
    EXPECT_EQ(d.status, PumpStatus::Truncated);
    EXPECT_EQ(xz_map_error(d.status, d.mismatch), ARCERR_UNEXPECTED_EOF);
    ASSERT_LE(d.out.size(), full.size());
    EXPECT_TRUE(std::equal(d.out.begin(), d.out.end(), full.begin()));

    // LZMA has no checks of its own: damage shows some way after it.
    d = decode(read_file(fixture("xz/corrupt.xz")));
    EXPECT_EQ(d.status, PumpStatus::BadData);

    // Every cut of a small stream ends in PumpStatus::Truncated with a prefix.
    xzb::Stream s;
    s.blocks.push_back({pattern(300)});
    const Bytes x = xzb::stream(s);
    for (size_t cut = 0; cut < x.size(); ++cut) {
        const Bytes part(x.begin(), x.begin() + cut);
        d = decode(part, x.size(), 5, 7);
        EXPECT_EQ(d.status, PumpStatus::Truncated) << cut;
        EXPECT_TRUE(std::equal(d.out.begin(), d.out.end(), pattern(300).begin())) << cut;
    }
}

// A stored chunk with one bit changed (made by xz, make.sh) decodes to all
// its bytes; the block's check tells, once they are out, however the input
// and output are cut (the check field too may come in pieces).
TEST(XzStream, ABlockWhoseCheckDiffersEndsWithTheDataErrorAfterItsBytes) {
    const Bytes noise = read_file(fixture("xz/noise.bin"));
    for (const char* check : {"crc32", "crc64", "sha256"}) {
        SCOPED_TRACE(check);
        const Bytes good = read_file(fixture(std::string("xz/stored-") + check + ".xz"));
        const Bytes bad = read_file(fixture(std::string("xz/bad-check-") + check + ".xz"));
        for (auto steps : {std::pair<size_t, size_t>{1 << 16, 1 << 16}, {1, 1}, {7, 4093}}) {
            Decoded d = decode(good, good.size(), steps.first, steps.second);
            EXPECT_EQ(d.status, PumpStatus::End);
            EXPECT_TRUE(d.out == noise);
            d = decode(bad, bad.size(), steps.first, steps.second);
            EXPECT_EQ(d.status, PumpStatus::BadData);
            EXPECT_EQ(d.out.size(), noise.size());
            EXPECT_EQ(xz_map_error(d.status, d.mismatch), ARCERR_BAD_DATA);
        }
    }
}

// The sizes a block header announces and the index's record of each block
// must be the block's own: a sum that still adds up does not do.
TEST(XzStream, HeaderAndIndexDescribeEachBlock) {
    xzb::Stream s;
    s.blocks.push_back({pattern(3000, 1)});
    s.blocks.push_back({pattern(5000, 2)});
    Bytes both = pattern(3000, 1);
    const Bytes second = pattern(5000, 2);
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_EQ(decode(xzb::stream(s)).status, PumpStatus::End);

    xzb::Stream swapped = s;
    swapped.swap_index_records = true;
    Decoded d = decode(xzb::stream(swapped));
    EXPECT_EQ(d.status, PumpStatus::BadHeader);
    EXPECT_TRUE(d.out == both);

    xzb::Stream announced = s;
    announced.blocks[0].sizes = true;
    announced.blocks[0].announced_usize = 3001;
    d = decode(xzb::stream(announced));
    EXPECT_EQ(d.status, PumpStatus::BadData);
    EXPECT_TRUE(d.out == pattern(3000, 1));
}

TEST(XzStream, DictionaryFollowsTheData) {
    // A dictionary byte of 40 asks for 4 GiB; the data needs a few KiB, and
    // so does the decoder.
    xzb::Stream s;
    xzb::Block b{pattern(3000)};
    b.dict_prop = 40;
    s.blocks.push_back(b);
    Decoded d = decode(xzb::stream(s));
    EXPECT_EQ(d.status, PumpStatus::End);
    EXPECT_TRUE(d.out == pattern(3000));
    EXPECT_LT(d.peak, 2u << 20);

    // Damaged data under a dictionary cut down to the cap is bad data, not a
    // lack of memory: nothing had wrapped yet.
    Bytes bad = read_file(fixture("xz/corrupt.xz"));
    ASSERT_EQ(bad[12 + 2], 0x21);
    bad[12 + 4] = 40;
    d = decode(bad);
    EXPECT_EQ(d.status, PumpStatus::BadData);
    EXPECT_EQ(d.mismatch, 1u);

    // 40 MiB asked for, 1 MiB of output: the dictionary stays near the output.
    xzb::Stream big;
    xzb::Block bb{pattern(1 << 20)};
    bb.dict_prop = 30;
    big.blocks.push_back(bb);
    d = decode(xzb::stream(big));
    EXPECT_EQ(d.status, PumpStatus::End);
    EXPECT_EQ(d.out.size(), 1u << 20);
    EXPECT_LT(d.peak, 4u << 20);
}

// A block header that announces less than the block holds: the dictionary is
// sized to the announcement and a match reaching further back is refused as
// bad data, never read outside the buffer.
TEST(XzStream, AnnouncedSizeBoundsTheDictionary) {
    const std::string dir = ulmtest::temp_dir();
    Bytes data = pattern(32768, 7);
    data.insert(data.end(), data.begin(), data.end());  // a 32 KiB match
    ulmtest::write_file(dir + "/d.bin", data);
    ASSERT_TRUE(ulmtest::run_tool("xz -T2 --block-size=65536 --lzma2=dict=64KiB -c '" + dir + "/d.bin' > '" + dir +
                                  "/d.xz'"));
    Bytes x = read_file(dir + "/d.xz");
    ASSERT_GT(x.size(), 24u);
    // Block header at 12: size byte, flags (both sizes), compressed size,
    // uncompressed size 65536 = 80 80 04.
    ASSERT_EQ(x[13] & 0xC0, 0xC0);
    size_t at = 14;
    while (x[at] & 0x80) ++at;
    ++at;
    ASSERT_EQ(x[at], 0x80);
    ASSERT_EQ(x[at + 1], 0x80);
    ASSERT_EQ(x[at + 2], 0x04);
    Decoded d = decode(x);
    EXPECT_EQ(d.status, PumpStatus::End);
    EXPECT_TRUE(d.out == data);
    x[at + 2] = 0x01;  // 16384
    d = decode(x);
    EXPECT_EQ(d.status, PumpStatus::BadData);
    EXPECT_TRUE(std::equal(d.out.begin(), d.out.end(), data.begin()));
}

// An index far larger than the header buffer: 400 blocks of 4 KiB.
TEST(XzStream, LargeIndex) {
    const std::string dir = ulmtest::temp_dir();
    Bytes data(400 * 4096);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i / 4096) * 7 + (i % 13 == 0));
    ulmtest::write_file(dir + "/z.bin", data);
    ASSERT_TRUE(ulmtest::run_tool("xz -T1 --block-size=4KiB -c '" + dir + "/z.bin' > '" + dir + "/z.xz'"));
    const Bytes x = read_file(dir + "/z.xz");
    const size_t index_size = (size_t(x[x.size() - 8]) | size_t(x[x.size() - 7]) << 8) * 4 + 4;
    EXPECT_GT(index_size, 1024u);
    for (size_t step : {size_t(1) << 16, size_t(3)}) {
        const Decoded d = decode(x, x.size(), step, 1 << 16);
        EXPECT_EQ(d.status, PumpStatus::End);
        EXPECT_EQ(d.mismatch, 0u);
        EXPECT_TRUE(d.out == data);
    }
}

TEST(XzStream, MemoryFailuresAreReported) {
    const Bytes in = read_file(fixture("xz/filter-x86.xz"));
    for (uint64_t n = 1; n <= 8; ++n) {
        ulmhost::TestHost host;
        host_ctx_t ctx{};
        ASSERT_EQ(host_ctx_init(&ctx, host.core(), host.handle()), 0);
        host.faults().fail_alloc_at = n;
        xz_stream_t* s = xz_decoder_create(&ctx);
        if (s) {
            s->total_in = in.size();
            s->next_in = in.data();
            s->avail_in = in.size();
            Bytes out(1 << 16);
            PumpStatus st;
            do {
                s->next_out = out.data();
                s->avail_out = out.size();
                st = xz_decode(s, 1, &ctx);
            } while (st == PumpStatus::Ok);
            EXPECT_TRUE(st == PumpStatus::End || st == PumpStatus::NoMemory) << int(st);
            xz_decoder_free(s, &ctx);
        }
        EXPECT_EQ(host.live_allocations(), 0u);
    }
}

}  // namespace
