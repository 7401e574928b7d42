// Tests the detectors borrow from format readers. Each reader defines the
// real test in its own folder; until it is linked in, the weak default in
// probes_default.cpp answers "no".
#pragma once

#include <cstdint>

#include "host/host_ctx.h"

struct pe_info_t;

// Buffer tests over the bytes shown (p, rem).
int tar_detect(const uint8_t* p, uint64_t rem);
int crx_detect(const uint8_t* p, uint64_t n);

// File tests.
// ZIP end-of-central-directory search in its single-window form: size -1 means
// "take it from the file"; lowest is the lowest offset the record may start at;
// the outputs (end-record position, central-directory offset) may be null.
int zip_find_eocd(host_file_t* f, int64_t size, int64_t lowest, int64_t* eocd_pos, int64_t* cd_offset,
                  host_ctx_t* ctx);
// 7-Zip signature at the file's current position; found_offset may be null.
int sevenz_detect(host_file_t* f, int64_t* found_offset, host_ctx_t* ctx);
// Cabinet signature: in/out offset; allow_scan lets it search forward.
int cab_find_signature(host_file_t* f, const pe_info_t* image, int64_t* offset, int allow_scan, host_ctx_t* ctx);
// RAR self-extractor marker between offset and offset+len: its offset, or -1.
int64_t rar_find_sfx_marker(host_file_t* f, int64_t offset, int64_t len, host_ctx_t* ctx);
int iso_detect(host_file_t* f, int64_t offset, int64_t size, host_ctx_t* ctx);
int chm_detect(host_file_t* f, int64_t offset, host_ctx_t* ctx);
int msi_detect(host_file_t* f, int64_t offset, int64_t size, host_ctx_t* ctx);
