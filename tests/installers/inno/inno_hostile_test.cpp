// Caps, duplicates, encrypted chunks, names, budgets and limits of the Inno
// Setup reader, on installers written by the test builder and on records and
// blob lists read directly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "abi.h"
#include "installers/inno/inno.h"
#include "installers/inno/inno_records.h"
#include "support/direct_host.h"
#include "support/inno_builder.h"
#include "support/module_env.h"

namespace ulmtest {
namespace {

using namespace inno;

Bytes fill(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7 + i / 251);
    return b;
}

class InnoHostile : public ModuleTest {
protected:
    std::vector<Member> files_of(const std::vector<Member>& all) {
        std::vector<Member> out;
        for (const Member& m : all)
            if (m.kind == ARCKIND_FILE && !m.name.empty() && m.name[0] != '{') out.push_back(m);
        return out;
    }
};

TEST_F(InnoHostile, RecordCountsAboveTheCapKeepForty000) {
    Installer s;
    s.index = 111;
    s.compress_headers = false;
    for (int i = 0; i < 40001; ++i) s.entries.push_back({"f" + std::to_string(i), Bytes{uint8_t(i)}});
    arc_handle_t* h = open_bytes(s.build(), ARCTYPE_INNO);
    ASSERT_NE(h, nullptr);
    int end = -1;
    auto files = files_of(list(h, &end));
    EXPECT_EQ(end, 0);
    ASSERT_EQ(files.size(), 40000u);
    EXPECT_EQ(files.back().name, "f39999");
    EXPECT_EQ(files.back().size, 1u);
    std::vector<uint8_t> out;
    EXPECT_EQ(extract(h, 39999, &out), 0);
    EXPECT_EQ(out, Bytes{uint8_t(39999)});
}

TEST_F(InnoHostile, DuplicateDataIsListedUntilExtracted) {
    Installer s;
    s.entries.push_back({"a.txt", fill(3000, 1)});
    Entry twin{"twin.txt"};
    twin.same_as = 0;
    s.entries.push_back(twin);
    s.entries.push_back({"c.txt", fill(100, 9)});
    Bytes file = s.build();
    arc_handle_t* h = open_bytes(file, ARCTYPE_INNO);
    ASSERT_NE(h, nullptr);
    auto listed = files_of(list(h));
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[1].name, "twin.txt");
    EXPECT_EQ(listed[1].size, 3000u);
    // A host that extracts as it lists sees the shared data once.
    auto got = extract_all(h);
    std::vector<std::string> names;
    for (const auto& g : got)
        if (g.member.kind == ARCKIND_FILE && !g.member.name.empty() && g.member.name[0] != '{') names.push_back(g.member.name);
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "c.txt"}));
}

TEST_F(InnoHostile, EncryptedChunkIsNotExtracted) {
    Installer s;
    s.solid = false;
    s.entries.push_back({"plain.txt", fill(500, 2)});
    Entry secret{"secret.txt", fill(500, 3)};
    secret.encrypted = true;
    s.entries.push_back(secret);
    arc_handle_t* h = open_bytes(s.build(), ARCTYPE_INNO);
    ASSERT_NE(h, nullptr);
    auto got = extract_all(h);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0].rc, 0);
    EXPECT_EQ(got[1].member.name, "secret.txt");
    EXPECT_EQ(got[1].member.flags & ARCFLAG_ENCRYPTED, uint32_t(ARCFLAG_ENCRYPTED));
    EXPECT_EQ(got[1].rc, ARCERR_ENCRYPTED);
    EXPECT_TRUE(got[1].bytes.empty());
}

// Names: Unicode builds give the low byte of each UTF-16 unit of an ordinary
// file's name; a name never fills the whole name field, so its NUL stays.
TEST_F(InnoHostile, NamesByLowBytesAndCapped) {
    struct NameCase {
        uint32_t index;
        Bytes stored;
        std::string want;
    };
    Bytes wide = {'a', 0, 0x41, 0x01, 'b', 0};  // "a", U+0141, "b"
    Bytes long_wide = utf16(std::string(550, 'x'));  // 1,100 bytes: 512 units kept
    Bytes over_wide = utf16(std::string(1050, 'w'));  // above 2,047 bytes: copied as bytes
    const NameCase cases[] = {
        {111, wide, "aAb"},
        {111, long_wide, std::string(512, 'x')},
        {111, over_wide, "w"},
        {104, Bytes(2000, 'y'), std::string(1023, 'y')},
        {51, Bytes(1024, 'z'), std::string(1023, 'z')},
    };
    for (const NameCase& c : cases) {
        Installer s;
        s.index = c.index;
        s.method = c.index < 66 ? kZlib : kLzma;
        Entry e{"", fill(10, 4)};
        e.raw_name = true;
        e.name_bytes = c.stored;
        s.entries.push_back(e);
        arc_handle_t* h = open_bytes(s.build(), ARCTYPE_INNO);
        ASSERT_NE(h, nullptr);
        int end = -1;
        auto all = list(h, &end);
        EXPECT_EQ(end, 0);
        ASSERT_FALSE(all.empty());
        EXPECT_EQ(all[0].name, c.want) << "index " << c.index << " stored " << c.stored.size();
        close(h);
    }
}

// The blobs of the first header block and the extra members share the 42
// spare slots: 38 blobs leave too few for the setup program and the texts.
TEST_F(InnoHostile, BlobsThatLeaveTooFewSpareSlots) {
    for (size_t second : {18u, 19u}) {
        Installer s;
        s.index = 112;
        s.entries.push_back({"a.txt", fill(10, 1)});
        s.blobs1.assign(18, text("IMG"));
        s.blobs2.assign(second, text("SMALL"));
        arc_handle_t* h = open_bytes(s.build(), ARCTYPE_INNO);
        ASSERT_NE(h, nullptr);
        int end = -1;
        auto all = list(h, &end);
        if (second == 18) {
            EXPECT_EQ(end, 0);
            size_t blobs = 0;
            for (const Member& m : all) blobs += m.name.empty() && m.size == 3;
            EXPECT_EQ(blobs, 18u);
        } else {
            EXPECT_EQ(end, ARCERR_NO_MEMORY);
            EXPECT_TRUE(all.empty());
        }
        close(h);
    }
}

// A file entry without a data location (a link, kind 4) and an entry of type
// 5 extract as success with no bytes; a listing call after the end, with no
// new first-member call, finds no state.
TEST_F(InnoHostile, MembersWithoutDataAndACallAfterTheEnd) {
    Installer s;
    s.entries.push_back({"a.txt", fill(40, 1)});
    Entry five{"five.dat", fill(30, 2)};
    five.type = INNO_TYPE_SCRIPT;
    s.entries.push_back(five);
    s.extra_files = 1;
    arc_handle_t* h = open_bytes(s.build(), ARCTYPE_INNO);
    ASSERT_NE(h, nullptr);
    int end = -1;
    auto got = extract_all(h, &end);
    EXPECT_EQ(end, 0);
    bool saw_five = false, saw_link = false;
    for (const auto& g : got) {
        if (g.member.kind == ARCKIND_SCRIPT && g.member.size == 30) {
            saw_five = true;
            EXPECT_EQ(g.member.kind, uint32_t(ARCKIND_SCRIPT));
            EXPECT_EQ(g.rc, 0);
            EXPECT_TRUE(g.bytes.empty());
        }
        if (g.member.kind == ARCKIND_LINK) {
            saw_link = true;
            EXPECT_EQ(g.rc, 0);
            EXPECT_TRUE(g.bytes.empty());
        }
    }
    EXPECT_TRUE(saw_five);
    EXPECT_TRUE(saw_link);
    int err = -1;
    EXPECT_EQ(api()->next_member(h, &err), nullptr);
    EXPECT_EQ(err, ARCERR_BAD_HANDLE);
}

// The setup program lies outside the file data: extracting it between two
// members of one solid chunk leaves the chunk where the first one ended.
TEST_F(InnoHostile, SetupProgramBetweenTwoMembersOfAChunk) {
    for (uint32_t method : {uint32_t(kZlib), uint32_t(kLzma)}) {
        Installer s;
        s.method = method;
        // Bytes that do not compress, more than one read of the chunk's input
        // holds, so b.txt needs input read after the program was extracted.
        auto noise = [](size_t n, uint32_t x) {
            Bytes b(n);
            for (auto& c : b) c = uint8_t((x = x * 1103515245u + 12345u) >> 23);
            return b;
        };
        s.entries.push_back({"a.txt", noise(600000, 1)});
        s.entries.push_back({"b.txt", noise(100000, 2)});
        s.program = fill(3000, 3);
        arc_handle_t* h = open_bytes(s.build(), ARCTYPE_INNO);
        ASSERT_NE(h, nullptr);
        auto take = [&](arc_member_t* m) {
            ulmhost::HostFile* f = host().open_memory_out();
            int rc = api()->extract_to_file(h, m, f);
            std::vector<uint8_t> got = *f->mem;
            host().close(f);
            return std::make_pair(rc, got);
        };
        int err = 0;
        arc_member_t* m = api()->first_member(h, &err);
        ASSERT_NE(m, nullptr);
        auto a = take(m);
        EXPECT_EQ(a.first, 0);
        EXPECT_EQ(a.second, s.entries[0].data);
        arc_member_t b_copy{};
        bool program_done = false;
        while ((m = api()->next_member(h, &err)) != nullptr && !program_done) {
            if (std::string(m->name) == "b.txt") b_copy = *m;
            if (m->fmt_value == INNO_TYPE_SETUP_PROGRAM) {
                auto p = take(m);
                EXPECT_EQ(p.first, 0);
                EXPECT_EQ(p.second, s.program);
                program_done = true;
            }
        }
        ASSERT_TRUE(program_done);
        ASSERT_STREQ(b_copy.name, "b.txt");
        b_copy.owner = h;
        auto b = take(&b_copy);
        EXPECT_EQ(b.first, 0) << method;
        EXPECT_EQ(b.second, s.entries[1].data) << method;
        close(h);
    }
}

TEST_F(InnoHostile, FileDataInVolumesEndsTheListing) {
    Installer s;
    s.entries.push_back({"a.txt", fill(10, 1)});
    s.zero_data_offset = true;
    arc_handle_t* h = open_bytes(s.build(), ARCTYPE_INNO);
    ASSERT_NE(h, nullptr);
    int end = -1;
    EXPECT_TRUE(list(h, &end).empty());
    EXPECT_EQ(end, ARCERR_MULTI_VOLUME);
}

// The host's size limit stops one member; the solid run stays usable.
TEST_F(InnoHostile, SizeLimitDoesNotBreakTheSolidRun) {
    for (uint32_t method : {uint32_t(kZlib), uint32_t(kLzma)}) {
        Installer s;
        s.method = method;
        s.entries.push_back({"big.bin", fill(70000, 5)});
        s.entries.push_back({"small.bin", fill(600, 6)});
        arc_open_opts_t opts{};
        opts.version = 1;
        opts.size_limit = 1000;
        arc_handle_t* h = open_bytes(s.build(), ARCTYPE_INNO, nullptr, "input", &opts);
        ASSERT_NE(h, nullptr);
        auto got = extract_all(h);
        ASSERT_GE(got.size(), 2u);
        EXPECT_EQ(got[0].rc, ARCERR_SIZE_LIMIT);
        EXPECT_EQ(got[0].bytes.size(), 1000u);
        EXPECT_EQ(got[1].rc, 0) << "method " << method;
        EXPECT_EQ(got[1].bytes, s.entries[1].data);
        close(h);
    }
}

class InnoRecordsDirect : public DirectTest {
protected:
    inno_block_t* block_over(const Bytes& data) {
        file_ = host_.open_memory(stored_block(data));
        inno_block_t* b = nullptr;
        EXPECT_EQ(inno_block_open(&b, 111, file_, 0, INNO_METHOD_LZMA, 0, &ctx_), ARCERR_OK);
        return b;
    }
    void done(inno_block_t* b) {
        inno_block_close(b, &ctx_);
        host_.close(file_);
    }
    ulmhost::HostFile* file_ = nullptr;
};

// The strings one installer keeps (names and header texts) stay under
// 256 MiB in all; strings the reader drops do not count.
TEST_F(InnoRecordsDirect, KeptStringsStayWithinTheBudget) {
    uint32_t s, a;
    uint64_t fx;
    ASSERT_TRUE(inno_layout_k8(111, &s, &a, &fx));
    Bytes rec;
    for (uint32_t i = 0; i < s + a; ++i) put_string(rec, i == 0 ? Bytes(6, 's') : i == 1 ? Bytes(20, 'd') : i == 2 ? Bytes(4000, 'o') : Bytes{});
    rec.resize(rec.size() + fx, 0);
    Bytes two = rec;
    two.insert(two.end(), rec.begin(), rec.end());
    inno_block_t* b = block_over(two);
    ASSERT_NE(b, nullptr);
    b->kept = INNO_MAX_KEPT - 30;
    inno_file_entry_t e{};
    EXPECT_EQ(inno_parse_record(b, 111, INNO_KIND_FILE, &e, s, a, fx), ARCERR_OK);
    EXPECT_EQ(e.destination.length, 20u);
    EXPECT_EQ(b->kept, uint64_t(INNO_MAX_KEPT) - 4);
    inno_file_entry_t e2{};
    EXPECT_EQ(inno_parse_record(b, 111, INNO_KIND_FILE, &e2, s, a, fx), ARCERR_MEMORY_LIMIT);
    inno_free_record(INNO_KIND_FILE, &e, &ctx_);
    inno_free_record(INNO_KIND_FILE, &e2, &ctx_);
    done(b);
}

// A counted blob list with more blobs than the spare slots left.
TEST_F(InnoRecordsDirect, BlobListAboveTheSpareSlots) {
    Bytes data;
    put32(data, 5);  // five blobs (index 112: below 20 is a count)
    for (int i = 0; i < 5; ++i) put_string(data, text("B"));
    inno_block_t* b = block_over(data);
    ASSERT_NE(b, nullptr);
    inno_state_t st{};
    inno_setup_header_t hdr{};
    inno_file_entry_t files[4]{};
    inno_data_location_t locs[4]{};
    st.version = 112;
    st.header = &hdr;
    st.files = files;
    st.locations = locs;
    st.files_capacity = st.locations_capacity = 4;
    EXPECT_EQ(inno_add_embedded_list(b, &st), ARCERR_UNSUPPORTED_VERSION);
    EXPECT_EQ(hdr.counts[inno_count_slot(INNO_KIND_FILE)], 0u);
    done(b);
}

}  // namespace
}  // namespace ulmtest
