#include "host/host_ctx.h"

#include <cstring>

namespace {

template <class Fn>
Fn svc_slot(const uint8_t* svc, size_t offset) {
    Fn fn;
    std::memcpy(&fn, svc + offset, sizeof fn);  // the table is packed: slots are unaligned
    return fn;
}

}  // namespace

int host_ctx_init(host_ctx_t* ctx, host_core_t* core, uint64_t handle) {
    if (!ctx || !core || !handle) return -1;
    ctx->core = core;
    ctx->handle = handle;
    ctx->io = static_cast<const host_io_t*>(core->get_interface(core, handle, HOST_IFACE_IO));
    if (!ctx->io) return -1;
    ctx->gate_iface = core->get_interface(core, handle, HOST_IFACE_GATE);
    ctx->gate_query_value = core->query(core, handle, HOST_IFACE_GATE, HOST_GATE_QUERY);
    ctx->svc = static_cast<const uint8_t*>(core->get_interface(core, handle, HOST_IFACE_SVC));
    ctx->svc_value = 0;
    ctx->file_scope = 0;
    ctx->input = nullptr;
    ctx->input_size = 0;
    ctx->input_size_known = false;
    ctx->faults = 0;
    if (ctx->svc) {
        ctx->svc_value = svc_slot<host_svc_getter_fn>(ctx->svc, HOST_SVC_VALUE_OFFSET)(core, handle);
        ctx->file_scope = svc_slot<host_svc_getter_fn>(ctx->svc, HOST_SVC_FILE_SCOPE_OFFSET)(core, handle);
    }
    return 0;
}

host_file_t* host_fopen(const char* path, const char* /*mode*/, host_ctx_t* ctx) {
    if (!ctx || !ctx->io) return nullptr;
    host_file_t* f = nullptr;
    if (ctx->io->open(ctx->core, ctx->handle, &f, path, 0, ctx->file_scope) != 0) return nullptr;
    return f;
}

int host_fclose(host_file_t* f, host_ctx_t* ctx) {
    if (!ctx || !ctx->io) return -1;
    return ctx->io->close(ctx->core, ctx->handle, f) == 0 ? 0 : -1;
}

uint64_t host_fread(void* buf, uint64_t size, uint64_t count, host_file_t* f, host_ctx_t* ctx) {
    if (!buf || !size || !f || !ctx || !ctx->io) return 0;
    if (count > UINT64_MAX / size) return 0;
    uint64_t got = 0;
    ctx->io->read(ctx->core, ctx->handle, f, buf, size * count, &got);
    return got / size;
}

uint64_t host_fwrite(const void* buf, uint64_t size, uint64_t count, host_file_t* f, host_ctx_t* ctx) {
    if (!buf || !size || !f || !ctx || !ctx->io) return 0;
    if (count > UINT64_MAX / size) return 0;
    uint64_t put = 0;
    ctx->io->write(ctx->core, ctx->handle, f, buf, size * count, &put);
    if (put < size * count) ctx->faults |= HOST_FAULT_WRITE;
    return put / size;
}

int64_t host_ftell(host_file_t* f, host_ctx_t* ctx) {
    int64_t pos = 0;
    const int st = host_tell(f, &pos, ctx);
    return st != 0 ? static_cast<int64_t>(st) : pos;
}

int host_tell(host_file_t* f, int64_t* pos, host_ctx_t* ctx) {
    *pos = 0;
    if (!ctx || !ctx->io) return -1;
    const int st = ctx->io->tell(ctx->core, ctx->handle, f, pos);
    // The module never asks where it cannot be: the host failed.
    if (st != 0 && f == ctx->input) ctx->faults |= HOST_FAULT_READ;
    return st;
}

int host_fseek(host_file_t* f, int64_t off, int whence, host_ctx_t* ctx) {
    if (!ctx || !ctx->io) return -1;
    const int st = ctx->io->seek(ctx->core, ctx->handle, f, off, whence);
    // The module seeks the input to a position from its start (past its end
    // too, which a host takes as lseek does) or to its end: a refusal is
    // the host's failure, which no reader may take for the end of the file.
    if (st != 0 && f == ctx->input) ctx->faults |= HOST_FAULT_READ;
    return st;
}

int host_rewind(host_file_t* f, host_ctx_t* ctx) { return host_fseek(f, 0, 0, ctx); }

uint64_t arc_read_at(host_file_t* f, uint64_t pos, void* buf, uint64_t n, host_ctx_t* ctx) {
    if (pos > uint64_t(INT64_MAX) || host_fseek(f, int64_t(pos), 0, ctx) != 0) return 0;
    uint64_t got = host_fread(buf, 1, n, f, ctx);
    if (got > n) got = 0;  // a host that breaks the contract read nothing usable
    host_note_read(f, pos, n, got, ctx);
    return got;
}

bool arc_read_fell_short(const host_file_t* f, uint64_t pos, uint64_t n, uint64_t got, const host_ctx_t* ctx) {
    // Short of what the input holds from pos: the read failed, whatever the
    // host says. (Short at the end is the end.)
    return got < n && f == ctx->input && ctx->input_size_known && pos < ctx->input_size &&
           got < ctx->input_size - pos;
}

void host_note_read(host_file_t* f, uint64_t pos, uint64_t n, uint64_t got, host_ctx_t* ctx) {
    if (arc_read_fell_short(f, pos, n, got, ctx)) ctx->faults |= HOST_FAULT_READ;
}

bool arc_read_exact(host_file_t* f, uint64_t pos, void* buf, uint64_t n, host_ctx_t* ctx) {
    return pos <= uint64_t(INT64_MAX) && arc_read_at(f, pos, buf, n, ctx) == n;
}

uint64_t arc_read_on(host_file_t* f, uint64_t* pos, void* buf, uint64_t n, host_ctx_t* ctx) {
    const uint64_t got = arc_read_at(f, *pos, buf, n, ctx);
    *pos += got;
    return got;
}

bool host_fsize(host_file_t* f, uint64_t* size, host_ctx_t* ctx) {
    *size = 0;
    int64_t here = 0, end = 0;
    if (host_tell(f, &here, ctx) != 0) return false;
    // A tell or seek that failed gives no size: never a status read as one.
    const bool told = host_fseek(f, 0, 2, ctx) == 0 && host_tell(f, &end, ctx) == 0 && end >= 0;
    host_fseek(f, here, 0, ctx);
    if (told) *size = static_cast<uint64_t>(end);
    return told;
}

bool host_take_input(host_file_t* f, host_ctx_t* ctx) {
    ctx->input = f;
    ctx->input_size_known = host_fsize(f, &ctx->input_size, ctx);
    // Without the size a short read cannot be told from the file's end.
    if (!ctx->input_size_known) ctx->faults |= HOST_FAULT_READ;
    return ctx->input_size_known;
}

// The module never creates directories: the host's open for writing decides.
int host_mkdir(const char*, host_ctx_t*) { return -1; }

void* host_malloc(uint64_t n, host_ctx_t* ctx) {
    if (!n || !ctx || !ctx->io) return nullptr;
    void* p = ctx->io->alloc(ctx->core, ctx->handle, n);
    if (!p) ctx->faults |= HOST_FAULT_MEMORY;
    return p;
}

void* host_calloc(uint64_t count, uint64_t size, host_ctx_t* ctx) {
    if (!count || !size || !ctx || !ctx->io) return nullptr;
    if (count > UINT64_MAX / size) return nullptr;
    void* p = ctx->io->alloc_zero(ctx->core, ctx->handle, count * size);
    if (!p) ctx->faults |= HOST_FAULT_MEMORY;
    return p;
}

void host_free(void* p, host_ctx_t* ctx) {
    if (!ctx || !ctx->io) return;
    ctx->io->free(ctx->core, ctx->handle, p);
}

void* host_realloc(void* p, uint64_t new_size, uint64_t old_size, host_ctx_t* ctx) {
    if (!ctx) return nullptr;
    if (new_size == 0) {
        host_free(p, ctx);
        return nullptr;
    }
    if (p && new_size == old_size) return p;
    void* q = host_malloc(new_size, ctx);
    if (!q) return nullptr;
    if (p && old_size) std::memcpy(q, p, old_size < new_size ? old_size : new_size);
    if (p) host_free(p, ctx);
    return q;
}

char* host_strdup(const char* s, host_ctx_t* ctx) {
    if (!s || !ctx) return nullptr;
    size_t n = std::strlen(s);
    char* d = static_cast<char*>(host_calloc(n + 1, 1, ctx));
    if (d) std::memcpy(d, s, n);
    return d;
}

extern "C" void* lib_alloc(void* opaque, unsigned items, unsigned size) {
    if (!opaque) return nullptr;
    return host_calloc(items, size, static_cast<host_ctx_t*>(opaque));
}

extern "C" void lib_free(void* opaque, void* address) {
    if (!opaque || !address) return;
    host_free(address, static_cast<host_ctx_t*>(opaque));
}
