/*
 * Builds the host's instance and manages lists of type descriptions. Creation copies the host
 * context, settles the scan and size defaults, then links one block of nodes filled from the type
 * table. Appended lists differ: each node is its own allocation, freed singly, and the ownership
 * check tells the block apart.
 */
#include "core/instance.h"

#include <cstring>

#include "core/type_rows.h"

namespace {

void copy_cut(char (&dst)[50], const char* src) {
    if (!src) return;
    std::strncpy(dst, src, sizeof dst - 1);  // the node is zeroed: the terminator is there
}

}  // namespace

// err is written only on failure, so the caller must preset it to recognise success.
arc_instance_t* arc_instance_create(host_ctx_t* ctx, int* err, const arc_instance_opts_t* opts) {
    auto* inst = static_cast<arc_instance_t*>(host_calloc(1, sizeof(arc_instance_t), ctx));
    if (!inst) {
        if (err) *err = ARCERR_NO_MEMORY;
        return nullptr;
    }
    inst->ctx = *ctx;
    inst->embedded_mode = 0;
    inst->embedded_limit = ARC_EMBEDDED_DEFAULT_LIMIT;
    inst->size_limit = 0;
    if (opts && opts->version == 1) {
        inst->size_limit = opts->size_limit;
        if (opts->scan_present) {
            // Any other mode keeps the defaults set above; scan_limit counts only with mode 1.
            if (opts->scan_mode == 1) {
                inst->embedded_mode = 1;
                inst->embedded_limit = opts->scan_limit;
            } else if (opts->scan_mode == -1) {
                inst->embedded_mode = -1;
                inst->embedded_limit = 0;
            }
        }
    }
    auto* nodes = static_cast<arc_type_desc_t*>(host_calloc(ARC_TYPE_COUNT, sizeof(arc_type_desc_t), &inst->ctx));
    if (!nodes) {
        if (err) *err = ARCERR_NO_MEMORY;
        // The instance comes back despite the error, with types null, and the caller still has to
        // free it.
        return inst;
    }
    for (uint32_t i = 0; i < ARC_TYPE_COUNT; ++i) {
        nodes[i].type = arc_type_rows[i].id;
        copy_cut(nodes[i].name, arc_type_rows[i].name);
        copy_cut(nodes[i].extensions, arc_type_rows[i].extensions);
        if (i + 1 < ARC_TYPE_COUNT) nodes[i].next = &nodes[i + 1];
    }
    inst->types = nodes;
    return inst;
}

int arc_instance_free(host_ctx_t* ctx, arc_instance_t* inst) {
    if (!inst) return 0;
    // The nodes share one block, so this single free releases the whole list.
    if (inst->types) host_free(inst->types, ctx);
    host_free(inst, ctx);
    return 0;
}

int arc_get_types(arc_instance_t* inst, arc_type_desc_t** out) {
    *out = inst->types;
    return 0;
}

bool arc_instance_owns_list(const arc_instance_t* inst, const arc_type_desc_t* head) {
    if (!inst->types || !head) return false;
    // Any node of the block, not only its first: a host may hand in the
    // list from a node it walked to.
    const auto first = reinterpret_cast<uintptr_t>(inst->types);
    const auto at = reinterpret_cast<uintptr_t>(head);
    return at >= first && at < first + ARC_TYPE_COUNT * sizeof(arc_type_desc_t);
}

arc_type_list_status arc_type_list_append(host_ctx_t* ctx, const arc_type_desc_t* desc, arc_type_desc_t** head) {
    if (!ctx || !head || !desc) return TYPE_LIST_BAD_ARGS;
    auto* node = static_cast<arc_type_desc_t*>(host_calloc(1, sizeof(arc_type_desc_t), ctx));
    if (!node) return TYPE_LIST_NO_MEMORY;
    node->type = desc->type;
    // The last byte stays zero from host_calloc, so the name is terminated even if the source
    // fills its field.
    std::memcpy(node->name, desc->name, sizeof node->name - 1);
    std::memcpy(node->extensions, desc->extensions, sizeof node->extensions - 1);
    node->next = nullptr;
    // Holding the address of the link lets an empty list and a tail take the same store.
    arc_type_desc_t** link = head;
    while (*link) link = &(*link)->next;
    *link = node;
    return TYPE_LIST_OK;
}

void arc_type_list_free(host_ctx_t* ctx, arc_type_desc_t** head) {
    if (!ctx || !head) return;
    for (arc_type_desc_t* n = *head; n;) {
        // Must be read before the node is freed.
        arc_type_desc_t* next = n->next;
        host_free(n, ctx);
        n = next;
    }
    *head = nullptr;
}
