#include "installers/inno/inno_layouts.h"

#include <cstddef>

#include "installers/inno/inno_versions.h"

namespace {

// A run of indices [from, to] sharing one layout.
struct Span {
    uint8_t from, to;
    uint8_t strings, ansi;
    uint8_t fixed;
};

int answer(uint32_t s, uint32_t a, uint64_t f, uint32_t* strings, uint32_t* ansi, uint64_t* fixed) {
    *strings = s;
    *ansi = a;
    *fixed = f;
    return 0;
}

// Kinds 1 to 16: indices below 3, the two layout-less 6.0 indices and any
// index past the table are refused.
bool refused(uint32_t i) { return i < 3 || i > INNO_VERSION_MAX || i == 113 || i == 114; }

template <size_t N>
int from_spans(const Span (&spans)[N], uint32_t i, uint32_t* s, uint32_t* a, uint64_t* f) {
    if (!s || !a || !f || refused(i)) return 3;
    for (const Span& sp : spans)
        if (i >= sp.from && i <= sp.to) return answer(sp.strings, sp.ansi, sp.fixed, s, a, f);
    return 3;
}

// Setup header, indices 0..124.
constexpr Span kHeader[] = {
    {0, 2, 0, 0, 0},       {3, 3, 20, 0, 137},    {4, 6, 21, 0, 138},    {7, 7, 21, 0, 137},
    {8, 11, 21, 0, 138},   {12, 12, 23, 0, 138},  {13, 13, 23, 0, 150},  {14, 22, 23, 0, 151},
    {23, 24, 23, 0, 152},  {25, 29, 23, 0, 156},  {30, 32, 23, 0, 157},  {33, 33, 23, 0, 158},
    {34, 34, 23, 0, 170},  {35, 35, 23, 0, 174},  {36, 37, 23, 0, 182},  {38, 41, 27, 0, 182},
    {42, 45, 27, 0, 180},  {46, 50, 27, 0, 176},  {51, 63, 27, 0, 178},  {64, 66, 28, 0, 178},
    {67, 70, 29, 0, 186},
    {101, 101, 26, 4, 189}, {103, 103, 27, 4, 193}, {105, 105, 27, 4, 193},
    {104, 104, 27, 4, 192}, {106, 106, 27, 4, 160}, {107, 107, 27, 4, 161},
    {108, 108, 28, 4, 192}, {109, 109, 28, 4, 160}, {110, 110, 28, 4, 189},
    {111, 111, 28, 4, 157}, {112, 112, 30, 4, 167}, {113, 114, 0, 0, 0},
    {115, 115, 30, 4, 167}, {116, 116, 32, 4, 166}, {117, 117, 32, 4, 177},
    {118, 119, 33, 4, 177}, {120, 120, 34, 4, 133}, {121, 121, 34, 4, 141},
    {122, 122, 34, 4, 149}, {123, 123, 34, 4, 150}, {124, 124, 39, 4, 162},
};

// 71..102 alternate: odd indices are builds without "(u)", even with it;
// the 8-bit builds carry a 32-byte leading field the Unicode ones lack.
bool header_71_102(uint32_t i, uint32_t* s, uint32_t* a, uint64_t* f) {
    if (i < 71 || i > 102 || i == 101) return false;
    uint32_t strings, ansi, ansi_fixed;
    if (i <= 76) strings = 24, ansi = 5, ansi_fixed = 186;
    else if (i <= 82) strings = 24, ansi = 5, ansi_fixed = 188;
    else if (i <= 86) strings = 24, ansi = 5, ansi_fixed = 192;
    else if (i <= 88) strings = 25, ansi = 5, ansi_fixed = 192;
    else if (i <= 90) strings = 25, ansi = 5, ansi_fixed = 196;
    else strings = 26, ansi = 4, ansi_fixed = 188;
    bool unicode = (i % 2) == 0;
    answer(strings, ansi, unicode ? ansi_fixed - 32 : ansi_fixed, s, a, f);
    return true;
}

}  // namespace

int inno_layout_k0(uint32_t i, uint32_t* s, uint32_t* a, uint64_t* f) {
    if (!s || !a || !f || i > INNO_VERSION_MAX) return 3;
    if (header_71_102(i, s, a, f)) return 0;
    for (const Span& sp : kHeader)
        if (i >= sp.from && i <= sp.to) return answer(sp.strings, sp.ansi, sp.fixed, s, a, f);
    return 3;
}

int inno_layout_k1(uint32_t i, uint32_t* s, uint32_t* a, uint64_t* f) {
    if (!s || !a || !f || refused(i)) return 3;
    if (i >= 122) return answer(4, 4, 19, s, a, f);
    if (i >= 71) return answer(6, 4, inno_version_is_unicode(i) ? 21 : 25, s, a, f);
    static constexpr Span spans[] = {
        {3, 12, 5, 0, 24}, {13, 13, 7, 0, 24}, {14, 24, 10, 0, 24},
        {25, 35, 10, 0, 20}, {36, 68, 10, 0, 24}, {69, 70, 10, 0, 25},
    };
    return from_spans(spans, i, s, a, f);
}

int inno_layout_k2(uint32_t i, uint32_t* s, uint32_t* a, uint64_t* f) {
    static constexpr Span spans[] = {{35, 124, 2, 0, 4}};
    return from_spans(spans, i, s, a, f);
}

int inno_layout_k3(uint32_t i, uint32_t* s, uint32_t* a, uint64_t* f) {
    static constexpr Span spans[] = {{25, 70, 1, 0, 0}, {71, 124, 0, 1, 0}};
    return from_spans(spans, i, s, a, f);
}

int inno_layout_k4(uint32_t i, uint32_t* s, uint32_t* a, uint64_t* f) {
    static constexpr Span spans[] = {
        {3, 11, 2, 0, 25}, {12, 12, 3, 0, 25}, {13, 13, 3, 0, 29}, {14, 15, 4, 0, 29}, {16, 124, 4, 0, 30},
    };
    return from_spans(spans, i, s, a, f);
}

int inno_layout_k5(uint32_t i, uint32_t* s, uint32_t* a, uint64_t* f) {
    static constexpr Span spans[] = {
        {3, 11, 3, 0, 29}, {12, 12, 4, 0, 34}, {13, 13, 4, 0, 42}, {14, 123, 5, 0, 42}, {124, 124, 5, 0, 39},
    };
    return from_spans(spans, i, s, a, f);
}

int inno_layout_k6(uint32_t i, uint32_t* s, uint32_t* a, uint64_t* f) {
    static constexpr Span spans[] = {
        {3, 11, 4, 0, 21}, {12, 13, 5, 0, 26}, {14, 123, 6, 0, 26}, {124, 124, 6, 0, 23},
    };
    return from_spans(spans, i, s, a, f);
}

int inno_layout_k7(uint32_t i, uint32_t* s, uint32_t* a, uint64_t* f) {
    static constexpr Span spans[] = {
        {3, 11, 3, 0, 25}, {12, 13, 4, 0, 25}, {14, 23, 5, 0, 25}, {24, 24, 6, 0, 25}, {25, 124, 7, 0, 27},
    };
    return from_spans(spans, i, s, a, f);
}

int inno_layout_skipped(uint32_t i, uint32_t* s, uint32_t* a, uint64_t* f) {
    static constexpr Span spans[] = {{120, 124, 3, 0, 0}};
    return from_spans(spans, i, s, a, f);
}

int inno_layout_k8(uint32_t i, uint32_t* s, uint32_t* a, uint64_t* f) {
    static constexpr Span spans[] = {
        {3, 8, 5, 0, 36},   {9, 11, 5, 0, 37},    {12, 12, 6, 0, 37},    {13, 13, 6, 0, 41},
        {14, 24, 7, 0, 41}, {25, 70, 9, 0, 43},   {71, 119, 10, 0, 43},  {120, 123, 15, 1, 77},
        {124, 124, 15, 1, 80},
    };
    return from_spans(spans, i, s, a, f);
}

int inno_layout_k9(uint32_t i, uint32_t* s, uint32_t* a, uint64_t* f) {
    static constexpr Span spans[] = {
        {3, 12, 0, 0, 41},    {13, 13, 0, 0, 49},   {14, 33, 0, 0, 57},   {34, 63, 0, 0, 69},
        {64, 88, 0, 0, 70},   {89, 115, 0, 0, 74},  {116, 116, 0, 0, 75}, {117, 118, 0, 0, 87},
        {119, 120, 0, 0, 85}, {121, 124, 0, 0, 89},
    };
    return from_spans(spans, i, s, a, f);
}

int inno_layout_k10(uint32_t i, uint32_t* s, uint32_t* a, uint64_t* f) {
    static constexpr Span spans[] = {
        {3, 11, 8, 0, 32}, {12, 13, 9, 0, 32}, {14, 24, 10, 0, 32}, {25, 80, 12, 0, 32},
        {81, 112, 13, 0, 32}, {115, 124, 13, 0, 48},
    };
    return from_spans(spans, i, s, a, f);
}

int inno_layout_k11(uint32_t i, uint32_t* s, uint32_t* a, uint64_t* f) {
    static constexpr Span spans[] = {
        {3, 11, 6, 0, 21}, {12, 13, 7, 0, 21}, {14, 24, 8, 0, 21}, {25, 124, 10, 0, 21},
    };
    return from_spans(spans, i, s, a, f);
}

int inno_layout_k12(uint32_t i, uint32_t* s, uint32_t* a, uint64_t* f) {
    static constexpr Span spans[] = {
        {3, 11, 5, 0, 27}, {12, 13, 6, 0, 27}, {14, 23, 7, 0, 27}, {24, 24, 8, 0, 27}, {25, 124, 9, 0, 29},
    };
    return from_spans(spans, i, s, a, f);
}

int inno_layout_k13(uint32_t i, uint32_t* s, uint32_t* a, uint64_t* f) {
    static constexpr Span spans[] = {
        {3, 11, 3, 0, 21}, {12, 13, 4, 0, 21}, {14, 24, 5, 0, 21}, {25, 124, 7, 0, 21},
    };
    return from_spans(spans, i, s, a, f);
}

int inno_layout_k15(uint32_t i, uint32_t* s, uint32_t* a, uint64_t* f) {
    static constexpr Span spans[] = {
        {3, 11, 8, 0, 26}, {12, 13, 9, 0, 26}, {14, 24, 10, 0, 26}, {25, 60, 12, 0, 26},
        {61, 63, 12, 0, 27}, {64, 124, 13, 0, 27},
    };
    return from_spans(spans, i, s, a, f);
}

int inno_layout_loader_ext(uint32_t i, uint32_t* s, uint32_t* a, uint64_t* f) {
    static constexpr Span spans[] = {{120, 124, 0, 0, 49}};
    return from_spans(spans, i, s, a, f);
}

inno_layout_fn inno_layout_of_kind(uint32_t kind) {
    static constexpr inno_layout_fn kByKind[17] = {
        inno_layout_k0,  inno_layout_k1,  inno_layout_k2,  inno_layout_k3,  inno_layout_k4,  inno_layout_k5,
        inno_layout_k6,  inno_layout_k7,  inno_layout_k8,  inno_layout_k9,  inno_layout_k10, inno_layout_k11,
        inno_layout_k12, inno_layout_k13, inno_layout_k13, inno_layout_k15, inno_layout_k15,
    };
    return kind <= 16 ? kByKind[kind] : nullptr;
}
