// NSIS installers: makensis fixtures against 7-Zip, and hand-built installers
// for the listing rules, strings, detection paths and damaged data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "abi.h"
#include "core/format.h"
#include "installers/nsis/nsis.h"
#include "installers/nsis/nsis_probe.h"
#include "support/probe_answers.h"
#include "installers/nsis/nsis_builder.h"
#include "packages/harness.h"
#include "support/damage_judge.h"
#include "support/direct_host.h"
#include "support/module_env.h"
#include "support/shell.h"

extern const arc_format_t arc_format_nsis;

namespace {

using nsistest::Bytes;
using nsistest::Installer;
using pkgtest::Harness;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// UTF-16 text as the bytes the module hands over (UTF-16LE).
std::string utf16le(const std::u16string& s) {
    std::string b;
    for (char16_t u : s) {
        b.push_back(static_cast<char>(u & 0xFF));
        b.push_back(static_cast<char>(u >> 8));
    }
    return b;
}

// Lists and extracts through the row, the way the core does.
struct Row {
    explicit Row(const Bytes& b) : hx(&arc_format_nsis, b) {
        EXPECT_EQ(arc_format_nsis.create(hx.handle()), 0);
    }
    Harness hx;
};

// Where the first header starts, or 0.
size_t first_header_at(const Bytes& b) {
    for (size_t i = 0; i + 28 <= b.size(); ++i)
        if (std::memcmp(b.data() + i + 4, "\xEF\xBE\xAD\xDENullsoftInst", 16) == 0) return i;
    return 0;
}

uint32_t first_header_word(const Bytes& b, size_t word) {
    const size_t i = first_header_at(b) + 4 * word;
    if (i == 4 * word || i + 4 > b.size()) return 0;
    return b[i] | b[i + 1] << 8 | b[i + 2] << 16 | uint32_t(b[i + 3]) << 24;
}
uint32_t first_header_length(const Bytes& b) { return first_header_word(b, 5); }

// ---- makensis fixtures ----

struct Fixture {
    const char* file;
    bool solid;
    bool unicode;
    bool big = false;  // carries big.bin
};
const Fixture kFixtures[] = {{"zlib.exe", false, false},       {"bzip2.exe", false, false},
                             {"lzma.exe", false, false},       {"zlib-solid.exe", true, false, true},
                             {"bzip2-solid.exe", true, false, true}, {"lzma-solid.exe", true, false, true},
                             {"stored.exe", false, false},     {"unicode.exe", false, true},
                             {"nocrc.exe", false, false},      {"zlib-solid-small.exe", true, false},
                             {"bzip2-solid-small.exe", true, false}, {"lzma-solid-small.exe", true, false},
                             {"lzma-solid-dict1m.exe", true, false, true}};

// What 7-Zip extracts: relative path -> bytes.
std::map<std::string, Bytes> peer_files(const std::string& path) {
    std::map<std::string, Bytes> got;
    std::string dir = ulmtest::temp_dir();
    if (!ulmtest::run_tool("7zz x -y -o'" + dir + "' '" + path + "' >/dev/null 2>&1")) return got;
    Bytes list = ulmtest::tool_output("cd '" + dir + "' && find . -type f | sort");
    std::string names(list.begin(), list.end());
    for (size_t at = 0; at < names.size();) {
        size_t nl = names.find('\n', at);
        std::string rel = names.substr(at + 2, nl - at - 2);  // drop "./"
        got[rel] = ulmtest::read_file(dir + "/" + rel);
        at = nl + 1;
    }
    return got;
}

class NsisFixtures : public ulmtest::ModuleTest, public ::testing::WithParamInterface<Fixture> {};

TEST_P(NsisFixtures, ListInDataOrderHeaderLastAndExtractLikeSevenZip) {
    const Fixture fx = GetParam();
    const std::string path = ulmtest::fixture(std::string("nsis/") + fx.file);
    EXPECT_EQ(detect_path(path), ARCTYPE_NSIS);
    arc_handle_t* h = open_path(path);
    ASSERT_NE(h, nullptr);
    int end = -1;
    auto got = extract_all(h, &end);
    EXPECT_EQ(end, 0);
    ASSERT_GE(got.size(), 5u);
    const auto& last = got.back();
    EXPECT_EQ(last.member.kind, ARCKIND_SCRIPT);
    EXPECT_EQ(last.member.name, "");
    EXPECT_EQ(last.rc, 0);
    EXPECT_EQ(last.bytes.size(), first_header_length(ulmtest::read_file(path)));

    std::vector<Bytes> ours;
    for (size_t i = 0; i + 1 < got.size(); ++i) {
        const auto& x = got[i];
        EXPECT_EQ(x.member.kind, ARCKIND_FILE);
        EXPECT_EQ(x.rc, 0) << x.member.name;
        EXPECT_EQ(x.member.flags, 0u);
        ours.push_back(x.bytes);
    }
    // Items lie in the order the script names them: a.txt, rand.bin, mixed.bin, (big.bin), sub/nums.txt.
    std::vector<std::string> order = {"a.txt", "rand.bin", "mixed.bin"};
    if (fx.big) order.push_back("big.bin");
    order.push_back("sub/nums.txt");
    ASSERT_EQ(ours.size(), order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        // Every item lies below SetOutPath "$INSTDIR" (and "$INSTDIR\sub").
        const std::string name = "[InstallDir]/" + order[i];
        EXPECT_EQ(got[i].member.name, fx.unicode ? utf16le(std::u16string(name.begin(), name.end())) : name);
        if (order[i] != "big.bin")
            EXPECT_EQ(ours[i], ulmtest::fixture_bytes("nsis/src/" + order[i])) << order[i];
    }
    if (!ulmtest::run_tool("command -v 7zz >/dev/null")) GTEST_SKIP() << "7zz is not installed";
    auto peer = peer_files(path);
    ASSERT_EQ(peer.size(), order.size());
    for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(ours[i], peer[order[i]]) << order[i];
}

INSTANTIATE_TEST_SUITE_P(Makensis, NsisFixtures, ::testing::ValuesIn(kFixtures),
                         [](const auto& info) {
                             std::string n = info.param.file;
                             n = n.substr(0, n.find('.'));
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

// Names as NSIS 3 writes them: its codes 1 to 4 (in 8-bit and UTF-16
// strings), string offsets counting UTF-16 units, names handed over in
// UTF-16LE. 7-Zip names the same members, leaving $INSTDIR out and keeping
// the other folders as variables.
struct NamesFixture {
    const char* file;
    bool unicode;
};
const NamesFixture kNamesFixtures[] = {{"names-ansi.exe", false},
                                       {"names-ansi-solid.exe", false},
                                       {"names-unicode.exe", true},
                                       {"names-unicode-solid.exe", true}};

class NsisNames : public ulmtest::ModuleTest, public ::testing::WithParamInterface<NamesFixture> {};

TEST_P(NsisNames, DecodedLikeSevenZip) {
    const NamesFixture fx = GetParam();
    const std::string path = ulmtest::fixture(std::string("nsis/") + fx.file);
    arc_handle_t* h = open_path(path);
    ASSERT_NE(h, nullptr);
    int end = -1;
    auto got = extract_all(h, &end);
    EXPECT_EQ(end, 0);
    // In data order, as the script names them; U+00FC is byte 252 in the
    // 8-bit installers, which NSIS 2 would have taken for a code.
    std::vector<std::u16string> want = {u"[InstallDir]/a.txt",
                                        u"[InstallDir]/one/two/b.txt",
                                        u"[InstallDir]/one/two/three/M\u00FCller.txt",
                                        u"[PluginsDir]/plug.dll",
                                        u"[UnknownShellDir]/folder/e.txt",
                                        u"[SystemDir]/sys.dll"};
    if (fx.unicode) want.push_back(u"[SystemDir]/\u65E5\u672C\u8A9E\U0001F600.txt");
    ASSERT_EQ(got.size(), want.size() + 1);
    std::vector<std::string> names;
    for (size_t i = 0; i < want.size(); ++i) {
        std::string w;
        if (fx.unicode) {
            w = utf16le(want[i]);
        } else {
            for (char16_t u : want[i]) w.push_back(static_cast<char>(u));
        }
        EXPECT_EQ(got[i].member.name, w) << i;
        EXPECT_EQ(got[i].rc, 0) << i;
        const std::string content = std::string("member ") + char('a' + i) + " of the names fixture\n";
        EXPECT_EQ(got[i].bytes, text(content)) << i;
    }
    EXPECT_EQ(got.back().member.kind, ARCKIND_SCRIPT);

    if (!ulmtest::run_tool("command -v 7zz >/dev/null")) GTEST_SKIP() << "7zz is not installed";
    Bytes out = ulmtest::tool_output("7zz l -slt -sccUTF-8 '" + path + "' | sed -n 's/^Path = //p' | tail -n +2");
    std::string peer(out.begin(), out.end());
    std::string ours;
    for (const std::u16string& n : want) {
        std::u16string p = n;
        for (auto [from, to] : {std::pair<std::u16string, std::u16string>{u"[InstallDir]/", u""},
                                {u"[PluginsDir]", u"$PLUGINSDIR"},
                                {u"[UnknownShellDir]", u"$DESKTOP"},
                                {u"[SystemDir]", u"$SYSDIR"}}) {
            if (p.compare(0, from.size(), from) == 0) p = to + p.substr(from.size());
        }
        // 7-Zip writes UTF-8, and the 8-bit names' bytes as they are.
        for (size_t k = 0; k < p.size(); ++k) {
            uint32_t c = p[k];
            if (c >= 0xD800 && c <= 0xDBFF) c = 0x10000 + ((c - 0xD800) << 10) + (p[++k] - 0xDC00);
            if (c < 0x80 || !fx.unicode) {
                ours.push_back(static_cast<char>(c));
            } else if (c < 0x800) {
                ours += {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
            } else if (c < 0x10000) {
                ours += {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                         static_cast<char>(0x80 | (c & 0x3F))};
            } else {
                ours += {static_cast<char>(0xF0 | c >> 18), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                         static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
            }
        }
        ours.push_back('\n');
    }
    EXPECT_EQ(peer, ours);
}

INSTANTIATE_TEST_SUITE_P(Makensis, NsisNames, ::testing::ValuesIn(kNamesFixtures), [](const auto& info) {
    std::string n = info.param.file;
    n = n.substr(0, n.find('.'));
    std::replace(n.begin(), n.end(), '-', '_');
    return n;
});

TEST(NsisSolid, MembersExtractInAnyOrder) {
    // lzma-solid-dict1m.exe: members read from a dictionary that wraps.
    for (const char* f : {"zlib-solid.exe", "bzip2-solid.exe", "lzma-solid.exe", "lzma-solid-dict1m.exe"}) {
        Row r(ulmtest::fixture_bytes(std::string("nsis/") + f));
        auto items = r.hx.list();
        ASSERT_EQ(items.size(), 6u) << f;
        std::vector<Bytes> forward(items.size()), backward(items.size());
        for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(r.hx.extract(items[i], &forward[i]), 0) << f << i;
        for (size_t i = items.size(); i-- > 0;) EXPECT_EQ(r.hx.extract(items[i], &backward[i]), 0) << f << i;
        EXPECT_EQ(forward, backward) << f;
        // Skipping ahead, then going back to the start.
        Bytes again;
        EXPECT_EQ(r.hx.extract(items[4], &again), 0);
        EXPECT_EQ(again, forward[4]);
        EXPECT_EQ(r.hx.extract(items[0], &again), 0);
        EXPECT_EQ(again, forward[0]);
        EXPECT_EQ(forward[3].size(), 7u * 1024 * 1024 + 333) << f;  // big.bin spans the window
    }
}

TEST(NsisSolid, DataFailureIsPermanentOtherStopsAreNot) {
    Bytes b = ulmtest::fixture_bytes("nsis/zlib-solid.exe");
    {
        Row r(b);
        auto items = r.hx.list();
        ASSERT_EQ(items.size(), 6u);
        r.hx.handle()->ctx.progress.limit = 100;
        Bytes out;
        EXPECT_EQ(r.hx.extract(items[3], &out), ARCERR_SIZE_LIMIT);
        EXPECT_EQ(out.size(), 100u);
        r.hx.handle()->ctx.progress.limit = 0;
        EXPECT_EQ(r.hx.extract(items[4], &out), 0);
        EXPECT_EQ(out, ulmtest::fixture_bytes("nsis/src/sub/nums.txt"));
    }
    // Cut the stream inside the last item: that member ends short, and every
    // solid member after it fails, also one that needs the stream from its start.
    b.resize(b.size() - 3000);
    Row r(b);
    auto items = r.hx.list();
    ASSERT_EQ(items.size(), 6u);
    Bytes out;
    int rc = r.hx.extract(items[4], &out);
    EXPECT_EQ(rc, ARCERR_UNEXPECTED_EOF);
    EXPECT_GT(out.size(), 0u);  // the bytes that decoded are kept
    EXPECT_EQ(r.hx.extract(items[0], &out), ARCERR_TOTAL_LOSS);
    // The header member is held in memory and comes out whole, but the file
    // has lost the CRC that ends it.
    EXPECT_EQ(r.hx.extract(items[5], &out), ARCERR_UNEXPECTED_EOF);
    EXPECT_EQ(out.size(), first_header_length(ulmtest::fixture_bytes("nsis/zlib-solid.exe")));
}

TEST(NsisExtract, NeedsTheServiceValue) {
    Row r(ulmtest::fixture_bytes("nsis/zlib.exe"));
    auto items = r.hx.list();
    ASSERT_FALSE(items.empty());
    r.hx.handle()->ctx.svc_value = 0;
    Bytes out;
    EXPECT_EQ(r.hx.extract(items[0], &out), ARCERR_BAD_HANDLE);
}

TEST(NsisCli, ListsAndExtractsAFixture) {
    if (ulmtest::cli_path().empty()) GTEST_SKIP() << "ulm-cli is not built";
    auto r = ulmtest::run_cli({"list", ulmtest::fixture("nsis/lzma.exe")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("sub/nums.txt"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("script"), std::string::npos) << r.out;
    std::string dir = ulmtest::temp_dir();
    r = ulmtest::run_cli({"extract", ulmtest::fixture("nsis/bzip2-solid.exe"), dir});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("6 extracted, 0 failed"), std::string::npos) << r.out;
}

// The installer's CRC (from byte 512 to the end of its data block) is
// compared at the first extraction: makensis's installers with one byte of
// rand.bin changed (make.sh) decode whole, and every member answers 11 after
// its bytes, the header member too; built with the check off, the same
// change cannot be told.
class NsisCrc : public ulmtest::ModuleTest {};

TEST_F(NsisCrc, AFlippedByteIsToldAfterTheBytes) {
    const struct {
        const char* file;
        int rc;
    } cases[] = {{"stored-bad-crc.exe", ARCERR_BAD_DATA},
                 {"zlib-bad-crc.exe", ARCERR_BAD_DATA},
                 {"nocrc-bad.exe", ARCERR_OK}};
    const std::vector<std::string> order = {"a.txt", "rand.bin", "mixed.bin", "sub/nums.txt"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        arc_handle_t* h = open_path(ulmtest::fixture(std::string("nsis/") + c.file));
        ASSERT_NE(h, nullptr);
        int end = -1;
        const auto got = extract_all(h, &end);
        EXPECT_EQ(end, 0);
        ASSERT_EQ(got.size(), order.size() + 1);
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].rc, c.rc) << i;
            if (i == order.size()) break;
            const Bytes want = ulmtest::fixture_bytes("nsis/src/" + order[i]);
            ASSERT_EQ(got[i].bytes.size(), want.size()) << order[i];
            EXPECT_EQ(got[i].bytes == want, order[i] != "rand.bin") << order[i];
        }
    }
}

class NsisDamage : public ulmtest::DamageTest {};

TEST_F(NsisDamage, FlipsAndCutsAreTold) {
    for (const char* f : {"nsis/stored.exe", "nsis/zlib.exe", "nsis/lzma-solid.exe"}) {
        const ulmtest::DamageTally t = judge_damage(f, ARCTYPE_NSIS);
        EXPECT_GT(t.told, 0) << f;
        ulmtest::expect_none_called_whole(t, f);
    }
}

// A solid bzip2 installer with one byte changed 2000 bytes into its stream
// (make.sh): its first block, header and all, decodes to other bytes, whose
// length word is too large for a header. 7zz cannot open it; the installer's
// CRC fails, and the listing ends with that instead of listing nothing.
TEST_F(NsisDamage, AHeaderTheDamageMadeTooLargeEndsWithTheCrc) {
    arc_handle_t* h = open_path(ulmtest::fixture("nsis/bzip2-solid-bad.exe"));
    ASSERT_NE(h, nullptr);
    int end = -1;
    EXPECT_TRUE(extract_all(h, &end).empty());
    EXPECT_EQ(end, ARCERR_BAD_DATA);
}

// Bytes changed inside each solid stream (bzip2, LZMA, zlib), from its first
// byte to the stored CRC: a header the damage leaves unreadable ends the
// listing with its error, one that still reads lists members that answer
// the CRC after their bytes.
TEST_F(NsisDamage, BytesChangedInSolidStreamsAreTold) {
    for (const char* f : {"nsis/bzip2-solid-small.exe", "nsis/lzma-solid-small.exe", "nsis/zlib-solid-small.exe"}) {
        const Bytes b = ulmtest::fixture_bytes(f);
        const size_t at = first_header_at(b);
        ASSERT_GT(at, 0u) << f;
        const uint32_t archive_length = first_header_word(b, 6);
        ulmtest::DamagePlan plan;
        plan.flip_from = at + 28;
        plan.flip_to = at + archive_length - 4;
        plan.flips = 60;
        plan.cuts = 0;
        const ulmtest::DamageTally t = judge_damage(f, ARCTYPE_NSIS, plan);
        EXPECT_EQ(t.told, t.tried) << f;
        ulmtest::expect_none_called_whole(t, f);
    }
}

// ---- hand-built installers ----

TEST(NsisListing, NamesOrderAndDroppedEntries) {
    Installer in;
    const uint32_t i0 = in.item(text("zero")), i1 = in.item(text("one")), i2 = in.item(text("two!"));
    in.dir("out\\sub");
    in.file("b.txt", i1);     // listed after a.txt: its data comes later
    in.file("a.txt", i0);
    in.file("a.txt", i0);     // same offset and name: dropped
    in.file("x\\a.txt", i0);  // same offset and last component: dropped
    in.file("c.txt", i0);     // same offset, another name: listed before a.txt
    in.dir("");
    in.file("\xFD\x95\x80\\\xFE\x25\x01\\\xFF\x01\x02\xFC\x41.txt", i2);  // codes 253, 254, 255, 252
    in.dir(std::string(1000, 'd'));
    in.file(std::string(100, 'n'), i2);  // too long together: the name alone
    Bytes img = in.stored();
    Row r(img);
    int end = -1;
    auto items = r.hx.extract_all(&end);
    EXPECT_EQ(end, 0);
    std::vector<std::string> names;
    for (auto& it : items) names.push_back(it.l.name());
    std::vector<std::string> want = {"out/sub/c.txt", "out/sub/a.txt", "out/sub/b.txt", std::string(100, 'n'),
                                     "[InstallDir]/[SystemDir]/NS_LANG_CODEA.txt", ""};
    EXPECT_EQ(names, want);
    ASSERT_EQ(items.size(), want.size());
    EXPECT_EQ(items[0].bytes, text("zero"));
    EXPECT_EQ(items[1].bytes, text("zero"));
    EXPECT_EQ(items[2].bytes, text("one"));
    EXPECT_EQ(items[4].bytes, text("two!"));
    EXPECT_EQ(items[2].l.m.fmt_value, uint64_t{NSIS_NODE_STORED});
    EXPECT_EQ(items[5].l.m.kind, uint64_t{ARCKIND_SCRIPT});
    EXPECT_EQ(items[5].bytes, in.header());
    for (auto& it : items) EXPECT_EQ(it.rc, 0) << it.l.name();

    // The same installer as one deflate stream.
    Row s(in.solid_deflate());
    auto solid = s.hx.extract_all(&end);
    EXPECT_EQ(end, 0);
    ASSERT_EQ(solid.size(), items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(solid[i].l.name(), items[i].l.name());
        EXPECT_EQ(solid[i].bytes, items[i].bytes) << i;
        EXPECT_EQ(solid[i].rc, 0);
    }
}

// A solid item's length word read in two pieces: its first bytes at the end
// of what one decoding step produced, the rest after the next step.
TEST(NsisSolid, LengthWordAcrossADecodedChunk) {
    auto installer = [](uint32_t first_size) {
        Installer in;
        Bytes a(first_size);
        for (size_t i = 0; i < a.size(); ++i) a[i] = uint8_t("solid"[i % 5] + i / 65536);
        in.file("a.bin", in.item(a));
        in.file("b.txt", in.item(text("after the word")));
        return in.solid_deflate();
    };
    auto decoded_end = [](Row& r) {
        auto* x = static_cast<nsis_extract_state_t*>(r.hx.handle()->state);
        return x->nsis->win_base + x->nsis->win_fill;
    };
    // How much the stream holds decoded from a.bin's word on when it is
    // first asked for: the same for any a.bin that runs past it.
    uint64_t step = 0;
    {
        Row r(installer(3u << 20));
        auto items = r.hx.list();
        ASSERT_EQ(items.size(), 3u);
        auto* x = static_cast<nsis_extract_state_t*>(r.hx.handle()->state);
        const uint8_t* p = nullptr;
        uint32_t avail = 0;
        ASSERT_EQ(nsis_solid_at(x->nsis, items[0].m.offset, &p, &avail), 0);
        step = avail;
    }
    ASSERT_GT(step, 8u);
    for (uint32_t before : {1u, 2u, 3u}) {  // bytes of b.txt's word in the first step
        Row r(installer(uint32_t(step) - 4 - before));
        auto items = r.hx.list();
        ASSERT_EQ(items.size(), 3u);
        Bytes out;
        ASSERT_EQ(r.hx.extract(items[0], &out), 0);
        EXPECT_EQ(out.size(), step - 4 - before);
        ASSERT_EQ(decoded_end(r), items[1].m.offset + before) << "the word does not straddle";
        EXPECT_EQ(r.hx.extract(items[1], &out), 0);
        EXPECT_EQ(out, text("after the word")) << before;
    }
}

TEST(NsisListing, DamagedHeadersAndItems) {
    struct Case {
        const char* what;
        Bytes image;
        size_t members;  // listed before the end
        int end;
        std::vector<int> rcs;
    };
    std::vector<Case> cs;
    {
        Installer in;
        in.file("packed", in.item(text("xyz"), true));
        cs.push_back({"compressed item under a stored header", in.stored(), 2, 0, {ARCERR_UNSUPPORTED_METHOD, 0}});
    }
    {
        Installer in;
        in.file("short", in.item(text("abc"), false, 100));
        cs.push_back({"stored item cut by the file's end", in.stored(), 2, 0, {ARCERR_UNEXPECTED_EOF, 0}});
    }
    {
        Installer in;
        in.file("a", in.item(text("a")));
        Bytes h = in.header(0);
        h.resize(36 + 20);  // the entry runs past the header's end
        cs.push_back({"entry past the header", Installer::image(in.plain_block(h), h.size()), 0,
                      ARCERR_UNEXPECTED_EOF, {}});
        Bytes h2 = in.header();
        nsistest::set32(h2, 20, static_cast<uint32_t>(h2.size()));
        cs.push_back({"entries offset at the header's end", Installer::image(in.plain_block(h2), h2.size()), 0,
                      ARCERR_BAD_DATA, {}});
        Bytes h3 = in.header();
        nsistest::set32(h3, 24, 0);
        cs.push_back({"no entries", Installer::image(in.plain_block(h3), h3.size()), 0, ARCERR_BAD_DATA, {}});
        Bytes h4 = in.header();
        nsistest::set32(h4, 12, 0xFFFFFFF0u);
        cs.push_back({"word 12 beyond the header", Installer::image(in.plain_block(h4), h4.size()), 0,
                      ARCERR_BAD_DATA, {}});
        Bytes h5 = in.header();
        h5.resize(30);
        cs.push_back({"header under 36 bytes", Installer::image(in.plain_block(h5), h5.size()), 0,
                      ARCERR_UNEXPECTED_EOF, {}});
        Bytes big = Installer::image(in.plain_block(in.header()), 0x900000);
        nsistest::set32(big, 0x400 + 28, 0x900000);
        cs.push_back({"header over 8 MiB", big, 0, 0, {}});
        Bytes missing = in.stored();
        missing.resize(missing.size() - 30);
        cs.push_back({"stored header cut short", missing, 0, ARCERR_UNEXPECTED_EOF, {}});
    }
    {
        Installer in;
        in.file("\xFD\x01", in.item(text("a")));  // a code whose bytes run past the header
        Bytes h = in.header(0);
        cs.push_back({"string at the header's end", Installer::image(in.plain_block(h), h.size()), 0,
                      ARCERR_BAD_DATA, {}});
    }
    {
        Bytes junk = ulmtest::make_pe(ulmtest::PeSpec{});
        junk.insert(junk.end(), 64, 0x41);
        cs.push_back({"no first header", junk, 0, ARCERR_UNSUPPORTED_VERSION, {}});
    }
    {
        Installer in;
        in.file("f", in.item(text("data")));
        Bytes b = in.solid_deflate();
        b.resize(b.size() - 4);
        cs.push_back({"solid stream cut in its last item", b, 2, 0, {ARCERR_UNEXPECTED_EOF, 0}});
        Bytes sh = in.solid_deflate();
        sh.resize(0x400 + 28 + 6);
        cs.push_back({"data block cut before its 11 bytes", sh, 0, ARCERR_READ, {}});
    }
    {
        Installer in;
        const Bytes data(5000, 'q');
        const Bytes packed = ulmtest::deflate_raw(data);
        in.file("whole", in.item(packed, true));
        in.file("short", in.item(Bytes(packed.begin(), packed.begin() + 3), true));
        in.file("bad", in.item({0xFF, 0xFF, 0xFF, 0xFF}, true));
        cs.push_back({"items packed on their own", in.nonsolid_deflate(), 4, 0,
                      {0, ARCERR_UNEXPECTED_EOF, ARCERR_BAD_DATA, 0}});
    }
    {
        Bytes block(64, 0x93);
        cs.push_back({"undecided method, no stub, no deflate", Installer::image(block, 40), 0,
                      ARCERR_UNSUPPORTED_VERSION, {}});
    }
    for (const Case& c : cs) {
        Row r(c.image);
        int end = -1;
        auto items = r.hx.extract_all(&end);
        EXPECT_EQ(items.size(), c.members) << c.what;
        EXPECT_EQ(end, c.end) << c.what;
        for (size_t i = 0; i < items.size() && i < c.rcs.size(); ++i) EXPECT_EQ(items[i].rc, c.rcs[i]) << c.what << i;
    }
}

TEST(NsisListing, ManyEntriesAtOneOffsetStayLinear) {
    Installer in;
    const uint32_t item = in.item(text("same"));
    // Names of odd length: the NULs of even-length names would pass for UTF-16.
    for (int i = 0; i < 30000; ++i) in.file("f" + std::to_string(1000000 + i), item);
    for (int i = 0; i < 30000; ++i) in.file("g" + std::to_string(1000000 + i), in.item(text("x")));
    Row r(in.stored());
    int end = -1;
    auto items = r.hx.list(&end);
    EXPECT_EQ(end, 0);
    EXPECT_EQ(items.size(), 30000u + 30000u + 1u);
    EXPECT_EQ(items.front().name(), "f1029999");  // later entries at one offset come first
}

TEST(NsisDetect, FirstHeaderPlaces) {
    ulmtest::DirectHost dh;
    Installer in;
    in.file("a", in.item(text("A")));
    const Bytes block = in.plain_block(in.header());
    const size_t hl = in.header().size();
    Bytes cab(512, 0);
    std::memcpy(cab.data(), "MSCF", 4);
    struct Case {
        const char* what;
        Bytes image;
        FileProbeAnswer detected;
        bool opens;
    };
    const Case cases[] = {
        {"at the overlay", Installer::image(block, hl), FileProbeAnswer::Yes, true},
        {"variant signature", Installer::image(block, hl, "Wozt"), FileProbeAnswer::No, true},
        {"behind a cabinet block", Installer::image(block, hl, "Inst", cab), FileProbeAnswer::Yes, true},
        {"variant behind a cabinet block", Installer::image(block, hl, "Wozt", cab), FileProbeAnswer::Yes, true},
    };
    for (const Case& c : cases) {
        host_file_t* f = dh.input(c.image);
        EXPECT_EQ(nsis_detect(f, 0x400, c.image.size(), true, dh.ctx()), c.detected) << c.what;
        nsis_state_t* st = nullptr;
        EXPECT_EQ(nsis_open(&st, f, c.image.size(), true, dh.ctx()) == ARCERR_OK, c.opens) << c.what;
        if (st) {
            EXPECT_EQ(st->method, uint32_t{NSIS_METHOD_STORED}) << c.what;
            nsis_free(st, dh.ctx());
        }
        Row r(c.image);
        EXPECT_EQ(r.hx.list().size(), 2u) << c.what;
    }
    EXPECT_EQ(dh.live(), 0u);
}

TEST(NsisDetect, RelocInsideRsrc) {
    ulmtest::DirectHost dh;
    for (bool rsrc_first : {false, true}) {
        ulmtest::PeSpec spec;
        ulmtest::PeSection text_s{".text"}, rsrc{".rsrc", 0x2000, 0x400, 0x400, 0x400}, reloc{".reloc", 0x3000, 0x100, 0x500, 0x100};
        spec.sections = rsrc_first ? std::vector<ulmtest::PeSection>{rsrc, reloc, text_s}
                                   : std::vector<ulmtest::PeSection>{text_s, rsrc, reloc};
        Bytes b = ulmtest::make_pe(spec);  // overlay at 0x800
        ASSERT_EQ(b.size(), 0x800u);
        b.insert(b.end(), 0x100, 0x33);     // the .reloc raw size of other bytes
        Installer in;
        in.file("a", in.item(text("A")));
        Bytes inst = Installer::image(in.plain_block(in.header()), in.header().size());
        b.insert(b.end(), inst.begin() + 0x400, inst.end());
        host_file_t* f = dh.input(b);
        EXPECT_EQ(nsis_find_header_in_pe(f, b.size(), dh.ctx()), rsrc_first ? NSIS_NOT_FOUND : 0x900u) << rsrc_first;
        EXPECT_EQ(nsis_detect(f, 0x800, b.size(), true, dh.ctx()), rsrc_first ? FileProbeAnswer::No : FileProbeAnswer::Yes)
            << rsrc_first;
    }
    EXPECT_EQ(dh.live(), 0u);
}

TEST(NsisDetect, StubTablesWinOverTheDataBytes) {
    ulmtest::DirectHost dh;
    // The fragments of the first table (a solid bzip2 stub of the 2.21 family)
    // in the entry point's section; deflate-looking data bytes.
    const Bytes frags[] = {
        {0x57, 0x68, 0x00, 0x01, 0x00, 0x04, 0x6A, 0x02, 0x57, 0x57, 0x8D, 0x85,
         0xD4, 0xFE, 0xFF, 0xFF, 0x68, 0x00, 0x00, 0x00, 0xC0, 0x50, 0xFF, 0x15},
        {0x81, 0xEC, 0x7C, 0x01, 0x00, 0x00, 0x53, 0x55, 0x56, 0x33, 0xF6, 0x57},
        {0x56, 0x8D, 0x44, 0x24, 0x30, 0x68, 0x60, 0x01, 0x00, 0x00, 0x50, 0x56},
        {0x56, 0x57, 0x6A, 0x18, 0x8D, 0xB3, 0x64, 0xE8, 0x37, 0x00, 0x59, 0x8D, 0x7D, 0x94, 0xF3, 0xA5},
        {0x83, 0x7D, 0x08, 0x17},
        {0x83, 0x7D, 0x08, 0x31}};
    Bytes block = {0xEC, 0x7D, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Bytes img = Installer::image(block, 100);
    size_t at = 0x200 + 16;
    for (const Bytes& f : frags) {
        std::copy(f.begin(), f.end(), img.begin() + at);
        at += f.size() + 3;
    }
    host_file_t* file = dh.input(img);
    nsis_state_t* st = nullptr;
    ASSERT_EQ(nsis_open(&st, file, img.size(), true, dh.ctx()), ARCERR_OK);
    EXPECT_EQ(st->stub_version, 22100u);
    EXPECT_EQ(st->method, uint32_t{NSIS_METHOD_BZIP2});
    EXPECT_EQ(st->solid, 1u);
    nsis_free(st, dh.ctx());
    EXPECT_EQ(dh.live(), 0u);
}

TEST(NsisDetect, StubPatternsAllowOneNearMatch) {
    const uint8_t a[] = {1, 2, 3, 4, 5, 6}, b[] = {9, 8, 7}, c[] = {7, 6, 5, 4, 3};
    const nsis_pattern_t table[] = {{a, 6}, {b, 3}};
    Bytes buf(64, 0);
    std::memcpy(buf.data() + 10, a, 6);
    std::memcpy(buf.data() + 30, b, 3);
    EXPECT_EQ(nsis_find_pattern(buf.data(), buf.size(), table, 2), 10u);
    buf[13] = 0xEE;  // one byte off in a 6-byte fragment: still a match
    EXPECT_EQ(nsis_find_pattern(buf.data(), buf.size(), table, 2), 10u);
    buf[14] = 0xEE;  // two off: none
    EXPECT_EQ(nsis_find_pattern(buf.data(), buf.size(), table, 2), NSIS_NOT_FOUND);
    buf[14] = 5;
    buf[31] = 0;  // a 3-byte fragment must match exactly
    EXPECT_EQ(nsis_find_pattern(buf.data(), buf.size(), table, 2), NSIS_NOT_FOUND);
    buf[31] = 8;
    const nsis_pattern_t two_near[] = {{a, 6}, {c, 5}};
    std::memcpy(buf.data() + 40, c, 5);
    buf[42] = 1;  // a second near match ends the search
    EXPECT_EQ(nsis_find_pattern(buf.data(), buf.size(), two_near, 2), NSIS_NOT_FOUND);
    buf[42] = 5;
    EXPECT_EQ(nsis_find_pattern(buf.data(), buf.size(), two_near, 2), 10u);
    EXPECT_EQ(nsis_find_pattern(nullptr, 10, table, 2), NSIS_NOT_FOUND);
}

// ---- strings ----

struct StringState {
    StringState() : st(static_cast<nsis_state_t*>(std::calloc(1, sizeof(nsis_state_t)))) {}
    ~StringState() { std::free(st); }
    void set(const Bytes& table, uint32_t header_length) {
        data = Bytes(std::max<size_t>(header_length, table.size()), 0);
        std::copy(table.begin(), table.end(), data.begin());
        st->header = data.data();
        st->header_length = header_length;
        st->strings_offset = 0;
    }
    nsis_state_t* st;
    Bytes data;
};

TEST(NsisStrings, CodesBecomePlaceholders) {
    ulmtest::DirectHost dh;
    strbuf_t* t = nullptr;
    ASSERT_EQ(strbuf_create(&t, 0, dh.ctx()), 0);
    StringState s;
    struct Case {
        Bytes bytes;
        const char* path;
    };
    const Case cases[] = {
        {{0}, ""},
        {{'a', 9, 10, 13, '"', '$', 0}, "a\t\n\r\"$"},
        {{253, 0x81, 0x80, 0}, "[UnknownDir]"},
        {{253, 21, 0, 0}, "[InstallDir]"},
        {{253, 12, 0, 0}, "[UnknownDir]"},
        {{253, 40, 0, 0}, "[UnknownDir]"},
        {{254, 38, 3, 0}, "[ProgramFilesDir]"},
        {{254, 4, 26, 0}, "[QuickLaunchDir]"},
        {{254, 99, 77, 0}, "[UnknownShellDir]"},
        {{255, 1, 2, 'x', 0}, "NS_LANG_CODEx"},
        {{252, 253, 'z', 0}, "\xFDz"},
    };
    for (const Case& c : cases) {
        s.set(c.bytes, 64);
        strbuf_clear(t);
        EXPECT_EQ(nsis_decode_string(t, 0, s.st, dh.ctx()), 0);
        EXPECT_EQ(std::string(t->data, t->data + t->length), c.path);
    }
    s.set({'a', 'b', 0}, 16);
    strbuf_clear(t);
    EXPECT_EQ(nsis_decode_string(t, 16 + 5, s.st, dh.ctx()), 0);  // past the table: the number
    EXPECT_EQ(std::string(t->data, t->data + t->length), "21");
    EXPECT_EQ(nsis_decode_string(t, 16 + 4, s.st, dh.ctx()), ARCERR_BAD_DATA);
    s.set({'a', 'b', 'c', 'd', 0}, 6);  // runs into the last 4 bytes of the header
    EXPECT_EQ(nsis_decode_string(t, 0, s.st, dh.ctx()), ARCERR_BAD_DATA);
    strbuf_free(t, dh.ctx());

    // UTF-16 strings: 17 units with a zero high byte are enough, 16 are not.
    Bytes u16;
    for (int i = 0; i < 17; ++i) u16.insert(u16.end(), {static_cast<uint8_t>('a' + i), 0});
    int unicode = -1;
    s.set(u16, 34);
    EXPECT_EQ(nsis_strings_are_unicode(s.st, &unicode), 0);
    EXPECT_EQ(unicode, 1);
    s.set(u16, 32);
    EXPECT_EQ(nsis_strings_are_unicode(s.st, &unicode), 0);
    EXPECT_EQ(unicode, 0);
}

// The same codes in NSIS 3's values, and both sets in UTF-16 strings, whose
// offsets count units and which stay UTF-16LE.
TEST(NsisStrings, CodeSetsAndWidths) {
    ulmtest::DirectHost dh;
    strbuf_t* t = nullptr;
    ASSERT_EQ(strbuf_create(&t, 0, dh.ctx()), 0);
    StringState s;
    auto wide = [](std::initializer_list<uint16_t> units) {
        Bytes b;
        for (uint16_t u : units) b.insert(b.end(), {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8)});
        return b;
    };
    struct Case {
        const char* what;
        bool is_wide;
        uint8_t codes;
        Bytes bytes;
        std::string path;  // UTF-16LE for wide strings
    };
    const Case cases[] = {
        {"8-bit NSIS 3", false, NSIS_CODES_3,
         {3, 0x95, 0x80, '\\', 2, 0x25, 0x25, '\\', 1, 1, 2, 4, 3, 0xFC, 0},
         "[InstallDir]\\[SystemDir]\\NS_LANG_CODE\x03\xFC"},
        {"8-bit NSIS 2's codes are text to NSIS 3", false, NSIS_CODES_3, {253, 0x95, 0}, "\xFD\x95"},
        {"UTF-16 NSIS 3", true, NSIS_CODES_3, wide({3, 0x8095, '/', 2, 0x1910, 4, 3, 0xFC, 0}),
         utf16le(u"[InstallDir]/[UnknownShellDir]\u0003\u00FC")},
        {"UTF-16 NSIS 2", true, NSIS_CODES_2, wide({0xE001, 0x8095, 0xE002, 0x2525, 0xE003, 1, 0xE000, 0xE001, 0}),
         utf16le(u"[InstallDir][SystemDir]NS_LANG_CODE\uE001")},
        {"UTF-16 pairs and lone surrogates as they stand", true, NSIS_CODES_3,
         wide({'"', '$', 9, 0xD83D, 0xDE00, 0xDC00, 'x', 0}), utf16le(u"\"$\t\U0001F600\xDC00x")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s.set(c.bytes, 64);
        s.st->wide = c.is_wide;
        s.st->codes = c.codes;
        strbuf_clear(t);
        EXPECT_EQ(nsis_decode_string(t, 0, s.st, dh.ctx()), 0);
        EXPECT_EQ(std::string(t->data, t->data + t->length), c.path);
    }
    // UTF-16 offsets count units; one past the table is still a number, in
    // UTF-16.
    Bytes table = wide({'a', 0, 'b', 'c', 0});
    s.set(table, 32);
    s.st->wide = 1;
    strbuf_clear(t);
    EXPECT_EQ(nsis_decode_string(t, 2, s.st, dh.ctx()), 0);
    EXPECT_EQ(std::string(t->data, t->data + t->length), utf16le(u"bc"));
    strbuf_clear(t);
    EXPECT_EQ(nsis_decode_string(t, 19, s.st, dh.ctx()), 0);
    EXPECT_EQ(std::string(t->data, t->data + t->length), utf16le(u"19"));
    EXPECT_EQ(nsis_decode_string(t, 18, s.st, dh.ctx()), ARCERR_BAD_DATA);
    strbuf_free(t, dh.ctx());
}

// Which code set the installer uses, from its string table read with NSIS
// 2's codes: a 1 to 4 in text is NSIS 3's; one in a code's argument, or in
// the language tables behind the strings, is not.
TEST(NsisStrings, CodeSetFromTheStringTable) {
    struct Case {
        const char* what;
        Bytes strings;
        uint32_t tables;  // the language tables' offset, at 36 of the header
        uint8_t codes;
    };
    const Case cases[] = {
        {"NSIS 2: a shell code whose folders are 2 and 4", {'a', 254, 2, 4, 'b', 0, 253, 0x95, 0x80, 0}, 0,
         NSIS_CODES_2},
        {"NSIS 2: a skipped 3", {252, 3, 0}, 0, NSIS_CODES_2},
        {"NSIS 3: a variable", {'a', 0, 3, 0x95, 0x80, 0}, 0, NSIS_CODES_3},
        {"NSIS 3: a variable behind byte 252", {'M', 0xFC, 'l', 3, 0x95, 0x80, 0}, 0, NSIS_CODES_3},
        {"a 4 in the language tables", {'a', 0, 0, 0, 4, 0}, 40 + 3, NSIS_CODES_2},
        {"a language table offset past the header", {'a', 0, 0, 0, 4, 0}, 1000, NSIS_CODES_3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes h(40, 0);
        nsistest::set32(h, 36, c.tables);
        h.insert(h.end(), c.strings.begin(), c.strings.end());
        h.resize(64, 0);
        StringState s;
        s.set(h, static_cast<uint32_t>(h.size()));
        s.st->strings_offset = 40;
        s.st->codes = 99;
        nsis_strings_decide(s.st);
        EXPECT_EQ(s.st->wide, 0);
        EXPECT_EQ(s.st->codes, c.codes);
    }
}

}  // namespace
