// ZIP's detection tests that the core's tables run (zip_probe.h).
#include "archives/zip/zip_probe.h"

#include <cstring>

#include "core/input.h"
#include "util/file_search.h"
#include "util/pe_image.h"

namespace {

// Byte K of a start mark as it lies in the file: the marks are u32le values, so K = 0 is the
// lowest byte. For "PK\3\4", held as 0x04034B50, K = 0 gives 0x50 and K = 1 gives 0x4B. Answers 1
// when c equals that byte in at least one mark.
template <uint32_t K>
int zip_mark_byte(uint8_t c) {
    for (uint32_t mark : zip_start_marks)
        if ((mark >> (8 * K) & 0xFF) == c) return 1;
    return 0;
}

// A self-extractor's overlay holds a u32 before the archive's first mark.
constexpr uint64_t kOverlayMarkAt = 4;
// The start test reads the mark and the local header's method (u16le at 8).
constexpr uint64_t kStartTestLen = 10;

// Known self-extractor builds: the ends of their stubs, where a "[FP]" block
// precedes the archive, and the text their ".rdata" section carries.
constexpr uint64_t kStubEnds[] = {0xB600, 0xB800, 0xD400, 0x15C00, 0x16000, 0x17600, 0x1C000, 0x20E00, 0x25000};
constexpr char kStubBlock[] = "[FP]";
constexpr char kMessages[] = "*messages***";
constexpr uint64_t kMessagesSpan = 4096;
constexpr uint64_t kStubRead = 1024;

// The first section, in table order, that match accepts, or nullptr; a null section table counts
// as empty. The result points into pe and is valid only as long as its table.
const pe_section_t* find_section(const pe_info_t* pe, bool (*match)(const pe_section_t&)) {
    for (uint32_t i = 0; i < pe->section_count && pe->sections; ++i)
        if (match(pe->sections[i])) return &pe->sections[i];
    return nullptr;
}

}  // namespace

// Only an answer of 1 passes, so the archive extra data record, which zip_mark_at answers with 2,
// is a No here.
ProbeAnswer zip_mark_probe_at(const uint8_t* p, uint64_t rem) {
    if (rem < 4) return ProbeAnswer::NeedMore;
    return probe_answer(zip_mark_at(p, rem) == 1);
}

// The size is judged first, so a file that can't qualify never asks for more bytes. A wrong mark
// is settled with 4 bytes; only a right one waits for the 10 that reach the end of the method
// field.
ProbeAnswer zip_probe_at(const uint8_t* p, uint64_t rem, uint64_t file_size, bool size_known) {
    if (!size_known || file_size < ZIP_MIN_FILE) return ProbeAnswer::No;
    const ProbeAnswer mark = zip_mark_probe_at(p, rem);
    if (mark != ProbeAnswer::Yes) return mark;
    if (rem < kStartTestLen) return ProbeAnswer::NeedMore;
    return probe_answer(zip_start_at(p, rem));
}

ProbeKey zip_probe_key() { return {{{{0, zip_mark_byte<0>}, {1, zip_mark_byte<1>}}}, 1}; }

FileProbeAnswer zip_directory_detect(host_file_t* f, uint64_t size, uint64_t* at, host_ctx_t* ctx) {
    uint64_t eocd_pos = 0, cd_pos = 0;
    if (size < ZIP_MIN_FILE) return FileProbeAnswer::No;
    // The whole-file tests run only over a file whose size the host told.
    const int found = zip_find_eocd(f, 1, &eocd_pos, &cd_pos, nullptr, nullptr, size, true, 0, ctx);
    if (found < 0) return FileProbeAnswer::CouldNotTell;
    // A directory at offset 0 would leave no room for a local header before it.
    if (found != 1 || eocd_pos == 0 || cd_pos == 0) return FileProbeAnswer::No;
    // The file itself, unless the directory shows an archive that begins further in.
    if (!zip_inner_start(f, eocd_pos, size, at, ctx)) *at = size;
    return FileProbeAnswer::Yes;
}

FileProbeAnswer zip_trailing_detect(host_file_t* f, uint64_t size, bool size_known, uint64_t* at, host_ctx_t* ctx) {
    if (!size_known || size < ZIP_MIN_FILE) return FileProbeAnswer::No;
    const int found = zip_trailing_start(f, size, at, ctx);
    if (found < 0) return FileProbeAnswer::CouldNotTell;
    return file_probe_answer(found == 1);
}

// Reads 8 bytes and tests the last 4: an overlay at 0x1000 needs its mark at 0x1004. Unlike
// zip_mark_probe_at, this takes the archive extra data record too. A short read is a No.
FileProbeAnswer zip_sfx_overlay_detect(host_file_t* f, uint64_t overlay, host_ctx_t* ctx) {
    uint8_t b[kOverlayMarkAt + 4];
    return file_probe_answer(arc_read_exact(f, overlay, b, sizeof b, ctx) && zip_mark_at(b + kOverlayMarkAt, 4) != 0);
}

namespace {

FileProbeAnswer sfx_directory(host_file_t* f, const pe_info_t* pe, uint64_t overlay, uint64_t size, bool size_known,
                              host_ctx_t* ctx) {
    // Behind the image and behind its resources.
    uint64_t start = overlay;
    const pe_section_t* rsrc =
        find_section(pe, [](const pe_section_t& s) { return std::memcmp(s.name, ".rsrc", 5) == 0; });
    // The start only moves forward: an overlay at 0xB000 with resources ending at 0xB600 gives
    // 0xB600, while resources ending before the overlay change nothing.
    if (rsrc && pe_section_raw_end(*rsrc) > start) start = pe_section_raw_end(*rsrc);
    const int found = zip_find_eocd(f, 1, nullptr, nullptr, nullptr, nullptr, size, size_known, start, ctx);
    if (found < 0) return FileProbeAnswer::CouldNotTell;
    if (found == 1) return FileProbeAnswer::Yes;
    uint8_t b[kStubRead];
    const uint64_t m = arc_read_at(f, start, b, sizeof b, ctx);
    bool known_stub = false;
    for (uint64_t e : kStubEnds) known_stub = known_stub || e == start;
    // The block counts only when start equals a listed stub end exactly.
    if (known_stub && m > 4 && std::memcmp(b, kStubBlock, 4) == 0) {
        // Tries each offset that leaves room for a 4-byte signature; with 1024 bytes read, the
        // last is 1020.
        for (uint64_t off = 0; off + 4 <= m; ++off)
            if (zip_local_signature_at(b + off, m - off)) return FileProbeAnswer::Yes;
        return FileProbeAnswer::No;
    }
    // Any other stub needs a local header right at start and also the text in its ".rdata"
    // section.
    if (!zip_local_signature_at(b, m)) return FileProbeAnswer::No;
    const pe_section_t* rdata = find_section(pe, [](const pe_section_t& s) {
        // All eight name bytes are compared, so ".rdata2" does not match.
        return s.raw_size > kMessagesSpan && std::memcmp(s.name, ".rdata\0\0", 8) == 0;
    });
    if (!rdata) return FileProbeAnswer::No;
    uint64_t at = 0;
    return file_probe_answer(
        file_search_from(f, rdata->raw_offset, kMessages, sizeof kMessages - 1, kMessagesSpan, &at, ctx) == 1);
}

}  // namespace

FileProbeAnswer zip_sfx_directory_detect(host_file_t* f, const pe_info_t* pe, uint64_t overlay, uint64_t size,
                                         bool size_known, host_ctx_t* ctx) {
    return sfx_directory(f, pe, overlay, size, size_known, ctx);
}

// With no parsed image there is no overlay to bound the search, so the lowest offset is 0.
FileProbeAnswer zip_sfx_unparsed_detect(host_file_t* f, uint64_t size, bool size_known, host_ctx_t* ctx) {
    const int found = zip_find_eocd(f, 1, nullptr, nullptr, nullptr, nullptr, size, size_known, 0, ctx);
    return found < 0 ? FileProbeAnswer::CouldNotTell : file_probe_answer(found == 1);
}
