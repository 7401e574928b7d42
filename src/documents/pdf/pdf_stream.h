// Streams: where a stream's data lies (its descriptor), its filter list, and
// the chain of filter nodes that decodes it in constant memory.
#pragma once

#include <cstdint>

#include "documents/pdf/pdf_object.h"

enum : uint32_t {
    PDF_FILTER_NONE = 0,
    PDF_FILTER_ASCIIHEX = 1,
    PDF_FILTER_ASCII85 = 2,
    PDF_FILTER_LZW = 3,
    PDF_FILTER_FLATE = 4,
    PDF_FILTER_RUNLENGTH = 5,
    PDF_FILTER_CCITTFAX = 6,
    PDF_FILTER_JBIG2 = 7,
    PDF_FILTER_DCT = 8,
    PDF_FILTER_JPX = 9,
    PDF_FILTER_CRYPT = 10,
    PDF_FILTER_PREDICTOR = 14,
    PDF_FILTER_COPY = 15,
};
enum : uint32_t { PDF_MAX_FILTERS = 20 };
// The image codecs: their data is an image in a format of its own (a JPEG
// file, a JPEG 2000 codestream, JBIG2 or CCITT fax data), handed out as it
// stands, as pdfimages -all writes it: decoding it is no archive's work, and
// what a scanner looks at is the encoded image.
inline bool pdf_filter_is_image_codec(uint32_t id) {
    return id == PDF_FILTER_DCT || id == PDF_FILTER_JPX || id == PDF_FILTER_JBIG2 || id == PDF_FILTER_CCITTFAX;
}

struct pdf_filter_params_t {
    uint32_t predictor, colors, bits, columns, early_change;
};
struct pdf_filter_spec_t {
    uint32_t id;
    pdf_filter_params_t* params;
};
struct pdf_stream_desc_t {
    uint64_t data_start;
    uint64_t data_length;
    uint64_t decoded_length;
    uint8_t external;
    // The stated Length runs past the end of the file and no "endstream"
    // follows (data_length is then 0): the file ends inside the data.
    uint8_t cut;
    uint32_t filter_count;
    pdf_filter_spec_t* filters;
};

struct pdf_filter_node_t;
struct pdf_xref_t;

[[nodiscard]] int pdf_filter_id(uint32_t* id, const char* name);
// Whether the keyword "stream" follows a dictionary whose text ends at
// dict_end (white space and comments between).
[[nodiscard]] bool pdf_stream_keyword_at(pdf_input_t* in, uint64_t dict_end);
// resolve: whether indirect Length/DL/Filter/DecodeParms values are resolved
// (xref null: they are not, and such a stream is unreadable). With xref, the
// measuring of a wrong or unknown Length is within the document's measuring
// budget (pdf_measure_allowed); refused, the stream answers ARCERR_MALFORMED_HEADER with
// no data. A Length the file ends before, with no "endstream" after the
// data, answers ARCERR_MALFORMED_HEADER, cut: the data runs to the end of the file.
[[nodiscard]] int pdf_read_stream_desc(pdf_stream_desc_t* d, pdf_container_t* dict, pdf_xref_t* xref, pdf_input_t* in,
                                       uint64_t dict_end);
[[nodiscard]] int pdf_read_filter_params(pdf_stream_desc_t* d, pdf_container_t* dict, pdf_xref_t* xref,
                                         pdf_input_t* in);
void pdf_filter_params_free(pdf_stream_desc_t* d, host_ctx_t* ctx);
void pdf_stream_desc_reset(pdf_stream_desc_t* d, host_ctx_t* ctx);

[[nodiscard]] int pdf_filter_chain_create(pdf_filter_node_t** out, uint32_t count, const pdf_filter_spec_t* list,
                                          host_ctx_t* ctx);
void pdf_filter_chain_free(pdf_filter_node_t* chain, host_ctx_t* ctx);
// Decodes as much as fits: *in_len and *out_space shrink by what was used.
// ARCERR_OK; ARCERR_BAD_DATA with *out_space 0 when the output space cannot
// take the next piece (nothing is lost: the piece waits in the chain);
// ARCERR_NOT_FOUND without a chain; a step's error.
[[nodiscard]] int pdf_filter_chain_run(const uint8_t* in, uint64_t* in_len, uint8_t* out, uint64_t* out_space,
                                       pdf_filter_node_t* chain);
// Whole-buffer decode into a growing buffer of at most cap bytes;
// ARCERR_MEMORY_LIMIT when the data decodes to more.
[[nodiscard]] int pdf_filter_decode_all(uint8_t** out, uint64_t* out_len, const uint8_t* in, uint64_t in_len,
                                        uint64_t initial, uint64_t cap, pdf_filter_node_t* chain, host_ctx_t* ctx);

// The pieces of a chain run that the extraction drives itself.
struct pdf_chain_feed_t {
    const uint8_t* in;
    uint64_t in_len;
    bool in_final;  // no input follows what in holds
};
// One pass over the chain; *progress tells whether anything moved. The last
// node's output stays in its buffer: pdf_chain_output hands it out.
[[nodiscard]] int pdf_chain_pass(pdf_filter_node_t* chain, pdf_chain_feed_t* feed, bool* progress);
// The bytes waiting at the chain's end, and their release.
void pdf_chain_output(pdf_filter_node_t* chain, const uint8_t** p, uint32_t* n);
void pdf_chain_output_take(pdf_filter_node_t* chain, uint32_t n);
// Whether every node that has an end marker met it, and no predictor's data
// ended inside a row.
bool pdf_chain_finished(pdf_filter_node_t* chain);
