// The verdict on a document's active content, handed to the host's property
// services: a level and a score from the JavaScript and link members found,
// written only when the host's gate agrees and the host does not already
// hold a verdict at least as high. Every refusal or failure of the host ends
// the report silently.
#include <cstring>

#include "documents/pdf/pdf_verdict.h"

namespace {

// The properties and the gate's question are the host's to know: abi.h
// holds them (HOST_PROP_VERDICT_, HOST_GATE_VERDICT).

// The three host operations the report calls. Each reads its entry from the
// host's packed table when it is called and answers nonzero when the entry
// is missing, as a refusal of the host would.

// The host's gate (interface 12), asked about its own query value: an
// answer of 0 lets the report go on.
bool gate_lets_report(const host_ctx_t* ctx) {
    host_gate_fn gate;
    std::memcpy(&gate, ctx->gate_iface, sizeof gate);
    return gate && gate(ctx->gate_query_value, HOST_GATE_VERDICT, HOST_GATE_VERDICT_MASK) == 0;
}

// Property get and set of the service table (host_svc_t): 0 when done.
int svc_property_get(host_ctx_t* ctx, uint32_t id, uint32_t* value) {
    host_svc_property_get_fn get;
    std::memcpy(&get, ctx->svc + HOST_SVC_PROPERTY_GET_OFFSET, sizeof get);
    return get ? get(ctx->core, ctx->handle, id, value) : -1;
}

int svc_property_set(host_ctx_t* ctx, uint32_t id, uint32_t value) {
    host_svc_property_set_fn set;
    std::memcpy(&set, ctx->svc + HOST_SVC_PROPERTY_SET_OFFSET, sizeof set);
    return set ? set(ctx->core, ctx->handle, id, value) : -1;
}

// A host that lacks any of the three is not asked at all.
bool host_offers_all(const host_ctx_t* ctx) {
    void* gate;
    void* get;
    void* set;
    std::memcpy(&gate, ctx->gate_iface, sizeof gate);
    std::memcpy(&get, ctx->svc + HOST_SVC_PROPERTY_GET_OFFSET, sizeof get);
    std::memcpy(&set, ctx->svc + HOST_SVC_PROPERTY_SET_OFFSET, sizeof set);
    return gate && get && set;
}

}  // namespace

void pdf_verdict_for(uint64_t js, uint64_t uri, uint32_t* level, uint32_t* score) {
    if (js && !uri) {
        *level = 5, *score = 90;
    } else if (js) {
        *level = 4, *score = 80;
    } else if ((uri >= 1 && uri <= 3) || (uri >= 100 && uri <= 145)) {
        *level = 3, *score = 50;
    } else {
        *level = 2, *score = 30;
    }
}

void pdf_report_active_content(pdf_doc_t* doc, host_ctx_t* ctx) {
    if (!doc->counts) return;
    uint32_t level, score;
    pdf_verdict_for(doc->counts->js, doc->counts->uri, &level, &score);
    if (!ctx->core || !ctx->handle || !ctx->svc || !ctx->gate_iface || !ctx->gate_query_value) return;
    if (!host_offers_all(ctx)) return;
    if (!gate_lets_report(ctx)) return;
    uint32_t present = 0;
    if (svc_property_get(ctx, HOST_PROP_VERDICT_PRESENT, &present) != 0) return;
    if (present) {
        uint32_t old_score = 0, old_level = 0;
        if (svc_property_get(ctx, HOST_PROP_VERDICT_SCORE, &old_score) != 0) return;
        if (svc_property_get(ctx, HOST_PROP_VERDICT_LEVEL, &old_level) != 0) return;
        if (!(level > old_level || (level == old_level && score > old_score))) return;
    }
    if (svc_property_set(ctx, HOST_PROP_VERDICT_SCORE, score) != 0) return;
    if (svc_property_set(ctx, HOST_PROP_VERDICT_LEVEL, level) != 0) return;
    (void)svc_property_set(ctx, HOST_PROP_VERDICT_PRESENT, 1);
}
