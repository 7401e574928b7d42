// Archives carried in a program's resources: the walker over hand-built and
// windres-made programs, through the module and the command line.
#include <string>
#include <vector>

#include "abi.h"
#include "core/detect_support.h"
#include "installers/peres/peres.h"
#include "support/rsrc_builder.h"
#include "support/shell.h"

namespace ulmtest {
namespace {

Bytes pad_to(Bytes b, size_t n) {
    b.resize(n, '.');
    return b;
}

class PeResourceCarrier : public DetectTest {
protected:
    // The carried types the walker reports for a file, in order (no member record).
    std::vector<int> walk(const Bytes& image) {
        host_file_t* f = mem_file(image);
        peres_walker_t* w = nullptr;
        std::vector<int> types;
        if (peres_open(&w, nullptr, f, image.size(), true, ctx()) != ARCERR_OK) return {-1};
        for (int t = peres_next_entry(w, nullptr, 1, f, ctx()); t; t = peres_next_entry(w, nullptr, 0, f, ctx()))
            types.push_back(t);
        EXPECT_EQ(peres_close(w, ctx()), ARCERR_OK);
        return types;
    }
    std::vector<Extracted> as_carrier(const Bytes& image, int* end = nullptr) {
        int err = -1;
        arc_handle_t* h = open_bytes(image, ARCTYPE_PE_RESOURCE, &err);
        EXPECT_NE(h, nullptr);
        if (!h) return {};
        std::vector<Extracted> all = extract_all(h, end);
        close(h);
        return all;
    }
};

// Every signature of the table at the start of an RCDATA resource, and near
// misses: RAR with another version byte, AutoIt at the wrong place.
TEST_F(PeResourceCarrier, SignaturesOfTheCarriedTypes) {
    struct Case {
        const char* what;
        Bytes head;
        int want;
    } cases[] = {
        {"cabinet", bytes_of("MSCF"), ARCTYPE_CAB_SFX},
        {"zip", bytes_of("PK\x03\x04"), ARCTYPE_ZIP_SFX},
        {"rar 1.5", Bytes{'R', 'a', 'r', '!', 0x1A, 7, 0}, ARCTYPE_RAR_SFX},
        {"rar 5", Bytes{'R', 'a', 'r', '!', 0x1A, 7, 1, 0}, ARCTYPE_RAR_SFX},
        {"rar other", Bytes{'R', 'a', 'r', '!', 0x1A, 7, 2}, 0},
        {"szdd", bytes_of("SZDD"), ARCTYPE_MSCOMPRESS},
        {"autoit 05", bytes_of("0123456789abcdefAU3!EA05"), ARCTYPE_AUTOIT},
        {"autoit 06", bytes_of("0123456789abcdefAU3!EA06"), ARCTYPE_AUTOIT},
        {"autoit early", bytes_of("AU3!EA06"), 0},
        {"7-zip", Bytes{'7', 'z', 0xBC, 0xAF, 0x27, 0x1C}, ARCTYPE_7Z_SFX},
        {"text", bytes_of("just some words here"), 0},
    };
    for (const Case& c : cases) {
        Bytes image = rsrc_tree({{10, 7, "", pad_to(c.head, 40)}}).image();
        std::vector<int> want;
        if (c.want) want.push_back(c.want);
        EXPECT_EQ(walk(image), want) << c.what;
    }
}

// Types that may carry data: named types, RCDATA, 13, 15, 18 and 25 on.
TEST_F(PeResourceCarrier, OnlyDataTypesAreLookedAt) {
    const Bytes zip = pad_to(bytes_of("PK\x03\x04"), 40);
    for (uint32_t type : {0u, 10u, 13u, 15u, 18u, 25u, 300u})
        EXPECT_EQ(walk(rsrc_tree({{type, 1, "", zip}}).image()), std::vector<int>{ARCTYPE_ZIP_SFX}) << type;
    for (uint32_t type : {1u, 3u, 6u, 14u, 16u, 24u})
        EXPECT_TRUE(walk(rsrc_tree({{type, 1, "", zip}}).image()).empty()) << type;
}

// A resource of 20 bytes that ends the file cannot give its 24 bytes.
TEST_F(PeResourceCarrier, ResourceShorterThanTheTestEndingTheFile) {
    uint32_t end = 0;
    RsrcBuilder b = rsrc_tree({{10, 1, "", pad_to(bytes_of("PK\x03\x04"), 20)}}, 0, &end);
    b.bytes().resize(end);
    EXPECT_TRUE(walk(b.image()).empty());
}

// The slack behind the last resource: a cabinet 100 bytes behind it is found
// and runs to the section's end; one 2,048 bytes behind is not; a 7-Zip
// signature cut by the section's end is compared only where it is whole.
TEST_F(PeResourceCarrier, SlackBehindTheLastResource) {
    const Bytes cab = pad_to(bytes_of("MSCF"), 64);
    for (uint32_t gap : {100u, 2044u, 2048u}) {
        uint32_t end = 0;
        RsrcBuilder b = rsrc_tree({{10, 1, "", bytes_of("plain text data")}}, gap + 200, &end);
        b.bytes_at(end + gap, cab);
        Bytes image = b.image();
        std::vector<Extracted> all = as_carrier(image);
        if (gap == 2048) {
            EXPECT_TRUE(all.empty()) << gap;
            continue;
        }
        ASSERT_EQ(all.size(), 1u) << gap;
        EXPECT_EQ(all[0].member.name, "");
        EXPECT_EQ(all[0].member.kind, uint32_t(ARCKIND_PE_RESOURCE | ARCKIND_FILE));
        const size_t at = RsrcBuilder::kRaw + end + gap;
        EXPECT_EQ(all[0].member.size, image.size() - at) << gap;
        EXPECT_EQ(all[0].bytes, Bytes(image.begin() + at, image.end())) << gap;
    }
    uint32_t end = 0;
    RsrcBuilder cut = rsrc_tree({{10, 1, "", bytes_of("plain text data")}}, 0, &end);
    cut.bytes().resize(end + 10);
    cut.bytes_at(end + 6, Bytes{'7', 'z', 0xBC, 0xAF});
    EXPECT_TRUE(walk(cut.image()).empty());
    cut.bytes().resize(end + 12);
    cut.bytes_at(end + 6, Bytes{'7', 'z', 0xBC, 0xAF, 0x27, 0x1C});
    EXPECT_EQ(walk(cut.image()), std::vector<int>{ARCTYPE_7Z_SFX});
}

// A named resource: its UTF-16LE name, given with its charset.
TEST_F(PeResourceCarrier, NamedResource) {
    Bytes image = rsrc_tree({{10, 0, "SETUP", pad_to(bytes_of("PK\x03\x04"), 40)}}).image();
    int err = -1;
    arc_handle_t* h = open_bytes(image, ARCTYPE_PE_RESOURCE, &err);
    ASSERT_NE(h, nullptr);
    arc_member_t* m = api()->first_member(h, &err);
    ASSERT_NE(m, nullptr);
    const arc_member_info_t* info = api()->get_member_info(m);
    EXPECT_EQ(std::string(info->name, info->name_len), std::string("S\0E\0T\0U\0P\0", 10));
    EXPECT_EQ(std::string(info->charset), "UTF-16LE");
    EXPECT_EQ(info->kind, uint32_t(ARCKIND_PE_RESOURCE | ARCKIND_FILE));
    EXPECT_EQ(api()->next_member(h, &err), nullptr);
    EXPECT_EQ(err, 0);
    close(h);
}

// The windres-made program: the carried archives in offset order, each
// extracted byte for byte; the rest (text, an icon that starts like a ZIP, a
// RAR of an unknown version) are passed over.
TEST_F(PeResourceCarrier, WindresProgram) {
    int end = -1;
    std::vector<Extracted> all = as_carrier(fixture_bytes("peres/res.exe"), &end);
    EXPECT_EQ(end, 0);
    struct Want {
        const char* name;
        const char* file;
    } want[] = {{"id_104", "a.7z"},  {"id_101", "a.zip"},    {"id_102", "a.cab"},     {"id_103", "b.zip"},
                {"id_105", "a.sz_"}, {"id_106", "rar5.bin"}, {"id_107", "rar15.bin"}, {"id_109", "au3.bin"}};
    ASSERT_EQ(all.size(), std::size(want));
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].member.name, want[i].name);
        EXPECT_EQ(all[i].member.kind, uint32_t(ARCKIND_PE_RESOURCE | ARCKIND_FILE));
        EXPECT_EQ(all[i].rc, 0) << want[i].name;
        EXPECT_EQ(all[i].bytes, fixture_bytes(std::string("peres/") + want[i].file)) << want[i].name;
    }
}

// Where a program's ".rsrc" section's raw data begins.
size_t rsrc_at(const Bytes& b) {
    auto u16 = [&](size_t p) { return uint32_t(b[p]) | uint32_t(b[p + 1]) << 8; };
    auto u32 = [&](size_t p) { return u16(p) | u16(p + 2) << 16; };
    const size_t pe = u32(0x3C);
    const size_t table = pe + 24 + u16(pe + 20);
    for (size_t i = 0; i < u16(pe + 6); ++i)
        if (std::string(b.begin() + long(table + 40 * i), b.begin() + long(table + 40 * i + 5)) == ".rsrc")
            return u32(table + 40 * i + 20);
    ADD_FAILURE() << "no .rsrc";
    return 0;
}

// The section offset of the entry named `name` in the directory at section
// offset `dir`: the entry's own 8 bytes.
size_t entry_of(const Bytes& b, size_t rsrc, size_t dir, uint32_t name) {
    auto u32 = [&](size_t p) { return uint32_t(b[p]) | uint32_t(b[p + 1]) << 8 | uint32_t(b[p + 2]) << 16 | uint32_t(b[p + 3]) << 24; };
    const size_t count = size_t(b[rsrc + dir + 12] | b[rsrc + dir + 13] << 8) + size_t(b[rsrc + dir + 14] | b[rsrc + dir + 15] << 8);
    for (size_t i = 0; i < count; ++i)
        if (u32(rsrc + dir + 16 + 8 * i) == name) return dir + 16 + 8 * i;
    ADD_FAILURE() << name;
    return 0;
}
size_t subdir_of(const Bytes& b, size_t rsrc, size_t dir, uint32_t name) {
    const size_t e = entry_of(b, rsrc, dir, name) + 4;
    return size_t(b[rsrc + e] | b[rsrc + e + 1] << 8 | b[rsrc + e + 2] << 16 | (b[rsrc + e + 3] & 0x7F) << 24);
}

// The windres-made program with a piece of its resource tree damaged, as
// pefile refuses it: a directory's count beyond the section, or an offset
// beyond the file. One such piece once cost every carried archive, "o.k.":
// the walk passes over it, lists what the rest of the tree carries, and the
// listing ends with the damage, wherever it lies (an icon directory too).
TEST_F(PeResourceCarrier, DamagedTreeKeepsTheRestAndIsTold) {
    const Bytes good = fixture_bytes("peres/res.exe");
    const size_t rsrc = rsrc_at(good);
    const size_t rcdata = subdir_of(good, rsrc, 0, 10), icons = subdir_of(good, rsrc, 0, 3);
    const size_t b_zip = entry_of(good, rsrc, subdir_of(good, rsrc, rcdata, 103), 0x409);
    const size_t mydata = 0;  // the named type comes first
    using Names = std::vector<std::string>;
    const Names all = {"id_104", "id_101", "id_102", "id_103", "id_105", "id_106", "id_107", "id_109"};
    struct Case {
        const char* what;
        size_t at;  // section offset of the 4 bytes changed
        uint32_t value;
        int end;
        Names names;
    } cases[] = {
        {"the root's count", 12, 0xFFFF0000u, ARCERR_BAD_FORMAT, {}},
        // The slack search behind the last resource left (the 7-Zip) then
        // finds the first archive the lost directory held, unnamed.
        {"the RCDATA directory's count", rcdata + 12, 0xFFFF0001u, ARCERR_BAD_FORMAT, {"id_104", ""}},
        {"the icon directory's count", icons + 12, 0xFFFF0000u, ARCERR_BAD_FORMAT, all},
        {"a type's directory beyond the file", 16 + 8 * mydata + 4, 0x80007000u, ARCERR_UNEXPECTED_EOF,
         Names(all.begin() + 1, all.end())},
        {"a data entry beyond the file", b_zip + 4, 0x7000u, ARCERR_UNEXPECTED_EOF,
         {"id_104", "id_101", "id_102", "id_105", "id_106", "id_107", "id_109"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes image = good;
        for (int k = 0; k < 4; ++k) image[rsrc + c.at + k] = uint8_t(c.value >> (8 * k));
        int end = -1;
        Names names;
        for (const Extracted& x : as_carrier(image, &end)) {
            names.push_back(x.member.name);
            EXPECT_EQ(x.rc, 0) << x.member.name;
        }
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(end, c.end);
    }
}

// A self-extractor whose resource tree cannot be followed lists its section
// and its own members, then tells the damage.
TEST_F(PeResourceCarrier, DamagedTreeOfASelfExtractor) {
    Bytes sfx = fixture_bytes("peres/sfx.exe");
    const size_t rsrc = rsrc_at(sfx);
    sfx[rsrc + 14] = sfx[rsrc + 15] = 0xFF;  // the root's count of ids
    int err = -1;
    arc_handle_t* h = open_bytes(sfx, 0, &err);
    ASSERT_NE(h, nullptr) << err;
    int end = -1;
    std::vector<std::string> names;
    for (const auto& m : list(h, &end)) names.push_back(m.name);
    EXPECT_EQ(names, (std::vector<std::string>{"_winzip_", "overlay.txt"}));
    EXPECT_EQ(end, ARCERR_BAD_FORMAT);
    close(h);
}

// Programs that carry nothing list nothing and report no error.
TEST_F(PeResourceCarrier, NothingCarried) {
    for (const char* f : {"peres/icon-pk.exe", "peres/plain.exe"}) {
        int end = -1;
        EXPECT_TRUE(as_carrier(fixture_bytes(f), &end).empty()) << f;
        EXPECT_EQ(end, 0) << f;
        EXPECT_EQ(detect_bytes(fixture_bytes(f)), 0) << f;  // unknown
    }
    peres_walker_t* w = nullptr;
    const Bytes short_file = bytes_of("too short for a program");
    EXPECT_EQ(peres_open(&w, nullptr, mem_file(short_file), short_file.size(), true, ctx()),
              ARCERR_BAD_HEADER);
    EXPECT_EQ(w, nullptr);
    EXPECT_EQ(peres_open(nullptr, nullptr, mem_file(bytes_of("x")), 1, true, ctx()), ARCERR_BAD_HANDLE);
    EXPECT_EQ(peres_close(nullptr, ctx()), ARCERR_BAD_HANDLE);
    EXPECT_EQ(peres_next_entry(nullptr, nullptr, 1, nullptr, ctx()), 0);
}

// The self-extractor of the listing: the resource, then the section, then
// the ZIP behind the image, each carried archive written whole.
TEST_F(PeResourceCarrier, SelfExtractorThroughTheCommandLine) {
    if (cli_path().empty()) GTEST_SKIP() << "ulm-cli is not built";
    RunResult d = run_cli({"detect", fixture("peres/rcdata.exe")});
    EXPECT_EQ(d.out.rfind("2201 ", 0), 0u) << d.out;
    d = run_cli({"detect", fixture("peres/wz.exe")});
    EXPECT_EQ(d.out.rfind("2204 ", 0), 0u) << d.out;

    RunResult l = run_cli({"list", fixture("peres/sfx.exe")});
    EXPECT_EQ(l.status, 0) << l.err;
    size_t res = l.out.find("id_101"), sect = l.out.find("_winzip_"), own = l.out.find("overlay.txt");
    ASSERT_NE(res, std::string::npos) << l.out;
    ASSERT_NE(sect, std::string::npos) << l.out;
    ASSERT_NE(own, std::string::npos) << l.out;
    EXPECT_LT(res, sect);
    EXPECT_LT(sect, own);

    std::string dir = temp_dir();
    RunResult x = run_cli({"extract", fixture("peres/sfx.exe"), dir});
    EXPECT_EQ(x.status, 0) << x.out << x.err;
    EXPECT_EQ(read_file(dir + "/id_101"), fixture_bytes("peres/a.zip"));
    Bytes section = read_file(dir + "/_winzip_");
    Bytes inner = fixture_bytes("peres/inner-section.zip");
    ASSERT_EQ(section.size(), 512u);  // the section's raw size: the ZIP and its padding
    EXPECT_EQ(Bytes(section.begin(), section.begin() + inner.size()), inner);
    EXPECT_EQ(read_file(dir + "/overlay.txt"), bytes_of("behind the image\n"));
}

}  // namespace
}  // namespace ulmtest
