// What the document readers that parse through the XML pull reader share:
// its input callback over a host file, and an owner for a reader of one
// extraction.
#pragma once

#include <cstdint>

#include "host/host_ctx.h"
#include "util/xml/xml_reader.h"

// Reads up to max bytes from the host file (user) at its position; answers 1
// when fewer arrived (the input has ended), else 0.
inline int xml_read_host_file(void* buf, uint32_t max, uint32_t* count, void* user, host_ctx_t* ctx) {
    uint64_t got = max ? host_fread(buf, 1, max, static_cast<host_file_t*>(user), ctx) : 0;
    if (count) *count = static_cast<uint32_t>(got);
    return max < 1 || got < max ? 1 : 0;
}

// A pull reader made for one extraction: finished and freed on every path.
struct ScopedXmlReader {
    xml_reader_t* r = nullptr;
    host_ctx_t* ctx;
    explicit ScopedXmlReader(host_ctx_t* c) : ctx(c) {}
    ScopedXmlReader(const ScopedXmlReader&) = delete;
    ScopedXmlReader& operator=(const ScopedXmlReader&) = delete;
    ~ScopedXmlReader() {
        if (!r) return;
        xml_reader_finish(r, ctx);
        xml_reader_free(r, ctx);
    }
};
