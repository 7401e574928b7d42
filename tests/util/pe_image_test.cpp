#include "util/pe_image.h"

#include "core/detect_support.h"
#include "support/pe_builder.h"

namespace ulmtest {
namespace {

class PeImage : public DetectTest {
protected:
    // Parses bytes; the record stays owned here and is freed at the end.
    int parse(const Bytes& bytes) {
        pe_free(pe_, ctx());
        pe_ = nullptr;
        return pe_parse(&pe_, mem_file(bytes), bytes.size(), true, ctx());
    }
    void TearDown() override {
        pe_free(pe_, ctx());
        DetectTest::TearDown();
    }
    pe_info_t* pe_ = nullptr;
};

TEST_F(PeImage, Pe32Fields) {
    PeSpec s;
    s.sections = {{".text", 0x1000, 0x300, 0x400, 0x200}, {".rsrc", 0x2000, 0x100, 0x600, 0x200}};
    s.min_size = 0x900;
    ASSERT_EQ(parse(make_pe(s)), 0);
    EXPECT_EQ(pe_->file_size, 0x900u);
    EXPECT_EQ(pe_->section_count, 2u);
    EXPECT_EQ(std::string(pe_->sections[1].name, 5), ".rsrc");
    EXPECT_EQ(pe_->sections[1].raw_offset, 0x600u);
    EXPECT_EQ(pe_->overlay, 0x800u);
    EXPECT_EQ(pe_->image_base, 0x400000u);
    EXPECT_EQ(pe_->entry_point, 0x1010u);
    EXPECT_EQ(pe_->size_of_code, 0x1234u);
    EXPECT_EQ(pe_->section_alignment, 0x1000u);
    EXPECT_EQ(pe_->characteristics, 0x102);
    EXPECT_EQ(pe_->linker_version, 14);
    EXPECT_EQ(pe_->data_dirs[2].address, 0x3000u);
    EXPECT_EQ(pe_->data_dirs[2].size, 0x80u);
}

TEST_F(PeImage, Pe32PlusFields) {
    PeSpec s;
    s.plus = true;
    s.machine = 0x8664;
    s.image_base = 0x140000000ull;
    s.sections = {{".text", 0x1000, 0x200, 0x400, 0x200}};
    s.min_size = 0x700;
    ASSERT_EQ(parse(make_pe(s)), 0);
    EXPECT_EQ(pe_->image_base, 0x140000000ull);
    EXPECT_EQ(pe_->data_dirs[2].address, 0x3000u);
    EXPECT_EQ(std::string(pe_->sections[0].name, 5), ".text");
    EXPECT_EQ(pe_->overlay, 0x600u);
}

// The section table stands where the optional header's declared size puts
// it, which need not be where the fields this reader uses end.
TEST_F(PeImage, SectionTableFollowsTheDeclaredOptionalHeader) {
    for (uint16_t opt : {uint16_t(224 + 32), uint16_t(96)}) {
        PeSpec s;
        s.optional_size = opt;
        s.sections = {{".data", 0x1000, 0x200, 0x400, 0x200}};
        s.min_size = 0x700;
        ASSERT_EQ(parse(make_pe(s)), 0) << opt;
        EXPECT_EQ(std::string(pe_->sections[0].name, 5), ".data") << opt;
        EXPECT_EQ(pe_->overlay, 0x600u) << opt;
    }
}

// A section whose end, summed in 32 bits, wraps below the file size must not
// pass for the end of the image.
TEST_F(PeImage, SectionEndsDoNotWrap) {
    PeSpec s;
    s.sections = {{".text", 0x1000, 0x200, 0x400, 0x200}, {".bad", 0x2000, 0x100, 0xFFFFF000u, 0x1800}};
    s.min_size = 0x2000;
    ASSERT_EQ(parse(make_pe(s)), 0);
    EXPECT_EQ(pe_->overlay, 0x600u);  // not 0x800, the wrapped end of .bad

    uint32_t i = pe_section_of(pe_, 0x1100, ctx());
    EXPECT_EQ(i, 0u);
    PeSpec high;
    high.sections = {{".hi", 0xFFFFF000u, 0x2000, 0x400, 0x200}};
    ASSERT_EQ(parse(make_pe(high)), 0);
    EXPECT_EQ(pe_section_of(pe_, 0xFFFFF800u, ctx()), 0u);  // the range runs past 2^32
    EXPECT_EQ(pe_section_of(pe_, 0x800, ctx()), uint32_t(-1));
}

TEST_F(PeImage, SectionOfSkipsSectionsWithoutRawData) {
    PeSpec s;
    s.sections = {{".bss", 0x1000, 0x1000, 0, 0}, {".text", 0x1000, 0x1000, 0x400, 0x200}};
    ASSERT_EQ(parse(make_pe(s)), 0);
    EXPECT_EQ(pe_section_of(pe_, 0x1800, ctx()), 1u);
    EXPECT_EQ(pe_section_of(pe_, 0x5000, ctx()), uint32_t(-1));
    EXPECT_EQ(pe_section_of(nullptr, 0x1800, ctx()), uint32_t(-2));
}

TEST_F(PeImage, LastSectionReachingTheEndIsNoOverlay) {
    PeSpec s;
    s.sections = {{".text", 0x1000, 0x200, 0x400, 0x200}, {".rsrc", 0x2000, 0x200, 0x600, 0x200}};
    Bytes b = make_pe(s);
    ASSERT_EQ(b.size(), 0x800u);
    ASSERT_EQ(parse(b), 0);
    EXPECT_EQ(pe_->overlay, 0x600u);
    // Where the file's end is not known, no section can reach it.
    pe_info_t* unsized = nullptr;
    ASSERT_EQ(pe_parse(&unsized, mem_file(b), 0, false, ctx()), 0);
    EXPECT_EQ(unsized->overlay, 0x800u);
    EXPECT_FALSE(unsized->size_known);
    pe_free(unsized, ctx());
}

TEST_F(PeImage, SectionCountLimits) {
    PeSpec none;
    none.sections.clear();
    EXPECT_EQ(parse(make_pe(none)), -2);
    PeSpec many;
    many.sections.assign(129, PeSection{".s"});
    EXPECT_EQ(parse(make_pe(many)), -2);
    PeSpec most;
    most.sections.assign(128, PeSection{".s"});
    EXPECT_EQ(parse(make_pe(most)), 0);
}

TEST_F(PeImage, DosImagesAndTextFiles) {
    Bytes text = bytes_of(std::string(100, 'a'));
    ASSERT_EQ(parse(text), 0);
    // e_cblp 0x6161, e_cp 0x6161, min = max: (0x6161 - 1) * 512 + 0x6161.
    EXPECT_EQ(pe_->overlay, (0x6161u - 1) * 512 + 0x6161);
    EXPECT_EQ(pe_->section_count, 0u);

    Bytes dos(200, 0);
    dos[0] = 'M';
    dos[1] = 'Z';
    pe_put(dos, 2, 0x50, 2);   // bytes in the last page
    pe_put(dos, 4, 1, 2);      // pages
    pe_put(dos, 24, 0x1C, 2);  // relocations at 28, 9 of them: reach past 60
    pe_put(dos, 6, 9, 2);
    ASSERT_EQ(parse(dos), 0);
    EXPECT_EQ(pe_->overlay, 0x50u);

    pe_put(dos, 10, 5, 2);  // minimum allocation above the maximum (0)
    ASSERT_EQ(parse(dos), 0);
    EXPECT_EQ(pe_->overlay, 0u);
}

TEST_F(PeImage, UnreadableNewHeader) {
    Bytes mz(200, 0);
    mz[0] = 'M';
    mz[1] = 'Z';
    pe_put(mz, 2, 0x20, 2);
    pe_put(mz, 4, 2, 2);
    pe_put(mz, 24, 0x40, 2);
    pe_put(mz, 60, 0x10000, 4);  // past the end
    EXPECT_EQ(parse(mz), -2);
    pe_put(mz, 8, 2, 2);  // a DOS header size of 2 paragraphs: a DOS program
    ASSERT_EQ(parse(mz), 0);
    EXPECT_EQ(pe_->overlay, 512u + 0x20);

    PeSpec arm;
    arm.machine = 0x1C0;
    Bytes b = make_pe(arm);
    pe_put(b, 8, 0, 2);
    EXPECT_EQ(parse(b), -3);
}

TEST_F(PeImage, FailuresLeaveARecordToFree) {
    EXPECT_EQ(pe_parse(nullptr, mem_file(Bytes(10)), 10, true, ctx()), -1);
    EXPECT_EQ(parse(Bytes(10)), -2);  // no DOS header
    EXPECT_NE(pe_, nullptr);
    host().faults().fail_alloc_at = host().allocations() + 1;
    pe_info_t* none = nullptr;
    const Bytes image = make_pe(PeSpec{});
    EXPECT_EQ(pe_parse(&none, mem_file(image), image.size(), true, ctx()), PE_NO_MEMORY);
    EXPECT_EQ(none, nullptr);
    // Without memory for the work buffer or the section table: the want of
    // memory, not a file that is no image.
    for (uint64_t nth : {2, 3}) {
        host().faults().fail_alloc_at = host().allocations() + nth;
        EXPECT_EQ(pe_parse(&none, mem_file(image), image.size(), true, ctx()), PE_NO_MEMORY) << nth;
        pe_free(none, ctx());
        none = nullptr;
    }
    PeSpec s;
    s.min_size = 0x1000;
    s.sections = {{".text", 0x1000, 0x200, 0x400, 0x200}};
    const Bytes with_overlay = make_pe(s);
    EXPECT_EQ(pe_overlay_offset(mem_file(with_overlay), with_overlay.size(), true, ctx()), 0x600u);
    EXPECT_EQ(pe_overlay_offset(mem_file(Bytes(10)), 10, true, ctx()), 0u);
}

}  // namespace
}  // namespace ulmtest
