#include "archives/zip/zip_probe.h"
#include "detect_support.h"

namespace ulmtest {
namespace {

class SignatureScan : public DetectTest {};

struct MagicCase {
    const char* what;
    Bytes bytes;
    uint32_t type;  // 0: must not be recognised
};

Bytes padded(const std::string& head, size_t n = 200) {
    Bytes b = bytes_of(head);
    b.resize(n < b.size() ? b.size() : n, 0);
    return b;
}

Bytes rpm_lead() {
    Bytes b(200, 0);
    put(b, 0, "\xED\xAB\xEE\xDB");
    put(b, 96, "\x8E\xAD\xE8\x01");
    return b;
}

Bytes zoo_header() {
    Bytes b = padded("ZOO 2.10 Archive.\x1A");
    put(b, 20, "\xDC\xA7\xC4\xFD");
    return b;
}

Bytes ace_header() {
    Bytes b(100, 0);
    put(b, 7, "**ACE**");
    return b;
}

Bytes wim_header(uint32_t version) {
    Bytes b = padded(std::string("MSWIM\0\0\0", 8));
    put_u32(b, 12, version);
    return b;
}

Bytes autoit_script(char digit) {
    Bytes b(100, 0);
    put(b, 16, std::string("AU3!EA0") + digit);
    return b;
}

Bytes ost_or_pst(char at10) {
    Bytes b = padded("!BDN");
    put(b, 8, std::string("SO") + at10);
    return b;
}

Bytes deb_head(size_t n) {
    Bytes b(72, ' ');
    put(b, 0, "!<arch>\ndebian-binary");
    put(b, 68, "2.0\n");
    b.resize(n);
    return b;
}

Bytes cpio_odc(const std::string& name_size) {
    Bytes b(200, '0');
    put(b, 0, "070707");
    put(b, 59, name_size);
    return b;
}

// A header of the new layout (magic "070701" or "070702").
Bytes cpio_new(const std::string& magic, const std::string& name_size) {
    Bytes b(200, '0');
    put(b, 0, magic);
    put(b, 94, name_size);
    return b;
}

// Every magic number whose test is the scanner's own, at offset 0, with a
// filter of every type.
TEST_F(SignatureScan, MagicNumbersAtOffsetZero) {
    const MagicCase cases[] = {
        {"zip local header", padded(lit("PK\3\4\x14\0\0\0\x08\0")), ARCTYPE_ZIP},
        {"zip spanning marker", padded(lit("PK00PK\3\4\x14\0")), ARCTYPE_ZIP},
        {"zip method 100", padded(lit("PK\3\4\x14\0\0\0\x64\0")), 0},
        {"rar 1.5", padded(std::string("Rar!\x1A\x07\x00", 7)), ARCTYPE_RAR},
        {"rar 5", padded(std::string("Rar!\x1A\x07\x01\x00", 8)), ARCTYPE_RAR},
        {"rar unknown version", padded(std::string("Rar!\x1A\x07\x02\x00", 8)), 0},
        {"cabinet", padded("MSCF"), ARCTYPE_CAB},
        {"bzip2 level 9", padded("BZh91AY&SY"), ARCTYPE_BZ2},
        {"bzip2 level 0", padded("BZh01AY&SY"), 0},
        {"lzh -lh5-", padded("\x22\x10-lh5-"), ARCTYPE_LZH},
        {"lzh -lz4-", padded("\x22\x10-lz4-"), ARCTYPE_LZH},
        {"lzh -lhx-", padded("\x22\x10-lhx-"), 0},
        {"zoo", zoo_header(), ARCTYPE_ZOO},
        {"ace", ace_header(), ARCTYPE_ACE},
        {"tnef", padded("\x78\x9F\x3E\x22"), ARCTYPE_TNEF},
        {"szdd", padded("SZDD\x88\xF0\x27\x33"), ARCTYPE_MSCOMPRESS},
        {"rpm", rpm_lead(), ARCTYPE_RPM},
        {"7-zip", padded(std::string("7z\xBC\xAF\x27\x1C\0\x04", 8)), ARCTYPE_7Z},
        {"sapcar 2.01", padded("CAR 2.01RG"), ARCTYPE_SAPCAR},
        {"sapcar 2.02", padded("CAR 2.02RG"), 0},
        {"pdf header", padded("%PDF-1.4\n"), ARCTYPE_PDF},
        {"offline store", ost_or_pst('$'), ARCTYPE_OST},
        {"personal store", ost_or_pst('M'), ARCTYPE_PST},
        {"xar", padded("xar!\0\x1C"), ARCTYPE_XAR},
        {"xz", padded(std::string("\xFD" "7zXZ\0\0\x04", 8)), ARCTYPE_XZ},
        {"xz with flags", padded(std::string("\xFD" "7zXZ\0\x01", 7)), 0},
        {"wim", wim_header(0x10D00), ARCTYPE_WIM},
        {"wim other version", wim_header(0x10B00), 0},
        {"wim with solid resources", wim_header(0xE00), ARCTYPE_WIM},
        {"pipable wim", [] { Bytes b = wim_header(0x10D00); put(b, 0, "WLPWM"); return b; }(), ARCTYPE_WIM},
        {"autoit EA06", autoit_script('6'), ARCTYPE_AUTOIT},
        {"autoit EA07", autoit_script('7'), 0},
        {"arj", [] { Bytes b = padded("\x60\xEA\x28\x00"); b[10] = 2; return b; }(), ARCTYPE_ARJ},
        {"arj header too long", [] { Bytes b = padded("\x60\xEA\x28\x0A"); b[10] = 2; return b; }(), 0},
        {"deb 72 bytes", deb_head(72), ARCTYPE_DEB},
        {"deb 71 bytes", deb_head(71), 0},
        {"cpio odc", cpio_odc("000011"), ARCTYPE_CPIO},
        {"cpio odc empty name", cpio_odc("000000"), 0},
        {"cpio newc", cpio_new("070701", "0000000B"), ARCTYPE_CPIO},
        {"cpio newc with sums", cpio_new("070702", "0000000B"), ARCTYPE_CPIO},
        {"cpio newc name past the end", cpio_new("070701", "0000005A"), 0},
        // The name size is read as the reader reads it: no sign, no "0x".
        {"cpio newc signed name size", cpio_new("070701", "+000000B"), 0},
        {"cpio newc 0x name size", cpio_new("070701", "0x00000B"), 0},
        {"plain text", filler(300), 0},
    };
    const arc_type_filter_t all = filter_everything();
    for (const MagicCase& c : cases) {
        uint64_t found = 99;
        EXPECT_EQ(scan(c.bytes, all, 0, &found), int(c.type)) << c.what;
        if (c.type) EXPECT_EQ(found, 0u) << c.what;
    }
}

TEST_F(SignatureScan, TestsOnlyWhatTheFilterAllows) {
    Bytes gz = padded("\x1F\x8B\x08");
    EXPECT_EQ(scan(gz, filter_for({ARCTYPE_GZ})), int(ARCTYPE_GZ));
    EXPECT_EQ(scan(gz, filter_for({ARCTYPE_ZIP, ARCTYPE_RAR})), 0);
    EXPECT_EQ(scan(wim_header(0x10D00), filter_default()), 0);  // disk images need a list naming them
}

TEST_F(SignatureScan, ShortFileReadsAsZeros) {
    EXPECT_EQ(scan(Bytes{0x1F, 0x8B, 0x08}, filter_everything()), int(ARCTYPE_GZ));
    EXPECT_EQ(scan(Bytes{}, filter_everything()), 0);
}

TEST_F(SignatureScan, EmbeddedSearchCoversTheLimit) {
    const std::string rar("Rar!\x1A\x07\x00", 7);
    Bytes near = filler(70000);
    put(near, 65530, rar);
    uint64_t found = 0;
    EXPECT_EQ(scan(near, ARC_EMBEDDED_SCAN_MASK, 0x10000, &found), int(ARCTYPE_RAR));
    EXPECT_EQ(found, 65530u);

    Bytes beyond = filler(70000);
    put(beyond, 65540, rar);
    EXPECT_EQ(scan(beyond, ARC_EMBEDDED_SCAN_MASK, 0x10000, &found), 0);

    // A window boundary does not hide a header that straddles it.
    Bytes straddle = filler(20000);
    put(straddle, 8190, "\x1F\x8B\x08");
    EXPECT_EQ(scan(straddle, ARC_EMBEDDED_SCAN_MASK, 0x10000, &found), int(ARCTYPE_GZ));
    EXPECT_EQ(found, 8190u);

    // The last 64 bytes of a file are look-ahead only, and a file of 64 bytes
    // or less has no position to test.
    Bytes tail = filler(1000);
    put(tail, 990, "\x1F\x8B\x08");
    EXPECT_EQ(scan(tail, ARC_EMBEDDED_SCAN_MASK, 0x10000), 0);
    Bytes tiny = filler(64);
    put(tiny, 0, "\x1F\x8B\x08");
    EXPECT_EQ(scan(tiny, ARC_EMBEDDED_SCAN_MASK, 0x10000), 0);
}

// Bytes a scan cannot tell from a real file's: a seeded generator's, every
// byte value among them, so that every kind of lead byte stands all over.
Bytes noise(size_t n, uint32_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        b[i] = uint8_t(seed >> 16);
    }
    return b;
}

// The starts of the archives the embedded search looks for, as their tools
// wrote them (TAR in its ustar, version 7 and GNU volume-label forms; RAR and
// ACE by their signature bytes, as no tool here writes them).
std::vector<std::pair<std::string, Bytes>> embedded_starts() {
    auto head = [](const std::string& rel) {
        Bytes b = read_file(fixture(rel));
        b.resize(b.size() < 600 ? b.size() : 600);
        return b;
    };
    return {{"zip", head("detect/hello.zip")},       {"7z", head("detect/hello.7z")},
            {"arj", head("detect/hello.arj")},       {"cab", head("detect/hello.cab")},
            {"lzh", head("detect/hello.lzh")},       {"bz2", head("detect/hello.txt.bz2")},
            {"gz", head("detect/hello.txt.gz")},     {"tar", head("detect/hello.tar")},
            {"tar v7", head("tar/gnu-v7.tar")},      {"tar label", head("tar/gnu-label.tar")},
            {"rar", head("peres/rar5.bin")},         {"ace", ace_header()}};
}

// The embedded search sweeps each window for the bytes the archives' starts
// hold and tests only where they stand. With a type in the filter whose test
// has no such bytes (XAR's: it never fires here) the scan tests every
// position as before: both must answer alike, at and across the edges of a
// window, at the last position tested, among bytes of every value and among
// plain text.
TEST_F(SignatureScan, SweptSearchFindsWhatEveryPositionFinds) {
    arc_type_filter_t every_position = ARC_EMBEDDED_SCAN_MASK;
    const arc_type_bit_t xar = arc_type_bit(ARCTYPE_XAR);
    every_position.w[xar.word] |= xar.bit;
    const size_t size = 20000;
    const size_t at[] = {0, 1000, 8192 - 20, 8192 - 7, 8190, 8191, 8192 + 5, 16380, size - 65, size - 64};
    int found_at_place = 0;
    for (const auto& [what, start] : embedded_starts()) {
        for (int background = 0; background < 2; ++background) {
            for (size_t p : at) {
                SCOPED_TRACE(what + " at " + std::to_string(p) + (background ? " in noise" : " in text"));
                Bytes carrier = background ? noise(size, uint32_t(p)) : filler(size);
                std::memcpy(carrier.data() + p, start.data(), std::min(start.size(), size - p));
                uint64_t swept = 1, tested = 2;
                const int type = scan(carrier, ARC_EMBEDDED_SCAN_MASK, UINT64_MAX, &swept);
                ASSERT_EQ(type, scan(carrier, every_position, UINT64_MAX, &tested));
                if (type > 0) EXPECT_EQ(swept, tested);
                if (type > 0 && swept == p) ++found_at_place;
            }
        }
    }
    // Nearly every start is found where it was put (a TAR header needs its
    // whole block inside one window, and the last 64 bytes are look-ahead).
    EXPECT_GT(found_at_place, 12 * 2 * 7);
}

TEST_F(SignatureScan, LastPositionsOfTheSearch) {
    const std::string rar("Rar!\x1A\x07\x00", 7);
    uint64_t found = 0;
    // The last offset below the limit, in the last window the limit reaches.
    Bytes below = filler(70000);
    put(below, 65535, rar);
    EXPECT_EQ(scan(below, ARC_EMBEDDED_SCAN_MASK, 0x10000, &found), int(ARCTYPE_RAR));
    EXPECT_EQ(found, 65535u);
    // With no limit, the last offset with 64 bytes behind it; the file's own
    // last bytes are look-ahead only.
    Bytes last = filler(300001);
    put(last, 300001 - 65, rar);
    EXPECT_EQ(scan(last, ARC_EMBEDDED_SCAN_MASK, UINT64_MAX, &found), int(ARCTYPE_RAR));
    EXPECT_EQ(found, 300001u - 65);
    Bytes look_ahead = filler(300001);
    put(look_ahead, 300001 - 64, rar);
    EXPECT_EQ(scan(look_ahead, ARC_EMBEDDED_SCAN_MASK, UINT64_MAX), 0);
    // Split across the edge of the 128 KiB the search reads at once, the
    // signature's first bytes before it, or (ACE's, 7 bytes into its header)
    // all of it behind it.
    Bytes split = filler(300001);
    put(split, 131072 - 3, rar);
    EXPECT_EQ(scan(split, ARC_EMBEDDED_SCAN_MASK, UINT64_MAX, &found), int(ARCTYPE_RAR));
    EXPECT_EQ(found, 131072u - 3);
    Bytes ace = filler(300001);
    const Bytes header = ace_header();
    std::memcpy(ace.data() + 131072 - 3, header.data(), header.size());
    EXPECT_EQ(scan(ace, ARC_EMBEDDED_SCAN_MASK, UINT64_MAX, &found), int(ARCTYPE_ACE));
    EXPECT_EQ(found, 131072u - 3);
}

Bytes with_koly_trailer(Bytes b) {
    Bytes trailer(512, 0);
    put(trailer, 0, "koly");
    return concat(std::move(b), trailer);
}

// 512 bytes appended to an archive used to end detection with no type when
// disk images were not allowed; the archive must still be found.
TEST_F(SignatureScan, KolyTrailerDoesNotHideAnArchive) {
    Bytes zip = with_koly_trailer(padded(lit("PK\3\4\x14\0\0\0\x08\0"), 600));
    EXPECT_EQ(scan(zip, filter_for({ARCTYPE_ZIP})), int(ARCTYPE_ZIP));
    EXPECT_EQ(scan(zip, filter_default()), int(ARCTYPE_ZIP));
    uint64_t found = 7;
    EXPECT_EQ(scan(zip, filter_for({ARCTYPE_ZIP, ARCTYPE_DMG}), 0, &found), int(ARCTYPE_DMG));
    EXPECT_EQ(found, 0u);
    // An embedded archive behind a trailer-carrying file is still searched.
    Bytes carrier = filler(5000);
    put(carrier, 3000, "\x1F\x8B\x08");
    EXPECT_EQ(scan(with_koly_trailer(carrier), ARC_EMBEDDED_SCAN_MASK, 0x10000, &found), int(ARCTYPE_GZ));
    EXPECT_EQ(found, 3000u);
    // A file of exactly 512 bytes has no room for a trailer behind data.
    Bytes only(512, 0);
    put(only, 0, "koly");
    EXPECT_EQ(scan(only, filter_everything()), 0);
}

Bytes hfs_header(const char* sig, uint16_t version) {
    Bytes h(512, 0);
    put(h, 0, sig);
    h[2] = uint8_t(version >> 8);
    h[3] = uint8_t(version);
    put_u32be(h, 40, 4096);
    return h;
}

Bytes hfs_volume(const Bytes& primary, const Bytes& copy) {
    Bytes v(8192, 0);
    std::memcpy(v.data() + 1024, primary.data(), primary.size());
    std::memcpy(v.data() + v.size() - 1024, copy.data(), copy.size());
    return v;
}

TEST_F(SignatureScan, HfsNeedsBothHeadersOfOneKind) {
    const arc_type_filter_t hfs = filter_for({ARCTYPE_HFS});
    Bytes plus = hfs_header("H+", 4), x = hfs_header("HX", 5);
    Bytes classic(512, 0);
    put(classic, 0, "BD");
    classic[15] = 3;
    put_u32be(classic, 20, 1024);
    EXPECT_EQ(scan(hfs_volume(plus, plus), hfs), int(ARCTYPE_HFS));
    EXPECT_EQ(scan(hfs_volume(x, x), hfs), int(ARCTYPE_HFS));
    EXPECT_EQ(scan(hfs_volume(classic, classic), hfs), int(ARCTYPE_HFS));
    EXPECT_EQ(scan(hfs_volume(plus, Bytes(512, 0)), hfs), 0);
    EXPECT_EQ(scan(hfs_volume(plus, x), hfs), 0);
    Bytes plus_as_x = hfs_header("H+", 5);
    EXPECT_EQ(scan(hfs_volume(plus_as_x, plus_as_x), hfs), 0);
    Bytes odd_block = hfs_header("H+", 4);
    put_u32be(odd_block, 40, 4097);
    EXPECT_EQ(scan(hfs_volume(odd_block, odd_block), hfs), 0);
    EXPECT_EQ(scan(hfs_volume(plus, plus), filter_default()), 0);
}

TEST_F(SignatureScan, PdfHeaderOrTrailer) {
    const arc_type_filter_t pdf = filter_for({ARCTYPE_PDF});
    Bytes late_header = filler(2000);
    put(late_header, 700, "%PDF-1.7");
    EXPECT_EQ(scan(late_header, pdf), int(ARCTYPE_PDF));

    Bytes trailer = filler(3000);
    put(trailer, 3000 - 30, "\nstartxref\n123\n%%EOF\n");
    EXPECT_EQ(scan(trailer, pdf), int(ARCTYPE_PDF));

    Bytes upper = filler(3000);
    put(upper, 3000 - 40, "\rTRAILER\n<<>>\n%%eof\n");
    EXPECT_EQ(scan(upper, pdf), int(ARCTYPE_PDF));

    Bytes glued = filler(3000);
    put(glued, 3000 - 40, "xtrailer <<>>\n%%EOF\n");
    EXPECT_EQ(scan(glued, pdf), 0);  // "trailer" must start a line

    Bytes one = filler(3000);
    put(one, 3000 - 10, "%%EOF\n");
    EXPECT_EQ(scan(one, pdf), 0);
}

TEST_F(SignatureScan, MissingArguments) {
    arc_type_filter_t all = filter_everything();
    uint32_t type = 7;
    EXPECT_EQ(arc_scan_signatures(nullptr, ctx(), 0, &all, &type, nullptr), ARCERR_BAD_HANDLE);
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(arc_scan_signatures(mem_file(Bytes(10)), nullptr, 0, &all, &type, nullptr), ARCERR_BAD_HANDLE);
    EXPECT_EQ(arc_scan_signatures(mem_file(Bytes(10)), ctx(), 0, &all, nullptr, nullptr), ARCERR_BAD_HANDLE);
}

TEST_F(SignatureScan, NoMemoryForTheWindow) {
    host().faults().fail_alloc_at = host().allocations() + 1;
    EXPECT_EQ(scan(padded("\x1F\x8B\x08"), filter_everything()), -1);
}

// A read the host failed may hide the type: whichever of the scan's seeks
// or reads the host fails (the size, the disk-image trailer, the window),
// the scan finds the type it finds without the failure or answers that a
// read failed, never another type or none.
TEST_F(SignatureScan, AReadTheHostFailedStopsTheScan) {
    const arc_type_filter_t all = filter_everything();
    for (const char* rel : {"xz/filter-chain.xz", "detect/hello.txt.gz", "detect/hello.7z"}) {
        SCOPED_TRACE(rel);
        const Bytes b = fixture_bytes(rel);
        host_file_t* f = mem_file(b);
        ctx()->input = f;
        ctx()->input_size = b.size();
        ctx()->input_size_known = true;
        uint32_t clean = 0;
        const uint64_t seeks = host().seeks(), reads = host().reads();
        ASSERT_EQ(arc_scan_signatures(f, ctx(), 0, &all, &clean, nullptr), ARCERR_OK);
        ASSERT_NE(clean, 0u);
        const uint64_t seek_count = host().seeks() - seeks, read_count = host().reads() - reads;
        ASSERT_GT(seek_count, 0u);
        struct Kind {
            const char* what;
            uint64_t ulmhost::Faults::*at;
            uint64_t count;
        };
        const Kind kinds[] = {{"seek", &ulmhost::Faults::fail_seek_at, seek_count},
                              {"failed read", &ulmhost::Faults::fail_read_at, read_count},
                              {"short read", &ulmhost::Faults::short_read_at, read_count}};
        for (const Kind& k : kinds) {
            for (uint64_t n = 1; n <= k.count; ++n) {
                SCOPED_TRACE(std::string(k.what) + " " + std::to_string(n));
                ctx()->faults = 0;
                host().faults() = {};
                host().faults().*k.at = (k.at == &ulmhost::Faults::fail_seek_at ? host().seeks() : host().reads()) + n;
                uint32_t type = 0;
                const int rc = arc_scan_signatures(f, ctx(), 0, &all, &type, nullptr);
                host().faults() = {};
                if (rc != ARCERR_READ) {
                    EXPECT_EQ(rc, ARCERR_OK);
                    EXPECT_EQ(type, clean);
                }
            }
        }
        ctx()->input = nullptr;
        ctx()->faults = 0;
    }
}

// A row's check that cannot have the memory it needs could not tell, and the
// scan stops there (-1): the file may be of its type, and a later row must
// not answer for it. OpenPGP's check inflates the first bytes of a
// compressed packet, after the window's allocation.
TEST_F(SignatureScan, CheckWithoutMemoryCouldNotTell) {
    const Bytes z = fixture_bytes("pgp/sq-zlib.pgp");
    const arc_type_filter_t pgp_or_any = filter_everything();
    EXPECT_EQ(scan(z, pgp_or_any), int(ARCTYPE_PGP));
    host().faults().fail_alloc_at = host().allocations() + 2;
    EXPECT_EQ(scan(z, pgp_or_any), -1);
}

// A real ZIP appended to other bytes: its directory shows where it begins.
TEST_F(SignatureScan, ZipInnerStartFromItsDirectory) {
    Bytes zip = read_file(fixture("detect/hello.zip"));
    ASSERT_GT(zip.size(), 22u);
    Bytes carrier = concat(filler(3000), zip);
    host_file_t* f = mem_file(carrier);
    const uint64_t size = carrier.size(), eocd = size - 22;
    uint64_t start = 0;
    EXPECT_EQ(zip_inner_start(f, eocd, size, &start, ctx()), 1);
    EXPECT_EQ(start, 3000u);
    // The archive on its own begins at 0: nothing is embedded.
    EXPECT_EQ(zip_inner_start(mem_file(zip), zip.size() - 22, zip.size(), &start, ctx()), 0);
    // A Zip64 placeholder offset gives no start.
    Bytes z64 = carrier;
    put_u32(z64, z64.size() - 22 + 16, 0xFFFFFFFFu);
    EXPECT_EQ(zip_inner_start(mem_file(z64), eocd, size, &start, ctx()), 0);
    EXPECT_EQ(zip_inner_start(f, 100, size, &start, ctx()), 0);  // no end record there
}

}  // namespace
}  // namespace ulmtest
