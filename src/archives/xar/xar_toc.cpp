// Opening a XAR archive: the header, the TOC inflated into memory, its <file>
// elements read into a tree, the tree flattened and given full paths.
#include <cstring>

#include "archives/xar/xar.h"
#include "core/fuzz_mode.h"
#include "archives/xar/xar_probe.h"
#include "core/input.h"
#include "util/byte_view.h"
#include "util/utf8.h"
#include "codecs/base64.h"

const uint8_t xar_signature[XAR_SIGNATURE_LEN] = {'x', 'a', 'r', '!'};

int xar_signature_at(const uint8_t* p, uint64_t rem) {
    return rem >= XAR_SIGNATURE_LEN && std::memcmp(p, xar_signature, XAR_SIGNATURE_LEN) == 0;
}

ProbeAnswer xar_probe_at(const uint8_t* p, uint64_t rem) {
    return probe_bytes(p, rem, 0, xar_signature, XAR_SIGNATURE_LEN);
}

namespace {

bool starts(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

int toc_read(void* buf, uint32_t max, uint32_t* count, void* user, host_ctx_t*) {
    auto* st = static_cast<xar_state_t*>(user);
    if (!max) {
        *count = 0;
        return 0;
    }
    const uint64_t left = st->toc_len - st->toc_pos;
    const uint32_t n = left < max ? static_cast<uint32_t>(left) : max;
    if (n) std::memcpy(buf, st->toc + st->toc_pos, n);
    st->toc_pos += n;
    *count = n;
    return n < max ? 1 : 0;
}

struct TocSink {
    xar_state_t* st;
};

int toc_sink(void* user, const uint8_t* p, uint64_t n) {
    xar_state_t* st = static_cast<TocSink*>(user)->st;
    if (n > st->toc_size - st->toc_len) return ARCERR_BAD_HEADER;
    std::memcpy(st->toc + st->toc_len, p, n);
    st->toc_len += n;
    return ARCERR_OK;
}

xar_node_t* new_node(host_ctx_t* ctx) { return static_cast<xar_node_t*>(host_calloc(1, sizeof(xar_node_t), ctx)); }

// Frees a forest without recursion: a node's children go first, then the node
// and its next sibling, so a flat or a deep tree costs no stack.
void free_tree(xar_node_t* n, host_ctx_t* ctx) {
    while (n) {
        if (n->first_child) {
            xar_node_t* c = n->first_child;
            n->first_child = nullptr;
            n = c;
            continue;
        }
        xar_node_t* next = n->next ? n->next : n->parent;
        host_free(n->name, ctx);
        host_free(n, ctx);
        n = next;
    }
}

[[nodiscard]] int end_of_input(const xar_state_t* st) {
    return st->reader->status == XMLERR_NO_MEMORY ? ARCERR_NO_MEMORY : ARCERR_BAD_HEADER;
}

// The text node that must follow a "name" or "type" start.
const xml_node_t* next_text(xar_state_t* st, host_ctx_t* ctx) {
    const xml_node_t* t = xml_reader_next(st->reader, ctx);
    return t && t->kind == XML_NODE_TEXT ? t : nullptr;
}

// Passes over the rest of an element whose start was just read.
[[nodiscard]] int skip_element(xar_state_t* st, host_ctx_t* ctx) {
    for (uint64_t depth = 1; depth;) {
        const xml_node_t* n = xml_reader_next(st->reader, ctx);
        if (!n) return end_of_input(st);
        if (n->kind == XML_NODE_START) ++depth;
        if (n->kind == XML_NODE_END) --depth;
    }
    return ARCERR_OK;
}

// A decimal number of at most 19 digits.
bool parse_number(const char* s, uint32_t len, uint64_t* out) {
    if (!len || len > 19) return false;
    uint64_t v = 0;
    for (uint32_t i = 0; i < len; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + static_cast<uint64_t>(s[i] - '0');
    }
    *out = v;
    return true;
}

// The value of the attribute `name` of a start node ("" when it has none).
const char* attribute(const xar_state_t* st, const xml_node_t* n, const char* name) {
    for (int32_t i = 0; n->attrs && i < n->attrs->count; ++i) {
        const auto* a = static_cast<const xml_attr_t*>(xml_vector_get(n->attrs, i));
        if (std::strcmp(xml_attr_string(st->reader, a->qname), name) == 0) return xml_attr_string(st->reader, a->value);
    }
    return "";
}

// The hex text of a digest element whose start was just read, up to its end
// (text the parser hands out in pieces is joined), into d by its style.
[[nodiscard]] int parse_digest(xar_state_t* st, const xml_node_t* start, xar_digest_t* d, host_ctx_t* ctx) {
    const int32_t alg = xar_style_alg(attribute(st, start, "style"));
    char text[2 * XAR_DIGEST_MAX + 1];
    uint32_t len = 0;
    bool too_long = false;
    for (uint64_t depth = 1; depth;) {
        const xml_node_t* n = xml_reader_next(st->reader, ctx);
        if (!n) return end_of_input(st);
        if (n->kind == XML_NODE_START) ++depth;
        if (n->kind == XML_NODE_END) --depth;
        if (n->kind != XML_NODE_TEXT || depth != 1) continue;
        // Blanks around the digits are layout, not digest.
        for (uint32_t i = 0; i < n->length; ++i) {
            const char c = n->text[i];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
            if (len == sizeof text) {
                too_long = true;
                break;
            }
            text[len++] = c;
        }
    }
    xar_parse_digest(d, alg, text, too_long ? sizeof text : len);
    return ARCERR_OK;
}

[[nodiscard]] int parse_data(xar_state_t* st, xar_node_t* node, host_ctx_t* ctx) {
    enum class Field { None, Length, Size, Offset, Other } last = Field::None;
    bool have_length = false, have_size = false, have_offset = false;
    node->encoding = XAR_ENC_STORED;
    for (;;) {
        const xml_node_t* n = xml_reader_next(st->reader, ctx);
        if (!n) return end_of_input(st);
        if (n->kind == XML_NODE_END && std::strcmp(n->qname, "data") == 0) break;
        if (n->kind == XML_NODE_START) {
            const char* q = n->qname;
            const bool archived = std::strcmp(q, "archived-checksum") == 0;
            if (archived || std::strcmp(q, "extracted-checksum") == 0) {
                const int rc = parse_digest(st, n, archived ? &node->archived : &node->extracted, ctx);
                if (rc) return rc;
                last = Field::None;
                continue;
            }
            last = std::strcmp(q, "length") == 0   ? Field::Length
                   : std::strcmp(q, "size") == 0   ? Field::Size
                   : std::strcmp(q, "offset") == 0 ? Field::Offset
                                                   : Field::Other;
            if (std::strcmp(q, "encoding") == 0) {
                if (!n->attrs || !n->attrs->count) return ARCERR_BAD_HEADER;
                for (int32_t i = 0; i < n->attrs->count; ++i) {
                    const auto* a = static_cast<const xml_attr_t*>(xml_vector_get(n->attrs, i));
                    if (std::strcmp(xml_attr_string(st->reader, a->qname), "style") != 0) continue;
                    const char* v = xml_attr_string(st->reader, a->value);
                    node->encoding = starts(v, "application/octet-stream") ? XAR_ENC_STORED
                                     : starts(v, "application/x-gzip")     ? XAR_ENC_ZLIB
                                     : starts(v, "application/x-bzip2")    ? XAR_ENC_BZIP2
                                                                           : XAR_ENC_OTHER;
                }
            }
            continue;
        }
        if (n->kind != XML_NODE_TEXT || last == Field::None || last == Field::Other) continue;
        uint64_t v;
        if (!parse_number(n->text, n->length, &v)) return ARCERR_BAD_HEADER;
        if (last == Field::Length) node->length = v, have_length = true;
        if (last == Field::Size) node->size = v, have_size = true;
        if (last == Field::Offset) {
            if (v > UINT64_MAX - st->heap_start) return ARCERR_BAD_HEADER;
            node->offset = st->heap_start + v;
            have_offset = true;
        }
    }
    return have_length && have_size && have_offset ? ARCERR_OK : ARCERR_BAD_HEADER;
}

// A node's own name, cut to what a path may hold at a character boundary.
[[nodiscard]] int set_name(xar_node_t* node, const char* text, uint64_t length, host_ctx_t* ctx) {
    const uint64_t len = utf8_fit(text, length, XAR_PATH_MAX);
    char* name = static_cast<char*>(host_malloc(len + 1u, ctx));
    if (!name) return ARCERR_NO_MEMORY;
    std::memcpy(name, text, len);
    name[len] = 0;
    host_free(node->name, ctx);
    node->name = name;
    return ARCERR_OK;
}

// A name stored as <name enctype="base64">: bsdtar's writer stores every
// name that is not plain ASCII so, its lines broken by CR LF. Text that is
// not Base64 (a byte outside the alphabet other than a line break or a
// blank, or symbols left over that make no byte) is damage.
[[nodiscard]] int set_base64_name(xar_node_t* node, const char* text, uint32_t length, host_ctx_t* ctx) {
    for (uint32_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c != '=' && c != ' ' && c != '\t' && c != '\r' && c != '\n' &&
            b64_symbol_value(static_cast<uint8_t>(c)) == B64_NOT_SYMBOL)
            return ARCERR_BAD_HEADER;
    }
    const uint64_t room = uint64_t{length} / 4 * 3 + 3;
    auto* bytes = static_cast<uint8_t*>(host_malloc(room, ctx));
    if (!bytes) return ARCERR_NO_MEMORY;
    b64_state_t state{};
    b64_stream_t s{};
    s.next_in = reinterpret_cast<const uint8_t*>(text);
    s.avail_in = length;
    s.next_out = bytes;
    s.avail_out = room;
    s.state = &state;
    const PumpStatus r = b64_decode(&s);
    const int rc = r == PumpStatus::Ok || r == PumpStatus::End
                       ? set_name(node, reinterpret_cast<const char*>(bytes), s.total_out, ctx)
                       : ARCERR_BAD_HEADER;
    host_free(bytes, ctx);
    return rc;
}

// Reads one <file> element (its start already taken) into node; nested
// <file> elements become children, at most XAR_DEPTH_MAX deep.
[[nodiscard]] int parse_node(xar_state_t* st, xar_node_t* node, int32_t depth, host_ctx_t* ctx) {
    if (depth > XAR_DEPTH_MAX) return ARCERR_UNSUPPORTED_TYPE;
    bool have_name = false, have_type = false;
    for (;;) {
        const xml_node_t* n = xml_reader_next(st->reader, ctx);
        if (!n) return end_of_input(st);
        if (n->kind == XML_NODE_END) {
            if (!starts(n->qname, "file")) continue;
            return have_name && have_type ? ARCERR_OK : ARCERR_BAD_HEADER;
        }
        if (n->kind != XML_NODE_START) continue;
        const char* q = n->qname;
        if (starts(q, "file")) {
            xar_node_t* child = new_node(ctx);
            if (!child) return ARCERR_NO_MEMORY;
            child->parent = node;
            if (node->last_child)
                node->last_child->next = child;
            else
                node->first_child = child;
            node->last_child = child;
            ++st->count;
            const int rc = parse_node(st, child, depth + 1, ctx);
            if (rc) return rc;
        } else if (std::strcmp(q, "name") == 0) {
            // The attribute goes with the start node's pool: read it first.
            const bool base64 = std::strcmp(attribute(st, n, "enctype"), "base64") == 0;
            const xml_node_t* t = next_text(st, ctx);
            if (!t) return ARCERR_BAD_HEADER;
            const int rc =
                base64 ? set_base64_name(node, t->text, t->length, ctx) : set_name(node, t->text, t->length, ctx);
            if (rc) return rc;
            have_name = true;
        } else if (std::strcmp(q, "type") == 0) {
            int32_t link_case = XAR_TYPE_FILE;
            for (int32_t i = 0; n->attrs && i < n->attrs->count; ++i) {
                const auto* a = static_cast<const xml_attr_t*>(xml_vector_get(n->attrs, i));
                if (!starts(xml_attr_string(st->reader, a->qname), "link")) continue;
                link_case = starts(xml_attr_string(st->reader, a->value), "original") ? XAR_TYPE_FILE
                                                                                       : XAR_TYPE_HARDLINK;
                break;
            }
            const xml_node_t* t = next_text(st, ctx);
            if (!t) return ARCERR_BAD_HEADER;
            const char* v = t->text;
            node->type = starts(v, "file")        ? XAR_TYPE_FILE
                         : starts(v, "directory") ? XAR_TYPE_DIR
                         : starts(v, "symlink")   ? XAR_TYPE_SYMLINK
                         : starts(v, "hardlink")  ? link_case
                                                  : XAR_TYPE_OTHER;
            have_type = true;
        } else if (std::strcmp(q, "data") == 0) {
            const int rc = parse_data(st, node, ctx);
            if (rc) return rc;
        } else {
            // Other elements (extended attributes among them, which carry
            // "name" children of their own) are passed over whole.
            const int rc = skip_element(st, ctx);
            if (rc) return rc;
        }
    }
}

// Pre-order, iteratively; a node with children is a directory whatever its
// type said.
void flatten(xar_state_t* st) {
    uint32_t i = 0;
    xar_node_t* n = st->first;
    while (n && i < st->count) {
        st->nodes[i++] = n;
        if (n->first_child) {
            n->type = XAR_TYPE_DIR;
            n = n->first_child;
            continue;
        }
        while (n && !n->next) n = n->parent;
        if (n) n = n->next;
    }
}

// Full paths in pre-order, so a parent's path is ready before its children's.
[[nodiscard]] int build_paths(xar_state_t* st, host_ctx_t* ctx) {
    for (uint32_t i = 0; i < st->count; ++i) {
        xar_node_t* n = st->nodes[i];
        if (!n || !n->name || !n->name[0]) return ARCERR_BAD_HEADER;
        const uint64_t own = std::strlen(n->name);
        const uint64_t base = n->parent ? std::strlen(n->parent->name) : 0;
        const uint64_t len = base + own;
        if (len > XAR_PATH_MAX) return ARCERR_BAD_HEADER;
        const bool dir = n->type == XAR_TYPE_DIR;
        if (dir && len > XAR_PATH_MAX - 1) return ARCERR_BAD_HEADER;
        char* path = static_cast<char*>(host_malloc(len + 2, ctx));
        if (!path) return ARCERR_NO_MEMORY;
        if (base) std::memcpy(path, n->parent->name, base);
        std::memcpy(path + base, n->name, own);
        uint64_t at = len;
        if (dir) path[at++] = '/';
        path[at] = 0;
        host_free(n->name, ctx);
        n->name = path;
    }
    return ARCERR_OK;
}

[[nodiscard]] int read_toc(xar_state_t* st, host_file_t* f, host_ctx_t* ctx) {
    const uint64_t start = st->header_size > 28 ? st->header_size : 28;
    TocSink sink{st};
    xar_hash_init(&st->toc_hash, static_cast<int32_t>(st->checksum_alg));
    return xar_decode(XAR_ENC_ZLIB, f, start, st->toc_packed, toc_sink, &sink, &st->toc_hash, ctx);
}

// The TOC's own <checksum>, its start just read: where in the heap its
// digest lies.
[[nodiscard]] int parse_toc_checksum(xar_state_t* st, host_ctx_t* ctx) {
    enum class Field { None, Offset, Size } last = Field::None;
    bool have_offset = false, have_size = false;
    for (uint64_t depth = 1; depth;) {
        const xml_node_t* n = xml_reader_next(st->reader, ctx);
        if (!n) return end_of_input(st);
        if (n->kind == XML_NODE_START) {
            ++depth;
            last = std::strcmp(n->qname, "offset") == 0 ? Field::Offset
                   : std::strcmp(n->qname, "size") == 0 ? Field::Size
                                                        : Field::None;
            continue;
        }
        if (n->kind == XML_NODE_END) {
            --depth;
            last = Field::None;
            continue;
        }
        if (n->kind != XML_NODE_TEXT || last == Field::None) continue;
        uint64_t v;
        if (!parse_number(n->text, n->length, &v)) return ARCERR_BAD_HEADER;
        if (last == Field::Offset) st->toc_digest_at = v, have_offset = true;
        if (last == Field::Size) st->toc_digest_size = v, have_size = true;
    }
    st->toc_digest_placed = have_offset && have_size;
    return ARCERR_OK;
}

[[nodiscard]] int parse_toc(xar_state_t* st, host_ctx_t* ctx) {
    if (!xml_reader_parse(st->reader, toc_read, st, nullptr, ctx)) return ARCERR_BAD_HEADER;
    while (const xml_node_t* n = xml_reader_next(st->reader, ctx)) {
        if (n->kind != XML_NODE_START) continue;
        if (!n->qname[0]) return ARCERR_BAD_HEADER;
        if (std::strcmp(n->qname, "checksum") == 0) {
            const int rc = parse_toc_checksum(st, ctx);
            if (rc) return rc;
            continue;
        }
        if (!starts(n->qname, "file")) continue;
        xar_node_t* node = new_node(ctx);
        if (!node) return ARCERR_NO_MEMORY;
        if (st->last)
            st->last->next = node;
        else
            st->first = node;
        st->last = node;
        ++st->count;
        const int rc = parse_node(st, node, 1, ctx);
        if (rc) return rc;
    }
    if (st->reader->status == XMLERR_NO_MEMORY) return ARCERR_NO_MEMORY;
    if (st->reader->status) return ARCERR_BAD_HEADER;
    return ARCERR_OK;
}

}  // namespace

namespace {

// Where the heap the TOC describes ends: behind the last member's data and
// the TOC's digest (UINT64_MAX when an end does not fit in 64 bits).
uint64_t heap_end(const xar_state_t* st) {
    uint64_t end = st->heap_start;
    const auto reach = [&end](uint64_t at, uint64_t n) {
        const uint64_t e = n > UINT64_MAX - at ? UINT64_MAX : at + n;
        if (e > end) end = e;
    };
    for (uint32_t i = 0; i < st->count; ++i)
        if (st->nodes[i] && st->nodes[i]->length) reach(st->nodes[i]->offset, st->nodes[i]->length);
    if (st->toc_digest_placed && xar_digest_size(static_cast<int32_t>(st->checksum_alg)) &&
        st->toc_digest_at <= UINT64_MAX - st->heap_start)
        reach(st->heap_start + st->toc_digest_at, st->toc_digest_size);
    return end;
}

}  // namespace

int xar_open(xar_state_t** out, host_file_t* f, uint64_t size, bool size_known, host_ctx_t* ctx) {
    *out = nullptr;
    auto* st = static_cast<xar_state_t*>(host_calloc(1, sizeof(xar_state_t), ctx));
    if (!st) return ARCERR_NO_MEMORY;
    int rc = ARCERR_OK;
    uint8_t h[28];
    do {
        if (!arc_read_exact(f, 0, h, sizeof h, ctx)) {
            rc = ARCERR_READ;
            break;
        }
        ByteCursor c(h, sizeof h);
        uint8_t magic[XAR_SIGNATURE_LEN];
        c.bytes(magic, sizeof magic);
        st->header_size = c.u16be();
        st->version = c.u16be();
        st->toc_packed = c.u64be();
        st->toc_size = c.u64be();
        st->checksum_alg = c.u32be();
        if (!c.ok() || !xar_signature_at(magic, sizeof magic)) {
            rc = ARCERR_BAD_HEADER;
            break;
        }
        if (xml_reader_create(&st->reader, 0, ctx) != 0) {
            rc = ARCERR_NO_MEMORY;
            break;
        }
        if (!st->toc_packed) {
            rc = ARCERR_BAD_HEADER;
            break;
        }
        if (st->toc_size > XAR_TOC_MAX) {
            rc = ARCERR_UNSUPPORTED_TYPE;
            break;
        }
        const uint64_t start = st->header_size > 28 ? st->header_size : 28;
        if (st->toc_packed > static_cast<uint64_t>(INT64_MAX) - start) {
            rc = ARCERR_BAD_HEADER;
            break;
        }
        st->heap_start = start + st->toc_packed;
        st->toc = static_cast<uint8_t*>(host_malloc(st->toc_size ? st->toc_size : 1, ctx));
        if (!st->toc) {
            rc = ARCERR_NO_MEMORY;
            break;
        }
        rc = read_toc(st, f, ctx);
        // zlib's own Adler-32 at the TOC's end stands in front of the parser,
        // so a mutated TOC would never reach it: the fuzz build parses what
        // inflated before the failure (core/fuzz_mode.h) and the listing
        // still ends with it.
        const int toc_failed = arc_fuzz_past_checks && rc == ARCERR_BAD_DATA ? rc : ARCERR_OK;
        if (toc_failed) rc = ARCERR_OK;
        if (rc) break;
        rc = parse_toc(st, ctx);
        if (rc) break;
        // A TOC that fails its digest still lists: each member's bytes have
        // digests of their own. The listing ends with the failure.
        st->end_status = toc_failed ? toc_failed : xar_check_toc(st, f, ctx);
        if (st->count) {
            st->nodes = static_cast<xar_node_t**>(host_calloc(st->count, sizeof(xar_node_t*), ctx));
            if (!st->nodes) {
                rc = ARCERR_NO_MEMORY;
                break;
            }
            flatten(st);
            rc = build_paths(st, ctx);
            if (rc == ARCERR_NO_MEMORY) break;
            if (rc) {
                // One bad path leaves every member without a name.
                for (uint32_t i = 0; i < st->count; ++i)
                    if (st->nodes[i] && st->nodes[i]->name) st->nodes[i]->name[0] = 0;
                rc = ARCERR_OK;
            }
        }
        // A cut file: the TOC's digest the cut took reads as misplaced.
        if (size_known && heap_end(st) > size &&
            (st->end_status == ARCERR_OK || st->end_status == ARCERR_BAD_HEADER))
            st->end_status = ARCERR_UNEXPECTED_EOF;
    } while (false);
    if (rc) {
        xar_free(st, ctx);
        return rc;
    }
    *out = st;
    return ARCERR_OK;
}

void xar_free(xar_state_t* st, host_ctx_t* ctx) {
    if (!st) return;
    host_free(st->toc, ctx);
    if (st->reader) {
        xml_reader_finish(st->reader, ctx);
        xml_reader_free(st->reader, ctx);
    }
    free_tree(st->first, ctx);
    host_free(st->nodes, ctx);
    host_free(st, ctx);
}

xar_node_t* xar_next_file(xar_state_t* st) {
    if (!st) return nullptr;
    while (st->cursor < st->count) {
        xar_node_t* n = st->nodes[st->cursor++];
        if (n && !n->first_child) return n;
    }
    return nullptr;
}
