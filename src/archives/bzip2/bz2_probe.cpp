// bzip2's detection tests (bz2_probe.h); the signature itself is beside the
// reader (bz2_format.cpp).
#include "archives/bzip2/bz2_probe.h"

int bzip2_probe_at(const uint8_t* p, uint64_t rem) {
    return rem > BZIP2_LEVEL_AT && bzip2_signature_at(p, rem) && p[BZIP2_LEVEL_AT] >= '1' && p[BZIP2_LEVEL_AT] <= '9';
}

ProbeKey bzip2_probe_key() { return probe_key_opens_with<bzip2_signature, 0>(); }
