#include <cstring>

#include "archives/arj/arj.h"
#include "archives/arj/arj_probe.h"
#include "core/input.h"
#include "util/byte_view.h"
#include "util/crc.h"
#include "util/host_mem.h"
#include "util/names.h"

int arj_read_header(host_file_t* f, uint64_t fsize, uint64_t pos, arj_header_t* h, host_ctx_t* ctx) {
    std::memset(h, 0, sizeof *h);
    uint8_t idsize[4];
    if (fsize == 0 || !arc_read_exact(f, pos, idsize, 4, ctx)) return ARCERR_UNEXPECTED_EOF;
    ByteCursor id(idsize, 4);
    if (!arj_header_mark_at(id.view(2), 2)) return ARCERR_BAD_HEADER;
    const uint32_t size = id.u16le();
    if (size == 0) {
        h->end = 1;
        return ARCERR_UNEXPECTED_EOF;
    }
    const uint32_t take = size < ARJ_MAX_HEADER ? size : ARJ_MAX_HEADER;
    uint8_t b[ARJ_MAX_HEADER + 4];
    if (!arc_read_exact(f, pos + 4, b, take, ctx)) return ARCERR_BAD_HEADER;
    uint64_t at = pos + 4 + size;
    uint8_t crc_bytes[4];
    if (!arc_read_exact(f, at, crc_bytes, 4, ctx)) return ARCERR_BAD_HEADER;
    at += 4;
    int rc = size <= ARJ_MAX_HEADER && ByteCursor(crc_bytes, 4).u32le() == ~crc32_update(0xFFFFFFFFu, b, take)
                 ? 0
                 : ARCERR_MALFORMED_HEADER;

    ByteCursor c(b, take);
    h->first_size = static_cast<uint8_t>(c.u8());
    h->version = static_cast<uint8_t>(c.u8());
    h->min_version = static_cast<uint8_t>(c.u8());
    h->host_os = static_cast<uint8_t>(c.u8());
    h->flags = static_cast<uint8_t>(c.u8());
    h->method = static_cast<uint8_t>(c.u8());
    h->file_type = static_cast<uint8_t>(c.u8());
    c.skip(1);
    h->time = c.u32le();
    h->packed = c.u32le();
    h->original = c.u32le();
    h->crc = c.u32le();
    if (h->first_size < take) {
        const uint64_t room = take - h->first_size;
        const uint64_t n = str_nlen(b + h->first_size, room < 512 ? room : 512);
        std::memcpy(h->name, b + h->first_size, n);
        h->name[n] = 0;
    }

    // Extended headers: skipped, each with its CRC.
    for (;;) {
        uint8_t e[2];
        if (at + 2 > fsize || !arc_read_exact(f, at, e, 2, ctx)) return ARCERR_UNEXPECTED_EOF;
        const uint32_t n = ByteCursor(e, 2).u16le();
        at += 2;
        if (n == 0) break;
        if (at + n + 4 > fsize) return ARCERR_UNEXPECTED_EOF;
        at += n + 4;
    }
    h->data_offset = at;
    return rc;
}

int arj_find_main_header(host_file_t* f, uint64_t fsize, uint64_t* at, bool* found, host_ctx_t* ctx) {
    *at = 0;
    *found = false;
    if (fsize < 3) return ARCERR_OK;
    const uint64_t span = fsize < uint64_t{ARJ_SCAN_SPAN} ? fsize : uint64_t{ARJ_SCAN_SPAN};
    // The whole span is scanned in memory; a candidate's header may reach
    // past it and is then read from the file.
    HostBuf buf(ctx);
    if (!buf.alloc(span + ARJ_MAX_HEADER + 8)) return ARCERR_NO_MEMORY;
    uint8_t* b = buf.data();
    const uint64_t got = arc_read_at(f, 0, b, span + ARJ_MAX_HEADER + 8, ctx);
    const uint64_t limit = span - 2;
    for (uint64_t p = 0; p < limit && p + 4 <= got; ++p) {
        if (!arj_header_mark_at(b + p, got - p)) continue;
        ByteCursor c(b + p + 2, got - p - 2);
        const uint32_t size = c.u16le();
        // A size of 0 is an end mark, not a main header.
        if (size == 0 || size > ARJ_MAX_HEADER) continue;
        const uint8_t* basic = c.view(size);
        const uint32_t crc = c.u32le();
        if (c.ok() && crc == ~crc32_update(0xFFFFFFFFu, basic, size)) {
            *at = p;
            *found = true;
            return ARCERR_OK;
        }
    }
    return ARCERR_OK;
}
