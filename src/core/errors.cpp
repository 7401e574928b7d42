/*
 * Turns an error code into a fixed English text by a linear search of one constant table, either
 * as a pointer or copied into the caller's buffer.
 */
#include "core/errors.h"

#include <cstring>

namespace {

struct ErrorText {
    uint32_t code;
    const char* text;
};

// The codes have gaps (20, 21 and 33 to 99), so a code is matched by value and can't serve as an
// index. The longest texts have 42 characters, which with the NUL fill the 43 bytes callers must
// provide; a longer one would overrun them.
constexpr ErrorText kTexts[] = {
    {0, "Archive is o.k.!"},
    {1, "Out of memory."},
    {2, "Error file open."},
    {3, "Error file read."},
    {4, "Error file write."},
    {5, "Error file create."},
    {6, "All files in archive are encrypted."},
    {7, "Error incomplete block read."},
    {8, "Header of archive is bad."},
    {9, "File is encrypted."},
    {10, "Unknown or unsupported compression method."},
    {11, "Compressed data is bad."},
    {12, "Data is obsolete."},
    {13, "Format is bad."},
    {14, "Checksum of header is invalid."},
    {15, "Checksum of compressed data is invalid."},
    {16, "Checksum of uncompressed file is invalid."},
    {17, "Decompression table has errors."},
    {18, "Unsupported version of archive type."},
    {19, "Unexpected end of file."},
    {22, "Error archive handle."},
    {23, "Unsupported special file type."},
    {24, "Unsupported archive type."},
    {25, "Error file not found."},
    {26, "Format of the archive is unknown."},
    {27, "No files to extract in archive."},
    {28, "Archive is multiple volume."},
    {29, "File size limit reached."},
    {30, "Callback caused an error."},
    {31, "Total loss, can't extract rest of archive."},
    {32, "Memory limit reached."},
    {100, "Header of archive is malformed."},
    {101, "Decompression aborted."},
};

constexpr const char* kInvalid = "Error message is invalid";

}  // namespace

// Never null: the answer is a string literal, which the caller must not free.
const char* arc_error_string(uint32_t code) {
    for (const auto& e : kTexts)
        if (e.code == code) return e.text;
    return kInvalid;
}

int arc_error_text(uint32_t code, char* buf) {
    // A null buf skips the copy; the code is still returned.
    if (buf) std::strcpy(buf, arc_error_string(code));
    return static_cast<int>(code);
}
