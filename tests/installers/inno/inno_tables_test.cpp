// The version strings and the record layouts they select.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "installers/inno/inno_layouts.h"
#include "installers/inno/inno_records.h"
#include "installers/inno/inno_version_table.h"
#include "installers/inno/inno_versions.h"

namespace {

uint32_t version_of(const std::string& text) {
    uint8_t buf[64] = {};
    std::memcpy(buf, text.data(), std::min<size_t>(text.size(), 64));
    return inno_version_from_string(buf);
}

TEST(InnoVersions, StringsGiveTheirIndex) {
    struct Case {
        const char* text;
        uint32_t index;
    } cases[] = {
        {"Inno Setup Setup Data (5.5.7) (u)", 111},
        {"Inno Setup Setup Data (5.5.7)", 110},
        {"Inno Setup Setup Data (6.0.0)", 2},
        {"Inno Setup Setup Data (6.0.0) (u)", 112},
        {"Inno Setup Setup Data (6.7.0)", 124},
        {"Inno Setup Setup Data (6.6.2)", 1},
        {"Inno Setup Setup Data (6.8.0)", 1},
        {"Inno Setup Setup Data (6.4.0)", 2},
        {"Inno Setup Setup Data (1.3.21)", 2},
        {"Inno Setup Setup Data (2.0.18)", 3},
        {"Inno Setup Setup Data (3.0.6.1)", 12},
        {"Inno Setup Setup Data (3.0.6)", 10},
        {"My Inno Setup Extensions Setup Data (3.0.4)", 8},
        {"Inno Setup Setup Data (5.5.0)", 104},
        {"Inno Setup Setup Data (5.5.3)", 104},
        {"Inno Setup Setup Data (5.5.3) (u)", 106},
        {"Inno Setup Setup Data (5.1.14)", 65},
        {"Inno Setup Setup Data (5.3.11) (u)", 94},
        {"Inno Setup Setup Data (5.4.2)", 99},
        {"Inno Setup Setup Data (6.3.0) (u)", 116},
        {"Inno Setup Setup Data (6.5.2)", 121},
        {"Inno Setup Setup Data 5.5.7", 0},
        {"Inno Setup Setup Dat (5.5.7)", 0},
        {"Some other text entirely", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(version_of(c.text), c.index) << c.text;
}

TEST(InnoVersions, MarkAfterTheFirstNulIsNotSeen) {
    uint8_t buf[64] = {};
    std::memcpy(buf, "Inno Setup Setup Data (5.5.7)", 29);
    std::memcpy(buf + 40, "(u)", 3);
    EXPECT_EQ(inno_version_from_string(buf), 110u);
}

TEST(InnoVersions, UnicodeAndAmbiguous) {
    for (uint32_t i = 0; i <= 124; ++i) {
        int want;
        if (i < 72) want = 0;
        else if (i > 115) want = 1;
        else if (i <= 103) want = i % 2 == 0;
        else want = i == 106 || i == 107 || i == 109 || i == 111 || i == 112 || i == 115;
        EXPECT_EQ(inno_version_is_unicode(i), want) << i;
        int amb = i == 7 || i == 37 || i == 99 || i == 104 || i == 106 || i == 113 || i == 114;
        EXPECT_EQ(inno_version_is_ambiguous(i), amb) << i;
    }
}

struct Want {
    uint32_t s, a;
    uint64_t f;
};

Want layout(inno_layout_fn fn, uint32_t i, int* rc) {
    Want w{777, 777, 777};
    *rc = fn(i, &w.s, &w.a, &w.f);
    return w;
}

void expect_layout(inno_layout_fn fn, uint32_t i, Want want, const char* what) {
    int rc;
    Want got = layout(fn, i, &rc);
    EXPECT_EQ(rc, 0) << what << " " << i;
    EXPECT_EQ(got.s, want.s) << what << " " << i;
    EXPECT_EQ(got.a, want.a) << what << " " << i;
    EXPECT_EQ(got.f, want.f) << what << " " << i;
}

// The version table names each version string once: every number a row
// claims, with the marks the row accepts, comes back as that row's index.
// A row added for a new release that overlaps another fails here.
TEST(InnoVersionTable, EveryRowsStringsGiveItsIndex) {
    for (uint32_t i = 0; i <= INNO_VERSION_MAX; ++i) {
        const inno_version_row_t* r = inno_version_row(i);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(r->index, i);
        if (!r->first) continue;
        for (uint32_t n = r->first; n <= r->last; ++n) {
            const uint32_t patch = n % 100;
            std::string v = std::to_string(n / 1000) + "." + std::to_string(n / 100 % 10) + "." +
                            (n == 3061 ? std::string("6.1") : std::to_string(patch));
            for (bool u : {false, true}) {
                const bool accepted = r->mark == INNO_MARK_ANY || (r->mark == INNO_MARK_WITH) == u;
                if (!accepted) continue;
                EXPECT_EQ(version_of("Inno Setup Setup Data (" + v + ")" + (u ? " (u)" : "")), i) << v << u;
            }
        }
    }
    EXPECT_EQ(inno_version_row(INNO_VERSION_MAX + 1), nullptr);
}

TEST(InnoLayouts, EveryKindRefusesIndicesWithoutLayout) {
    for (uint32_t kind = INNO_KIND_LANGUAGE; kind <= INNO_KIND_LAST; ++kind) {
        for (uint32_t i : {0u, 1u, 2u, 113u, 114u, 125u}) {
            int rc;
            Want w = layout(inno_layout_of_kind(kind), i, &rc);
            EXPECT_EQ(rc, 3) << kind << " " << i;
            EXPECT_EQ(w.s, 777u);
        }
    }
    for (uint32_t i : {0u, 1u, 2u, 113u, 114u}) expect_layout(inno_layout_k0, i, {0, 0, 0}, "k0");
    int rc;
    layout(inno_layout_k0, 125, &rc);
    EXPECT_EQ(rc, 3);
    EXPECT_EQ(inno_layout_k0(3, nullptr, nullptr, nullptr), 3);
    EXPECT_EQ(inno_layout_of_kind(INNO_KIND_LAST + 1), nullptr);
}

TEST(InnoLayouts, Boundaries) {
    int rc;
    layout(inno_layout_k2, 34, &rc);
    EXPECT_EQ(rc, 3);
    expect_layout(inno_layout_k2, 35, {2, 0, 4}, "k2");
    layout(inno_layout_k3, 24, &rc);
    EXPECT_EQ(rc, 3);
    expect_layout(inno_layout_k3, 25, {1, 0, 0}, "k3");
    expect_layout(inno_layout_k3, 71, {0, 1, 0}, "k3");
    for (uint32_t i : {103u, 104u, 105u, 108u, 110u}) expect_layout(inno_layout_k1, i, {6, 4, 25}, "k1");
    for (uint32_t i : {106u, 107u, 109u, 111u, 112u, 115u, 121u}) expect_layout(inno_layout_k1, i, {6, 4, 21}, "k1");
    expect_layout(inno_layout_k1, 122, {4, 4, 19}, "k1");
    expect_layout(inno_layout_k5, 123, {5, 0, 42}, "k5");
    expect_layout(inno_layout_k5, 124, {5, 0, 39}, "k5");
    expect_layout(inno_layout_k6, 123, {6, 0, 26}, "k6");
    expect_layout(inno_layout_k6, 124, {6, 0, 23}, "k6");
    expect_layout(inno_layout_k8, 119, {10, 0, 43}, "k8");
    expect_layout(inno_layout_k8, 120, {15, 1, 77}, "k8");
    expect_layout(inno_layout_k9, 121, {0, 0, 89}, "k9");
    expect_layout(inno_layout_k9, 124, {0, 0, 89}, "k9");
    expect_layout(inno_layout_k10, 112, {13, 0, 32}, "k10");
    expect_layout(inno_layout_k10, 115, {13, 0, 48}, "k10");
    layout(inno_layout_skipped, 119, &rc);
    EXPECT_EQ(rc, 3);
    expect_layout(inno_layout_skipped, 120, {3, 0, 0}, "skipped");
    layout(inno_layout_loader_ext, 119, &rc);
    EXPECT_EQ(rc, 3);
    expect_layout(inno_layout_loader_ext, 124, {0, 0, 49}, "loader");
}

TEST(InnoLayouts, SetupHeaderTable) {
    struct Case {
        uint32_t i;
        Want w;
    } cases[] = {
        {3, {20, 0, 137}},   {7, {21, 0, 137}},   {8, {21, 0, 138}},   {12, {23, 0, 138}},  {13, {23, 0, 150}},
        {37, {23, 0, 182}},  {38, {27, 0, 182}},  {51, {27, 0, 178}},  {66, {28, 0, 178}},  {67, {29, 0, 186}},
        {71, {24, 5, 186}},  {72, {24, 5, 154}},  {77, {24, 5, 188}},  {84, {24, 5, 160}},  {87, {25, 5, 192}},
        {89, {25, 5, 196}},  {90, {25, 5, 164}},  {99, {26, 4, 188}},  {101, {26, 4, 189}}, {102, {26, 4, 156}},
        {103, {27, 4, 193}}, {104, {27, 4, 192}}, {105, {27, 4, 193}}, {106, {27, 4, 160}}, {107, {27, 4, 161}},
        {109, {28, 4, 160}}, {110, {28, 4, 189}}, {111, {28, 4, 157}}, {112, {30, 4, 167}}, {115, {30, 4, 167}},
        {116, {32, 4, 166}}, {119, {33, 4, 177}}, {120, {34, 4, 133}}, {123, {34, 4, 150}}, {124, {39, 4, 162}},
    };
    for (const Case& c : cases) expect_layout(inno_layout_k0, c.i, c.w, "k0");
    // Every index 3..124 other than 113/114 has a nonzero header.
    for (uint32_t i = 3; i <= 124; ++i) {
        if (i == 113 || i == 114) continue;
        int rc;
        Want w = layout(inno_layout_k0, i, &rc);
        EXPECT_EQ(rc, 0) << i;
        EXPECT_GT(w.f, 100u) << i;
    }
}

}  // namespace
