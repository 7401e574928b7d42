#include "util/sort_items.h"

#include <cstring>

namespace {

struct Sorter {
    uint8_t* base;
    uint64_t size;
    sort_cmp_fn cmp;
    void* arg;
    host_ctx_t* ctx;
    uint8_t* pivot;  // a copy of the pivot element
    uint8_t* tmp;    // room for one element while swapping

    uint8_t* at(int64_t k) const { return base + static_cast<uint64_t>(k) * size; }

    void swap(int64_t a, int64_t b) const {
        std::memcpy(tmp, at(a), size);
        std::memcpy(at(a), at(b), size);
        std::memcpy(at(b), tmp, size);
    }

    // Partitions around a copy of the last element, then sorts the smaller
    // part by recursion and the larger in this loop, so the depth stays
    // below log2 of the count whatever the input order.
    void sort(int64_t lo, int64_t hi) const {
        while (lo < hi) {
            std::memcpy(pivot, at(hi), size);
            int64_t i = lo, j = hi;
            while (i <= j) {
                while (i <= j && cmp(at(i), pivot, arg, ctx) < 0) ++i;
                while (i <= j && cmp(at(j), pivot, arg, ctx) > 0) --j;
                if (i <= j) {
                    if (i != j) swap(i, j);
                    ++i;
                    --j;
                }
            }
            // [lo, j] sorts at or before the pivot, [i, hi] at or after it;
            // both are shorter than [lo, hi] for any consistent comparator.
            // One that is not could leave a side whole, so each side is cut
            // by one to keep the sort finite.
            if (j >= hi) j = hi - 1;
            if (i <= lo) i = lo + 1;
            if (j - lo < hi - i) {
                sort(lo, j);
                lo = i;
            } else {
                sort(i, hi);
                hi = j;
            }
        }
    }
};

}  // namespace

int sort_items_range(void* base, uint64_t elem_size, uint32_t low, uint32_t high, sort_cmp_fn cmp, void* arg,
                     host_ctx_t* ctx) {
    if (!base || !cmp || !ctx) return 1;
    if (high <= low || !elem_size) return 0;
    if (elem_size > UINT64_MAX / 2) return 2;
    auto* scratch = static_cast<uint8_t*>(host_malloc(elem_size * 2, ctx));
    if (!scratch) return 2;
    Sorter s{static_cast<uint8_t*>(base), elem_size, cmp, arg, ctx, scratch, scratch + elem_size};
    s.sort(low, high);
    host_free(scratch, ctx);
    return 0;
}

int sort_items(void* base, uint32_t count, uint64_t elem_size, sort_cmp_fn cmp, void* arg, host_ctx_t* ctx) {
    if (!base || !cmp || !ctx) return 1;
    if (count < 2) return 0;
    return sort_items_range(base, elem_size, 0, count - 1, cmp, arg, ctx);
}
