// What the document readers that parse through the XML pull reader share:
// its input over a host file, and an owner for a reader of one extraction.
#pragma once

#include <cstdint>

#include "core/input.h"
#include "host/host_ctx.h"
#include "util/xml/xml_reader.h"

// The pull reader streams its document: it asks for the next bytes as it
// goes. They are read through arc_read_on from the input's own offset, which
// lives as long as the reader that reads it.
struct XmlFileInput {
    host_file_t* file;
    uint64_t at;  // file offset of the next read
};

// Reads up to max bytes of the input (user, an XmlFileInput) and moves past
// them; answers 1 when fewer arrived (the input has ended), else 0.
inline int xml_read_host_file(void* buf, uint32_t max, uint32_t* count, void* user, host_ctx_t* ctx) {
    auto* in = static_cast<XmlFileInput*>(user);
    const uint64_t got = max && in ? arc_read_on(in->file, &in->at, buf, max, ctx) : 0;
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
