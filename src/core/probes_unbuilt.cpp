// The "no" answers of the tests whose reader is not built yet (see probes.h).
// They are ordinary definitions: a reader that lands deletes its stubs here,
// and one that forgets fails the link with a duplicate definition instead of
// being shadowed in silence.
#include "core/probes.h"

#include "abi.h"

int nsis_detect(host_file_t*, int64_t, host_ctx_t*) { return 0; }
int pyi_detect(host_file_t*, host_ctx_t*, uint64_t*, uint64_t*) { return 0; }
int au3_detect(host_file_t*, const pe_info_t*, host_ctx_t*) { return 0; }
int au3_detect_ahk(host_file_t*, const pe_info_t*, host_ctx_t*) { return 0; }
int sim_detect(host_file_t*, const pe_info_t*, host_ctx_t*) { return 0; }

int mbox_is_from_line(const uint8_t*, uint64_t) { return 0; }
uint64_t mbox_detect_html(const uint8_t*, uint64_t) { return 0; }
int mime_detect_header(host_file_t*, host_ctx_t*) { return 0; }
int squid_detect(const uint8_t*, uint32_t) { return 0; }
