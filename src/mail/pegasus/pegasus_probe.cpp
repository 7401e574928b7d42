// The scanner's Pegasus test (pegasus_probe.h). Whether the bytes are a
// header block is the MIME test's to say (mime_detect); this test says where
// the block must start and how the file must end.
#include "mail/pegasus/pegasus_probe.h"

#include "core/input.h"
#include "mail/mime/mime_headers.h"
#include "mail/mime/mime_probe.h"

namespace {

constexpr uint64_t kNameLen = PEGASUS_NAME_LEN;
constexpr uint8_t kEndMark = PEGASUS_END_MARK;
// The longest of the names a message starts with, less one.
constexpr uint64_t kNameTail = 13;
// What the header's place and name are judged by: the folder header and the
// longest name behind it.
constexpr uint64_t kHeadSpan = PEGASUS_FOLDER_HEADER + kNameTail + 1;

bool is_control(uint8_t c) { return (c >= 1 && c <= 31) || c == 127; }

// A Pegasus mailbox ends in the end mark, perhaps followed by one line break.
bool ends_in_end_mark(host_file_t* f, uint64_t size, host_ctx_t* ctx) {
    uint8_t t[2];
    if (size < 2 || !arc_read_exact(f, size - 2, t, sizeof t, ctx)) return false;
    return t[0] == kEndMark || ((t[0] == '\r' || t[0] == '\n') && t[1] == kEndMark);
}

}  // namespace

uint64_t pegasus_header_at(const uint8_t* p, uint64_t rem) {
    if (!p) return 0;
    // A header block behind a folder header whose name is text with a zero
    // behind it; anything else must start with the end mark.
    uint64_t h = PEGASUS_FOLDER_HEADER;
    if (rem > kNameLen) {
        bool control = p[kNameLen] != 0;
        for (uint64_t i = 0; i < kNameLen && !control; ++i) control = is_control(p[i]);
        if (control) {
            if (p[0] != kEndMark) return 0;
            h = 1;
        }
    }
    if (h + kNameTail >= rem) return 0;
    const uint8_t* s = p + h;
    const uint64_t n = rem - h;
    static const char* const kNames[] = {"Return-Path: ", "Received: ", "From: ", "X-Pop3-Rcpt: "};
    bool named = false;
    for (const char* name : kNames) named = named || mime_starts_nocase(s, n, name);
    if (!named) return 0;
    return h;
}

ProbeAnswer pegasus_probe_at(const uint8_t* p, uint64_t rem) { return probe_answer(pegasus_header_at(p, rem) != 0); }

FileProbeAnswer pegasus_detect(host_file_t* f, uint64_t at, uint64_t file_size, bool size_known, host_ctx_t* ctx) {
    if (!f || !ctx || !size_known || !ends_in_end_mark(f, file_size, ctx)) return FileProbeAnswer::No;
    uint8_t head[kHeadSpan];
    const uint64_t header = pegasus_header_at(head, arc_read_at(f, at, head, sizeof head, ctx));
    if (!header) return FileProbeAnswer::No;
    return mime_detect(f, at + header, ctx);
}
