// The type table: the rows the frame dispatches through agree with the list
// the module reports to the host, every filter bit belongs to one type, and
// every type docs/formats.md calls read has a reader.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/handle.h"
#include "core/type_filter.h"
#include "core/type_rows.h"
#include "support/module_env.h"

namespace ulmtest {
namespace {

class TypeRows : public ModuleTest {};

TEST_F(TypeRows, MatchTheTypeListTheModuleReports) {
    arc_type_desc_t* list = nullptr;
    ASSERT_EQ(api()->get_types(inst(), &list), 0);
    uint32_t i = 0;
    for (const arc_type_desc_t* d = list; d; d = d->next, ++i) {
        ASSERT_LT(i, ARC_TYPE_COUNT);
        const arc_type_row_t& r = arc_type_rows[i];
        EXPECT_EQ(d->type, r.id);
        EXPECT_EQ(std::string(d->name), r.name) << r.id;
        EXPECT_EQ(std::string(d->extensions), r.extensions) << r.id;
        EXPECT_EQ(arc_type_row(r.id), &r) << "id used twice: " << r.id;
        // A one-type list allows exactly that type's bit.
        arc_type_desc_t one = *d;
        one.next = nullptr;
        arc_type_filter_t f = {};
        ASSERT_EQ(arc_type_mask(&one, &f), 0);
        for (uint32_t w = 0; w < 6; ++w)
            EXPECT_EQ(f.w[w], w == r.bit.word ? r.bit.bit : 0u) << r.name << " word " << w;
    }
    EXPECT_EQ(i, ARC_TYPE_COUNT);
}

TEST_F(TypeRows, EveryFilterBitBelongsToOneType) {
    std::set<std::pair<int, uint32_t>> seen;
    for (const arc_type_row_t& r : arc_type_rows) {
        if (!r.bit.bit) continue;
        EXPECT_EQ(r.bit.bit & (r.bit.bit - 1), 0u) << r.name << ": one bit";
        EXPECT_LT(r.bit.word, 6) << r.name;
        EXPECT_TRUE(seen.insert({r.bit.word, r.bit.bit}).second) << r.name << " shares its bit";
    }
}

TEST_F(TypeRows, TheTypesTheFormatsPageCallsReadHaveAReader) {
    for (uint32_t id : {ARCTYPE_ZIP, ARCTYPE_ZIP_SFX, ARCTYPE_JAR, ARCTYPE_CRX, ARCTYPE_7Z, ARCTYPE_7Z_SFX, ARCTYPE_XZ,
                        ARCTYPE_GZ, ARCTYPE_BZ2, ARCTYPE_MSCOMPRESS, ARCTYPE_TAR, ARCTYPE_CPIO, ARCTYPE_DEB,
                        ARCTYPE_RPM, ARCTYPE_SAPCAR, ARCTYPE_CAB, ARCTYPE_CAB_SFX, ARCTYPE_EMBEDDED, ARCTYPE_ARJ,
                        ARCTYPE_ARJ_SFX, ARCTYPE_LZH, ARCTYPE_LZH_SFX, ARCTYPE_ZOO, ARCTYPE_RAR, ARCTYPE_RAR_SFX,
                        ARCTYPE_ACE, ARCTYPE_ACE_SFX, ARCTYPE_ISO9660, ARCTYPE_WIM, ARCTYPE_CHM, ARCTYPE_MSI,
                        ARCTYPE_UUE, ARCTYPE_BASE64, ARCTYPE_BINHEX, ARCTYPE_MACBINARY, ARCTYPE_TNEF, ARCTYPE_PGP,
                        ARCTYPE_XAR, ARCTYPE_OFFICE_XML, ARCTYPE_XDP, ARCTYPE_AUTOIT, ARCTYPE_AUTOHOTKEY,
                        ARCTYPE_SMART_INSTALL, ARCTYPE_PYTHON_INSTALLER, ARCTYPE_SETUP_FACTORY, ARCTYPE_NSIS,
                        ARCTYPE_MIME, ARCTYPE_MBOX, ARCTYPE_MBOX_NETSCAPE, ARCTYPE_MBOX_EUDORA, ARCTYPE_MBOX_IMAP,
                        ARCTYPE_PEGASUS, ARCTYPE_SQUID, ARCTYPE_HFS, ARCTYPE_DMG, ARCTYPE_PST, ARCTYPE_OST,
                        ARCTYPE_PDF, ARCTYPE_INNO}) {
        const arc_format_t* ops = arc_format_for(id);
        ASSERT_NE(ops, nullptr) << arc_type_row(id)->name;
        EXPECT_NE(ops->extract, nullptr) << arc_type_row(id)->name;
    }
}

// A type whose reader has not landed answers "none" through the operation
// table: opened by force it lists nothing, reports no error, and its
// extraction answers "unsupported type". Program types run their resource
// and section passes first, which find nothing in bytes that are no program.
TEST_F(TypeRows, TypesWithoutAReaderAnswerNone) {
    const std::vector<uint8_t> text = {'n', 'o', ' ', 'c', 'o', 'n', 't', 'a', 'i', 'n', 'e', 'r', '\n'};
    for (const arc_type_row_t& r : arc_type_rows) {
        if (r.ops) continue;
        int err = -1;
        arc_handle_t* h = open_bytes(text, r.id, &err);
        ASSERT_NE(h, nullptr) << r.name;
        EXPECT_EQ(err, 0) << r.name;
        int end = -1;
        EXPECT_TRUE(list(h, &end).empty()) << r.name;
        EXPECT_EQ(end, 0) << r.name;
        h->member->kind = ARCKIND_FILE;
        ulmhost::HostFile* out = host().open_memory_out();
        EXPECT_EQ(api()->extract_to_file(h, h->member, out), ARCERR_UNSUPPORTED_TYPE) << r.name;
        host().close(out);
        close(h);
    }
}

}  // namespace
}  // namespace ulmtest
