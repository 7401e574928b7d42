// The detection driver and the type filter.
#include "core/detect.h"

#include <cstring>

#include "core/host_faults.h"
#include "core/instance.h"

namespace {

// Names with these extensions are searched for an embedded archive even when
// the caller did not ask for it.
const char* const kEmbeddedExtensions[] = {"ace", "arj", "bz2", "cab", "gz",  "jar", "lha",
                                           "lzh", "rar", "tar", "uue", "7z",  "zip"};

enum class Decision { kNone, kByExtension, kScan };

// Whether to search for an embedded archive, and with which limit.
Decision embedded_decision(const arc_instance_t* inst, const arc_open_opts_t* opts, const arc_type_filter_t* filter,
                           uint64_t* limit) {
    if (!opts || opts->version != 1 || opts->scan_present == 0) {
        *limit = ARC_EMBEDDED_DEFAULT_LIMIT;
        return Decision::kByExtension;
    }
    if (opts->scan_mode == -1) return Decision::kNone;
    if (opts->scan_mode == 1) {
        *limit = opts->scan_limit;
        return Decision::kScan;
    }
    if (!arc_filter_allows(filter, ARCTYPE_EMBEDDED)) return Decision::kNone;
    *limit = inst ? inst->embedded_limit : ARC_EMBEDDED_DEFAULT_LIMIT;
    int32_t mode = inst ? inst->embedded_mode : 0;
    if (mode == 1) return Decision::kScan;
    if (mode == 0) return Decision::kByExtension;
    return Decision::kNone;
}

}  // namespace

FilePositionKeep::FilePositionKeep(host_file_t* f, host_ctx_t* ctx)
    : f_(f), ctx_(ctx), saved_(host_ftell(f, ctx)) {}

FilePositionKeep::~FilePositionKeep() {
    if (saved_ >= 0) (void)host_fseek(f_, saved_, 0, ctx_);
}

int arc_type_mask(const arc_type_desc_t* list, arc_type_filter_t* filter) {
    if (!filter) return -1;
    if (!list) {
        // Without a list every type is allowed but the disk images.
        *filter = ARC_DEFAULT_MASK;
        return 0;
    }
    // The list is the host's: a chain that loops back must not hang us. The
    // instance's own list has one node per known type.
    uint32_t guard = 0;
    for (const arc_type_desc_t* d = list; d && guard < 1u << 20; d = d->next, ++guard) {
        arc_type_bit_t b = arc_type_bit(d->type);
        if (b.bit) filter->w[b.word] |= b.bit;
    }
    return 0;
}

bool arc_has_embedded_extension(const char* name) {
    if (!name) return false;
    const char* dot = std::strrchr(name, '.');
    if (!dot || dot == name) return false;
    size_t len = std::strlen(dot + 1);
    if (len < 1 || len > 3) return false;
    char ext[4] = {};
    for (size_t i = 0; i < len; ++i) {
        char c = dot[1 + i];
        ext[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    }
    for (const char* e : kEmbeddedExtensions)
        if (std::strcmp(ext, e) == 0) return true;
    return false;
}

int arc_detect(host_ctx_t* ctx, arc_instance_t* inst, host_file_t* file, const char* name,
               const arc_type_desc_t* list, int* err, const arc_open_opts_t* opts) {
    if (!err) return 0;
    if (!ctx || !file) {
        *err = ARCERR_BAD_HANDLE;
        return 0;
    }
    arc_type_filter_t filter = {};
    (void)arc_type_mask(list, &filter);
    // A test that could not tell for want of memory may have missed its
    // type: detection ends there, with what it lacked.
    const auto could_not_tell = [err] {
        *err = ARCERR_NO_MEMORY;
        return -1;
    };
    int status = 0;
    int type = arc_detect_content(file, &filter, &status, ctx);
    if (type < 0) return could_not_tell();
    if (type != 0) return type;
    if (status == ARCERR_UNSUPPORTED_TYPE) return 0;

    uint64_t limit = 0;
    Decision d = embedded_decision(inst, opts, &filter, &limit);
    if (d == Decision::kNone) return 0;
    if (d == Decision::kByExtension && !arc_has_embedded_extension(name)) return 0;

    // A file of a type the caller excluded, or no archive at all, is not a
    // carrier of an embedded one.
    arc_type_filter_t others = {};
    for (int i = 0; i < 5; ++i) others.w[i] = ~filter.w[i];
    status = 0;
    const int other = arc_detect_content(file, &others, &status, ctx);
    if (other < 0) return could_not_tell();
    if (other != 0 || status == ARCERR_UNSUPPORTED_TYPE) return 0;

    // A whole-file hit that shows no inner start (reported as the file's
    // size) gives no member to list, so it is no embedded archive either.
    uint64_t at = 0;
    uint32_t inner = 0;
    const int rc = arc_scan_signatures(file, ctx, limit, &ARC_EMBEDDED_SCAN_MASK, &inner, &at);
    if (rc == ARCERR_NO_MEMORY) return could_not_tell();
    if (rc != ARCERR_OK || inner == 0) return 0;
    uint64_t size = 0;
    return host_fsize(file, &size, ctx) && at < size ? static_cast<int>(ARCTYPE_EMBEDDED) : 0;
}

int arc_detect_input(host_ctx_t* ctx, arc_instance_t* inst, host_file_t* file, const char* name,
                     const arc_type_desc_t* list, int* err, const arc_open_opts_t* opts) {
    if (ctx && file) host_take_input(file, ctx);
    const int type = ctx && ctx->faults ? 0 : arc_detect(ctx, inst, file, name, list, err, opts);
    if (!ctx || !ctx->faults) return type;
    if (err) *err = arc_fault_code(ctx->faults);
    return -1;
}
