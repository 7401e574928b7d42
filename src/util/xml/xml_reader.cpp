/*
 * Turns the parser's handler calls into a queue of nodes that a caller pulls one at a time. During
 * a parser step the handlers copy names, attributes and text into growing pools and note offsets.
 * xml_reader_next runs steps until something is queued, then turns the offsets of the node it
 * hands out into pointers. Once every queued node is handed out, the next call empties the queue
 * and pools together and parses on. Errors arrive through on_error, which sets the reader's
 * status.
 */
#include "util/xml/xml_reader.h"

#include <cstring>

namespace {

xml_reader_t* reader_of(void* user) { return static_cast<xml_reader_t*>(user); }

// Copies s with its terminator to the end of the pool: its offset, -1 for an
// empty string, -2 without memory.
int32_t pool_copy(xml_sbuf_t* pool, const char* s, host_ctx_t* ctx) {
    if (!s || !*s) return -1;
    const int32_t at = pool->length;
    if (!xml_sbuf_append(pool, s, static_cast<int64_t>(std::strlen(s)) + 1, ctx)) return -2;
    return at;
}

xml_node_t* push_node(xml_reader_t* r, uint32_t kind, host_ctx_t* ctx) {
    auto* n = static_cast<xml_node_t*>(xml_vector_push(r->queue, nullptr, ctx));
    if (n) {
        // Zeroing also sets the length in the union to 0, which on_characters relies on when it
        // adds to it. The offsets need -1 instead, because 0 is a real place in a pool.
        std::memset(n, 0, sizeof *n);
        n->kind = kind;
        n->uri_at = n->local_at = n->qname_at = n->text_at = -1;
    }
    return n;
}

bool push_names(xml_reader_t* r, xml_node_t* n, const char* uri, const char* local, const char* qname,
                host_ctx_t* ctx) {
    n->uri_at = pool_copy(&r->name_pool, uri, ctx);
    n->local_at = pool_copy(&r->name_pool, local, ctx);
    n->qname_at = pool_copy(&r->name_pool, qname, ctx);
    // An empty name gives -1 and is fine; only -2, the lack of memory, fails.
    return n->uri_at != -2 && n->local_at != -2 && n->qname_at != -2;
}

// Starts a new piece of content in the text pool: a NUL keeps it apart from
// the content before it, so each node's text is terminated in place.
bool open_text(xml_reader_t* r, xml_node_t* n, host_ctx_t* ctx) {
    // With "ab" in the pool the NUL goes to offset 2 and the new text starts at 3; in an empty
    // pool it starts at 0 and needs no NUL.
    if (r->text_pool.length && !xml_sbuf_append_byte(&r->text_pool, 0, ctx)) return false;
    n->text_at = r->text_pool.length;
    return true;
}

uint32_t on_start(void* user, const char* uri, const char* local, const char* qname, const xml_vector_t* attrs,
                  host_ctx_t* ctx) {
    xml_reader_t* r = reader_of(user);
    xml_node_t* n = push_node(r, XML_NODE_START, ctx);
    if (!n || !push_names(r, n, uri, local, qname, ctx)) return 1;
    // One vector serves every start tag, so the previous tag's attributes go here. Their strings
    // stay in attr_pool until reset_pools.
    if (!xml_vector_resize(r->attrs, 0, ctx)) return 1;
    for (int32_t i = 0; attrs && i < attrs->count; ++i) {
        const auto* e = static_cast<const xml_attr_entry_t*>(xml_vector_get(attrs, i));
        // Offsets rather than pointers are kept, because a later append may move the pool's
        // storage.
        xml_attr_t a;
        a.uri = pool_copy(&r->attr_pool, e->uri, ctx);
        a.local = pool_copy(&r->attr_pool, e->local, ctx);
        a.qname = pool_copy(&r->attr_pool, e->qname, ctx);
        a.value = pool_copy(&r->attr_pool, e->value, ctx);
        if (a.uri == -2 || a.local == -2 || a.qname == -2 || a.value == -2) return 1;
        if (!xml_vector_push(r->attrs, &a, ctx)) return 1;
    }
    return 0;
}

uint32_t on_end(void* user, const char* uri, const char* local, const char* qname, host_ctx_t* ctx) {
    xml_reader_t* r = reader_of(user);
    xml_node_t* n = push_node(r, XML_NODE_END, ctx);
    return n && push_names(r, n, uri, local, qname, ctx) ? 0 : 1;
}

uint32_t on_characters(void* user, const char* text, uint32_t len, host_ctx_t* ctx) {
    xml_reader_t* r = reader_of(user);
    auto* last = static_cast<xml_node_t*>(xml_vector_get(r->queue, r->queue->count - 1));
    // Pieces of one run (a CDATA section, text around a reference) join the
    // text node that is still open at the end of the queue.
    if (!last || last->kind != XML_NODE_TEXT || static_cast<uint32_t>(r->queue->count) <= r->next) {
        last = push_node(r, XML_NODE_TEXT, ctx);
        if (!last || !open_text(r, last, ctx)) return 1;
    }
    // Appending in place works because the open text node is the last one queued, so its text ends
    // the pool. Pieces of 3 and 2 bytes leave one node of length 5.
    if (!xml_sbuf_append(&r->text_pool, text, len, ctx)) return 1;
    last->length += len;
    return 0;
}

uint32_t on_comment(void* user, const char* text, uint32_t len, host_ctx_t* ctx) {
    xml_reader_t* r = reader_of(user);
    xml_node_t* n = push_node(r, XML_NODE_COMMENT, ctx);
    if (!n || !open_text(r, n, ctx)) return 1;
    if (len && !xml_sbuf_append(&r->text_pool, text, len, ctx)) return 1;
    n->length = len;
    return 0;
}

uint32_t on_pi(void* user, const char* target, const char* data, host_ctx_t* ctx) {
    xml_reader_t* r = reader_of(user);
    xml_node_t* n = push_node(r, XML_NODE_PI, ctx);
    if (!n || !open_text(r, n, ctx)) return 1;
    // Target and data share the text pool, the target with its own NUL. In an empty pool, target
    // "go" takes offsets 0 to 2 and the data starts at 3. The data's NUL comes from the next
    // open_text or from xml_reader_next.
    n->uri_at = r->text_pool.length;
    if (!xml_sbuf_append(&r->text_pool, target, static_cast<int64_t>(std::strlen(target)) + 1, ctx)) return 1;
    n->local_at = r->text_pool.length;
    if (!xml_sbuf_append(&r->text_pool, data, static_cast<int64_t>(std::strlen(data)), ctx)) return 1;
    return 0;
}

void on_error(xml_parser_t* p) {
    xml_reader_t* r = reader_of(p->user);
    // The handlers abort only when memory runs out.
    if (p->error == XMLERR_ABORTED) p->error = XMLERR_NO_MEMORY;
    r->status = p->error;
    if (r->on_error) r->on_error(r);
}

// Ends the life of every string handed out so far. The attribute vector is left alone, since
// on_start empties it before filling it.
void reset_pools(xml_reader_t* r, host_ctx_t* ctx) {
    (void)xml_sbuf_set_length(&r->text_pool, 0, ctx);
    (void)xml_sbuf_set_length(&r->name_pool, 0, ctx);
    (void)xml_sbuf_set_length(&r->attr_pool, 0, ctx);
    (void)xml_vector_resize(r->queue, 0, ctx);
    r->next = 0;
}

const char* name_at(const xml_sbuf_t* pool, int32_t at) { return at < 0 || !pool->data ? "" : pool->data + at; }

}  // namespace

uint32_t xml_reader_create(xml_reader_t** out, int raw, host_ctx_t* ctx) {
    // This return leaves *out unwritten.
    if (!out || !ctx) return 2;
    *out = nullptr;
    auto* r = static_cast<xml_reader_t*>(host_calloc(1, sizeof(xml_reader_t), ctx));
    if (!r) return 1;
    xml_sbuf_init(&r->text_pool, 256, 256, ctx);
    xml_sbuf_init(&r->name_pool, 256, 256, ctx);
    xml_sbuf_init(&r->attr_pool, 256, 256, ctx);
    // xml_sbuf_init returns no result here, so a missing buffer shows as null data. Any failure
    // gives the partly built reader to xml_reader_free.
    if (!xml_parser_create(&r->parser, ctx) || !xml_vector_create(&r->attrs, 0, sizeof(xml_attr_t), ctx) ||
        !xml_vector_create(&r->queue, 0, sizeof(xml_node_t), ctx) || !r->text_pool.data || !r->name_pool.data ||
        !r->attr_pool.data) {
        xml_reader_free(r, ctx);
        return 1;
    }
    r->parser->options |= XML_OPT_TEXT_CHUNKS | XML_OPT_PULL;
    // A raw reader gets no handlers and no user pointer, so nothing fills the queue unless the
    // caller installs its own.
    if (!raw) {
        xml_handlers_t& on = r->parser->on;
        on.error = on_error;
        on.start_element = on_start;
        on.end_element = on_end;
        on.characters = on_characters;
        on.comment = on_comment;
        on.processing_instruction = on_pi;
        r->parser->user = r;
    }
    *out = r;
    return 0;
}

uint32_t xml_reader_parse(xml_reader_t* r, xml_read_fn read, void* user, const char* encoding, host_ctx_t* ctx) {
    if (!r || !ctx) return 0;
    r->status = 0;
    reset_pools(r, ctx);
    if (xml_parser_parse(r->parser, read, user, encoding, ctx)) return 1;
    // on_error has normally set the status by now. This covers a reader without that handler, with
    // the same change of 20 into 1.
    if (!r->status) r->status = r->parser->error == XMLERR_ABORTED ? XMLERR_NO_MEMORY : r->parser->error;
    return 0;
}

const xml_node_t* xml_reader_next(xml_reader_t* r, host_ctx_t* ctx) {
    if (!r || !ctx) return nullptr;
    if (r->queue->count && r->next >= static_cast<uint32_t>(r->queue->count)) reset_pools(r, ctx);
    // A step may queue nothing, as for a construct without a handler, so the loop goes on until a
    // node appears or the document ends.
    while (!r->queue->count) {
        const int step = xml_parser_step(r->parser, ctx);
        // The end of the document and a failure both arrive here; with on_error installed, a
        // nonzero status tells them apart.
        if (step == 0) {
            // What the failing step queued is not handed out.
            reset_pools(r, ctx);
            return nullptr;
        }
        r->last_step = step;
        // Terminating once here keeps every text of the step in place while
        // its nodes are handed out.
        if (!xml_sbuf_terminate(&r->text_pool, ctx)) {
            xml_parser_set_error(r->parser, XMLERR_NO_MEMORY);
            // Without an error handler, xml_parser_set_error cannot reach the status, so it is set
            // directly.
            if (!r->parser->on.error) r->status = XMLERR_NO_MEMORY;
            reset_pools(r, ctx);
            return nullptr;
        }
    }
    // Pointers are made only now: the step is over, and the pools do not grow again until the
    // queue is used up.
    auto* n = static_cast<xml_node_t*>(xml_vector_get(r->queue, static_cast<int32_t>(r->next)));
    switch (n->kind) {
        case XML_NODE_START:
        case XML_NODE_END:
            n->uri = name_at(&r->name_pool, n->uri_at);
            n->local = name_at(&r->name_pool, n->local_at);
            n->qname = name_at(&r->name_pool, n->qname_at);
            n->attrs = n->kind == XML_NODE_START ? r->attrs : nullptr;
            break;
        case XML_NODE_TEXT:
            // Only the last node of a step that returned 2 can be the cut one. With two nodes
            // queued, the node at index 1 is marked and the one at 0 is not.
            n->continued = r->last_step == 2 && r->next + 1 == static_cast<uint32_t>(r->queue->count);
            n->text = r->text_pool.data + n->text_at;
            break;
        case XML_NODE_COMMENT:
            n->text = n->length ? r->text_pool.data + n->text_at : nullptr;
            break;
        case XML_NODE_PI:
            n->target = r->text_pool.data + n->uri_at;
            n->data = r->text_pool.data + n->local_at;
            break;
    }
    // The queue is kept even after its last node, so that node stays valid until the next call.
    ++r->next;
    return n;
}

uint32_t xml_reader_finish(xml_reader_t* r, host_ctx_t* ctx) {
    if (!r || !ctx || !r->parser) return 0;
    auto saved = r->parser->on.error;
    // With the handler out, an error met while finishing changes neither the status nor calls
    // r->on_error; it shows in the return value.
    r->parser->on.error = nullptr;
    const int ok = xml_parser_parse(r->parser, nullptr, nullptr, nullptr, ctx);
    r->parser->on.error = saved;
    return ok ? 1 : 0;
}

void xml_reader_free(xml_reader_t* r, host_ctx_t* ctx) {
    if (!r || !ctx) return;
    xml_parser_free(r->parser, ctx);
    xml_vector_destroy(r->attrs, ctx);
    xml_vector_destroy(r->queue, ctx);
    xml_sbuf_release(&r->text_pool, ctx);
    xml_sbuf_release(&r->name_pool, ctx);
    xml_sbuf_release(&r->attr_pool, ctx);
    // The pools' headers and the other pointers lie inside the reader, so it goes last.
    host_free(r, ctx);
}
