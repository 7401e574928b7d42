// Inno Setup's detection tests: a disk slice's signature, the old loader's
// reference at 0x30 of the program (inno_loader_ref.h reads it), the setup
// data's name, and the program pass's tests. The content detector, the
// program pass and the reader all read them here.
#pragma once

#include <cstdint>

#include "host/host_ctx.h"

struct pe_info_t;

// A disk slice's "idska32" and 1A, the old loader's "Inno" (at 0x30 of the
// program), and the setup data's "Inno Setup Setup Data": 1 or 0.
int inno_slice_signature_at(const uint8_t* p, uint64_t rem);
int inno_loader_mark_at(const uint8_t* p, uint64_t rem);
int inno_setup_data_at(const uint8_t* p, uint64_t rem);
// The loader table named in the program's resources: 1 or 0 (3 for a missing
// argument).
int inno_detect(host_file_t* f, const pe_info_t* image, host_ctx_t* ctx);
// The program pass's tests. inno_loader_probe: the old loader's reference
// whole and sound in the program's first n bytes (head). inno_setup_probe:
// setup data (or its compressed block) opening the overlay of the image,
// and the loader table in its resources. 1 or 0.
int inno_loader_probe(const uint8_t* head, uint64_t n);
int inno_setup_probe(host_file_t* f, const pe_info_t* image, uint64_t overlay, host_ctx_t* ctx);
