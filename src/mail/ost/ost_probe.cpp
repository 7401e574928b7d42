// The OST test the scanner runs (ost_probe.h).
#include "mail/ost/ost_probe.h"

#include <cstring>

#include "mail/pst/pst_probe.h"

int ost_probe_at(const uint8_t* p, uint64_t rem) {
    return rem > OUTLOOK_VERSION_AT && pst_signature_at(p, rem) &&
           std::memcmp(p + OUTLOOK_CLIENT_MAGIC_AT, "SO", 2) == 0 && p[OUTLOOK_VERSION_AT] == OUTLOOK_OST_VERSION;
}
