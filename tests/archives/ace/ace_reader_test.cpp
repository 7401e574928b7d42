// The ACE reader through the module: the real sample, self-extractors,
// solid runs extracted in any order, the member codes, and damaged archives.
#include <gtest/gtest.h>

#include "archives/ace/ace_builder.h"
#include "abi.h"
#include "core/formats.h"
#include "support/damage_judge.h"
#include "support/hand_handle.h"
#include "support/module_env.h"
#include "support/pe_builder.h"
#include "support/shell.h"

namespace {

using acetest::Bytes;
using acetest::Entry;

// Filler words picked by bits 16 and 17 of a 32-bit linear generator whose unsigned wrap-around is
// well defined. The same size and seed give the same bytes, so a test can call this again for the
// expected data instead of keeping a copy.
Bytes text(size_t n, uint32_t seed) {
    Bytes b;
    uint32_t x = seed;
    while (b.size() < n) {
        x = x * 1103515245u + 12345u;
        const char* w[] = {"lorem ", "ipsum ", "dolor ", "sit\n"};
        const char* p = w[(x >> 16) & 3];
        b.insert(b.end(), p, p + std::strlen(p));
    }
    // The loop stops at or past n, so the last word may be cut to reach the exact size; n of 0
    // gives an empty buffer.
    b.resize(n);
    return b;
}

// Sets no packed data or compression, so those keep the defaults of Entry. Callers add the solid,
// encrypted or split bit through flags.
Entry stored(const std::string& name, const Bytes& data, uint16_t flags = 0x0001) {
    Entry e;
    e.name = name;
    e.data = data;
    e.flags = flags;
    return e;
}

// A solid run of four: compressed, stored, compressed, compressed; each
// later one repeats text of the earlier ones.
struct SolidRun {
    // In archive order, so an index here is also the member index in a listing. The data fields
    // are the expected output; a test may damage a packed field and build the archive anew.
    std::vector<Entry> entries;
    Bytes archive;
};

// Sizes are 30000, 4000, 34000 (a then b) and 9000 (b then the first 5000 bytes of a). Those
// repeats let the later members lean on the earlier ones. Members carry 0x8001 and the main header
// 0x8000.
SolidRun solid_run(uint16_t extra_flags = 0) {
    SolidRun r;
    Bytes dict;
    Bytes a = text(30000, 1), b = text(4000, 2), c = a, d = b;
    c.insert(c.end(), b.begin(), b.end());
    d.insert(d.end(), a.begin(), a.begin() + 5000);
    auto add_compressed = [&](const std::string& name, const Bytes& data) {
        Entry e;
        e.name = name;
        e.data = data;
        // Encoded against the dictionary as it stands before this member. Appending the member's
        // own bytes first would let the encoder refer to text a reader has not yet produced.
        auto ms = acetest::encode_plain(data, dict);
        e.packed = ms.packed;
        e.compression = 1;
        e.flags = 0x8001 | extra_flags;
        dict.insert(dict.end(), ms.raw.begin(), ms.raw.end());
        r.entries.push_back(e);
    };
    add_compressed("one.txt", a);
    r.entries.push_back(stored("two.txt", b, 0x8001 | extra_flags));
    // A stored member passes through no encoder, but its bytes still belong to the run's history,
    // so they are added by hand. Without this, three.txt and four.txt would be encoded against a
    // history lacking b.
    dict.insert(dict.end(), b.begin(), b.end());
    add_compressed("three.txt", c);
    add_compressed("four.txt", d);
    r.archive = acetest::archive(r.entries, 0x8000);
    return r;
}

// Fixture for the tests that walk an archive through the module's own interface and choose which
// members to extract.
class AceReader : public ulmtest::ModuleTest {
protected:
    // One listing pass that extracts the members whose indexes are in
    // `wanted` (ascending) and skips the others.
    std::vector<int> extract_in_order(arc_handle_t* h, const std::vector<uint64_t>& wanted,
                                      std::vector<Bytes>* outs = nullptr) {
        std::vector<int> codes;
        int err = 0;
        size_t next = 0;
        uint64_t i = 0;
        // Stops once the last wanted member is done, after stepping one member further, so err
        // says nothing about how the whole listing ends.
        for (arc_member_t* m = api()->first_member(h, &err); m && next < wanted.size();
             m = api()->next_member(h, &err), ++i) {
            // Indexes must rise strictly. With {0, 2, 3}, member 1 is passed over without an
            // extract call; a repeated or smaller index never matches again, and the result comes
            // back shorter than wanted.
            if (wanted[next] != i) continue;
            ulmhost::HostFile* f = host().open_memory_out();
            codes.push_back(api()->extract_to_file(h, m, f));
            // The output is copied before close, and also when extraction failed, so outs stays in
            // step with codes.
            if (outs) outs->push_back(*f->mem);
            host().close(f);
            ++next;
        }
        return codes;
    }
};

TEST(AceListing, FollowsItsOwnOffset) {
    // Payloads of one, two and three bytes put the members at unequal distances, so a listing that
    // steps by a fixed amount would not find them.
    Bytes a = acetest::archive({stored("one", {'1'}), stored("two", {'2', '2'}), stored("three", {'3', '3', '3'})}, 0);
    ulmtest::RowHandle t(arc_format_ace, ARCTYPE_ACE, a, "a.ace");
    t.expect_listing_follows_own_offset();
    std::vector<uint8_t> out;
    EXPECT_EQ(t.extract(&out), 0);
    EXPECT_EQ(out, Bytes{'1'});
}

TEST_F(AceReader, RealSample) {
    std::string path = ulmtest::cached("samples/patool/t.ace");
    if (path.empty()) GTEST_SKIP() << "the sample t.ace is not in the cache (set-up links it)";
    EXPECT_EQ(detect_path(path), int(ARCTYPE_ACE));
    auto* h = open_path(path);
    ASSERT_NE(h, nullptr);
    int end = -1;
    auto got = extract_all(h, &end);
    EXPECT_EQ(end, 0);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].member.name, "t");
    EXPECT_EQ(got[0].member.kind, uint32_t(ARCKIND_DIR));
    EXPECT_EQ(got[1].member.name, "t\\t.txt");
    EXPECT_EQ(got[1].member.kind, uint32_t(ARCKIND_FILE));
    EXPECT_EQ(got[1].member.flags, uint32_t(ARCFLAG_CACHE | ARCFLAG_STORED));
    EXPECT_EQ(got[1].member.crc, 0xCDDB4F77u);
    EXPECT_EQ(got[1].rc, 0);
    EXPECT_EQ(std::string(got[1].bytes.begin(), got[1].bytes.end()), "42");

    // Without the command-line tool the test ends here as passed, not skipped; the checks above
    // need only the module.
    if (ulmtest::cli_path().empty()) return;
    auto listing = ulmtest::tool_output("'" + ulmtest::cli_path() + "' list '" + path + "'");
    std::string l(listing.begin(), listing.end());
    EXPECT_NE(l.find("25 ACE"), std::string::npos) << l;
    EXPECT_NE(l.find("t\\t.txt"), std::string::npos) << l;
    std::string dir = ulmtest::temp_dir();
    EXPECT_TRUE(ulmtest::run_tool("'" + ulmtest::cli_path() + "' extract '" + path + "' '" + dir + "' >/dev/null"));
    // The backslash in the member name may end up inside a file name or become a subdirectory.
    // Both places are read and the error for the absent one is dropped; a file in both would give
    // "4242" and fail.
    auto found = ulmtest::tool_output("cat '" + dir + "'/*t.txt '" + dir + "'/t/t.txt 2>/dev/null");
    EXPECT_EQ(std::string(found.begin(), found.end()), "42");
}

TEST_F(AceReader, SelfExtractors) {
    ulmtest::PeSpec spec;
    Bytes stub = ulmtest::make_pe(spec);
    // Pads the stub to 1024 bytes, so whatever is appended next begins at offset 0x400.
    stub.resize(0x400, 0);
    Bytes second = acetest::archive({stored("b.txt", text(200, 4))});
    // A plain archive at the overlay, or an "**SFX**" one behind a "!sfx!"
    // record (its u16 at byte 6 is the distance to the header) followed by
    // a second, plain archive whose members list too.
    struct {
        const char* name;
        bool record;
        size_t members;
    } cases[] = {{"archive at the overlay", false, 1}, {"behind a !sfx! record", true, 2}};
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        Bytes f = stub;
        if (c.record) {
            // Bytes 6 and 7 hold 40, low byte first, and the record is then padded to 40 bytes.
            // The main header therefore starts at 0x400 + 40 = 0x428, where the distance says it
            // does.
            Bytes rec = {'!', 's', 'f', 'x', '!', 0, 40, 0};
            rec.resize(40, 0);
            f.insert(f.end(), rec.begin(), rec.end());
        }
        Bytes inner = acetest::archive({stored("a.txt", text(100, 3))}, 0, c.record ? "**SFX**" : "**ACE**");
        f.insert(f.end(), inner.begin(), inner.end());
        // The second archive is appended in both cases. The plain one must stop after its own
        // member, giving 1, while the one behind the record goes on into it, giving 2.
        f.insert(f.end(), second.begin(), second.end());
        EXPECT_EQ(detect_bytes(f, "setup.exe"), int(ARCTYPE_ACE_SFX));
        auto* h = open_bytes(f, 0, nullptr, "setup.exe");
        ASSERT_NE(h, nullptr);
        int end = -1;
        auto got = extract_all(h, &end);
        EXPECT_EQ(end, 0);
        ASSERT_EQ(got.size(), c.members);
        EXPECT_EQ(got[0].member.name, "a.txt");
        EXPECT_TRUE(got[0].bytes == text(100, 3));
        if (c.members > 1) {
            EXPECT_EQ(got[1].member.name, "b.txt");
            EXPECT_TRUE(got[1].bytes == text(200, 4));
        }
        close(h);
    }
}

// Later members were encoded with the earlier ones as dictionary, so extracting {2} alone is right
// only if the reader first works through members 0 and 1. A fresh handle for each order keeps
// decoder state from one case out of the next.
TEST_F(AceReader, SolidMembersInAnyOrder) {
    SolidRun r = solid_run();
    struct {
        const char* name;
        std::vector<uint64_t> order;
    } cases[] = {
        {"every one", {0, 1, 2, 3}},
        {"the third alone", {2}},
        {"skipping the stored one", {0, 2, 3}},
        {"the last alone", {3}},
        {"second and fourth", {1, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* h = open_bytes(r.archive);
        ASSERT_NE(h, nullptr);
        std::vector<Bytes> outs;
        auto codes = extract_in_order(h, c.order, &outs);
        for (size_t i = 0; i < c.order.size(); ++i) {
            EXPECT_EQ(codes[i], 0) << c.order[i];
            EXPECT_TRUE(outs[i] == r.entries[c.order[i]].data) << c.order[i];
        }
        close(h);
    }
}

TEST_F(AceReader, MemberCodes) {
    // Encrypted: 9 alone, 6 inside a solid run; split across volumes: 28.
    Bytes data = text(500, 5);
    Entry enc = stored("enc.txt", data, 0x4001);
    // 0xC001 is the encrypted bit 0x4000 together with the solid bit 0x8000; that extra bit is
    // what changes the expected code from 9 to 6.
    Entry enc_solid = stored("encs.txt", data, 0xC001);
    Entry split = stored("split.txt", data, 0x2001);
    Entry plain = stored("plain.txt", data);
    auto* h = open_bytes(acetest::archive({enc, enc_solid, plain}));
    ASSERT_NE(h, nullptr);
    auto got = extract_all(h);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].member.flags & ARCFLAG_ENCRYPTED, uint32_t(ARCFLAG_ENCRYPTED));
    EXPECT_EQ(got[0].rc, ARCERR_ENCRYPTED);
    EXPECT_EQ(got[1].rc, ARCERR_ALL_ENCRYPTED);
    // A plain member after two encrypted ones still extracts, so the refusal must not stick to the
    // handle.
    EXPECT_EQ(got[2].rc, 0);
    close(h);

    h = open_bytes(acetest::archive({split, plain}, 0x0800));
    ASSERT_NE(h, nullptr);
    int end = -1;
    got = extract_all(h, &end);
    EXPECT_EQ(end, 0);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].rc, ARCERR_MULTI_VOLUME);
    EXPECT_EQ(got[1].rc, 0);
    close(h);

    // A member of a solid run that fails: every later one answers 31.
    SolidRun r = solid_run();
    // Cut before the archive is built, so the headers are made around the shortened data and only
    // the compressed stream is broken.
    r.entries[0].packed.resize(r.entries[0].packed.size() / 3);
    Bytes broken = acetest::archive(r.entries, 0x8000);
    h = open_bytes(broken);
    ASSERT_NE(h, nullptr);
    auto codes = extract_in_order(h, {0, 1, 2});
    EXPECT_TRUE(codes[0] == ARCERR_BAD_DATA || codes[0] == ARCERR_BAD_FORMAT) << codes[0];
    // two.txt is stored and its own bytes are intact; it fails only because the run before it is
    // broken.
    EXPECT_EQ(codes[1], ARCERR_TOTAL_LOSS);
    EXPECT_EQ(codes[2], ARCERR_TOTAL_LOSS);
    close(h);
}

TEST_F(AceReader, DamagedArchives) {
    Bytes data = text(3000, 6);
    auto ms = acetest::encode_plain(data);
    // An undamaged compressed member. The cases below copy it and spoil one property of the copy.
    Entry lz;
    lz.name = "lz.txt";
    lz.data = data;
    lz.packed = ms.packed;
    lz.compression = 1;

    // One damaged archive with what the reader must answer. Listing and extraction are judged
    // apart, since many faults show in only one of them.
    struct Case {
        const char* name;
        Bytes archive;
        size_t members;
        int end;            // status of the listing's last call
        int first_rc;       // extracting the first member
    };
    std::vector<Case> cases;
    {
        // The data CRC is the host's to compare; a main header that fails its
        // CRC is told when the listing ends.
        Entry e = stored("crc.txt", data);
        e.crc_override = 0x12345678;
        Bytes a = acetest::archive({e});
        a[14] ^= 0xFF;  // inside the main header
        cases.push_back({"wrong CRCs", a, 1, ARCERR_MALFORMED_HEADER, 0});
    }
    {
        // A file header that fails its CRC: its member is listed and
        // extracted, and answers so; the next one is read as ever.
        Bytes a = acetest::archive({stored("a.txt", data), stored("b.txt", data)});
        // The main header takes 4 bytes of CRC and size plus a 49-byte body, so the file header
        // starts at 53. Its body starts at 57 and the name 31 bytes into that, at 88. Flipping
        // 0x20 there turns 'a' into 'A' and leaves the stored CRC stale.
        a[4 + 49 + 4 + 31] ^= 0x20;  // a letter of the first name
        cases.push_back({"file header CRC", a, 2, ARCERR_MALFORMED_HEADER, ARCERR_MALFORMED_HEADER});
    }
    {
        // A header of another type that fails its CRC is no end.
        Bytes a = acetest::archive({stored("a.txt", data)});
        Bytes rec = acetest::header(Bytes(40, 2));
        // Changes the stored CRC, not the body. The same record left whole ends a listing with 0,
        // as a later case shows.
        rec[0] ^= 1;
        a.insert(a.end(), rec.begin(), rec.end());
        cases.push_back({"damaged recovery record", a, 1, ARCERR_MALFORMED_HEADER, 0});
    }
    {
        Bytes a = acetest::archive({stored("a.txt", data), stored("b.txt", data)});
        // 53 bytes of main header, 4 + 31 + 5 of file header with its name, and 3000 of data put
        // the second header at 3093. Keeping 3 bytes more leaves its CRC and half of its size
        // field.
        const size_t second = 4 + 49 + 4 + 31 + 5 + data.size();
        a.resize(second + 3);
        cases.push_back({"cut inside a header's size", a, 1, ARCERR_UNEXPECTED_EOF, 0});
    }
    {
        Bytes a = acetest::archive({stored("a.txt", data)});
        a.resize(4 + 49);
        cases.push_back({"a main header alone", a, 0, ARCERR_NO_FILES, 0});
    }
    {
        // A file header shorter than its fixed fields.
        Bytes a = acetest::archive({stored("a.txt", data)});
        // A seven-byte body: type 1, flags 0x0001 and packed size 5, then nothing, where the fixed
        // fields need 31 bytes.
        Bytes bad = acetest::header(Bytes{1, 1, 0, 5, 0, 0, 0});
        a.insert(a.end(), bad.begin(), bad.end());
        cases.push_back({"short file header", a, 1, ARCERR_BAD_FORMAT, 0});
    }
    {
        // A recovery record ends the listing.
        Bytes a = acetest::archive({stored("a.txt", data)});
        Bytes rec = acetest::header(Bytes(40, 2));
        a.insert(a.end(), rec.begin(), rec.end());
        Bytes more = acetest::archive({stored("after.txt", data)});
        // Drops the second archive's main header, so a good file header directly follows the
        // record. A reader that went on would list after.txt as a second member.
        a.insert(a.end(), more.begin() + 4 + 49, more.end());
        cases.push_back({"recovery record", a, 1, 0, 0});
    }
    {
        // A packed size of 2^63 and more: listed, and the listing ends there.
        Entry e = stored("huge.bin", data, 0x0005);
        e.raw_sizes = true;
        // Taken as a signed 64-bit number this is negative, so adding it to an offset could step
        // backwards or loop. The unpacked size of 16 lies within the data, which is why extraction
        // itself is expected to answer 0.
        e.packed_size = 0x8000000000000010ull;
        e.unpacked_size = 16;
        cases.push_back({"packed size past the end", acetest::archive({e, stored("b.txt", data)}), 1,
                         ARCERR_UNEXPECTED_EOF, 0});
    }
    {
        Entry e = lz;
        // Shortened before the archive is built, so the listing ends normally and only decoding
        // fails. The next case cuts the finished file instead, and there the listing notices too.
        e.packed.resize(e.packed.size() / 2);
        cases.push_back({"compressed data cut short", acetest::archive({e}), 1, 0, ARCERR_BAD_DATA});
    }
    {
        Entry e = stored("s.txt", data);
        Bytes a = acetest::archive({e});
        // The header still promises 3000 bytes but 2900 remain.
        a.resize(a.size() - 100);
        cases.push_back({"stored data cut short", a, 1, ARCERR_UNEXPECTED_EOF, ARCERR_BAD_FORMAT});
    }
    // The parameter is refused at extraction, not while listing: the member appears and the
    // listing ends with 0.
    for (uint16_t p : {13, 14, 15}) {
        Entry e = lz;
        e.parameter = p;
        cases.push_back({"dictionary above 4 MiB", acetest::archive({e}), 1, 0, ARCERR_BAD_DATA});
    }
    {
        Entry e = lz;
        e.compression = 7;
        cases.push_back({"unknown compression", acetest::archive({e}), 1, 0, ARCERR_BAD_FORMAT});
    }
    {
        Entry e = lz;
        e.raw_sizes = true;
        e.packed_size = e.packed.size();
        // Claims 2^40 bytes from a stream that yields 3000. The packed size is kept true, so the
        // listing can still step over the member.
        e.unpacked_size = 1ull << 40;
        e.flags = 0x0005;
        cases.push_back({"unpacked size beyond the stream", acetest::archive({e}), 1, 0, ARCERR_BAD_FORMAT});
    }
    {
        // A name longer than its header stays empty; a zero-size file is a directory.
        Entry e = stored("n.txt", data);
        Bytes a = acetest::archive({e, stored("zero", {})});
        a[4 + 49 + 4 + 29] = 0xFF;  // name length of the first file header
        // Makes the header CRC match the changed length byte; otherwise the case would test a CRC
        // failure instead of the overlong name.
        acetest::reseal(a, 4 + 49);
        cases.push_back({"name past its header", a, 2, 0, 0});
    }
    {
        Bytes a = acetest::archive({stored("a.txt", data)});
        a[2] = 10;  // main header size below its fixed fields
        cases.push_back({"short main header", a, 0, ARCERR_BAD_FORMAT, 0});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Even the archive with a bad main header must open. Its fault is told by the status at
        // the end of the listing, not by a null handle.
        auto* h = open_bytes(c.archive, ARCTYPE_ACE);
        ASSERT_NE(h, nullptr);
        int end = -1;
        auto got = extract_all(h, &end);
        EXPECT_EQ(got.size(), c.members);
        EXPECT_EQ(end, c.end);
        // The first member's code is compared only when it is a file, so first_rc has no effect in
        // cases that list no members.
        if (!got.empty() && got[0].member.kind == ARCKIND_FILE) EXPECT_EQ(got[0].rc, c.first_rc);
        close(h);
    }
}

TEST_F(AceReader, NoMemoryIsReportedAsSuch) {
    // Each allocation of a solid extraction fails in turn: the member answers
    // no memory (never bad data), later members report the broken run, and
    // nothing is left allocated.
    SolidRun r = solid_run();
    for (uint64_t n = 1; n < 12; ++n) {
        SCOPED_TRACE(n);
        auto* h = open_bytes(r.archive);
        ASSERT_NE(h, nullptr);
        int err = 0;
        arc_member_t* m = api()->first_member(h, &err);
        // Moves on to three.txt, whose extraction depends on the two members before it, so
        // decoding the skipped ones falls under the failing allocations too.
        for (int i = 0; m && i < 2; ++i) m = api()->next_member(h, &err);
        ASSERT_NE(m, nullptr);
        ulmhost::HostFile* f = host().open_memory_out();
        // The failure point is an absolute count, so n is added to the allocations made so far: n
        // of 1 hits the first one after this line. The output file is opened earlier to keep it
        // out of the count.
        host().faults().fail_alloc_at = host().allocations() + n;
        int rc = api()->extract_to_file(h, m, f);
        // Switched off before the clean-up, so that closing the file and the handle does not meet
        // the planned failure.
        host().faults().fail_alloc_at = 0;
        host().close(f);
        // Success is allowed because a larger n may lie beyond the last allocation the extraction
        // makes.
        EXPECT_TRUE(rc == 0 || rc == ARCERR_NO_MEMORY) << rc;
        close(h);
    }
}

TEST_F(AceReader, NameAndKindEdges) {
    Entry e = stored("n.txt", text(300, 7));
    Bytes a = acetest::archive({e, stored("zero", {})});
    // Offset 86 is the low byte of the first member's name length: 53 for the main header, 4 for
    // CRC and size, 29 into the body. 255 runs past a header that holds a five-letter name.
    a[4 + 49 + 4 + 29] = 0xFF;
    acetest::reseal(a, 4 + 49);
    auto* h = open_bytes(a);
    ASSERT_NE(h, nullptr);
    auto got = extract_all(h);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].member.name, "");
    // The bad name length costs only the name; the data is still found and comes out in full.
    EXPECT_EQ(got[0].bytes.size(), 300u);
    EXPECT_EQ(got[1].member.name, "zero");
    EXPECT_EQ(got[1].member.kind, uint32_t(ARCKIND_DIR));
}

class AceDamage : public ulmtest::DamageTest {};

// Runs on the real sample and not on a built archive, so it is skipped when the cache lacks it.
TEST_F(AceDamage, NoDamagedCopyIsCalledWhole) {
    const std::string sample = ulmtest::cached("samples/patool/t.ace");
    if (sample.empty()) GTEST_SKIP() << "the sample t.ace is not in the cache (set-up links it)";
    const ulmtest::DamageTally t = judge_damage_bytes(ulmtest::read_file(sample), ARCTYPE_ACE, "t.ace");
    ulmtest::expect_none_called_whole(t, "t.ace");
}


}  // namespace
