// An NTFS stream entry inside a solid RAR 2.9 run is its own stream: it
// decodes with a fresh decoder, and the file entries around it go on with
// the run's window and tables, in any extraction order.
#include <gtest/gtest.h>

#include <string>

#include "abi.h"
#include "archives/rar/rar_builder.h"
#include "support/module_env.h"

namespace {

using rartest::Bytes;
using rartest::Rar3Entry;

// A RAR 2.9 LZ stream, most significant bit first, with fixed codes: every
// literal-alphabet symbol 9 bits, so a symbol's code is its number.
class Rar29Writer {
public:
    void tables() {
        put(0, 2);  // an LZ block, previous lengths cleared
        for (int i = 0; i < 20; ++i) put(5, 4);
        lengths(299, 9);
        lengths(60, 6);
        lengths(17, 5);
        lengths(28, 6);
    }
    void literals(const std::string& s) {
        for (char c : s) {
            put(static_cast<uint8_t>(c), 9);
            plain_.push_back(static_cast<uint8_t>(c));
        }
    }
    // A match of 5 bytes from 6 back (length slot 2, distance slot 4 with
    // one extra bit).
    void match5_back6() {
        put(271 + 2, 9);
        put(4, 6);
        put(1, 1);
    }
    // The end of the entry, the next one going on with these tables.
    Bytes end() {
        put(256, 9);
        put(0, 1);
        put(0, 1);
        if (n_) put(0, 8 - n_);
        Bytes b;
        b.swap(out_);
        return b;
    }

private:
    void lengths(uint32_t n, uint32_t len) {
        for (uint32_t i = 0; i < n; ++i) put(len, 5);
    }
    void put(uint32_t v, uint32_t n) {
        for (uint32_t i = n; i-- > 0;) {
            acc_ = acc_ << 1 | ((v >> i) & 1);
            if (++n_ == 8) {
                out_.push_back(static_cast<uint8_t>(acc_));
                acc_ = n_ = 0;
            }
        }
    }
    Bytes out_, plain_;
    uint32_t acc_ = 0, n_ = 0;
};

Rar3Entry rar29_entry(const std::string& name, const Bytes& packed, uint64_t size, bool solid, uint8_t type) {
    Rar3Entry e;
    e.name = name;
    e.packed = packed;
    e.unpacked = size;
    e.unpack_version = 29;
    e.method = '3';
    e.flags = static_cast<uint16_t>(0x8000 | (solid ? 0x10 : 0));
    e.type = type;
    return e;
}

class RarSolidStream : public ulmtest::ModuleTest {};

TEST_F(RarSolidStream, AStreamEntryDecodesAloneAndTheRunGoesOn) {
    Rar29Writer a;
    a.tables();
    a.literals("alpha-");
    Bytes first = a.end();
    Rar29Writer s;  // the stream's own tables
    s.tables();
    s.literals("stream");
    Bytes stream = s.end();
    Rar29Writer b;  // the run's tables and window: "alpha" from 6 back
    b.match5_back6();
    b.literals("!");
    Bytes second = b.end();

    const Bytes archive = rartest::rar3_archive(
        {rar29_entry("a.txt", first, 6, false, 0x74), rar29_entry("STM", stream, 6, true, 0x7A),
         rar29_entry("b.txt", second, 6, true, 0x74)},
        0x0008 /* solid archive */);
    const std::string want[] = {"alpha-", "stream", "alpha!"};

    // In listing order, then from the end backwards (each restarts the run).
    for (const std::vector<uint64_t>& order : {std::vector<uint64_t>{0, 1, 2}, std::vector<uint64_t>{2, 1, 0}}) {
        int err = 0;
        arc_handle_t* h = open_bytes(archive, ARCTYPE_RAR, &err, "s.rar");
        ASSERT_NE(h, nullptr) << err;
        auto members = list(h);
        ASSERT_EQ(members.size(), 3u);
        for (uint64_t i : order) {
            SCOPED_TRACE("member " + std::to_string(i));
            Bytes got;
            EXPECT_EQ(extract(h, i, &got), 0);
            EXPECT_EQ(std::string(got.begin(), got.end()), want[i]);
        }
        close(h);
    }
}

// A file marked solid in an archive that is not goes on from the entry
// decoded before it. When that entry's decode stopped early (here its write
// failed), the window holds no whole entry: the solid one after it is lost,
// not decoded into other bytes.
TEST_F(RarSolidStream, ASolidEntryAfterAFailedOneIsLost) {
    Rar29Writer a;
    a.tables();
    for (int i = 0; i < 400; ++i) a.literals("alpha-");
    Bytes first = a.end();
    Rar29Writer b;
    b.match5_back6();
    b.literals("!");
    Bytes second = b.end();
    const Bytes archive = rartest::rar3_archive(
        {rar29_entry("a.txt", first, 2400, false, 0x74), rar29_entry("b.txt", second, 6, true, 0x74)});
    int err = 0;
    arc_handle_t* h = open_bytes(archive, ARCTYPE_RAR, &err, "s.rar");
    ASSERT_NE(h, nullptr) << err;
    ASSERT_EQ(list(h).size(), 2u);
    host().faults().fail_write_at = host().writes() + 1;
    EXPECT_EQ(extract(h, 0, nullptr), ARCERR_WRITE);
    host().faults().fail_write_at = 0;
    Bytes got;
    EXPECT_EQ(extract(h, 1, &got), ARCERR_TOTAL_LOSS) << std::string(got.begin(), got.end());
    close(h);
}

}  // namespace
