// Weak "no" answers for the tests borrowed from readers (see probes.h).
#include "core/probes.h"

#define WEAK __attribute__((weak))

WEAK int tar_detect(const uint8_t*, uint64_t) { return 0; }
WEAK int crx_detect(const uint8_t*, uint64_t) { return 0; }
WEAK int zip_find_eocd(host_file_t*, int64_t, int64_t, int64_t*, int64_t*, host_ctx_t*) { return 0; }
WEAK int sevenz_detect(host_file_t*, int64_t*, host_ctx_t*) { return 0; }
WEAK int cab_find_signature(host_file_t*, const pe_info_t*, int64_t*, int, host_ctx_t*) { return 0; }
WEAK int64_t rar_find_sfx_marker(host_file_t*, int64_t, int64_t, host_ctx_t*) { return -1; }
WEAK int iso_detect(host_file_t*, int64_t, int64_t, host_ctx_t*) { return 0; }
WEAK int chm_detect(host_file_t*, int64_t, host_ctx_t*) { return 0; }
WEAK int msi_detect(host_file_t*, int64_t, int64_t, host_ctx_t*) { return 0; }
