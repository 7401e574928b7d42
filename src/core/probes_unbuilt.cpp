// The "no" answers of the tests whose reader is not built yet (see probes.h).
// They are ordinary definitions: a reader that lands deletes its stubs here,
// and one that forgets fails the link with a duplicate definition instead of
// being shadowed in silence.
#include "core/probes.h"

#include "abi.h"


int nsis_detect(host_file_t*, int64_t, host_ctx_t*) { return 0; }
int pyi_detect(host_file_t*, host_ctx_t*, uint64_t*, uint64_t*) { return 0; }
int inno_detect(host_file_t*, const pe_info_t*, host_ctx_t*) { return 0; }
int au3_detect(host_file_t*, const pe_info_t*, host_ctx_t*) { return 0; }
int au3_detect_ahk(host_file_t*, const pe_info_t*, host_ctx_t*) { return 0; }
int sim_detect(host_file_t*, const pe_info_t*, host_ctx_t*) { return 0; }
int wzsfx_detect(const pe_info_t*, host_file_t*, host_ctx_t*) { return 0; }

// No resource reader yet: opening answers "not a program file" (8).
int peres_open(peres_walker_t** out, const pe_info_t*, host_file_t*, host_ctx_t*) {
    if (out) *out = nullptr;
    return ARCERR_BAD_HEADER;
}
int peres_next_entry(peres_walker_t*, arc_member_t*, int, host_file_t*, host_ctx_t*) { return 0; }
int peres_close(peres_walker_t*, host_ctx_t*) { return 0; }
int peres_extract(arc_handle_t*, arc_member_t*, host_file_t*) { return ARCERR_UNSUPPORTED_TYPE; }
int wzsfx_next_entry(arc_status_t*, host_file_t*, arc_member_t*, host_ctx_t*) { return 0; }
void wzsfx_iter_free(void*, host_ctx_t*) {}
int wzsfx_extract(arc_handle_t*, arc_member_t*, host_file_t*) { return ARCERR_UNSUPPORTED_TYPE; }


int mbox_detect(const uint8_t*, uint64_t, const arc_type_filter_t*) { return 0; }
int pegasus_detect(const uint8_t*, uint64_t, host_file_t*, int64_t, int64_t, host_ctx_t*) { return 0; }
int mime_detect(const uint8_t*, uint64_t, host_file_t*, int64_t, host_ctx_t*) { return 0; }
int xdp_detect(const uint8_t*, uint64_t) { return 0; }
int officexml_detect(const uint8_t*, uint64_t) { return 0; }
