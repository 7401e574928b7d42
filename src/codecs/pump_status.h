// What one call of a decoder answered. Every decoder here answers in these
// words, our own and the adapters over zlib, libbz2, the LZMA SDK and Brotli
// alike, and each format maps them to its own codes in one place: no reader
// sees a library's result codes or a decoder's own numbering.
#pragma once

#include <cstdint>

enum class PumpStatus : uint8_t {
    // The stream goes on, or has ended well.
    Ok,           // went on, or did what the call asked; more input or more room may follow
    NeedsInput,   // every input byte was taken and the stream cannot end here
    NeedsOutput,  // the room given is full: take the output and call again
    End,          // the stream's end was reached
    Stalled,      // nothing could be done with the input and room given
    // The stream cannot go on (pump_failed).
    BadData,      // the coded data is damaged
    BadTable,     // a code table the data describes cannot be built or used
    BadHeader,    // a header, index or footer inside the stream is damaged
    BadMagic,     // the data is not the stream's where one must start (bzip2's "BZh"; xz's four-byte grid)
    Truncated,    // the input ended before the stream did
    NoMemory,     // an allocation failed
    MemoryLimit,  // the stream needs more memory than the decoder's cap allows
    Misuse,       // the call was refused (a parameter, the order of calls, a preset dictionary)
    Unsupported,  // properties, a mode or a method the decoder does not take
    InputFailed,  // the caller's read function failed
    OutputFailed, // the caller's write function refused; the caller keeps why
};

// Whether the stream has failed: every status from BadData on.
constexpr bool pump_failed(PumpStatus s) { return s >= PumpStatus::BadData; }
