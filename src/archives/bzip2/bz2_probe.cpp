// bzip2's detection tests (bz2_probe.h); the signature itself is beside the
// reader (bz2_format.cpp).
#include "archives/bzip2/bz2_probe.h"

ProbeAnswer bzip2_probe_at(const uint8_t* p, uint64_t rem) {
    const ProbeAnswer signature = probe_bytes(p, rem, 0, bzip2_signature, sizeof bzip2_signature);
    if (signature != ProbeAnswer::Yes) return signature;
    if (rem <= BZIP2_LEVEL_AT) return ProbeAnswer::NeedMore;
    return probe_answer(p[BZIP2_LEVEL_AT] >= '1' && p[BZIP2_LEVEL_AT] <= '9');
}

ProbeKey bzip2_probe_key() { return probe_key_opens_with<bzip2_signature, 0>(); }
