// The ZIP signatures, for the reader and for the scanner, the program passes
// and the resource walker; and the reader's forward signature search.
#include "archives/zip/zip.h"
#include "util/byte_view.h"
#include "util/file_search.h"

namespace {

// Answers 1 only when four bytes are there and match; with rem below 4 the cursor is no longer ok
// and the answer is 0.
int signature_at(const uint8_t* p, uint64_t rem, uint32_t sig) {
    ByteCursor c(p, rem);
    return c.u32le() == sig && c.ok() ? 1 : 0;
}

}  // namespace

int zip_local_signature_at(const uint8_t* p, uint64_t rem) { return signature_at(p, rem, ZIP_SIG_LOCAL); }
int zip_central_signature_at(const uint8_t* p, uint64_t rem) { return signature_at(p, rem, ZIP_SIG_CENTRAL); }
int zip_end_signature_at(const uint8_t* p, uint64_t rem) { return signature_at(p, rem, ZIP_SIG_EOCD); }

const uint32_t zip_start_marks[3] = {ZIP_SIG_LOCAL, ZIP_SIG_SPANNED, ZIP_SIG_DESCRIPTOR};

// Tells two kinds of mark apart: 1 for those in zip_start_marks, 2 for the extra data signature, 0
// for others or fewer than 4 bytes.
int zip_mark_at(const uint8_t* p, uint64_t rem) {
    ByteCursor c(p, rem);
    const uint32_t sig = c.u32le();
    if (!c.ok()) return 0;
    for (uint32_t mark : zip_start_marks)
        if (sig == mark) return 1;
    return sig == ZIP_SIG_EXTRA_DATA ? 2 : 0;
}

int zip_start_at(const uint8_t* p, uint64_t rem) {
    ByteCursor c(p, rem);
    // The method of a local header is at offset 8, so at least 10 bytes are needed; a mark of kind
    // 2 is refused.
    c.skip(8);
    const uint32_t method = c.u16le();
    return c.ok() && zip_mark_at(p, rem) == 1 && method < ZIP_METHOD_BEYOND ? 1 : 0;
}

bool zip_find_sig(host_file_t* f, uint64_t from, uint32_t sig, host_ctx_t* ctx, uint64_t* at) {
    // Low byte first, as in the file: 0x04034B50 is searched for as 50 4B 03 04.
    const uint8_t pattern[4] = {static_cast<uint8_t>(sig), static_cast<uint8_t>(sig >> 8), static_cast<uint8_t>(sig >> 16),
                                static_cast<uint8_t>(sig >> 24)};
    // Any answer but 1 becomes false, so callers cannot tell a failed search from an absent
    // signature.
    return file_search_from(f, from, pattern, 4, 0, at, ctx) == 1;
}
