// The heap and context layer both Outlook store families share, over heaps
// built in memory: the same bytes read under the rules of each family, where
// the two readers take what they find differently (the stores' own fixtures,
// made by the Outlook builder and checked by readpst and pffexport, cover the
// layer over real node databases).
#include "mail/outlook/outlook_ltp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/direct_host.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A node of one heap block, lent to the layer as a node database would.
struct Heap {
    Bytes block;
};

int read_block(void*, void* node, uint32_t block, uint64_t offset, uint64_t n, uint8_t* out) {
    const Bytes& b = static_cast<Heap*>(node)->block;
    if (block != 0 || offset > b.size() || n > b.size() - offset) return ARCERR_BAD_FORMAT;
    if (n) std::memcpy(out, b.data() + offset, n);
    return ARCERR_OK;
}
uint32_t one_block(const void*) { return 1; }
int no_subnode(void*, void*, uint32_t, void** out) {
    *out = nullptr;
    return ARCERR_BAD_FORMAT;
}
void free_nothing(void*, void*) {}
void block_size(const void* node, uint64_t* stored, uint64_t* inflated) {
    *stored = *inflated = static_cast<const Heap*>(node)->block.size();
}
int no_data(void*, void*, uint8_t*, uint64_t, uint64_t* count) {
    *count = 0;
    return ARCERR_BAD_FORMAT;
}
constexpr outlook_node_ops_t kOps = {read_block, one_block, no_subnode, free_nothing, block_size, no_data};

void le(Bytes& b, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
constexpr uint32_t hid(uint32_t item) { return item << 5; }

// HNHDR (its root item 1), the items in order (item k is HID k << 5), then
// the page map.
Heap heap(uint8_t client, const std::vector<Bytes>& items) {
    Bytes b(8, 0);
    std::vector<uint64_t> ends{b.size()};
    for (const Bytes& it : items) {
        b.insert(b.end(), it.begin(), it.end());
        ends.push_back(b.size());
    }
    const uint64_t map = b.size();
    b[0] = static_cast<uint8_t>(map);
    b[1] = static_cast<uint8_t>(map >> 8);
    b[2] = 0xEC;
    b[3] = client;
    b[4] = static_cast<uint8_t>(hid(1));
    le(b, items.size(), 2);  // cAlloc
    le(b, 0, 2);             // cFree
    for (uint64_t e : ends) le(b, e, 2);
    return {b};
}

Bytes bth_header(uint8_t cb_key, uint8_t cb_ent, uint32_t root) {
    Bytes b{0xB5, cb_key, cb_ent, 0};
    le(b, root, 4);
    return b;
}

// A PC record: a key of cb_key bytes, the type, then the value (only its
// low half when cut, a record of 4 data bytes).
Bytes record(uint16_t id, uint16_t type, uint32_t value, int cb_key = 2, bool cut = false) {
    Bytes b;
    le(b, id, cb_key);
    le(b, type, 2);
    le(b, value, cut ? 2 : 4);
    return b;
}

struct Family {
    const char* name;
    outlook_ltp_rules_t rules;
};
// The 512-byte-page reader and the offline store's, by their rules alone.
const Family kFamilies[] = {
    {"best effort", {.best_effort = true, .variable_cells = true, .block_data = 8176}},
    {"strict", {.best_effort = false, .variable_cells = false, .block_data = 8176}},
};

class OutlookLtp : public ulmtest::DirectTest {
protected:
    outlook_ltp_t ltp(const Family& f) { return {&kOps, nullptr, &ctx_, f.rules}; }
};

constexpr uint16_t kCount = 0x3602, kName = 0x3001, kRowId = 0x67F2;

// A property context: what each reader makes of a BTH keyed wider than
// 2 or 4 bytes, and of records too short for {type, value}.
TEST_F(OutlookLtp, PropertyContextsTakeDamageByTheirRules) {
    struct Case {
        const char* what;
        Heap h;
        int open[2];          // best effort, strict
        int size_rc[2];       // of kCount
        uint64_t size[2];
    } cases[] = {
        {"a record as written", heap(0xBC, {bth_header(2, 6, hid(2)), record(kCount, OUTLOOK_PT_LONG, 7)}),
         {ARCERR_OK, ARCERR_OK}, {ARCERR_OK, ARCERR_OK}, {4, 4}},
        {"8-byte keys", heap(0xBC, {bth_header(8, 6, hid(2)), record(kCount, OUTLOOK_PT_LONG, 7, 8)}),
         {ARCERR_OK, ARCERR_BAD_FORMAT}, {ARCERR_OK, 0}, {4, 0}},
        {"4-byte records", heap(0xBC, {bth_header(2, 4, hid(2)), record(kCount, OUTLOOK_PT_LONG, 7, 2, true)}),
         {ARCERR_OK, ARCERR_OK}, {ARCERR_OK, ARCERR_BAD_FORMAT}, {0, 0}},
        {"a table's client signature", heap(0x7C, {bth_header(2, 6, hid(2)), record(kCount, OUTLOOK_PT_LONG, 7)}),
         {ARCERR_BAD_FORMAT, ARCERR_BAD_FORMAT}, {0, 0}, {0, 0}},
    };
    for (Case& c : cases) {
        for (int f = 0; f < 2; ++f) {
            SCOPED_TRACE(std::string(c.what) + ", " + kFamilies[f].name);
            outlook_ltp_t l = ltp(kFamilies[f]);
            outlook_pc_t* pc = nullptr;
            ASSERT_EQ(outlook_pc_open(&pc, &c.h, &l), c.open[f]);
            if (!pc) continue;
            uint64_t stored = 9, inflated = 9;
            EXPECT_EQ(outlook_pc_prop_size(pc, kCount, &stored, &inflated, &l), c.size_rc[f]);
            EXPECT_EQ(stored, c.size[f]);
            uint8_t v[4] = {};
            uint64_t got = 0;
            const int rc = outlook_pc_prop_read(pc, kCount, v, sizeof v, &got, &l);
            if (c.size[f]) {
                EXPECT_EQ(rc, ARCERR_OK);
                EXPECT_EQ(got, 4u);
                EXPECT_EQ(v[0], 7);
            } else {
                EXPECT_EQ(rc, ARCERR_BAD_FORMAT);
            }
            outlook_pc_free(pc, &l);
        }
    }
}

// A table context of two rows in the heap: a PidTagLtpRowId column and a
// text column whose cells name heap items. Where the readers part: a column
// the table lacks, and a variable-size cell.
TEST_F(OutlookLtp, TableContextsTakeDamageByTheirRules) {
    Bytes info{0x7C, 2};
    for (int i = 0; i < 4; ++i) le(info, 8, 2);  // rgib: 8-byte rows
    le(info, hid(2), 4);                        // hidRowIndex
    le(info, hid(4), 4);                        // hnidRows
    le(info, 0, 4);                             // hidIndex
    constexpr uint16_t kUnicode = 0x001F;
    const struct {
        uint16_t type, id, ib_data;
    } columns[] = {{OUTLOOK_PT_LONG, kRowId, 0}, {kUnicode, kName, 4}};
    for (const auto& c : columns) {
        le(info, c.type, 2);
        le(info, c.id, 2);
        le(info, c.ib_data, 2);
        le(info, 4, 1);  // cbData
        le(info, 0, 1);  // iBit
    }
    Bytes row_index;
    le(row_index, 0x11, 4);
    le(row_index, 0, 4);
    Bytes rows;
    for (uint32_t id : {0x11u, 0x22u}) {
        le(rows, id, 4);
        le(rows, hid(5), 4);
    }
    const Bytes text{'N', 0, 'a', 0};
    Heap h = heap(0x7C, {info, bth_header(4, 4, hid(3)), row_index, rows, text});

    for (int f = 0; f < 2; ++f) {
        SCOPED_TRACE(kFamilies[f].name);
        const bool best = kFamilies[f].rules.best_effort;
        outlook_ltp_t l = ltp(kFamilies[f]);
        outlook_tc_t* tc = nullptr;
        ASSERT_EQ(outlook_tc_open(&tc, &h, &l), ARCERR_OK);
        EXPECT_EQ(tc->rows, 2u);
        uint8_t cell[8] = {};
        uint64_t got = 0, size = 0;
        ASSERT_EQ(outlook_tc_cell_read(tc, 1, kRowId, cell, sizeof cell, &got, &l), ARCERR_OK);
        EXPECT_EQ(got, 4u);
        EXPECT_EQ(cell[0], 0x22);
        // A column the table lacks: the first one, or damage.
        const int lacking = outlook_tc_cell_read(tc, 0, 0x1234, cell, sizeof cell, &got, &l);
        EXPECT_EQ(lacking, best ? ARCERR_OK : ARCERR_BAD_FORMAT);
        if (best) {
            EXPECT_EQ(cell[0], 0x11);
        }
        // A text cell names its heap item, or is not read at all.
        EXPECT_EQ(outlook_tc_cell_size(tc, 0, kName, &size, &l), best ? ARCERR_OK : ARCERR_UNSUPPORTED_SPECIAL);
        EXPECT_EQ(size, best ? text.size() : 0u);
        uint8_t value[4] = {};
        EXPECT_EQ(outlook_tc_cell_read(tc, 0, kName, value, sizeof value, &got, &l),
                  best ? ARCERR_OK : ARCERR_UNSUPPORTED_SPECIAL);
        if (best) {
            EXPECT_EQ(Bytes(value, value + 4), text);
        }
        outlook_tc_free(tc, &l);
    }
}

}  // namespace
