// The PST test the scanner runs (pst_probe.h); the signature is beside the
// reader (pst_ndb.cpp).
#include "mail/pst/pst_probe.h"

ProbeAnswer pst_probe_at(const uint8_t* p, uint64_t rem) {
    if (rem <= OUTLOOK_VERSION_AT) return ProbeAnswer::NeedMore;
    return probe_answer(pst_signature_at(p, rem) && p[OUTLOOK_VERSION_AT] != OUTLOOK_OST_VERSION);
}
