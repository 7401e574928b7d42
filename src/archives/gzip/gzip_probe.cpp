// gzip's detection tests (gzip_probe.h).
#include "archives/gzip/gzip_probe.h"

#include <cstring>

const uint8_t gzip_signature[2] = {0x1F, 0x8B};

int gzip_signature_at(const uint8_t* p, uint64_t rem) {
    // The length test comes first, keeping memcmp within rem; one byte of input is simply 0.
    return rem >= sizeof gzip_signature && std::memcmp(p, gzip_signature, sizeof gzip_signature) == 0;
}

ProbeAnswer gzip_probe_at(const uint8_t* p, uint64_t rem) {
    const ProbeAnswer signature = probe_bytes(p, rem, 0, gzip_signature, sizeof gzip_signature);
    if (signature != ProbeAnswer::Yes) return signature;
    // With rem 2 the magic fits but the method byte at offset 2 is still out of reach; rem 3
    // decides.
    if (rem <= GZIP_METHOD_AT) return ProbeAnswer::NeedMore;
    return probe_answer(p[GZIP_METHOD_AT] == GZIP_METHOD_DEFLATE);
}

ProbeKey gzip_probe_key() { return probe_key_opens_with<gzip_signature, 0>(); }
