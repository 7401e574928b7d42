// The forward signature search of the reader.
#include "archives/zip/zip.h"
#include "util/file_search.h"

int64_t zip_find_sig(host_file_t* f, int64_t from, uint32_t sig, host_ctx_t* ctx) {
    // The search reads on from the file's position.
    if (from < 0 || !arc_seek_at(f, static_cast<uint64_t>(from), ctx)) return -1;
    const uint8_t pattern[4] = {static_cast<uint8_t>(sig), static_cast<uint8_t>(sig >> 8), static_cast<uint8_t>(sig >> 16),
                                static_cast<uint8_t>(sig >> 24)};
    return file_find_within(f, pattern, 4, 0, ctx);
}
