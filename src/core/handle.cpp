// Placeholder until the archive handle lands: opening answers "unsupported".
#include "core/handle.h"

#include "module/abi.h"

arc_handle_t* arc_open(host_ctx_t*, arc_instance_t*, host_file_t*, const char*, const arc_type_desc_t*, int* err,
                       uint32_t*, const arc_open_opts_t*) {
    if (err) *err = ARCERR_UNSUPPORTED_TYPE;
    return nullptr;
}
int arc_close(arc_handle_t* h) { return h ? 0 : ARCERR_BAD_HANDLE; }
arc_member_t* arc_first_member(arc_handle_t*, int* err) {
    if (err) *err = ARCERR_BAD_HANDLE;
    return nullptr;
}
arc_member_t* arc_next_member(arc_handle_t*, int* err) {
    if (err) *err = ARCERR_BAD_HANDLE;
    return nullptr;
}
arc_member_info_t* arc_member_info(arc_member_t*) { return nullptr; }
void arc_cached_members_free(arc_handle_t*) {}
uint64_t arc_file_size(arc_handle_t*) { return 0; }
uint64_t arc_total_size(arc_handle_t*) { return 0; }
uint64_t arc_count_members(arc_handle_t*) { return 0; }
int arc_read_member(arc_handle_t*, arc_member_t*, int) { return 0; }
int arc_extract_to_file(arc_handle_t*, arc_member_t*, host_file_t*) { return ARCERR_BAD_HANDLE; }
int arc_extract_to_path(arc_handle_t*, arc_member_t*, const char*, const char*) { return ARCERR_BAD_HANDLE; }
