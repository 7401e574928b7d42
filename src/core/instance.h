// The instance: the host's long-lived handle on the module, holding the
// defaults every open inherits and the list of known types.
#pragma once

#include <cstdint>

#include "host/host_ctx.h"

struct arc_instance_t {
    host_ctx_t ctx;
    uint64_t size_limit;      // default per-member output limit, 0 = none
    int32_t embedded_mode;    // 0 decide by extension, 1 always scan, -1 never
    uint64_t embedded_limit;  // bytes searched by the embedded scan
    arc_type_desc_t* types;   // ARC_TYPE_COUNT nodes in one block, or null
};

enum : uint64_t { ARC_EMBEDDED_DEFAULT_LIMIT = 0x10000 };

arc_instance_t* arc_instance_create(host_ctx_t* ctx, int* err, const arc_instance_opts_t* opts);
int arc_instance_free(host_ctx_t* ctx, arc_instance_t* inst);
int arc_get_types(arc_instance_t* inst, arc_type_desc_t** out);
// Whether head is a node of the instance's own list, the one block
// arc_get_types hands out: the instance frees it, and it is shared by every
// thread that uses the instance, so a host may neither free it node by
// node (arc_type_list_free) nor add to it.
bool arc_instance_owns_list(const arc_instance_t* inst, const arc_type_desc_t* head);
enum arc_type_list_status : int { TYPE_LIST_OK = 0, TYPE_LIST_BAD_ARGS = 1, TYPE_LIST_NO_MEMORY = 2 };
// Appends a copy of desc to the list at head: TYPE_LIST_BAD_ARGS for a null
// argument.
arc_type_list_status arc_type_list_append(host_ctx_t* ctx, const arc_type_desc_t* desc, arc_type_desc_t** head);
void arc_type_list_free(host_ctx_t* ctx, arc_type_desc_t** head);
