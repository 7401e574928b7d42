#include "core/detect_support.h"
#include "support/pe_builder.h"
#include "util/crc.h"

namespace ulmtest {
namespace {

class ContentDetect : public DetectTest {};

Bytes fat_boot_sector(uint8_t sectors_per_cluster) {
    Bytes b(1024, 0);
    put(b, 0, "\xEB\x3C\x90MSDOS5.0");
    put_u16(b, 11, 512);
    b[13] = sectors_per_cluster;
    put_u16(b, 14, 1);
    b[16] = 2;
    b[510] = 0x55;
    b[511] = 0xAA;
    return b;
}

Bytes png(bool with_end) {
    Bytes b(200, 0);
    put(b, 0, "\x89PNG\r\n\x1A\n");
    if (with_end) put(b, 192, "IEND\xAE\x42\x60\x82");
    return b;
}

Bytes cache_record() {
    Bytes b(300, 0);
    put(b, 0, "CoB1");
    put_u32(b, 7, 200);
    put(b, 200, "HTTP/1.1 200 OK");
    return b;
}

Bytes pkcs7() {
    Bytes b(100, 0);
    put(b, 0, lit("\x30\x82\x01\x00\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x02"));
    return b;
}

Bytes cdi_bridge() {
    Bytes b(40000, 0);
    put(b, 37656, lit("\x01" "CD001" "\x01\x00" "CD-RTOS CD-BRIDGE"));
    return b;
}

Bytes record_header() {
    Bytes b(60, ' ');
    b[4] = 0;
    b[5] = 2;
    put(b, 16, "\r\n00000054 ");
    put(b, 36, "7fffffff ");
    return b;
}

// Known non-containers are turned away: 0 with status 24, and no embedded
// search behind them.
TEST_F(ContentDetect, RejectsKnownNonContainers) {
    struct Case {
        const char* what;
        Bytes bytes;
    };
    const Case rejected[] = {
        {"object stream", bytes_of(lit("\xAC\xED\x00\x05"))},
        {"fixed record header", record_header()},
        {"drawing AC1015", bytes_of("AC1015 drawing")},
        {"message catalogue", bytes_of(lit("\xDE\x12\x04\x95\x00\x00\x00\x00\x01"))},
        {"FRSXXBLO", bytes_of("FRSXXBLO data")},
        {"schematic",
         [] {
             Bytes b(40, ' ');
             put(b, 0, "SCHEM3.");
             put(b, 9, "SVERS3");
             put(b, 26, "LINSIG");
             return b;
         }()},
        {"ISc(", bytes_of("ISc(rest")},
        {"TK 03 04", bytes_of(lit("TK\x03\x04rest"))},
        {"FAT boot sector", fat_boot_sector(8)},
        {"PKCS #7", pkcs7()},
        {"cache record", cache_record()},
        {"PNG", png(true)},
        {"CD-i bridge", cdi_bridge()},
        {"compound file", [] { Bytes b(2048, 0); put(b, 0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"); return b; }()},
    };
    const arc_type_filter_t all = filter_everything();
    for (const Case& c : rejected) {
        int status = 0;
        EXPECT_EQ(content(c.bytes, all, &status), 0) << c.what;
        EXPECT_EQ(status, ARCERR_UNSUPPORTED_TYPE) << c.what;
    }

    const Case kept[] = {
        {"drawing AC1005", bytes_of("AC1005 drawing")},
        {"FAT with 3 sectors per cluster", fat_boot_sector(3)},
        {"PNG without its end chunk", png(false)},
        {"plain text", filler(500)},
    };
    for (const Case& c : kept) {
        int status = 0;
        EXPECT_EQ(content(c.bytes, all, &status), 0) << c.what;
        EXPECT_EQ(status, 0) << c.what;
    }
    EXPECT_EQ(arc_detect_content(nullptr, &all, nullptr, ctx()), -1);
}

TEST_F(ContentDetect, OtherFilesGoToTheScannerAtOffsetZero) {
    Bytes gz = concat(bytes_of(lit("\x1F\x8B\x08\x00")), filler(100));
    EXPECT_EQ(content(gz, filter_everything()), int(ARCTYPE_GZ));
    // Not at offset 0: that is the embedded search's business.
    EXPECT_EQ(content(concat(filler(100), gz), filter_everything()), 0);
}

// "MZ", five bytes, then an ACE signature where the scanner looks for one.
Bytes mz_with_ace_mark(size_t n) {
    Bytes b(n, 0);
    put(b, 0, "MZ");
    put(b, 7, "**ACE**");
    return b;
}

TEST_F(ContentDetect, ProgramFilesNeverReachTheScanner) {
    Bytes mz = mz_with_ace_mark(200);
    // No installer type allowed: the program file is scanned like any other.
    EXPECT_EQ(content(mz, filter_for({ARCTYPE_ACE})), int(ARCTYPE_ACE));
    // With installer types it takes the program road, where plain ACE is no test.
    EXPECT_EQ(content(mz, filter_for({ARCTYPE_ACE, ARCTYPE_ZIP_SFX})), 0);
    // Fewer than 42 bytes are too few for the program tests.
    EXPECT_EQ(content(mz_with_ace_mark(41), filter_for({ARCTYPE_ACE, ARCTYPE_ZIP_SFX})), int(ARCTYPE_ACE));
}

TEST_F(ContentDetect, MarkersInTheProgramHeader) {
    const arc_type_filter_t all = filter_everything();
    Bytes loader(80, 0);
    put(loader, 0, "idska32\x1A");
    EXPECT_EQ(content(loader, all), int(ARCTYPE_INNO));
    EXPECT_EQ(content(loader, filter_for({ARCTYPE_ZIP_SFX})), 0);

    Bytes inno(64, 0);
    put(inno, 0, "MZ");
    put(inno, 0x30, "Inno");
    put_u32(inno, 0x34, 0x12345678);
    put_u32(inno, 0x38, ~0x12345678u);
    EXPECT_EQ(content(inno, all), int(ARCTYPE_INNO));
    put_u32(inno, 0x38, 0x12345678);
    EXPECT_NE(content(inno, all), int(ARCTYPE_INNO));

    Bytes lha(64, 0);
    put(lha, 0, "MZ");
    put(lha, 36, "LHA's SFX");
    EXPECT_EQ(content(lha, all), int(ARCTYPE_LZH_SFX));
}

// An "MZ" file whose image cannot be parsed: archive signatures among its
// first bytes.
TEST_F(ContentDetect, HeadScanOfAnUnparsableProgram) {
    Bytes b(60, 0);
    put(b, 0, "MZ");
    put(b, 20, lit("Rar!\x1A\x07\x00"));
    EXPECT_EQ(content(b, filter_everything()), int(ARCTYPE_RAR_SFX));
    Bytes cab(60, 0);
    put(cab, 0, "MZ");
    put(cab, 24, "MSCF");
    EXPECT_EQ(content(cab, filter_everything()), int(ARCTYPE_CAB_SFX));
    EXPECT_EQ(content(cab, filter_for({ARCTYPE_RAR_SFX})), 0);
}

Bytes program_with_overlay(const Bytes& overlay) {
    PeSpec s;
    s.sections = {{".text", 0x1000, 0x200, 0x400, 0x200}};
    return concat(make_pe(s), overlay);  // the overlay starts at 0x600
}

TEST_F(ContentDetect, ArchivesBehindTheImage) {
    const arc_type_filter_t all = filter_everything();
    EXPECT_EQ(content(program_with_overlay(concat(bytes_of(lit("\0\0\0\0PK\3\4")), filler(100))), all),
              int(ARCTYPE_ZIP_SFX));
    // A local header right at the overlay is not what this test looks for.
    EXPECT_EQ(content(program_with_overlay(concat(bytes_of(lit("PK\3\4")), filler(100))), all), 0);

    Bytes ace = filler(100);
    put(ace, 7, "**ACE**");
    EXPECT_EQ(content(program_with_overlay(ace), all), int(ARCTYPE_ACE_SFX));
    Bytes sfx = filler(100);
    put(sfx, 0, lit("!sfx!\0\x10\x00"));
    put(sfx, 7 + 16, "**SFX**");
    EXPECT_EQ(content(program_with_overlay(sfx), all), int(ARCTYPE_ACE_SFX));

    Bytes factory =
        concat(bytes_of(lit("\xE0\xE0\xE1\xE1\xE2\xE2\xE3\xE3\xE4\xE4\xE5\xE5\xE6\xE6\xE7\xE7")), filler(50));
    EXPECT_EQ(content(program_with_overlay(factory), all), int(ARCTYPE_SETUP_FACTORY));
    EXPECT_EQ(content(program_with_overlay(factory), filter_for({ARCTYPE_ZIP_SFX})), 0);

    EXPECT_EQ(content(program_with_overlay(filler(300)), all), 0);
}

// An ARJ main header in the first 128 KiB counts only with a matching,
// nonzero CRC-32.
TEST_F(ContentDetect, ArjSelfExtractorNeedsItsHeaderCrc) {
    Bytes header = filler(40);
    header[0] = 0x1E;
    Bytes arj = {0x60, 0xEA};
    put_u16(arj, 2, uint32_t(header.size()));
    arj = concat(arj, header);
    uint32_t crc = ~crc32_update(0xFFFFFFFFu, header.data(), header.size());
    Bytes good = arj;
    put_u32(good, good.size(), crc);
    Bytes bad = arj;
    put_u32(bad, bad.size(), crc ^ 1);
    const arc_type_filter_t sfx = filter_for({ARCTYPE_ARJ_SFX});
    EXPECT_EQ(content(program_with_overlay(concat(good, filler(50))), sfx), int(ARCTYPE_ARJ_SFX));
    EXPECT_EQ(content(program_with_overlay(concat(bad, filler(50))), sfx), 0);
    // At the very end of the file the header is read through the file.
    EXPECT_EQ(content(program_with_overlay(good), sfx), int(ARCTYPE_ARJ_SFX));
}

TEST_F(ContentDetect, ScanBufferWithoutMemoryFails) {
    Bytes gz = concat(bytes_of(lit("\x1F\x8B\x08\x00")), filler(100));
    host().faults().fail_alloc_at = host().allocations() + 1;
    EXPECT_EQ(content(gz, filter_everything()), -1);
}

// A program test that cannot have the memory it needs could not tell, and
// detection stops there (-1) rather than answer that nothing was found: the
// ARJ self-extractor's search span, the last allocation of its test.
TEST_F(ContentDetect, ProgramTestWithoutMemoryCouldNotTell) {
    Bytes header = filler(40);
    Bytes arj = {0x60, 0xEA};
    put_u16(arj, 2, uint32_t(header.size()));
    arj = concat(arj, header);
    put_u32(arj, arj.size(), ~crc32_update(0xFFFFFFFFu, header.data(), header.size()));
    const Bytes program = program_with_overlay(concat(arj, filler(50)));
    const arc_type_filter_t sfx = filter_for({ARCTYPE_ARJ_SFX});
    const uint64_t before = host().allocations();
    ASSERT_EQ(content(program, sfx), int(ARCTYPE_ARJ_SFX));
    const uint64_t used = host().allocations() - before;
    host().faults().fail_alloc_at = host().allocations() + used;
    EXPECT_EQ(content(program, sfx), -1);
}

}  // namespace
}  // namespace ulmtest
