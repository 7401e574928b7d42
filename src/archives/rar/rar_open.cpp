// Finding a RAR archive's start: at the file's start, in its first 32 bytes,
// or behind a self-extractor's program, where the extractor's own resources
// (a "***messages***" text block, ASCII or UTF-16LE) stand shortly before
// the archive.
#include <cstring>

#include "archives/rar/rar.h"
#include "core/input.h"
#include "abi.h"
#include "util/pe_image.h"

// Locates the marker block that starts a RAR archive and prepares the reader's state from the main
// header behind it. rar_open looks near the file's start, or, when the file opens as a program,
// behind its image through rar_find_sfx_marker; both routes end in rar_find_signature, which
// settles the exact offset. The probe functions apply the same marker tests without touching
// reader state. Once rar_open succeeds, next_header, archive_size and header_buffer are set, and
// the member walk depends on them.
const uint8_t rar_marker[6] = {'R', 'a', 'r', '!', 0x1A, 0x07};

namespace {

// A 1.5-4.x marker with its second byte altered, followed by a main header
// of zero flags and reserved fields.
constexpr uint32_t kAlteredLen = 20;

// Byte 1 is not compared, so the zeros required at bytes 14 to 19 narrow what would otherwise be a
// looser match than rar_marker_at's.
bool altered_marker_at(const uint8_t* p, uint64_t left) {
    if (left < kAlteredLen || p[0] != rar_marker[0] || std::memcmp(p + 2, rar_marker + 2, 4) != 0 || p[6] != 0)
        return false;
    for (uint32_t i = 14; i < kAlteredLen; ++i)
        if (p[i] != 0) return false;
    return true;
}

constexpr char kMarker[] = "***messages***";
constexpr uint32_t kMarkerLen = 14;
constexpr uint32_t kWideMarkerLen = 2 + 2 * kMarkerLen;  // byte-order mark and 14 units
constexpr uint32_t kMarkerScan = 1024;
constexpr uint64_t kWideLow = 0x10001;
constexpr uint64_t kWideHigh = 0xC0000;
constexpr uint64_t kWideMinLength = 10241;
constexpr uint32_t kSigWindowAscii = 5120;
constexpr uint32_t kSigWindowWide = 10240;
// Where known self-extractor builds keep the marker, from the overlay's start.
constexpr uint64_t kMarkerOffsets[] = {1008, 1012, 1776, 3140, 3316, 3436, 3572, 3828};


// 1 ASCII marker, 2 UTF-16LE marker, 0 none, at p (left bytes).
int marker_at(const uint8_t* p, uint64_t left) {
    // The wide form needs 30 bytes: FF FE, then 14 units whose low byte is at 2 + 2i and whose
    // high byte, at 3 + 2i, is zero.
    if (left >= kWideMarkerLen && p[0] == 0xFF && p[1] == 0xFE) {
        bool same = true;
        for (uint32_t i = 0; i < kMarkerLen && same; ++i)
            same = p[2 + 2 * i] == static_cast<uint8_t>(kMarker[i]) && p[3 + 2 * i] == 0;
        if (same) return 2;
    }
    if (left >= kMarkerLen && p[0] == '*' && std::memcmp(p, kMarker, kMarkerLen) == 0) return 1;
    return 0;
}

}  // namespace

int rar_marker_at(const uint8_t* p, uint64_t rem) {
    if (rem < RAR_MARKER_V4_LEN || std::memcmp(p, rar_marker, sizeof rar_marker) != 0) return 0;
    if (p[6] == 0) return 4;
    return rem >= RAR_MARKER_V5_LEN && p[6] == 1 && p[7] == 0 ? 5 : 0;
}

// Unlike rar_marker_at, this tells a short buffer from a mismatch. Seven bytes ending in 01 answer
// NeedMore because the eighth decides; seven ending in 02 answer No at once.
ProbeAnswer rar_probe_at(const uint8_t* p, uint64_t rem) {
    const ProbeAnswer lead = probe_bytes(p, rem, 0, rar_marker, sizeof rar_marker);
    if (lead != ProbeAnswer::Yes) return lead;
    if (rem < RAR_MARKER_V4_LEN) return ProbeAnswer::NeedMore;
    if (p[RAR_MARKER_V4_LEN - 1] == 0) return ProbeAnswer::Yes;
    if (rem < RAR_MARKER_V5_LEN) return p[RAR_MARKER_V4_LEN - 1] == 1 ? ProbeAnswer::NeedMore : ProbeAnswer::No;
    return probe_answer(rar_marker_at(p, rem) == 5);
}

ProbeKey rar_probe_key() { return probe_key_opens_with<rar_marker, 0>(); }

int rar_find_signature(host_file_t* f, uint64_t start, uint32_t window, uint64_t* at, host_ctx_t* ctx) {
    if (!f || !ctx || !at) return ARCERR_BAD_HANDLE;
    auto* buf = static_cast<uint8_t*>(host_malloc(window ? window : 1, ctx));
    if (!buf) return ARCERR_NO_MEMORY;
    uint64_t got = arc_read_at(f, start, buf, window, ctx);
    // A count above the request is taken as nothing read, so the loop stays inside the buffer.
    if (got > window) got = 0;
    int found = ARCERR_NO_FILES;
    if (got >= RAR_SIG_WINDOW) {
        // The lowest matching offset wins, since the loop stops at the first hit. Each test gets
        // got - p as its limit, so a marker cut off by the window's end is not matched.
        for (uint64_t p = 0; p < got && found != ARCERR_OK; ++p)
            if (rar_marker_at(buf + p, got - p) || altered_marker_at(buf + p, got - p)) {
                *at = start + p;
                found = ARCERR_OK;
            }
    }
    host_free(buf, ctx);
    return found;
}

int rar_find_sfx_marker(host_file_t* f, uint64_t offset, uint64_t len, uint64_t* found, host_ctx_t* ctx) {
    if (len < RAR_SIG_WINDOW) return ARCERR_NO_FILES;
    if (!f || !ctx || !found) return ARCERR_BAD_HANDLE;
    // An overlay at 0x20000 with 10241 bytes behind it is wide: every offset of the block read is
    // tried. One at 0x8000 is not, and only its first byte can start the text marker.
    const bool wide = offset >= kWideLow && offset < kWideHigh && len >= kWideMinLength;
    auto* buf = static_cast<uint8_t*>(host_malloc(kMarkerScan, ctx));
    if (!buf) return ARCERR_NO_MEMORY;
    uint64_t got = arc_read_at(f, offset, buf, kMarkerScan, ctx);
    if (got > kMarkerScan) got = 0;
    uint64_t at = 0;
    int kind = 0;
    const uint64_t scan = wide ? got : (got ? 1 : 0);
    for (uint64_t p = 0; p < scan && !kind; ++p) {
        kind = marker_at(buf + p, got - p);
        if (kind) at = offset + p;
    }
    if (!kind && wide) {
        for (uint64_t off : kMarkerOffsets) {
            // Stopping here relies on kMarkerOffsets being in ascending order.
            if (off > len) break;
            uint64_t n = arc_read_at(f, offset + off, buf, kWideMarkerLen, ctx);
            if (n > kWideMarkerLen) n = 0;
            kind = marker_at(buf, n);
            if (kind) {
                at = offset + off;
                break;
            }
        }
    }
    host_free(buf, ctx);
    // Without a text marker the archive may still begin right at the overlay, so the short window
    // is searched there.
    if (!kind) return rar_find_signature(f, offset, RAR_SIG_WINDOW, found, ctx);
    // The window is counted from the text marker, not from the overlay's start.
    return rar_find_signature(f, at, kind == 2 ? kSigWindowWide : kSigWindowAscii, found, ctx);
}

FileProbeAnswer rar_sfx_detect(host_file_t* f, uint64_t overlay, uint64_t size, bool size_known, host_ctx_t* ctx) {
    uint64_t at = 0;
    const uint64_t behind = size_known && size > overlay ? size - overlay : 0;
    switch (rar_find_sfx_marker(f, overlay, behind, &at, ctx)) {
        case ARCERR_OK: return FileProbeAnswer::Yes;
        // Running out of memory says nothing about the file, so it must not be reported as No.
        case ARCERR_NO_MEMORY: return FileProbeAnswer::CouldNotTell;
        default: return FileProbeAnswer::No;
    }
}

int rar_open(rar_state_t* s, host_file_t* f, uint64_t size) {
    host_ctx_t* ctx = s->ctx;
    uint8_t mz[2] = {};
    (void)arc_read_at(f, 0, mz, sizeof mz, ctx);
    uint64_t start = 0;
    int found;
    if (pe_program_mark_at(mz, sizeof mz)) {
        // The size is 0 when the host could not tell it, which leaves
        // nothing behind any image to search.
        pe_info_t* image = nullptr;
        int rc = pe_parse(&image, f, size, true, ctx);
        // An image that cannot be parsed gives no overlay, so the search falls back to the file's
        // start.
        if (rc != 0 || !image) {
            found = rar_find_signature(f, 0, RAR_SIG_WINDOW, &start, ctx);
        } else {
            const uint64_t overlay = image->overlay;
            found = rar_find_sfx_marker(f, overlay, size > overlay ? size - overlay : 0, &start, ctx);
        }
        pe_free(image, ctx);
    } else {
        found = rar_find_signature(f, 0, RAR_SIG_WINDOW, &start, ctx);
    }
    if (found != ARCERR_OK) return found;
    uint8_t sig[8];
    uint64_t got = arc_read_at(f, start, sig, sizeof sig, ctx);
    if (got > sizeof sig || got < 7) return ARCERR_READ;
    // Byte 1 is skipped because rar_find_signature also accepts the altered marker; comparing it
    // would reject those archives here.
    if (sig[0] != 'R' || sig[2] != 'r' || sig[3] != '!' || sig[4] != 0x1A || sig[5] != 0x07) return ARCERR_BAD_HEADER;
    // Version 3 stands for all formats from 1.5 to 4.x; the other functions choose their header
    // layout by this value.
    s->version = sig[6] == 0 ? 3 : 5;
    uint64_t next = 0;
    int rc = s->version == 3 ? rar_read_main_header_v3(f, start, &s->main, &next, ctx)
                             : rar_read_main_header_v5(f, start, size, &s->main, &next, ctx);
    if (rc) return rc;
    // Damage in the main header does not stop the listing; rar_next_entry reports it at the end.
    s->headers_damaged = s->main.damaged;
    // A buffer left from an earlier open is kept, together with its header_room.
    if (!s->header_buffer) {
        s->header_buffer = static_cast<uint8_t*>(host_malloc(RAR_HEADER_START, ctx));
        if (!s->header_buffer) return ARCERR_NO_MEMORY;
        s->header_room = RAR_HEADER_START;
    }
    s->archive_size = size;
    s->next_header = next;
    return ARCERR_OK;
}

// Growing does not carry over the old contents and frees the old buffer, so callers must fill it
// afterwards and drop earlier pointers into it.
int rar_header_room(rar_state_t* s, uint64_t body, uint64_t size) {
    if (size <= s->header_room) return ARCERR_OK;
    if (size > RAR_HEADER_BUFFER) return ARCERR_BAD_HEADER;
    // Checking body first keeps the subtraction from wrapping, and a size the file cannot hold is
    // refused before allocating.
    if (body > s->archive_size || size > s->archive_size - body) return ARCERR_READ;
    auto* b = static_cast<uint8_t*>(host_malloc(size, s->ctx));
    // The old buffer is still in place here, so a failed allocation leaves the state usable.
    if (!b) return ARCERR_NO_MEMORY;
    host_free(s->header_buffer, s->ctx);
    s->header_buffer = b;
    s->header_room = static_cast<uint32_t>(size);
    return ARCERR_OK;
}
