// The messaging layer both Outlook store families share, through the
// module: a member record names all its extraction needs, so members
// extract in any order, before, during and after a listing, as the frame
// allows (core/format.h).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "abi.h"
#include "core/handle.h"
#include "support/module_env.h"

namespace {

using Bytes = std::vector<uint8_t>;

class OutlookStores : public ulmtest::ModuleTest {
protected:
    Bytes extract_record(arc_handle_t* h, arc_member_t* m, int* rc) {
        ulmhost::HostFile* f = host().open_memory_out();
        *rc = api()->extract_to_file(h, m, f);
        Bytes out = *f->mem;
        host().close(f);
        return out;
    }
};

// Every file member of a store, listed on one handle and kept as a record
// of no handle, extracts on a second handle that has listed nothing, last
// member first, to the bytes the listing handle gave. The same records
// extract on the listing handle after its listing has ended.
TEST_F(OutlookStores, MembersExtractWithoutAListingInAnyOrder) {
    for (const char* store : {"pst/unicode-trees.pst", "pst/ansi-plain.pst", "ost/plain.ost", "ost/trees.ost"}) {
        SCOPED_TRACE(store);
        arc_handle_t* lister = open_path(ulmtest::fixture(store));
        ASSERT_NE(lister, nullptr);
        std::vector<arc_member_t> records;
        std::vector<Bytes> listed;
        int err = 0;
        for (arc_member_t* m = api()->first_member(lister, &err); m; m = api()->next_member(lister, &err)) {
            if (api()->get_member_info(m)->kind != ARCKIND_FILE) continue;
            int rc = -1;
            listed.push_back(extract_record(lister, m, &rc));
            ASSERT_EQ(rc, 0);
            arc_member_t copy;
            std::memcpy(&copy, m, sizeof copy);
            copy.owner = nullptr;
            records.push_back(copy);
        }
        ASSERT_EQ(err, 0);
        ASSERT_GT(records.size(), 2u);
        arc_handle_t* fresh = open_path(ulmtest::fixture(store));
        ASSERT_NE(fresh, nullptr);
        for (size_t i = records.size(); i-- > 0;) {
            SCOPED_TRACE(i);
            int rc = -1;
            EXPECT_EQ(extract_record(fresh, &records[i], &rc), listed[i]);
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(extract_record(lister, &records[i], &rc), listed[i]);
            EXPECT_EQ(rc, 0);
        }
        close(fresh);
        close(lister);
    }
}

}  // namespace
