// Until the program image reader is linked in, no file has an overlay: a
// self-extractor's cabinet is then found only right behind a short stub.
#include <cstdint>

#include "host/host_ctx.h"

__attribute__((weak)) int64_t pe_overlay_offset(host_file_t*, host_ctx_t*) { return 0; }
