#include <iterator>

#include "core/detect_support.h"
#include "core/type_rows.h"
#include "packages/tar/tar_probe.h"

namespace ulmtest {
namespace {

class DetectDriver : public DetectTest {
protected:
    static arc_open_opts_t scan_opts(int32_t mode, uint64_t limit = 0x10000) {
        arc_open_opts_t o{};
        o.version = 1;
        o.scan_present = 1;
        o.scan_mode = mode;
        o.scan_limit = limit;
        return o;
    }
    Bytes zip() { return read_file(fixture("detect/hello.zip")); }
    // The archive sits inside the carrier: bytes follow its end record, so the
    // whole-file ZIP test (which takes a record whose comment does not reach
    // the file's end only in the last 8 KiB) does not take the carrier for a ZIP.
    Bytes trailing(const Bytes& b) { return concat(b, filler(9000)); }
    Bytes carrier_with_zip(size_t at = 5000) { return trailing(concat(filler(at), zip())); }
};

struct FixtureCase {
    const char* file;
    uint32_t type;
    uint32_t type_by_default;  // with the engine's default (null) filter
};

// Files made by each type's own tool, detected at offset 0.
TEST_F(DetectDriver, FixturesAtOffsetZero) {
    const FixtureCase cases[] = {
        {"hello.txt.gz", ARCTYPE_GZ, ARCTYPE_GZ},
        {"hello.txt.bz2", ARCTYPE_BZ2, ARCTYPE_BZ2},
        {"hello.txt.xz", ARCTYPE_XZ, ARCTYPE_XZ},
        {"hello.zip", ARCTYPE_ZIP, ARCTYPE_ZIP},
        {"hello.7z", ARCTYPE_7Z, ARCTYPE_7Z},
        {"hello.newc.cpio", ARCTYPE_CPIO, ARCTYPE_CPIO},
        {"hello.odc.cpio", ARCTYPE_CPIO, ARCTYPE_CPIO},
        {"hello.lzh", ARCTYPE_LZH, ARCTYPE_LZH},
        {"hello.arj", ARCTYPE_ARJ, ARCTYPE_ARJ},
        {"hello.cab", ARCTYPE_CAB, ARCTYPE_CAB},
        {"hello.deb", ARCTYPE_DEB, ARCTYPE_DEB},
        {"hello.wim", ARCTYPE_WIM, 0},  // disk images need a list naming them
    };
    for (const FixtureCase& c : cases) {
        std::string path = fixture(std::string("detect/") + c.file);
        int err = 0;
        EXPECT_EQ(detect_path(path, &err, nullptr, all_types()), int(c.type)) << c.file;
        EXPECT_EQ(err, 0) << c.file;
        EXPECT_EQ(detect_path(path, &err, nullptr, nullptr), int(c.type_by_default)) << c.file;
        EXPECT_EQ(detect_bytes(read_file(path), c.file, &err, nullptr, all_types()), int(c.type)) << c.file;
    }
}

// TAR is recognised by its reader's header test; until that reader is linked
// in, the probe answers no.
TEST_F(DetectDriver, TarThroughItsReadersTest) {
    Bytes tar = read_file(fixture("detect/hello.tar"));
    ASSERT_GE(tar.size(), 512u);
    if (tar_probe_at(tar.data(), tar.size()) != ProbeAnswer::Yes) GTEST_SKIP() << "the TAR reader is not linked in";
    EXPECT_EQ(detect_bytes(tar, "hello.tar", nullptr, nullptr, all_types()), int(ARCTYPE_TAR));
}

// GNU tar's volume label has neither magic nor mode; an archive that begins
// with one is a TAR, not a carrier of the TAR that follows the label.
TEST_F(DetectDriver, TarThatBeginsWithAVolumeLabel) {
    for (const char* f : {"tar/gnu-label.tar", "tar/gnu-label-multivolume-2.tar"}) {
        Bytes tar = read_file(fixture(f));
        if (tar_probe_at(tar.data(), tar.size()) != ProbeAnswer::Yes) GTEST_SKIP() << "the TAR reader is not linked in";
        EXPECT_EQ(detect_bytes(tar, "x.tar", nullptr, nullptr, nullptr), int(ARCTYPE_TAR)) << f;
    }
}

TEST_F(DetectDriver, KnownNonArchivesAreRejected) {
    arc_open_opts_t always = scan_opts(1);
    Bytes png(200, 0);
    put(png, 0, "\x89PNG\r\n\x1A\n");
    put(png, 192, "IEND\xAE\x42\x60\x82");
    // Even with an archive inside and the embedded search forced.
    Bytes png_carrier = concat(png, zip());
    put(png_carrier, png_carrier.size() - 8, "IEND\xAE\x42\x60\x82");
    for (const Bytes& b : {bytes_of(lit("\xAC\xED\x00\x05")), bytes_of("AC1015"), png_carrier}) {
        int err = 0;
        EXPECT_EQ(detect_bytes(b, "x.zip", &err, &always, all_types()), 0);
        EXPECT_EQ(err, 0);
    }
    EXPECT_EQ(detect_bytes(filler(1000), "notes.txt"), 0);
}

TEST_F(DetectDriver, MissingArguments) {
    int err = 0;
    EXPECT_EQ(arc_detect(ctx(), inst(), nullptr, "x", nullptr, &err, nullptr), 0);
    EXPECT_EQ(err, ARCERR_BAD_HANDLE);
    EXPECT_EQ(arc_detect(nullptr, inst(), mem_file(zip()), "x", nullptr, &err, nullptr), 0);
    EXPECT_EQ(arc_detect(ctx(), inst(), mem_file(zip()), "x", nullptr, nullptr, nullptr), 0);
}

TEST_F(DetectDriver, EmbeddedArchiveInACarrier) {
    Bytes carrier = carrier_with_zip();
    arc_open_opts_t always = scan_opts(1);
    EXPECT_EQ(detect_bytes(carrier, "carrier.bin", nullptr, &always), int(ARCTYPE_EMBEDDED));
    EXPECT_EQ(detect_bytes(carrier, "carrier.bin", nullptr, &always, all_types()), int(ARCTYPE_EMBEDDED));
    // By extension, without options.
    EXPECT_EQ(detect_bytes(carrier, "carrier.ZIP"), int(ARCTYPE_EMBEDDED));
    EXPECT_EQ(detect_bytes(carrier, "backup.tar.gz"), int(ARCTYPE_EMBEDDED));
    EXPECT_EQ(detect_bytes(carrier, "carrier.bin"), 0);
    EXPECT_EQ(detect_bytes(carrier, "carrier.zipx"), 0);
    EXPECT_EQ(detect_bytes(carrier, "carrier."), 0);
    EXPECT_EQ(detect_bytes(carrier, ".zip"), 0);
    EXPECT_EQ(detect_bytes(carrier, nullptr), 0);
    // Never.
    arc_open_opts_t never = scan_opts(-1);
    EXPECT_EQ(detect_bytes(carrier, "carrier.zip", nullptr, &never), 0);
    // Limit 0 tests only offset 0.
    arc_open_opts_t offset0 = scan_opts(1, 0);
    EXPECT_EQ(detect_bytes(carrier, "carrier.bin", nullptr, &offset0), 0);
    EXPECT_EQ(detect_bytes(concat(Bytes(), carrier), "c", nullptr, &offset0, filter_of({ARCTYPE_RAR})), 0);
}

TEST_F(DetectDriver, EmbeddedDecisionByInstanceMode) {
    Bytes carrier = carrier_with_zip();
    arc_open_opts_t instance_decides = scan_opts(0);
    // The instance (mode 0) decides by extension, when the filter allows Embedded.
    EXPECT_EQ(detect_bytes(carrier, "c.zip", nullptr, &instance_decides), int(ARCTYPE_EMBEDDED));
    EXPECT_EQ(detect_bytes(carrier, "c.bin", nullptr, &instance_decides), 0);
    EXPECT_EQ(detect_bytes(carrier, "c.zip", nullptr, &instance_decides, filter_of({ARCTYPE_ZIP})), 0);
    EXPECT_EQ(detect_bytes(carrier, "c.zip", nullptr, &instance_decides, filter_of({ARCTYPE_EMBEDDED})),
              int(ARCTYPE_EMBEDDED));
    // An instance made to always scan, with its own limit.
    int err = 0;
    arc_instance_opts_t io{};
    io.version = 1;
    io.scan_present = 1;
    io.scan_mode = 1;
    io.scan_limit = 0x10000;
    arc_instance_t* always = api()->create(host().core(), host().handle(), &err, &io);
    ASSERT_NE(always, nullptr);
    EXPECT_EQ(arc_detect(ctx(), always, mem_file(carrier), "c.bin", nullptr, &err, &instance_decides),
              int(ARCTYPE_EMBEDDED));
    // The search ends with the window in which the limit falls (8,192
    // positions): an archive behind it is beyond reach.
    Bytes far = carrier_with_zip(9000);
    EXPECT_EQ(arc_detect(ctx(), always, mem_file(far), "c.bin", nullptr, &err, &instance_decides),
              int(ARCTYPE_EMBEDDED));
    io.scan_limit = 100;
    arc_instance_t* short_scan = api()->create(host().core(), host().handle(), &err, &io);
    ASSERT_NE(short_scan, nullptr);
    EXPECT_EQ(arc_detect(ctx(), short_scan, mem_file(far), "c.bin", nullptr, &err, &instance_decides), 0);
    api()->destroy(always);
    api()->destroy(short_scan);
}

TEST_F(DetectDriver, OwnTypeWinsOverEmbedded) {
    arc_open_opts_t always = scan_opts(1);
    EXPECT_EQ(detect_bytes(zip(), "a.zip", nullptr, &always, filter_of({ARCTYPE_ZIP})), int(ARCTYPE_ZIP));
    // A file of a type the caller excluded is no carrier, whatever it holds.
    Bytes gz = read_file(fixture("detect/hello.txt.gz"));
    Bytes gz_then_zip = trailing(concat(concat(gz, filler(3000)), zip()));
    EXPECT_EQ(detect_bytes(gz_then_zip, "a.bin", nullptr, &always, filter_of({ARCTYPE_ZIP})), 0);
    // Disk images are not carriers with the default filter either.
    Bytes wim = trailing(concat(read_file(fixture("detect/hello.wim")), zip()));
    EXPECT_EQ(detect_bytes(wim, "image.zip"), 0);
    // A list naming only JAR allows nothing, yet a ".jar" name still searches.
    EXPECT_EQ(detect_bytes(carrier_with_zip(), "app.jar", nullptr, nullptr, filter_of({ARCTYPE_JAR})),
              int(ARCTYPE_EMBEDDED));
}

TEST_F(DetectDriver, TypeMask) {
    arc_type_filter_t f = {};
    EXPECT_EQ(arc_type_mask(nullptr, nullptr), -1);
    ASSERT_EQ(arc_type_mask(nullptr, &f), 0);
    EXPECT_EQ(f.w[0], 0xFFFFFFFFu);
    EXPECT_EQ(f.w[4], 0u);
    EXPECT_EQ(f.w[5], 0xFFFFFFFFu);
    arc_type_filter_t g = {};
    ASSERT_EQ(arc_type_mask(filter_of({ARCTYPE_RAR, ARCTYPE_HFS, ARCTYPE_PE_SECTION, ARCTYPE_JAR, 12345}), &g), 0);
    EXPECT_EQ(g.w[0], 0x200u);
    EXPECT_EQ(g.w[4], 0x4u);
    EXPECT_EQ(g.w[5], 0x10u);
    EXPECT_EQ(g.w[1] | g.w[2] | g.w[3], 0u);
    // The instance's list of every type allows each row's bit and no other.
    arc_type_filter_t all = {}, rows = {};
    ASSERT_EQ(arc_type_mask(all_types(), &all), 0);
    for (const arc_type_row_t& r : arc_type_rows) rows.w[r.bit.word] |= r.bit.bit;
    for (size_t w = 0; w < std::size(all.w); ++w) EXPECT_EQ(all.w[w], rows.w[w]) << "word " << w;
}

}  // namespace
}  // namespace ulmtest
