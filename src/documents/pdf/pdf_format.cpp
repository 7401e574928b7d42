// PDF members: each dictionary the walk reports becomes one member (or is
// passed over): JavaScript and link actions, images, forms and appearance
// streams, embedded files and 3D data, named by a prefix, the member number
// and ".kvx". After a listing step that ends without a member the verdict
// goes to the host.
#include "documents/pdf/pdf_format.h"
#include "documents/pdf/pdf_verdict.h"
#include "documents/pdf/pdf_visited.h"
#include "documents/pdf/pdf_walk.h"

#include <cstring>

#include "abi.h"
#include "core/formats.h"
#include "util/names.h"

int pdf_member_rec_create(pdf_member_rec_t** out, host_ctx_t* ctx) {
    *out = static_cast<pdf_member_rec_t*>(host_calloc(1, sizeof(pdf_member_rec_t), ctx));
    return *out ? ARCERR_OK : ARCERR_NO_MEMORY;
}

void pdf_member_rec_free(pdf_member_rec_t** rec, host_ctx_t* ctx) {
    if (!rec || !*rec) return;
    if ((*rec)->desc) {
        pdf_stream_desc_reset((*rec)->desc, ctx);
        host_free((*rec)->desc, ctx);
    }
    host_free(*rec, ctx);
    *rec = nullptr;
}

int pdf_read_action(pdf_action_t* a, pdf_container_t* dict, pdf_xref_t* xref, pdf_input_t* in) {
    std::memset(a, 0, sizeof *a);
    pdf_object_t* js = nullptr;
    pdf_object_t* uri = nullptr;
    for (pdf_list_node_t* n = dict->head; n; n = n->next) {
        pdf_object_t* e = n->item;
        if (!std::strcmp(e->key, "S")) {
            if (e->kind == PDF_OBJ_REF) {
                const int rc = pdf_resolve_object(e, xref, in);
                if (rc == ARCERR_NO_MEMORY) return rc;
            }
            if (e->kind == PDF_OBJ_NAME) std::memcpy(a->s, e->v.name, sizeof a->s);
        } else if (!std::strcmp(e->key, "JS")) {
            js = e;
        } else if (!std::strcmp(e->key, "URI")) {
            uri = e;
        }
    }
    // The type says what the action carries, whatever other keys it holds
    // and in whatever order: a link's URI, else its script; any other
    // action's script, else its URI.
    pdf_object_t* value = !std::strcmp(a->s, "URI") ? (uri ? uri : js) : (js ? js : uri);
    if (!value) return ARCERR_OK;
    // A script or link may be an object of its own: a string as well as a
    // stream.
    const bool indirect = value->kind == PDF_OBJ_REF;
    if (indirect) {
        const int rc = pdf_resolve_object(value, xref, in);
        if (rc == ARCERR_NO_MEMORY) return rc;
        if (pdf_is_error(rc)) return ARCERR_NOT_FOUND;
    }
    a->value = value;
    a->indirect = indirect;
    return ARCERR_OK;
}

namespace {

bool is_image(const pdf_container_t* c) {
    for (pdf_list_node_t* n = c->head; n; n = n->next)
        if (!std::strcmp(n->item->key, "Subtype") && n->item->kind == PDF_OBJ_NAME &&
            !std::strcmp(n->item->v.name, "Image"))
            return true;
    return false;
}

void name_member(arc_member_t* m, const char* prefix, uint32_t number) {
    size_t len = std::strlen(prefix);
    std::memcpy(m->name, prefix, len);
    len += u64_to_dec(m->name + len, ARC_NAME_MAX - len, number);
    if (len + 4 < ARC_NAME_MAX) {
        std::memcpy(m->name + len, ".kvx", 5);
    } else {
        m->name[ARC_NAME_MAX - 1] = 0;
    }
}

// Objects found by scanning, and searches the budget refused, since the last
// telling: told as what the walk could not read is, on the next member or
// else at the listing's end, whichever lookup (a Length, a script, the
// catalog) met them.
void note_searches(pdf_doc_t* doc) {
    const uint64_t met = uint64_t{doc->xref.found_by_scan} + doc->xref.searches_refused;
    if (met == doc->searches_told) return;
    doc->searches_told = met;
    if (!doc->unread) doc->unread = ARCERR_MALFORMED_HEADER;
}

// An object the lister cannot use is passed over: the listing goes on, and
// the next member (or the end) carries the soft status.
int pass_over(pdf_doc_t* doc) {
    doc->passed_over = ARCERR_MALFORMED_HEADER;
    return ARCERR_OK;
}

// A stream member whose dictionary or data cannot be read; only running out
// of memory ends the listing.
int unusable_stream(pdf_doc_t* doc, int rc) { return rc == ARCERR_NO_MEMORY ? rc : pass_over(doc); }

// A dictionary read out of an object stream has no data in the file: its
// offsets are positions in the decoded object stream. It makes no member.
bool data_in_file(const pdf_object_t* o) { return !o->in_objstm && !o->v.cont->in_memory; }

// The stream case: the descriptor of the dictionary o (with its data in the
// file) fills the member.
int stream_member(pdf_doc_t* doc, arc_member_t* m, pdf_member_rec_t* rec, pdf_object_t* o) {
    if (!rec->desc) {
        rec->desc = static_cast<pdf_stream_desc_t*>(host_calloc(1, sizeof(pdf_stream_desc_t), doc->ctx));
        if (!rec->desc) return ARCERR_NO_MEMORY;
    }
    int rc = pdf_read_stream_desc(rec->desc, o->v.cont, &doc->xref, doc->in,
                                  o->offset + o->length);
    if (pdf_is_error(rc)) return rc;  // it answers no syntax error
    m->size = rec->desc->decoded_length;
    m->packed = rec->desc->data_length;
    m->kind = pdf_dict_find(o->v.cont, "F") ? ARCKIND_LINK : ARCKIND_FILE;
    m->offset = o->offset;
    m->fmt_value = PDF_PAYLOAD_STREAM;
    return rc;
}

}  // namespace

int pdf_next_entry(pdf_doc_t* doc, arc_member_t* m, uint32_t number, pdf_step* step) {
    *step = pdf_step::Nothing;
    if (!doc) return ARCERR_BAD_HANDLE;
    auto* rec = static_cast<pdf_member_rec_t*>(m->prestate);
    if (!rec) return ARCERR_BAD_HANDLE;
    for (;;) {
        if (rec->desc) pdf_stream_desc_reset(rec->desc, doc->ctx);
        pdf_object_t* o = nullptr;
        int rc = pdf_walk_next(&o, doc);
        if (pdf_is_error(rc)) {
            // A reference that failed earlier in this step already stands as
            // a warning; the dictionary reported after it is still listed.
            if (!o) return rc;
            rc = static_cast<int>(doc->result);
        }
        if (!o) {
            *step = pdf_step::End;
            return ARCERR_OK;
        }
        // A dictionary the walk reaches again for another purpose is one
        // member all the same.
        const uint64_t listed = pdf_listed_key(o);
        if (pdf_visited_has(doc->visited, listed)) continue;
        const pdf_walk_rule_t* rule = o->v.cont->rule;
        uint32_t id = rule ? rule->id : 0;
        const char* prefix = nullptr;
        pdf_object_t* target = o;
        switch (id) {
            case PDF_RULE_ACTION:
            case PDF_RULE_JS_NAMES: {
                pdf_action_t a;
                int arc = pdf_read_action(&a, o->v.cont, &doc->xref, doc->in);
                if (arc == ARCERR_NO_MEMORY) return arc;
                if (pdf_is_error(arc)) return pass_over(doc);
                if (!a.value) continue;
                bool js = !std::strcmp(a.value->key, "JS") && !std::strcmp(a.s, "JavaScript");
                // Hex strings are strings too: encrypting writers store
                // their ciphertext that way.
                if (a.value->kind == PDF_OBJ_STRING || a.value->kind == PDF_OBJ_HEXSTRING) {
                    if (js) {
                        prefix = "pdf_js_";
                        ++doc->counts->js;
                    } else if (!std::strcmp(a.value->key, "URI")) {
                        prefix = "pdf_uri_";
                        ++doc->counts->uri;
                    }
                    if (!a.indirect) {  // the key that decrypts it is the action's
                        a.value->num = o->num;
                        a.value->gen = o->gen;
                    }
                    m->packed = a.value->text_len;
                    m->size = 0;
                    m->kind = ARCKIND_FILE;
                    m->fmt_value = PDF_PAYLOAD_STRING;
                } else if (a.value->kind == PDF_OBJ_DICT && a.value->v.cont) {
                    if (js) {
                        prefix = "pdf_js_";
                        ++doc->counts->js;
                    }
                    if (!data_in_file(a.value)) return ARCERR_OK;
                    int src = stream_member(doc, m, rec, a.value);
                    if (pdf_is_error(src)) return unusable_stream(doc, src);
                    if (src) rc = src;
                } else {
                    return ARCERR_OK;  // no value that makes a member
                }
                if (!prefix) prefix = "pdf_action_";
                target = a.value;
                break;
            }
            case PDF_RULE_CONTENTS: continue;
            case PDF_RULE_XOBJECT:
                if (!is_image(o->v.cont)) continue;
                prefix = "pdf_img_";
                break;
            case PDF_RULE_3D: prefix = "pdf_3DD_"; break;
            case PDF_RULE_FORM:
            case PDF_RULE_FORM_STATE: prefix = "pdf_form_"; break;
            case PDF_RULE_EMBEDDED_FILE: prefix = "pdf_file_"; break;
            default: return pass_over(doc);  // rich-media parameters: nothing to list
        }
        if (target == o) {
            if (!data_in_file(o)) return ARCERR_OK;
            int src = stream_member(doc, m, rec, o);
            if (pdf_is_error(src)) return unusable_stream(doc, src);
            if (src) rc = src;
        }
        bool seen = false;
        if (pdf_visit(&doc->visited, listed, &seen, doc->ctx)) return ARCERR_NO_MEMORY;
        rec->object = target;
        name_member(m, prefix, number);
        // What was passed over on the way here shows on this member.
        note_searches(doc);
        if (rc == ARCERR_OK) rc = static_cast<int>(doc->passed_over ? doc->passed_over : doc->unread);
        doc->passed_over = doc->unread = 0;
        *step = pdf_step::Member;
        return rc;
    }
}

namespace {

// The open document lives in h->state: opened when a listing begins, closed
// when the next one begins and by the row's free.
pdf_doc_t* doc_of(arc_handle_t* h) { return static_cast<pdf_doc_t*>(h->state); }

void close_doc(arc_handle_t* h) {
    auto* doc = doc_of(h);
    pdf_close(&doc, &h->ctx);
    h->state = nullptr;
}

int pdf_list(arc_handle_t* h, arc_member_t* m, int first) {
    arc_status_t* st = h->status;
    if (!m->prestate) {
        st->last_error = ARCERR_BAD_HANDLE;
        return 0;
    }
    st->last_error = ARCERR_OK;
    if (first || arc_listing_at_start(h)) {
        close_doc(h);
        pdf_doc_t* doc = nullptr;
        int rc = pdf_open(&doc, h->file, h->size, h->size_known, &h->ctx);
        st->last_error = rc;
        if (pdf_is_error(rc)) {
            pdf_close(&doc, &h->ctx);
            return 0;
        }
        h->state = doc;
        st->counter = 0;
    } else {
        if (!doc_of(h)) {
            st->last_error = ARCERR_BAD_HANDLE;
            return 0;
        }
        ++st->counter;
    }
    pdf_doc_t* doc = doc_of(h);
    // Objects that yield no member cost one walk step each, as any other:
    // the walk visits each object once for each purpose, so there is no
    // count to cap.
    for (;;) {
        pdf_step step = pdf_step::Nothing;
        const int rc = pdf_next_entry(doc, m, st->counter, &step);
        if (pdf_is_error(rc)) {
            // Data that does not decode or nesting beyond the limit ends the
            // listing as damaged data, never as a clean end.
            st->last_error = rc;
            break;
        }
        if (step == pdf_step::Member) {
            if (st->last_error == ARCERR_OK) st->last_error = rc;
            return 1;
        }
        if (step == pdf_step::Nothing) continue;
        if (st->counter == 0 && !doc->passed_over)
            st->last_error = st->last_error == ARCERR_OK ? ARCERR_NO_FILES : ARCERR_BAD_FORMAT;
        break;
    }
    // Something passed over after the last member marks the end.
    note_searches(doc);
    const int left = static_cast<int>(doc->passed_over ? doc->passed_over : doc->unread);
    if (left && st->last_error == ARCERR_OK) st->last_error = left;
    doc->passed_over = doc->unread = 0;
    pdf_report_active_content(doc, &h->ctx);
    return 0;
}

int pdf_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    if (!m->prestate) return ARCERR_NOT_FOUND;
    pdf_doc_t* doc = doc_of(h);
    auto* rec = static_cast<pdf_member_rec_t*>(m->prestate);
    if (!doc || !rec->object) return ARCERR_NOT_FOUND;
    int rc;
    if (m->fmt_value == PDF_PAYLOAD_STRING) {
        rc = pdf_extract_string(out, rec->object, doc, &h->ctx.progress);
    } else if (m->fmt_value == PDF_PAYLOAD_STREAM) {
        if (!rec->desc) {
            rec->desc = static_cast<pdf_stream_desc_t*>(host_calloc(1, sizeof(pdf_stream_desc_t), &h->ctx));
            if (!rec->desc) return ARCERR_NO_MEMORY;
        }
        pdf_object_t* o = rec->object;
        rc = ARCERR_OK;
        if (!rec->desc->data_start && o->kind == PDF_OBJ_DICT && o->v.cont) {
            rc = pdf_read_stream_desc(rec->desc, o->v.cont, &doc->xref, doc->in,
                                      o->offset + o->length);
            if (pdf_is_warning(rc)) rc = ARCERR_OK;
        }
        if (!rc) rc = pdf_stream_copy(out, o, rec->desc, doc, &h->ctx.progress);
    } else {
        rc = ARCERR_UNSUPPORTED_VERSION;
    }
    return rc;
}

int pdf_prestate_create(arc_handle_t* h, arc_member_t* m) {
    pdf_member_rec_t* rec = nullptr;
    int rc = pdf_member_rec_create(&rec, &h->ctx);
    if (rc) return rc;
    m->prestate = rec;
    return ARCERR_OK;
}

void pdf_prestate_free(void* p, host_ctx_t* ctx) {
    auto* rec = static_cast<pdf_member_rec_t*>(p);
    pdf_member_rec_free(&rec, ctx);
}

void pdf_free(arc_handle_t* h) { close_doc(h); }

}  // namespace

const arc_format_t arc_format_pdf = {
    .free = pdf_free,
    .prestate_create = pdf_prestate_create,
    .prestate_free = pdf_prestate_free,
    .next_entry = pdf_list,
    .extract = pdf_extract,
};
