// The object model: one record per value, arrays and dictionaries as lists
// of such records in file order (duplicate keys included). Parsing recurses
// once per nesting level; the frames are kept small (no buffers on the
// stack) so that the 1023 levels allowed fit a 256 KiB thread stack.
#include <cstring>

#include "documents/pdf/pdf_object.h"

int pdf_object_create(pdf_object_t** out, host_ctx_t* ctx) {
    *out = static_cast<pdf_object_t*>(host_calloc(1, sizeof(pdf_object_t), ctx));
    return *out ? ARCERR_OK : ARCERR_NO_MEMORY;
}

void pdf_object_clear(pdf_object_t* o, host_ctx_t* ctx) {
    if (!o) return;
    switch (o->kind) {
        case PDF_OBJ_STRING:
        case PDF_OBJ_HEXSTRING: host_free(o->v.text, ctx); break;
        case PDF_OBJ_ARRAY:
        case PDF_OBJ_DICT: pdf_container_free(o->v.cont, ctx); break;
        default: break;
    }
    std::memset(&o->v, 0, sizeof o->v);
    o->text_len = 0;
    o->kind = 0;
}

void pdf_object_free(pdf_object_t* o, host_ctx_t* ctx) {
    if (!o) return;
    pdf_object_clear(o, ctx);
    host_free(o, ctx);
}

int pdf_container_create(pdf_container_t** out, uint32_t kind, const pdf_object_t* identity, host_ctx_t* ctx) {
    *out = nullptr;
    if (kind != PDF_OBJ_ARRAY && kind != PDF_OBJ_DICT) return ARCERR_BAD_HANDLE;
    auto* c = static_cast<pdf_container_t*>(host_calloc(1, sizeof(pdf_container_t), ctx));
    if (!c) return ARCERR_NO_MEMORY;
    c->kind = kind;
    if (identity) {
        c->num = identity->num;
        c->gen = identity->gen;
    }
    *out = c;
    return ARCERR_OK;
}

// What the walk resolves stays in place, one container inside the other, as
// deep as a chain of references goes (the next outline item inside the one
// before, thousands of them): the entries of a container met inside are
// moved to the end of the list being freed, so that any depth is freed in
// one loop, never by recursion.
void pdf_container_free(pdf_container_t* c, host_ctx_t* ctx) {
    if (!c) return;
    pdf_list_node_t* n = c->head;
    pdf_list_node_t* tail = c->tail;
    host_free(c, ctx);
    while (n) {
        pdf_object_t* o = n->item;
        if (o && (o->kind == PDF_OBJ_ARRAY || o->kind == PDF_OBJ_DICT) && o->v.cont) {
            pdf_container_t* inner = o->v.cont;
            if (inner->head) {
                tail->next = inner->head;
                tail = inner->tail;
            }
            host_free(inner, ctx);
            o->v.cont = nullptr;
        }
        pdf_object_free(o, ctx);
        pdf_list_node_t* next = n->next;
        host_free(n, ctx);
        n = next;
    }
}

int pdf_container_append(pdf_container_t* c, pdf_object_t* item, host_ctx_t* ctx) {
    auto* n = static_cast<pdf_list_node_t*>(host_calloc(1, sizeof(pdf_list_node_t), ctx));
    if (!n) return ARCERR_NO_MEMORY;
    n->item = item;
    n->parent = c;
    if (c->tail)
        c->tail->next = n;
    else
        c->head = n;
    c->tail = n;
    ++c->count;
    return ARCERR_OK;
}

pdf_object_t* pdf_dict_find(const pdf_container_t* c, const char* key) {
    if (!c) return nullptr;
    for (pdf_list_node_t* n = c->head; n; n = n->next)
        if (n->item && std::strcmp(n->item->key, key) == 0) return n->item;
    return nullptr;
}

namespace {

bool follows(pdf_input_t* in, uint64_t off, const char* rest) {
    for (uint32_t i = 0; rest[i]; ++i) {
        uint8_t c;
        if (pdf_byte(in, off + i, &c) || c != static_cast<uint8_t>(rest[i])) return false;
    }
    return true;
}

int kind_of_number(pdf_input_t* in, uint64_t off) {
    // Digits, then: a "." before any white space is a real; two numbers
    // followed (after exactly one white-space byte) by "obj" or "R" are a
    // header or a reference; anything else is an integer.
    uint32_t numbers = 0;
    bool in_digits = true;
    for (uint64_t o = off;; ++o) {
        uint8_t c;
        if (pdf_byte(in, o, &c)) return PDF_OBJ_INT;
        if (pdf_is_digit(c)) {
            in_digits = true;
            continue;
        }
        if (c == '.') return numbers == 0 ? PDF_OBJ_REAL : PDF_OBJ_INT;
        if (!pdf_is_white(c)) return PDF_OBJ_INT;
        if (!in_digits) continue;
        in_digits = false;
        if (++numbers < 2) continue;
        uint8_t d;
        if (pdf_byte(in, o + 1, &d)) return PDF_OBJ_INT;
        if (d == 'o' && follows(in, o + 2, "bj")) return PDF_OBJ_HEADER;
        if (d == 'R') return PDF_OBJ_REF;
        return PDF_OBJ_INT;
    }
}

}  // namespace

int pdf_object_kind_at(pdf_object_t* o, uint64_t off, pdf_input_t* in) {
    uint64_t p = off;
    uint8_t c;
    int rc = pdf_read_char(in, &p, &c);
    if (rc) return rc;
    uint32_t kind = 0;
    switch (c) {
        case 'f': kind = follows(in, p, "alse") ? uint32_t{PDF_OBJ_BOOL} : 0u; break;
        case 't': kind = follows(in, p, "rue") ? uint32_t{PDF_OBJ_BOOL} : 0u; break;
        case 'n': kind = follows(in, p, "ull") ? uint32_t{PDF_OBJ_NULL} : 0u; break;
        case 's': kind = follows(in, p, "tream") ? uint32_t{PDF_OBJ_STREAM} : 0u; break;
        case '+':
        case '-': {
            kind = PDF_OBJ_INT;
            for (;; ++p) {
                uint8_t d;
                if (pdf_byte(in, p, &d) || pdf_is_delim(d)) break;
                if (d == '.') {
                    kind = PDF_OBJ_REAL;
                } else if (!pdf_is_digit(d)) {
                    kind = 0;
                    break;
                }
            }
            break;
        }
        // A real may start at its point: pdfTeX and xdvipdfmx write ".5"
        // (colours, opacities), and the syntax allows it.
        case '.': kind = PDF_OBJ_REAL; break;
        case '[': kind = PDF_OBJ_ARRAY; break;
        case '%': kind = PDF_OBJ_COMMENT; break;
        case '(': kind = PDF_OBJ_STRING; break;
        case '/': kind = PDF_OBJ_NAME; break;
        case '<': {
            uint8_t d;
            kind = !pdf_byte(in, p, &d) && d == '<' ? PDF_OBJ_DICT : PDF_OBJ_HEXSTRING;
            break;
        }
        default:
            if (pdf_is_digit(c)) kind = static_cast<uint32_t>(kind_of_number(in, off));
            break;
    }
    if (!kind) return ARCERR_BAD_DATA;
    o->kind = kind;
    return ARCERR_OK;
}

namespace {

// Copies [from, from + n) of the data into a fresh NUL-terminated buffer.
int copy_text(pdf_object_t* o, uint64_t from, uint64_t n, pdf_input_t* in) {
    auto* t = static_cast<char*>(host_malloc(n + 1, in->ctx));
    if (!t) return ARCERR_NO_MEMORY;
    uint64_t done = 0;
    while (done < n) {
        const uint8_t* p;
        uint32_t have;
        int rc = pdf_input_at(&p, &have, from + done, in);
        if (rc) {
            host_free(t, in->ctx);
            return ARCERR_READ;
        }
        uint64_t take = have < n - done ? have : n - done;
        std::memcpy(t + done, p, take);
        done += take;
    }
    t[n] = 0;
    o->v.text = t;
    o->text_len = n;
    return ARCERR_OK;
}

int parse_literal(pdf_object_t* o, uint64_t* off, pdf_input_t* in) {
    uint8_t c;
    if (pdf_byte(in, *off, &c) || c != '(') return ARCERR_BAD_DATA;
    uint64_t p = *off + 1;
    uint64_t level = 1;
    for (;;) {
        if (p - *off > PDF_STRING_CAP) return ARCERR_MEMORY_LIMIT;
        if (pdf_byte(in, p, &c)) break;  // no end: the text runs to the end of the data
        ++p;
        if (c == '\\') {
            if (pdf_byte(in, p, &c)) break;
            ++p;
        } else if (c == '(') {
            ++level;
        } else if (c == ')') {
            if (--level == 0) break;
        }
    }
    int rc = copy_text(o, *off, p - *off, in);
    if (rc) return rc;
    *off = p;
    return ARCERR_OK;
}

bool hex_body(uint8_t c) {
    return pdf_hex_value(c) >= 0 || pdf_is_white(c) || c == '%' || c == '(' || c == ')' || c == '/' || c == '<' ||
           c == '[' || c == ']' || c == '{' || c == '}';
}

int parse_hex(pdf_object_t* o, uint64_t* off, pdf_input_t* in) {
    uint64_t p = *off + 1;
    bool closed = false;
    for (;;) {
        if (p - *off > PDF_STRING_CAP) return ARCERR_MEMORY_LIMIT;
        uint8_t c;
        if (pdf_byte(in, p, &c)) break;
        ++p;
        closed = c == '>';
        if (closed || !hex_body(c)) break;
    }
    int rc = copy_text(o, *off, p - *off, in);
    if (rc) return rc;
    *off = p;
    // Text that ends before its ">" is kept as far as it goes, but it is no
    // hex string: a dictionary whose "<<" lost a byte reads as one.
    return closed ? ARCERR_OK : ARCERR_BAD_DATA;
}

int parse_real(uint64_t* off, pdf_input_t* in) {
    uint64_t p = *off;
    bool dot = false;
    uint8_t c;
    if (!pdf_byte(in, p, &c) && (c == '+' || c == '-')) ++p;
    for (;; ++p) {
        if (pdf_byte(in, p, &c) || pdf_is_delim(c)) break;
        if (c == '.')
            dot = true;
        else if (!pdf_is_digit(c))
            return ARCERR_BAD_DATA;
    }
    if (!dot) return ARCERR_BAD_DATA;
    *off = p;
    return ARCERR_OK;
}

int parse_array(pdf_object_t* o, uint64_t* off, pdf_input_t* in) {
    if (o->depth > PDF_MAX_DEPTH) {
        in->too_deep = true;
        return ARCERR_BAD_DATA;
    }
    int rc = pdf_container_create(&o->v.cont, PDF_OBJ_ARRAY, o, in->ctx);
    if (rc) return rc;
    o->v.cont->in_memory = in->file == nullptr;
    rc = pdf_skip_space(in, off);
    if (rc) return rc;
    uint8_t c;
    if (pdf_byte(in, *off, &c) || c != '[') return ARCERR_BAD_DATA;
    ++*off;
    for (;;) {
        rc = pdf_skip_space(in, off);
        if (rc) return rc;
        if (pdf_byte(in, *off, &c)) return ARCERR_READ;
        if (c == ']') {
            ++*off;
            return ARCERR_OK;
        }
        pdf_object_t* e;
        rc = pdf_object_create(&e, in->ctx);
        if (rc) return rc;
        e->num = o->num;
        e->gen = o->gen;
        e->depth = o->depth + 1;
        e->in_objstm = in->file == nullptr;
        rc = pdf_container_append(o->v.cont, e, in->ctx);
        if (rc) {
            pdf_object_free(e, in->ctx);
            return rc;
        }
        uint64_t start = *off;
        e->offset = start;
        rc = pdf_object_kind_at(e, *off, in);
        if (!rc) rc = pdf_parse_object(e, off, in);
        if (rc) return rc;
        if (*off <= start) *off = start + 1;
        e->length = *off - start;
    }
}

}  // namespace

int pdf_parse_object(pdf_object_t* o, uint64_t* off, pdf_input_t* in) {
    switch (o->kind) {
        case PDF_OBJ_STRING: return parse_literal(o, off, in);
        case PDF_OBJ_HEXSTRING: return parse_hex(o, off, in);
        case PDF_OBJ_ARRAY: return parse_array(o, off, in);
        case PDF_OBJ_NAME: return pdf_read_name(in, off, o->v.name);
        case PDF_OBJ_DICT: {
            if (o->depth > PDF_MAX_DEPTH) {
                in->too_deep = true;
                return ARCERR_BAD_DATA;
            }
            int rc = pdf_container_create(&o->v.cont, PDF_OBJ_DICT, o, in->ctx);
            if (rc) return rc;
            o->v.cont->in_memory = in->file == nullptr;
            return pdf_parse_dict(o->v.cont, off, in, o->depth + 1);
        }
        case PDF_OBJ_NULL: *off += 4; return ARCERR_OK;
        case PDF_OBJ_INT: {
            uint32_t v;
            int rc = pdf_read_int(in, off, &v, nullptr);
            if (!rc) o->v.i = static_cast<int32_t>(v);
            return rc;
        }
        case PDF_OBJ_REAL: return parse_real(off, in);
        case PDF_OBJ_BOOL:
            if (follows(in, *off, "true")) {
                o->v.b = 1;
                *off += 4;
            } else if (follows(in, *off, "false")) {
                o->v.b = 0;
                *off += 5;
            }
            return ARCERR_OK;
        case PDF_OBJ_REF: return pdf_read_obj_ref(in, off, &o->v.ref, nullptr);
        case PDF_OBJ_STREAM:
        case PDF_OBJ_COMMENT:
        case PDF_OBJ_HEADER: return ARCERR_UNSUPPORTED_VERSION;
        default: return ARCERR_BAD_HEADER;
    }
}

int pdf_parse_dict(pdf_container_t* c, uint64_t* off, pdf_input_t* in, uint32_t depth) {
    int rc = pdf_skip_space(in, off);
    if (rc) return rc;
    uint8_t ch;
    for (int i = 0; i < 2; ++i) {
        rc = pdf_read_char(in, off, &ch);
        if (rc) return rc;
        if (ch != '<') return ARCERR_BAD_DATA;
    }
    int result = ARCERR_OK;
    bool gt = false;
    pdf_object_t* entry = nullptr;  // an entry whose value is awaited
    for (;;) {
        rc = pdf_byte(in, *off, &ch);
        if (rc) break;
        if (pdf_is_white(ch) || ch == '%') {
            rc = pdf_skip_space(in, off);
            if (rc) break;
            continue;
        }
        if (ch == '>') {
            ++*off;
            if (gt) break;
            gt = true;
            continue;
        }
        uint64_t start = *off;
        if (!entry) {
            rc = pdf_object_create(&entry, in->ctx);
            if (rc) break;
            entry->num = c->num;
            entry->gen = c->gen;
            entry->depth = depth;
            entry->in_objstm = in->file == nullptr;
            if (pdf_read_name(in, off, entry->key) != ARCERR_OK) {
                pdf_object_free(entry, in->ctx);
                entry = nullptr;
                *off = start;
                rc = pdf_skip_token(in, off);
                if (rc) break;
                if (*off <= start) *off = start + 1;
                result = ARCERR_MALFORMED_HEADER;
            }
            continue;
        }
        entry->offset = start;
        in->too_deep = false;
        rc = pdf_object_kind_at(entry, *off, in);
        if (!rc) rc = pdf_parse_object(entry, off, in);
        // Nesting past the limit ends the dictionary, as running out of
        // memory does; any other value that does not read is dropped.
        if (in->too_deep || rc == ARCERR_NO_MEMORY || rc == ARCERR_MEMORY_LIMIT) {
            pdf_object_free(entry, in->ctx);
            return rc;
        }
        if (rc) {
            // The value is dropped from the reading but the entry stays, with
            // the kind that was found.
            if (*off <= start) rc = pdf_skip_token(in, off);
            if (*off <= start) *off = start + 1;
            result = ARCERR_MALFORMED_HEADER;
        }
        entry->length = *off - start;
        rc = pdf_container_append(c, entry, in->ctx);
        if (rc) {
            pdf_object_free(entry, in->ctx);
            return rc;
        }
        entry = nullptr;
    }
    if (entry) pdf_object_free(entry, in->ctx);  // a key without a value
    return rc ? rc : result;
}

uint64_t pdf_unescape_string(uint8_t* out, uint64_t cap, const char* text, uint64_t len) {
    uint64_t i = 0, n = 0;
    if (len >= 2 && text[0] == '(' && text[len - 1] == ')') {
        i = 1;
        --len;
    }
    while (i < len && n < cap) {
        uint8_t c = static_cast<uint8_t>(text[i++]);
        if (c != '\\') {
            out[n++] = c;
            continue;
        }
        if (i >= len) break;
        c = static_cast<uint8_t>(text[i++]);
        switch (c) {
            case 'n': out[n++] = 10; break;
            case 'r': out[n++] = 13; break;
            case 't': out[n++] = 9; break;
            case 'b': out[n++] = 8; break;
            case 'f': out[n++] = 12; break;
            case '(':
            case ')':
            case '\\': out[n++] = c; break;
            default:
                if (c >= '0' && c <= '7') {
                    uint32_t v = c - '0';
                    for (int k = 0; k < 2 && i < len && text[i] >= '0' && text[i] <= '7'; ++k) v = v * 8 + (text[i++] - '0');
                    out[n++] = static_cast<uint8_t>(v);
                }
                break;  // any other escaped byte is dropped with its backslash
        }
    }
    if (n < cap) out[n] = 0;
    return n;
}

uint64_t pdf_decode_hex_string(uint8_t* out, uint64_t cap, const char* text, uint64_t len) {
    uint64_t i = 0, n = 0;
    if (len && text[0] == '<') {
        i = 1;
        --len;
    }
    int pending = -1;
    for (; i < len && n < cap; ++i) {
        uint8_t c = static_cast<uint8_t>(text[i]);
        if (c == 9 || c == 10 || c == 12 || c == 13 || c == 32) continue;
        int v = pdf_hex_value(c);
        if (v < 0) break;
        if (pending < 0) {
            pending = v;
        } else {
            out[n++] = static_cast<uint8_t>(pending * 16 + v);
            pending = -1;
        }
    }
    if (pending >= 0 && n < cap) out[n++] = static_cast<uint8_t>(pending * 16);
    if (n < cap) out[n] = 0;
    return n;
}

uint64_t pdf_string_bytes(uint8_t* out, uint64_t cap, const pdf_object_t* o) {
    if (o->kind == PDF_OBJ_STRING) return pdf_unescape_string(out, cap, o->v.text, o->text_len);
    if (o->kind == PDF_OBJ_HEXSTRING) return pdf_decode_hex_string(out, cap, o->v.text, o->text_len);
    return 0;
}
