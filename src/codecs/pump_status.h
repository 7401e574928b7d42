// What one call of a library decoder answered, in words every reader maps to
// its own codes: the adapters over zlib, libbz2, the LZMA SDK and Brotli
// answer these, so no reader needs a library's own result codes.
#pragma once

#include <cstdint>

enum class PumpStatus : uint8_t {
    Ok,           // went on; more input or more room may follow
    End,          // the stream's end was reached
    Stalled,      // nothing could be done with the input and room given
    BadData,      // the coded data is damaged
    BadMagic,     // the data does not start as the stream must (bzip2's "BZh")
    NoMemory,     // an allocation failed
    Misuse,       // the library refused the call (a parameter, the order of calls, a preset dictionary)
    Unsupported,  // properties the decoder does not take
};
