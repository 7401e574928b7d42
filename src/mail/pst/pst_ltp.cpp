// The node database of a store with 512-byte pages as the heap and context
// layer (mail/outlook/outlook_ltp.h) reads it: every heap read stays inside
// its block, nothing is inflated, and heaps are read best effort.
#include "mail/pst/pst.h"

namespace {

pst_node_t* node_of(void* node) { return static_cast<pst_node_t*>(node); }
pst_store_t* store_of(void* store) { return static_cast<pst_store_t*>(store); }

int read_in_block(void* store, void* node, uint32_t block, uint64_t offset, uint64_t n, uint8_t* out) {
    const int rc = pst_node_read_in_block(node_of(node), out, block, offset, n, store_of(store));
    return rc == PST_BAD_ARGUMENT ? PST_BAD_FORMAT : rc;
}

uint32_t block_count(const void* node) { return static_cast<const pst_node_t*>(node)->block_count; }

int sub_open(void* store, void* node, uint32_t nid, void** out) {
    pst_node_t* sub = pst_subnode_open(node_of(node), nid, store_of(store));
    *out = sub;
    return sub ? PST_OK : PST_BAD_FORMAT;
}

void sub_free(void* store, void* node) { pst_node_free(node_of(node), store_of(store)); }

void sizes(const void* node, uint64_t* stored, uint64_t* inflated) {
    *stored = *inflated = static_cast<const pst_node_t*>(node)->size;
}

int read_data(void* store, void* node, uint8_t* out, uint64_t n, uint64_t* count) {
    const int rc = pst_node_read(node_of(node), out, 0, n, store_of(store));
    *count = rc == PST_OK ? n : 0;
    return rc;
}

constexpr outlook_node_ops_t kOps = {read_in_block, block_count, sub_open, sub_free, sizes, read_data};

}  // namespace

outlook_ltp_t pst_ltp(pst_store_t* s) {
    return {&kOps, s, s->ctx, {.best_effort = true, .variable_cells = true, .block_data = pst_block_data_max(s)}};
}
