// A stream's filters as a chain of nodes, each with a 64 KiB input and a
// 64 KiB output buffer, so decoding runs in constant memory whatever the
// stream's size. A pass moves data one node forward wherever it can; passes
// repeat until nothing moves.
#include <cstring>

#include "core/pump_errors.h"
#include "documents/pdf/pdf_filters.h"
#include "documents/pdf/pdf_stream.h"

constexpr uint32_t PDF_NODE_BUF = 65536;

struct pdf_filter_node_t {
    uint32_t id;
    void* state;
    host_ctx_t* ctx;
    uint8_t in_buf[PDF_NODE_BUF];
    const uint8_t* in_next;
    uint32_t in_avail;
    uint8_t in_last;
    uint64_t in_total;
    uint8_t out_buf[PDF_NODE_BUF];
    uint32_t out_used;   // bytes waiting at out_buf
    uint32_t out_taken;  // of which already handed on
    uint64_t out_total;
    uint8_t finished;
    pdf_filter_node_t* next;
};

namespace {

template <typename T>
int zeroed_state(T** out, host_ctx_t* ctx) {
    *out = static_cast<T*>(host_calloc(1, sizeof(T), ctx));
    return *out ? ARCERR_OK : ARCERR_NO_MEMORY;
}

}  // namespace

int pdf_ahx_create(pdf_ahx_t** out, host_ctx_t* ctx) { return zeroed_state(out, ctx); }
int pdf_a85_create(pdf_a85_t** out, host_ctx_t* ctx) { return zeroed_state(out, ctx); }
int pdf_rl_create(pdf_rl_t** out, host_ctx_t* ctx) { return zeroed_state(out, ctx); }

int pdf_flate_create(ZlibPump** out, host_ctx_t* ctx) {
    if (int rc = zeroed_state(out, ctx)) return rc;
    const PumpStatus zr = zlib_pump_create(*out, ZLIB_FRAMING_ZLIB, ctx);
    if (zr == PumpStatus::Ok) return ARCERR_OK;
    host_free(*out, ctx);
    *out = nullptr;
    return arc_pump_error(zr);
}

void pdf_ahx_free(pdf_ahx_t* s, host_ctx_t* ctx) { host_free(s, ctx); }
void pdf_a85_free(pdf_a85_t* s, host_ctx_t* ctx) { host_free(s, ctx); }
void pdf_rl_free(pdf_rl_t* s, host_ctx_t* ctx) { host_free(s, ctx); }

void pdf_flate_free(ZlibPump* z, host_ctx_t* ctx) {
    if (!z) return;
    zlib_pump_free(z);
    host_free(z, ctx);
}

namespace {

void node_state_free(pdf_filter_node_t* n) {
    if (!n->state) return;
    switch (n->id) {
        case PDF_FILTER_ASCIIHEX: pdf_ahx_free(static_cast<pdf_ahx_t*>(n->state), n->ctx); break;
        case PDF_FILTER_ASCII85: pdf_a85_free(static_cast<pdf_a85_t*>(n->state), n->ctx); break;
        case PDF_FILTER_RUNLENGTH: pdf_rl_free(static_cast<pdf_rl_t*>(n->state), n->ctx); break;
        case PDF_FILTER_FLATE: pdf_flate_free(static_cast<ZlibPump*>(n->state), n->ctx); break;
        case PDF_FILTER_PREDICTOR: pdf_predictor_free(static_cast<pdf_predictor_t*>(n->state), n->ctx); break;
        default: host_free(n->state, n->ctx); break;
    }
    n->state = nullptr;
}

// The node's decoder state; the predictor's is made by the chain, which
// knows its parameters.
int node_state_create(pdf_filter_node_t* n, host_ctx_t* ctx) {
    switch (n->id) {
        case PDF_FILTER_ASCIIHEX: return pdf_ahx_create(reinterpret_cast<pdf_ahx_t**>(&n->state), ctx);
        case PDF_FILTER_ASCII85: return pdf_a85_create(reinterpret_cast<pdf_a85_t**>(&n->state), ctx);
        case PDF_FILTER_RUNLENGTH: return pdf_rl_create(reinterpret_cast<pdf_rl_t**>(&n->state), ctx);
        case PDF_FILTER_FLATE: return pdf_flate_create(reinterpret_cast<ZlibPump**>(&n->state), ctx);
        default: return ARCERR_OK;
    }
}

int node_new(pdf_filter_node_t** out, uint32_t id, host_ctx_t* ctx) {
    auto* n = static_cast<pdf_filter_node_t*>(host_malloc(sizeof(pdf_filter_node_t), ctx));
    if (!n) return ARCERR_NO_MEMORY;
    std::memset(n, 0, offsetof(pdf_filter_node_t, in_buf));
    n->id = id;
    n->ctx = ctx;
    n->in_next = n->in_buf;
    n->in_avail = 0;
    n->in_last = 0;
    n->in_total = 0;
    n->out_used = 0;
    n->out_taken = 0;
    n->out_total = 0;
    n->finished = 0;
    n->next = nullptr;
    if (int rc = node_state_create(n, ctx)) {
        host_free(n, ctx);
        return rc;
    }
    *out = n;
    return ARCERR_OK;
}

void append(pdf_filter_node_t** head, pdf_filter_node_t* n) {
    while (*head) head = &(*head)->next;
    *head = n;
}

// Runs the node's decoder once on its buffers; the output buffer is empty.
int pdf_filter_step(pdf_filter_node_t* n, bool last) {
    pdf_codec_io_t io{n->in_next, n->in_avail, n->out_buf, PDF_NODE_BUF};
    bool fin = false;
    int rc = 0;
    PumpStatus st = PumpStatus::Ok;  // our own decoders' answer
    switch (n->id) {
        case PDF_FILTER_ASCIIHEX: st = pdf_ahx_decode(static_cast<pdf_ahx_t*>(n->state), &io); break;
        case PDF_FILTER_ASCII85: st = pdf_a85_decode(static_cast<pdf_a85_t*>(n->state), &io); break;
        case PDF_FILTER_RUNLENGTH: st = pdf_rl_decode(static_cast<pdf_rl_t*>(n->state), &io, last); break;
        case PDF_FILTER_PREDICTOR: st = pdf_predictor_decode(static_cast<pdf_predictor_t*>(n->state), &io, last); break;
        case PDF_FILTER_FLATE: {
            // One step of the chain's node, not a loop: the chain's passes
            // are the loop for every filter, moving bytes between the nodes'
            // buffers, so pump_drive_run's own feed and window would only copy
            // them again; and zlib is told when the node's input is the last
            // (`last`), which the drive's step does not carry.
            auto* z = static_cast<ZlibPump*>(n->state);
            z->next_in = io.in;
            z->avail_in = io.in_len;
            z->next_out = io.out;
            z->avail_out = io.out_len;
            PumpStatus zr = zlib_pump_run(z, last);
            io.in = z->next_in;
            io.in_len = static_cast<decltype(io.in_len)>(z->avail_in);
            io.out = z->next_out;
            io.out_len = static_cast<decltype(io.out_len)>(z->avail_out);
            // Stalled: the node's input or room ran out, and the next pass
            // goes on; a stream zlib refuses is bad data, as one it cannot
            // decode.
            if (zr == PumpStatus::End)
                fin = true;
            else if (zr != PumpStatus::Ok && zr != PumpStatus::Stalled)
                rc = arc_pump_error(zr);
            break;
        }
        default: {  // the image codecs and COPY pass the bytes through
            uint32_t take = io.in_len < io.out_len ? io.in_len : io.out_len;
            std::memcpy(io.out, io.in, take);
            io.in += take, io.in_len -= take;
            io.out += take, io.out_len -= take;
            break;
        }
    }
    if (st == PumpStatus::End) fin = true;
    // The filter decoders answer Ok, End, BadData, BadHeader, NoMemory and
    // MemoryLimit (a predictor row beyond its cap), each as the map says.
    if (!rc) rc = arc_pump_error(st);
    n->in_next = io.in;
    n->in_avail = io.in_len;
    n->out_used = PDF_NODE_BUF - io.out_len;
    n->out_taken = 0;
    n->out_total += n->out_used;
    if (fin) n->finished = 1;
    return rc;
}

}  // namespace

int pdf_filter_chain_create(pdf_filter_node_t** out, uint32_t count, const pdf_filter_spec_t* list, host_ctx_t* ctx) {
    *out = nullptr;
    if (count >= PDF_MAX_FILTERS) return ARCERR_BAD_DATA;
    if (count == 0) {
        pdf_filter_node_t* n;
        int rc = node_new(&n, PDF_FILTER_COPY, ctx);
        if (rc) return rc;
        *out = n;
        return ARCERR_OK;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t id = list[i].id;
        // LZW, Crypt and names the reader does not know are refused.
        if (id != PDF_FILTER_ASCIIHEX && id != PDF_FILTER_ASCII85 && id != PDF_FILTER_RUNLENGTH &&
            id != PDF_FILTER_FLATE && !pdf_filter_is_image_codec(id))
            return ARCERR_UNSUPPORTED_METHOD;
        pdf_filter_node_t* n;
        int rc = node_new(&n, id, ctx);
        if (rc) return rc;
        append(out, n);
        // The predictor is part of Flate's decoding: a node of its own
        // behind it. Parameters that describe no row are damage.
        const pdf_filter_params_t* p = list[i].params;
        if (id == PDF_FILTER_FLATE && p && p->predictor != PDF_PREDICTOR_NONE) {
            pdf_filter_node_t* pn;
            rc = node_new(&pn, PDF_FILTER_PREDICTOR, ctx);
            if (rc) return rc;
            append(out, pn);
            pdf_predictor_t* st;
            rc = arc_pump_error(pdf_predictor_create(&st, p->predictor, p->colors, p->bits, p->columns, ctx));
            if (rc) return rc;
            pn->state = st;
        }
    }
    return ARCERR_OK;
}

void pdf_filter_chain_free(pdf_filter_node_t* chain, host_ctx_t* ctx) {
    while (chain) {
        pdf_filter_node_t* next = chain->next;
        node_state_free(chain);
        host_free(chain, ctx);
        chain = next;
    }
}

int pdf_chain_pass(pdf_filter_node_t* chain, pdf_chain_feed_t* feed, bool* progress) {
    *progress = false;
    pdf_filter_node_t* prev = nullptr;
    for (pdf_filter_node_t* n = chain; n; prev = n, n = n->next) {
        if (n->finished) continue;
        if (n->in_avail && n->out_used == n->out_taken) {
            uint32_t before_in = n->in_avail;
            int rc = pdf_filter_step(n, false);
            if (rc) return rc;
            if (n->in_avail != before_in || n->out_used) *progress = true;
        }
        if (n->in_avail) continue;
        // Refill the input: from the node before, or from the caller.
        uint32_t moved = 0;
        if (prev) {
            uint32_t waiting = prev->out_used - prev->out_taken;
            std::memcpy(n->in_buf, prev->out_buf + prev->out_taken, waiting);
            prev->out_used = prev->out_taken = 0;
            moved = waiting;
            n->in_last = prev->finished;
        } else {
            uint64_t take = feed->in_len < PDF_NODE_BUF ? feed->in_len : PDF_NODE_BUF;
            if (take) std::memcpy(n->in_buf, feed->in, take);
            feed->in += take;
            feed->in_len -= take;
            moved = static_cast<uint32_t>(take);
            n->in_last = feed->in_len == 0 && feed->in_final;
        }
        n->in_next = n->in_buf;
        n->in_avail = moved;
        n->in_total += moved;
        if (moved) *progress = true;
        if (n->out_used == n->out_taken) {
            uint32_t before_in = n->in_avail;
            uint8_t before_fin = n->finished;
            int rc = pdf_filter_step(n, n->in_last);
            if (rc) return rc;
            if (n->in_avail != before_in || n->out_used || n->finished != before_fin) *progress = true;
        }
    }
    return ARCERR_OK;
}

void pdf_chain_output(pdf_filter_node_t* chain, const uint8_t** p, uint32_t* n) {
    while (chain && chain->next) chain = chain->next;
    *p = chain ? chain->out_buf + chain->out_taken : nullptr;
    *n = chain ? chain->out_used - chain->out_taken : 0;
}

void pdf_chain_output_take(pdf_filter_node_t* chain, uint32_t n) {
    while (chain && chain->next) chain = chain->next;
    if (!chain) return;
    chain->out_taken += n;
    if (chain->out_taken >= chain->out_used) chain->out_used = chain->out_taken = 0;
}

bool pdf_chain_finished(pdf_filter_node_t* chain) {
    for (; chain; chain = chain->next) {
        if (chain->id == PDF_FILTER_FLATE && !chain->finished && chain->in_total) return false;  // empty is empty
        if (chain->id == PDF_FILTER_PREDICTOR && static_cast<const pdf_predictor_t*>(chain->state)->cut) return false;
    }
    return true;
}

int pdf_filter_chain_run(const uint8_t* in, uint64_t* in_len, uint8_t* out, uint64_t* out_space,
                         pdf_filter_node_t* chain) {
    if (!chain) return ARCERR_NOT_FOUND;
    pdf_chain_feed_t feed{in, *in_len, true};
    for (;;) {
        bool progress = false;
        int rc = pdf_chain_pass(chain, &feed, &progress);
        *in_len = feed.in_len;
        if (rc) return rc;
        const uint8_t* p;
        uint32_t n;
        pdf_chain_output(chain, &p, &n);
        if (n) {
            uint64_t take = n < *out_space ? n : *out_space;
            std::memcpy(out, p, take);
            out += take;
            *out_space -= take;
            pdf_chain_output_take(chain, static_cast<uint32_t>(take));
            if (take < n) return ARCERR_BAD_DATA;
            progress = progress || take > 0;
        }
        if (!progress) return ARCERR_OK;
    }
}

int pdf_filter_decode_all(uint8_t** out, uint64_t* out_len, const uint8_t* in, uint64_t in_len, uint64_t initial,
                          uint64_t cap, pdf_filter_node_t* chain, host_ctx_t* ctx) {
    *out = nullptr;
    *out_len = 0;
    uint64_t size = initial < cap ? initial : cap;
    auto* buf = static_cast<uint8_t*>(host_malloc(size ? size : 1, ctx));
    if (!buf) return ARCERR_NO_MEMORY;
    uint64_t used = 0;
    for (;;) {
        uint64_t space = size - used, left = in_len;
        int rc = pdf_filter_chain_run(in, &left, buf + used, &space, chain);
        in += in_len - left;
        in_len = left;
        used = size - space;
        if (rc == ARCERR_BAD_DATA && space == 0 && size < cap) {
            // Doubling keeps the copies of a large output linear in its size.
            uint64_t grown = size < cap - size ? size * 2 : cap;
            void* q = host_realloc(buf, grown, size, ctx);
            if (!q) {
                host_free(buf, ctx);
                return ARCERR_NO_MEMORY;
            }
            buf = static_cast<uint8_t*>(q);
            size = grown;
            continue;
        }
        if (rc == ARCERR_BAD_DATA && space == 0) rc = ARCERR_MEMORY_LIMIT;  // more waits than cap holds
        if (rc) {
            host_free(buf, ctx);
            return rc;
        }
        break;
    }
    *out = buf;
    *out_len = used;
    return ARCERR_OK;
}
