// Solid RAR 2.9 runs: an NTFS stream entry inside one is its own stream (it
// decodes with a fresh decoder, and the file entries around it go on with
// the run's window and tables, in any extraction order); an entry that fails
// loses only the entries that go on from it.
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
    // New tables that are a PPMd block of order 1, which no encoder writes:
    // the entry fails there as damaged (its data then ends).
    Bytes damaged_tables() {
        put(256, 9);
        put(1, 1);
        if (n_) put(0, 8 - n_);
        for (uint8_t b : {0xA0, 0x00, 0x00, 0x00, 0x00, 0x00}) put(b, 8);
        Bytes b;
        b.swap(out_);
        return b;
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

// A solid run broken by a damaged entry: the solid entry after it is lost
// (31), but a stored entry and an entry that starts the window afresh do not
// depend on the broken window and come out whole, and so does the solid entry
// that goes on from the fresh one; in any extraction order. The damaged entry
// fails (11), or its data ends before its bytes do (19). No rar is in Debian
// to write such archives, so their entries are written here.
TEST_F(RarSolidStream, OnlyEntriesThatGoOnFromADamagedOneAreLost) {
    Rar29Writer a;
    a.tables();
    a.literals("alpha-");
    Rar29Writer fails;
    fails.literals("be");
    struct Damage {
        const char* what;
        Bytes packed;
        int rc;
    } damages[] = {
        {"fails", fails.damaged_tables(), ARCERR_BAD_DATA},
        // The same bytes as the entry's whole data: read as going on from
        // the entry before, they run out.
        {"ends short", {0xA0, 0x00, 0x00, 0x00, 0x00, 0x00}, ARCERR_UNEXPECTED_EOF},
    };
    const Bytes first = a.end();
    Rar29Writer lost;
    lost.match5_back6();
    lost.literals("!");
    Rar29Writer fresh;
    fresh.tables();
    fresh.literals("omega-");
    Rar29Writer next;
    next.match5_back6();
    next.literals("?");
    const Bytes lost_data = lost.end(), fresh_data = fresh.end(), next_data = next.end();
    const Bytes stored = {'s', 't', 'o', 'r', 'e', 'd'};
    for (const Damage& d : damages) {
        const Bytes archive = rartest::rar3_archive(
            {rar29_entry("a.txt", first, 6, false, 0x74), rar29_entry("bad.txt", d.packed, 6, true, 0x74),
             rar29_entry("lost.txt", lost_data, 6, true, 0x74), rartest::rar3_stored("stored.txt", stored),
             rar29_entry("fresh.txt", fresh_data, 6, false, 0x74), rar29_entry("next.txt", next_data, 6, true, 0x74)},
            0x0008 /* solid archive */);
        struct Want {
            int rc;
            const char* bytes;  // null: not compared
        };
        const Want want[] = {{0, "alpha-"}, {d.rc, nullptr},   {ARCERR_TOTAL_LOSS, nullptr},
                             {0, "stored"}, {0, "omega-"},     {0, "omega?"}};
        for (const std::vector<uint64_t>& order : {std::vector<uint64_t>{0, 1, 2, 3, 4, 5},
                                                   std::vector<uint64_t>{5, 4, 3, 2, 1, 0},
                                                   std::vector<uint64_t>{1, 3, 5, 2, 4, 0}}) {
            int err = 0;
            arc_handle_t* h = open_bytes(archive, ARCTYPE_RAR, &err, "s.rar");
            ASSERT_NE(h, nullptr) << err;
            ASSERT_EQ(list(h).size(), 6u);
            for (uint64_t i : order) {
                SCOPED_TRACE(std::string(d.what) + ": member " + std::to_string(i) + " of order starting " +
                             std::to_string(order[0]));
                Bytes got;
                EXPECT_EQ(extract(h, i, &got), want[i].rc);
                if (want[i].bytes) EXPECT_EQ(std::string(got.begin(), got.end()), want[i].bytes);
            }
            close(h);
        }
    }
}

// The host's progress callback: stops the extraction while *user is set.
int abort_while_set(int, progress_info_t*, uint64_t user) { return *reinterpret_cast<bool*>(user) ? 1 : 0; }

// A size limit and a failure of the host (a write, an abort) are no damage:
// the member they stop answers for it, and the solid entry after it comes
// out whole.
TEST_F(RarSolidStream, ALimitOrAHostFailureLosesNoOtherEntry) {
    Rar29Writer a;
    a.tables();
    for (int i = 0; i < 400; ++i) a.literals("alpha-");
    Bytes first = a.end();
    Rar29Writer b;
    b.match5_back6();
    b.literals("!");
    Bytes second = b.end();
    // Solid as an archive, and as a file in an archive that is not.
    for (uint16_t main_flags : {uint16_t(0x0008), uint16_t(0)}) {
        const Bytes archive = rartest::rar3_archive(
            {rar29_entry("a.txt", first, 2400, false, 0x74), rar29_entry("b.txt", second, 6, true, 0x74)},
            main_flags);
        SCOPED_TRACE("main flags " + std::to_string(main_flags));
        arc_open_opts_t opts{};
        opts.version = 1;
        opts.size_limit = 100;
        arc_handle_t* h = open_bytes(archive, ARCTYPE_RAR, nullptr, "s.rar", &opts);
        ASSERT_NE(h, nullptr);
        auto all = extract_all(h);
        ASSERT_EQ(all.size(), 2u);
        EXPECT_EQ(all[0].rc, ARCERR_SIZE_LIMIT);
        EXPECT_EQ(all[0].bytes.size(), 100u);
        EXPECT_EQ(all[1].rc, 0);
        EXPECT_EQ(std::string(all[1].bytes.begin(), all[1].bytes.end()), "alpha!");
        close(h);

        h = open_bytes(archive, ARCTYPE_RAR, nullptr, "s.rar");
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(list(h).size(), 2u);
        host().faults().fail_write_at = host().writes() + 1;
        EXPECT_EQ(extract(h, 0, nullptr), ARCERR_WRITE);
        host().faults().fail_write_at = 0;
        Bytes got;
        EXPECT_EQ(extract(h, 1, &got), 0);
        EXPECT_EQ(std::string(got.begin(), got.end()), "alpha!");
        close(h);

        bool stop = true;
        arc_open_opts_t with_callback{};
        with_callback.version = 1;
        with_callback.callback = reinterpret_cast<uint64_t>(&abort_while_set);
        with_callback.user = reinterpret_cast<uint64_t>(&stop);
        with_callback.step = 1;
        h = open_bytes(archive, ARCTYPE_RAR, nullptr, "s.rar", &with_callback);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(list(h).size(), 2u);
        EXPECT_EQ(extract(h, 0, nullptr), ARCERR_ABORTED);
        stop = false;
        if (main_flags) {
            // The run is decoded again from its head.
            EXPECT_EQ(extract(h, 1, &got), 0);
            EXPECT_EQ(std::string(got.begin(), got.end()), "alpha!");
        } else {
            // The entry it goes on from is no member of a run, so no walk can
            // decode it again: the solid one is lost, and says so.
            EXPECT_EQ(extract(h, 1, &got), ARCERR_TOTAL_LOSS);
        }
        close(h);
    }
}

}  // namespace
