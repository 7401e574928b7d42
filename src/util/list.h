// Linked lists of item pointers in host memory.
//
// list_t is doubly linked and counts its nodes. Besides appending it keeps a
// list ordered by a comparator (list_insert_sorted), remembering the node it
// placed last so that items arriving in ascending order are placed without
// scanning. slist_t is singly linked and stores the callback that releases
// its items.
//
// Result codes: 0 ok, 1 a null or unusable argument, 2 no memory.
// The list owns its nodes; it owns its items only in that list_destroy and
// list_pop_last release them.
//
// Nothing in the module calls its functions (the ordered tree takes its
// item_free_fn): they are a shared helper kept with their tests for readers
// that need them.
#pragma once

#include <cstdint>

#include "host/host_ctx.h"

// Releases one item; where none is given, items are released with host_free.
typedef void (*item_free_fn)(void* item, host_ctx_t* ctx);
// (new item, existing item): positive when the new item sorts after the
// existing one, 0 when equal, negative when before.
typedef int (*list_cmp_fn)(const void* new_item, const void* existing);

struct list_node_t {
    void* item;
    list_node_t* next;
    list_node_t* prev;
};

struct list_t {
    list_node_t* first;
    list_node_t* last;
    uint32_t count;
    list_node_t* hint;  // the node list_insert_sorted placed last, or null
};

int list_create(list_t** out, host_ctx_t* ctx);
int list_append(list_t* list, void* item, host_ctx_t* ctx);
// Places the item before the first node whose item compares greater, so equal
// items keep their order of arrival.
int list_insert_sorted(list_t* list, void* item, list_cmp_fn cmp, host_ctx_t* ctx);
// Unlinks the last node, releases its item and frees the node; 1 also for an
// empty list.
int list_pop_last(list_t* list, item_free_fn release, host_ctx_t* ctx);
list_node_t* list_first(const list_t* list);
list_node_t* list_last(const list_t* list);
list_node_t* list_next(const list_node_t* node);
list_node_t* list_prev(const list_node_t* node);
void* list_data(const list_node_t* node);
uint32_t list_count(const list_t* list);
// Releases every item and node, last to first, then the list itself.
int list_destroy(list_t* list, item_free_fn release, host_ctx_t* ctx);

struct slist_node_t {
    void* item;
    slist_node_t* next;
};

struct slist_t {
    slist_node_t* head;
    slist_node_t* tail;
    uint32_t count;
    item_free_fn release;  // null: items are left alone at destroy
    host_ctx_t* ctx;       // must outlive the list
};

int slist_create(item_free_fn release, host_ctx_t* ctx, slist_t** out);
int slist_append(slist_t* list, void* item);
// Frees every node from the head (calling the stored callback on its item
// first), then the list; nothing for a null list or a list without ctx.
void slist_destroy(slist_t* list);
