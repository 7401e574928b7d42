// The Outlook store's detection tests: the header both PST and OST files
// open with ("!BDN", a CRC, the client's magic, the version), and the PST
// test the scanner runs. The scanner and the readers read them here; the OST
// test beside its reader (mail/ost/ost_probe.h) reads the same places.
#pragma once

#include <cstdint>

#include "core/probe_answer.h"

// The header's client magic (u16) and version (u16le).
inline constexpr uint32_t OUTLOOK_CLIENT_MAGIC_AT = 8;
inline constexpr uint32_t OUTLOOK_VERSION_AT = 10;
// The version an OST store is written with: 36 ('$'), its low byte all the
// scanner looks at.
inline constexpr uint8_t OUTLOOK_OST_VERSION = 36;

// "!BDN", which opens an Outlook store of either kind: 1 or 0.
int pst_signature_at(const uint8_t* p, uint64_t rem);
// The scanner's test: a store whose version is not an OST's.
ProbeAnswer pst_probe_at(const uint8_t* p, uint64_t rem);
