// The OST store's detection test, over the header PST and OST share
// (mail/pst/pst_probe.h).
#pragma once

#include <cstdint>

#include "core/probe_answer.h"

// The client's magic an OST store carries (at OUTLOOK_CLIENT_MAGIC_AT).
inline constexpr uint32_t OST_CLIENT_MAGIC_LEN = 2;
extern const uint8_t ost_client_magic[OST_CLIENT_MAGIC_LEN];  // "SO"

// The scanner's test: "!BDN", the OST client's magic and an OST's version
// at p.
ProbeAnswer ost_probe_at(const uint8_t* p, uint64_t rem);
