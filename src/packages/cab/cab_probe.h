// The cabinet's detection tests: "MSCF", and the search for it behind a
// self-extractor's program. The scanner, the program pass, the resource
// walker and the reader all read them here (cab_header.cpp).
#pragma once

#include <cstdint>

#include "core/probe_answer.h"
#include "core/probe_key.h"
#include "host/host_ctx.h"

struct pe_info_t;

// The cabinet's four signature bytes, also for a reader that gives them back
// to a cabinet stored without them.
extern const uint8_t cab_signature[4];
// "MSCF" at p: 1 or 0.
int cab_signature_at(const uint8_t* p, uint64_t rem);
// The scanner's test, and the program pass's of a program it could not
// parse: "MSCF" at p.
ProbeAnswer cab_probe_at(const uint8_t* p, uint64_t rem);
// The scanner's key: the signature's first bytes.
ProbeKey cab_probe_key();
// "MSCF" at *offset, behind a u32 length there, or (allow_scan) anywhere in
// the 4 KiB from *offset: 1 with *offset moved to it, else 0.
int cab_find_signature(host_file_t* f, const pe_info_t* image, uint64_t* offset, int allow_scan, host_ctx_t* ctx);
// The program pass's test: a cabinet behind the program image whose overlay
// starts at `overlay`, searched for when the program's first bytes (head, n
// of them) carry the marks of the stub that allows it.
FileProbeAnswer cab_sfx_detect(host_file_t* f, const pe_info_t* image, const uint8_t* head, uint64_t n,
                               uint64_t overlay, host_ctx_t* ctx);
