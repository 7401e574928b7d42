// Opening a document: the "%PDF-" header, the cross-reference data found
// from the end of the file (classic tables or streams, with their "Prev"
// chains), the encryption set-up and the catalog. Damage is read past where
// possible: missing or broken cross-reference data is a warning, and objects
// are then found by scanning.
#include <cstring>

#include "documents/pdf/pdf_doc.h"
#include "documents/pdf/pdf_probe.h"
#include "documents/pdf/pdf_visited.h"
#include "documents/pdf/pdf_walk.h"

// Sets *out before anything that can fail later, so after an error the caller still holds a
// half-built document and must pass it to pdf_close. The value returned at the end may be a
// warning, with the document usable: test it with pdf_is_error, not against zero.
int pdf_open(pdf_doc_t** out, host_file_t* f, uint64_t size, bool size_known, host_ctx_t* ctx) {
    auto* doc = static_cast<pdf_doc_t*>(host_calloc(1, sizeof(pdf_doc_t), ctx));
    *out = doc;
    if (!doc) return ARCERR_NO_MEMORY;
    doc->ctx = ctx;
    doc->xref.ctx = ctx;
    doc->counts = static_cast<pdf_action_counts_t*>(host_calloc(1, sizeof(pdf_action_counts_t), ctx));
    if (!doc->counts) return ARCERR_NO_MEMORY;
    int rc = pdf_input_open(&doc->in, f, size, size_known, ctx);
    if (rc) return rc;
    // Only errors stop here. A warning has already been stored in doc->result and is handed back
    // at the end.
    rc = pdf_parse_document(doc, doc->in);
    if (pdf_is_error(rc)) return rc;
    rc = pdf_find_catalog(doc);
    if (rc) return rc;
    return static_cast<int>(doc->result);
}

// Has to cope with a document whose opening stopped part way, where the fields not reached are
// still zero from host_calloc. The structure itself goes last, since everything else is reached
// through it.
void pdf_close(pdf_doc_t** d, host_ctx_t* ctx) {
    if (!d || !*d) return;
    pdf_doc_t* doc = *d;
    pdf_xref_free(&doc->xref);
    pdf_container_free(doc->root, ctx);
    pdf_container_free(doc->lost_pages, ctx);
    pdf_walk_release(doc);
    pdf_visited_free(&doc->visited, ctx);
    pdf_input_close(&doc->in, ctx);
    host_free(doc->trailer, ctx);
    host_free(doc->counts, ctx);
    host_free(doc, ctx);
    *d = nullptr;
}

// Five characters without a closing zero: compare them by length, never as a C string.
const uint8_t pdf_signature[PDF_SIGNATURE_LEN] = {'%', 'P', 'D', 'F', '-'};

// The length is tested first, so memcmp reads no byte beyond the rem that are there.
int pdf_signature_at(const uint8_t* p, uint64_t rem) {
    return rem >= PDF_SIGNATURE_LEN && std::memcmp(p, pdf_signature, PDF_SIGNATURE_LEN) == 0;
}

ProbeAnswer pdf_probe_at(const uint8_t* p, uint64_t rem) { return probe_bytes(p, rem, 0, pdf_signature, PDF_SIGNATURE_LEN); }

namespace {

// Searches the first window for the signature, so bytes in front of it are tolerated. A missing
// signature is an error, a version that does not read only a warning. *line receives the offset
// past the header line.
int check_header(pdf_doc_t* doc, pdf_input_t* in, uint64_t* line) {
    const uint8_t* p;
    uint32_t have;
    // Eight bytes are the signature and the shortest version, as in "1.4". The test also keeps the
    // unsigned subtraction have - PDF_SIGNATURE_LEN below from wrapping.
    if (pdf_input_at(&p, &have, 0, in) || have < 8) return ARCERR_BAD_HEADER;
    uint32_t at = 0;
    while (at < have - PDF_SIGNATURE_LEN && !pdf_signature_at(p + at, PDF_SIGNATURE_LEN)) ++at;
    // The loop stops at this position without testing it, so reaching it means no signature was
    // found. With 8 bytes, positions 0, 1 and 2 are tried and 3 means none.
    if (at == have - PDF_SIGNATURE_LEN) return ARCERR_BAD_HEADER;
    uint64_t q = at + PDF_SIGNATURE_LEN;
    uint8_t c;
    // Reads digits from q on, leaves q at the first character not taken, and answers false when
    // there was no digit. For "1.7" the first call takes 1 and stops at the dot, the second takes
    // 7.
    auto number = [&](uint32_t* v) {
        uint64_t x = 0;
        uint32_t n = 0;
        while (!pdf_byte(in, q, &c) && pdf_is_digit(c)) {
            // The digit that would pass 2147483647 stays unread: of 2147483648 the value 214748364
            // is kept and q rests on the 8, which is not a dot, so the version counts as
            // malformed.
            if (x * 10 + (c - '0') > 0x7FFFFFFF) break;
            x = x * 10 + (c - '0');
            ++q, ++n;
        }
        *v = static_cast<uint32_t>(x);
        return n > 0;
    };
    bool ok = number(&doc->major);
    if (ok && !pdf_byte(in, q, &c) && c == '.') {
        ++q;
        ok = number(&doc->minor);
    } else {
        ok = false;
    }
    if (!ok) doc->result = ARCERR_MALFORMED_HEADER;
    if (pdf_skip_line(in, &q)) return ARCERR_BAD_HEADER;
    *line = q;
    return ARCERR_OK;
}

// What scan_backward leaves for pdf_parse_document: a chain already read, a startxref value still
// to be followed, or neither.
struct scan_t {
    bool have_value = false;  // a usable startxref value was found
    uint64_t value = 0;
    // Says how to take value: past the object header of a cross-reference stream when true, at a
    // table's "xref" when false.
    bool value_stream = false;
    bool eof_seen = false;      // a "%%EOF"
    bool trailer_seen = false;  // a "trailer" keyword
    // Set when no well-formed number follows the keyword; a good number that leads nowhere does
    // not set it.
    bool bad_startxref = false;
    bool chain_read = false;  // a classic chain was read from an "xref" keyword
    // Success or a warning only, since an error ends the scan.
    int chain_rc = 0;
};

// The value after "startxref" at kw, in *at; false when unusable.
bool startxref_value(pdf_input_t* in, uint64_t kw, scan_t* s, bool* is_stream, uint64_t* at) {
    uint64_t p = kw + 9;
    if (p >= in->size) {
        s->bad_startxref = true;
        return false;
    }
    uint8_t c;
    while (!pdf_byte(in, p, &c) && pdf_is_white(c)) ++p;
    // At most ten digits are taken, which cannot overflow 64 bits. An eleventh digit is then no
    // delimiter and makes the value unusable.
    uint64_t v = 0;
    uint32_t n = 0;
    while (n < 10 && !pdf_byte(in, p, &c) && pdf_is_digit(c)) v = v * 10 + (c - '0'), ++p, ++n;
    if (!n) {
        s->bad_startxref = true;
        return false;
    }
    if (!pdf_byte(in, p, &c) && !pdf_is_delim(c)) {
        s->bad_startxref = true;
        return false;
    }
    if (v >= in->size) return false;
    if (pdf_is_xref_table_at(v, in)) {
        *is_stream = false;
        *at = v;
        return true;
    }
    // Forgives an offset that falls on white space in front of "xref"; the position handed out is
    // the corrected one.
    uint64_t q = v;
    if (!pdf_skip_space(in, &q) && pdf_match(in, q, "xref", 4)) {
        *is_stream = false;
        *at = q;
        return true;
    }
    // The attempt above may have moved q, so the object header is tried from the original offset.
    q = v;
    pdf_ref_t ref;
    bool is_obj = false;
    if (!pdf_read_obj_ref(in, &q, &ref, &is_obj) && is_obj) {
        *is_stream = true;
        *at = q;
        return true;
    }
    return false;
}

// The backward scan for the cross-reference data.
int scan_backward(pdf_doc_t* doc, pdf_input_t* in, pdf_trailer_t* first, scan_t* s) {
    // A block plus the 9 bytes read after it, the length of "startxref", must fit in one window;
    // this leaves 7 to spare.
    constexpr uint64_t kSpan = PDF_WINDOW - 16;
    uint64_t hi = in->size;  // bytes below hi are still to be looked at
    while (hi > 0) {
        // The window holds [lo, hi + 9): keywords that start below hi and
        // end above it are matched without moving it.
        const uint64_t lo = hi > kSpan ? hi - kSpan : 0;
        const uint8_t* wp;
        uint32_t have;
        if (pdf_input_want(&wp, &have, lo, static_cast<uint32_t>(hi - lo) + 9, in)) return ARCERR_READ;
        // Visits hi - 1 down to lo. The decrement inside the test lets lo be 0 without the
        // unsigned counter wrapping.
        for (uint64_t pos = hi; pos-- > lo;) {
            uint8_t c;
            if (pdf_byte(in, pos, &c)) return ARCERR_READ;
            if (c == '%' && !s->eof_seen && pdf_match(in, pos, "%%EOF", 5)) {
                s->eof_seen = true;
            } else if (c == 't' && pdf_match(in, pos, "trailer", 7)) {
                s->trailer_seen = true;
            } else if (c == 'x' && pdf_match(in, pos, "xref", 4) && pdf_is_xref_table_at(pos, in)) {
                // Going backward, the "xref" within "startxref" is met before its "s", which is
                // why the word alone is not enough and pdf_is_xref_table_at must confirm it.
                doc->xref.mode = PDF_XREF_TABLES;
                pdf_chain_end end;
                int rc = pdf_read_xref_chain(pos, PDF_CHAIN_AT_TABLE, &doc->xref, first, in, &end);
                if (pdf_is_error(rc)) return rc;
                // When nothing could be read there, the scan goes on towards the start for another
                // table.
                if (!end.none) {
                    s->chain_read = true;
                    s->chain_rc = rc;
                    return ARCERR_OK;
                }
                // The attempt moved the window: bring it back, or each byte
                // below would read a window of its own.
                if (pdf_input_want(&wp, &have, lo, static_cast<uint32_t>(hi - lo) + 9, in)) return ARCERR_READ;
            } else if (c == 's' && !s->trailer_seen && !s->have_value && pdf_match(in, pos, "startxref", 9)) {
                // Reached only while no "trailer" has been passed: a startxref standing before one
                // is ignored, and the scan looks for a table instead. A usable value is just
                // recorded here; pdf_parse_document reads its chain.
                bool is_stream = false;
                uint64_t v = 0;
                if (startxref_value(in, pos, s, &is_stream, &v)) {
                    s->have_value = true;
                    s->value = v;
                    s->value_stream = is_stream;
                    return ARCERR_OK;
                }
                if (pdf_input_want(&wp, &have, lo, static_cast<uint32_t>(hi - lo) + 9, in)) return ARCERR_READ;
            }
        }
        hi = lo;
    }
    // Success also covers finding nothing; the caller tells by chain_read and have_value.
    return ARCERR_OK;
}

// The chain that starts at the cross-reference stream whose dictionary is
// at offset. A stream of it that does not read falls back on a classic table
// anywhere in the file.
int read_stream_chain(pdf_doc_t* doc, pdf_input_t* in, uint64_t offset, pdf_trailer_t* first, bool* have_first) {
    pdf_xref_t* xref = &doc->xref;
    xref->mode = PDF_XREF_STREAMS;
    pdf_chain_end end;
    int rc = pdf_read_xref_chain(offset, PDF_CHAIN_AT_STREAM, xref, first, in, &end);
    *have_first = end.have_first;
    if (pdf_is_error(rc) || !end.stream_failed) return rc;
    // Running out of memory says nothing about the file, so no table is tried in its place.
    if (end.stream_rc == ARCERR_NO_MEMORY) return end.stream_rc;
    uint64_t near = 0;
    if (pdf_find_xref_near(&near, in) != PDF_NEAR_TABLE) return end.stream_rc;
    xref->mode = PDF_XREF_TABLES;
    rc = pdf_read_xref_chain(near, PDF_CHAIN_AT_TABLE, xref, first, in, &end);
    *have_first = true;
    // Even a table chain that reads without damage answers a warning, because the stream it
    // replaces was broken.
    return pdf_is_error(rc) ? rc : ARCERR_MALFORMED_HEADER;
}

// The method of the crypt filter a V 4 dictionary names: /Identity is none;
// any other name is an entry of CF, whose CFM says (absent: none).
uint8_t crypt_method(const pdf_container_t* cf, const char* name) {
    if (!std::strcmp(name, "Identity")) return PDF_CRYPT_NONE;
    const pdf_object_t* f = cf ? pdf_dict_find(cf, name) : nullptr;
    // A filter that is named but not defined is unknown, not unencrypted; only a definition
    // without CFM means none.
    if (!f || f->kind != PDF_OBJ_DICT || !f->v.cont) return PDF_CRYPT_UNKNOWN;
    const pdf_object_t* m = pdf_dict_find(f->v.cont, "CFM");
    if (!m) return PDF_CRYPT_NONE;
    if (m->kind != PDF_OBJ_NAME) return PDF_CRYPT_UNKNOWN;
    if (!std::strcmp(m->v.name, "V2")) return PDF_CRYPT_RC4;
    if (!std::strcmp(m->v.name, "None")) return PDF_CRYPT_NONE;
    if (!std::strcmp(m->v.name, "AESV2") || !std::strcmp(m->v.name, "AESV3")) return PDF_CRYPT_AES;
    return PDF_CRYPT_UNKNOWN;
}

// Collects the encryption dictionary into sec, picks the method for strings, streams and embedded
// files, and has the file key made from it. Any key of the wrong kind among those it requires ends
// the loop with ARCERR_ENCRYPTED.
int setup_encryption(pdf_doc_t* doc, pdf_input_t* in, pdf_trailer_t* t) {
    doc->xref.encrypted = 1;
    pdf_object_t* enc;
    if (pdf_object_create(&enc, in->ctx)) return ARCERR_NO_MEMORY;
    int rc = ARCERR_OK;
    if (t->encrypt_kind == PDF_OBJ_REF) {
        enc->kind = PDF_OBJ_REF;
        enc->v.ref = t->encrypt_ref;
        rc = pdf_resolve_object(enc, &doc->xref, in);
        // A warning is dropped, since a dictionary found by scanning serves as well.
        if (pdf_is_error(rc)) rc = ARCERR_BAD_DATA;
        else rc = ARCERR_OK;
    } else if (t->encrypt_kind == PDF_OBJ_DICT) {
        // The trailer keeps only the place of a direct dictionary, so it is parsed again from
        // there, through a copy that leaves the trailer's offset as it was.
        uint64_t p = t->encrypt_offset;
        enc->kind = PDF_OBJ_DICT;
        rc = pdf_container_create(&enc->v.cont, PDF_OBJ_DICT, nullptr, in->ctx);
        if (!rc) rc = pdf_parse_dict(enc->v.cont, &p, in, 1);
        rc = pdf_is_error(rc) ? ARCERR_BAD_HANDLE : ARCERR_OK;
    } else {
        rc = ARCERR_BAD_HANDLE;
    }
    if (!rc && (enc->kind != PDF_OBJ_DICT || !enc->v.cont || !enc->v.cont->count)) rc = ARCERR_BAD_HANDLE;
    pdf_security_t sec{};
    // The default when EncryptMetadata is absent or not a boolean.
    sec.metadata = 1;
    // V 4's crypt filters: their dictionary, and the names of those that
    // strings, streams and embedded files use (absent: Identity; EFF: StmF's).
    const pdf_container_t* cf = nullptr;
    char stm[128] = "Identity", str[128] = "Identity", eff[128] = "";
    // With rc set, enc may hold no dictionary, so its container must not be touched.
    for (pdf_list_node_t* n = !rc ? enc->v.cont->head : nullptr; n && !rc; n = n->next) {
        pdf_object_t* e = n->item;
        // Keeps the low 32 bits, which carries negative values through: a P of -44 becomes
        // 4294967252 here and -44 again when cast to int32_t.
        auto integer = [&](uint32_t* v) {
            if (e->kind != PDF_OBJ_INT) return false;
            *v = static_cast<uint32_t>(e->v.i);
            return true;
        };
        auto bytes = [&](uint8_t* out, uint32_t* len) {
            // The recorded length never exceeds 32, whatever count comes back; a count of 0
            // refuses the document.
            uint64_t n2 = pdf_string_bytes(out, 33, e);
            *len = static_cast<uint32_t>(n2 > 32 ? 32 : n2);
            return n2 > 0;
        };
        if (!std::strcmp(e->key, "Filter")) {
            if (e->kind != PDF_OBJ_NAME || std::strcmp(e->v.name, "Standard") != 0) rc = ARCERR_ENCRYPTED;
            else sec.filter = 1;
        } else if (!std::strcmp(e->key, "Length")) {
            if (!integer(&sec.length)) rc = ARCERR_ENCRYPTED;
        } else if (!std::strcmp(e->key, "P")) {
            uint32_t v = 0;
            if (!integer(&v)) rc = ARCERR_ENCRYPTED;
            sec.p = static_cast<int32_t>(v);
        } else if (!std::strcmp(e->key, "R")) {
            if (!integer(&sec.r)) rc = ARCERR_ENCRYPTED;
        } else if (!std::strcmp(e->key, "V")) {
            if (!integer(&sec.v)) rc = ARCERR_ENCRYPTED;
        } else if (!std::strcmp(e->key, "O")) {
            if (!bytes(sec.o, &sec.o_len)) rc = ARCERR_ENCRYPTED;
        } else if (!std::strcmp(e->key, "U")) {
            if (!bytes(sec.u, &sec.u_len)) rc = ARCERR_ENCRYPTED;
        } else if (!std::strcmp(e->key, "CF")) {
            // Resolving replaces the reference in place, so the next branch sees the dictionary it
            // named. cf only borrows it from enc.
            if (e->kind == PDF_OBJ_REF && pdf_is_error(pdf_resolve_object(e, &doc->xref, in))) rc = ARCERR_ENCRYPTED;
            else if (e->kind == PDF_OBJ_DICT) cf = e->v.cont;
        } else if (char* name = !std::strcmp(e->key, "StmF")   ? stm
                                : !std::strcmp(e->key, "StrF") ? str
                                : !std::strcmp(e->key, "EFF")  ? eff
                                                               : nullptr) {
            // name is a pointer, so the size is taken from stm; the three buffers must stay
            // equally long.
            if (e->kind != PDF_OBJ_NAME) rc = ARCERR_ENCRYPTED;
            else std::memcpy(name, e->v.name, sizeof stm);
        } else if (!std::strcmp(e->key, "EncryptMetadata")) {
            if (e->kind == PDF_OBJ_BOOL) sec.metadata = e->v.b;
        }
    }
    // Crypt filters count for V 4 alone; with any other V all three kinds use RC4.
    if (!rc && sec.v == 4) {
        sec.stm = crypt_method(cf, stm);
        sec.str = crypt_method(cf, str);
        sec.eff = eff[0] ? crypt_method(cf, eff) : sec.stm;
    } else {
        sec.stm = sec.str = sec.eff = PDF_CRYPT_RC4;
    }
    // Freed only now because cf points into it, and before rc is tested so that failures release
    // it too. sec has its own copies of O and U.
    pdf_object_free(enc, in->ctx);
    if (rc) return rc;
    doc->xref.crypt_streams = sec.stm;
    doc->xref.crypt_strings = sec.str;
    doc->xref.crypt_files = sec.eff;
    // The first string of the trailer's ID goes into the key, so the trailer must have been read
    // by now.
    return pdf_std_security_init(&doc->xref.key, &sec, t->id[0], t->id_len[0]);
}

}  // namespace

// Tries the sources in order: a chain met by the backward scan, the startxref value, then any
// object of Type XRef. Finding none is a warning, and objects are then scanned for.
int pdf_parse_document(pdf_doc_t* doc, pdf_input_t* in) {
    uint64_t line = 0;
    int rc = check_header(doc, in, &line);
    if (rc) return rc;
    // Holds two ID buffers of 32768 bytes each, too much for the stack. The document owns it, so
    // pdf_close frees it after a failure as well.
    doc->trailer = static_cast<pdf_trailer_t*>(host_calloc(1, sizeof(pdf_trailer_t), in->ctx));
    if (!doc->trailer) return ARCERR_NO_MEMORY;
    pdf_trailer_t* first = doc->trailer;
    scan_t s;
    rc = scan_backward(doc, in, first, &s);
    if (rc) return rc;
    int result = ARCERR_OK;
    bool have_first = s.chain_read;
    if (s.chain_read) {
        result = s.chain_rc;
    } else {
        // A broken startxref is forgiven when the scan went on to a usable one and also saw
        // "%%EOF".
        if (s.bad_startxref && !(s.have_value && s.eof_seen)) result = ARCERR_MALFORMED_HEADER;
        bool have_value = s.have_value;
        uint64_t value = s.value;
        bool stream = s.value_stream;
        if (!have_value) {
            uint64_t h = 0;
            if (pdf_find_typed_object(&h, "XRef", in)) {
                // The search gives the object header's offset, while a stream chain starts past
                // that header, so it is read here to move q.
                uint64_t q = h;
                pdf_ref_t ref;
                bool is_obj = false;
                if (!pdf_read_obj_ref(in, &q, &ref, &is_obj) && is_obj) {
                    have_value = true;
                    value = q;
                    stream = true;
                }
            }
        }
        int r2;
        if (have_value && stream)
            r2 = read_stream_chain(doc, in, value, first, &have_first);
        else if (have_value) {
            doc->xref.mode = PDF_XREF_TABLES;
            pdf_chain_end end;
            r2 = pdf_read_xref_chain(value, PDF_CHAIN_AT_TABLE, &doc->xref, first, in, &end);
            have_first = !end.none;
        } else
            r2 = ARCERR_MALFORMED_HEADER;
        if (pdf_is_error(r2)) return r2;
        // A zero r2 leaves an earlier startxref warning standing.
        if (r2) result = r2;
    }
    // Written only for a warning, so one that check_header stored survives when the rest reads
    // well.
    if (pdf_is_warning(result)) doc->result = static_cast<uint32_t>(result);
    else if (result) return result;
    // Uses result, not doc->result: a malformed version number says nothing about the sections. It
    // is set before the encryption dictionary is resolved, because the lookup of a missing object
    // depends on it.
    doc->xref.complete = have_first && result == ARCERR_OK && !doc->xref.bad_entry;
    if (have_first && first->encrypted) {
        rc = setup_encryption(doc, in, first);
        if (rc) return rc;
    }
    if (have_first) {
        // Without a trailer both fields stay zero, and pdf_find_catalog starts with no hint.
        doc->catalog = first->root;
        doc->catalog_offset = first->root_offset;
    }
    return static_cast<int>(doc->result);
}
