// The XML pull reader's input callback over a host file, shared by the
// document readers that parse through it.
#pragma once

#include <cstdint>

#include "host/host_ctx.h"

// Reads up to max bytes from the host file (user) at its position; answers 1
// when fewer arrived (the input has ended), else 0.
inline int xml_read_host_file(void* buf, uint32_t max, uint32_t* count, void* user, host_ctx_t* ctx) {
    uint64_t got = max ? host_fread(buf, 1, max, static_cast<host_file_t*>(user), ctx) : 0;
    if (count) *count = static_cast<uint32_t>(got);
    return max < 1 || got < max ? 1 : 0;
}
