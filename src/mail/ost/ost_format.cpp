// The node database of an offline store as the layers above read it: the
// heap layer (mail/outlook/outlook_ltp.h) reads on into the following
// blocks, counts sizes inflated and reads strictly (a table cell of a
// variable-size type is ARCERR_UNSUPPORTED_SPECIAL, which skips its message or
// attachment); the messaging layer (mail/outlook/outlook_store.h) lists every
// message in UTF-16LE, and writes a member at once, or block by block from
// a subnode.
#include "mail/ost/ost.h"
#include "mail/outlook/outlook_store.h"

namespace {

// The data bytes of a block that a row matrix fills.
constexpr uint32_t kBlockData = 8176;

ost_node_t* node_of(void* node) { return static_cast<ost_node_t*>(node); }
ost_state_t* state_of(void* store) { return static_cast<ost_state_t*>(store); }
const ost_state_t* state_of(const void* store) { return static_cast<const ost_state_t*>(store); }

// -- the heap layer's operations --------------------------------------------------------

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

constexpr outlook_node_ops_t kNodeOps = {read_on, block_count, sub_open, sub_free, sizes, read_data};

// -- the messaging layer's operations ---------------------------------------------------

int open(host_file_t* file, host_ctx_t* ctx, uint32_t* words, void** out) {
    *out = nullptr;
    ost_state_t* s = ost_state_create(file, ctx);
    if (!s) return ARCERR_NO_MEMORY;
    s->failed = words;
    const int rc = ost_open_store(s);
    if (rc != ARCERR_OK) {
        ost_state_free(s);
        return rc;
    }
    *out = s;
    return ARCERR_OK;
}

void close(void* store) { ost_state_free(state_of(store)); }
outlook_ltp_t* ltp(void* store) { return &state_of(store)->ltp; }
uint64_t damaged(const void* store) { return state_of(store)->damaged; }
bool unicode(const void*) { return true; }
int walk_start(void* store, uint64_t nid) { return ost_walk_start(state_of(store), nid); }
uint64_t walk_next(void* store) { return ost_nbt_next(state_of(store)); }

int node_open(void* store, uint64_t nid, void** out) {
    ost_node_t* node = nullptr;
    const int rc = ost_node_open(&node, static_cast<uint32_t>(nid), state_of(store));
    *out = node;
    return rc;
}

int parent(void* store, uint64_t nid, uint64_t* out) {
    uint32_t p = 0;
    const int rc = ost_nbt_lookup(state_of(store), static_cast<uint32_t>(nid), nullptr, nullptr, &p);
    *out = p;
    return rc;
}

// One block at a time, inflated whole in the node's cache; *at is the block.
int data_next(void* store, void* node, uint64_t, uint64_t* at, uint8_t*, const uint8_t** p, uint64_t* n, bool* last,
              bool* done) {
    ost_node_t* d = node_of(node);
    *done = *at >= d->block_count;
    if (*done) return ARCERR_OK;
    const auto i = static_cast<uint32_t>(*at);
    const int rc = ost_node_load_block(d, i, state_of(store));
    if (rc != ARCERR_OK) return rc;
    bbuf_t* b = d->blocks[i].bytes;
    *n = bbuf_size(b);
    *p = *n ? bbuf_ptr(b, 0, *n) : nullptr;
    *at = i + 1;
    *last = *at == d->block_count;
    return ARCERR_OK;
}

constexpr outlook_store_ops_t kStoreOps = {open,      close,     ltp,     damaged, unicode,  walk_start,
                                           walk_next, node_open, parent,  nullptr, data_next};

constexpr outlook_family_t kFamily = {&kStoreOps, {.best_effort = false, .notes_only = false, .path_names = false,
                                                   .name_max = UINT64_MAX, .attach_word_max = 8, .write_in_steps = false}};

}  // namespace

outlook_ltp_t ost_ltp(ost_state_t* s) {
    return {&kNodeOps, s, s->ctx, {.best_effort = false, .variable_cells = false, .block_data = kBlockData}};
}

const arc_format_t arc_format_ost = outlook_format<&kFamily>;
