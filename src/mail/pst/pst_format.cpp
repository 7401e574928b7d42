// The node database of a store with 512-byte pages as the layers above read
// it: the heap layer (mail/outlook/outlook_ltp.h) reads every heap inside its
// block, nothing inflated, best effort; the messaging layer
// (mail/outlook/outlook_store.h) lists IPM.Note and IPM.Post messages in the
// store's own text, and writes a member in steps of 4 KiB.
#include "mail/outlook/outlook_store.h"
#include "mail/pst/pst.h"

namespace {

pst_node_t* node_of(void* node) { return static_cast<pst_node_t*>(node); }
pst_store_t* store_of(void* store) { return static_cast<pst_store_t*>(store); }
const pst_store_t* store_of(const void* store) { return static_cast<const pst_store_t*>(store); }

// -- the heap layer's operations --------------------------------------------------------

int read_in_block(void* store, void* node, uint32_t block, uint64_t offset, uint64_t n, uint8_t* out) {
    return pst_node_read_in_block(node_of(node), out, block, offset, n, store_of(store));
}

uint32_t block_count(const void* node) { return static_cast<const pst_node_t*>(node)->block_count; }

int sub_open(void* store, void* node, uint32_t nid, void** out) {
    pst_node_t* sub = pst_subnode_open(node_of(node), nid, store_of(store));
    *out = sub;
    return sub ? ARCERR_OK : ARCERR_BAD_FORMAT;
}

void sub_free(void* store, void* node) { pst_node_free(node_of(node), store_of(store)); }

void sizes(const void* node, uint64_t* stored, uint64_t* inflated) {
    *stored = *inflated = static_cast<const pst_node_t*>(node)->size;
}

int read_data(void* store, void* node, uint8_t* out, uint64_t n, uint64_t* count) {
    const int rc = pst_node_read(node_of(node), out, 0, n, store_of(store));
    *count = rc == ARCERR_OK ? n : 0;
    return rc;
}

constexpr outlook_node_ops_t kNodeOps = {read_in_block, block_count, sub_open, sub_free, sizes, read_data};

// -- the messaging layer's operations ---------------------------------------------------

int open(host_file_t* file, host_ctx_t* ctx, uint32_t*, void** out) {
    pst_store_t* s = nullptr;
    const int rc = pst_read_header(&s, file, ctx);
    *out = s;
    return rc;
}

void close(void* store) { pst_free_store(store_of(store)); }
outlook_ltp_t* ltp(void* store) { return &store_of(store)->ltp; }
uint64_t damaged(const void* store) { return store_of(store)->damaged; }
bool unicode(const void* store) { return store_of(store)->unicode; }
int walk_start(void* store, uint64_t nid) { return pst_walk_start(store_of(store), nid); }
uint64_t walk_next(void* store) { return pst_nbt_next(store_of(store)); }

int node_open(void* store, uint64_t nid, void** out) {
    pst_node_t* node = nullptr;
    const int rc = pst_node_open(&node, nid, store_of(store));
    *out = node;
    return rc;
}

int parent(void* store, uint64_t nid, uint64_t* out) {
    *out = 0;
    return pst_nbt_lookup(store_of(store), nid, nullptr, nullptr, out);
}

// Nothing is compressed: a value needs as many bytes in its blocks.
int value_held(void* store, void* node, uint32_t nid, uint64_t size) {
    pst_node_t* sub = pst_subnode_open(node_of(node), nid, store_of(store));
    if (!sub) return ARCERR_BAD_FORMAT;
    uint64_t held = 0;
    for (uint32_t i = 0; i < sub->block_count; ++i) held += sub->blocks[i].cb;
    pst_node_free(sub, store_of(store));
    return size <= held ? ARCERR_OK : ARCERR_BAD_FORMAT;
}

// 4 KiB at a time, read across blocks into scratch; *at is the offset.
int data_next(void* store, void* node, uint64_t size, uint64_t* at, uint8_t* scratch, const uint8_t** p, uint64_t* n,
              bool* last, bool* done) {
    *done = *at >= size;
    if (*done) return ARCERR_OK;
    *n = size - *at < kOutlookStep ? size - *at : kOutlookStep;
    const int rc = pst_node_read(node_of(node), scratch, *at, *n, store_of(store));
    if (rc != ARCERR_OK) return rc;
    *p = scratch;
    *at += *n;
    *last = *at == size;
    return ARCERR_OK;
}

constexpr outlook_store_ops_t kStoreOps = {open,      close,     ltp,       damaged,    unicode,   walk_start,
                                           walk_next, node_open, parent,    value_held, data_next};

constexpr outlook_family_t kFamily = {&kStoreOps, {.best_effort = true, .notes_only = true, .path_names = true,
                                                   .name_max = 65535, .attach_word_max = 32, .write_in_steps = true}};

}  // namespace

outlook_ltp_t pst_ltp(pst_store_t* s) {
    return {&kNodeOps, s, s->ctx, {.best_effort = true, .variable_cells = true, .block_data = pst_block_data_max(s)}};
}

const arc_format_t arc_format_pst = outlook_format<&kFamily>;
