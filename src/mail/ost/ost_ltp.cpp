// The node database of an offline store as the heap and context layer
// (mail/outlook/outlook_ltp.h) reads it: a heap read runs on into the
// following blocks, sizes are counted inflated, and heaps are read strictly;
// a table cell of a variable-size type is OST_UNSUPPORTED, which skips its
// message or attachment.
#include "mail/ost/ost.h"

namespace {

// The data bytes of a block that a row matrix fills.
constexpr uint32_t kBlockData = 8176;

ost_node_t* node_of(void* node) { return static_cast<ost_node_t*>(node); }
ost_state_t* state_of(void* store) { return static_cast<ost_state_t*>(store); }

int read_on(void* store, void* node, uint32_t block, uint64_t offset, uint64_t n, uint8_t* out) {
    uint64_t copied = 0;
    return ost_node_read(node_of(node), block, out, offset, n, &copied, state_of(store));
}

uint32_t block_count(const void* node) { return static_cast<const ost_node_t*>(node)->block_count; }

int sub_open(void* store, void* node, uint32_t nid, void** out) {
    ost_node_t* sub = nullptr;
    const int rc = ost_subnode_open(node_of(node), &sub, nid, state_of(store));
    *out = sub;
    return rc;
}

void sub_free(void* store, void* node) { ost_node_free(node_of(node), state_of(store)); }

void sizes(const void* node, uint64_t* stored, uint64_t* inflated) {
    const auto* n = static_cast<const ost_node_t*>(node);
    *stored = n->size;
    *inflated = n->inflated;
}

int read_data(void* store, void* node, uint8_t* out, uint64_t n, uint64_t* count) {
    return ost_node_read(node_of(node), 0, out, 0, n, count, state_of(store));
}

constexpr outlook_node_ops_t kOps = {read_on, block_count, sub_open, sub_free, sizes, read_data};

}  // namespace

outlook_ltp_t ost_ltp(ost_state_t* s) {
    return {&kOps, s, s->ctx, {.best_effort = false, .variable_cells = false, .block_data = kBlockData}};
}
