// Listing and extracting the objects of a Word 2003 XML document. The XML
// pull reader takes the document as a stream, piece by piece through
// arc_read_at from its own offset (documents/xml_file_input.h): a document
// with large embedded objects is never held whole, and an object's base64
// text is decoded as its text nodes arrive.
#include "documents/wordxml/wordxml.h"

#include <cstring>

#include "abi.h"
#include "core/formats.h"
#include "core/output.h"
#include "core/pump_errors.h"
#include "documents/xml_file_input.h"
#include "codecs/base64.h"
#include "util/host_mem.h"
#include "util/names.h"

namespace {

constexpr uint32_t kOutChunk = 65536;

bool is_data_section(const char* local) {
    return std::strcmp(local, "docOleData") == 0 || std::strcmp(local, "docSuppData") == 0;
}

// Copies the binData's "name" attribute into the record. An element without
// one keeps an empty name, as one whose name is too long does: Word always
// writes names, but an object without one is still content to scan, and the
// objects after it (the macro part among them) must not go unlisted.
void take_name(const xml_reader_t* r, const xml_node_t* n, wordxml_name_t* rec) {
    rec->length = 0;
    rec->name[0] = 0;
    if (!n->attrs) return;
    for (int32_t i = 0;; ++i) {
        auto* a = static_cast<const xml_attr_t*>(xml_vector_get(n->attrs, i));
        if (!a) return;
        if (std::strcmp(xml_attr_string(r, a->local), "name") != 0) continue;
        const char* v = xml_attr_string(r, a->value);
        size_t len = std::strlen(v);
        if (len >= 1 && len <= sizeof rec->name - 1) {
            std::memcpy(rec->name, v, len);
            rec->name[len] = 0;
            rec->length = len;
        }
        return;
    }
}

// The code for a document the pull reader stopped in: out of memory, or
// malformed (cut short, a byte that is no text, tags that do not match).
int reader_failure(const xml_reader_t* r) {
    return r->status == XMLERR_NO_MEMORY ? ARCERR_NO_MEMORY : ARCERR_BAD_FORMAT;
}

struct DecoderOwner {
    b64_stream_t* s = nullptr;
    host_ctx_t* ctx;
    explicit DecoderOwner(host_ctx_t* c) : ctx(c) {}
    ~DecoderOwner() { b64_free(s, ctx); }
};

// Decodes the text nodes that follow the binData start, writing each produced
// block. Stops at the end of the base64 data, at a node that is not text, and
// after a text node that does not continue.
int decode_text_nodes(xml_reader_t* r, uint8_t* buf, b64_stream_t* dec, host_file_t* out, host_ctx_t* ctx) {
    for (;;) {
        const xml_node_t* n = xml_reader_next(r, ctx);
        // The document broke off inside the object: what decoded is kept,
        // and the member is damaged.
        if (!n && r->status) return reader_failure(r);
        if (!n || n->kind != XML_NODE_TEXT || n->length < 1 || !n->text) return ARCERR_OK;
        dec->next_in = reinterpret_cast<const uint8_t*>(n->text);
        dec->avail_in = n->length;
        PumpStatus st = PumpStatus::Ok;
        do {
            dec->next_out = buf;
            dec->avail_out = kOutChunk;
            st = b64_decode(dec);
            // A decoder that stops (it stalls, or refuses the call) leaves
            // the object malformed, as the document around it would be.
            if (b64_failed(st))
                return arc_pump_error(st, {{PumpStatus::Stalled, ARCERR_BAD_FORMAT},
                                           {PumpStatus::Misuse, ARCERR_BAD_FORMAT}});
            uint64_t made = kOutChunk - dec->avail_out;
            if (made) {
                if (int rc = arc_write_charged(out, buf, made, &ctx->progress, 0, ctx)) return rc;
            }
        } while (st != PumpStatus::End && dec->avail_in > 0);
        if (st == PumpStatus::End || !n->continued) return ARCERR_OK;
    }
}

}  // namespace

wordxml_state_t* wordxml_create(progress_t* progress, host_ctx_t* ctx) {
    auto* s = static_cast<wordxml_state_t*>(host_calloc(1, sizeof(wordxml_state_t), ctx));
    if (!s) return nullptr;
    s->progress = progress;
    if (xml_reader_create(&s->reader, 0, ctx) != 0) {
        host_free(s, ctx);
        return nullptr;
    }
    return s;
}

void wordxml_finish_reader(wordxml_state_t* s, host_ctx_t* ctx) {
    if (!s->reader_open) return;
    xml_reader_finish(s->reader, ctx);
    s->reader_open = 0;
}

void wordxml_free(wordxml_state_t* s, host_ctx_t* ctx) {
    if (!s) return;
    wordxml_finish_reader(s, ctx);
    if (s->reader) xml_reader_free(s->reader, ctx);
    host_free(s, ctx);
}

int wordxml_read_input(void* buf, uint32_t max, uint32_t* count, void* input, host_ctx_t* ctx) {
    return xml_read_host_file(buf, max, count, input, ctx);
}

int wordxml_rewind(wordxml_state_t* s, host_file_t* f, host_ctx_t* ctx) {
    wordxml_finish_reader(s, ctx);
    s->input = {f, 0};
    if (!xml_reader_parse(s->reader, wordxml_read_input, &s->input, nullptr, ctx)) {
        xml_reader_finish(s->reader, ctx);
        return ARCERR_UNSUPPORTED_TYPE;
    }
    s->reader_open = 1;
    s->tokens = 0;
    s->at_end = 0;
    return ARCERR_OK;
}

const wordxml_name_t* wordxml_next_bindata(wordxml_state_t* s, host_ctx_t* ctx) {
    if (!s->reader_open || s->at_end) return nullptr;
    bool in_section = false;
    for (;;) {
        const xml_node_t* n = xml_reader_next(s->reader, ctx);
        if (!n) {
            s->at_end = 1;
            return nullptr;
        }
        ++s->tokens;
        if (n->kind == XML_NODE_END) {
            in_section = false;
        } else if (n->kind == XML_NODE_START) {
            if (in_section && std::strcmp(n->local, "binData") == 0) {
                s->rec.token = s->tokens;
                take_name(s->reader, n, &s->rec);
                return &s->rec;
            }
            in_section = is_data_section(n->local);
        }
    }
}

namespace {

int wordxml_create_slot(arc_handle_t* h) {
    auto* s = wordxml_create(&h->ctx.progress, &h->ctx);
    if (!s) return ARCERR_NO_MEMORY;
    h->state = s;
    return ARCERR_OK;
}

void wordxml_free_slot(arc_handle_t* h) {
    wordxml_free(static_cast<wordxml_state_t*>(h->state), &h->ctx);
    h->state = nullptr;
}

int wordxml_next_entry(arc_handle_t* h, arc_member_t* m, int first) {
    auto* s = static_cast<wordxml_state_t*>(h->state);
    if (!s) {
        h->status->last_error = ARCERR_BAD_HANDLE;
        return 0;
    }
    h->status->last_error = ARCERR_OK;
    if (first || arc_listing_at_start(h)) {
        int rc = wordxml_rewind(s, h->file, &h->ctx);
        h->status->last_error = rc;
        if (rc) return 0;
    }
    const wordxml_name_t* rec = wordxml_next_bindata(s, &h->ctx);
    if (!rec) {
        // A document the reader could not read to its end is damaged, and
        // the objects after the break are lost: the listing ends with that.
        if (s->reader->status)
            h->status->last_error = reader_failure(s->reader);
        return 0;
    }
    s->rec.length = name_make_safe(reinterpret_cast<uint8_t*>(s->rec.name), s->rec.length);
    s->rec.name[s->rec.length] = 0;
    m->converted = {s->rec.name, static_cast<uint32_t>(std::strlen(s->rec.name)), "UTF-8"};
    m->kind = ARCKIND_FILE;
    m->offset = rec->token;
    return 1;
}

}  // namespace

int wordxml_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    if (!h->state) return ARCERR_BAD_HANDLE;
    host_ctx_t* ctx = &h->ctx;

    XmlFileInput input{h->file, 0};  // outlives the reader: declared before it
    ScopedXmlReader reader(ctx);
    // Given all its arguments, the reader fails to be made only for memory.
    if (xml_reader_create(&reader.r, 0, ctx) != 0) return ARCERR_NO_MEMORY;
    if (!xml_reader_parse(reader.r, wordxml_read_input, &input, nullptr, ctx)) return ARCERR_BAD_FORMAT;
    for (uint64_t i = 0; i < m->offset; ++i)
        if (!xml_reader_next(reader.r, ctx)) return reader.r->status ? reader_failure(reader.r) : ARCERR_BAD_FORMAT;

    HostBuf buf(ctx);
    if (!buf.alloc(kOutChunk)) return ARCERR_NO_MEMORY;
    DecoderOwner dec(ctx);
    const PumpStatus made = b64_create(&dec.s, ctx);
    if (made != PumpStatus::Ok) return arc_pump_error(made);
    return decode_text_nodes(reader.r, buf.data(), dec.s, out, ctx);
}

const arc_format_t arc_format_wordxml = {
    .create = wordxml_create_slot,
    .free = wordxml_free_slot,
    .next_entry = wordxml_next_entry,
    .extract = wordxml_extract,
};
