// Apple disk images: images built around an HFS+ volume with every chunk
// type, hdiutil's samples compared with 7-Zip, hostile tables and property
// lists, and the partition stream and ADC decoder driven directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "abi.h"
#include "codecs/adc/adc.h"
#include "packages/dmg/dmg.h"
#include "packages/dmg/dmg_builder.h"
#include "packages/dmg/dmg_decoder.h"
#include "packages/dmg/dmg_pstream.h"
#include "packages/hfs/hfs_builder.h"
#include "core/formats.h"
#include "support/damage_judge.h"
#include "support/direct_host.h"
#include "support/fuzz_seeds.h"
#include "support/hand_handle.h"
#include "support/module_env.h"
#include "support/shell.h"

namespace {

using namespace ulmtest;
using namespace dmgtest;

// A sample of hdiutil's, from the cache or from $ULM_SAMPLES; empty when absent.
std::string sample(const std::string& name) {
    std::string p = cached("samples/udif/" + name);
    if (p.empty() && std::getenv("ULM_SAMPLES")) {
        p = std::string(std::getenv("ULM_SAMPLES")) + "/udif/" + name;
        if (read_file(p).empty()) p.clear();
    }
    return p;
}

class DmgApi : public ModuleTest {
protected:
    struct Listing {
        std::map<std::string, Bytes> files;
        std::map<std::string, uint32_t> kinds;
        int end = -1;
        size_t members = 0;
        std::vector<int> rcs;
    };
    Listing read(const Bytes& image, uint32_t type, bool wide = true) {
        Listing l;
        int err = -1;
        arc_handle_t* h = open_bytes(image, type, &err, "x.dmg");
        EXPECT_NE(h, nullptr) << err;
        if (!h) return l;
        auto all = extract_all(h, &l.end);
        l.members = all.size();
        for (auto& e : all) {
            std::string name = wide ? hfstest::utf8_of(e.member.name) : e.member.name;
            l.kinds[name] = e.member.kind;
            l.rcs.push_back(e.rc);
            if (e.member.kind == ARCKIND_FILE) l.files[name] = e.bytes;
        }
        return l;
    }
};

Bytes plus_volume() { return fixture_bytes("hfs/plus.hfs"); }

uint32_t all_of_type(uint32_t t, size_t) { return t; }

// ---- images built around an HFS+ volume ------------------------------------------

struct ChunkCase {
    const char* what;
    uint32_t type;  // 0: a mix of every type
};

class DmgChunkTypes : public DmgApi, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(DmgChunkTypes, ListLikeTheVolumeItself) {
    const ChunkCase& c = GetParam();
    if (c.type == kXz)
        if (std::system("command -v xz >/dev/null") != 0) GTEST_SKIP() << "xz is not installed";
    // One table holds one compressed type, beside stored and zero-filled chunks.
    const uint32_t mix[] = {kRaw, kBzip2, kIgnore, kBzip2};
    Image img;
    img.add("Driver Descriptor Map (DDM : 0)", Bytes(512, 0x11), 1, [](size_t) { return kRaw; });
    img.add("disk image (Apple_HFS : 1)", plus_volume(), 64,
            [&](size_t i) { return c.type ? c.type : mix[i % 4]; });
    Bytes dmg = img.build();
    EXPECT_EQ(detect_bytes(dmg, "x.dmg", nullptr, nullptr, filter_of({ARCTYPE_DMG})), static_cast<int>(ARCTYPE_DMG));
    Listing got = read(dmg, ARCTYPE_DMG);
    Listing want = read(plus_volume(), ARCTYPE_HFS);
    EXPECT_EQ(got.end, 0);
    EXPECT_EQ(got.members, 159u);
    EXPECT_EQ(got.kinds, want.kinds);
    EXPECT_EQ(got.files, want.files);
    for (int rc : got.rcs) EXPECT_EQ(rc, 0);
}

INSTANTIATE_TEST_SUITE_P(Chunks, DmgChunkTypes,
                         ::testing::Values(ChunkCase{"stored", kRaw}, ChunkCase{"zlib", kZlib},
                                           ChunkCase{"bzip2", kBzip2}, ChunkCase{"xz", kXz}, ChunkCase{"adc", kAdc},
                                           ChunkCase{"mixed", 0}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(DmgApi, ZlibTailsAndLargeZeroChunksReadLikeTheVolume) {
    // Bytes after a zlib stream's end inside its chunk are ignored; a volume
    // padded with 16 MiB of zeros ends in one zero-filled chunk of 32,768
    // sectors, the most one chunk may hold.
    Bytes vol = plus_volume();
    const size_t volume_bytes = vol.size();
    vol.resize(32768 * 512 * 2);
    Image img;
    img.add("disk image (Apple_HFS : 0)", vol, 32768, [](size_t) { return kZlib; }, true,
            Bytes{'t', 'a', 'i', 'l', 0, 0xFF});
    ASSERT_EQ(img.parts[0].chunks.size(), 2u);
    EXPECT_EQ(img.parts[0].chunks[1].type, kZero);
    EXPECT_EQ(img.parts[0].chunks[1].sectors, 32768u);
    ASSERT_LE(volume_bytes, 32768u * 512);
    Listing got = read(img.build(), ARCTYPE_DMG);
    Listing want = read(plus_volume(), ARCTYPE_HFS);
    EXPECT_EQ(got.end, 0);
    EXPECT_EQ(got.members, 159u);
    EXPECT_EQ(got.files, want.files);
    for (int rc : got.rcs) EXPECT_EQ(rc, 0);
}

// The fuzz seed of the disk family for ADC: a small HFS+ volume of two
// files, every chunk ADC (or zero-filled), read like the volume itself.
TEST_F(DmgApi, FuzzSeedOfAdcChunksReadsLikeItsVolume) {
    hfstest::PlusBuilder v;
    Bytes text(6000);
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>("adc chunk words "[i % 16] + i / 700 % 3);
    v.file(2, "words.txt", text);
    v.file(v.folder(2, "sub"), "ramp.bin", Bytes(text.rbegin(), text.rend()));
    const Bytes vol = v.build();
    Image img;
    img.add("disk image (Apple_HFS : 1)", vol, 8, [](size_t) { return kAdc; });
    const Bytes seed = fuzz_seed("disk", "dmg-adc.dmg", img.build());
    EXPECT_EQ(detect_bytes(seed, "x.dmg", nullptr, nullptr, filter_of({ARCTYPE_DMG})), static_cast<int>(ARCTYPE_DMG));
    Listing got = read(seed, ARCTYPE_DMG);
    Listing want = read(vol, ARCTYPE_HFS);
    EXPECT_EQ(got.end, 0);
    EXPECT_EQ(got.files.size(), 2u);
    EXPECT_EQ(got.files, want.files);
}

TEST_F(DmgApi, CliListsTheVolumesFiles) {
    Image img;
    img.add("disk image (Apple_HFS : 0)", plus_volume(), 128, [](size_t) { return kZlib; });
    std::string dir = temp_dir();
    write_file(dir + "/x.dmg", img.build());
    RunResult r = run_cli({"list", "--type", "2002", dir + "/x.dmg"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("dir/sub/deep.txt"), std::string::npos);
    r = run_cli({"extract", dir + "/x.dmg", dir + "/out"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir + "/out/dir/sub/deep.txt"), Bytes({'d', 'e', 'e', 'p', '\n'}));
}

// ---- hostile images ------------------------------------------------------------------

TEST_F(DmgApi, HostileTablesAndListsEndWithTheirCodes) {
    struct Case {
        const char* what;
        Image img;
        int code;
    };
    auto base = [] {
        Image img;
        img.add("disk image (Apple_HFS : 0)", plus_volume(), 64, [](size_t) { return kZlib; });
        return img;
    };
    std::vector<Case> cs;
    {
        Image img = base();
        img.parts[0].chunks[2].first_sector += 1;  // a gap between two chunks
        cs.push_back({"chunk table with a gap", img, ARCERR_BAD_HEADER});
    }
    {
        Image img = base();
        img.parts[0].end_mark = false;
        cs.push_back({"chunk table without its end mark", img, ARCERR_BAD_HEADER});
    }
    {
        Image img = base();
        for (Chunk& ch : img.parts[0].chunks)
            if (ch.type == kZlib) ch.type = kLzfse;
        cs.push_back({"LZFSE chunks", img, ARCERR_UNSUPPORTED_TYPE});
    }
    {
        Image img = base();
        img.parts[0].chunks[3].type = kBzip2;
        cs.push_back({"two compressed types in one table", img, ARCERR_BAD_HEADER});
    }
    {
        Image img = base();
        img.data[img.parts[0].chunks[0].offset + 10] ^= 0xFF;  // the chunk of the volume header
        img.data[img.parts[0].chunks[0].offset + 11] ^= 0xFF;
        cs.push_back({"a damaged zlib chunk", img, ARCERR_BAD_DATA});
    }
    {
        Image img = base();
        img.parts[0].extra = "\t\t\t\t<key>Size</key>\n\t\t\t\t<integer>5</integer>\n";
        cs.push_back({"an integer in a partition", img, ARCERR_UNSUPPORTED_TYPE});
    }
    {
        Image img = base();
        img.trailer_sectors = img.parts[0].sectors + 1;
        cs.push_back({"a trailer sector count that differs", img, ARCERR_BAD_HEADER});
    }
    {
        Image img = base();
        for (int i = 0; i < 33; ++i) {
            Partition p;
            p.name = "free (Apple_Free : " + std::to_string(i) + ")";
            img.parts.push_back(p);
        }
        cs.push_back({"34 partitions", img, ARCERR_UNSUPPORTED_TYPE});
    }
    {
        Image img;
        Bytes vol = plus_volume();
        vol.resize(32769 * 512);  // one zero-filled chunk too large for the stream
        img.add("disk image (Apple_HFS : 0)", vol, 32769, [](size_t) { return kZero; });
        cs.push_back({"a chunk of 32,769 sectors", img, ARCERR_UNSUPPORTED_TYPE});
    }
    for (const Case& c : cs) {
        Listing l = read(c.img.build(), ARCTYPE_DMG);
        EXPECT_EQ(l.members, 0u) << c.what;
        EXPECT_EQ(l.end, c.code) << c.what;
    }
}

// The trailer gives the property list's length. One shorter than the list
// cuts its end off, where its elements close: the list is damaged (13), as
// a list that ends inside a partition is, and nothing is listed (7zz t and
// dmg2img refuse such an image). Cut by its last byte only, the line end
// behind "</plist>", the list is whole (7zz t and dmg2img pass it too).
// hdiutil's samples when the cache has them (7zz and dmg2img judging each
// copy where installed), and an image built here.
TEST_F(DmgApi, APropertyListCutByTheTrailersLengthIsTold) {
    std::vector<std::pair<std::string, Bytes>> images;
    {
        Image img;
        img.add("disk image (Apple_HFS : 0)", plus_volume(), 64, [](size_t) { return kZlib; });
        images.push_back({"built", img.build()});
    }
    for (const char* name : {"raw.dmg", "zlib-compressed.dmg"}) {
        const std::string path = sample(name);
        if (!path.empty()) images.push_back({name, read_file(path)});
    }
    const bool have_7zz = std::system("command -v 7zz >/dev/null") == 0;
    const bool have_dmg2img = std::system("command -v dmg2img >/dev/null") == 0;
    // Cut from the end of "</array>\n\t</dict>\n</dict>\n</plist>\n": the
    // line end, into "</plist>", into the last "</dict>", all behind the array.
    for (const auto& [what, good] : images) {
        const size_t length_at = good.size() - 512 + 224;
        uint64_t length = 0;
        for (size_t i = 0; i < 8; ++i) length = length << 8 | good[length_at + i];
        for (uint64_t cut : {0, 1, 2, 9, 26}) {
            SCOPED_TRACE(what + " cut by " + std::to_string(cut));
            Bytes b = good;
            for (size_t i = 0; i < 8; ++i) b[length_at + i] = static_cast<uint8_t>((length - cut) >> (56 - 8 * i));
            const Listing l = read(b, ARCTYPE_DMG);
            const bool whole = cut <= 1;
            EXPECT_EQ(l.end, whole ? 0 : ARCERR_BAD_FORMAT);
            EXPECT_EQ(l.members > 0, whole);
            if (what == "built") continue;
            const std::string dir = temp_dir();
            write_file(dir + "/x.dmg", b);
            if (have_7zz) EXPECT_EQ(run_tool("7zz t '" + dir + "/x.dmg' >/dev/null 2>&1"), whole);
            if (have_dmg2img)
                EXPECT_EQ(run_tool("dmg2img -i '" + dir + "/x.dmg' -o '" + dir + "/x.img' >/dev/null 2>&1"), whole);
        }
    }
}

TEST_F(DmgApi, ListsWithoutPartitionsAreEmpty) {
    const char* lists[] = {
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>other</key><array/></dict></plist>",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>resource-fork</key><dict><key>blkx</key>"
        "<string>x</string><array></array></dict></dict></plist>",
        "<?xml version=\"1.0\"?><plist version=\"2.0\"><dict><key>resource-fork</key><dict><key>blkx</key>"
        "<array></array></dict></dict></plist>",
    };
    for (const char* x : lists) {
        Image img;
        img.plist_override = x;
        img.sum_sectors = false;
        Listing l = read(img.build(), ARCTYPE_DMG);
        EXPECT_EQ(l.members, 0u) << x;
        EXPECT_EQ(l.end, 0) << x;
    }
}

// No partition is a member. One that holds what the walk does not read (here
// an EFI system partition, which holds a FAT volume's files) is told.
TEST_F(DmgApi, OtherPartitionsAreNeverMembers) {
    Image img;
    img.add("Apple (Apple_partition_map : 1)", Bytes(4096, 0x50), 8, [](size_t) { return kRaw; });
    img.add("EFI System Partition (C12A7328-F81F-11D2-BA4B-00A0C93EC93B : 2)", Bytes(8192, 0x33), 8,
            [](size_t) { return kZlib; });
    Listing l = read(img.build(), ARCTYPE_DMG);
    EXPECT_EQ(l.members, 0u);
    EXPECT_EQ(l.end, ARCERR_UNSUPPORTED_TYPE);
}

// A partition is read as an HFS volume when its name says "Apple_HFS" or
// when it holds one (the volume header at 1,024): a name with a letter
// changed hid every file that 7-Zip lists and dmg2img converts. Partitions
// that hold no files (hdiutil's partition maps, the GPT's header and table,
// drivers, free space, anything without data) are passed over without a
// word; one that holds anything else, which the walk passes over, is told
// after the files of the other partitions: 24, or the damage that kept it
// from being read.
TEST_F(DmgApi, PartitionsAreKnownByWhatTheyHold) {
    auto stored = [](size_t) { return kRaw; };
    auto zlib = [](size_t) { return kZlib; };
    const Bytes classic = fixture_bytes("hfs/classic.hfs");
    struct Case {
        const char* what;
        Image img;
        size_t members;
        int end;
    };
    std::vector<Case> cs;
    {
        Image img;
        img.add("Driver Descriptor Map (DDM : 0)", Bytes(512, 0x45), 1, stored);
        img.add("Apple (Apple_partition_map : 1)", Bytes(63 * 512, 0x50), 8, stored);
        img.add("Macintosh (Apple_Driver_ATAPI : 2)", Bytes(4096, 0x4E), 8, zlib);
        img.add("Protective Master Boot Record (MBR : 3)", Bytes(512, 0x55), 1, stored);
        img.add("GPT Header (Primary GPT Header : 4)", Bytes(512, 0x47), 1, stored);
        img.add("GPT Partition Data (Primary GPT Table : 5)", Bytes(32 * 512, 0x54), 8, zlib);
        img.add("disk image (Apple_HFS : 6)", plus_volume(), 64, zlib);
        img.add(" (Apple_Free : 7)", Bytes(8192, 0), 8, [](size_t) { return kIgnore; });
        img.add("unnamed space", Bytes(8192, 0), 8, stored);  // zeros: zero-filled chunks
        img.add("GPT Partition Data (Backup GPT Table : 9)", Bytes(32 * 512, 0x54), 8, zlib);
        img.add("GPT Header (Backup GPT Header : 10)", Bytes(512, 0x47), 1, stored);
        cs.push_back({"hdiutil's layouts around a volume", img, 159, 0});
    }
    for (const char* name : {"disk image (Apple_HFT : 1)", "disk image (Apple_APFS : 1)", "whole disk", ""}) {
        Image img;
        img.add("Driver Descriptor Map (DDM : 0)", Bytes(512, 0x45), 1, stored);
        img.add(name, plus_volume(), 64, zlib);
        cs.push_back({name, img, 159, 0});
    }
    {
        Image img;
        img.add("(MBR:0)", Bytes(512, 0x55), 1, stored);
        img.add("Apple ( Apple_partition_map :1 )", Bytes(4096, 0x50), 8, stored);
        img.add("Macintosh (apple_fwdriver : 2)", Bytes(4096, 0x46), 8, zlib);
        img.add("Apple_Driver_IOKit", Bytes(4096, 0x49), 8, zlib);
        img.add("disk image \xEF\xBC\x88Apple_HFS\xEF\xBC\x9A4\xEF\xBC\x89", plus_volume(), 64, zlib);
        cs.push_back({"other writers' spacing, case and colons", img, 159, 0});
    }
    {
        Image img;
        img.add("disk image \xEF\xBC\x88Apple_HFS: 0\xEF\xBC\x89", plus_volume(), 64, zlib);
        img.add("EFI System Partition \xEF\xBC\x88" "C12A7328-F81F-11D2-BA4B-00A0C93EC93B: 1\xEF\xBC\x89",
                Bytes(8192, 0x33), 8, zlib);
        cs.push_back({"a partition not read, in full-width brackets", img, 159, ARCERR_UNSUPPORTED_TYPE});
    }
    {
        Image img;
        img.add("disk image (Apple_HFX : 0)", classic, 64, stored);
        cs.push_back({"a classic volume under another name", img, 5, 0});
    }
    {
        Image img;
        img.add("disk image (Apple_HFS : 0)", plus_volume(), 64, zlib);
        img.add("EFI System Partition (C12A7328-F81F-11D2-BA4B-00A0C93EC93B : 1)", Bytes(8192, 0x33), 8, zlib);
        cs.push_back({"a volume and a partition not read", img, 159, ARCERR_UNSUPPORTED_TYPE});
    }
    {
        Image img;
        img.add("disk image (Apple_HFS : 0)", plus_volume(), 64, zlib);
        img.add("disk image (Apple_HFS : 1)", classic, 64, zlib);
        img.parts[0].name = "disk image (Apple_UFS : 0)";
        img.parts[1].name = "(Apple_Boot : 1)";
        cs.push_back({"two volumes, neither named so", img, 164, 0});
    }
    {
        Image img;
        img.add("(Windows_FAT_32 : 0)", Bytes(512, 0x21), 1, stored);
        cs.push_back({"a partition too small for a volume", img, 0, ARCERR_UNSUPPORTED_TYPE});
    }
    {
        Image img;
        img.add("disk image (Apple_HFX : 0)", plus_volume(), 64, zlib);
        img.data[img.parts[0].chunks[0].offset + 10] ^= 0xFF;  // the chunk of the volume header
        img.data[img.parts[0].chunks[0].offset + 11] ^= 0xFF;
        cs.push_back({"a damaged chunk where the volume header is", img, 0, ARCERR_BAD_DATA});
    }
    for (const Case& c : cs) {
        SCOPED_TRACE(c.what);
        Listing l = read(c.img.build(), ARCTYPE_DMG, true);
        EXPECT_EQ(l.members, c.members);
        EXPECT_EQ(l.end, c.end);
        for (int rc : l.rcs) EXPECT_EQ(rc, 0);
    }
}

// hdiutil's "UNIVERSAL HD" layout (every driver kind it writes, and its
// patches) and a GPT layout named in full-width brackets: the volume's files,
// and not a word of the partitions that hold none.
TEST_F(DmgApi, PartitionsWithoutFilesAsOtherWritersNameThem) {
    for (const char* name : {"dmg/universal-hd.dmg", "dmg/fullwidth-names.dmg"}) {
        SCOPED_TRACE(name);
        const Listing l = read(fixture_bytes(name), ARCTYPE_DMG);
        EXPECT_EQ(l.members, 159u);
        EXPECT_EQ(l.end, 0);
        EXPECT_EQ(l.files.size(), 155u);
        for (int rc : l.rcs) EXPECT_EQ(rc, 0);
    }
}

// hdiutil's samples: a volume whose partition name lost "Apple_HFS" lists and
// extracts as the sample does (7zz t passes it, dmg2img converts it); the
// FAT16 samples, whose volumes the walk does not read, say so.
TEST_F(DmgApi, SamplesWithTheirNamesChangedOrTheirVolumesUnread) {
    for (const char* name : {"raw.dmg", "zlib-compressed.dmg"}) {
        const std::string path = sample(name);
        if (path.empty()) GTEST_SKIP() << "the udif samples are not in the cache (tools/setup/fetch.d/samples.sh)";
        SCOPED_TRACE(name);
        Bytes b = read_file(path);
        const Listing whole = read(b, ARCTYPE_DMG, false);
        ASSERT_EQ(whole.end, 0);
        ASSERT_GT(whole.files.size(), 0u);
        const std::string from = "Apple_HFS", to = "Apple_HGS";  // one letter, in "Name" and "CFName"
        int changed = 0;
        for (auto at = std::search(b.begin(), b.end(), from.begin(), from.end()); at != b.end();
             at = std::search(at, b.end(), from.begin(), from.end()), ++changed)
            at = std::copy(to.begin(), to.end(), at);
        ASSERT_GT(changed, 0);
        const Listing renamed = read(b, ARCTYPE_DMG, false);
        EXPECT_EQ(renamed.end, 0);
        EXPECT_EQ(renamed.kinds, whole.kinds);
        EXPECT_EQ(renamed.files, whole.files);
    }
    for (const char* name : {"compression-raw.dmg", "compression-zlib.dmg", "compression-bz2.dmg",
                             "compression-adc.dmg", "compression-lzfse.dmg"}) {
        const std::string path = sample(name);
        if (path.empty()) GTEST_SKIP() << "the udif samples are not in the cache (tools/setup/fetch.d/samples.sh)";
        const Listing l = read(read_file(path), ARCTYPE_DMG);
        EXPECT_EQ(l.members, 0u) << name;
        EXPECT_EQ(l.end, ARCERR_UNSUPPORTED_TYPE) << name;
    }
}

// ---- hdiutil's samples ------------------------------------------------------------

TEST_F(DmgApi, HfsSamplesMatchSevenZip) {
    if (std::system("command -v 7zz >/dev/null") != 0) GTEST_SKIP() << "7zz is not installed";
    for (const char* name : {"raw.dmg", "zlib-compressed.dmg"}) {
        std::string path = sample(name);
        if (path.empty()) GTEST_SKIP() << "the udif samples are not in the cache (tools/setup/fetch.d/samples.sh)";
        Listing l = read(read_file(path), ARCTYPE_DMG);
        EXPECT_EQ(l.end, 0) << name;
        std::string dir = temp_dir();
        ASSERT_TRUE(run_tool("7zz x -y -o'" + dir + "' '" + path + "' >/dev/null 2>&1")) << name;
        Bytes names = tool_output("cd '" + dir + "'/* && find . -type f | sed 's|^\\./||' | sort");
        std::map<std::string, Bytes> want;
        std::string line;
        for (uint8_t ch : names) {
            if (ch != '\n') {
                line.push_back(static_cast<char>(ch));
                continue;
            }
            want[line] = tool_output("cd '" + dir + "'/* && cat '" + line + "'");
            line.clear();
        }
        EXPECT_EQ(l.files, want) << name;
    }
}

// ---- checksums -------------------------------------------------------------------

// hdiutil's checksums hold on every sample: the master checksum over the
// tables' checksums, each table's over what its chunks decode to, the data
// fork's over its bytes. No false alarm, whatever the chunks' type.
TEST(DmgSums, EverySampleMatchesItsChecksums) {
    const char* names[] = {"raw.dmg", "zlib-compressed.dmg", "gpt.dmg", "encrypted.dmg", "compression-raw.dmg",
                           "compression-zlib.dmg", "compression-bz2.dmg", "compression-adc.dmg",
                           "compression-lzfse.dmg"};
    for (const char* name : names) {
        const std::string path = sample(name);
        if (path.empty()) GTEST_SKIP() << "the udif samples are not in the cache (tools/setup/fetch.d/samples.sh)";
        RowHandle row(arc_format_dmg, ARCTYPE_DMG, read_file(path), name);
        row.list();
        auto* st = static_cast<dmg_archive_t*>(row.h.state);
        ASSERT_NE(st->image, nullptr) << name;
        EXPECT_EQ(st->image->master_bad, 0) << name;
        for (dmg_partition_t* p = st->image->head; p; p = p->next) {
            EXPECT_EQ(p->checksum_type, uint32_t{DMG_CHECKSUM_CRC32}) << name;
            EXPECT_EQ(dmg_check_sums(&row.h, p), 0) << name << " " << p->name;
        }
        EXPECT_TRUE(st->image->fork_known) << name;
    }
}

// An image whose bytes decode whole but fail a checksum it keeps: every
// file of the partition comes out as it decodes and answers 11 after it.
// hdiutil is not free, so the images are built here with its checksums (and
// one sample, when the cache has it, changed by one byte).
TEST_F(DmgApi, AChecksumThatFailsIsToldAfterTheBytes) {
    auto base = [](uint32_t type) {
        Image img;
        img.checksums = true;
        img.zero_type = kIgnore;
        img.add("disk image (Apple_HFS : 0)", plus_volume(), 64, [=](size_t) { return type; });
        return img;
    };
    auto flip = [](Bytes b, size_t at) {
        b.at(at) ^= 0x10;
        return b;
    };
    auto find = [](const Bytes& b, const std::string& s) {
        auto it = std::search(b.begin(), b.end(), s.begin(), s.end());
        EXPECT_NE(it, b.end()) << s;
        return static_cast<size_t>(it - b.begin());
    };
    struct Case {
        const char* what;
        Bytes dmg;
        int rc;
        bool built = true;  // holds plus_volume()
    };
    std::vector<Case> cs;
    const Bytes raw = base(kRaw).build(), zlib = base(kZlib).build();
    cs.push_back({"whole, stored chunks", raw, 0});
    cs.push_back({"whole, zlib chunks", zlib, 0});
    cs.push_back({"a file's byte changed in a stored chunk", flip(raw, find(raw, "deep\n")), ARCERR_BAD_DATA});
    cs.push_back({"the master checksum", flip(zlib, zlib.size() - 512 + 360 + 3), ARCERR_BAD_DATA});
    {
        Image img = base(kZlib);
        img.parts[0].sum ^= 1;  // the master checksum sums the changed value
        cs.push_back({"the table's checksum", img.build(), ARCERR_BAD_DATA});
        Image pad = base(kZlib);
        pad.data.resize(pad.data.size() + 64);  // in the data fork, in no chunk
        cs.push_back({"the data fork outside every chunk", flip(pad.build(), pad.data.size() - 10), ARCERR_BAD_DATA});
    }
    const std::string path = sample("raw.dmg");
    if (!path.empty()) {
        // Its last stored chunk is the volume's alternate header, which the
        // volume read through its primary one never reads.
        const Bytes good = read_file(path);
        cs.push_back({"raw.dmg", good, 0, false});
        cs.push_back({"raw.dmg with a byte of the alternate header changed", flip(good, 3264 * 512 + 100),
                      ARCERR_BAD_DATA, false});
    }
    const Listing whole = read(plus_volume(), ARCTYPE_HFS);
    for (const Case& c : cs) {
        SCOPED_TRACE(c.what);
        int err = -1;
        arc_handle_t* h = open_bytes(c.dmg, ARCTYPE_DMG, &err, "x.dmg");
        ASSERT_NE(h, nullptr) << err;
        int end = -1;
        const auto all = extract_all(h, &end);
        EXPECT_EQ(end, 0);
        size_t files = 0;
        for (const auto& e : all) {
            if (e.member.kind != ARCKIND_FILE) continue;
            ++files;
            EXPECT_EQ(e.rc, c.rc) << e.member.name;
            if (c.built && c.rc == 0) EXPECT_EQ(e.bytes, whole.files.at(hfstest::utf8_of(e.member.name)));
        }
        EXPECT_GT(files, 0u);
    }
}

class DmgDamage : public DamageTest {};

TEST_F(DmgDamage, FlipsOfTheSamplesAreTold) {
    for (const char* name : {"raw.dmg", "zlib-compressed.dmg"}) {
        const std::string path = sample(name);
        if (path.empty()) GTEST_SKIP() << "the udif samples are not in the cache (tools/setup/fetch.d/samples.sh)";
        const DamageTally t = judge_damage_bytes(read_file(path), ARCTYPE_DMG, name);
        EXPECT_GT(t.told, 0) << name;
        expect_none_called_whole(t, name);
    }
}

// The FAT16 samples hold no HFS partition: nothing is listed, yet every
// partition's chunks decode to what 7-Zip extracts.
class DmgStream : public DirectTest {};

TEST_F(DmgStream, SampleChunksDecodeLikeSevenZip) {
    if (std::system("command -v 7zz >/dev/null") != 0) GTEST_SKIP() << "7zz is not installed";
    for (const char* name : {"compression-raw.dmg", "compression-zlib.dmg", "compression-bz2.dmg", "compression-adc.dmg"}) {
        std::string path = sample(name);
        if (path.empty()) GTEST_SKIP() << "the udif samples are not in the cache (tools/setup/fetch.d/samples.sh)";
        std::string dir = temp_dir();
        ASSERT_TRUE(run_tool("7zz x -y -tdmg -o'" + dir + "' '" + path + "' >/dev/null 2>&1")) << name;
        Bytes file = read_file(path);
        ulmhost::HostFile* f = host_.open_memory(file);
        auto* image = static_cast<dmg_image_t*>(host_calloc(1, sizeof(dmg_image_t), &ctx_));
        ASSERT_EQ(dmg_read_image(image, f, file.size(), &ctx_), 0) << name;
        dmg_pstream_t* s = dmg_pstream_create(&ctx_);
        int index = 0, compared = 0;
        for (dmg_partition_t* p = image->head; p; p = p->next, ++index) {
            // 7-Zip names each partition file by its index and the name's
            // type in parentheses.
            std::string n = p->name;
            size_t a = n.find('('), b = n.find(" : ");
            std::string kind = a != std::string::npos && b != std::string::npos ? n.substr(a + 1, b - a - 1) : n;
            Bytes want = read_file(dir + "/" + std::to_string(index) + "." + kind);
            if (want.empty() || kind == "Apple_Free") continue;
            ASSERT_EQ(dmg_pstream_open(s, p, image->trailer_offset, f, &ctx_), 0);
            host_ctx_t v = dmg_pstream_context(s, &ctx_);
            Bytes got(p->sector_count * 512);
            EXPECT_EQ(host_fread(got.data(), 1, got.size(), s->cache, &v), got.size()) << name << " " << kind;
            EXPECT_EQ(dmg_pstream_error(s), ARCERR_OK) << name;
            EXPECT_EQ(got, want) << name << " " << kind;
            ++compared;
        }
        EXPECT_GT(compared, 0) << name;
        dmg_pstream_free(s, &ctx_);
        dmg_image_free(image, &ctx_);
        host_.close(f);
    }
}

TEST_F(DmgStream, LzfseSampleListsNothingAndReadsFail) {
    std::string path = sample("compression-lzfse.dmg");
    if (path.empty()) GTEST_SKIP() << "the udif samples are not in the cache (tools/setup/fetch.d/samples.sh)";
    Bytes file = read_file(path);
    ulmhost::HostFile* f = host_.open_memory(file);
    auto* image = static_cast<dmg_image_t*>(host_calloc(1, sizeof(dmg_image_t), &ctx_));
    ASSERT_EQ(dmg_read_image(image, f, file.size(), &ctx_), 0);
    dmg_pstream_t* s = dmg_pstream_create(&ctx_);
    bool refused = false;
    for (dmg_partition_t* p = image->head; p; p = p->next) {
        bool supported = true, no_data = false;
        if (!dmg_check_chunks(p, &supported, &no_data) || supported) continue;
        ASSERT_EQ(dmg_pstream_open(s, p, image->trailer_offset, f, &ctx_), 0);
        host_ctx_t v = dmg_pstream_context(s, &ctx_);
        uint8_t b[16];
        EXPECT_EQ(host_fread(b, 1, 16, s->cache, &v), 0u);
        EXPECT_EQ(dmg_pstream_error(s), ARCERR_UNSUPPORTED_TYPE);
        refused = true;
    }
    EXPECT_TRUE(refused);
    dmg_pstream_free(s, &ctx_);
    dmg_image_free(image, &ctx_);
    host_.close(f);
}

TEST_F(DmgStream, ReadsAcrossChunksAndAtTheEnd) {
    Bytes vol(40 * 512);
    for (size_t i = 0; i < vol.size(); ++i) vol[i] = static_cast<uint8_t>(i * 7 + i / 512);
    Image img;
    img.add("x (Apple_HFS : 0)", vol, 16, [](size_t i) { return i % 2 ? kRaw : kAdc; });
    Bytes file = img.build();
    ulmhost::HostFile* f = host_.open_memory(file);
    auto* image = static_cast<dmg_image_t*>(host_calloc(1, sizeof(dmg_image_t), &ctx_));
    ASSERT_EQ(dmg_read_image(image, f, file.size(), &ctx_), 0);
    dmg_pstream_t* s = dmg_pstream_create(&ctx_);
    ASSERT_EQ(dmg_pstream_open(s, image->head, image->trailer_offset, f, &ctx_), 0);
    host_ctx_t v = dmg_pstream_context(s, &ctx_);
    Bytes got(1000);
    ASSERT_EQ(host_fseek(s->cache, 16 * 512 - 500, 0, &v), 0);  // across the first and second chunks
    EXPECT_EQ(host_fread(got.data(), 1, got.size(), s->cache, &v), got.size());
    EXPECT_EQ(got, Bytes(vol.begin() + 16 * 512 - 500, vol.begin() + 16 * 512 + 500));
    EXPECT_EQ(s->cache->cached, 1);  // only the second chunk stays
    int64_t pos = 0;
    EXPECT_EQ(host_tell(s->cache, &pos, &v), 0);
    EXPECT_EQ(pos, 16 * 512 + 500);
    ASSERT_EQ(host_fseek(s->cache, -1, 2, &v), 0);
    EXPECT_EQ(host_fread(got.data(), 1, 1, s->cache, &v), 1u);
    EXPECT_EQ(got[0], vol.back());
    EXPECT_EQ(host_fread(got.data(), 1, 1, s->cache, &v), 0u);  // at the end: fails whole
    EXPECT_EQ(dmg_pstream_error(s), ARCERR_BAD_HANDLE);
    ASSERT_EQ(host_fseek(s->cache, -1024, 2, &v), 0);
    EXPECT_EQ(host_tell(s->cache, &pos, &v), 0);
    EXPECT_EQ(pos, static_cast<int64_t>(vol.size()) - 1024);
    dmg_pstream_free(s, &ctx_);
    dmg_image_free(image, &ctx_);
    host_.close(f);
}

// ---- the chunk decoder -----------------------------------------------------------

class DmgDecoder : public DirectTest {
protected:
    // Decodes one chunk of `type` stored at the start of `stored` into `out`.
    int decode(uint32_t type, const Bytes& stored, uint64_t out_size, Bytes* out) {
        dmg_decoder_t* d = dmg_decoder_create(&ctx_);
        if (!d) return -1;
        ulmhost::HostFile* f = host_.open_memory(stored);
        out->clear();
        const bool reads_nothing = type == kZero || type == kIgnore;
        int rc = dmg_decoder_init(d, type, out_size, reads_nothing ? 0 : stored.size(), &ctx_);
        auto take = [](void* user, const uint8_t* p, uint64_t n) {
            static_cast<Bytes*>(user)->insert(static_cast<Bytes*>(user)->end(), p, p + n);
            return 0;
        };
        if (!rc) rc = dmg_decoder_pump(d, 0, f, take, out, &ctx_);
        dmg_decoder_end(d, &ctx_);
        dmg_decoder_free(d, &ctx_);
        host_.close(f);
        return rc;
    }
};

TEST_F(DmgDecoder, EveryTypeDecodesItsChunk) {
    Bytes data(100 * 512);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i % 97) ^ (i / 4096));
    struct Case {
        const char* what;
        uint32_t type;
        Bytes stored;
        Bytes want;
    };
    const Bytes zeros(40000, 0);
    Bytes zlib_tail = compress_chunk(kZlib, data);
    zlib_tail.insert(zlib_tail.end(), {'t', 'a', 'i', 'l'});  // ignored after the stream's end
    const Case cases[] = {
        {"stored", kRaw, data, data},
        {"zero-filled", kZero, {}, zeros},
        {"ignored", kIgnore, {}, zeros},
        {"adc", kAdc, adc_encode(data), data},
        {"zlib with trailing bytes", kZlib, zlib_tail, data},
        {"bzip2", kBzip2, compress_chunk(kBzip2, data), data},
    };
    for (const Case& c : cases) {
        Bytes out;
        EXPECT_EQ(decode(c.type, c.stored, c.want.size(), &out), 0) << c.what;
        EXPECT_EQ(out, c.want) << c.what;
    }
}

TEST_F(DmgDecoder, RefusalsAndDamage) {
    Bytes data(8192, 'x');
    Bytes adc = adc_encode(data);
    Bytes out;
    // LZFSE and unknown types are refused at init.
    EXPECT_EQ(decode(kLzfse, data, data.size(), &out), ARCERR_UNSUPPORTED_METHOD);
    EXPECT_EQ(decode(0x12345678, data, data.size(), &out), ARCERR_UNSUPPORTED_METHOD);
    // ADC data that end before the expected size: bad data, not a hang.
    EXPECT_EQ(decode(kAdc, Bytes(adc.begin(), adc.begin() + adc.size() / 2), data.size(), &out), ARCERR_BAD_DATA);
    // A zlib stream cut short stops for input that never comes.
    Bytes z = compress_chunk(kZlib, data);
    EXPECT_EQ(decode(kZlib, Bytes(z.begin(), z.end() - 6), data.size(), &out), ARCERR_BAD_DATA);
    // A stored length for XZ past what a file position reaches, and missing records.
    dmg_decoder_t* d = dmg_decoder_create(&ctx_);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(dmg_decoder_init(d, kXz, 512, UINT64_MAX, &ctx_), ARCERR_BAD_DATA);
    EXPECT_EQ(dmg_decoder_init(nullptr, kRaw, 512, 512, &ctx_), ARCERR_BAD_HANDLE);
    EXPECT_EQ(dmg_decoder_run(nullptr, true, &ctx_), ARCERR_BAD_HANDLE);
    dmg_decoder_free(d, &ctx_);
}

// Whole partitions read through the partition stream, the way the volume
// reader takes them: every chunk type decodes to the partition's bytes; a
// damaged chunk fails the read that reaches it, and a gap in the table fails
// every read.
TEST_F(DmgStream, ReadsWholePartitionsThroughTheDecoder) {
    Bytes vol(70 * 512);
    for (size_t i = 0; i < vol.size(); ++i) vol[i] = static_cast<uint8_t>(i * 13 + i / 700);
    std::fill(vol.begin() + 20 * 512, vol.begin() + 30 * 512, 0);  // a zero-filled chunk
    Image img;
    img.add("first (Apple_HFS : 0)", vol, 10, [](size_t i) { return i % 2 ? kRaw : kZlib; });
    img.add("second (Apple_Free : 1)", vol, 16, [](size_t i) { return i % 2 ? kIgnore : kAdc; });
    Bytes file = img.build();
    ulmhost::HostFile* f = host_.open_memory(file);
    auto* image = static_cast<dmg_image_t*>(host_calloc(1, sizeof(dmg_image_t), &ctx_));
    ASSERT_EQ(dmg_read_image(image, f, file.size(), &ctx_), 0);
    ASSERT_NE(image->head, nullptr);
    ASSERT_NE(image->head->next, nullptr);
    dmg_pstream_t* s = dmg_pstream_create(&ctx_);
    auto read = [&](dmg_partition_t* p, uint64_t from, uint64_t n, Bytes* out) {
        EXPECT_EQ(dmg_pstream_open(s, p, image->trailer_offset, f, &ctx_), 0);
        host_ctx_t v = dmg_pstream_context(s, &ctx_);
        out->assign(n, 0);
        EXPECT_EQ(host_fseek(s->cache, static_cast<int64_t>(from), 0, &v), 0);
        return host_fread(out->data(), 1, n, s->cache, &v) == n ? ARCERR_OK : dmg_pstream_error(s);
    };
    for (dmg_partition_t* p : {image->head, image->head->next}) {
        Bytes out;
        EXPECT_EQ(read(p, 0, vol.size(), &out), ARCERR_OK) << p->name;
        EXPECT_EQ(out, vol) << p->name;
    }
    dmg_partition_t* p = image->head;
    ASSERT_EQ(p->chunks[4].type, kZlib);
    dmg_chunk_t saved = p->chunks[4];
    p->chunks[4].length -= 5;  // the stream loses its last bytes
    p->checked = 0;
    Bytes out;
    EXPECT_EQ(read(p, 0, 40 * 512, &out), ARCERR_OK);  // the chunks before it
    EXPECT_EQ(out, Bytes(vol.begin(), vol.begin() + 40 * 512));
    EXPECT_EQ(read(p, 40 * 512, 512, &out), ARCERR_BAD_DATA);
    p->chunks[4] = saved;
    p->chunks[3].first_sector += 1;
    p->checked = 0;
    EXPECT_EQ(read(p, 0, 512, &out), ARCERR_BAD_HEADER);
    p->chunks[3].first_sector -= 1;
    p->checked = 0;
    dmg_pstream_free(s, &ctx_);
    dmg_image_free(image, &ctx_);
    host_.close(f);
}

TEST_F(DmgStream, TableOperationsServeThePartition) {
    // The table's read, seek and tell called as the HFS reader's host would.
    Bytes vol(24 * 512);
    for (size_t i = 0; i < vol.size(); ++i) vol[i] = static_cast<uint8_t>(i * 5 + i / 300);
    Image img;
    img.add("x (Apple_HFS : 0)", vol, 8, [](size_t) { return kBzip2; });
    Bytes file = img.build();
    ulmhost::HostFile* f = host_.open_memory(file);
    dmg_image_t* image = dmg_image_create(&ctx_);
    ASSERT_EQ(dmg_read_image(image, f, file.size(), &ctx_), 0);
    // The listing cursor walks the partitions once.
    EXPECT_EQ(dmg_next_partition(image), image->head);
    EXPECT_EQ(dmg_next_partition(image), nullptr);
    dmg_pstream_t* s = dmg_pstream_create(&ctx_);
    ASSERT_EQ(dmg_pstream_open(s, image->head, image->trailer_offset, f, &ctx_), 0);
    EXPECT_EQ(s->table.read, dmg_pstream_read);
    EXPECT_EQ(s->table.seek, dmg_pstream_seek);
    EXPECT_EQ(s->table.tell, dmg_pstream_tell);
    EXPECT_EQ(dmg_pstream_seek(nullptr, 0, s->cache, 3000, 0), 0);
    EXPECT_EQ(dmg_pstream_seek(nullptr, 0, s->cache, 100, 1), 0);
    EXPECT_EQ(dmg_pstream_seek(nullptr, 0, s->cache, 0, 7), -1);
    int64_t pos = 0;
    EXPECT_EQ(dmg_pstream_tell(nullptr, 0, s->cache, &pos), 0);
    EXPECT_EQ(pos, 3100);
    Bytes got(5000);
    uint64_t n = 0;
    EXPECT_EQ(dmg_pstream_read(nullptr, 0, s->cache, got.data(), got.size(), &n), 0);
    EXPECT_EQ(n, got.size());
    EXPECT_EQ(got, Bytes(vol.begin() + 3100, vol.begin() + 8100));
    // Past the end: nothing, the position stays, the cause is kept.
    EXPECT_EQ(dmg_pstream_read(nullptr, 0, s->cache, got.data(), vol.size(), &n), 0);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(dmg_pstream_error(s), ARCERR_BAD_HANDLE);
    EXPECT_EQ(dmg_pstream_tell(nullptr, 0, s->cache, &pos), 0);
    EXPECT_EQ(pos, 8100);
    dmg_pstream_free(s, &ctx_);
    dmg_image_free(image, &ctx_);
    host_.close(f);
}

// ---- ADC ----------------------------------------------------------------------------

class Adc : public DirectTest {
protected:
    PumpStatus run(const Bytes& in, uint64_t expected, Bytes* out, int calls = 4) {
        adc_stream_t s{};
        if (const PumpStatus st = adc_create(&s, expected, &ctx_); st != PumpStatus::Ok) return st;
        out->assign(expected + 16, 0);
        s.next_in = in.data();
        s.avail_in = in.size();
        s.next_out = out->data();
        s.avail_out = expected;
        PumpStatus rc = PumpStatus::NeedsInput;
        for (int i = 0; i < calls && (rc == PumpStatus::NeedsInput || rc == PumpStatus::NeedsOutput); ++i)
            rc = adc_decode(&s);
        out->resize(expected - s.avail_out);
        adc_free(&s, &ctx_);
        return rc;
    }
};

TEST_F(Adc, RoundTripsThroughTheTestEncoder) {
    Bytes data;
    for (int i = 0; i < 200000; ++i) data.push_back(static_cast<uint8_t>((i % 251) ^ (i / 3000)));
    Bytes out;
    EXPECT_EQ(run(adc_encode(data), data.size(), &out), PumpStatus::End);
    EXPECT_EQ(out, data);
}

TEST_F(Adc, EdgeCases) {
    Bytes out;
    // Offset 0 copies the byte before: "a" then a short match of 3.
    EXPECT_EQ(run({0x80, 'a', 0x00, 0x00}, 4, &out), PumpStatus::End);
    EXPECT_EQ(out, Bytes({'a', 'a', 'a', 'a'}));
    // A long match: "ab" then 4 bytes from distance 2.
    EXPECT_EQ(run({0x81, 'a', 'b', 0x40, 0x00, 0x01}, 6, &out), PumpStatus::End);
    EXPECT_EQ(out, Bytes({'a', 'b', 'a', 'b', 'a', 'b'}));
    // A match before any output is bad data.
    EXPECT_EQ(run({0x00, 0x00}, 3, &out), PumpStatus::BadData);
    // A literal run longer than the output still expected.
    EXPECT_EQ(run({0x83, 'a', 'b', 'c', 'd'}, 3, &out), PumpStatus::BadData);
    // Data that end early: the first call stops for input, the next fails.
    adc_stream_t s{};
    ASSERT_EQ(adc_create(&s, 10, &ctx_), PumpStatus::Ok);
    Bytes in = {0x81, 'a', 'b'};
    Bytes buf(10);
    s.next_in = in.data();
    s.avail_in = in.size();
    s.next_out = buf.data();
    s.avail_out = buf.size();
    EXPECT_EQ(adc_decode(&s), PumpStatus::NeedsInput);
    EXPECT_EQ(adc_decode(&s), PumpStatus::BadData);
    adc_free(&s, &ctx_);
}

}  // namespace
