// A member's bytes: a string value as stored (or unescaped and decrypted in
// an encrypted document), or a stream's data read from the file in 64 KiB
// pieces, decrypted and run through its filters. Nothing is held whole.
#include <cstring>

#include "core/input.h"
#include "core/output.h"
#include "documents/pdf/pdf_security.h"
#include "documents/pdf/pdf_stream.h"
#include "documents/pdf/pdf_format.h"

namespace {

// The host stopping the extraction (its size limit, its callback) keeps what
// was written: ARCERR_SIZE_LIMIT and ARCERR_ABORTED count among the warnings
// (pdf_is_warning), nothing in the file being wrong.
int write_out(host_file_t* out, const uint8_t* p, uint64_t n, progress_t* progress, host_ctx_t* ctx) {
    if (!out || !n) return ARCERR_OK;
    return arc_write_charged(out, p, n, progress, 1, ctx);
}

// Whether the document writes its line ends as single bytes, judged by the
// first line end in the dictionary's text.
bool single_byte_line_ends(pdf_input_t* in, const pdf_object_t* dict) {
    // From the byte before the dictionary (the line end after its header).
    const uint64_t end = dict->offset + dict->length;
    for (uint64_t p = dict->offset ? dict->offset - 1 : 0; p < end; ++p) {
        uint8_t c;
        if (pdf_byte(in, p, &c)) return false;
        if (c == 13 || c == 10) {
            uint8_t d;
            if (pdf_byte(in, p + 1, &d)) return true;
            return d != 13 && d != 10;
        }
    }
    return false;
}

int data_position(pdf_input_t* in, const pdf_object_t* dict, uint64_t* pos) {
    bool single = single_byte_line_ends(in, dict);
    uint64_t p = dict->offset + dict->length;
    uint8_t a, b;
    if (!pdf_byte(in, p, &a) && !pdf_byte(in, p + 1, &b) && a == 13 && (b == 13 || b == 10)) single = false;
    int rc = pdf_skip_space(in, &p);
    if (rc) return rc;
    p += 6;
    while (!pdf_byte(in, p, &a) && a == ' ') ++p;
    if (pdf_byte(in, p, &a)) {
        *pos = p;
        return ARCERR_OK;
    }
    if (a == 13 && !pdf_byte(in, p + 1, &b) && b == 10)
        p += 2;
    else if (a == 10)
        p += 1;
    else if (single)
        p += 1;
    *pos = p;
    return ARCERR_OK;
}

}  // namespace

int pdf_stream_copy(host_file_t* out, pdf_object_t* dict, pdf_stream_desc_t* desc, pdf_doc_t* doc,
                    progress_t* progress) {
    if (!dict || dict->kind != PDF_OBJ_DICT || !dict->v.cont) return ARCERR_BAD_HEADER;
    pdf_input_t* in = doc->in;
    host_ctx_t* ctx = doc->ctx;
    int rc = pdf_read_filter_params(desc, dict->v.cont, &doc->xref, in);
    if (rc) return rc;
    pdf_rc4_stream_t* rc4 = nullptr;
    // Cross-reference streams are never encrypted; an embedded file is as
    // its crypt filter (EFF) says, any other stream as StmF's.
    const pdf_object_t* type = pdf_dict_find(dict->v.cont, "Type");
    const bool typed = type && type->kind == PDF_OBJ_NAME;
    const bool xref_stream = typed && !std::strcmp(type->v.name, "XRef");
    const bool file = typed && !std::strcmp(type->v.name, "EmbeddedFile");
    const bool rc4_data = (file ? doc->xref.crypt_files : doc->xref.crypt_streams) == PDF_CRYPT_RC4;
    // A stream whose data lies in another file (F) has none here: what
    // stands before "endstream" (a line end, as pikepdf writes it) is no
    // data its Filter or the cipher applies to, and is given as it stands.
    const bool external = desc->external;
    if (doc->xref.encrypted && !xref_stream && rc4_data && !external) {
        pdf_file_key_t k;
        if (pdf_object_key(&k, &doc->xref.key, dict->num, dict->gen)) return ARCERR_BAD_DATA;
        rc = pdf_rc4_stream_create(&rc4, 1, &k, ctx);
        if (rc) return rc;
        if (!rc4) return ARCERR_BAD_DATA;  // ciphertext never passes as plain text
    }
    uint64_t pos = 0;
    rc = data_position(in, dict, &pos);
    pdf_filter_node_t* chain = nullptr;
    if (!rc) rc = pdf_filter_chain_create(&chain, external ? 0 : desc->filter_count, desc->filters, ctx);
    uint8_t* piece = nullptr;
    if (!rc) {
        piece = static_cast<uint8_t*>(host_malloc(PDF_WINDOW, ctx));
        if (!piece) rc = ARCERR_NO_MEMORY;
    }
    // A stream the file ends inside gives what its data decode to up to the
    // end of the file, then answers the cut.
    uint64_t left = desc->data_length;
    if (desc->cut && in->size > pos) left = in->size - pos;
    pdf_chain_feed_t feed{nullptr, 0, left == 0};
    uint64_t at = pos;
    while (!rc) {
        if (!feed.in_len && left) {
            uint64_t n = left < uint64_t{PDF_WINDOW} ? left : uint64_t{PDF_WINDOW};
            const uint64_t from = at;
            const uint64_t got = arc_read_on(in->file, &at, piece, n, ctx);
            // A read the host failed is no end of the stream: its bytes past
            // it were never seen.
            if (arc_read_fell_short(in->file, from, n, got, ctx)) {
                rc = ARCERR_READ;
                break;
            }
            if (got < n) left = got;  // the file ends early: decode what is there
            if (rc4 && got && pdf_rc4_stream_crypt(piece, got, rc4)) {
                rc = ARCERR_BAD_DATA;
                break;
            }
            left -= got;
            feed = {piece, got, left == 0};
        }
        bool progress_made = false;
        const int pass = pdf_chain_pass(chain, &feed, &progress_made);
        // What decoded before damage was met is written before it is told.
        const uint8_t* p;
        uint32_t n;
        pdf_chain_output(chain, &p, &n);
        if (n) {
            rc = write_out(out, p, n, progress, ctx);
            pdf_chain_output_take(chain, n);
            progress_made = true;
        }
        if (pass && !rc) rc = pass;
        if (rc) break;
        if (!progress_made && !feed.in_len && !left) break;
        if (!progress_made && feed.in_len) break;  // a filter stopped short of its input
    }
    if (!rc && (!pdf_chain_finished(chain) || desc->cut)) rc = ARCERR_UNEXPECTED_EOF;
    host_free(piece, ctx);
    pdf_filter_chain_free(chain, ctx);
    pdf_rc4_stream_free(rc4, ctx);
    pdf_filter_params_free(desc, ctx);
    return rc;
}

int pdf_extract_string(host_file_t* out, pdf_object_t* o, pdf_doc_t* doc, progress_t* progress) {
    if (!o || (o->kind != PDF_OBJ_STRING && o->kind != PDF_OBJ_HEXSTRING)) return ARCERR_OK;
    host_ctx_t* ctx = doc->ctx;
    // Strings read out of an object stream were decrypted with the stream.
    if (!doc->xref.encrypted || doc->xref.crypt_strings != PDF_CRYPT_RC4 || o->in_objstm)
        return write_out(out, reinterpret_cast<const uint8_t*>(o->v.text), o->text_len, progress, ctx);
    pdf_file_key_t k;
    if (pdf_object_key(&k, &doc->xref.key, o->num, o->gen)) return ARCERR_ENCRYPTED;
    auto* buf = static_cast<uint8_t*>(host_malloc(o->text_len ? o->text_len : 1, ctx));
    if (!buf) return ARCERR_NO_MEMORY;
    uint64_t n = pdf_string_bytes(buf, o->text_len, o);
    int rc = pdf_rc4_crypt(buf, n, k.key, k.len) ? ARCERR_ENCRYPTED : ARCERR_OK;
    if (!rc) rc = write_out(out, buf, n, progress, ctx);
    host_free(buf, ctx);
    return rc;
}
