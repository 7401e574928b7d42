// The text readers' listers go by their own offsets, and start a new listing
// both on `first` and when a step finds the file at 0 (the frame rewinds it
// there after its program passes): a listing begun again either way gives
// the same members from the first on, and the row's free releases what the
// lister made (the hand handle counts every allocation still live).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "abi.h"
#include "core/formats.h"
#include "support/bytes.h"
#include "support/module_env.h"
#include "support/hand_handle.h"

namespace {

struct StartCase {
    const char* fixture;
    const arc_format_t* row;
    uint32_t type;
};

const StartCase kStartCases[] = {
    {"mbox/classic.mbox", &arc_format_mbox, ARCTYPE_MBOX},
    {"mbox/html.mbox", &arc_format_mbox, ARCTYPE_MBOX},
    {"mbox/folder.pmm", &arc_format_pegasus, ARCTYPE_PEGASUS},
    {"uue/two.uue", &arc_format_uue, ARCTYPE_UUE},
    {"wordxml/word.xml", &arc_format_wordxml, ARCTYPE_OFFICE_XML},
    {"xdp/form.xdp", &arc_format_xdp, ARCTYPE_XDP},
    {"pdf/members.pdf", &arc_format_pdf, ARCTYPE_PDF},
    {"pdf/members-objstm.pdf", &arc_format_pdf, ARCTYPE_PDF},
};

// Drives one row as the frame does: before each step the member is cleared
// (its per-member record kept), the file and the resume position stand where
// the previous step left the file.
class StartRig {
public:
    StartRig(const StartCase& c, const ulmtest::Bytes& bytes) : hh_(bytes, c.fixture), row_(*c.row) {
        hh_.h.type = c.type;
        if (row_.create) EXPECT_EQ(row_.create(&hh_.h), 0);
        if (row_.prestate_create) EXPECT_EQ(row_.prestate_create(&hh_.h, &hh_.m), 0);
    }
    ~StartRig() {
        if (row_.free) row_.free(&hh_.h);
        if (row_.prestate_free) row_.prestate_free(hh_.m.prestate, &hh_.h.ctx);
    }
    StartRig(const StartRig&) = delete;
    StartRig& operator=(const StartRig&) = delete;

    // One step with the file at file_at: the member's name and offset, or
    // "" when none came.
    std::string step(int first, int64_t file_at) {
        void* keep = hh_.m.prestate;
        hh_.clear_member(file_at);
        hh_.m.prestate = keep;
        hh_.status.position = static_cast<uint64_t>(file_at);
        if (row_.next_entry(&hh_.h, &hh_.m, first) != 1) return "";
        return std::string(hh_.m.name) + "@" + std::to_string(hh_.m.offset);
    }
    int64_t where() { return host_ftell(hh_.h.file, hh_.ctx()); }

    std::vector<std::string> walk(int first_step) {
        std::vector<std::string> got;
        int64_t at = 0;
        for (int first = first_step; got.size() < 64; first = 0) {
            std::string m = step(first, at);
            if (m.empty()) break;
            got.push_back(m);
            at = where();
            // A lister that left the file at 0 would start over at every step.
            EXPECT_NE(at, 0) << "after " << m;
        }
        return got;
    }

private:
    ulmtest::HandHandle hh_;
    const arc_format_t& row_;
};

TEST(ListingStart, FirstOrARewoundFileStartsTheListingOver) {
    for (const StartCase& c : kStartCases) {
        SCOPED_TRACE(c.fixture);
        StartRig rig(c, ulmtest::fixture_bytes(c.fixture));
        const std::vector<std::string> listed = rig.walk(1);
        ASSERT_GE(listed.size(), 2u);
        // Started again by the rewound file alone, after a whole listing.
        EXPECT_EQ(rig.walk(0), listed);
        // Started again by `first` in the middle of a listing.
        EXPECT_EQ(rig.step(1, 0), listed[0]);
        EXPECT_EQ(rig.step(0, rig.where()), listed[1]);
        EXPECT_EQ(rig.walk(1), listed);
    }
}

}  // namespace
