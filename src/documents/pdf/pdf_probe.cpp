// The scanner's whole-file PDF test (pdf_probe.h).
#include "documents/pdf/pdf_probe.h"

#include <cstddef>

#include "core/input.h"

namespace {

constexpr uint64_t kHeadSpan = PDF_HEADER_SPAN;
constexpr uint64_t kTailSpan = PDF_TRAILER_SPAN;

bool equal_fold(const uint8_t* p, const char* word, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = p[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c + 32);
        if (c != static_cast<uint8_t>(word[i])) return false;
    }
    return true;
}

// Two of "startxref", "trailer" (at a line start) and "%%EOF" in the last 64
// bytes, each counted once.
bool has_trailer(const uint8_t* t) {
    struct Keyword {
        const char* text;
        size_t len;
        uint64_t last;  // the last offset it may start at
    };
    const Keyword kw[] = {{"startxref", 9, 54}, {"trailer", 7, 56}, {"%%eof", 5, 58}};
    bool seen[3] = {};
    int count = 0;
    for (uint64_t off = 0; off < kTailSpan; ++off) {
        for (int k = 0; k < 3; ++k) {
            if (seen[k] || off > kw[k].last) continue;
            if (k == 1 && off != 0 && t[off - 1] != '\n' && t[off - 1] != '\r') continue;
            if (!equal_fold(t + off, kw[k].text, kw[k].len)) continue;
            seen[k] = true;
            ++count;
            break;
        }
    }
    return count >= 2;
}

}  // namespace

FileProbeAnswer pdf_detect(host_file_t* f, uint64_t size, host_ctx_t* ctx) {
    if (size < kTailSpan) return FileProbeAnswer::No;
    uint8_t head[kHeadSpan];
    const uint64_t want = size < kHeadSpan ? size : kHeadSpan;
    const uint64_t got = arc_read_at(f, 0, head, want, ctx);
    // A header counts in a file that holds more than the trailer's span.
    if (got > kTailSpan)
        for (uint64_t off = 0; off + PDF_SIGNATURE_LEN <= got; ++off)
            if (pdf_signature_at(head + off, PDF_SIGNATURE_LEN)) return FileProbeAnswer::Yes;
    if (size <= kTailSpan) return FileProbeAnswer::No;
    uint8_t tail[kTailSpan];
    return file_probe_answer(arc_read_exact(f, size - kTailSpan, tail, sizeof tail, ctx) && has_trailer(tail));
}
