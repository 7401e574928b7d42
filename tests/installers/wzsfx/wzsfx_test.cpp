// ZIP archives in "_winzip_" program sections: which sections count, the
// section pass through the module, and extraction.
#include <string>
#include <vector>

#include "abi.h"
#include "core/detect_support.h"
#include "installers/wzsfx/wzsfx.h"
#include "installers/wzsfx/wzsfx_probe.h"
#include "support/probe_answers.h"
#include "support/pe_builder.h"

namespace ulmtest {
namespace {

constexpr uint32_t kSectionAt = 0x400;

// A program with a ".text" section and one more section of `raw` bytes
// holding `content` at `at`, with `behind` bytes of overlay after the image.
Bytes program_with(const std::string& name, uint32_t raw, const Bytes& content, uint32_t at, uint32_t behind = 16) {
    PeSpec s;
    s.sections = {PeSection{".text", 0x1000, 0x200, 0x200, 0x200}, PeSection{name, 0x2000, raw, kSectionAt, raw}};
    s.min_size = uint64_t(kSectionAt) + raw + behind;
    Bytes b = make_pe(s);
    std::copy(content.begin(), content.end(), b.begin() + kSectionAt + at);
    return b;
}

const Bytes kLocal = {'P', 'K', 3, 4};

class WinZipSection : public DetectTest {
protected:
    int qualifies(const Bytes& image, uint32_t section = 1) {
        host_file_t* f = mem_file(image);
        pe_info_t* pe = nullptr;
        int rc = pe_parse(&pe, f, image.size(), true, ctx());
        int q = rc == 0 ? wzsfx_section_has_zip(&pe->sections[section], pe, f, ctx()) : -1;
        pe_free(pe, ctx());
        return q;
    }
    std::vector<Extracted> as_section_carrier(const Bytes& image, int* end = nullptr) {
        int err = -1;
        arc_handle_t* h = open_bytes(image, ARCTYPE_PE_SECTION, &err);
        EXPECT_NE(h, nullptr);
        if (!h) return {};
        std::vector<Extracted> all = extract_all(h, end);
        close(h);
        return all;
    }
};

TEST_F(WinZipSection, WhichSectionsCount) {
    EXPECT_EQ(qualifies(program_with("_winzip_", 0x200, kLocal, 0)), 1);
    EXPECT_EQ(qualifies(program_with("_WINZIP_", 0x200, kLocal, 0)), 1);
    EXPECT_EQ(qualifies(program_with("_winzipx", 0x200, kLocal, 0)), 0);
    EXPECT_EQ(qualifies(program_with("_winzip", 0x200, kLocal, 0)), 0);
    EXPECT_EQ(qualifies(program_with("_winzip_", 0x200, bytes_of("no local header"), 0)), 0);
    EXPECT_EQ(qualifies(program_with("_winzip_", 63, kLocal, 0)), 0);
    EXPECT_EQ(qualifies(program_with("_winzip_", 64, kLocal, 0)), 1);
    // Nothing behind the image: the section's end is no end inside the image.
    EXPECT_EQ(qualifies(program_with("_winzip_", 0x200, kLocal, 0, 0)), 0);
}

// The 1,024-byte windows overlap by three bytes; the search covers the first
// 256 KiB of the section only.
TEST_F(WinZipSection, LocalHeaderSearch) {
    EXPECT_EQ(qualifies(program_with("_winzip_", 0x1000, kLocal, 1022)), 1);
    EXPECT_EQ(qualifies(program_with("_winzip_", 0x1000, kLocal, 2043)), 1);
    EXPECT_EQ(qualifies(program_with("_winzip_", 0x1000, kLocal, 0x1000 - 4)), 1);
    EXPECT_EQ(qualifies(program_with("_winzip_", 0x41000, kLocal, 0x40000 - 4)), 1);
    EXPECT_EQ(qualifies(program_with("_winzip_", 0x41000, kLocal, 0x40000 - 2)), 0);
}

// A section whose raw data runs past the end of the file reaches past the
// image (the overlay is where the other section ends): it is ignored, and a
// pointer far beyond the file does not wrap into range.
TEST_F(WinZipSection, SectionPastTheImage) {
    Bytes image = program_with("_winzip_", 0x200, kLocal, 0);
    Bytes cut(image.begin(), image.begin() + kSectionAt + 0x100);
    cut.resize(kSectionAt + 0x100);
    EXPECT_EQ(qualifies(cut), 0);
    Bytes far = image;
    pe_put(far, 64 + 24 + 224 + 40 + 20, 0xFFFFFF00u, 4);  // the second section's raw pointer
    EXPECT_EQ(qualifies(far), 0);
}

TEST_F(WinZipSection, ListsEachSectionInTableOrder) {
    PeSpec s;
    s.sections = {PeSection{".text", 0x1000, 0x200, 0x200, 0x200}, PeSection{"_winzip_", 0x2000, 0x200, 0x400, 0x200},
                  PeSection{".data", 0x3000, 0x200, 0x600, 0x200}, PeSection{"_WinZip_", 0x4000, 0x200, 0x800, 0x200}};
    s.min_size = 0xA10;
    Bytes image = make_pe(s);
    std::copy(kLocal.begin(), kLocal.end(), image.begin() + 0x410);
    std::copy(kLocal.begin(), kLocal.end(), image.begin() + 0x800);
    int end = -1;
    std::vector<Extracted> all = as_section_carrier(image, &end);
    EXPECT_EQ(end, 0);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].member.name, "_winzip_");
    EXPECT_EQ(all[1].member.name, "_WinZip_");
    for (int i = 0; i < 2; ++i) {
        const size_t at = i == 0 ? 0x400 : 0x800;
        EXPECT_EQ(all[i].member.kind, uint32_t(ARCKIND_PE_SECTION | ARCKIND_FILE));
        EXPECT_EQ(all[i].member.size, 0x200u);
        EXPECT_EQ(all[i].rc, 0);
        EXPECT_EQ(all[i].bytes, Bytes(image.begin() + at, image.begin() + at + 0x200));
    }
}

TEST_F(WinZipSection, Fixtures) {
    Bytes inner = fixture_bytes("peres/inner-section.zip");
    for (const char* f : {"peres/wz.exe", "peres/wz-caps.exe"}) {
        std::vector<Extracted> all = as_section_carrier(fixture_bytes(f));
        ASSERT_EQ(all.size(), 1u) << f;
        EXPECT_EQ(all[0].rc, 0);
        ASSERT_GE(all[0].bytes.size(), inner.size());
        EXPECT_EQ(Bytes(all[0].bytes.begin(), all[0].bytes.begin() + inner.size()), inner) << f;
    }
    for (const char* f : {"peres/wz-near.exe", "peres/wz-last.exe", "peres/plain.exe"}) {
        int end = -1;
        EXPECT_TRUE(as_section_carrier(fixture_bytes(f), &end).empty()) << f;
        EXPECT_EQ(end, 0) << f;
    }
}

TEST_F(WinZipSection, ExtractionErrors) {
    int err = -1;
    arc_handle_t* h = open_bytes(program_with("_winzip_", 0x200, kLocal, 0), ARCTYPE_PE_SECTION, &err);
    ASSERT_NE(h, nullptr);
    ulmhost::HostFile* out = host().open_memory_out();
    arc_member_t m{};
    m.kind = ARCKIND_PE_SECTION | ARCKIND_FILE;
    m.offset = 0x100000;
    m.size = 4;
    EXPECT_EQ(wzsfx_extract(h, &m, out), ARCERR_UNEXPECTED_EOF);
    m.size = 0;
    EXPECT_EQ(wzsfx_extract(h, &m, out), ARCERR_OK);
    EXPECT_TRUE(out->mem->empty());
    host().close(out);
    close(h);
    EXPECT_EQ(wzsfx_detect(nullptr, nullptr, ctx()), FileProbeAnswer::No);
}

}  // namespace
}  // namespace ulmtest
