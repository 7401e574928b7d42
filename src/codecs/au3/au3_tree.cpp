// The adaptive prefix-code trees of "JB01" streams. A tree is rebuilt from
// its leaf weights by always joining the two lightest free nodes (on equal
// weights the lower index wins, so encoder and decoder agree exactly); a
// tree deeper than 16 is flattened by scaling the weights down and building
// again.
#include <cstring>

#include "codecs/au3/au3_decomp.h"

namespace {

constexpr uint32_t kMaxDepth = 16;

// One build pass; false when some leaf lies deeper than kMaxDepth.
bool build_once(au3_tree_t* t) {
    au3_node_t* nd = t->nodes;
    const uint32_t n = t->leaves;
    const uint32_t total = 2 * n - 1;
    for (uint32_t i = 0; i < n; ++i) nd[i].free = 1;
    for (uint32_t k = n; k < total; ++k) {
        uint32_t first = UINT32_MAX, second = UINT32_MAX;
        for (uint32_t i = 0; i < k; ++i) {
            if (!nd[i].free) continue;
            if (first == UINT32_MAX || nd[i].weight < nd[first].weight) {
                second = first;
                first = i;
            } else if (second == UINT32_MAX || nd[i].weight < nd[second].weight) {
                second = i;
            }
        }
        // k - n + 2 free nodes exist before node k, so both are found.
        nd[k].weight = nd[first].weight + nd[second].weight;
        nd[k].left = static_cast<uint16_t>(first);
        nd[k].right = static_cast<uint16_t>(second);
        nd[k].free = 1;
        nd[k].parent = static_cast<uint16_t>(k);
        nd[first].free = nd[second].free = 0;
        nd[first].parent = nd[second].parent = static_cast<uint16_t>(k);
    }
    const uint32_t root = total - 1;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t depth = 0;
        // Parents always have higher indices, so the walk ends at the root.
        for (uint32_t x = i; x != root; x = nd[x].parent)
            if (++depth > kMaxDepth) return false;
    }
    return true;
}

}  // namespace

PumpStatus au3_decomp_update_tree(au3_tree_t* t, int halve) {
    if (!t || !t->nodes || t->leaves < 2) return PumpStatus::Misuse;
    au3_node_t* nd = t->nodes;
    while (!build_once(t)) {
        bool all_one = true;
        for (uint32_t i = 0; i < t->leaves; ++i) all_one = all_one && nd[i].weight == 1;
        if (all_one) return PumpStatus::BadTable;
        for (uint32_t i = 0; i < t->leaves; ++i) nd[i].weight = (nd[i].weight >> 2) + 1;
    }
    if (halve)
        for (uint32_t i = 0; i < t->leaves; ++i) nd[i].weight = (nd[i].weight >> 1) + 1;
    return PumpStatus::Ok;
}
