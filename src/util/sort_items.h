// An in-place quicksort over fixed-size elements, with a comparator that is
// handed the caller's argument and the host context.
//
// Results: 0 ok, 1 a null base, comparator or ctx, 2 no memory.
//
// Nothing in the module calls it: it is a shared helper kept with its tests
// for readers that need it.
#pragma once

#include <cstdint>

#include "host/host_ctx.h"

// Negative, 0 or positive as element sorts before, with or after pivot.
typedef int (*sort_cmp_fn)(const void* element, const void* pivot, void* arg, host_ctx_t* ctx);

[[nodiscard]] int sort_items(void* base, uint32_t count, uint64_t elem_size, sort_cmp_fn cmp, void* arg,
                             host_ctx_t* ctx);
// Sorts the elements low to high (inclusive); nothing when high <= low.
[[nodiscard]] int sort_items_range(void* base, uint64_t elem_size, uint32_t low, uint32_t high, sort_cmp_fn cmp,
                                   void* arg, host_ctx_t* ctx);
