// The PST test the scanner runs (pst_probe.h); the signature is beside the
// reader (pst_ndb.cpp).
#include "mail/pst/pst_probe.h"

int pst_probe_at(const uint8_t* p, uint64_t rem) {
    return rem > OUTLOOK_VERSION_AT && pst_signature_at(p, rem) && p[OUTLOOK_VERSION_AT] != OUTLOOK_OST_VERSION;
}
