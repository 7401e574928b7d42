// What the drives over the module share (the fault sweep in tests/sweep and
// the threaded drive in tools/threads): the stream method an input's name
// tells, and the digest its outputs are compared by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ulmhost {

// The stream decompressor's method (STRM_METHOD_*) that path's extension
// names, as the stream fixtures are named: .br, .zlib, .deflate, .gz, .b64,
// .bin (copy) and .lzma; 0 for any other.
uint32_t stream_method_of(const std::string& path);

// FNV-1a, 64 bits: outputs are compared by it, not kept. A digest of several
// pieces goes on from the one before, starting at kFnv1aStart.
inline constexpr uint64_t kFnv1aStart = 0xCBF29CE484222325ull;
uint64_t fnv1a(const uint8_t* p, size_t n, uint64_t h = kFnv1aStart);

}  // namespace ulmhost
