// Opening and freeing archive handles, and the host's view of a member.
#include "core/handle.h"

#include <cstring>

#include "core/detect.h"
#include "core/dispatch.h"
#include "core/format.h"
#include "core/host_faults.h"
#include "core/instance.h"
#include "core/type_rows.h"
#include "core/progress.h"
#include "abi.h"
#include "util/names.h"

namespace {

// A limit beyond what the written count reaches is as good as none.
uint64_t limit_of(uint64_t v) { return v > PROGRESS_COUNT_MAX ? PROGRESS_COUNT_MAX : v; }

// A name of 1024 bytes or more keeps its last 1023: the end of a path says
// more about the file than its start.
void copy_name_tail(char (&path)[ARC_NAME_MAX], const char* name) {
    uint64_t len = std::strlen(name);
    const char* from = len >= ARC_NAME_MAX ? name + (len - (ARC_NAME_MAX - 1)) : name;
    uint64_t n = len >= ARC_NAME_MAX ? ARC_NAME_MAX - 1 : len;
    std::memcpy(path, from, n);
    path[n] = 0;
}

// Open options count only with version 1.
void apply_open_opts(arc_handle_t* h, const arc_open_opts_t* opts) {
    if (!opts || opts->version != 1) return;
    progress_t& p = h->ctx.progress;
    if (opts->size_limit) p.limit = limit_of(opts->size_limit);
    if (opts->callback) {
        p.callback = reinterpret_cast<progress_fn>(static_cast<uintptr_t>(opts->callback));
        p.user = opts->user;
        p.step = opts->step ? opts->step : PROGRESS_DEFAULT_STEP;
    }
    if (opts->scan_present) {
        if (opts->scan_mode == -1)
            h->embedded_limit = 0;
        else if (opts->scan_mode == 1)
            h->embedded_limit = opts->scan_limit;
    }
}

void free_cached(arc_handle_t* h, host_ctx_t* ctx) {
    for (arc_member_node_t* n = h->cache_head; n;) {
        arc_member_node_t* next = n->next;
        host_free(n, ctx);
        n = next;
    }
    h->cache_head = nullptr;
    h->cache_tail = nullptr;
}

void free_status(arc_handle_t* h, host_ctx_t* ctx) {
    arc_status_t* st = h->status;
    if (!st) return;
    host_free(st->lister_state, ctx);  // what a format's free left behind
    if (st->peres_walker && h->pe) h->pe->res_close(static_cast<peres_walker_t*>(st->peres_walker), ctx);
    if (st->pesect_walker && h->pe) h->pe->sect_free(st->pesect_walker, ctx);
    host_free(st, ctx);
    h->status = nullptr;
}

// A failure after what the host refused answers what it refused.
arc_handle_t* fail_open(arc_handle_t* h, host_ctx_t* ctx, int* err, int code) {
    *err = arc_fault_answer(h->ctx.faults, code);
    arc_prestate_free(h->member, h->format, ctx);
    arc_free(ctx, &h);
    return nullptr;
}

}  // namespace

arc_handle_t* arc_open_with(const arc_dispatch_t* dispatch, host_ctx_t* ctx, arc_instance_t* inst,
                            host_file_t* file, const char* name, const arc_type_desc_t* filter, int* err,
                            uint32_t* type, const arc_open_opts_t* opts) {
    int local_err = 0;
    if (!err) err = &local_err;
    if (!ctx || !inst || !file || !type) {
        *err = ARCERR_BAD_HANDLE;
        return nullptr;
    }
    arc_format_lookup_fn lookup = dispatch && dispatch->format_for ? dispatch->format_for : arc_format_for;
    const arc_pe_ops_t* pe = dispatch && dispatch->pe ? dispatch->pe : &arc_pe_ops;

    auto* h = static_cast<arc_handle_t*>(host_calloc(1, sizeof(arc_handle_t), ctx));
    auto* m = static_cast<arc_member_t*>(host_calloc(1, sizeof(arc_member_t), ctx));
    if (!h || !m) {
        host_free(h, ctx);
        host_free(m, ctx);
        *err = ARCERR_NO_MEMORY;
        return nullptr;
    }
    *err = ARCERR_OK;
    h->ctx = *ctx;
    h->ctx.progress = progress_t{};
    h->ctx.faults = 0;
    h->file = file;
    const bool size_known = host_take_input(file, &h->ctx);
    arc_handle_set_size(h, h->ctx.input_size, size_known);
    h->member = m;
    h->pe = pe;
    m->owner = h;
    if (!size_known) return fail_open(h, ctx, err, ARCERR_READ);
    if (name) copy_name_tail(h->path, name);
    // Everything after this point sees the name as the handle keeps it.
    const char* open_name = name ? h->path : nullptr;

    h->ctx.progress.limit = limit_of(inst->size_limit);
    h->embedded_limit = inst->embedded_limit;
    apply_open_opts(h, opts);

    if (*type == 0) {
        // A test the host's refusal stopped may have missed its type: the
        // open fails with what was refused, whatever the others found.
        int found = arc_detect(&h->ctx, inst, file, open_name, filter, err, opts);
        if (h->ctx.faults) return fail_open(h, ctx, err, arc_fault_code(h->ctx.faults));
        if (found == 0) return fail_open(h, ctx, err, ARCERR_UNKNOWN_FORMAT);
        if (found < 0) return fail_open(h, ctx, err, ARCERR_NO_MEMORY);
        *type = static_cast<uint32_t>(found);
        *err = ARCERR_OK;
    }
    h->type = *type;
    h->format = lookup(h->type);

    if (h->format && h->format->prestate_create) {
        int rc = h->format->prestate_create(h, m);
        if (rc != ARCERR_OK) return fail_open(h, ctx, err, rc);
    }
    h->status = static_cast<arc_status_t*>(host_calloc(1, sizeof(arc_status_t), &h->ctx));
    if (!h->status) return fail_open(h, ctx, err, ARCERR_NO_MEMORY);
    // The handle's own copy, so the caller's text need not outlive the call.
    h->status->name = open_name;
    h->status->resource_pass = 1;
    h->status->section_pass = 1;
    if (h->format && h->format->create) {
        int rc = h->format->create(h);
        if (rc != ARCERR_OK) return fail_open(h, ctx, err, rc);
    }
    host_rewind(file, &h->ctx);
    // A state built without what the host refused may hold less than the
    // file does: the open fails with what was refused.
    if (h->ctx.faults) return fail_open(h, ctx, err, arc_fault_code(h->ctx.faults));
    return h;
}

arc_handle_t* arc_open(host_ctx_t* ctx, arc_instance_t* inst, host_file_t* file, const char* name,
                       const arc_type_desc_t* filter, int* err, uint32_t* type, const arc_open_opts_t* opts) {
    return arc_open_with(nullptr, ctx, inst, file, name, filter, err, type, opts);
}

void arc_prestate_free(arc_member_t* m, const arc_format_t* format, host_ctx_t* ctx) {
    if (!m || !ctx) return;
    if (m->prestate && format && format->prestate_free) format->prestate_free(m->prestate, ctx);
    m->prestate = nullptr;
}

void arc_free(host_ctx_t* ctx, arc_handle_t** hp) {
    if (!ctx || !hp || !*hp) return;
    arc_handle_t* h = *hp;
    host_free(h->member, ctx);
    h->member = nullptr;
    free_cached(h, ctx);
    // The format's free runs only where its create could have: the status
    // record is made just before it and is there for the free to clean.
    if (h->status && h->format && h->format->free) h->format->free(h);
    host_free(h->state, ctx);
    h->state = nullptr;
    free_status(h, ctx);
    host_free(h, ctx);
    *hp = nullptr;
}

int arc_close(arc_handle_t* h) {
    if (!h) return ARCERR_BAD_HANDLE;
    host_ctx_t ctx = h->ctx;  // the handle's own context goes with it
    arc_prestate_free(h->member, h->format, &ctx);
    arc_free(&ctx, &h);
    return ARCERR_OK;
}

void arc_cached_members_free(arc_handle_t* h) {
    if (h) free_cached(h, &h->ctx);
}

arc_member_info_t* arc_member_info(arc_member_t* m) {
    if (!m || !m->owner) return nullptr;
    arc_member_info_t* info = &m->owner->info;
    if (m->converted.len != 0 && m->converted.name) {
        info->name = m->converted.name;
        info->name_len = m->converted.len;
        info->charset = m->converted.charset;
    } else {
        info->name = m->name;
        info->name_len = static_cast<uint32_t>(str_nlen(m->name, ARC_NAME_MAX));
        info->charset = "US-ASCII";
    }
    info->size = m->size;
    info->packed = m->packed;
    info->kind = static_cast<uint32_t>(m->kind);
    info->crc = static_cast<uint32_t>(m->crc);
    info->flags = m->flags;
    return info;
}

uint64_t arc_file_size(arc_handle_t* h) {
    if (!h || !h->file) return 0;
    return h->size;
}
