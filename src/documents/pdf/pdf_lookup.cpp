// From a reference to its object: through the cross-reference entry, by
// scanning the file for the object's header when the entry is missing or
// wrong (damaged documents stay readable), or out of a compressed object
// stream, decoded once and cached.
//
//   12 0 obj << /Type /ObjStm /N 3 /First 18 /Filter /FlateDecode ... >>
//   stream
//   10 0 11 52 13 97        N pairs: object number, offset from First
//   << ... >> << ... >> ...  the objects, First bytes in
#include <cstdio>
#include <cstring>

#include "documents/pdf/pdf_doc.h"
#include "documents/pdf/pdf_stream.h"

namespace {

// An object number a scan looks for has at most ten digits.
constexpr uint64_t kMaxScanNumber = 9999999999ull;
// A lost object usually sits a little before where its entry said.
constexpr uint64_t kScanBack = 436;

// Whether the header at off names ref; with any_gen, its number is enough.
// *gen takes the generation the header carries.
bool header_names(pdf_input_t* in, uint64_t off, pdf_ref_t ref, uint64_t* after, uint16_t* gen,
                  bool any_gen = false) {
    uint64_t p = off;
    if (pdf_skip_space(in, &p)) return false;
    pdf_ref_t got;
    bool is_obj = false;
    if (pdf_read_obj_ref(in, &p, &got, &is_obj) || !is_obj) return false;
    if (got.num != ref.num || (got.gen != ref.gen && !any_gen)) return false;
    *after = p;
    *gen = got.gen;
    return true;
}

bool is_lost(const pdf_xref_t* x, pdf_ref_t r) {
    for (uint32_t i = 0; i < x->lost_count; ++i)
        if (x->lost[i].num == r.num && x->lost[i].gen == r.gen) return true;
    return false;
}

void remember_lost(pdf_xref_t* x, pdf_ref_t r) {
    if (x->lost_count == x->lost_cap) {
        uint32_t cap = x->lost_cap ? x->lost_cap * 2 : 16;
        if (cap > 4096) return;  // asked again, it is scanned for again, within the budget
        void* q = host_realloc(x->lost, cap * sizeof(pdf_ref_t), x->lost_cap * sizeof(pdf_ref_t), x->ctx);
        if (!q) return;
        x->lost = static_cast<pdf_ref_t*>(q);
        x->lost_cap = cap;
    }
    x->lost[x->lost_count++] = r;
}

}  // namespace

bool pdf_scan_object_header(uint64_t* offset, uint64_t limit, const char* num_text, const char* gen_text,
                            pdf_input_t* in) {
    uint32_t nlen = static_cast<uint32_t>(std::strlen(num_text));
    uint32_t glen = static_cast<uint32_t>(std::strlen(gen_text));
    const uint64_t end = limit > 0 ? limit : in->size;
    for (uint64_t from = *offset; from < end;) {
        uint64_t hit = 0;
        if (!pdf_find_forward(in, from, end + nlen, num_text, nlen, &hit) || hit >= end) return false;
        from = hit + 1;
        // At the start of a line, after optional spaces: the bytes before
        // hit, from below - 1 down.
        uint64_t below = hit;
        uint8_t c = 0;
        while (below > 0 && !pdf_byte(in, below - 1, &c) && c == ' ') --below;
        if (below > 0 && c != 13 && c != 10) continue;
        uint64_t p = hit + nlen;
        uint32_t white = 0;
        while (!pdf_byte(in, p, &c) && pdf_is_white(c)) ++p, ++white;
        if (!white || !pdf_match(in, p, gen_text, glen)) continue;
        p += glen;
        if (pdf_byte(in, p, &c) || !pdf_is_white(c)) continue;
        if (!pdf_match(in, p + 1, "obj", 3)) continue;
        *offset = hit;
        return 1;
    }
    return 0;
}

namespace {

bool within_budget(pdf_xref_t* xref, uint64_t spent, uint64_t file_size) {
    if (spent < PDF_SEARCH_PASSES * file_size) return true;
    ++xref->searches_refused;
    return false;
}

}  // namespace

bool pdf_search_allowed(pdf_xref_t* xref, uint64_t file_size) { return within_budget(xref, xref->searched, file_size); }

bool pdf_measure_allowed(pdf_xref_t* xref, uint64_t file_size) {
    return within_budget(xref, xref->measured, file_size);
}

int pdf_lookup_object(pdf_xref_entry_t** entry, uint64_t* after, pdf_ref_t ref, pdf_xref_t* xref, pdf_input_t* in,
                      uint16_t* header_gen) {
    if (!entry || !after || !xref || !in) return ARCERR_BAD_HANDLE;
    *entry = nullptr;
    *after = 0;
    uint16_t gen_seen = ref.gen;
    uint16_t* gen = header_gen ? header_gen : &gen_seen;
    *gen = ref.gen;
    if (ref.num == 0 && ref.gen == 0) return ARCERR_OK;
    pdf_xref_entry_t* e = pdf_xref_entry(xref, ref.num);
    uint64_t recorded = 0;
    if (e && pdf_xref_in_file(e->type) && e->offset >= 1) {
        recorded = e->offset;
        // The object an entry locates is the one it names, whatever
        // generation its header carries: a writer that saves an update over
        // an object stream may number the new version's header on while
        // the references keep theirs. (A scan holds to the generation: it
        // has no entry to go by.)
        if (header_names(in, recorded, ref, after, gen, true)) {
            *entry = e;
            return ARCERR_OK;
        }
    } else if (e && e->type == PDF_XREF_COMPRESSED) {
        *entry = e;
        return ARCERR_OK;
    }
    if (is_lost(xref, ref) || ref.num > kMaxScanNumber) return ARCERR_NOT_FOUND;
    if (!pdf_search_allowed(xref, in->size)) return ARCERR_NOT_FOUND;
    char num_text[24], gen_text[8];
    std::snprintf(num_text, sizeof num_text, "%llu", static_cast<unsigned long long>(ref.num));
    std::snprintf(gen_text, sizeof gen_text, "%u", static_cast<unsigned>(ref.gen));
    // From a little before the recorded offset to the end, then from the
    // start up to there: what each part read is charged.
    uint64_t start = recorded > kScanBack ? recorded - kScanBack : 0;
    if (start > in->size) start = in->size;
    uint64_t found = start;
    if (pdf_scan_object_header(&found, 0, num_text, gen_text, in)) {
        xref->searched += found - start;
    } else {
        xref->searched += in->size - start;
        found = 0;
        const bool before = start && pdf_scan_object_header(&found, start, num_text, gen_text, in);
        xref->searched += before ? found : start;
        if (!before) {
            remember_lost(xref, ref);
            return ARCERR_NOT_FOUND;
        }
    }
    if (!e) {
        if (!xref->mode) xref->mode = PDF_XREF_TABLES;
        pdf_xref_chunk_t* ch;
        int rc = pdf_xref_chunk_get(&ch, ref.num, 1, xref);
        if (rc) return rc == ARCERR_NO_MEMORY ? rc : ARCERR_NOT_FOUND;
        e = &ch->entries[ref.num - ch->first];
    }
    e->type = xref->mode == PDF_XREF_STREAMS ? PDF_XREF_IN_FILE : PDF_XREF_IN_FILE_TABLE;
    e->offset = found;
    e->gen = 0;
    if (!header_names(in, found, ref, after, gen)) return ARCERR_NOT_FOUND;
    *entry = e;
    ++xref->found_by_scan;
    return ARCERR_MALFORMED_HEADER;
}

namespace {

void objstm_free(pdf_objstm_t* s, host_ctx_t* ctx) {
    if (!s) return;
    host_free(s->pairs, ctx);
    pdf_input_close(&s->data, ctx);
    host_free(s, ctx);
}

// What an object stream's dictionary says: N, First, where its data lies
// and the filter chain built for it.
struct ObjstmHead {
    uint32_t n;
    uint64_t first;
    uint64_t dict_offset;
    pdf_stream_desc_t d;
    pdf_filter_node_t* chain;
};

void objstm_head_reset(ObjstmHead* h, host_ctx_t* ctx) {
    pdf_filter_chain_free(h->chain, ctx);
    h->chain = nullptr;
    pdf_stream_desc_reset(&h->d, ctx);
}

// Finds object stream s and reads its dictionary into h (the caller resets
// h, whatever the answer). A dictionary of another Type is a syntax error
// (*unparsed).
int objstm_read_head(ObjstmHead* h, pdf_xref_t* xref, uint64_t s, pdf_input_t* in, bool* unparsed) {
    host_ctx_t* ctx = in->ctx;
    pdf_xref_entry_t* e;
    uint64_t after;
    int rc = pdf_lookup_object(&e, &after, pdf_ref_t{s, 0}, xref, in);
    if (pdf_is_error(rc)) return rc;
    if (!e || e->type == PDF_XREF_COMPRESSED) return ARCERR_BAD_HEADER;
    pdf_container_t* dict;
    rc = pdf_container_create(&dict, PDF_OBJ_DICT, nullptr, ctx);
    if (rc) return rc;
    dict->num = s;
    uint64_t p = after;
    h->dict_offset = p;
    rc = pdf_parse_dict(dict, &p, in, 1);
    if (pdf_is_error(rc)) {
        pdf_container_free(dict, ctx);
        return rc == ARCERR_NO_MEMORY ? rc : ARCERR_BAD_HEADER;
    }
    const pdf_object_t* type = pdf_dict_find(dict, "Type");
    const pdf_object_t* no = pdf_dict_find(dict, "N");
    const pdf_object_t* fo = pdf_dict_find(dict, "First");
    if (!type || type->kind != PDF_OBJ_NAME || std::strcmp(type->v.name, "ObjStm") != 0) {
        pdf_container_free(dict, ctx);
        *unparsed = true;
        return ARCERR_BAD_DATA;
    }
    h->n = no && no->kind == PDF_OBJ_INT ? static_cast<uint32_t>(no->v.i) : 0;
    h->first = fo && fo->kind == PDF_OBJ_INT ? static_cast<uint32_t>(fo->v.i) : 0;
    rc = pdf_read_stream_desc(&h->d, dict, nullptr, in, p);
    if (!rc) rc = pdf_read_filter_params(&h->d, dict, nullptr, in);
    pdf_container_free(dict, ctx);
    if (!rc) rc = pdf_filter_chain_create(&h->chain, h->d.filter_count, h->d.filters, ctx);
    if (rc) return rc == ARCERR_NO_MEMORY ? rc : ARCERR_BAD_HANDLE;
    return ARCERR_OK;
}

// The stream's raw bytes, decrypted when the document is, decoded whole
// under the cap the file's size allows. On an error *dec may still hold a
// buffer for the caller to free.
int objstm_decode(uint8_t** dec, uint64_t* dec_len, const ObjstmHead& h, pdf_xref_t* xref, uint64_t s,
                  pdf_input_t* in) {
    host_ctx_t* ctx = in->ctx;
    const uint64_t raw_len = h.d.data_length;
    const uint64_t cap = pdf_whole_stream_cap(in->size);
    if (raw_len == 0 || raw_len > cap) return raw_len == 0 ? ARCERR_MALFORMED_HEADER : ARCERR_MEMORY_LIMIT;
    auto* raw = static_cast<uint8_t*>(host_malloc(raw_len, ctx));
    if (!raw) return ARCERR_NO_MEMORY;
    const uint64_t got = pdf_input_copy(raw, raw_len, h.d.data_start, in);
    int rc = got ? ARCERR_OK : ARCERR_BAD_HEADER;
    if (!rc && xref->encrypted && xref->crypt_streams == PDF_CRYPT_RC4) {
        pdf_file_key_t k;
        if (pdf_object_key(&k, &xref->key, s, 0) || pdf_rc4_crypt(raw, got, k.key, k.len)) rc = ARCERR_BAD_DATA;
    }
    if (!rc) {
        uint64_t initial = (got * 3 + 65536) / 65536 * 65536;
        rc = pdf_filter_decode_all(dec, dec_len, raw, got, initial, cap, h.chain, ctx);
    }
    host_free(raw, ctx);
    return rc;
}

// The header's n pairs of unsigned decimal numbers (object number, offset
// from First), up to 9 digits each.
int objstm_read_pairs(uint32_t** out, const uint8_t* dec, uint64_t dec_len, uint32_t n, uint64_t first,
                      host_ctx_t* ctx) {
    // N pairs need at least four bytes each ("1 2 "), and First lies inside
    // the data: checked before anything is allocated for them.
    if (static_cast<uint64_t>(n) > dec_len / 4 + 1 || first > dec_len) return ARCERR_BAD_HEADER;
    auto* pairs = static_cast<uint32_t*>(host_calloc(n ? 2ull * n : 1, sizeof(uint32_t), ctx));
    if (!pairs) return ARCERR_NO_MEMORY;
    uint64_t q = 0;
    for (uint32_t i = 0; i < 2 * n; ++i) {
        while (q < dec_len && pdf_is_white(dec[q])) ++q;
        // A number that starts within 9 bytes of the end cannot be followed
        // by its object.
        uint32_t v = 0, digits = 0;
        if (q + 9 > dec_len) {
            host_free(pairs, ctx);
            return ARCERR_BAD_HEADER;
        }
        while (q < dec_len && pdf_is_digit(dec[q]) && digits < 9) v = v * 10 + (dec[q++] - '0'), ++digits;
        if (!digits) {
            host_free(pairs, ctx);
            return ARCERR_BAD_HEADER;
        }
        pairs[i] = v;
    }
    *out = pairs;
    return ARCERR_OK;
}

// Decodes object stream s and makes it the cached one. *unparsed is set for
// a syntax error: a dictionary that is no object stream's, or data that
// decodes to nothing.
int objstm_load(pdf_xref_t* xref, uint64_t s, pdf_input_t* in, bool* unparsed) {
    host_ctx_t* ctx = in->ctx;
    ObjstmHead h{};
    uint8_t* dec = nullptr;
    uint64_t dec_len = 0;
    uint32_t* pairs = nullptr;
    int rc = objstm_read_head(&h, xref, s, in, unparsed);
    if (!rc) rc = objstm_decode(&dec, &dec_len, h, xref, s, in);
    objstm_head_reset(&h, ctx);
    if (!rc && !dec_len) {
        *unparsed = true;
        rc = ARCERR_BAD_DATA;
    }
    if (!rc) rc = objstm_read_pairs(&pairs, dec, dec_len, h.n, h.first, ctx);
    if (rc) {
        host_free(dec, ctx);
        return rc;
    }
    auto* st = static_cast<pdf_objstm_t*>(host_calloc(1, sizeof(pdf_objstm_t), ctx));
    pdf_input_t* win = nullptr;
    if (!st || pdf_input_open_memory(&win, dec, dec_len, ctx)) {
        host_free(st, ctx);
        host_free(pairs, ctx);
        host_free(dec, ctx);
        return ARCERR_NO_MEMORY;
    }
    st->num = s;
    st->dict_offset = h.dict_offset;
    st->n = h.n;
    st->first = h.first;
    st->pairs = pairs;
    st->data = win;
    objstm_free(xref->objstm, ctx);
    xref->objstm = st;
    return ARCERR_OK;
}

// Parses object ref at p of src (the file, or an object stream's data) in
// place of the reference o, which keeps its key and depth; an error other
// than nesting too deep leaves o as it was (*unparsed set for a syntax
// error).
int parse_in_place(pdf_object_t* o, pdf_ref_t ref, uint64_t p, bool in_objstm, pdf_input_t* src, host_ctx_t* ctx,
                   bool* unparsed) {
    pdf_object_t tmp{};
    tmp.num = ref.num;
    tmp.gen = ref.gen;
    tmp.in_objstm = in_objstm ? 1 : 0;
    tmp.offset = p;
    const uint64_t start = p;
    src->too_deep = false;
    int rc = pdf_object_kind_at(&tmp, p, src);
    if (!rc) rc = pdf_parse_object(&tmp, &p, src);
    tmp.length = p - start;
    if (pdf_is_error(rc) && !src->too_deep) {
        *unparsed = rc == ARCERR_BAD_DATA;
        pdf_object_clear(&tmp, ctx);
        return rc;
    }
    std::memcpy(tmp.key, o->key, sizeof tmp.key);
    tmp.depth = o->depth;
    *o = tmp;
    return rc;
}

// Whether ref names an object no section of a chain read whole holds: no
// entry, or a free one. Once an entry was found to lead elsewhere, the
// sections are known to be damaged, and such an object is looked for.
bool held_by_no_section(pdf_xref_t* xref, pdf_ref_t ref) {
    if (!xref->complete || xref->found_by_scan || xref->lost_count || xref->searches_refused) return false;
    const pdf_xref_entry_t* e = pdf_xref_entry(xref, ref.num);
    return !e || e->type == PDF_XREF_FREE;
}

int resolve(pdf_object_t* o, pdf_xref_t* xref, pdf_input_t* in, bool* unparsed) {
    if (!o || !xref || !in || o->kind != PDF_OBJ_REF) return ARCERR_BAD_HANDLE;
    pdf_ref_t ref = o->v.ref;
    if (held_by_no_section(xref, ref)) {
        // What no section holds is the null object: pdfTeX, for one, names
        // objects it never writes (form fields), and readers take them so.
        pdf_object_clear(o, in->ctx);
        o->kind = PDF_OBJ_NULL;
        return ARCERR_OK;
    }
    pdf_xref_entry_t* e;
    uint64_t after;
    // The object is known by the generation its header carries, which its
    // strings and streams are encrypted with.
    pdf_ref_t own = ref;
    int lookup = pdf_lookup_object(&e, &after, ref, xref, in, &own.gen);
    if (pdf_is_error(lookup)) return lookup;  // it answers no syntax error
    if (!e) return ARCERR_NOT_FOUND;
    if (pdf_xref_in_file(e->type)) {
        uint64_t p = after;
        if (pdf_skip_space(in, &p)) return ARCERR_READ;
        const int rc = parse_in_place(o, own, p, false, in, in->ctx, unparsed);
        return rc ? rc : lookup;
    }
    if (e->type != PDF_XREF_COMPRESSED) return ARCERR_UNSUPPORTED_VERSION;
    uint64_t s = e->offset, index = e->gen;
    if (!xref->objstm || xref->objstm->num != s) {
        int rc = objstm_load(xref, s, in, unparsed);
        if (rc) return rc;
    }
    pdf_objstm_t* st = xref->objstm;
    if (index >= st->n || st->pairs[2 * index] != ref.num) return ARCERR_BAD_HEADER;
    uint64_t at = st->first + st->pairs[2 * index + 1];
    if (at >= st->data->size) return ARCERR_BAD_HEADER;
    uint64_t p = at;
    pdf_input_t* win = st->data;
    if (pdf_skip_space(win, &p)) return ARCERR_BAD_HEADER;
    const int rc = parse_in_place(o, ref, p, true, win, in->ctx, unparsed);
    return rc ? rc : lookup;
}

}  // namespace

int pdf_resolve_object(pdf_object_t* o, pdf_xref_t* xref, pdf_input_t* in, bool* unparsed) {
    bool syntax = false;
    const int rc = resolve(o, xref, in, &syntax);
    if (unparsed) *unparsed = syntax;
    return rc;
}

bool pdf_find_typed_object(uint64_t* offset, const char* type, pdf_input_t* in) {
    uint32_t tlen = static_cast<uint32_t>(std::strlen(type));
    // One pass forward: the last "endobj" before each hit is tracked as the
    // hits advance, so no hit searches backwards.
    uint64_t obj_start = 0, endobj_from = 0, tried = 0;
    bool tried_any = false;
    for (uint64_t from = 0;;) {
        uint64_t hit = 0;
        if (!pdf_find_forward(in, from, PDF_TO_END, type, tlen, &hit)) return false;
        from = hit + 1;
        for (uint64_t e = 0; pdf_find_forward(in, endobj_from, hit, "endobj", 6, &e);) {
            obj_start = e + 6;
            endobj_from = e + 6;
        }
        if (tried_any && obj_start == tried) continue;  // same object as the last hit: same answer
        tried_any = true;
        tried = obj_start;
        uint64_t p = obj_start;
        if (pdf_skip_space(in, &p)) continue;
        const uint64_t header = p;
        pdf_ref_t ref;
        bool is_obj = false;
        if (pdf_read_obj_ref(in, &p, &ref, &is_obj) || !is_obj) continue;
        pdf_container_t* dict;
        if (pdf_container_create(&dict, PDF_OBJ_DICT, nullptr, in->ctx)) return false;
        int rc = pdf_parse_dict(dict, &p, in, 1);
        bool ok = false;
        if (!pdf_is_error(rc)) {
            const pdf_object_t* t = pdf_dict_find(dict, "Type");
            ok = t && t->kind == PDF_OBJ_NAME && std::strncmp(t->v.name, type, tlen) == 0;
        }
        pdf_container_free(dict, in->ctx);
        if (ok) {
            *offset = header;
            return true;
        }
    }
}

int pdf_find_catalog(pdf_doc_t* doc) {
    pdf_input_t* in = doc->in;
    pdf_xref_t* xref = &doc->xref;
    // Where the catalog's dictionary starts, once found.
    bool found = false;
    uint64_t at = 0;
    bool from_trailer = false;
    if (doc->catalog.num || doc->catalog.gen) {
        pdf_xref_entry_t* e;
        uint64_t after;
        int rc = pdf_lookup_object(&e, &after, doc->catalog, xref, in);
        if (!pdf_is_error(rc) && e && pdf_xref_in_file(e->type)) {
            found = true;
            at = after;
            from_trailer = true;
        } else if (!pdf_is_error(rc) && e && e->type == PDF_XREF_COMPRESSED) {
            // A catalog inside an object stream.
            pdf_object_t* o;
            if (pdf_object_create(&o, in->ctx)) return ARCERR_NO_MEMORY;
            o->kind = PDF_OBJ_REF;
            o->v.ref = doc->catalog;
            rc = pdf_resolve_object(o, xref, in);
            if (!pdf_is_error(rc) && o->kind == PDF_OBJ_DICT && o->v.cont && o->v.cont->count) {
                doc->root = o->v.cont;
                o->kind = 0;
                pdf_object_free(o, in->ctx);
                doc->root->cursor = doc->root->head;
                return ARCERR_OK;
            }
            pdf_object_free(o, in->ctx);
        }
    } else if (doc->catalog_offset >= 1) {
        found = true;
        at = doc->catalog_offset;
    }
    if (!found) {
        uint64_t h = 0;
        if (pdf_find_typed_object(&h, "Catalog", in)) {
            uint64_t p = h;
            bool is_obj;
            if (!pdf_read_obj_ref(in, &p, &doc->catalog, &is_obj)) {
                found = true;
                at = p;
            }
        }
    }
    if (!found) {
        uint64_t r = 0;
        if (!pdf_find_backward(in, in->size, 0, "/Root ", 6, &r)) return ARCERR_BAD_HEADER;
        uint64_t p = r + 6;
        pdf_ref_t ref;
        if (pdf_skip_space(in, &p) || pdf_read_obj_ref(in, &p, &ref, nullptr)) return ARCERR_BAD_HEADER;
        pdf_xref_entry_t* e;
        uint64_t after;
        int rc = pdf_lookup_object(&e, &after, ref, xref, in);
        if (pdf_is_error(rc) || !e || !pdf_xref_in_file(e->type)) return ARCERR_BAD_HEADER;
        doc->catalog = ref;
        at = after;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        pdf_container_t* root;
        pdf_object_t identity{};
        identity.num = doc->catalog.num;
        identity.gen = doc->catalog.gen;
        int rc = pdf_container_create(&root, PDF_OBJ_DICT, &identity, in->ctx);
        if (rc) return rc;
        uint64_t p = at;
        rc = pdf_parse_dict(root, &p, in, 1);
        if (pdf_is_error(rc) || !root->count) {
            pdf_container_free(root, in->ctx);
            return pdf_is_error(rc) ? rc : ARCERR_BAD_HEADER;
        }
        const pdf_object_t* t = pdf_dict_find(root, "Type");
        bool is_catalog = t && t->kind == PDF_OBJ_NAME && std::strcmp(t->v.name, "Catalog") == 0;
        if (attempt == 0 && from_trailer && !is_catalog) {
            uint64_t h = 0;
            if (pdf_find_typed_object(&h, "Catalog", in)) {
                uint64_t q = h;
                pdf_ref_t ref;
                bool is_obj;
                if (!pdf_read_obj_ref(in, &q, &ref, &is_obj)) {
                    pdf_container_free(root, in->ctx);
                    doc->catalog = ref;
                    at = q;
                    continue;
                }
            }
        }
        root->cursor = root->head;
        doc->root = root;
        return rc;
    }
    return ARCERR_BAD_HEADER;
}
