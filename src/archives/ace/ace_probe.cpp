// ACE's detection tests (ace_probe.h).
#include "archives/ace/ace_probe.h"

#include <cstring>

#include "core/input.h"
#include "util/byte_view.h"

const uint8_t ace_signature[ACE_SIGNATURE_LEN] = {'*', '*', 'A', 'C', 'E', '*', '*'};

namespace {

const uint8_t kSfxSignature[ACE_SIGNATURE_LEN] = {'*', '*', 'S', 'F', 'X', '*', '*'};
const uint8_t kSfxRecord[5] = {'!', 's', 'f', 'x', '!'};
// The record: "!sfx!", a byte, then the archive's start as a u16le.
constexpr uint32_t kSfxStartAt = 6;
constexpr uint32_t kSfxRecordRead = 8;

}  // namespace

int ace_signature_at(const uint8_t* p, uint64_t rem) {
    return rem >= sizeof ace_signature && std::memcmp(p, ace_signature, sizeof ace_signature) == 0;
}

ProbeAnswer ace_probe_at(const uint8_t* p, uint64_t rem) {
    return probe_bytes(p, rem, ACE_SIGNATURE_AT, ace_signature, sizeof ace_signature);
}

ProbeKey ace_probe_key() { return probe_key_opens_with<ace_signature, ACE_SIGNATURE_AT>(); }

int ace_sfx_signature_at(const uint8_t* p, uint64_t rem) {
    return rem >= sizeof kSfxSignature && std::memcmp(p, kSfxSignature, sizeof kSfxSignature) == 0;
}

int ace_sfx_record_at(const uint8_t* p, uint64_t rem) {
    return rem >= sizeof kSfxRecord && std::memcmp(p, kSfxRecord, sizeof kSfxRecord) == 0;
}

uint32_t ace_sfx_archive_start(const uint8_t* p, uint64_t rem) {
    ByteCursor c(p, rem);
    c.skip(kSfxStartAt);
    const uint32_t start = c.u16le();
    return c.ok() ? start : 0;
}

FileProbeAnswer ace_sfx_detect(host_file_t* f, uint64_t overlay, host_ctx_t* ctx) {
    uint8_t b[kSfxRecordRead], mark[ACE_SIGNATURE_LEN];
    if (arc_read_exact(f, overlay, b, sizeof b, ctx) && ace_sfx_record_at(b, sizeof b) &&
        arc_read_exact(f, overlay + ACE_SIGNATURE_AT + ace_sfx_archive_start(b, sizeof b), mark, sizeof mark, ctx) &&
        (ace_signature_at(mark, sizeof mark) || ace_sfx_signature_at(mark, sizeof mark)))
        return FileProbeAnswer::Yes;
    return file_probe_answer(arc_read_exact(f, overlay + ACE_SIGNATURE_AT, mark, sizeof mark, ctx) &&
                             ace_signature_at(mark, sizeof mark));
}
