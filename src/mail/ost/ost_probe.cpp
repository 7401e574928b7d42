// The OST test the scanner runs (ost_probe.h).
#include "mail/ost/ost_probe.h"

#include <cstring>

#include "mail/pst/pst_probe.h"

// Answers whether the bytes at p begin an offline store, asking for more until the version byte,
// the last one tested, lies within rem.
const uint8_t ost_client_magic[OST_CLIENT_MAGIC_LEN] = {'S', 'O'};

ProbeAnswer ost_probe_at(const uint8_t* p, uint64_t rem) {
    if (rem <= OUTLOOK_VERSION_AT) return ProbeAnswer::NeedMore;
    return probe_answer(pst_signature_at(p, rem) &&
                        std::memcmp(p + OUTLOOK_CLIENT_MAGIC_AT, ost_client_magic, OST_CLIENT_MAGIC_LEN) == 0 &&
                        p[OUTLOOK_VERSION_AT] == OUTLOOK_OST_VERSION);
}
