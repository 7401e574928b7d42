/*
 * Implements four containers over host memory: a chained hash table, a free-list pool, a byte
 * buffer and an element vector. Table nodes and pool items are carved from blocks and recycled
 * through free lists, so their addresses stay fixed until the blocks are freed. Buffers and
 * vectors instead move to a new block when they grow, which invalidates pointers handed out
 * earlier. A buffer may start inside a pool item and leaves it for host memory once it outgrows
 * it, so the pool must outlive any buffer still using it.
 */
#include "util/xml/xml_containers.h"

#include <cstring>

namespace {

// A fixed permutation of the byte values for the table's 8-bit hashes: a
// shuffle made once at compile time, so keys spread without a visible pattern.
struct Permutation {
    // Each byte value occurs once, as the loop below only swaps entries. Indexing with a hash XOR
    // a key byte therefore stays within the table, and different hashes stay different after the
    // same byte.
    uint8_t p[256];
    constexpr Permutation() : p() {
        for (int i = 0; i < 256; ++i) p[i] = static_cast<uint8_t>(i);
        uint32_t s = 0x2545F491u;
        for (int i = 255; i > 0; --i) {
            s = s * 1103515245u + 12345u;
            int j = static_cast<int>((s >> 16) % static_cast<uint32_t>(i + 1));
            uint8_t t = p[i];
            p[i] = p[j];
            p[j] = t;
        }
    }
};
constexpr Permutation kP;

uint64_t bucket_of(const xml_htable_t* t, const char* key) {
    const auto* k = reinterpret_cast<const uint8_t*>(key);
    // Below 256 buckets one 8-bit hash can reach every bucket; larger tables need the two combined
    // further down.
    if (t->buckets < 256) {
        uint32_t h = 0;
        for (; *k; ++k) h = kP.p[h ^ *k];
        return h % t->buckets;
    }
    if (!*k) return 0;
    // The second hash starts one above the first and reads the same bytes, so the two never become
    // equal. Key "A" in 1024 buckets gives 65 * 256 + 66 = 16706, bucket 322. The combined value
    // stays below 65536, so more buckets than that spread keys no further.
    uint32_t h1 = k[0], h2 = (k[0] + 1u) & 0xFF;
    for (++k; *k; ++k) {
        h1 = kP.p[h1 ^ *k];
        h2 = kP.p[h2 ^ *k];
    }
    return (uint64_t{h1} * 256 + h2) % t->buckets;
}

// Takes a recycled node first, then an untouched one, and allocates a block only when both run
// out. A recycled node still carries its old next link, so the caller must set next as well as key
// and value.
xml_hnode_t* take_node(xml_htable_t* t, host_ctx_t* ctx) {
    if (t->free_list) {
        xml_hnode_t* n = t->free_list;
        t->free_list = n->next;
        return n;
    }
    if (!t->fresh_left) {
        // A block holds a quarter of the bucket count, but at least one node:
        // a small table must not hand out the first node of an empty block.
        auto** grown = static_cast<xml_hnode_t**>(
            host_realloc(t->blocks, (t->block_count + 1) * sizeof(void*), t->block_count * sizeof(void*), ctx));
        if (!grown) return nullptr;
        // Stored before the block is allocated, because the old array may be gone. If the block
        // then fails, block_count is unchanged and the table stays usable.
        t->blocks = grown;
        auto* block = static_cast<xml_hnode_t*>(host_calloc(t->nodes_per_block, sizeof(xml_hnode_t), ctx));
        if (!block) return nullptr;
        t->blocks[t->block_count++] = block;
        t->fresh = block;
        t->fresh_left = t->nodes_per_block;
    }
    --t->fresh_left;
    return t->fresh++;
}

// Does not free the key: the caller must have released an owned key first, because the pointer is
// dropped here.
void give_node(xml_htable_t* t, xml_hnode_t* n) {
    n->key = nullptr;
    n->value = nullptr;
    n->next = t->free_list;
    t->free_list = n;
}

void* answer(const xml_htable_t* t, xml_hnode_t* n) {
    // A slot address stays good while its entry exists, since growth reallocates only the array of
    // block pointers, not the nodes.
    return (t->flags & XML_HT_SLOT_ADDRESS) ? static_cast<void*>(&n->value) : n->value;
}

}  // namespace

xml_htable_t* xml_htable_create(uint64_t buckets, uint32_t flags, host_ctx_t* ctx) {
    if (!buckets || !ctx || buckets > (1u << 24)) return nullptr;
    auto* t = static_cast<xml_htable_t*>(host_calloc(1, sizeof(xml_htable_t), ctx));
    if (!t) return nullptr;
    t->bucket = static_cast<xml_hnode_t**>(host_calloc(buckets, sizeof(xml_hnode_t*), ctx));
    if (!t->bucket) {
        host_free(t, ctx);
        return nullptr;
    }
    t->buckets = buckets;
    t->flags = flags;
    // 100 buckets give 25 nodes per block; 1 to 3 buckets give one.
    t->nodes_per_block = buckets / 4 ? buckets / 4 : 1;
    return t;
}

// A null answer does not prove failure: it also comes back when the previous or newly stored value
// is null. On a match the table keeps the key pointer it already has, which matters with borrowed
// keys, as those must outlive their entry.
void* xml_htable_insert(xml_htable_t* t, const char* key, void* value, host_ctx_t* ctx) {
    if (!t || !key) return nullptr;
    const uint64_t b = bucket_of(t, key);
    for (xml_hnode_t* n = t->bucket[b]; n; n = n->next) {
        if (std::strcmp(n->key, key) != 0) continue;
        if (t->flags & XML_HT_SLOT_ADDRESS) return value;
        void* old = n->value;
        n->value = value;
        return old;
    }
    xml_hnode_t* n = take_node(t, ctx);
    if (!n) return nullptr;
    if (t->flags & XML_HT_BORROWED_KEYS) {
        n->key = const_cast<char*>(key);
    } else {
        n->key = host_strdup(key, ctx);
        if (!n->key) {
            give_node(t, n);
            return nullptr;
        }
    }
    n->value = (t->flags & XML_HT_SLOT_ADDRESS) ? nullptr : value;
    n->next = t->bucket[b];
    t->bucket[b] = n;
    t->cursor = n;
    return answer(t, n);
}

void* xml_htable_find(const xml_htable_t* t, const char* key) {
    if (!t || !key) return nullptr;
    for (xml_hnode_t* n = t->bucket[bucket_of(t, key)]; n; n = n->next)
        if (std::strcmp(n->key, key) == 0) return answer(t, n);
    return nullptr;
}

void* xml_htable_remove(xml_htable_t* t, const char* key, host_ctx_t* ctx) {
    if (!t || !key) return nullptr;
    // link addresses the pointer that leads to n, either the bucket head or the previous node's
    // next, so one assignment unlinks both cases.
    xml_hnode_t** link = &t->bucket[bucket_of(t, key)];
    for (xml_hnode_t* n = *link; n; link = &n->next, n = n->next) {
        if (std::strcmp(n->key, key) != 0) continue;
        *link = n->next;
        void* v = answer(t, n);
        // give_node clears the slot, so in this mode the answer is the stored value, not the
        // address that find would give.
        if (t->flags & XML_HT_SLOT_ADDRESS) v = n->value;  // the slot is about to be reused
        if (!(t->flags & XML_HT_BORROWED_KEYS)) host_free(n->key, ctx);
        if (t->cursor == n) t->cursor = nullptr;
        give_node(t, n);
        return v;
    }
    return nullptr;
}

// The flags argument and t->flags are separate sets whose numbers overlap, so they must not be
// mixed. The callback must not remove entries, because the walk reads n->next after it returns.
void xml_htable_destroy(xml_htable_t* t, xml_htable_fn fn, uint32_t flags, host_ctx_t* ctx) {
    if (!t) return;
    if (!(flags & XML_HT_STORAGE_ONLY)) {
        for (uint64_t b = 0; b < t->buckets; ++b) {
            for (xml_hnode_t* n = t->bucket[b]; n; n = n->next) {
                // Without a callback, owned keys are freed here. With one, a key is freed only
                // when the callback answers XML_HT_FREE_KEY; otherwise it is left to the callback.
                // Borrowed keys are not freed either way.
                bool free_key = !(t->flags & XML_HT_BORROWED_KEYS) && !fn;
                if (fn) {
                    void* user = (flags & XML_HT_TABLE_IS_USER) ? static_cast<void*>(t) : t->user;
                    if (fn(n->key, n->value, user, ctx) == XML_HT_FREE_KEY) free_key = !(t->flags & XML_HT_BORROWED_KEYS);
                }
                if (free_key) host_free(n->key, ctx);
            }
        }
    }
    // Must follow the walk, which still needs the chains, and leaves no bucket pointing into
    // blocks freed below.
    std::memset(t->bucket, 0, t->buckets * sizeof(xml_hnode_t*));
    const uint64_t keep = (flags & XML_HT_KEEP_EMPTY) && t->block_count ? 1 : 0;
    for (uint64_t i = keep; i < t->block_count; ++i) host_free(t->blocks[i], ctx);
    t->free_list = nullptr;
    t->cursor = nullptr;
    if (keep) {
        t->block_count = 1;
        t->fresh = t->blocks[0];
        t->fresh_left = t->nodes_per_block;
        // Cleared so that the kept block again hands out zeroed nodes, as a new one does.
        std::memset(t->fresh, 0, t->nodes_per_block * sizeof(xml_hnode_t));
        return;
    }
    if (flags & XML_HT_KEEP_EMPTY) {
        t->block_count = 0;
        t->fresh = nullptr;
        t->fresh_left = 0;
        return;
    }
    host_free(t->blocks, ctx);
    host_free(t->bucket, ctx);
    host_free(t, ctx);
}

// ---- item pool --------------------------------------------------------------

xml_pool_t* xml_pool_create(uint32_t item_size, uint32_t per_block, host_ctx_t* ctx) {
    // item_size and per_block are capped at 2^20 and 2^16, so a block can pass 4 GiB and its size
    // is computed in 64 bits.
    if (!per_block || item_size > (1u << 20) || per_block > (1u << 16)) return nullptr;
    auto* p = static_cast<xml_pool_t*>(host_calloc(1, sizeof(xml_pool_t), ctx));
    if (!p) return nullptr;
    // A free item stores the link to the next one in its own first bytes, so it needs room for a
    // pointer.
    if (item_size < 8) item_size = 8;
    // Rounds up to a multiple of 4: 13 becomes 16. The extra 8 bytes per block below hold the link
    // to the previous block.
    p->item_size = (item_size + 3) & ~3u;
    p->per_block = per_block;
    p->block_bytes = uint64_t{per_block} * p->item_size + 8;
    return p;
}

// Items do not come back zeroed: their first bytes held the free-list link, and a recycled item
// keeps the rest of its old content.
void* xml_pool_alloc(xml_pool_t* p, host_ctx_t* ctx) {
    if (!p) return nullptr;
    if (!p->free_list) {
        auto* block = static_cast<uint8_t*>(host_calloc(1, p->block_bytes, ctx));
        if (!block) return nullptr;
        std::memcpy(block, &p->blocks, sizeof(void*));
        p->blocks = block;
        ++p->block_count;
        p->total += p->per_block;
        // Items are threaded so that the block's first item comes out first.
        for (uint32_t i = p->per_block; i-- > 0;) {
            // Items of 12 bytes start at offsets 8, 20 and 32, not all multiples of 8, which is
            // why links are read and written through memcpy.
            uint8_t* item = block + 8 + uint64_t{i} * p->item_size;
            std::memcpy(item, &p->free_list, sizeof(void*));
            p->free_list = item;
        }
        p->free_count += p->per_block;
    }
    void* item = p->free_list;
    std::memcpy(&p->free_list, item, sizeof(void*));
    --p->free_count;
    return item;
}

void xml_pool_release(xml_pool_t* p, void* item) {
    // A release is ignored when all items are already free. Apart from that nothing is checked:
    // the item must come from this pool and be released once per allocation.
    if (!p || !item || p->free_count >= p->total) return;
    std::memcpy(item, &p->free_list, sizeof(void*));
    p->free_list = item;
    ++p->free_count;
}

void xml_pool_destroy(xml_pool_t* p, host_ctx_t* ctx) {
    if (!p) return;
    void* b = p->blocks;
    while (b) {
        void* next;
        // The link lies inside the block, so it must be read before the block is freed.
        std::memcpy(&next, b, sizeof(void*));
        host_free(b, ctx);
        b = next;
    }
    host_free(p, ctx);
}

// ---- string buffer ----------------------------------------------------------

int64_t xml_round_up(int64_t n, int32_t step) {
    if (step <= 0) step = 1;
    if (n <= 0) return step;
    // 13 with step 8 gives 20 / 8 * 8 = 16. The sum is 64-bit, so 32-bit sizes cannot overflow
    // before the limit check.
    const int64_t r = (n + step - 1) / step * step;
    return r > INT32_MAX ? -1 : r;
}

// Reports no failure: without memory the buffer is left empty with capacity 0, and a later append
// tries to allocate again.
void xml_sbuf_init(xml_sbuf_t* b, int32_t grow, int32_t initial, host_ctx_t* ctx) {
    std::memset(b, 0, sizeof *b);
    b->grow = grow > 0 ? grow : 1;
    if (initial > 0) {
        b->data = static_cast<char*>(host_calloc(1, static_cast<uint64_t>(initial), ctx));
        if (b->data) b->capacity = initial;
    }
}

void xml_sbuf_init_pooled(xml_sbuf_t* b, int32_t grow, int32_t initial, xml_pool_t* pool, host_ctx_t* ctx) {
    // The pool serves only when one item can hold the initial size; the capacity is then the whole
    // item, so 20 bytes asked from 64-byte items give 64.
    if (pool && pool->item_size >= static_cast<uint32_t>(initial > 0 ? initial : 0)) {
        std::memset(b, 0, sizeof *b);
        b->grow = grow > 0 ? grow : 1;
        b->data = static_cast<char*>(xml_pool_alloc(pool, ctx));
        if (b->data) {
            b->capacity = static_cast<int32_t>(pool->item_size);
            b->pooled = 1;
            b->pool = pool;
        }
        return;
    }
    xml_sbuf_init(b, grow, initial, ctx);
}

namespace {

// Makes room for `need` bytes in all; false without memory or past INT32_MAX.
bool sbuf_room(xml_sbuf_t* b, int64_t need, host_ctx_t* ctx) {
    // Capacity never shrinks here, and a request that already fits leaves the data pointer
    // unchanged.
    if (need <= b->capacity) return true;
    if (need >= INT32_MAX) return false;
    // Growth is at least by half, so a long value costs linear copying.
    int64_t want = need + 1;
    // Capacity 100, need 101 and grow 16: want rises from 102 to 150, and the new capacity is 160.
    if (want < int64_t{b->capacity} + b->capacity / 2) want = int64_t{b->capacity} + b->capacity / 2;
    int64_t cap = xml_round_up(want, b->grow);
    // Near the size limit growth by half may not fit, so the smallest sufficient size is tried
    // before giving up.
    if (cap < 0) cap = xml_round_up(need + 1, b->grow);
    if (cap < 0) return false;
    // The new block is obtained before the old one is given up, so a failure leaves the buffer
    // intact.
    auto* p = static_cast<char*>(host_calloc(1, static_cast<uint64_t>(cap), ctx));
    if (!p) return false;
    if (b->data && b->length) std::memcpy(p, b->data, static_cast<size_t>(b->length));
    if (b->pooled)
        xml_pool_release(b->pool, b->data);
    else
        host_free(b->data, ctx);
    b->data = p;
    b->capacity = static_cast<int32_t>(cap);
    // From now on the data is host memory and must not go back to the pool.
    b->pooled = 0;
    return true;
}

}  // namespace

char* xml_sbuf_append(xml_sbuf_t* b, const void* bytes, int64_t count, host_ctx_t* ctx) {
    if (!b || count < 0 || (count && !bytes)) return nullptr;
    const auto* src = static_cast<const char*>(bytes);
    int64_t inside = -1;
    if (b->data && src >= b->data && src < b->data + b->capacity) {
        // Kept as an offset because growth may free the block that src points into.
        inside = src - b->data;
        if (inside + count > b->length) return nullptr;
    }
    const int64_t len = int64_t{b->length} + count;
    if (len >= INT32_MAX) return nullptr;
    if (!sbuf_room(b, len, ctx)) return nullptr;
    if (inside >= 0) src = b->data + inside;  // the storage may have moved
    if (count) std::memmove(b->data + b->length, src, static_cast<size_t>(count));
    b->length = static_cast<int32_t>(len);
    return b->data;
}

char* xml_sbuf_append_byte(xml_sbuf_t* b, char c, host_ctx_t* ctx) {
    // Asks for one byte more than it writes, so a spare byte remains after the new one.
    if (!b || !sbuf_room(b, int64_t{b->length} + 2, ctx)) return nullptr;
    b->data[b->length++] = c;
    return b->data;
}

char* xml_sbuf_terminate(xml_sbuf_t* b, host_ctx_t* ctx) {
    if (!b || !sbuf_room(b, int64_t{b->length} + 2, ctx)) return nullptr;
    // The length stays the same, so the next append overwrites this NUL. Plain appends can fill
    // the capacity exactly, so content is not terminated until this is called.
    b->data[b->length] = 0;
    return b->data;
}

int xml_sbuf_set_length(xml_sbuf_t* b, int32_t length, host_ctx_t* ctx) {
    if (!b || length < 0) return 0;
    if (b->pooled) {
        // A pooled buffer is never moved here, so it cannot be lengthened past its item.
        if (length > b->capacity) return 0;
        b->length = length;
        return 1;
    }
    if (b->data && length != b->length) {
        // Capacity follows the length both ways: with grow 16, length 40 gives 48 and length 0
        // gives 16.
        const int64_t cap = xml_round_up(length, b->grow);
        if (cap < 0) return 0;
        if (cap != b->capacity) {
            void* p = host_realloc(b->data, static_cast<uint64_t>(cap), static_cast<uint64_t>(b->capacity), ctx);
            if (!p) return 0;
            b->data = static_cast<char*>(p);
            // Only the added capacity is zeroed. Bytes between the old length and the old capacity
            // keep what they held, and a longer length exposes them.
            if (cap > b->capacity) std::memset(b->data + b->capacity, 0, static_cast<size_t>(cap - b->capacity));
            b->capacity = static_cast<int32_t>(cap);
        }
    } else if (!b->data && length > 0) {
        return 0;
    }
    b->length = length;
    return 1;
}

void xml_sbuf_release(xml_sbuf_t* b, host_ctx_t* ctx) {
    if (!b) return;
    if (b->pooled)
        xml_pool_release(b->pool, b->data);
    else
        host_free(b->data, ctx);
    // grow is kept, so the buffer can be filled again, then from host memory.
    b->data = nullptr;
    b->capacity = 0;
    b->length = 0;
    b->pooled = 0;
}

// ---- vector -----------------------------------------------------------------

xml_vector_t* xml_vector_create(xml_vector_t** out, int32_t capacity, uint32_t elem_size, host_ctx_t* ctx) {
    if (out) *out = nullptr;
    if (!elem_size || capacity < 0) return nullptr;
    auto* v = static_cast<xml_vector_t*>(host_calloc(1, sizeof(xml_vector_t), ctx));
    if (!v) return nullptr;
    v->grow = 6;
    v->elem_size = elem_size;
    // Capacity 0 asks for the default of 6 elements.
    if (!xml_vector_realloc(v, capacity ? capacity : v->grow, ctx)) {
        host_free(v, ctx);
        return nullptr;
    }
    if (out) *out = v;
    return v;
}

// Frees only the element storage; whatever the elements point to remains the caller's.
void xml_vector_destroy(xml_vector_t* v, host_ctx_t* ctx) {
    if (!v) return;
    host_free(v->data, ctx);
    host_free(v, ctx);
}

int xml_vector_realloc(xml_vector_t* v, int32_t capacity, host_ctx_t* ctx) {
    if (!v || capacity < 0) return 0;
    const uint64_t bytes = uint64_t(capacity) * v->elem_size;
    if (bytes >= INT32_MAX) return 0;
    uint8_t* p = nullptr;
    // Capacity 0 is valid and leaves the vector without storage.
    if (capacity) {
        p = static_cast<uint8_t*>(host_calloc(1, bytes, ctx));
        if (!p) return 0;
    }
    // A smaller capacity drops the elements past it. Pointers from get and push are invalid after
    // success; on failure nothing has changed.
    const int32_t keep = v->count < capacity ? v->count : capacity;
    if (keep && v->data) std::memcpy(p, v->data, uint64_t(keep) * v->elem_size);
    host_free(v->data, ctx);
    v->data = p;
    v->capacity = capacity;
    v->count = keep;
    return 1;
}

// Sets the capacity and can lower count but never raises it; elements are added through push. A
// count of 10 gives capacity 12.
int xml_vector_resize(xml_vector_t* v, int32_t count, host_ctx_t* ctx) {
    if (!v || count < 0) return 0;
    if (count == 0) {
        v->count = 0;
        return v->capacity > v->grow ? xml_vector_realloc(v, v->grow, ctx) : 1;
    }
    const int64_t cap = xml_round_up(count, v->grow);
    if (cap < 0) return 0;
    if (cap != v->capacity && !xml_vector_realloc(v, static_cast<int32_t>(cap), ctx)) return 0;
    if (v->count > count) v->count = count;
    return 1;
}

void* xml_vector_get(const xml_vector_t* v, int32_t index) {
    if (!v || index < 0 || index >= v->count) return nullptr;
    return v->data + uint64_t(index) * v->elem_size;
}

// data must not point into this vector, since growth frees the old storage before the copy.
void* xml_vector_push(xml_vector_t* v, const void* data, host_ctx_t* ctx) {
    if (!v) return nullptr;
    if (v->count >= v->capacity) {
        if (v->count == INT32_MAX) return nullptr;
        // Growth is at least by half, so deep element stacks cost linear copying.
        int64_t want = int64_t{v->count} + 1;
        // A vector of 6 grows to 12 (9 rounded up), then to 18 and 30.
        if (want < int64_t{v->capacity} + v->capacity / 2) want = int64_t{v->capacity} + v->capacity / 2;
        int64_t cap = xml_round_up(want, v->grow);
        // When growth by half would pass the byte limit, only the next multiple of grow is tried.
        if (cap < 0 || uint64_t(cap) * v->elem_size >= INT32_MAX) cap = xml_round_up(int64_t{v->count} + 1, v->grow);
        if (cap < 0 || !xml_vector_realloc(v, static_cast<int32_t>(cap), ctx)) return nullptr;
    }
    uint8_t* slot = v->data + uint64_t(v->count) * v->elem_size;
    // With null data the slot keeps its bytes: zero if unused since allocation, otherwise those of
    // an element dropped by resize.
    if (data) std::memcpy(slot, data, v->elem_size);
    ++v->count;
    return slot;
}
