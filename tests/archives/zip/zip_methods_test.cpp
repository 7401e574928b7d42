// Shrink, reduce and implode: members made by the test-side encoders decode
// to their input, and `unar` (an independent reader) agrees where present.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "archives/zip/legacy_encoders.h"
#include "archives/zip/zip_harness.h"
#include "support/fuzz_seeds.h"
#include "support/module_env.h"

namespace {

using namespace ziptest;

Bytes sample_text(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    const char* words[] = {"shrink ", "reduce ", "implode ", "member ", "archive\n", "zip ", "\x90", "PKWARE "};
    Bytes out;
    while (out.size() < n) {
        if (rng() % 5 == 0) {
            for (int i = 0; i < 7; ++i) out.push_back(static_cast<uint8_t>(rng()));
        } else {
            const char* w = words[rng() % 8];
            out.insert(out.end(), w, w + strlen(w));
        }
    }
    out.resize(n);
    return out;
}

Member coded(const std::string& name, const Bytes& plain, const Bytes& data, uint16_t method, uint16_t flags = 0) {
    Member m;
    m.name = name;
    m.data = data;
    m.method = method;
    m.flags = flags;
    m.usize = plain.size();
    m.crc = crc_of(plain);
    return m;
}

struct Coded {
    std::string name;
    Bytes plain;
    Member member;
};

// Each legacy method and flag set over each named plain text: shrink,
// reduce with factors 1 to 4, implode with flags 0, 2, 4 and 6.
std::vector<Coded> each_method(const std::vector<std::pair<std::string, Bytes>>& plains) {
    std::vector<Coded> v;
    for (auto& [name, plain] : plains) {
        v.push_back({"shrink_" + name, plain, coded("shrink_" + name, plain, shrink_encode(plain), 1)});
        for (int f = 1; f <= 4; ++f)
            v.push_back({"reduce" + std::to_string(f) + "_" + name, plain,
                         coded("reduce" + std::to_string(f) + "_" + name, plain, reduce_encode(plain, f), static_cast<uint16_t>(1 + f))});
        for (uint16_t flags : {0, 2, 4, 6})
            v.push_back({"implode" + std::to_string(flags) + "_" + name, plain,
                         coded("implode" + std::to_string(flags) + "_" + name, plain, implode_encode(plain, flags), 6, flags)});
    }
    return v;
}

// n bytes in long runs of one byte, broken every 97 bytes.
Bytes runs_text(size_t n) {
    Bytes runs(n, 'a');
    for (size_t i = 0; i < runs.size(); i += 97) runs[i] = static_cast<uint8_t>('b' + i % 5);
    return runs;
}

std::vector<Coded> legacy_members() {
    Bytes text = sample_text(9000, 1);
    // Enough distinct strings to fill the 8192 codes and force partial clears.
    Bytes noisy = sample_text(60000, 3);
    std::vector<Coded> v = each_method({{"text", text}, {"small", sample_text(700, 2)}, {"runs", runs_text(6000)}});
    v.push_back({"shrink_clears", noisy, coded("shrink_clears", noisy, shrink_encode(noisy), 1)});
    v.push_back({"reduce4_nosets", text, coded("reduce4_nosets", text, reduce_encode(text, 4, false), 5)});
    return v;
}

Bytes zip_of(const std::vector<Coded>& members) {
    Builder b;
    for (auto& c : members) b.add(c.member);
    return b.finish();
}

// Every member of zip extracts whole to its plain bytes.
void expect_decoded(const Bytes& zip, const std::vector<Coded>& members) {
    Harness h;
    ASSERT_TRUE(h.open(zip));
    auto all = h.extract_all();
    ASSERT_EQ(all.size(), members.size());
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(members[i].name);
        EXPECT_EQ(all[i].rc, 0);
        EXPECT_TRUE(all[i].bytes == members[i].plain) << all[i].bytes.size() << " vs " << members[i].plain.size();
    }
}

TEST(ZipMethods, LegacyMethodsDecodeToTheirInput) {
    auto members = legacy_members();
    expect_decoded(zip_of(members), members);

    // The same members through unar, when it is installed. unar reads a
    // byte past the end of the coded data, so its copies get one spare byte;
    // it has no reduce decoder and rejects shrink's partial clears, so those
    // are checked by the round trip above only.
    if (std::system("command -v unar >/dev/null 2>&1") != 0) GTEST_SKIP() << "unar not installed";
    std::string dir = ulmtest::temp_dir();
    size_t compared = 0;
    for (auto& c : members) {
        if (c.member.method >= 2 && c.member.method <= 5) continue;
        if (c.name == "shrink_clears") continue;
        Member padded = c.member;
        padded.data.push_back(0);
        ulmtest::write_file(dir + "/one.zip", archive_of(padded));
        std::string cmd = "cd '" + dir + "' && rm -rf out && unar -q -f -o out one.zip >/dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << "unar failed on " << c.name;
        EXPECT_TRUE(ulmtest::read_file(dir + "/out/" + c.name) == c.plain) << "unar disagrees on " << c.name;
        ++compared;
    }
    EXPECT_GT(compared, 10u);
}

// The zip fuzz family's seed of the methods no tool writes any more: each
// method and flag set over a short text and over runs, read back as built.
TEST(ZipMethods, FuzzSeedOfLegacyMethodsReadsAsBuilt) {
    const std::vector<Coded> members = each_method({{"small", sample_text(700, 2)}, {"runs", runs_text(2000)}});
    expect_decoded(ulmtest::fuzz_seed("zip", "legacy-methods.zip", zip_of(members)), members);
}

int extract_one(const Member& m, Bytes* out) {
    Harness h;
    EXPECT_TRUE(h.open(archive_of(m)));
    EXPECT_TRUE(h.next(true));
    return h.extract(out);
}

TEST(ZipMethods, ShrinkBadStreams) {
    Bytes out;
    LsbWriter w;
    w.put(300, 9);  // a first code above 255
    EXPECT_EQ(extract_one(coded("a", Bytes(10), w.out, 1), &out), ARCERR_BAD_DATA);
    LsbWriter wide;
    wide.put('x', 9);
    uint32_t size = 9;
    for (; size <= 13; ++size) {
        wide.put(256, size);
        wide.put(1, size);
    }
    EXPECT_EQ(extract_one(coded("b", Bytes(10), wide.out, 1), &out), ARCERR_BAD_DATA);
}

TEST(ZipMethods, ReduceAndImplodeCopiesBeforeTheStartGiveZeros) {
    // Reduce factor 4, no follower sets: 'A', then a copy of 5 from 10 back.
    LsbWriter r;
    for (int b = 0; b < 256; ++b) r.put(0, 6);
    for (uint32_t byte : {65u, 144u, 2u, 9u}) r.put(byte, 8);  // l = 2 → length 5; distance 9 + 1
    Bytes out;
    Bytes want = {'A', 0, 0, 0, 0, 0};
    EXPECT_EQ(extract_one(coded("r", want, r.out, 5), &out), 0);
    EXPECT_TRUE(out == want);
    // Implode without a literal tree, 4 KiB window: one literal, then a copy
    // of 4 from 100 back.
    std::vector<uint8_t> flat(64, 6);
    ImplodeTree t = implode_tree(flat);
    LsbWriter w;
    put_tree_description(w, flat);
    put_tree_description(w, flat);
    w.put(1, 1);
    w.put('Z', 8);
    w.put(0, 1);
    w.put(99 & 63, 6);
    w.code(t.code[99 >> 6], 6);
    w.code(t.code[2], 6);  // length 2 + 2
    Bytes iwant = {'Z', 0, 0, 0, 0};
    EXPECT_EQ(extract_one(coded("i", iwant, w.out, 6), &out), 0);
    EXPECT_TRUE(out == iwant);
}

TEST(ZipMethods, ImplodeBadTreesAndInexactInput) {
    Bytes plain = sample_text(3000, 9);
    Bytes data = implode_encode(plain, 6);
    Bytes out;
    // One byte more than the coded data: 11, with the whole output written.
    Bytes longer = data;
    longer.push_back(0x55);
    EXPECT_EQ(extract_one(coded("x", plain, longer, 6, 6), &out), ARCERR_BAD_DATA);
    EXPECT_TRUE(out == plain);
    // A tree whose runs cover 255 symbols: 11.
    LsbWriter w;
    std::vector<uint8_t> lens(255, 8);
    put_tree_description(w, lens);
    EXPECT_EQ(extract_one(coded("t", plain, w.out, 6, 4), &out), ARCERR_BAD_DATA);
    // An incomplete tree: 11.
    LsbWriter inc;
    std::vector<uint8_t> l7(64, 7);
    put_tree_description(inc, l7);
    put_tree_description(inc, l7);
    EXPECT_EQ(extract_one(coded("u", plain, inc.out, 6, 0), &out), ARCERR_BAD_DATA);
}

TEST(ZipMethods, CutLegacyMembersKeepWhatDecodedAndAnswer19) {
    Bytes plain = sample_text(8000, 5);
    struct Case {
        uint16_t method, flags;
        Bytes data;
    } cases[] = {{1, 0, shrink_encode(plain)}, {3, 0, reduce_encode(plain, 2, false)}, {6, 6, implode_encode(plain, 6)}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.method);
        Bytes cut(c.data.begin(), c.data.begin() + c.data.size() / 2);
        Bytes out;
        EXPECT_EQ(extract_one(coded("c", plain, cut, c.method, c.flags), &out), ARCERR_UNEXPECTED_EOF);
        EXPECT_GT(out.size(), 1000u);
        EXPECT_LT(out.size(), plain.size());
        EXPECT_TRUE(std::equal(out.begin(), out.end() - std::min<size_t>(out.size(), 64), plain.begin()));
    }
}

}  // namespace

namespace {

// A size limit met inside a member of each legacy method: the write refused
// by the limit ends the member with 29, and what went out before it is the
// start of the member's bytes, up to the limit.
TEST(ZipMethods, SizeLimitInsideLegacyMembersAnswers29) {
    const std::vector<Coded> members = each_method({{"text", sample_text(40000, 4)}});
    for (int64_t limit : {1000, 20000}) {
        for (const Coded& c : members) {
            SCOPED_TRACE(c.name + " limit " + std::to_string(limit));
            Harness h;
            ASSERT_TRUE(h.open(archive_of(c.member)));
            ASSERT_TRUE(h.next(true));
            Bytes out;
            EXPECT_EQ(h.extract(&out, limit), ARCERR_SIZE_LIMIT);
            EXPECT_EQ(out.size(), static_cast<size_t>(limit));
            EXPECT_TRUE(std::equal(out.begin(), out.end(), c.plain.begin()));
        }
    }
}

}  // namespace
