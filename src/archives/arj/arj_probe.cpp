// ARJ's detection tests (arj_probe.h).
#include "archives/arj/arj_probe.h"

#include <cstring>

#include "archives/arj/arj.h"
#include "core/input.h"
#include "util/byte_view.h"
#include "util/crc.h"
#include "util/host_mem.h"

// Recognises ARJ data in two ways: quick tests on bytes already in memory, and a search through
// the opening span of a file. Both start from the two-byte mark and read the size field through
// the same helper. The search also demands a matching CRC-32, since two bytes can easily turn up
// by chance inside a program. Nothing is kept between calls.
const uint8_t arj_header_mark[2] = {0x60, 0xEA};

int arj_header_mark_at(const uint8_t* p, uint64_t rem) {
    return rem >= sizeof arj_header_mark && std::memcmp(p, arj_header_mark, sizeof arj_header_mark) == 0;
}

uint32_t arj_header_size_at(const uint8_t* p, uint64_t rem) {
    // 0 stands for missing bytes and for a stored size of 0 alike; arj_sfx_detect turns both away
    // with h < 1. The bytes 60 EA 22 00 give 34.
    ByteCursor c(p, rem);
    c.skip(sizeof arj_header_mark);
    const uint32_t size = c.u16le();
    return c.ok() ? size : 0;
}

ProbeAnswer arj_mark_probe_at(const uint8_t* p, uint64_t rem) {
    return probe_bytes(p, rem, 0, arj_header_mark, sizeof arj_header_mark);
}

ProbeAnswer arj_probe_at(const uint8_t* p, uint64_t rem) {
    const ProbeAnswer mark = arj_mark_probe_at(p, rem);
    if (mark != ProbeAnswer::Yes) return mark;
    // The file type lies at offset 10, so 11 bytes are needed before the mark can be confirmed or
    // refused.
    if (rem <= ARJ_FILE_TYPE_AT) return ProbeAnswer::NeedMore;
    return probe_answer(p[ARJ_FILE_TYPE_AT] == ARJ_TYPE_COMMENT && arj_header_size_at(p, rem) < ARJ_MAX_HEADER);
}

ProbeKey arj_probe_key() { return probe_key_opens_with<arj_header_mark, 0>(); }

FileProbeAnswer arj_sfx_detect(host_file_t* f, host_ctx_t* ctx) {
    HostBuf buf(ctx);
    if (!buf.alloc(ARJ_SFX_SPAN, true)) return FileProbeAnswer::CouldNotTell;
    uint8_t* b = buf.data();
    uint64_t got = arc_read_at(f, 0, b, ARJ_SFX_SPAN, ctx);
    uint8_t header[ARJ_MAX_HEADER];
    for (uint64_t i = 0; i + 2 < got; ++i) {
        if (!arj_header_mark_at(b + i, got - i)) continue;
        const uint8_t* body;
        uint32_t h, stored;
        // With i = 100 and a size of 40, the body is bytes 104 to 143 and the CRC 144 to 147, so
        // got must be at least 148. A header reaching past the buffer is read from the file
        // instead.
        if (i + ARJ_BASIC_HEADER_AT <= got && i + ARJ_BASIC_HEADER_AT + arj_header_size_at(b + i, got - i) + 4 <= got) {
            // The whole header and its CRC are in the buffer already.
            h = arj_header_size_at(b + i, got - i);
            body = b + i + ARJ_BASIC_HEADER_AT;
            stored = h ? ByteCursor(body + h, 4).u32le() : 0;
        } else {
            // A header the end of the file cuts is no header.
            uint8_t field[ARJ_BASIC_HEADER_AT];
            if (!arc_read_exact(f, i, field, sizeof field, ctx)) continue;
            h = arj_header_size_at(field, sizeof field);
            // Checked before the read because header holds ARJ_MAX_HEADER bytes, while a u16 size
            // can say 65535.
            if (h < 1 || h > ARJ_MAX_HEADER) continue;
            if (!arc_read_exact(f, i + ARJ_BASIC_HEADER_AT, header, h, ctx)) return FileProbeAnswer::No;
            if (!arc_read_exact(f, i + ARJ_BASIC_HEADER_AT + h, field, 4, ctx)) continue;
            body = header;
            stored = ByteCursor(field, 4).u32le();
        }
        // The in-memory branch has not checked its size yet.
        if (h < 1 || h > ARJ_MAX_HEADER) continue;
        if (stored != 0 && stored == ~crc32_update(0xFFFFFFFFu, body, h)) return FileProbeAnswer::Yes;
    }
    return FileProbeAnswer::No;
}
