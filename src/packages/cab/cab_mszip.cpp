#include "module/abi.h"
#include "packages/cab/cab_codecs.h"

// MSZIP folders wait for the shared inflate codec.
int cab_mszip_setup(cab_state_t*) { return ARCERR_UNSUPPORTED_METHOD; }
int cab_mszip_block(cab_state_t*, const cab_block_t*, uint32_t) { return ARCERR_UNSUPPORTED_METHOD; }
void cab_mszip_free(mszip_state_t*, host_ctx_t*) {}
