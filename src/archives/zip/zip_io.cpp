// Positioned reads and the forward signature search of the reader.
#include <cstring>

#include "archives/zip/zip.h"
#include "util/host_mem.h"
#include "util/le.h"

uint64_t zip_read_at(host_file_t* f, int64_t pos, void* buf, uint64_t n, host_ctx_t* ctx) {
    if (pos < 0 || host_fseek(f, pos, 0, ctx) != 0) return 0;
    return host_fread(buf, 1, n, f, ctx);
}

// Reads 64 KiB windows that overlap by 3 bytes, so a signature cut by a
// window's end is found in the next one.
int64_t zip_find_sig(host_file_t* f, int64_t from, uint32_t sig, host_ctx_t* ctx) {
    enum : uint32_t { WIN = 65536 };
    if (from < 0) return -1;
    HostBuf buf(ctx);
    if (!buf.alloc(WIN)) return -1;
    const uint8_t first = static_cast<uint8_t>(sig);
    for (int64_t start = from;;) {
        uint64_t got = zip_read_at(f, start, buf.data(), WIN, ctx);
        if (got < 4) return -1;
        const uint8_t* p = buf.data();
        for (uint64_t i = 0; i + 4 <= got;) {
            const void* hit = std::memchr(p + i, first, got - 3 - i);
            if (!hit) break;
            i = static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - p);
            if (rd_u32le(p + i) == sig) return start + static_cast<int64_t>(i);
            ++i;
        }
        if (got < WIN) return -1;
        start += WIN - 3;
    }
}
