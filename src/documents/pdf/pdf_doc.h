// The document: its header, the cross-reference data (tables, streams, the
// repair by scanning), object streams, the trailer and the lookup of
// indirect objects.
#pragma once

#include <cstdint>

#include "documents/pdf/pdf_object.h"
#include "documents/pdf/pdf_security.h"

// An entry's type. An object stored in the file is in use: a table spells
// it 'n', a cross-reference stream 1 (a scan records its mode's spelling);
// pdf_xref_in_file answers for both.
enum : uint8_t {
    PDF_XREF_FREE = 0,         // free, or not known
    PDF_XREF_IN_FILE = 1,      // in use, from a stream
    PDF_XREF_COMPRESSED = 2,   // in an object stream: offset = its number, gen = the index
    PDF_XREF_IN_FILE_TABLE = 'n',
    PDF_XREF_FREE_TABLE = 'f',  // a table's free entry (not recorded)
};
inline bool pdf_xref_in_file(uint8_t type) { return type == PDF_XREF_IN_FILE_TABLE || type == PDF_XREF_IN_FILE; }
// Where the cross-reference data came from (pdf_xref_t::mode).
enum : uint32_t { PDF_XREF_TABLES = 1, PDF_XREF_STREAMS = 2 };

struct pdf_xref_entry_t {
    uint8_t type;   // PDF_XREF_*
    uint64_t offset;
    uint16_t gen;
};

struct pdf_xref_chunk_t {
    uint32_t first;
    uint32_t count;
    pdf_xref_entry_t* entries;
    pdf_xref_chunk_t* next;
};

struct pdf_objstm_t {
    uint64_t num;
    uint64_t dict_offset;
    uint32_t n;
    uint64_t first;   // where the objects start in the decoded data
    uint32_t* pairs;  // n × {object number, offset from first}
    pdf_input_t* data;
};

struct pdf_xref_t {
    uint32_t mode;  // PDF_XREF_TABLES or PDF_XREF_STREAMS (0 before either is read)
    // Every section of the chain was read, no damage on the way: an object
    // no section holds is then the null object (pdf_resolve_object), not
    // one the file lost.
    uint8_t complete;
    // An entry of a type the format does not have (a table's letter other
    // than n and f, a stream's type above 2): the section is damaged.
    uint8_t bad_entry;
    pdf_xref_chunk_t* chunks;
    uint64_t entries_total;
    pdf_objstm_t* objstm;
    uint8_t encrypted;
    // How strings, streams and embedded files are encrypted (PDF_CRYPT_NONE
    // or PDF_CRYPT_RC4) in an encrypted document: RC4 all three, unless a
    // V 4 crypt filter says none.
    uint8_t crypt_strings, crypt_streams, crypt_files;
    pdf_file_key_t key;
    host_ctx_t* ctx;
    // The searches for what the cross-reference data or a Length should have
    // told: the bytes the scans for objects' headers have read, and those
    // the measuring of streams up to their "endstream" has read, each within
    // its budget (pdf_search_allowed, pdf_measure_allowed); the objects a
    // scan found, and the searches either budget refused. Either is damage
    // the listing tells.
    uint64_t searched;
    uint64_t measured;
    uint32_t found_by_scan;
    uint32_t searches_refused;
    // Objects a scan looked for and did not find: asked again, they are not
    // scanned for again.
    pdf_ref_t* lost;
    uint32_t lost_count, lost_cap;
};

// Each kind of search may read the file this many times over in all. Each
// object whose entry is a little off is found a few hundred bytes on, and a
// stream's "endstream" measured from its data: a sound file needs no pass, a
// file whose every offset is shifted needs less than one. Each object of a
// file without cross-reference data is scanned for from the file's start,
// half a pass on average: 64 passes find over a hundred of them. Beyond, a
// search is refused (and told), so the cost stays linear in the file
// whatever it holds. The two kinds keep budgets of their own: scans for
// objects that are nowhere (a thousand missing Length objects) spend theirs
// and leave every stream its measuring, whose cost is its own data.
inline constexpr uint64_t PDF_SEARCH_PASSES = 64;
// Whether the scans for objects, or the measuring of streams, may read on in
// a file of file_size bytes; counts a refusal when not.
[[nodiscard]] bool pdf_search_allowed(pdf_xref_t* xref, uint64_t file_size);
[[nodiscard]] bool pdf_measure_allowed(pdf_xref_t* xref, uint64_t file_size);

enum : uint32_t { PDF_ID_MAX = 32768 };

struct pdf_trailer_t {
    uint64_t offset;
    uint32_t size;
    uint64_t prev;
    uint64_t xrefstm;
    pdf_ref_t root;
    uint64_t root_offset;
    uint8_t encrypted;
    uint32_t encrypt_kind;
    pdf_ref_t encrypt_ref;
    uint64_t encrypt_offset;
    uint64_t encrypt_length;
    uint64_t id_len[2];
    uint8_t id[2][PDF_ID_MAX];
    uint64_t section_offset;
};

struct pdf_action_counts_t {
    uint64_t uri;
    uint64_t js;
};

struct pdf_visited_t;

struct pdf_doc_t {
    pdf_input_t* in;
    uint32_t major, minor;
    pdf_ref_t catalog;
    uint64_t catalog_offset;
    pdf_xref_t xref;
    pdf_container_t* root;
    pdf_container_t* current;
    pdf_visited_t* visited;
    uint32_t result;
    uint32_t depth;
    uint8_t walk_over;  // the walk ran off the root: no fresh walk until reopened
    uint8_t pages_checked;  // the page tree was judged, once the walk ran off the catalog
    uint8_t later_walked;   // the entries kept for later were made the walk's root
    // The dictionary the walk reported last walks on into its keys once the
    // lister has had it (an action, into its Next).
    uint8_t walk_on;
    // The pages a damaged page tree hid, walked after the catalog (owned).
    pdf_container_t* lost_pages;
    // Entries the walk keeps for a walk of their own after the rest (the
    // form's fields, a widget's Parent): the list is the walk's, the entries
    // belong to the objects that hold them (pdf_walk_release).
    pdf_container_t* later;
    // The warning of an object the lister passed over, for the next member
    // (or the listing's end).
    uint32_t passed_over;
    // The same for an object the walk could not read: a listing that found
    // nothing at all ends as one that found nothing, not with the warning.
    uint32_t unread;
    // The scanner's finds and refusals (pdf_xref_t) already told.
    uint64_t searches_told;
    pdf_action_counts_t* counts;
    pdf_trailer_t* trailer;  // the newest trailer, kept while opening
    host_ctx_t* ctx;
};

// Opens the document in f, of `size` bytes when size_known (as the frame
// told it; pdf_input_open says what an unknown size reads as).
[[nodiscard]] int pdf_open(pdf_doc_t** out, host_file_t* f, uint64_t size, bool size_known, host_ctx_t* ctx);
void pdf_close(pdf_doc_t** doc, host_ctx_t* ctx);
[[nodiscard]] int pdf_parse_document(pdf_doc_t* doc, pdf_input_t* in);
// Where a chain of cross-reference sections starts: at a classic table's
// "xref" (or near it), or at a cross-reference stream's dictionary, past
// its object header.
enum pdf_chain_start : int { PDF_CHAIN_AT_TABLE = 0, PDF_CHAIN_AT_STREAM = 1 };
// How a chain ended.
struct pdf_chain_end {
    bool have_first;     // a section was read: its trailer is the newest
    bool none;           // a section where none is found or none reads
    bool stream_failed;  // ... and it was a stream, which answered stream_rc
    int stream_rc;
};
// The sections from offset with their "Prev" chain, each read as what
// stands at its offset (a table at "xref", a stream at an object header),
// the newest entry of each object kept; first takes the newest trailer. A
// section that does not read ends the chain (*end says which) with the
// warning ARCERR_MALFORMED_HEADER; so do a loop and a broken trailer. An
// error: memory, or a stream's trailer fields that refuse the document.
[[nodiscard]] int pdf_read_xref_chain(uint64_t offset, pdf_chain_start start, pdf_xref_t* xref,
                                      pdf_trailer_t* first, pdf_input_t* in, pdf_chain_end* end);
[[nodiscard]] bool pdf_is_xref_table_at(uint64_t offset, pdf_input_t* in);
// What pdf_find_xref_near found where *offset now points.
enum pdf_near : int { PDF_NEAR_NONE = 0, PDF_NEAR_TABLE = 1, PDF_NEAR_STREAM = 2 };
// A classic table's "xref" near *offset (or anywhere), else a cross-reference
// stream object's header.
[[nodiscard]] int pdf_find_xref_near(uint64_t* offset, pdf_input_t* in);
// The subsections of a classic table from offset (past "xref"): 0 with the
// offset at "trailer"; ARCERR_BAD_DATA for a subsection header that does not
// read, ARCERR_BAD_HEADER for an entry, ARCERR_READ when the data ends first,
// or what a chunk answers
// (ARCERR_NO_MEMORY, ARCERR_MEMORY_LIMIT).
[[nodiscard]] int pdf_parse_xref_table(pdf_xref_t* xref, uint64_t* offset, pdf_input_t* in);
[[nodiscard]] int pdf_read_trailer_dict(pdf_trailer_t* t, pdf_container_t* dict);
[[nodiscard]] int pdf_read_trailer(pdf_trailer_t* t, pdf_input_t* in, uint64_t* offset);
// The most a stream read whole (a cross-reference or object stream) may
// take, raw or decoded, in a file of file_size bytes; beyond it,
// ARCERR_MEMORY_LIMIT.
[[nodiscard]] uint64_t pdf_whole_stream_cap(uint64_t file_size);
[[nodiscard]] int pdf_read_xref_stream(pdf_container_t* dict, pdf_xref_t* xref, uint64_t* offset, pdf_input_t* in);
// The cross-reference stream whose dictionary starts at offset (past its
// object header): its entries go where none is recorded yet. With dict, the
// stream's dictionary is handed out for the caller to free (on success).
[[nodiscard]] int pdf_read_xref_stream_object(uint64_t offset, pdf_xref_t* xref, pdf_container_t** dict,
                                              pdf_input_t* in);
[[nodiscard]] int pdf_xref_chunk_get(pdf_xref_chunk_t** out, uint64_t num, uint64_t count, pdf_xref_t* xref);
void pdf_xref_free(pdf_xref_t* xref);
pdf_xref_entry_t* pdf_xref_entry(pdf_xref_t* xref, uint64_t num);

// Where object ref stands: *entry and *after (past its header), found by its
// entry whatever generation the header carries, or by a scan
// (ARCERR_MALFORMED_HEADER); *header_gen takes the header's generation.
[[nodiscard]] int pdf_lookup_object(pdf_xref_entry_t** entry, uint64_t* after, pdf_ref_t ref, pdf_xref_t* xref,
                                    pdf_input_t* in, uint16_t* header_gen = nullptr);
// Whether the header "num gen obj" starts a line from *offset on, before
// limit (0: the end of the data); *offset then points at it.
[[nodiscard]] bool pdf_scan_object_header(uint64_t* offset, uint64_t limit, const char* num_text,
                                          const char* gen_text, pdf_input_t* in);
// Replaces the reference o in place by the object it names, found through
// its entry (or by scanning, ARCERR_MALFORMED_HEADER), in the file or in an
// object stream. When the object's text does not read as a value, or the
// object stream holding it is none or decodes to nothing, the answer is
// ARCERR_BAD_DATA with *unparsed set (optional); the same code for data that
// will not decode or nesting past the limit leaves it clear, and so does
// every other answer.
[[nodiscard]] int pdf_resolve_object(pdf_object_t* o, pdf_xref_t* xref, pdf_input_t* in, bool* unparsed = nullptr);
[[nodiscard]] int pdf_find_catalog(pdf_doc_t* doc);
// Whether an object whose dictionary's Type is type stands in the file; its
// header's offset in *offset.
[[nodiscard]] bool pdf_find_typed_object(uint64_t* offset, const char* type, pdf_input_t* in);
// A search's limit that lies past any data: the search runs to the end.
inline constexpr uint64_t PDF_TO_END = UINT64_MAX;
// Whether text stands at or after from and ends at or before limit
// (PDF_TO_END: anywhere up to the end); its first position in *at.
[[nodiscard]] bool pdf_find_forward(pdf_input_t* in, uint64_t from, uint64_t limit, const char* text, uint32_t n,
                                    uint64_t* at);
// Whether text starts at or before from and at or after stop; the last such
// position in *at.
[[nodiscard]] bool pdf_find_backward(pdf_input_t* in, uint64_t from, uint64_t stop, const char* text, uint32_t n,
                                     uint64_t* at);
