// A lister leaves the file behind each member it gives, where the next step
// resumes and never at 0 (which would start a new listing). A host that
// cannot place the file there fails the step with ARCERR_READ: the member is
// not given, since the listing could not go on from it.
#include <gtest/gtest.h>

#include "abi.h"
#include "core/formats.h"
#include "support/bytes.h"
#include "support/hand_handle.h"
#include "support/module_env.h"
#include "support/pe_builder.h"

namespace {

struct LeaveCase {
    const char* fixture;
    const arc_format_t* row;
    uint32_t type;
    bool behind_program = false;  // the fixture is the data a program carries
};

const LeaveCase kLeaveCases[] = {
    {"arj/m1.arj", &arc_format_arj, ARCTYPE_ARJ},
    {"lzh/l1_lh5.lzh", &arc_format_lzh, ARCTYPE_LZH},
    {"nsis/zlib.exe", &arc_format_nsis, ARCTYPE_NSIS},
    {"setupfactory/full.bin", &arc_format_setupfactory, ARCTYPE_SETUP_FACTORY, true},
    {"pyinstaller/pkg24.exe", &arc_format_pyinstaller, ARCTYPE_PYTHON_INSTALLER},
    {"pgp/armoured.asc", &arc_format_pgp, ARCTYPE_PGP},
    {"mbox/folder.pmm", &arc_format_pegasus, ARCTYPE_PEGASUS},
    {"mbox/classic.mbox", &arc_format_mbox, ARCTYPE_MBOX},
    {"mbox/html.mbox", &arc_format_mbox, ARCTYPE_MBOX},
    {"mime/nested.eml", &arc_format_mime, ARCTYPE_MIME},
    {"uue/two.uue", &arc_format_uue, ARCTYPE_UUE},
    {"binhex/forks.hqx", &arc_format_binhex, ARCTYPE_BINHEX},
    {"macbinary/both-forks.bin", &arc_format_macbinary, ARCTYPE_MACBINARY},
    {"uue/data.b64", &arc_format_base64, ARCTYPE_BASE64},
    {"xz/blocks.xz", &arc_format_xz, ARCTYPE_XZ},
    {"chm/pages.chm", &arc_format_chm, ARCTYPE_CHM},
};

TEST(ListingLeave, AFileThatCannotBePlacedBehindTheMemberFailsTheStep) {
    for (const LeaveCase& c : kLeaveCases) {
        SCOPED_TRACE(c.fixture);
        ulmtest::Bytes bytes = ulmtest::fixture_bytes(c.fixture);
        if (c.behind_program) {
            ulmtest::PeSpec spec;
            spec.sections = {ulmtest::PeSection{".text", 0x1000, 0x200, 0x200, 0x200}};
            ulmtest::Bytes program = ulmtest::make_pe(spec);
            bytes.insert(bytes.begin(), program.begin(), program.end());
        }
        // The seeks of a first step: the lister's last one leaves the file.
        uint64_t seeks = 0;
        {
            ulmtest::RowHandle r(*c.row, c.type, bytes, c.fixture);
            const uint64_t before = r.host.seeks_;
            ASSERT_EQ(r.list(), 1);
            EXPECT_NE(host_ftell(r.h.file, r.ctx()), 0);
            seeks = r.host.seeks_ - before;
        }
        ulmtest::RowHandle r(*c.row, c.type, bytes, c.fixture);
        r.host.faults().fail_seek_at = r.host.seeks_ + seeks;
        EXPECT_EQ(r.list(), 0);
        EXPECT_EQ(r.status.last_error, ARCERR_READ);
    }
}

}  // namespace
