// The table of 24 operations the host drives the module through. Each entry
// checks its arguments, builds a host context from the core record where it
// gets one, and hands over to the part that does the work.
#include <cstring>

#include "core/detect.h"
#include "core/errors.h"
#include "core/handle.h"
#include "core/instance.h"
#include "core/stream.h"
#include "host/host_ctx.h"
#include "abi.h"

namespace {

// Builds ctx for a call that received the host's core record; false when the
// host offers no file interface.
bool make_ctx(host_ctx_t* ctx, host_core_t* core, uint64_t handle) {
    // Callers pass an uninitialised local, so it is cleared first: a field that host_ctx_init does
    // not set then reads as zero and not as stack garbage.
    std::memset(ctx, 0, sizeof *ctx);
    // host_ctx_init answers 0 for success, so the comparison turns that into true for the callers'
    // tests.
    return host_ctx_init(ctx, core, handle) == 0;
}

// err is the only way to report a reason, so without it the call stops before doing any work. Like
// the other entries this is noexcept: an exception thrown below would end the process, not unwind
// into the host.
arc_instance_t* module_create(host_core_t* core, uint64_t handle, int* err, const arc_instance_opts_t* opts) noexcept {
    if (!err) return nullptr;
    host_ctx_t ctx;
    // The order matters: make_ctx runs only once core and handle are known to be non-null. All
    // three refusals give the same code.
    if (!core || !handle || !make_ctx(&ctx, core, handle)) {
        *err = ARCERR_BAD_HANDLE;
        return nullptr;
    }
    return arc_instance_create(&ctx, err, opts);
}

int module_destroy(arc_instance_t* inst) noexcept {
    if (!inst) return ARCERR_BAD_HANDLE;
    host_ctx_t ctx = inst->ctx;  // the instance's own context goes with it
    return arc_instance_free(&ctx, inst);
}

int module_get_types(arc_instance_t* inst, arc_type_desc_t** out) noexcept {
    if (!inst || !out) return ARCERR_BAD_HANDLE;
    return arc_get_types(inst, out);
}

int module_add_type(arc_instance_t* inst, const arc_type_desc_t* desc, arc_type_desc_t** head) noexcept {
    // *head is read here, before anything is appended, so the caller must have set it. A list the
    // instance owns is refused, which keeps this entry from changing the instance's own types.
    if (!inst || !desc || !head || arc_instance_owns_list(inst, *head)) return ARCERR_BAD_HANDLE;
    switch (arc_type_list_append(&inst->ctx, desc, head)) {
        case TYPE_LIST_OK: return ARCERR_OK;
        case TYPE_LIST_NO_MEMORY: return ARCERR_NO_MEMORY;
        case TYPE_LIST_BAD_ARGS: return ARCERR_BAD_HANDLE;
    }
    return ARCERR_BAD_HANDLE;  // a value outside the enum
}

void module_free_types(arc_instance_t* inst, arc_type_desc_t** head) noexcept {
    // The same ownership test as in module_add_type: freeing the instance's own list would leave
    // it with dangling types. With no return value, a refusal is silent.
    if (!inst || !head || arc_instance_owns_list(inst, *head)) return;
    arc_type_list_free(&inst->ctx, head);
}

// Answers the detected type, or -1 with the reason in *err when the arguments are refused or the
// file can't be opened. The file lives only within this call.
int module_detect_path(arc_instance_t* inst, host_core_t* core, uint64_t handle, const char* path,
                   const arc_type_desc_t* filter, int* err, const arc_open_opts_t* opts) noexcept {
    if (!err) return -1;
    host_ctx_t ctx;
    if (!inst || !core || !handle || !make_ctx(&ctx, core, handle) || !path) {
        *err = ARCERR_BAD_HANDLE;
        return -1;
    }
    host_file_t* f = host_fopen(path, "rb", &ctx);
    if (!f) {
        *err = ARCERR_OPEN;
        return -1;
    }
    // The answer is held in a local so that the file is closed whatever detection found. The
    // result of the close does not alter it.
    int type = arc_detect_input(&ctx, inst, f, path, filter, err, opts);
    host_fclose(f, &ctx);
    return type;
}

// The caller opened the file and keeps it: unlike module_detect_path, nothing is closed here.
int module_detect_file(arc_instance_t* inst, host_core_t* core, uint64_t handle, host_file_t* file, const char* name,
                   const arc_type_desc_t* filter, int* err, const arc_open_opts_t* opts) noexcept {
    if (!err) return -1;
    host_ctx_t ctx;
    if (!inst || !core || !handle || !make_ctx(&ctx, core, handle)) {
        *err = ARCERR_BAD_HANDLE;
        return -1;
    }
    return arc_detect_input(&ctx, inst, file, name, filter, err, opts);
}

arc_handle_t* module_open_path(arc_instance_t* inst, host_core_t* core, uint64_t handle, const char* path,
                           const arc_type_desc_t* filter, int* err, uint32_t* type,
                           const arc_open_opts_t* opts) noexcept {
    if (!err) return nullptr;
    host_ctx_t ctx;
    if (!inst || !core || !handle || !make_ctx(&ctx, core, handle) || !path) {
        *err = ARCERR_BAD_HANDLE;
        return nullptr;
    }
    host_file_t* f = host_fopen(path, "rb", &ctx);
    if (!f) {
        *err = ARCERR_OPEN;
        return nullptr;
    }
    arc_handle_t* h = arc_open(&ctx, inst, f, path, filter, err, type, opts);
    // A failed arc_open leaves the file open, and no handle exists through which module_close
    // could reach it, so it is closed here.
    if (!h) {
        host_fclose(f, &ctx);
        return nullptr;
    }
    // Set only once the open has succeeded. module_close reads this flag, and without it the file
    // opened above would stay open.
    h->owns_file = 1;
    return h;
}

// The file stays the caller's: owns_file is not set here, as module_open_path does for a file it
// opened itself.
arc_handle_t* module_open_file(arc_instance_t* inst, host_core_t* core, uint64_t handle, host_file_t* file,
                           const char* name, const arc_type_desc_t* filter, int* err, uint32_t* type,
                           const arc_open_opts_t* opts) noexcept {
    if (!err) return nullptr;
    host_ctx_t ctx;
    if (!inst || !core || !handle || !make_ctx(&ctx, core, handle)) {
        *err = ARCERR_BAD_HANDLE;
        return nullptr;
    }
    return arc_open(&ctx, inst, file, name, filter, err, type, opts);
}

int module_close(arc_handle_t* h) noexcept {
    if (!h) return ARCERR_BAD_HANDLE;
    // Everything needed after arc_close is copied out first, since h must not be read once it is
    // closed.
    host_ctx_t ctx = h->ctx;
    host_file_t* f = h->file;
    bool owns = h->owns_file != 0;
    // Taken while the handle still exists; it is answered only if both closes succeed.
    const int owed = arc_take_owed(h);
    int rc = arc_close(h);
    // The file is closed after the handle, and even when arc_close failed, so an error there does
    // not leak it.
    int closed = owns ? host_fclose(f, &ctx) : 0;
    // The first failure wins: arc_close's code, then the file's, then the owed one. With rc 0,
    // closed -1 and owed 19 the host gets ARCERR_BAD_HANDLE and the 19 is dropped.
    if (rc != 0) return rc;
    if (closed != 0) return ARCERR_BAD_HANDLE;
    return owed;  // a count's refusal no other call answered
}

// Calls on an open archive take no core record, because the handle carries its own context in
// h->ctx.
arc_member_t* module_first_member(arc_handle_t* h, int* err) noexcept { return arc_first_member(h, err); }
arc_member_t* module_next_member(arc_handle_t* h, int* err) noexcept { return arc_next_member(h, err); }

int module_extract_to_path(arc_handle_t* h, arc_member_t* m, const char* dir, const char* name) noexcept {
    return arc_extract_to_path(h, m, dir, name);
}
int module_extract_to_file(arc_handle_t* h, arc_member_t* m, host_file_t* out) noexcept {
    return arc_extract_to_file(h, m, out);
}

uint64_t module_get_archive_size(arc_handle_t* h) noexcept { return arc_file_size(h); }
uint64_t module_get_total_size(arc_handle_t* h) noexcept { return arc_total_size(h); }
uint64_t module_get_member_count(arc_handle_t* h) noexcept { return arc_count_members(h); }

int module_get_version(uint32_t* out) noexcept {
    // In memory order on a little-endian machine the bytes are 08 06 06 12, and hex 12 is 18. A
    // null out is accepted and still answers 0.
    if (out) *out = 0x12060608u;  // 8.6.6.18, low byte first
    return 0;
}

arc_member_info_t* module_get_member_info(arc_member_t* m) noexcept { return arc_member_info(m); }
int module_get_error_text(uint32_t code, char* buf) noexcept { return arc_error_text(code, buf); }

// ctx ends with this call while the stream lives on through reset, process and close, so the
// stream must not keep its address.
strm_t* module_stream_open(arc_instance_t* inst, host_core_t* core, uint64_t handle, uint32_t method, int* err) noexcept {
    host_ctx_t ctx;
    if (!inst || !core || !handle || !make_ctx(&ctx, core, handle)) return nullptr;
    return strm_open(&ctx, inst, method, err);
}
void module_stream_close(strm_t* s) noexcept { strm_close(s); }
int module_stream_reset(strm_t* s, int* err) noexcept { return strm_reset(s, err); }
int module_stream_process(strm_t* s, strm_bufs_t* bufs, uint64_t* consumed, uint64_t* produced, int* err) noexcept {
    return strm_process(s, bufs, consumed, produced, err);
}

// Designated initialisers must follow the order in which module_api_t declares its fields, and
// each function must match its field's type, or this does not compile.
constexpr module_api_t kApi = {
    .create = module_create,
    .destroy = module_destroy,
    .get_types = module_get_types,
    .add_type = module_add_type,
    .free_types = module_free_types,
    .detect_path = module_detect_path,
    .detect_file = module_detect_file,
    .open_path = module_open_path,
    .open_file = module_open_file,
    .close = module_close,
    .first_member = module_first_member,
    .next_member = module_next_member,
    .extract_to_path = module_extract_to_path,
    .extract_to_file = module_extract_to_file,
    .get_archive_size = module_get_archive_size,
    .get_total_size = module_get_total_size,
    .get_member_count = module_get_member_count,
    .get_version = module_get_version,
    .get_member_info = module_get_member_info,
    .get_error_text = module_get_error_text,
    .stream_open = module_stream_open,
    .stream_close = module_stream_close,
    .stream_reset = module_stream_reset,
    .stream_process = module_stream_process,
};

}  // namespace

// C linkage keeps the symbol name unmangled, so the host can look it up. The table is static and
// constant: the pointer holds while the module is loaded and is not to be freed.
extern "C" const module_api_t* module_get_api(void) { return &kApi; }
