// The PDF document as a container of made-up members (type 2202): the
// listing step over the walk, the per-member record the frame keeps from
// open to close, and extraction.
#pragma once

#include "core/format.h"
#include "core/progress.h"
#include "documents/pdf/pdf_doc.h"
#include "documents/pdf/pdf_stream.h"

// What a member's bytes are, kept in arc_member_t::fmt_value from listing
// to extraction: a string value written as stored (or decrypted), or a
// stream run through its filters.
enum : uint64_t { PDF_PAYLOAD_STRING = 1, PDF_PAYLOAD_STREAM = 11 };

struct pdf_member_rec_t {
    pdf_object_t* object;     // the member's bytes (not owned; lives in the document)
    pdf_stream_desc_t* desc;  // owned; made for the first stream member
};

struct pdf_action_t {
    char s[PDF_NAME_MAX];
    pdf_object_t* value;
    bool indirect;  // the value is an object of its own, with its own key
};

// What one call of pdf_next_entry found.
enum class pdf_step : uint8_t {
    Member,   // the member is filled
    Nothing,  // the dictionary the walk reached makes no member: ask again
    End,      // the walk is over
};

[[nodiscard]] int pdf_member_rec_create(pdf_member_rec_t** out, host_ctx_t* ctx);
void pdf_member_rec_free(pdf_member_rec_t** rec, host_ctx_t* ctx);
[[nodiscard]] int pdf_read_action(pdf_action_t* a, pdf_container_t* dict, pdf_xref_t* xref, pdf_input_t* in);
// The next member in *step (numbered number). The answer is ARCERR_OK or a
// warning for a member (what was passed over or met on the way here), an
// error that ends the listing, and otherwise ARCERR_OK.
[[nodiscard]] int pdf_next_entry(pdf_doc_t* doc, arc_member_t* m, uint32_t number, pdf_step* step);
[[nodiscard]] int pdf_extract_string(host_file_t* out, pdf_object_t* o, pdf_doc_t* doc, progress_t* progress);
// Decodes the stream whose dictionary is dict (desc already read) to out
// (null: the bytes are dropped).
[[nodiscard]] int pdf_stream_copy(host_file_t* out, pdf_object_t* dict, pdf_stream_desc_t* desc, pdf_doc_t* doc,
                                  progress_t* progress);
