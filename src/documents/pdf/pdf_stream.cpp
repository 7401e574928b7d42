// A stream's descriptor: where its data lies, how long it is (a wrong
// "Length" is repaired by measuring up to "endstream"), its decoded length
// and its filter list with the Flate parameters.
#include <cstring>

#include "codecs/pdf/pdf_decoders.h"
#include "documents/pdf/pdf_doc.h"
#include "documents/pdf/pdf_stream.h"

int pdf_filter_id(uint32_t* id, const char* name) {
    auto is = [&](const char* a) { return std::strcmp(name, a) == 0; };
    *id = PDF_FILTER_NONE;
    switch (name[0]) {
        case 'A':
            if (is("ASCIIHexDecode") || is("AHx")) *id = PDF_FILTER_ASCIIHEX;
            else if (is("ASCII85Decode") || is("A85")) *id = PDF_FILTER_ASCII85;
            break;
        case 'C':
            if (is("CCITTFaxDecode") || is("CCF")) *id = PDF_FILTER_CCITTFAX;
            else if (is("Crypt")) *id = PDF_FILTER_CRYPT;
            break;
        case 'D':
            if (is("DCTDecode") || is("DCT")) *id = PDF_FILTER_DCT;
            break;
        case 'F': {
            if (is("FlateDecode") || is("Fl")) {
                *id = PDF_FILTER_FLATE;
                break;
            }
            // A near miss of FlateDecode (one or two letters off) is still
            // Flate: writers misspell it, and readers accept it.
            static const char kFlate[] = "FlateDecode";
            uint32_t diff = 0;
            bool ended = false;
            for (int i = 1; i <= 10; ++i) {
                char c = ended ? 0 : name[i];
                if (!c) ended = true;
                if (c != kFlate[i]) ++diff;
            }
            if (diff <= 2) *id = PDF_FILTER_FLATE;
            break;
        }
        case 'J':
            if (is("JBIG2Decode")) *id = PDF_FILTER_JBIG2;
            else if (is("JPXDecode")) *id = PDF_FILTER_JPX;
            break;
        case 'L':
            if (is("LZWDecode") || is("LZW")) *id = PDF_FILTER_LZW;
            break;
        case 'R':
            if (is("RunLengthDecode") || is("RL")) *id = PDF_FILTER_RUNLENGTH;
            break;
        default: break;
    }
    return ARCERR_OK;
}

void pdf_filter_params_free(pdf_stream_desc_t* d, host_ctx_t* ctx) {
    if (!d) return;
    if (d->filters) {
        for (uint32_t i = 0; i < d->filter_count; ++i) host_free(d->filters[i].params, ctx);
        host_free(d->filters, ctx);
    }
    d->filters = nullptr;
    d->filter_count = 0;
}

void pdf_stream_desc_reset(pdf_stream_desc_t* d, host_ctx_t* ctx) {
    if (!d) return;
    pdf_filter_params_free(d, ctx);
    std::memset(d, 0, sizeof *d);
}

bool pdf_stream_keyword_at(pdf_input_t* in, uint64_t dict_end) {
    uint64_t p = dict_end;
    return dict_end >= 1 && !pdf_skip_space(in, &p) && pdf_match(in, p, "stream", 6);
}

namespace {

// Resolves an indirect value in place when the caller allows it; 0 when the
// value is now direct (or was), else the resolution's code.
int direct(pdf_object_t* o, pdf_xref_t* xref, pdf_input_t* in) {
    if (o->kind != PDF_OBJ_REF) return ARCERR_OK;
    if (!xref) return ARCERR_BAD_HEADER;
    int rc = pdf_resolve_object(o, xref, in);
    return pdf_is_error(rc) ? rc : ARCERR_OK;
}

bool accepted_after_endstream(pdf_input_t* in, uint64_t hit) {
    uint64_t p = hit;
    if (pdf_skip_line(in, &p)) return true;
    const uint8_t* b;
    uint32_t have;
    if (pdf_input_want(&b, &have, p, 6, in) || have < 6) return true;
    if (b[0] == 'o') return pdf_match(in, p, "objend", 6);
    if (b[0] == 'e' || b[0] == 'E') {
        static const char kEnd[] = "endobj";
        for (int i = 0; i < 6; ++i) {
            uint8_t c = b[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c + 32);
            if (c != static_cast<uint8_t>(kEnd[i])) return false;
        }
        return true;
    }
    if (pdf_is_digit(b[0])) {
        pdf_object_t probe{};
        return pdf_object_kind_at(&probe, p, in) == ARCERR_OK && probe.kind == PDF_OBJ_HEADER;
    }
    return false;
}

}  // namespace

int pdf_read_stream_desc(pdf_stream_desc_t* d, pdf_container_t* dict, pdf_xref_t* xref, pdf_input_t* in,
                         uint64_t dict_end) {
    if (!d || !dict || !in) return ARCERR_BAD_HANDLE;
    int result = ARCERR_OK;
    bool length_given = false;
    for (pdf_list_node_t* n = dict->head; n; n = n->next) {
        pdf_object_t* e = n->item;
        if (e->key[0] == 'D' && e->key[1] == 'L') {
            int rc = direct(e, xref, in);
            if (!rc && e->kind == PDF_OBJ_INT) {
                d->decoded_length = static_cast<uint64_t>(e->v.i);  // a negative DL reads as huge
            } else {
                d->decoded_length = 0;
                result = ARCERR_BAD_HEADER;
            }
        } else if (std::strcmp(e->key, "F") == 0) {
            d->external = 1;
            d->data_length = 0;
            length_given = false;
        } else if (std::strcmp(e->key, "Length") == 0) {
            int rc = direct(e, xref, in);
            if (!rc && e->kind == PDF_OBJ_INT && e->v.i >= 0 && static_cast<uint64_t>(e->v.i) < in->size) {
                d->data_length = static_cast<uint64_t>(e->v.i);
                length_given = !d->external;
            } else {
                d->data_length = 0;
                length_given = false;
                result = ARCERR_BAD_HEADER;
            }
        }
    }
    if (dict_end < 1) return result;
    uint64_t p = dict_end;
    int rc = pdf_skip_space(in, &p);
    if (rc) return rc;
    if (!pdf_match(in, p, "stream", 6)) return ARCERR_NOT_FOUND;
    p += 6;
    uint8_t c;
    if (!pdf_byte(in, p, &c)) {
        if (c == 10) {
            ++p;
        } else if (c == 13) {
            uint8_t c2;
            if (!pdf_byte(in, p + 1, &c2) && c2 == 10) p += 2;
        }
    }
    d->data_start = p;
    bool failed_check = false;
    // A Length of 0 is checked like any other: measuring an empty stream
    // would hand out the line end before "endstream" as its data.
    if (d->data_length || length_given) {
        uint64_t q = p + d->data_length;
        if (!pdf_skip_space(in, &q) && pdf_match(in, q, "endstream", 9)) return result;
        d->data_length = 0;
        failed_check = true;
    }
    // Measure: the first "endstream" that a plausible token follows, read
    // within the measuring budget when the document keeps one (xref). What a
    // stream of unknown length gives is never more than its measuring read,
    // so that budget bounds it too. A refused search leaves the data
    // unknown: none is given (never the rest of the file), and it is told.
    uint64_t from = p;
    bool first = true;
    for (;;) {
        if (xref && !pdf_measure_allowed(xref, in->size)) {
            d->data_length = 0;
            return ARCERR_MALFORMED_HEADER;
        }
        uint64_t hit = 0;
        const bool found = pdf_find_forward(in, from, PDF_TO_END, "endstream", 9, &hit);
        if (xref) xref->measured += (found ? hit + 9 : in->size) - from;
        if (!found) {
            d->data_length = 0;
            if (first && failed_check) {
                d->cut = 1;
                return ARCERR_MALFORMED_HEADER;
            }
            return first ? result : ARCERR_OK;
        }
        first = false;
        if (accepted_after_endstream(in, hit + 9)) {
            d->data_length = hit - p;
            // Measured because no Length could be read (a reference to an
            // object that is nowhere, a value that is no number): the data
            // is found, the damage told.
            return result == ARCERR_OK ? ARCERR_OK : ARCERR_MALFORMED_HEADER;
        }
        from = hit + 9;
    }
}

int pdf_read_filter_params(pdf_stream_desc_t* d, pdf_container_t* dict, pdf_xref_t* xref, pdf_input_t* in) {
    host_ctx_t* ctx = in->ctx;
    pdf_filter_params_free(d, ctx);
    pdf_object_t* f = pdf_dict_find(dict, "Filter");
    if (!f) return ARCERR_OK;
    if (f->kind == PDF_OBJ_REF) {
        if (!xref) return ARCERR_BAD_HEADER;
        bool unparsed = false;
        int rc = pdf_resolve_object(f, xref, in, &unparsed);
        // A value that does not parse stays a reference, which the kinds
        // below refuse.
        if (pdf_is_error(rc) && !unparsed) return rc;
    }
    uint32_t count = 0;
    if (f->kind == PDF_OBJ_ARRAY) {
        count = f->v.cont ? f->v.cont->count : 0;
        if (!count) return ARCERR_OK;
        if (count > PDF_MAX_FILTERS) return ARCERR_UNSUPPORTED_VERSION;
    } else if (f->kind == PDF_OBJ_NAME) {
        count = 1;
    } else {
        return ARCERR_BAD_HEADER;
    }
    d->filters = static_cast<pdf_filter_spec_t*>(host_calloc(count, sizeof(pdf_filter_spec_t), ctx));
    if (!d->filters) return ARCERR_NO_MEMORY;
    d->filter_count = count;
    if (f->kind == PDF_OBJ_NAME) {
        (void)pdf_filter_id(&d->filters[0].id, f->v.name);
    } else {
        uint32_t i = 0;
        for (pdf_list_node_t* n = f->v.cont->head; n && i < count; n = n->next, ++i)
            if (n->item->kind == PDF_OBJ_NAME) (void)pdf_filter_id(&d->filters[i].id, n->item->v.name);
    }
    pdf_object_t* dp = pdf_dict_find(dict, "DecodeParms");
    if (!dp) return ARCERR_OK;
    if (dp->kind == PDF_OBJ_REF) {
        if (!xref) return ARCERR_BAD_HEADER;
        bool unparsed = false;
        int rc = pdf_resolve_object(dp, xref, in, &unparsed);
        if (pdf_is_error(rc) && !unparsed) return rc;  // as for Filter
    }
    // The parameter dictionary of each filter, or none.
    pdf_container_t* per[PDF_MAX_FILTERS] = {};
    if (dp->kind == PDF_OBJ_ARRAY) {
        if (!dp->v.cont) return ARCERR_OK;
        if (dp->v.cont->count > count) return ARCERR_BAD_HEADER;
        uint32_t i = 0;
        for (pdf_list_node_t* n = dp->v.cont->head; n; n = n->next, ++i)
            if (n->item->kind == PDF_OBJ_DICT) per[i] = n->item->v.cont;
    } else if (dp->kind == PDF_OBJ_DICT) {
        if (count != 1) return ARCERR_BAD_HEADER;
        per[0] = dp->v.cont;
    } else if (dp->kind == PDF_OBJ_NULL) {
        return ARCERR_OK;
    } else {
        return ARCERR_BAD_DATA;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t id = d->filters[i].id;
        if (!per[i] || (id != PDF_FILTER_LZW && id != PDF_FILTER_FLATE)) continue;
        auto* p = static_cast<pdf_filter_params_t*>(host_calloc(1, sizeof(pdf_filter_params_t), ctx));
        if (!p) return ARCERR_NO_MEMORY;
        d->filters[i].params = p;
        // What an absent key means.
        *p = pdf_filter_params_t{PDF_PREDICTOR_NONE, 1, 8, 1, 1};
        for (pdf_list_node_t* n = per[i]->head; n; n = n->next) {
            const pdf_object_t* e = n->item;
            if (e->kind != PDF_OBJ_INT) continue;
            uint32_t v = static_cast<uint32_t>(e->v.i);
            if (!std::strcmp(e->key, "Predictor")) p->predictor = v;
            else if (!std::strcmp(e->key, "Colors")) p->colors = v;
            else if (!std::strcmp(e->key, "BitsPerComponent")) p->bits = v;
            else if (!std::strcmp(e->key, "Columns")) p->columns = v;
            else if (!std::strcmp(e->key, "EarlyChange")) p->early_change = v;
        }
    }
    return ARCERR_OK;
}
