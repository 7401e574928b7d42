// The PDF reader's own status codes. Every layer of the reader answers them;
// pdf_map_error turns them into module error codes in one place. Warnings
// (pdf_is_warning) leave the document usable. README.md maps the folder.
#pragma once

enum pdf_status : int {
    PDF_E_SYNTAX = -1,
    PDF_OK = 0,
    PDF_E_ARG = 1,
    PDF_E_READ = 2,
    PDF_E_WRITE = 3,
    PDF_E_UNSUPPORTED = 4,
    PDF_E_LIMIT = 5,        // a size beyond the reader's caps
    PDF_E_NOMEM = 6,
    PDF_E_MALFORMED = 7,
    PDF_E_DATA = 8,         // corrupt coded data, an output that does not fit
    PDF_E_KEY = 9,
    PDF_E_NO_MEMBER = 10,   // nothing here; also an unsupported filter
    PDF_E_SECURITY = 11,
    PDF_E_NOT_FOUND = 12,   // also: the walk is over
    PDF_E_DEEP = 13,        // nesting deeper than 1023 levels
    PDF_E_SHORT = 14,       // coded data that ends before its end marker
    // The host stopped an extraction (its size limit, its callback): what
    // was written stays, nothing in the file is wrong.
    PDF_W_SIZE_LIMIT = 100,
    PDF_W_ABORTED = 101,
    PDF_W_DAMAGED = 102,
    PDF_W_NO_XREF = 103,
    PDF_W_SCANNED = 104,
    PDF_W_LENGTH = 105,
};

// The first warning: every status from it on is one (PDF_W_*), every status
// below it but PDF_OK an error.
inline constexpr int PDF_W_FIRST = PDF_W_SIZE_LIMIT;
// A warning: the object, stream or document was read, damaged or repaired.
inline bool pdf_is_warning(int rc) { return rc >= PDF_W_FIRST; }
// An error: what was asked for could not be read (a syntax error included).
inline bool pdf_is_error(int rc) { return rc != PDF_OK && rc < PDF_W_FIRST; }

// The module error code for a status.
int pdf_map_error(int rc);
