// Listing and extracting an XDP package. The XML pull reader takes the
// document as a stream, piece by piece through arc_read_at from its own
// offset (documents/xml_file_input.h): a package may be far larger than the
// nodes held at one time, and a member is found again by parsing afresh.
#include "documents/xdp/xdp.h"

#include <cstring>

#include "abi.h"
#include "core/formats.h"
#include "core/output.h"
#include "core/pump_errors.h"
#include "documents/xml_file_input.h"

namespace {

constexpr uint32_t kPiece = 1024;

// The pull reader's status as a code: ARCERR_OK at the document's end, or
// why it stopped.
[[nodiscard]] int from_reader_status(uint32_t status) {
    switch (static_cast<xml_error>(status)) {
        case XMLERR_NONE: return ARCERR_OK;
        case XMLERR_NO_MEMORY: return ARCERR_NO_MEMORY;
        case XMLERR_UNSUPPORTED_ENCODING: return ARCERR_UNSUPPORTED_TYPE;
        case XMLERR_IO: return ARCERR_READ;
        case XMLERR_FATAL:
        case XMLERR_INVALID_TOKEN:
        case XMLERR_INVALID_NAME:
        case XMLERR_UNEXPECTED_END_TAG:
        case XMLERR_UNDEFINED_ENTITY:
        case XMLERR_WHITESPACE_NOT_ALLOWED:
        case XMLERR_WHITESPACE_REQUIRED:
        case XMLERR_TAG_NOT_CLOSED:
        case XMLERR_EXPECTED_FOUND:
        case XMLERR_EXPECTED:
        case XMLERR_MULTIPLE_ROOTS:
        case XMLERR_INVALID_TOP_LEVEL:
        case XMLERR_UNDEFINED_PREFIX:
        case XMLERR_DUPLICATE_ATTRIBUTE:
        case XMLERR_ENCODING:
        case XMLERR_INVALID_DECLARATION:
        case XMLERR_INVALID_ATTRIBUTE_VALUE:
        case XMLERR_ABORTED:
        case XMLERR_ILLEGAL_CHARACTER:
        case XMLERR_RECURSIVE_ENTITY:
        case XMLERR_ENCODING_SWITCH: return ARCERR_BAD_FORMAT;
    }
    return ARCERR_BAD_FORMAT;  // no status of the parser: nothing answers it
}

const xml_attr_t* attr_at(const xml_node_t* n, uint32_t index) {
    if (!n || n->kind != XML_NODE_START || !n->attrs || index > INT32_MAX) return nullptr;
    return static_cast<const xml_attr_t*>(xml_vector_get(n->attrs, static_cast<int32_t>(index)));
}

bool starts_with(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// One node from the live reader: counts it and keeps it as the current node.
// At the document's end it answers ARCERR_OK with no current node.
[[nodiscard]] int live_next(xdp_state_t* s, host_file_t*, host_ctx_t* ctx) {
    const xml_node_t* n = xml_reader_next(s->reader, ctx);
    s->current = n;
    if (!n) return from_reader_status(s->reader->status);
    ++s->tokens;
    if (s->reader->status) return from_reader_status(s->reader->status);
    return ARCERR_OK;
}

// After a continued text the rest of its element is passed over, up to that
// element's own end: starts met on the way are counted so nested content
// cannot end the skip early. The current node is looked at first when an
// extraction left it unread. At the document's end it answers ARCERR_OK
// with no current node.
[[nodiscard]] int skip_to_element_end(xdp_state_t* s, host_file_t* f, host_ctx_t* ctx) {
    uint32_t nested = 0;
    bool look_at_current = s->current_unread && s->current;
    s->current_unread = 0;
    for (;;) {
        if (!look_at_current) {
            if (int rc = live_next(s, f, ctx)) return rc;
            if (!s->current) return ARCERR_OK;
        }
        look_at_current = false;
        if (s->current->kind == XML_NODE_START) {
            ++nested;
        } else if (s->current->kind == XML_NODE_END) {
            if (nested == 0) break;
            --nested;
        }
    }
    if (s->depth == 0) return ARCERR_BAD_FORMAT;
    --s->depth;
    return ARCERR_OK;
}

void fill(arc_member_t* m, uint64_t kind, uint64_t value, uint64_t size, uint32_t tokens) {
    m->kind = kind;
    m->fmt_value = value;
    m->size = m->packed = size;
    m->offset = tokens;
    if (kind != ARCKIND_DIR) m->flags |= ARCFLAG_STORED;
}

// Turns the current node into a member; *made is false for a node that
// gives none.
[[nodiscard]] int member_of_node(xdp_state_t* s, arc_member_t* m, bool* made) {
    const xml_node_t* n = s->current;
    *made = true;
    switch (n->kind) {
        case XML_NODE_START: {
            if (s->depth >= XDP_MAX_DEPTH) return ARCERR_BAD_FORMAT;
            char* slot = s->names[s->depth];
            size_t len = strnlen(n->qname ? n->qname : "", XDP_NAME_BYTES - 1);
            std::memcpy(slot, n->qname, len);
            slot[len] = 0;
            if (++s->depth >= XDP_MAX_DEPTH) return ARCERR_BAD_FORMAT;
            if (int rc = xdp_member_path(m, s, nullptr)) return rc;
            s->attrs_left = n->attrs && n->attrs->count > 0 ? static_cast<uint32_t>(n->attrs->count) : 0;
            s->attr_index = 0;
            fill(m, ARCKIND_DIR, XML_NODE_START, 0, s->tokens);
            return ARCERR_OK;
        }
        case XML_NODE_END:
            // An end with nothing open: the document is not what the parser
            // should have let through; the listing cannot go on sensibly.
            if (s->depth == 0) return ARCERR_BAD_FORMAT;
            if (int rc = xdp_member_path(m, s, nullptr)) return rc;
            --s->depth;
            fill(m, ARCKIND_DIR, XML_NODE_END, 0, s->tokens);
            return ARCERR_OK;
        case XML_NODE_TEXT: {
            if (int rc = xdp_member_path(m, s, "VALUE")) return rc;
            uint64_t value = XML_NODE_TEXT;
            if (s->depth > 0) {
                const char* top = s->names[s->depth - 1];
                if (starts_with(top, "Image") || starts_with(top, "chunk")) value |= XDP_BASE64_TEXT;
            }
            uint64_t size = n->length;
            if (n->continued) {
                size = 0;
                s->pending_end = 1;
            }
            fill(m, ARCKIND_FILE, value, size, s->tokens);
            return ARCERR_OK;
        }
        case XML_NODE_COMMENT:
            if (int rc = xdp_member_path(m, s, "COMMENT")) return rc;
            fill(m, ARCKIND_COMMENT, XML_NODE_COMMENT, n->text ? n->length : 0, s->tokens);
            return ARCERR_OK;
        case XML_NODE_PI:
            if (int rc = xdp_member_path(m, s, "PI")) return rc;
            fill(m, ARCKIND_FILE, XML_NODE_PI, n->data ? std::strlen(n->data) : 0, s->tokens);
            return ARCERR_OK;
        default:
            *made = false;
            return ARCERR_OK;
    }
}

struct Writer {
    xdp_state_t* s;
    host_file_t* out;
    host_ctx_t* ctx;

    [[nodiscard]] int plain(const char* p, uint64_t n) {
        while (n) {
            uint64_t k = n < kPiece ? n : kPiece;
            if (int rc = arc_write_charged(out, p, k, &ctx->progress, 0, ctx)) return rc;
            p += k;
            n -= k;
        }
        return ARCERR_OK;
    }

    [[nodiscard]] int base64(const char* p, uint64_t n) {
        uint8_t buf[kPiece];
        b64_stream_t* d = s->decoder;
        d->next_in = reinterpret_cast<const uint8_t*>(p);
        d->avail_in = n;
        PumpStatus st;
        do {
            d->next_out = buf;
            d->avail_out = sizeof buf;
            st = b64_decode(d);
            // A decoder that stops (it stalls, or refuses the call) leaves
            // the text's bytes damaged, as one whose symbols fail would be.
            if (b64_failed(st)) return arc_pump_error(st);
            if (uint64_t made = sizeof buf - d->avail_out) {
                if (int rc = arc_write_charged(out, buf, made, &ctx->progress, 0, ctx)) return rc;
            }
        } while (st != PumpStatus::End && d->avail_in > 0);
        return ARCERR_OK;
    }

    [[nodiscard]] int text(const xml_node_t* n, bool decode) {
        if (!n->text || !n->length) return ARCERR_OK;
        return decode ? base64(n->text, n->length) : plain(n->text, n->length);
    }
};

void reset_decoder(b64_stream_t* d) {
    *d->state = b64_state_t{};
    d->total_in = d->total_out = 0;
}

// Reads exactly `count` nodes with a fresh reader; the last is the member's.
// The input lives as long as the fresh reader.
[[nodiscard]] int replay(ScopedXmlReader& fresh, XmlFileInput* input, uint64_t count, const xml_node_t** last,
                         host_ctx_t* ctx) {
    if (xml_reader_create(&fresh.r, 0, ctx) != 0) return ARCERR_NO_MEMORY;
    if (!xml_reader_parse(fresh.r, xdp_read_input, input, nullptr, ctx)) return ARCERR_BAD_FORMAT;
    *last = nullptr;
    for (uint64_t i = 0; i < count; ++i) {
        *last = xml_reader_next(fresh.r, ctx);
        if (!*last) return fresh.r->status ? from_reader_status(fresh.r->status) : ARCERR_NOT_FOUND;
    }
    return *last ? ARCERR_OK : ARCERR_NOT_FOUND;
}

}  // namespace

int xdp_read_input(void* buf, uint32_t max, uint32_t* count, void* input, host_ctx_t* ctx) {
    return xml_read_host_file(buf, max, count, input, ctx);
}

void xdp_close(xdp_state_t* s, host_ctx_t* ctx) {
    if (!s) return;
    if (s->reader) {
        xml_reader_finish(s->reader, ctx);
        xml_reader_free(s->reader, ctx);
    }
    b64_free(s->decoder, ctx);
    host_free(s, ctx);
}

int xdp_open(xdp_state_t** out, host_file_t* f, host_ctx_t* ctx) {
    *out = nullptr;
    auto* s = static_cast<xdp_state_t*>(host_calloc(1, sizeof(xdp_state_t), ctx));
    if (!s) return ARCERR_NO_MEMORY;
    // Given all its arguments, the reader fails to be made only for memory.
    if (xml_reader_create(&s->reader, 0, ctx) != 0) {
        xdp_close(s, ctx);
        return ARCERR_NO_MEMORY;
    }
    const PumpStatus made = b64_create(&s->decoder, ctx);
    if (made != PumpStatus::Ok) {
        xdp_close(s, ctx);
        return arc_pump_error(made);
    }
    // The document is read from its start.
    s->input = {f, 0};
    if (!xml_reader_parse(s->reader, xdp_read_input, &s->input, nullptr, ctx)) {
        xdp_close(s, ctx);
        return ARCERR_BAD_FORMAT;
    }
    *out = s;
    return ARCERR_OK;
}

int xdp_member_path(arc_member_t* m, const xdp_state_t* s, const char* leaf) {
    if (s->depth > XDP_MAX_DEPTH) return ARCERR_BAD_FORMAT;
    size_t at = 0;
    auto put = [&](const char* t, size_t n) {
        size_t room = ARC_NAME_MAX - 1 - at;
        if (n > room) n = room;
        std::memcpy(m->name + at, t, n);
        at += n;
    };
    for (uint32_t i = 0; i < s->depth; ++i) {
        put(s->names[i], std::strlen(s->names[i]));
        put("/", 1);
    }
    if (leaf) put(leaf, std::strlen(leaf));
    m->name[at] = 0;
    return ARCERR_OK;
}

int xdp_next_entry(xdp_state_t* s, arc_member_t* m, host_file_t* f, host_ctx_t* ctx, bool* listed) {
    *listed = false;
    if (!s) return ARCERR_BAD_HANDLE;  // a listing whose open failed

    if (s->attrs_left > 0) {
        const xml_attr_t* a = attr_at(s->current, s->attr_index);
        if (!a) return ARCERR_BAD_FORMAT;
        if (int rc = xdp_member_path(m, s, xml_attr_string(s->reader, a->qname))) return rc;
        uint64_t value = XDP_KIND_ATTRIBUTE | (static_cast<uint64_t>(s->attr_index) << 16);
        fill(m, ARCKIND_FILE, value, std::strlen(xml_attr_string(s->reader, a->value)), s->tokens);
        ++s->attr_index;
        --s->attrs_left;
        *listed = true;
        return ARCERR_OK;
    }
    if (s->pending_end) {
        s->pending_end = 0;
        if (int rc = skip_to_element_end(s, f, ctx)) return rc;
        if (!s->current) return ARCERR_OK;  // the document's end
    }
    s->current_unread = 0;
    for (;;) {
        if (int rc = live_next(s, f, ctx)) return rc;
        if (!s->current) return ARCERR_OK;  // the document's end
        bool made = false;
        if (int rc = member_of_node(s, m, &made)) return rc;
        if (made) {
            *listed = true;
            return ARCERR_OK;
        }
    }
}

int xdp_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    auto* s = static_cast<xdp_state_t*>(h->state);
    if (!s) return ARCERR_BAD_HANDLE;
    if (m->kind == ARCKIND_DIR) return ARCERR_OK;
    host_ctx_t* ctx = &h->ctx;
    host_file_t* f = h->file;

    const bool live = m->offset == s->tokens && s->current && !s->current_unread;
    XmlFileInput replayed{f, 0};
    ScopedXmlReader fresh(ctx);
    const xml_node_t* n = nullptr;
    int rc = ARCERR_OK;
    if (live)
        n = s->current;
    else
        rc = replay(fresh, &replayed, m->offset, &n, ctx);

    Writer w{s, out, ctx};
    const uint32_t kind = static_cast<uint32_t>(m->fmt_value & 0xFF);
    const bool base64 = (m->fmt_value & XDP_BASE64_TEXT) != 0;
    if (rc == ARCERR_OK) {
        switch (kind) {
            case XDP_KIND_ATTRIBUTE: {
                const xml_attr_t* a = attr_at(n, static_cast<uint32_t>(m->fmt_value >> 16));
                const xml_reader_t* r = live ? s->reader : fresh.r;
                if (!a) rc = ARCERR_NOT_FOUND;
                else {
                    const char* v = xml_attr_string(r, a->value);
                    rc = w.plain(v, std::strlen(v));
                }
                break;
            }
            case XML_NODE_PI:
                if (n->kind != XML_NODE_PI) rc = ARCERR_NOT_FOUND;
                else if (n->data) rc = w.plain(n->data, std::strlen(n->data));
                break;
            case XML_NODE_COMMENT:
                if (n->kind != XML_NODE_COMMENT) rc = ARCERR_NOT_FOUND;
                else if (n->text) rc = w.plain(n->text, n->length);
                break;
            case XML_NODE_TEXT: {
                if (n->kind != XML_NODE_TEXT) {
                    rc = ARCERR_NOT_FOUND;
                    break;
                }
                if (base64) reset_decoder(s->decoder);
                rc = w.text(n, base64);
                // A text the parser handed out in pieces goes on in the
                // following text nodes; the live reader moves along with it.
                while (rc == ARCERR_OK && n->continued) {
                    if (live) {
                        rc = live_next(s, f, ctx);
                        n = s->current;
                        if (rc != ARCERR_OK || !n) break;
                        if (n->kind != XML_NODE_TEXT) {
                            s->current_unread = 1;
                            break;
                        }
                    } else {
                        n = xml_reader_next(fresh.r, ctx);
                        if (!n) {
                            if (fresh.r->status) rc = from_reader_status(fresh.r->status);
                            break;
                        }
                        if (n->kind != XML_NODE_TEXT) break;
                    }
                    rc = w.text(n, base64);
                }
                break;
            }
            default:
                rc = ARCERR_NOT_FOUND;
        }
    }
    return rc;
}

namespace {

void xdp_free_slot(arc_handle_t* h) {
    xdp_close(static_cast<xdp_state_t*>(h->state), &h->ctx);
    h->state = nullptr;
}

int xdp_listing_step(arc_handle_t* h, arc_member_t* m, int first) {
    h->status->last_error = ARCERR_OK;
    if (first || arc_listing_at_start(h)) {
        xdp_close(static_cast<xdp_state_t*>(h->state), &h->ctx);
        h->state = nullptr;
        xdp_state_t* s = nullptr;
        if (int rc = xdp_open(&s, h->file, &h->ctx)) {
            h->status->last_error = rc;
            return 0;
        }
        h->state = s;
    }
    auto* s = static_cast<xdp_state_t*>(h->state);
    bool listed = false;
    const int rc = xdp_next_entry(s, m, h->file, &h->ctx, &listed);
    h->status->last_error = rc;
    return rc == ARCERR_OK && listed ? 1 : 0;
}

}  // namespace

const arc_format_t arc_format_xdp = {
    .free = xdp_free_slot,
    .next_entry = xdp_listing_step,
    .extract = xdp_extract,
};
