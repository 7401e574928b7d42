// Cross-reference data: the 100-aligned chunks of entries, classic tables
// with their trailers, cross-reference streams, and the chain of sections
// of either kind that Prev links.
//
//   xref
//   0 6                      a subsection: first object number, count
//   0000000000 65535 f \n    20 bytes per entry: offset, generation, type
//   0000000015 00000 n \n
//   trailer << /Size 6 /Root 1 0 R /Prev 1234 >>
//
// A cross-reference stream holds the same entries as binary records of
// W[0] + W[1] + W[2] bytes (type, offset or object stream, generation or
// index), for the (first, count) pairs of its Index.
#include <cstring>

#include "documents/pdf/pdf_doc.h"
#include "documents/pdf/pdf_stream.h"
#include "util/byte_view.h"
#include "util/host_mem.h"

namespace {

// All chunks together hold at most this much (a table's counts come from
// the file).
constexpr uint64_t kEntryBytesCap = 256ull << 20;

// A stream read whole (a cross-reference stream, an object stream) decodes
// from its own raw bytes, which lie in the file; deflate makes at most 1032
// bytes of each byte it reads. So what such a stream of a valid file decodes
// to fits in 1032 times the file's size, and that bound, under the reader's
// memory cap, is what it may decode to: a document of many objects or of
// large scripts is read, a small file cannot ask for much.
constexpr uint64_t kDeflateMostGrowth = 1032;
constexpr uint64_t kWholeStreamCeiling = ARC_DEFAULT_MEMORY_CAP;

}  // namespace

uint64_t pdf_whole_stream_cap(uint64_t file_size) {
    return file_size < kWholeStreamCeiling / kDeflateMostGrowth ? file_size * kDeflateMostGrowth
                                                                : kWholeStreamCeiling;
}

int pdf_xref_chunk_get(pdf_xref_chunk_t** out, uint64_t o, uint64_t c, pdf_xref_t* xref) {
    *out = nullptr;
    if (xref->mode != PDF_XREF_TABLES && xref->mode != PDF_XREF_STREAMS) return ARCERR_BAD_HANDLE;
    pdf_xref_chunk_t** link = &xref->chunks;
    while (*link && (*link)->first + static_cast<uint64_t>((*link)->count) <= o) link = &(*link)->next;
    if (*link && (*link)->first <= o) {
        *out = *link;
        return ARCERR_OK;
    }
    pdf_xref_chunk_t* next = *link;
    uint64_t first = o / 100 * 100;
    if (!xref->chunks && o <= 500) first = 0;
    // In 64 bits: o and c come from the file.
    uint64_t end = (o + (c < 8388607 ? c : 8388607)) / 100 * 100 + 100;
    if (next && end > next->first) end = next->first;
    if (end <= o) end = o + 1;
    uint64_t count = end - first;
    if (first > 0xFFFFFFFFull || count > 0xFFFFFFFFull) return ARCERR_MEMORY_LIMIT;
    if ((xref->entries_total + count) * sizeof(pdf_xref_entry_t) > kEntryBytesCap) return ARCERR_MEMORY_LIMIT;
    auto* ch = static_cast<pdf_xref_chunk_t*>(host_calloc(1, sizeof(pdf_xref_chunk_t), xref->ctx));
    if (!ch) return ARCERR_NO_MEMORY;
    ch->entries = static_cast<pdf_xref_entry_t*>(host_calloc(count, sizeof(pdf_xref_entry_t), xref->ctx));
    if (!ch->entries) {
        host_free(ch, xref->ctx);
        return ARCERR_NO_MEMORY;
    }
    ch->first = static_cast<uint32_t>(first);
    ch->count = static_cast<uint32_t>(count);
    ch->next = next;
    *link = ch;
    xref->entries_total += count;
    *out = ch;
    return ARCERR_OK;
}

pdf_xref_entry_t* pdf_xref_entry(pdf_xref_t* xref, uint64_t num) {
    for (pdf_xref_chunk_t* ch = xref->chunks; ch && ch->first <= num; ch = ch->next)
        if (num < ch->first + static_cast<uint64_t>(ch->count)) return &ch->entries[num - ch->first];
    return nullptr;
}

void pdf_xref_free(pdf_xref_t* xref) {
    if (!xref) return;
    pdf_xref_chunk_t* ch = xref->chunks;
    while (ch) {
        pdf_xref_chunk_t* next = ch->next;
        host_free(ch->entries, xref->ctx);
        host_free(ch, xref->ctx);
        ch = next;
    }
    xref->chunks = nullptr;
    xref->entries_total = 0;
    if (xref->objstm) {
        host_free(xref->objstm->pairs, xref->ctx);
        pdf_input_close(&xref->objstm->data, xref->ctx);
        host_free(xref->objstm, xref->ctx);
        xref->objstm = nullptr;
    }
    host_free(xref->lost, xref->ctx);
    xref->lost = nullptr;
    xref->lost_count = xref->lost_cap = 0;
}

bool pdf_is_xref_table_at(uint64_t offset, pdf_input_t* in) {
    if (offset >= 5 && pdf_match(in, offset - 5, "startxref", 9)) return false;
    if (!pdf_match(in, offset, "xref", 4)) return false;
    uint64_t p = offset + 4;
    uint8_t c;
    while (!pdf_byte(in, p, &c) && (c == ' ' || c == '\t')) ++p;
    if (pdf_byte(in, p, &c) || (c != 13 && c != 10)) return false;
    while (!pdf_byte(in, p, &c) && (c == 13 || c == 10)) ++p;
    uint32_t digits = 0;
    while (!pdf_byte(in, p, &c) && pdf_is_digit(c)) ++p, ++digits;
    if (!digits || pdf_byte(in, p, &c) || (c != ' ' && c != '\t')) return false;
    while (!pdf_byte(in, p, &c) && (c == ' ' || c == '\t')) ++p;
    return !pdf_byte(in, p, &c) && pdf_is_digit(c);
}

int pdf_find_xref_near(uint64_t* offset, pdf_input_t* in) {
    auto keyword_at = [&](uint64_t at) {
        uint8_t c;
        return at >= 1 && !pdf_byte(in, at - 1, &c) && pdf_is_white(c);
    };
    const uint64_t off = *offset;
    // Forward within 1024 bytes: only the first occurrence counts.
    uint64_t hit = 0;
    if (pdf_find_forward(in, off, off + 1024 + 4, "xref", 4, &hit) && keyword_at(hit)) {
        *offset = hit;
        return PDF_NEAR_TABLE;
    }
    // Backwards within the 1024 bytes before, nearest first; each search
    // starts just below `below`.
    const uint64_t lo = off > 1024 ? off - 1024 : 0;
    for (uint64_t below = off; below > lo;) {
        uint64_t b = 0;
        if (!pdf_find_backward(in, below - 1, lo, "xref", 4, &b)) break;
        if (keyword_at(b)) {
            *offset = b;
            return PDF_NEAR_TABLE;
        }
        below = b;
    }
    // Then from the start of the file up to that range.
    for (uint64_t from = 0; from < lo;) {
        uint64_t f = 0;
        if (!pdf_find_forward(in, from, lo, "xref", 4, &f)) break;
        if (keyword_at(f)) {
            *offset = f;
            return PDF_NEAR_TABLE;
        }
        from = f + 1;
    }
    // Then the end of the file: the last 1024 bytes, above the range before.
    uint64_t tail = off + 1024;
    if (in->size >= 1024 && in->size - 1024 > tail) tail = in->size - 1024;
    for (uint64_t below = in->size >= 4 ? in->size - 3 : 0; below > tail;) {
        uint64_t b = 0;
        if (!pdf_find_backward(in, below - 1, tail, "xref", 4, &b)) break;
        if (keyword_at(b)) {
            *offset = b;
            return PDF_NEAR_TABLE;
        }
        below = b;
    }
    uint64_t obj = 0;
    if (pdf_find_typed_object(&obj, "XRef", in)) {
        *offset = obj;
        return PDF_NEAR_STREAM;
    }
    return PDF_NEAR_NONE;
}

namespace {

int read_digits(pdf_input_t* in, uint64_t* p, uint64_t* v, uint32_t max_digits) {
    uint8_t c;
    uint64_t x = 0;
    uint32_t n = 0;
    while (!pdf_byte(in, *p, &c) && pdf_is_digit(c)) {
        if (++n > max_digits) return ARCERR_BAD_DATA;
        x = x * 10 + (c - '0');
        ++*p;
    }
    if (!n) return ARCERR_BAD_DATA;
    *v = x;
    return ARCERR_OK;
}

}  // namespace

int pdf_parse_xref_table(pdf_xref_t* xref, uint64_t* offset, pdf_input_t* in) {
    uint64_t p = *offset;
    for (;;) {
        if (pdf_skip_space(in, &p)) return ARCERR_READ;
        if (pdf_match(in, p, "trailer", 7)) {
            *offset = p;
            return ARCERR_OK;
        }
        uint64_t first, count;
        if (read_digits(in, &p, &first, 10)) return ARCERR_BAD_DATA;
        uint8_t c;
        if (pdf_byte(in, p, &c) || c != ' ') return ARCERR_BAD_DATA;
        ++p;
        if (read_digits(in, &p, &count, 10)) {
            if (pdf_skip_line(in, &p)) return ARCERR_READ;
            *offset = p;
            return ARCERR_OK;
        }
        if (pdf_skip_space(in, &p)) return ARCERR_READ;
        // The entries that can stand in the rest of the file bound what is
        // allocated for them.
        uint64_t room = (in->size - p) / 20 + 1;
        pdf_xref_chunk_t* ch = nullptr;
        for (uint64_t i = 0; i < count; ++i) {
            const uint8_t* b;
            uint32_t have;
            if (pdf_input_want(&b, &have, p, 20, in) || have < 20) return ARCERR_BAD_HEADER;
            uint64_t q = p;
            uint64_t off, gen;
            if (read_digits(in, &q, &off, 10) || off >= (1ull << 31)) return ARCERR_BAD_HEADER;
            if (pdf_byte(in, q, &c) || c != ' ') return ARCERR_BAD_HEADER;
            ++q;
            if (read_digits(in, &q, &gen, 10)) return ARCERR_BAD_HEADER;
            if (pdf_byte(in, q, &c) || c != ' ') return ARCERR_BAD_HEADER;
            ++q;
            uint8_t type;
            if (pdf_byte(in, q, &type) || pdf_byte(in, q + 1, &c) || !pdf_is_white(c)) return ARCERR_BAD_HEADER;
            q += 2;
            if (!pdf_byte(in, q, &c) && pdf_is_white(c)) ++q;
            p = q;
            if (type != PDF_XREF_IN_FILE_TABLE && type != PDF_XREF_FREE_TABLE) xref->bad_entry = 1;
            if (type != PDF_XREF_IN_FILE_TABLE) continue;
            uint64_t num = first + i;
            if (!ch || num < ch->first || num >= ch->first + static_cast<uint64_t>(ch->count)) {
                uint64_t left = count - i;
                int rc = pdf_xref_chunk_get(&ch, num, left < room ? left : room, xref);
                if (rc) return rc;
            }
            pdf_xref_entry_t* e = &ch->entries[num - ch->first];
            if (e->type) continue;  // the newest section wins
            e->type = PDF_XREF_IN_FILE_TABLE;
            e->offset = off;
            e->gen = static_cast<uint16_t>(gen);
        }
    }
}

int pdf_read_trailer_dict(pdf_trailer_t* t, pdf_container_t* dict) {
    int result = ARCERR_OK;
    for (pdf_list_node_t* n = dict->head; n; n = n->next) {
        const pdf_object_t* e = n->item;
        if (!std::strcmp(e->key, "Encrypt")) {
            if (e->kind == PDF_OBJ_NULL) continue;
            t->encrypted = 1;
            t->encrypt_kind = e->kind;
            if (e->kind == PDF_OBJ_REF) t->encrypt_ref = e->v.ref;
            t->encrypt_offset = e->offset;
            t->encrypt_length = e->length;
            if (e->kind != PDF_OBJ_DICT && e->kind != PDF_OBJ_REF) result = ARCERR_ENCRYPTED;
        } else if (e->key[0] == 'I' && e->key[1] == 'D' && e->kind == PDF_OBJ_ARRAY && e->v.cont) {
            pdf_list_node_t* el = e->v.cont->head;
            for (int i = 0; i < 2 && el; ++i, el = el->next)
                t->id_len[i] = pdf_string_bytes(t->id[i], PDF_ID_MAX, el->item);
        } else if (!std::strcmp(e->key, "Prev") && e->kind == PDF_OBJ_INT) {
            t->prev = static_cast<uint32_t>(e->v.i);
        } else if (!std::strcmp(e->key, "Root")) {
            if (e->kind == PDF_OBJ_REF)
                t->root = e->v.ref;
            else if (e->kind == PDF_OBJ_DICT)
                t->root_offset = e->offset;
        } else if (!std::strcmp(e->key, "Size") && e->kind == PDF_OBJ_INT) {
            t->size = static_cast<uint32_t>(e->v.i);
        } else if (!std::strcmp(e->key, "XRefStm") && e->kind == PDF_OBJ_INT) {
            t->xrefstm = static_cast<uint32_t>(e->v.i);
        }
    }
    return result;
}

int pdf_read_trailer(pdf_trailer_t* t, pdf_input_t* in, uint64_t* offset) {
    std::memset(t, 0, offsetof(pdf_trailer_t, id));
    t->section_offset = 0;
    uint64_t p = *offset;
    t->offset = p;
    if (pdf_match(in, p, "trailer", 7)) p += 7;
    pdf_container_t* dict = nullptr;
    int rc = pdf_container_create(&dict, PDF_OBJ_DICT, nullptr, in->ctx);
    if (rc) return rc;
    const uint8_t faults = in->ctx->faults;
    in->ctx->faults = 0;
    rc = pdf_parse_dict(dict, &p, in, 1);
    const uint8_t refused = in->ctx->faults;
    in->ctx->faults |= faults;
    // A damaged trailer is read past with the entries it holds; one the
    // host's refusal (a block, a read) cut short is not: the entry lost
    // may be /Encrypt, and the members would go out as their ciphertext.
    if (refused || rc == ARCERR_NO_MEMORY) {
        pdf_container_free(dict, in->ctx);
        return refused == HOST_FAULT_READ ? ARCERR_READ : ARCERR_NO_MEMORY;
    }
    if (pdf_is_error(rc) && dict->count < 2) {
        pdf_container_free(dict, in->ctx);
        return rc;
    }
    (void)pdf_read_trailer_dict(t, dict);
    pdf_container_free(dict, in->ctx);
    *offset = p;
    if (pdf_skip_space(in, &p) && p < in->size) return ARCERR_MALFORMED_HEADER;
    const uint8_t* b;
    uint32_t have;
    return pdf_input_at(&b, &have, p, in);
}

namespace {

// A hybrid-reference file's section names in "XRefStm" the cross-reference
// stream of the objects it keeps in object streams, for readers of PDF 1.5
// on. Read right after its table, the stream fills only what the table
// left free or missing, and both come before the older sections ("Prev").
int merge_hidden_stream(uint64_t at, pdf_xref_t* xref, pdf_input_t* in) {
    if (at >= in->size) return ARCERR_MALFORMED_HEADER;
    uint64_t p = at;
    pdf_ref_t ref;
    bool is_obj = false;
    if (pdf_read_obj_ref(in, &p, &ref, &is_obj) || !is_obj) return ARCERR_MALFORMED_HEADER;
    return pdf_read_xref_stream_object(p, xref, nullptr, in);
}

}  // namespace

namespace {

// What a section's offset leads to: a classic table at "xref", or a
// cross-reference stream at its object header (*dict: past the header).
enum class Section { Table, Stream, Neither };

Section section_at(pdf_input_t* in, uint64_t at, uint64_t* dict) {
    if (pdf_match(in, at, "xref", 4)) return Section::Table;
    uint64_t q = at;
    pdf_ref_t ref;
    bool is_obj = false;
    if (!pdf_read_obj_ref(in, &q, &ref, &is_obj) && is_obj) {
        *dict = q;
        return Section::Stream;
    }
    return Section::Neither;
}

bool fatal(int rc) { return rc == ARCERR_NO_MEMORY || rc == ARCERR_MEMORY_LIMIT; }

// A classic section at "xref": its subsections, its trailer into t, and the
// stream its "XRefStm" names. An error is a section that does not read (or a
// fatal one); a warning, damage read past.
int read_table_section(uint64_t at, pdf_xref_t* xref, pdf_trailer_t* t, pdf_input_t* in) {
    uint64_t p = at + 4;
    int rc = pdf_parse_xref_table(xref, &p, in);
    if (rc) return rc;
    int result = ARCERR_OK;
    rc = pdf_read_trailer(t, in, &p);
    if (rc == ARCERR_NO_MEMORY) return rc;
    if (rc) result = ARCERR_MALFORMED_HEADER;
    if (t->xrefstm) {
        rc = merge_hidden_stream(t->xrefstm, xref, in);
        if (fatal(rc)) return rc;
        if (rc) result = ARCERR_MALFORMED_HEADER;
    }
    return result;
}

// A cross-reference stream whose dictionary starts at dict: its entries,
// and its dictionary's trailer fields into t. *fields takes an error of
// those fields (an Encrypt of the wrong kind), which ends the opening.
int read_stream_section(uint64_t dict, pdf_xref_t* xref, pdf_trailer_t* t, pdf_input_t* in, int* fields) {
    pdf_container_t* d = nullptr;
    const int rc = pdf_read_xref_stream_object(dict, xref, &d, in);
    if (pdf_is_error(rc)) return rc;
    std::memset(t, 0, offsetof(pdf_trailer_t, id));
    std::memset(t->id_len, 0, sizeof t->id_len);
    *fields = pdf_read_trailer_dict(t, d);
    pdf_container_free(d, in->ctx);
    return rc;
}

}  // namespace

int pdf_read_xref_chain(uint64_t offset, pdf_chain_start start, pdf_xref_t* xref, pdf_trailer_t* first,
                        pdf_input_t* in, pdf_chain_end* end) {
    *end = pdf_chain_end{};
    auto* t = static_cast<pdf_trailer_t*>(host_malloc(sizeof(pdf_trailer_t), in->ctx));
    if (!t) return ARCERR_NO_MEMORY;
    uint64_t seen[64];
    uint32_t seen_n = 0;
    int result = ARCERR_OK;
    bool from_stream = false;  // the section before was a stream
    // A writer that updates a file appends a section of its own kind, and
    // its Prev names the section before, of whichever kind that one is (a
    // table over a file of object streams): each section is read as what
    // stands at its offset.
    uint64_t dict = offset;
    Section kind = start == PDF_CHAIN_AT_STREAM ? Section::Stream : section_at(in, offset, &dict);
    for (;;) {
        uint64_t section = offset;
        if (kind == Section::Neither && !from_stream) {
            // A table's Prev a little off its "xref" is repaired.
            uint64_t near = offset;
            if (pdf_find_xref_near(&near, in) == PDF_NEAR_TABLE) {
                offset = section = near;
                kind = Section::Table;
            }
        }
        int rc;
        int fields = ARCERR_OK;
        if (kind == Section::Table) {
            rc = read_table_section(offset, xref, t, in);
        } else if (kind == Section::Stream) {
            rc = read_stream_section(dict, xref, t, in, &fields);
            if (start == PDF_CHAIN_AT_STREAM && seen_n == 0) section = dict;
        } else {
            rc = ARCERR_BAD_DATA;
        }
        if (fatal(rc) || pdf_is_error(fields)) {
            host_free(t, in->ctx);
            return fatal(rc) ? rc : fields;
        }
        if (pdf_is_error(rc)) {
            end->none = true;
            end->stream_failed = kind == Section::Stream;
            end->stream_rc = rc;
            result = ARCERR_MALFORMED_HEADER;
            break;
        }
        if (rc) result = ARCERR_MALFORMED_HEADER;
        t->section_offset = section;
        if (!end->have_first) {
            std::memcpy(first, t, sizeof *t);
            end->have_first = true;
        }
        if (!t->prev) break;
        bool looped = t->prev == section;
        for (uint32_t i = 0; i < seen_n; ++i) looped |= seen[i] == t->prev;
        if (looped || seen_n == 64) {
            result = ARCERR_MALFORMED_HEADER;
            break;
        }
        seen[seen_n++] = section;
        from_stream = kind == Section::Stream;
        offset = t->prev;
        kind = section_at(in, offset, &dict);
        if (kind == Section::Neither && from_stream) {
            // A stream's Prev that leads to neither: damage, as it always was.
            result = ARCERR_MALFORMED_HEADER;
            break;
        }
    }
    host_free(t, in->ctx);
    return result;
}

namespace {

// A big-endian field of a cross-reference stream record, width 0 to 8 bytes:
// its low 32 bits; *fits is cleared when a byte above them is not zero.
uint32_t be_field(ByteCursor& c, uint64_t width, bool* fits) {
    uint32_t v = 0;
    for (uint64_t b = 0; b < width; ++b) {
        const uint32_t byte = c.u8();
        if (width - b > 4 && byte) *fits = false;
        v = v << 8 | byte;
    }
    return v;
}

// Stores the decoded records of the npairs (first, count) pairs, each of
// W[0] + W[1] + W[2] bytes, where no entry is recorded yet. Records that run
// out set *result to ARCERR_MALFORMED_HEADER; a chunk that cannot be had ends it (its
// error).
int store_stream_entries(ByteCursor& c, const uint64_t* pairs, uint32_t npairs, const uint64_t* w, pdf_xref_t* xref,
                         int* result) {
    const uint64_t rec = w[0] + w[1] + w[2];
    int rc = ARCERR_OK;
    for (uint32_t i = 0; i < npairs && !rc; ++i) {
        uint64_t first = pairs[2 * i], count = pairs[2 * i + 1];
        pdf_xref_chunk_t* ch = nullptr;
        for (uint64_t k = 0; k < count; ++k) {
            if (c.remaining() < rec) {
                *result = ARCERR_MALFORMED_HEADER;
                break;
            }
            const uint32_t type = w[0] ? c.u8() : 1;
            if (type > PDF_XREF_COMPRESSED) xref->bad_entry = 1;
            bool wide_ok = true;
            const uint32_t f2 = be_field(c, w[1], &wide_ok);
            const uint32_t f3 = be_field(c, w[2], &wide_ok);
            if (!wide_ok) continue;
            uint64_t num = first + k;
            if (!ch || num < ch->first || num >= ch->first + static_cast<uint64_t>(ch->count)) {
                rc = pdf_xref_chunk_get(&ch, num, count - k, xref);
                if (rc) break;
            }
            pdf_xref_entry_t* e = &ch->entries[num - ch->first];
            if (e->offset && !(e->type == PDF_XREF_FREE && e->gen == 102)) continue;
            e->type = static_cast<uint8_t>(type);
            e->offset = f2;
            e->gen = static_cast<uint16_t>(f3);
        }
    }
    return rc;
}

}  // namespace

int pdf_read_xref_stream(pdf_container_t* dict, pdf_xref_t* xref, uint64_t* offset, pdf_input_t* in) {
    const pdf_object_t* type = pdf_dict_find(dict, "Type");
    if (!type || type->kind != PDF_OBJ_NAME || std::strcmp(type->v.name, "XRef") != 0) return ARCERR_BAD_DATA;
    uint64_t pairs[2 * 1001];
    uint32_t npairs = 0;
    uint64_t w[3] = {};
    const pdf_object_t* index = pdf_dict_find(dict, "Index");
    const pdf_object_t* wo = pdf_dict_find(dict, "W");
    const pdf_object_t* so = pdf_dict_find(dict, "Size");
    uint64_t size = so && so->kind == PDF_OBJ_INT ? static_cast<uint32_t>(so->v.i) : 0;
    if (index) {
        if (index->kind != PDF_OBJ_ARRAY || !index->v.cont) return ARCERR_BAD_DATA;
        uint32_t n = index->v.cont->count;
        if (!n || n % 2) return ARCERR_BAD_DATA;
        if (n > 2001) return ARCERR_UNSUPPORTED_VERSION;
        for (pdf_list_node_t* e = index->v.cont->head; e; e = e->next) {
            if (e->item->kind != PDF_OBJ_INT) return ARCERR_BAD_DATA;
            pairs[npairs++] = static_cast<uint32_t>(e->item->v.i);
        }
        npairs /= 2;
        if (npairs == 1 && pairs[0] == 0 && pairs[1] == 0) pairs[1] = size;
    } else {
        pairs[0] = 0;
        pairs[1] = size;
        npairs = 1;
    }
    if (!wo || wo->kind != PDF_OBJ_ARRAY || !wo->v.cont || wo->v.cont->count != 3) return ARCERR_BAD_DATA;
    {
        int i = 0;
        for (pdf_list_node_t* e = wo->v.cont->head; e; e = e->next, ++i) {
            if (e->item->kind != PDF_OBJ_INT) return ARCERR_BAD_DATA;
            w[i] = static_cast<uint32_t>(e->item->v.i);
        }
    }
    if (w[0] > 1 || w[1] > 8 || w[2] > 2) return ARCERR_UNSUPPORTED_VERSION;
    pdf_stream_desc_t d{};
    int rc = pdf_read_stream_desc(&d, dict, nullptr, in, *offset);
    if (pdf_is_error(rc)) return rc;
    rc = pdf_read_filter_params(&d, dict, nullptr, in);
    if (rc) {
        pdf_stream_desc_reset(&d, in->ctx);
        return rc;
    }
    *offset = d.data_start;
    uint64_t raw_len = d.data_length;
    // In 64 bits: both factors come from the file.
    uint64_t counts = 0;
    for (uint32_t i = 0; i < npairs; ++i) counts += pairs[2 * i + 1];
    uint64_t rec = w[0] + w[1] + w[2];
    uint64_t want = rec * counts;
    int result = ARCERR_OK;
    const uint64_t cap = pdf_whole_stream_cap(in->size);
    if (raw_len == 0 || want == 0) result = ARCERR_MALFORMED_HEADER;
    else if (raw_len > cap || want > cap) result = ARCERR_MEMORY_LIMIT;
    if (result) {
        pdf_stream_desc_reset(&d, in->ctx);
        return result;
    }
    host_ctx_t* ctx = in->ctx;
    auto* raw = static_cast<uint8_t*>(host_malloc(raw_len, ctx));
    auto* dec = static_cast<uint8_t*>(host_malloc(want, ctx));
    pdf_filter_node_t* chain = nullptr;
    if (!raw || !dec) {
        rc = ARCERR_NO_MEMORY;
    } else {
        const uint64_t got = pdf_input_copy(raw, raw_len, d.data_start, in);
        rc = pdf_filter_chain_create(&chain, d.filter_count, d.filters, ctx);
        uint64_t space = want, left = got;
        if (!rc) rc = pdf_filter_chain_run(raw, &left, dec, &space, chain);
        if (rc == ARCERR_BAD_DATA && space == 0) rc = ARCERR_OK;  // more data than the entries need
        if (!rc) {
            ByteCursor c(dec, want - space);
            rc = store_stream_entries(c, pairs, npairs, w, xref, &result);
        }
    }
    pdf_filter_chain_free(chain, ctx);
    host_free(raw, ctx);
    host_free(dec, ctx);
    pdf_stream_desc_reset(&d, ctx);
    if (rc) return rc;
    return result;
}

int pdf_read_xref_stream_object(uint64_t offset, pdf_xref_t* xref, pdf_container_t** dict, pdf_input_t* in) {
    pdf_container_t* d;
    int rc = pdf_container_create(&d, PDF_OBJ_DICT, nullptr, in->ctx);
    if (rc) return rc;
    uint64_t p = offset;
    rc = pdf_parse_dict(d, &p, in, 1);
    if (!pdf_is_error(rc)) rc = pdf_read_xref_stream(d, xref, &p, in);
    if (dict && !pdf_is_error(rc))
        *dict = d;
    else
        pdf_container_free(d, in->ctx);
    return rc;
}
