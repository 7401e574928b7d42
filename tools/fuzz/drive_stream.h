// The stream decompressor over one input, as a host feeds it: the first
// byte picks the method (byte % 7 + 1), the second how many input bytes each
// call is offered (0: all); the output goes through a window of 4 KiB, at
// most out_limit bytes in all; then a reset and the whole input once more.
// Used by the whole-module drive and by the fuzz family of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/test_host.h"
#include "abi.h"

namespace ulmfuzz {

inline void drive_stream(arc_instance_t* inst, ulmhost::TestHost& host, const module_api_t* api, const uint8_t* data,
                         size_t size, uint64_t out_limit) {
    if (size < 2) return;
    const uint32_t method = data[0] % 7 + 1;
    uint64_t step = data[1] ? data[1] : ~0ull;
    data += 2;
    size -= 2;
    int err = 0;
    strm_t* s = api->stream_open(inst, host.core(), host.handle(), method, &err);
    if (!s) return;
    std::vector<uint8_t> window(4096);
    for (int pass = 0; pass < 2; ++pass) {
        uint64_t pos = 0, out = 0;
        for (int guard = 0; guard < 100000 && out < out_limit; ++guard) {
            const uint64_t feed = size - pos < step ? size - pos : step;
            strm_bufs_t b{data + pos, feed, window.data(), window.size()};
            uint64_t used = 0, made = 0;
            const int rc = api->stream_process(s, &b, &used, &made, &err);
            pos += used;
            out += made;
            if (rc < 0 || (rc == 1 && (pos == size || used == 0)) || (rc == 2 && pos == size)) break;
        }
        if (api->stream_reset(s, &err) != 0) break;
        step = ~0ull;
    }
    api->stream_close(s);
}

}  // namespace ulmfuzz
