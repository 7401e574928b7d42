// Decode tables of the ACE decoder. The codes are not canonical in the usual
// sense: the encoder hands them out in the order an in-place quicksort by
// width leaves the symbols, so symbols of equal width take their codes in
// that order and this sort must be reproduced step for step.
#include <cstring>

#include "codecs/ace/ace_decoder.h"

namespace {

struct Pair {
    uint16_t symbol;
    uint16_t width;
};

constexpr uint32_t kMaxPairs = ACE_MAIN_SYMBOLS + 1;

void ace_swap_pair(Pair* p, int a, int b) {
    Pair t = p[a];
    p[a] = p[b];
    p[b] = t;
}

// Sorts pairs[low..high] by width, largest first. The recursion depth is
// bounded by the pair count (at most 285).
void ace_quicksort(Pair* p, int low, int high) {
    if (low >= high) return;
    const uint16_t pivot = p[high].width;
    int i = low, j = high;
    while (i < j) {
        while (i <= high && p[i].width > pivot) ++i;
        while (j >= low && p[j].width < pivot) --j;
        if (i <= j) {
            if (i != j) ace_swap_pair(p, i, j);
            ++i;
            --j;
        }
    }
    if (j > low) {
        if (j == low + 1) {
            if (p[low].width < p[j].width) ace_swap_pair(p, low, j);
        } else {
            ace_quicksort(p, low, j);
        }
    }
    if (i < high) {
        if (i == high - 1) {
            if (p[i].width < p[high].width) ace_swap_pair(p, i, high);
        } else {
            ace_quicksort(p, i, high);
        }
    }
}

}  // namespace

PumpStatus ace_make_table(uint16_t* table, uint32_t bits, uint16_t* widths, uint32_t count) {
    if (!table || !widths || bits == 0 || bits > ACE_TABLE_BITS || count == 0 || count > kMaxPairs)
        return PumpStatus::BadData;
    const uint32_t entries = 1u << bits;
    std::memset(table, 0, entries * sizeof(uint16_t));
    Pair pairs[kMaxPairs];
    for (uint32_t i = 0; i < count; ++i) pairs[i] = {static_cast<uint16_t>(i), widths[i]};
    ace_quicksort(pairs, 0, static_cast<int>(count) - 1);

    uint32_t used = 0;
    while (used < count && pairs[used].width != 0) ++used;
    if (used < 2) {
        // One symbol (or none): a one-bit code for the first, in every entry.
        widths[pairs[0].symbol] = 1;
        for (uint32_t e = 0; e < entries; ++e) table[e] = pairs[0].symbol;
        return PumpStatus::Ok;
    }
    uint32_t next = 0;
    for (uint32_t k = used; k-- > 0;) {
        const uint32_t w = pairs[k].width;
        if (w > bits) return PumpStatus::BadTable;
        const uint32_t span = 1u << (bits - w);
        if (span > entries - next) return PumpStatus::BadTable;
        for (uint32_t e = 0; e < span; ++e) table[next + e] = pairs[k].symbol;
        next += span;
    }
    return PumpStatus::Ok;
}
