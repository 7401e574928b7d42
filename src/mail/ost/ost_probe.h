// The OST store's detection test, over the header PST and OST share
// (mail/pst/pst_probe.h).
#pragma once

#include <cstdint>

// The scanner's test: "!BDN", the OST client's magic "SO" and an OST's
// version at p.
int ost_probe_at(const uint8_t* p, uint64_t rem);
