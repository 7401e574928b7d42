// The "_winzip_" section reader: its qualification test, and the operations
// the frame borrows for type 2204 and the section pass of the member
// dispatcher (core/carriers.h declares them for it).
#pragma once

#include <cstdint>

#include "core/handle.h"
#include "util/pe_image.h"

// 1 when the section is a "_winzip_" section that carries a ZIP (the rules
// wzsfx_probe.h names).
[[nodiscard]] int wzsfx_section_has_zip(const pe_section_t* s, const pe_info_t* pe, host_file_t* f, host_ctx_t* ctx);
// The section walker: its iterator lives in the status record and starts
// over when the file position is 0; the file is file_size bytes when
// size_known (the host told it).
int wzsfx_next_entry(arc_status_t* status, host_file_t* f, uint64_t file_size, bool size_known, arc_member_t* m,
                     host_ctx_t* ctx);
void wzsfx_iter_free(void* iter, host_ctx_t* ctx);
int wzsfx_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out);
