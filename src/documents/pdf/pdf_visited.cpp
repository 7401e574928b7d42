// The visited set of the walk: open addressing over keys + 1 (0 marks an
// empty slot), at most half full.
#include <cstring>

#include "documents/pdf/pdf_visited.h"

// Tells the walk which 64-bit keys it has already met. pdf_visit_key and pdf_listed_key build the
// keys, and bit 63 keeps the two kinds apart. pdf_visit creates the table at the first key, looks
// the key up through pdf_visited_has, then grows the table if needed and inserts.
struct pdf_visited_t {
    uint64_t* keys;  // key + 1; 0 = empty
    uint32_t cap;
    uint32_t count;
};

namespace {

// The mask gives a valid index only while cap is a power of two, which doubling from 256 keeps.
uint64_t slot_of(uint64_t key, uint32_t cap) { return (key * 0x9E3779B97F4A7C15ull >> 20) & (cap - 1); }

}  // namespace

uint64_t pdf_visit_key(pdf_xref_t* xref, pdf_ref_t ref, uint32_t purpose) {
    const pdf_xref_entry_t* xe = pdf_xref_entry(xref, ref.num);
    uint64_t gen = xe && xe->type == PDF_XREF_COMPRESSED ? 0 : ref.gen;
    // Purpose 2, object 5, generation 0 gives 0x0002000000050000.
    return uint64_t{purpose & 0xFF} << 48 | ref.num << 16 | gen;
}

namespace {

constexpr uint64_t kListed = uint64_t{1} << 63;
constexpr uint64_t kListedInObjstm = uint64_t{1} << 62;
// An object stream decodes to at most 256 MiB (pdf_whole_stream_cap): an
// offset in it takes 28 bits, the object's number the 31 above.
constexpr unsigned kObjstmOffsetBits = 28;

}  // namespace

uint64_t pdf_listed_key(const pdf_object_t* dict) {
    if (dict->in_objstm || (dict->v.cont && dict->v.cont->in_memory))
        return kListed | kListedInObjstm | dict->num << kObjstmOffsetBits |
               (dict->offset & ((uint64_t{1} << kObjstmOffsetBits) - 1));
    // Bit 62 stays clear here, so a file offset cannot match an equal offset inside an object
    // stream.
    return kListed | (dict->offset & (kListedInObjstm - 1));
}

bool pdf_visited_has(const pdf_visited_t* v, uint64_t key) {
    if (!v || !v->cap) return false;
    ++key;
    for (uint64_t s = slot_of(key, v->cap);; s = (s + 1) & (v->cap - 1)) {
        if (v->keys[s] == key) return true;
        if (!v->keys[s]) return false;
    }
}

int pdf_visit(pdf_visited_t** vp, uint64_t key, bool* seen, host_ctx_t* ctx) {
    *seen = false;
    if (!*vp) {
        *vp = static_cast<pdf_visited_t*>(host_calloc(1, sizeof(pdf_visited_t), ctx));
        if (!*vp) return ARCERR_NO_MEMORY;
    }
    pdf_visited_t* v = *vp;
    *seen = pdf_visited_has(v, key);
    if (*seen) return ARCERR_OK;
    // Added only after the lookup, since pdf_visited_has adds its own 1.
    ++key;
    // With 256 slots the 128th key still fits and the 129th doubles the table; the empty half is
    // what ends a probe for an absent key.
    if ((v->count + 1) * 2 > v->cap) {
        uint32_t cap = v->cap ? v->cap * 2 : 256;
        if (cap > (1u << 28)) return ARCERR_NO_MEMORY;
        auto* keys = static_cast<uint64_t*>(host_calloc(cap, sizeof(uint64_t), ctx));
        // The old table is still in place here, so the set stays usable.
        if (!keys) return ARCERR_NO_MEMORY;
        for (uint32_t i = 0; i < v->cap; ++i) {
            if (!v->keys[i]) continue;
            // Stored keys already include the 1.
            uint64_t s = slot_of(v->keys[i], cap);
            while (keys[s]) s = (s + 1) & (cap - 1);
            keys[s] = v->keys[i];
        }
        host_free(v->keys, ctx);
        v->keys = keys;
        v->cap = cap;
    }
    uint64_t s = slot_of(key, v->cap);
    while (v->keys[s]) s = (s + 1) & (v->cap - 1);
    v->keys[s] = key;
    ++v->count;
    return ARCERR_OK;
}

void pdf_visited_clear(pdf_visited_t* v) {
    if (v && v->keys) std::memset(v->keys, 0, sizeof(uint64_t) * v->cap);
    // Otherwise cleared keys would still count towards growth.
    if (v) v->count = 0;
}

void pdf_visited_free(pdf_visited_t** v, host_ctx_t* ctx) {
    if (!v || !*v) return;
    host_free((*v)->keys, ctx);
    host_free(*v, ctx);
    *v = nullptr;
}
