// Inno Setup's detection tests: a disk slice's signature, the old loader's
// reference at 0x30 of the program (inno_loader_ref.h reads it), the setup
// data's name, and the program pass's tests. The content detector, the
// program pass and the reader all read them here.
#pragma once

#include <cstdint>

#include "core/probe_answer.h"
#include "host/host_ctx.h"

struct pe_info_t;

// A disk slice opens with "idska32" and 1A; the old loader's reference with
// "Inno"; the setup data behind the image with its name, "Inno Setup Setup
// Data", or with the mark of the compressed block that holds it, "zlb" 1A.
inline constexpr uint32_t INNO_SLICE_SIGNATURE_LEN = 8;
inline constexpr uint32_t INNO_LOADER_MARK_LEN = 4;
inline constexpr uint32_t INNO_COMPRESSED_MARK_LEN = 4;
extern const uint8_t inno_slice_signature[INNO_SLICE_SIGNATURE_LEN];
extern const uint8_t inno_loader_mark[INNO_LOADER_MARK_LEN];
extern const uint8_t inno_compressed_mark[INNO_COMPRESSED_MARK_LEN];

// A disk slice's signature, the old loader's mark and the setup data's name
// at p: 1 or 0.
int inno_slice_signature_at(const uint8_t* p, uint64_t rem);
int inno_loader_mark_at(const uint8_t* p, uint64_t rem);
int inno_setup_data_at(const uint8_t* p, uint64_t rem);
// The loader table named in the program's resources: 1 or 0 (3 for a missing
// argument, -1 when the resources could not be read for want of memory).
int inno_has_resource_table(host_file_t* f, const pe_info_t* image, host_ctx_t* ctx);
// The content detector's test of a file's first bytes: a disk slice.
ProbeAnswer inno_slice_probe_at(const uint8_t* p, uint64_t rem);
// The program pass's tests. inno_loader_probe_at: the old loader's
// reference whole and sound in the program's first n bytes (head).
// inno_setup_detect: setup data (or its compressed block) opening the
// overlay of the image, and the loader table in its resources.
ProbeAnswer inno_loader_probe_at(const uint8_t* head, uint64_t n);
FileProbeAnswer inno_setup_detect(host_file_t* f, const pe_info_t* image, uint64_t overlay, host_ctx_t* ctx);
