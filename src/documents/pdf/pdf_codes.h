// What every layer of the PDF reader answers: the module's codes (abi.h),
// handed on to the host as they are. Besides the plain ones (no memory, a
// read or write that failed), each means here:
//
//   ARCERR_BAD_DATA             text that does not read as what it should
//                               be, coded data that does not decode, a key
//                               that cannot be made, nesting past
//                               PDF_MAX_DEPTH (pdf_input_t::too_deep tells it
//                               apart); also the filter chain's output room
//                               full (pdf_filter_chain_run)
//   ARCERR_BAD_HEADER           a structure that is not there or not what it
//                               must be (the header, an entry, an object
//                               stream's pairs)
//   ARCERR_UNEXPECTED_EOF       coded data that ends before its end marker
//   ARCERR_MEMORY_LIMIT         a size beyond the reader's caps
//   ARCERR_ENCRYPTED            a security handler, version or password the
//                               reader does not take
//   ARCERR_UNSUPPORTED_VERSION  a value or layout the reader does not take
//   ARCERR_UNSUPPORTED_METHOD   a filter the reader does not decode
//   ARCERR_NOT_FOUND            an object that is nowhere
//   ARCERR_BAD_HANDLE           a call without what it needs
//
// and three are warnings, which leave the document, the member or the
// stream usable: ARCERR_MALFORMED_HEADER, damage read past (a stream's
// Length repaired or cut, cross-reference data broken or missing, an object
// found by scanning, a value dropped), told on the member it was met on or
// at the listing's end; ARCERR_SIZE_LIMIT and ARCERR_ABORTED, the host
// stopping an extraction (its size limit, its callback), what was written
// staying. README.md maps the folder.
#pragma once

#include "abi.h"

// A warning: the object, stream or document was read, damaged or repaired,
// or the host stopped the extraction.
inline bool pdf_is_warning(int rc) {
    return rc == ARCERR_MALFORMED_HEADER || rc == ARCERR_SIZE_LIMIT || rc == ARCERR_ABORTED;
}
// An error: what was asked for could not be read.
inline bool pdf_is_error(int rc) { return rc != ARCERR_OK && !pdf_is_warning(rc); }
