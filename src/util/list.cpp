/*
 * Implements both list kinds over nodes allocated from the host context. An insertion allocates
 * its node before it changes a link, so a failed allocation leaves the list as it was. For list_t,
 * link_last and link_before keep the end pointers and neighbours in step, and each caller adjusts
 * the count itself. The accessors answer null or 0 for a null argument, so a walk can run off the
 * end without a check.
 */
#include "util/list.h"

namespace {

enum : int { LIST_OK = 0, LIST_BAD_ARG = 1, LIST_NO_MEMORY = 2 };

// The host_free fallback suits only items that came from host memory. slist_destroy does not come
// through here: without a callback it frees no items.
void release_item(void* item, item_free_fn release, host_ctx_t* ctx) {
    if (release)
        release(item, ctx);
    else
        host_free(item, ctx);
}

// On failure the item is not released and stays with the caller.
list_node_t* new_node(void* item, host_ctx_t* ctx) {
    auto* n = static_cast<list_node_t*>(host_calloc(1, sizeof(list_node_t), ctx));
    if (n) n->item = item;
    return n;
}

void link_last(list_t* list, list_node_t* n) {
    n->prev = list->last;
    n->next = nullptr;
    if (list->last)
        list->last->next = n;
    else
        list->first = n;
    list->last = n;
}

// at must be a node of this list. Its old prev is read before the last line overwrites it, and a
// null prev means n becomes the new first node.
void link_before(list_t* list, list_node_t* at, list_node_t* n) {
    n->next = at;
    n->prev = at->prev;
    if (at->prev)
        at->prev->next = n;
    else
        list->first = n;
    at->prev = n;
}

}  // namespace

int list_create(list_t** out, host_ctx_t* ctx) {
    if (!out || !ctx) return LIST_BAD_ARG;
    *out = static_cast<list_t*>(host_calloc(1, sizeof(list_t), ctx));
    return *out ? LIST_OK : LIST_NO_MEMORY;
}

int list_append(list_t* list, void* item, host_ctx_t* ctx) {
    if (!list || !ctx) return LIST_BAD_ARG;
    list_node_t* n = new_node(item, ctx);
    if (!n) return LIST_NO_MEMORY;
    link_last(list, n);
    ++list->count;
    return LIST_OK;
}

// The list must already be in the order cmp gives; list_append adds at the end without comparing.
int list_insert_sorted(list_t* list, void* item, list_cmp_fn cmp, host_ctx_t* ctx) {
    if (!list || !cmp || !ctx) return LIST_BAD_ARG;
    list_node_t* n = new_node(item, ctx);
    if (!n) return LIST_NO_MEMORY;
    // Every node up to the hint sorts no later than the hint, so when the new
    // item sorts after the hint the search can begin behind it.
    list_node_t* at = list->first;
    // With 10, 20, 30 and the hint on 20, a new 25 starts at 30 and goes before it. A new 20
    // compares equal to the hint, so the scan starts at the first node and still ends behind the
    // old 20.
    if (list->hint && cmp(item, list->hint->item) > 0) at = list->hint->next;
    while (at && cmp(item, at->item) >= 0) at = at->next;
    if (at)
        link_before(list, at, n);
    else
        link_last(list, n);
    list->hint = n;
    ++list->count;
    return LIST_OK;
}

int list_pop_last(list_t* list, item_free_fn release, host_ctx_t* ctx) {
    if (!list || !ctx || !list->last) return LIST_BAD_ARG;
    list_node_t* n = list->last;
    list->last = n->prev;
    if (list->last)
        list->last->next = nullptr;
    else
        list->first = nullptr;
    // The node is freed below, so a hint left on it would dangle; the next sorted insertion then
    // scans from the front.
    if (list->hint == n) list->hint = nullptr;
    --list->count;
    release_item(n->item, release, ctx);
    host_free(n, ctx);
    return LIST_OK;
}

list_node_t* list_first(const list_t* list) { return list ? list->first : nullptr; }
list_node_t* list_last(const list_t* list) { return list ? list->last : nullptr; }
list_node_t* list_next(const list_node_t* node) { return node ? node->next : nullptr; }
list_node_t* list_prev(const list_node_t* node) { return node ? node->prev : nullptr; }
void* list_data(const list_node_t* node) { return node ? node->item : nullptr; }
uint32_t list_count(const list_t* list) { return list ? list->count : 0; }

int list_destroy(list_t* list, item_free_fn release, host_ctx_t* ctx) {
    if (!list || !ctx) return LIST_BAD_ARG;
    list_node_t* n = list->last;
    while (n) {
        // Read before the node is freed, because the link lives inside it.
        list_node_t* prev = n->prev;
        release_item(n->item, release, ctx);
        host_free(n, ctx);
        n = prev;
    }
    host_free(list, ctx);
    return LIST_OK;
}

// A failed allocation leaves null in *out, while a bad argument leaves *out untouched.
int slist_create(item_free_fn release, host_ctx_t* ctx, slist_t** out) {
    if (!ctx || !out) return LIST_BAD_ARG;
    auto* l = static_cast<slist_t*>(host_calloc(1, sizeof(slist_t), ctx));
    *out = l;
    if (!l) return LIST_NO_MEMORY;
    l->release = release;
    l->ctx = ctx;
    return LIST_OK;
}

int slist_append(slist_t* list, void* item) {
    if (!list || !list->ctx) return LIST_BAD_ARG;
    auto* n = static_cast<slist_node_t*>(host_calloc(1, sizeof(slist_node_t), list->ctx));
    if (!n) return LIST_NO_MEMORY;
    // next is not set here: the zeroed allocation leaves it null, which is what ends the walk in
    // slist_destroy.
    n->item = item;
    if (list->tail)
        list->tail->next = n;
    else
        list->head = n;
    list->tail = n;
    ++list->count;
    return LIST_OK;
}

void slist_destroy(slist_t* list) {
    if (!list || !list->ctx) return;
    host_ctx_t* ctx = list->ctx;
    slist_node_t* n = list->head;
    while (n) {
        slist_node_t* next = n->next;
        if (list->release) list->release(n->item, ctx);
        host_free(n, ctx);
        n = next;
    }
    host_free(list, ctx);
}
