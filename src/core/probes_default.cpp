// Weak "no" answers for the tests borrowed from readers (see probes.h).
#include "core/probes.h"

#include "module/abi.h"

// A weak definition gives way at link time to an ordinary one of the same symbol, with no
// duplicate-definition error, so a reader's real test replaces the body here without an edit to
// this list. C++ symbols carry the parameter types, so the two must agree in their whole parameter
// list, not just in name.
#define WEAK __attribute__((weak))

WEAK int tar_detect(const uint8_t*, uint64_t) { return 0; }
WEAK int crx_detect(const uint8_t*, uint64_t) { return 0; }
// The output pointers are left unwritten, so a caller may read them only after a nonzero answer.
WEAK int zip_find_eocd(host_file_t*, int, int64_t*, int64_t*, int64_t*, int64_t*, int64_t, int64_t, host_ctx_t*) {
    return 0;
}
WEAK int sevenz_detect(host_file_t*, int64_t*, host_ctx_t*) { return 0; }
// The in/out offset keeps the value the caller put there.
WEAK int cab_find_signature(host_file_t*, const pe_info_t*, int64_t*, int, host_ctx_t*) { return 0; }
// Here 0 would be a marker found at the file's first byte, so "none" has to be negative; this is
// the value of RAR_SEARCH_NONE.
WEAK int64_t rar_find_sfx_marker(host_file_t*, int64_t, int64_t, host_ctx_t*) { return -1; }
WEAK int iso_detect(host_file_t*, int64_t, int64_t, host_ctx_t*) { return 0; }
WEAK int chm_detect(host_file_t*, int64_t, host_ctx_t*) { return 0; }
WEAK int msi_detect(host_file_t*, int64_t, int64_t, host_ctx_t*) { return 0; }

WEAK int nsis_detect(host_file_t*, int64_t, host_ctx_t*) { return 0; }
WEAK int pyi_detect(host_file_t*, host_ctx_t*, uint64_t*, uint64_t*) { return 0; }
WEAK int inno_detect(host_file_t*, const pe_info_t*, host_ctx_t*) { return 0; }
WEAK int au3_detect(host_file_t*, const pe_info_t*, host_ctx_t*) { return 0; }
WEAK int au3_detect_ahk(host_file_t*, const pe_info_t*, host_ctx_t*) { return 0; }
WEAK int sim_detect(host_file_t*, const pe_info_t*, host_ctx_t*) { return 0; }
WEAK int wzsfx_detect(const pe_info_t*, host_file_t*, host_ctx_t*) { return 0; }

// No resource reader yet: opening answers "not a program file" (8).
WEAK int peres_open(peres_walker_t** out, const pe_info_t*, host_file_t*, host_ctx_t*) {
    if (out) *out = nullptr;
    return ARCERR_BAD_HEADER;
}
WEAK int peres_next_entry(peres_walker_t*, arc_member_t*, int, host_file_t*, host_ctx_t*) { return 0; }
// The walker is not touched, so closing a null one does no harm here.
WEAK int peres_close(peres_walker_t*, host_ctx_t*) { return 0; }
// An error code instead of the 0 used by the tests: nothing is written to out, and the caller has
// to learn that the member was not extracted.
WEAK int peres_extract(arc_handle_t*, arc_member_t*, host_file_t*) { return ARCERR_UNSUPPORTED_TYPE; }
WEAK int wzsfx_next_entry(arc_status_t*, host_file_t*, arc_member_t*, host_ctx_t*) { return 0; }
// Nothing is released because no body in this list allocates an iterator.
WEAK void wzsfx_iter_free(void*, host_ctx_t*) {}
WEAK int wzsfx_extract(arc_handle_t*, arc_member_t*, host_file_t*) { return ARCERR_UNSUPPORTED_TYPE; }

WEAK int mbox_is_from_line(const uint8_t*, uint64_t) { return 0; }
WEAK uint64_t mbox_detect_html(const uint8_t*, uint64_t) { return 0; }
WEAK int mime_detect_header(host_file_t*, host_ctx_t*) { return 0; }
WEAK int mime_is_base64_text(const uint8_t*, uint32_t, int) { return 0; }
WEAK int squid_detect(const uint8_t*, uint32_t) { return 0; }
WEAK int uue_is_valid_block(const uint8_t*, uint64_t) { return 0; }

WEAK int pgp_detect(const uint8_t*, uint64_t, int64_t) { return 0; }
// The answer is a mailbox type, not a flag; 0 stands for no type, whatever the filter allows.
WEAK int mbox_detect(const uint8_t*, uint64_t, const arc_type_filter_t*) { return 0; }
WEAK int pegasus_detect(const uint8_t*, uint64_t, host_file_t*, int64_t, int64_t, host_ctx_t*) { return 0; }
WEAK int mime_detect(const uint8_t*, uint64_t, host_file_t*, int64_t, host_ctx_t*) { return 0; }
WEAK int uue_detect(const uint8_t*, uint64_t) { return 0; }
WEAK int binhex_detect(const uint8_t*, uint64_t) { return 0; }
WEAK int macbin_detect(const uint8_t*, uint64_t, int64_t) { return 0; }
// Of the three answers 0 is the one that settles nothing, so the later tests still get their turn.
WEAK int xdp_detect(const uint8_t*, uint64_t) { return 0; }
WEAK int officexml_detect(const uint8_t*, uint64_t) { return 0; }
