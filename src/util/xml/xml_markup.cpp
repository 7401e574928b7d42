// The constructs after '<': start and end tags with their attributes and
// namespace bindings, CDATA sections, processing instructions, comments and
// the DOCTYPE.
#include <cstdlib>
#include <cstring>

#include "util/xml/xml_parser_internal.h"

namespace {

// Both names are fixed by the namespaces standard; the prefixes xml and xmlns get them on
// attributes without a binding.
constexpr const char* kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
constexpr const char* kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";
// Prefixes in scope: enough buckets that a document binding very many of
// them keeps its lookups short.
constexpr uint64_t kBindingBuckets = 16384;

// With no element open the index is -1; callers that may meet this test the result for null.
xml_frame_t* top_frame(xml_context_t* c) {
    return static_cast<xml_frame_t*>(xml_vector_get(c->elements, c->elements->count - 1));
}

// The table leads from a prefix to its binding nearest to the current element; outer ones hang on
// it through shadowed. No table exists until the first declaration.
xml_ns_binding_t* innermost(xml_context_t* c, const char* prefix) {
    return c->current ? static_cast<xml_ns_binding_t*>(xml_htable_find(c->current, prefix)) : nullptr;
}

// Binds prefix to uri for the element at depth; 15 when that element bound
// it already.
int bind(xml_parser_t* p, const char* prefix, const char* uri, const char* attr, int32_t depth, host_ctx_t* ctx) {
    xml_context_t* c = p->context;
    if (!c->current && !(c->current = xml_htable_create(kBindingBuckets, 0, ctx))) return xml_fail(p, XMLERR_NO_MEMORY);
    xml_ns_binding_t* old = innermost(c, prefix);
    // A binding of the same depth can only come from this very tag, so the prefix was declared
    // twice; one from an outer element is merely shadowed.
    if (old && old->depth == depth) return xml_fail(p, XMLERR_DUPLICATE_ATTRIBUTE, attr);
    const uint64_t pl = std::strlen(prefix) + 1, ul = std::strlen(uri) + 1;
    // One block holds the struct and copies of both strings, so a single free releases all, and
    // the binding outlives the attribute it was read from.
    auto* b = static_cast<xml_ns_binding_t*>(host_malloc(sizeof(xml_ns_binding_t) + pl + ul, ctx));
    if (!b) return xml_fail(p, XMLERR_NO_MEMORY);
    char* text = reinterpret_cast<char*>(b + 1);
    std::memcpy(text, prefix, pl);
    std::memcpy(text + pl, uri, ul);
    b->prefix = text;
    b->uri = text + pl;
    b->depth = depth;
    b->shadowed = old;
    // The list owns the binding from here on. A failure after this point leaves it there for
    // xml_drop_bindings to free.
    if (!xml_vector_push(c->bindings, &b, ctx)) {
        host_free(b, ctx);
        return xml_fail(p, XMLERR_NO_MEMORY);
    }
    // A prefix already in the table has its value replaced, so the result matters only for a new
    // key.
    if (!xml_htable_insert(c->current, b->prefix, b, ctx) && !old) return xml_fail(p, XMLERR_NO_MEMORY);
    return 1;
}

// Appends a NUL and the prefix (the part before `colon`) behind the name.
bool add_prefix(xml_sbuf_t* name, int32_t colon, host_ctx_t* ctx) {
    // For "a:b" with colon 1 the buffer becomes "a:b", NUL, "a", NUL, while length stays 3. One
    // buffer thus serves as both the qualified name and the prefix.
    if (colon < 0) return true;
    const int32_t qlen = name->length;
    if (!xml_sbuf_append_byte(name, 0, ctx)) return false;
    if (!xml_sbuf_append(name, name->data, colon, ctx) || !xml_sbuf_terminate(name, ctx)) return false;
    name->length = qlen;  // the content stays the qualified name
    return true;
}

// Valid only after add_prefix, and as long as nothing is appended to the name.
const char* prefix_of(const xml_sbuf_t* name, int32_t colon) { return colon < 0 ? "" : name->data + name->length + 1; }

// The first colon splits the name. An index is kept rather than a pointer, because the buffer may
// move when the prefix is appended.
int32_t colon_of(const xml_sbuf_t* name) {
    const void* at = std::memchr(name->data, ':', static_cast<size_t>(name->length));
    return at ? static_cast<int32_t>(static_cast<const char*>(at) - name->data) : -1;
}

// Reads the attributes up to "/>" or ">"; *empty tells which.
int read_attributes(xml_parser_t* p, bool* empty, host_ctx_t* ctx) {
    // Each turn either ends the tag or pushes one entry onto the attribute list. On failure the
    // entry stays there half filled, for xml_release_attrs to free.
    xml_context_t* c = p->context;
    for (bool first = true;; first = false) {
        const int32_t ws = xml_skip_space(p, ctx);
        if (ws < 0) return 0;
        int32_t n;
        const uint8_t* s = xml_peek_char(p, &n, ctx);
        // A null character without p->error is the end of the input, reported here as the token
        // still missing. The same test recurs through the functions below.
        if (!s) return p->error ? 0 : xml_fail(p, XMLERR_EXPECTED, ">");
        if (s[0] == '/') {
            xml_take_char(p, 1);
            s = xml_peek_char(p, &n, ctx);
            if (!s || s[0] != '>') return p->error ? 0 : xml_fail(p, XMLERR_EXPECTED, ">");
            xml_take_char(p, 1);
            *empty = true;
            return 1;
        }
        if (s[0] == '>') {
            xml_take_char(p, 1);
            return 1;
        }
        // From the second attribute on, space has to come before the name: a="1"b="2" is refused.
        if (!ws && !first) return xml_fail(p, XMLERR_WHITESPACE_REQUIRED);

        auto* e = static_cast<xml_attr_entry_t*>(xml_vector_push(c->attrs, nullptr, ctx));
        if (!e) return xml_fail(p, XMLERR_NO_MEMORY);
        // The slot is cleared before a later step can fail. qname then stays null until the tag is
        // read whole, and xml_release_attrs goes by that.
        std::memset(e, 0, sizeof *e);
        e->own_buffers = 1;
        xml_sbuf_init_pooled(&e->name, 64, 64, c->pool, ctx);
        xml_sbuf_init_pooled(&e->val, 64, 64, c->pool, ctx);
        if (!e->name.data || !e->val.data) return xml_fail(p, XMLERR_NO_MEMORY);
        const NameRead r = xml_read_name(p, &e->name, "=", ctx);
        if (r == NameRead::Failed) return 0;
        if (r == NameRead::Empty) return xml_fail(p, XMLERR_INVALID_NAME);
        if (xml_skip_space(p, ctx) < 0) return 0;
        s = xml_peek_char(p, &n, ctx);
        if (!s || s[0] != '=') return p->error ? 0 : xml_fail(p, XMLERR_EXPECTED, "=");
        xml_take_char(p, 1);
        if (xml_skip_space(p, ctx) < 0) return 0;
        s = xml_peek_char(p, &n, ctx);
        if (!s || (s[0] != '"' && s[0] != '\'')) return p->error ? 0 : xml_fail(p, XMLERR_EXPECTED, "String");
        const uint8_t quote = s[0];
        xml_take_char(p, 1);
        bool unused = true;
        for (;;) {
            s = xml_peek_char(p, &n, ctx);
            if (!s) return p->error ? 0 : xml_fail(p, XMLERR_EXPECTED, "String");
            // Only the quote that opened the value ends it, so an apostrophe may stand between
            // double quotes. A quote written as a reference goes to xml_read_reference and does
            // not end the value.
            if (s[0] == quote) {
                xml_take_char(p, 1);
                break;
            }
            if (s[0] == '<') return xml_fail(p, XMLERR_INVALID_TOKEN);
            if (s[0] == '&') {
                xml_take_char(p, 1);
                if (!xml_read_reference(p, &e->val, &unused, ctx)) return 0;
            } else {
                // Each whitespace character turns into one space, unlike a DOCTYPE literal, where
                // runs collapse. CR LF gives one space, since xml_peek_char has made it a single
                // newline.
                const bool space = xml_is_space(s[0]) && !(p->options & XML_OPT_KEEP_ATTR_WHITESPACE);
                if (!xml_sbuf_append(&e->val, space ? " " : reinterpret_cast<const char*>(s), space ? 1 : n, ctx))
                    return xml_fail(p, XMLERR_NO_MEMORY);
                xml_take_char(p, n);
            }
            // Checked on every turn, so an oversized value stops the parse while it is being read,
            // not at its closing quote.
            if (e->val.length > XML_VALUE_MAX) return xml_fail(p, XMLERR_FATAL, "-39");
        }
        if (!xml_sbuf_terminate(&e->val, ctx)) return xml_fail(p, XMLERR_NO_MEMORY);
        e->colon = colon_of(&e->name);
        if (!add_prefix(&e->name, e->colon, ctx)) return xml_fail(p, XMLERR_NO_MEMORY);
    }
}

// Namespace declarations and the other prefixed attributes of the element at
// depth; keeps or drops the declarations in the list.
int resolve_attributes(xml_parser_t* p, int32_t depth, host_ctx_t* ctx) {
    // Three passes in a fixed order: bind the declarations, close the gaps left by dropped ones,
    // then look up prefixes. With b:y="1" ahead of xmlns:b="u" in one tag, b still resolves.
    xml_context_t* c = p->context;
    const bool keep_decls = p->options & XML_OPT_REPORT_NS_DECLS;
    for (int32_t i = 0; i < c->attrs->count; ++i) {
        auto* e = static_cast<xml_attr_entry_t*>(xml_vector_get(c->attrs, i));
        const char* q = e->name.data;
        const char* prefix = prefix_of(&e->name, e->colon);
        bool decl = false;
        // The default namespace is kept under the key "xmlns", where element_names looks for it.
        // An empty value is allowed and takes unprefixed elements out of any namespace.
        if (std::strcmp(q, "xmlns") == 0) {
            if (!bind(p, "xmlns", e->val.data, q, depth, ctx)) return 0;
            decl = true;
        } else if (e->colon >= 0 && std::strcmp(prefix, "xmlns") == 0) {
            // A prefix, unlike the default namespace, cannot be undeclared with an empty value.
            if (!e->val.length) return xml_fail(p, XMLERR_INVALID_ATTRIBUTE_VALUE, q);
            // In xmlns:a the colon is at 5, so the prefix bound is the text from 6, "a".
            if (!bind(p, q + e->colon + 1, e->val.data, q, depth, ctx)) return 0;
            decl = true;
        } else if (e->colon >= 0 && std::strcmp(prefix, "xml") == 0) {
            // xml:space takes only these two values; other attributes with this prefix pass
            // unchecked.
            if (std::strcmp(q + e->colon + 1, "space") == 0 && std::strcmp(e->val.data, "default") != 0 &&
                std::strcmp(e->val.data, "preserve") != 0)
                return xml_fail(p, XMLERR_INVALID_ATTRIBUTE_VALUE, q);
        }
        e->own_buffers = decl ? (keep_decls ? 2 : 0) : 1;  // 2 a kept declaration, 0 one to drop
    }
    // Dropped declarations leave the list in one pass.
    int32_t kept = 0;
    for (int32_t i = 0; i < c->attrs->count; ++i) {
        auto* e = static_cast<xml_attr_entry_t*>(xml_vector_get(c->attrs, i));
        if (!e->own_buffers) {
            xml_sbuf_release(&e->name, ctx);
            xml_sbuf_release(&e->val, ctx);
            continue;
        }
        // The entry moves as it is, buffers included. The slot it leaves still holds the same
        // pointers, and cutting count afterwards keeps them from being released twice.
        if (kept != i) std::memcpy(xml_vector_get(c->attrs, kept), e, sizeof *e);
        ++kept;
    }
    c->attrs->count = kept;
    // Prefixes resolve once every declaration of the tag is known.
    for (int32_t i = 0; i < c->attrs->count; ++i) {
        auto* e = static_cast<xml_attr_entry_t*>(xml_vector_get(c->attrs, i));
        const char* q = e->name.data;
        const char* prefix = prefix_of(&e->name, e->colon);
        // These fields borrow: the names and the value from the entry's buffers, the URI from the
        // binding. A handler that wants them after the tag has to copy them.
        e->qname = q;
        e->value = e->val.data;
        e->prefix = prefix;
        // An unprefixed attribute has no namespace; the default one applies to elements only.
        e->uri = e->local = "";
        // A kept xmlns:a reports the local name "a", a kept plain xmlns reports "xmlns".
        if (e->own_buffers == 2) {
            e->uri = kXmlnsNamespace;
            e->local = e->colon >= 0 ? q + e->colon + 1 : q;
        } else if (e->colon >= 0) {
            e->local = q + e->colon + 1;
            if (std::strcmp(prefix, "xml") == 0) {
                e->uri = kXmlNamespace;
            } else {
                xml_ns_binding_t* b = innermost(c, prefix);
                if (!b) return xml_fail(p, XMLERR_UNDEFINED_PREFIX, prefix);
                e->uri = b->uri;
            }
        }
    }
    return 1;
}

int compare_names(const void* a, const void* b) {
    return std::strcmp(*static_cast<const char* const*>(a), *static_cast<const char* const*>(b));
}

// A tag's attributes must have distinct qualified names. A few go through the
// duplicate table; many are sorted instead, so a tag with a million
// attributes costs n log n comparisons rather than n squared over the
// table's fixed buckets.
int check_duplicates(xml_parser_t* p, host_ctx_t* ctx) {
    xml_context_t* c = p->context;
    const int32_t count = c->attrs->count;
    for (int32_t i = 0; i < count; ++i) {
        auto* e = static_cast<xml_attr_entry_t*>(xml_vector_get(c->attrs, i));
        // Without namespace processing resolve_attributes has not run, so qname is still null and
        // the borrowed fields are filled here.
        if (!e->qname) e->qname = e->name.data, e->value = e->val.data, e->uri = e->local = e->prefix = "";
    }
    // Sorting brings equal names together, so comparing neighbours finds a repeat. The table is
    // not touched on this path.
    if (count > 64) {
        auto** names = static_cast<const char**>(host_malloc(uint64_t(count) * sizeof(char*), ctx));
        if (!names) return xml_fail(p, XMLERR_NO_MEMORY);
        for (int32_t i = 0; i < count; ++i)
            names[i] = static_cast<xml_attr_entry_t*>(xml_vector_get(c->attrs, i))->qname;
        std::qsort(names, static_cast<size_t>(count), sizeof(char*), compare_names);
        int ok = 1;
        for (int32_t i = 1; i < count && ok; ++i)
            if (std::strcmp(names[i - 1], names[i]) == 0) ok = xml_fail(p, XMLERR_DUPLICATE_ATTRIBUTE, names[i]);
        host_free(names, ctx);
        return ok;
    }
    for (int32_t i = 0; i < count; ++i) {
        auto* e = static_cast<xml_attr_entry_t*>(xml_vector_get(c->attrs, i));
        // The table holds names of this tag only, as xml_release_attrs takes them out again.
        if (xml_htable_find(c->duplicates, e->qname)) return xml_fail(p, XMLERR_DUPLICATE_ATTRIBUTE, e->qname);
        // Index 0 is stored as 1, since a null value would look like an absent key to the find
        // above.
        if (!xml_htable_insert(c->duplicates, e->qname, reinterpret_cast<void*>(intptr_t{i} + 1), ctx))
            return xml_fail(p, XMLERR_NO_MEMORY);
    }
    return 1;
}

void clear_tag(xml_parser_t* p, host_ctx_t* ctx) { xml_release_attrs(p, ctx); }

// URI and local name of an element name under the current bindings.
int element_names(xml_parser_t* p, const xml_frame_t* f, const char** uri, const char** local) {
    *uri = "";
    *local = "";
    if (!(p->options & XML_OPT_NAMESPACES)) return 1;
    xml_context_t* c = p->context;
    // Here an unprefixed name does take the default namespace; without one, or after xmlns="", the
    // URI is "".
    if (f->colon < 0) {
        xml_ns_binding_t* b = innermost(c, "xmlns");
        *uri = b ? b->uri : "";
        *local = f->name.data;
        return 1;
    }
    const char* prefix = prefix_of(&f->name, f->colon);
    // The prefix xml is refused on elements, while resolve_attributes gives it a fixed namespace
    // on attributes.
    if (std::strcmp(prefix, "xml") == 0) return xml_fail(p, XMLERR_INVALID_NAME);
    xml_ns_binding_t* b = innermost(c, prefix);
    if (!b) return xml_fail(p, XMLERR_UNDEFINED_PREFIX, prefix);
    *uri = b->uri;
    *local = f->name.data + f->colon + 1;
    return 1;
}

// Whitespace runs collapsed to one space and trimmed, as DOCTYPE literals are.
int read_literal(xml_parser_t* p, xml_sbuf_t* out, host_ctx_t* ctx) {
    // A literal holding a space, "a", a line break, a space, "b" and a space comes out as "a b".
    int32_t n;
    const uint8_t* s = xml_peek_char(p, &n, ctx);
    if (!s || (s[0] != '"' && s[0] != '\'')) return p->error ? 0 : xml_fail(p, XMLERR_EXPECTED, "String");
    const uint8_t quote = s[0];
    xml_take_char(p, 1);
    out->length = 0;
    bool pending_space = false;
    for (;;) {
        s = xml_peek_char(p, &n, ctx);
        if (!s) return p->error ? 0 : xml_fail(p, XMLERR_EXPECTED, "String");
        if (s[0] == quote) {
            xml_take_char(p, 1);
            break;
        }
        if (xml_is_space(s[0])) {
            // A space is only noted here and written before the next visible character. Leading
            // ones are not noted, as nothing is kept yet, and trailing ones are never written.
            pending_space = out->length > 0;
        } else {
            if (pending_space && !xml_sbuf_append_byte(out, ' ', ctx)) return xml_fail(p, XMLERR_NO_MEMORY);
            pending_space = false;
            if (!xml_sbuf_append(out, s, n, ctx)) return xml_fail(p, XMLERR_NO_MEMORY);
        }
        xml_take_char(p, n);
        if (out->length > XML_VALUE_MAX) return xml_fail(p, XMLERR_FATAL, "-39");
    }
    return xml_sbuf_terminate(out, ctx) ? 1 : xml_fail(p, XMLERR_NO_MEMORY);
}

}  // namespace

void xml_release_attrs(xml_parser_t* p, host_ctx_t* ctx) {
    xml_context_t* c = p->context;
    for (int32_t i = 0; i < c->attrs->count; ++i) {
        auto* e = static_cast<xml_attr_entry_t*>(xml_vector_get(c->attrs, i));
        // The duplicate table borrows the names: they leave it first. Only a
        // tag read whole has its qualified names set (and ended); an attribute
        // whose name a failure cut short never went into the table, and its
        // bytes have no end to hash up to.
        if (e->qname) xml_htable_remove(c->duplicates, e->qname, ctx);
        xml_sbuf_release(&e->name, ctx);
        xml_sbuf_release(&e->val, ctx);
    }
    (void)xml_vector_resize(c->attrs, 0, ctx);
}

// Leaves the oldest keep bindings. Going from the newest back restores what each one shadowed:
// with a prefix bound at depths 1 and 3, dropping the second puts the first back in the table.
void xml_drop_bindings(xml_parser_t* p, int32_t keep, host_ctx_t* ctx) {
    xml_context_t* c = p->context;
    while (c->bindings->count > keep) {
        auto* b = *static_cast<xml_ns_binding_t**>(xml_vector_get(c->bindings, c->bindings->count - 1));
        if (b->shadowed)
            xml_htable_insert(c->current, b->prefix, b->shadowed, ctx);  // the key exists: no allocation
        else
            xml_htable_remove(c->current, b->prefix, ctx);
        // Freed after the table update, because b->prefix lies inside the block.
        host_free(b, ctx);
        --c->bindings->count;
    }
}

// Frees the name and the element's bindings, so the strings got from element_names are dead
// afterwards; the tag parsers therefore call this after the end handler.
void xml_pop_element(xml_parser_t* p, host_ctx_t* ctx) {
    xml_context_t* c = p->context;
    xml_frame_t* f = top_frame(c);
    if (!f) return;
    const int32_t keep = f->bindings_before;
    xml_sbuf_release(&f->name, ctx);
    --c->elements->count;
    xml_drop_bindings(p, keep, ctx);
}

int xml_parse_start_tag(xml_parser_t* p, host_ctx_t* ctx) {
    xml_context_t* c = p->context;
    int32_t n;
    const uint8_t* s = xml_peek_char(p, &n, ctx);
    if (!s) return p->error ? 0 : xml_fail(p, XMLERR_EXPECTED, "Name");
    if (xml_is_space(s[0])) return xml_fail(p, XMLERR_WHITESPACE_NOT_ALLOWED);

    xml_frame_t fresh{};
    // Counted before any attribute is read, so that popping this element drops the bindings its
    // own tag adds and no others.
    fresh.bindings_before = c->bindings->count;
    auto* f = static_cast<xml_frame_t*>(xml_vector_push(c->elements, &fresh, ctx));
    if (!f) return xml_fail(p, XMLERR_NO_MEMORY);
    xml_sbuf_init_pooled(&f->name, 64, 64, c->pool, ctx);
    if (!f->name.data) return xml_fail(p, XMLERR_NO_MEMORY);
    const NameRead r = xml_read_name(p, &f->name, "/>", ctx);
    if (r == NameRead::Failed) return 0;
    if (r == NameRead::Empty) return xml_fail(p, XMLERR_INVALID_NAME);
    f->colon = colon_of(&f->name);
    if (!add_prefix(&f->name, f->colon, ctx)) return xml_fail(p, XMLERR_NO_MEMORY);
    const int32_t depth = c->elements->count;
    if (depth == 1) {
        // At depth 1 with a document element already recorded, the first root has been closed and
        // a second one begins.
        if (p->document_element) return xml_fail(p, XMLERR_MULTIPLE_ROOTS);
        // Copied, as the frame's name goes when the root is popped. xml_parse_doctype also reads
        // it as the mark that a root was seen.
        if (!(p->document_element = host_strdup(f->name.data, ctx))) return xml_fail(p, XMLERR_NO_MEMORY);
    }

    bool empty = false;
    s = xml_peek_char(p, &n, ctx);
    if (!s) return p->error ? 0 : xml_fail(p, XMLERR_EXPECTED, ">");
    if (xml_is_space(s[0])) {
        if (!read_attributes(p, &empty, ctx)) return 0;
    } else if (s[0] == '/') {
        xml_take_char(p, 1);
        s = xml_peek_char(p, &n, ctx);
        if (!s) return p->error ? 0 : xml_fail(p, XMLERR_EXPECTED, ">");
        if (xml_is_space(s[0])) return xml_fail(p, XMLERR_WHITESPACE_NOT_ALLOWED);
        if (s[0] != '>') return xml_fail(p, XMLERR_EXPECTED, ">");
        xml_take_char(p, 1);
        empty = true;
    } else {
        xml_take_char(p, 1);  // '>'
    }

    if (p->options & XML_OPT_NAMESPACES) {
        if (!resolve_attributes(p, depth, ctx)) return 0;
    }
    // Comes after the resolving, so a dropped declaration is no longer compared; bind has already
    // caught a repeated one.
    if (!check_duplicates(p, ctx)) return 0;
    f = top_frame(c);
    const char *uri, *local;
    // The tag's own declarations are bound by now, so they apply to the element itself.
    if (!element_names(p, f, &uri, &local)) return 0;
    int ok = 1;
    if (p->on.start_element)
        ok = xml_handler_ok(p, p->on.start_element(p->user, uri, local, f->name.data, c->attrs, ctx));
    // An empty element gets both handlers from this one tag. The pop comes last, as uri, local and
    // the name may point into what it frees.
    if (ok && empty) {
        if (p->on.end_element) ok = xml_handler_ok(p, p->on.end_element(p->user, uri, local, f->name.data, ctx));
        xml_pop_element(p, ctx);
    }
    // The list was lent to the start handler, so it is released only now. A failed handler passes
    // through here as well.
    clear_tag(p, ctx);
    return ok;
}

int xml_parse_end_tag(xml_parser_t* p, host_ctx_t* ctx) {
    xml_context_t* c = p->context;
    xml_sbuf_t name;
    xml_sbuf_init_pooled(&name, 64, 64, c->pool, ctx);
    if (!name.data) return xml_fail(p, XMLERR_NO_MEMORY);
    // Stays 0 unless the whole tag and its handler succeed. No branch below returns early, so name
    // is released at the end in each case.
    int ok = 0;
    const NameRead r = xml_read_name(p, &name, ">", ctx);
    if (r == NameRead::Empty) {
        int32_t n;
        const uint8_t* s = xml_peek_char(p, &n, ctx);
        xml_fail(p, s && xml_is_space(s[0]) ? XMLERR_WHITESPACE_NOT_ALLOWED : XMLERR_INVALID_NAME);
    } else if (r == NameRead::Ok && xml_skip_space(p, ctx) >= 0) {
        int32_t n;
        const uint8_t* s = xml_peek_char(p, &n, ctx);
        if (!s || s[0] != '>') {
            if (!p->error) xml_fail(p, XMLERR_EXPECTED, ">");
        } else {
            xml_take_char(p, 1);
            xml_frame_t* f = top_frame(c);
            if (!f) {
                xml_fail(p, XMLERR_UNEXPECTED_END_TAG, name.data);
            } else if (std::strcmp(f->name.data, name.data) != 0) {
                // Reported before the pop, which frees the open element's name.
                xml_fail(p, XMLERR_EXPECTED_FOUND, f->name.data, name.data);
                xml_pop_element(p, ctx);
            } else {
                const char *uri, *local;
                // The element's own declarations are still bound, so the end tag gets the same URI
                // as the start tag.
                ok = element_names(p, f, &uri, &local);
                if (ok && p->on.end_element)
                    ok = xml_handler_ok(p, p->on.end_element(p->user, uri, local, f->name.data, ctx));
                // Popped whether or not the handler succeeded, and after it, since its arguments
                // live in the frame and the bindings.
                xml_pop_element(p, ctx);
            }
        }
    }
    xml_sbuf_release(&name, ctx);
    return ok;
}

namespace {

// The end marker of a CDATA section, a processing instruction or a comment,
// and what an error names when the input ends before it.
struct EndMarker {
    const char* marker;
    const char* expected;
};
constexpr EndMarker kCdataEnd = {"]]>", "]]>"};
constexpr EndMarker kPiEnd = {"?>", "?>"};
constexpr EndMarker kCommentEnd = {"--", "-->"};  // the '>' after it is the caller's

// Reads characters up to the end marker and steps over it. Each character
// before the marker is appended to the context's text when keep is set;
// after each, piece (when set) may hand on what the text holds. 1 past the
// marker; 0 with the failure recorded: the input ended first, no memory, or
// what the input or piece recorded.
int scan_to_end(xml_parser_t* p, const EndMarker& end, bool keep, int (*piece)(xml_parser_t*, host_ctx_t*),
                host_ctx_t* ctx) {
    xml_context_t* c = p->context;
    for (;;) {
        int32_t n;
        const uint8_t* s = xml_peek_char(p, &n, ctx);
        if (!s) return p->error ? 0 : xml_fail(p, XMLERR_EXPECTED, end.expected);
        const bool first = s[0] == static_cast<uint8_t>(end.marker[0]);
        // In "]]]>" the first bracket does not start the marker and is kept; the scan moves on by
        // one character and matches at the second.
        if (first && xml_looking_at(p, end.marker, ctx)) {
            xml_skip_ascii(p, static_cast<int32_t>(std::strlen(end.marker)));
            return 1;
        }
        if (p->error) return 0;
        // The look ahead may have refilled the input and moved the bytes s saw.
        if (first && !(s = xml_peek_char(p, &n, ctx))) return p->error ? 0 : xml_fail(p, XMLERR_EXPECTED, end.expected);
        if (keep && !xml_sbuf_append(&c->text, s, n, ctx)) return xml_fail(p, XMLERR_NO_MEMORY);
        xml_take_char(p, n);
        // Called after the character is taken, when s is no longer needed, because piece may
        // compact the input.
        if (piece && !piece(p, ctx)) return 0;
    }
}

// In text-chunk mode a long CDATA section goes to the characters handler in
// pieces, and the input behind it is dropped.
int cdata_piece(xml_parser_t* p, host_ctx_t* ctx) {
    xml_context_t* c = p->context;
    if (!(p->options & XML_OPT_TEXT_CHUNKS) || c->text.length < XML_TEXT_PIECE) return 1;
    if (p->on.characters &&
        !xml_handler_ok(p, p->on.characters(p->user, c->text.data, static_cast<uint32_t>(c->text.length), ctx)))
        return 0;
    // Emptied even when no handler is set, so the text stays bounded in chunk mode.
    c->text.length = 0;
    xml_input_compact(p, ctx);
    return 1;
}

}  // namespace

int xml_parse_cdata(xml_parser_t* p, host_ctx_t* ctx) {
    xml_context_t* c = p->context;
    if (!c->elements->count) return xml_fail(p, XMLERR_INVALID_TOP_LEVEL);
    if (p->on.start_cdata && !xml_handler_ok(p, p->on.start_cdata(p->user, ctx))) return 0;
    c->text.length = 0;
    if (!scan_to_end(p, kCdataEnd, true, cdata_piece, ctx)) return 0;
    int ok = 1;
    // What is left after the last piece, or the whole section without chunk mode. An empty section
    // gives no characters call.
    if (c->text.length && p->on.characters)
        ok = xml_handler_ok(p, p->on.characters(p->user, c->text.data, static_cast<uint32_t>(c->text.length), ctx));
    c->text.length = 0;
    if (ok && p->on.end_cdata) ok = xml_handler_ok(p, p->on.end_cdata(p->user, ctx));
    return ok;
}

int xml_parse_pi(xml_parser_t* p, host_ctx_t* ctx) {
    xml_context_t* c = p->context;
    int32_t n;
    const uint8_t* s = xml_peek_char(p, &n, ctx);
    if (!s) return p->error ? 0 : xml_fail(p, XMLERR_EXPECTED, "Name");
    if (xml_is_space(s[0])) return xml_fail(p, XMLERR_WHITESPACE_NOT_ALLOWED);
    xml_sbuf_t target;
    xml_sbuf_init_pooled(&target, 64, 64, c->pool, ctx);
    if (!target.data) return xml_fail(p, XMLERR_NO_MEMORY);
    int ok = 0;
    const NameRead r = xml_read_name(p, &target, "?", ctx);
    const bool collect = p->on.processing_instruction != nullptr;
    c->text.length = 0;
    if (r == NameRead::Empty) {
        xml_fail(p, XMLERR_EXPECTED, "Name");
    } else if (r == NameRead::Ok) {
        const char* t = target.data;
        // Refuses "xml" in any case; | 32 turns an upper-case ASCII letter into its lower-case
        // one. Longer targets such as xml-stylesheet pass.
        const bool is_xml = target.length == 3 && (t[0] | 32) == 'x' && (t[1] | 32) == 'm' && (t[2] | 32) == 'l';
        s = is_xml ? nullptr : xml_peek_char(p, &n, ctx);
        if (is_xml) {
            xml_fail(p, XMLERR_INVALID_DECLARATION, "xml");
        } else if (!s) {
            if (!p->error) xml_fail(p, XMLERR_EXPECTED, "?>");
        } else if (s[0] == '?') {
            // An instruction without data: '?' right behind the target has to be followed by '>'.
            xml_take_char(p, 1);
            if (xml_looking_at(p, ">", ctx)) {
                xml_skip_ascii(p, 1);
                ok = 1;
            } else {
                xml_fail(p, XMLERR_EXPECTED, ">");
            }
        } else if (xml_skip_space(p, ctx) >= 0) {
            // Space before the data is skipped, space after it is kept: "a  b ?>" gives the target
            // "a" and the data "b ".
            ok = scan_to_end(p, kPiEnd, collect, nullptr, ctx);
        }
        if (ok && collect) {
            // This handler gets no length, so the text needs its NUL.
            if (!xml_sbuf_terminate(&c->text, ctx)) {
                ok = xml_fail(p, XMLERR_NO_MEMORY);
            } else {
                ok = xml_handler_ok(p, p->on.processing_instruction(p->user, target.data,
                                                                    c->text.length ? c->text.data : "", ctx));
            }
        }
    }
    c->text.length = 0;
    xml_sbuf_release(&target, ctx);
    return ok;
}

int xml_parse_comment(xml_parser_t* p, host_ctx_t* ctx) {
    xml_context_t* c = p->context;
    const bool collect = p->on.comment != nullptr;
    c->text.length = 0;
    if (!scan_to_end(p, kCommentEnd, collect, nullptr, ctx)) return 0;
    int32_t n;
    const uint8_t* s = xml_peek_char(p, &n, ctx);
    // XML allows no "--" inside a comment, so the first one has to be the end: "a--b" and a
    // comment closed by "--->" both fail here.
    if (!s || s[0] != '>') {
        if (p->error) return 0;
        return xml_fail(p, s && xml_is_space(s[0]) ? XMLERR_WHITESPACE_NOT_ALLOWED : XMLERR_EXPECTED, ">");
    }
    xml_take_char(p, 1);
    int ok = 1;
    if (collect) ok = xml_handler_ok(p, p->on.comment(p->user, c->text.data, static_cast<uint32_t>(c->text.length), ctx));
    c->text.length = 0;
    return ok;
}

int xml_parse_doctype(xml_parser_t* p, host_ctx_t* ctx) {
    xml_context_t* c = p->context;
    if (c->doctype_seen || p->document_element) return xml_fail(p, XMLERR_INVALID_TOKEN);
    c->doctype_seen = 1;
    int32_t ws = xml_skip_space(p, ctx);
    if (ws < 0) return 0;
    if (!ws) return xml_fail(p, XMLERR_WHITESPACE_REQUIRED);
    xml_sbuf_t name, pub, sys;
    xml_sbuf_init_pooled(&name, 64, 64, c->pool, ctx);
    // The identifiers are set up apart from the context's pool; sys may be handed over to the
    // context at the end.
    xml_sbuf_init(&pub, 64, 0, ctx);
    xml_sbuf_init(&sys, 64, 0, ctx);
    bool has_pub = false, has_sys = false, internal = false;
    int ok = 0;
    // The loop runs once: a break leaves for the shared releases below with ok still 0.
    do {
        if (!name.data) {
            xml_fail(p, XMLERR_NO_MEMORY);
            break;
        }
        const NameRead r = xml_read_name(p, &name, ">[", ctx);
        if (r != NameRead::Ok) {
            if (r == NameRead::Empty) xml_fail(p, XMLERR_INVALID_NAME);
            break;
        }
        if ((ws = xml_skip_space(p, ctx)) < 0) break;
        int32_t n;
        const uint8_t* s = xml_peek_char(p, &n, ctx);
        if (!s) {
            if (!p->error) xml_fail(p, XMLERR_EXPECTED, ">");
            break;
        }
        if (s[0] != '>' && s[0] != '[') {
            const bool is_system = xml_looking_at(p, "SYSTEM", ctx);
            const bool is_public = !is_system && xml_looking_at(p, "PUBLIC", ctx);
            if (!is_system && !is_public) {
                if (!p->error) xml_fail(p, XMLERR_EXPECTED, "PUBLIC or SYSTEM");
                break;
            }
            if (!ws) {
                xml_fail(p, XMLERR_WHITESPACE_REQUIRED);
                break;
            }
            xml_skip_ascii(p, 6);
            if ((ws = xml_skip_space(p, ctx)) < 0) break;
            if (!ws) {
                xml_fail(p, XMLERR_WHITESPACE_REQUIRED);
                break;
            }
            // PUBLIC takes two literals with space between them, SYSTEM takes one; a public
            // identifier alone is refused.
            if (is_public) {
                if (!read_literal(p, &pub, ctx)) break;
                has_pub = true;
                if ((ws = xml_skip_space(p, ctx)) < 0) break;
                if (!ws) {
                    xml_fail(p, XMLERR_WHITESPACE_REQUIRED);
                    break;
                }
            }
            if (!read_literal(p, &sys, ctx)) break;
            has_sys = true;
            if (xml_skip_space(p, ctx) < 0) break;
            s = xml_peek_char(p, &n, ctx);
        }
        if (!s || (s[0] != '>' && s[0] != '[')) {
            if (!p->error) xml_fail(p, XMLERR_INVALID_DECLARATION, "doctype");
            break;
        }
        internal = s[0] == '[';
        xml_take_char(p, 1);
        // A missing identifier is passed as null, an empty one as an empty string. With '[' the
        // handler still runs before the parse fails.
        if (p->on.doctype &&
            !xml_handler_ok(p, p->on.doctype(p->user, name.data, has_pub ? pub.data : nullptr,
                                             has_sys ? sys.data : nullptr, internal)))
            break;
        if (internal) {
            // Declarations could define entities; they are not supported.
            xml_fail(p, XMLERR_INVALID_DECLARATION, "doctype");
            break;
        }
        ok = p->on.end_doctype ? xml_handler_ok(p, p->on.end_doctype(p->user, ctx)) : 1;
    } while (false);
    // Hands the buffer over: the old one is released, sys is copied with its ownership, and sys is
    // set up afresh so that the release below does not free what the context now holds.
    if (ok && (p->options & XML_OPT_KEEP_DOCTYPE_IDS)) {
        xml_sbuf_release(&c->doctype_ids, ctx);
        c->doctype_ids = sys;
        xml_sbuf_init(&sys, 64, 0, ctx);
    }
    xml_sbuf_release(&name, ctx);
    xml_sbuf_release(&pub, ctx);
    xml_sbuf_release(&sys, ctx);
    return ok;
}
