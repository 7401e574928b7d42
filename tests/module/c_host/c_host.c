/* A host written in C from docs/host.md and the installed header alone: it
 * loads the module with dlopen, hands it its own file and memory functions
 * (stdio and malloc), lists a file and extracts every member into a
 * temporary file of its own. It prints what it found, one line a member,
 * for the suite to hold against what the test host finds:
 *
 *   c_host MODULE FILE   "type T", then "member KIND SIZE WRITTEN FNV RC NAME"
 *                        for each member, then "end ERR count N total N"
 *   c_host layout        the size of each record, as this compiler lays it out
 *
 * FNV is the 32-bit FNV-1a of the bytes written. */
#define _POSIX_C_SOURCE 200809L

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#include <ulmeck/abi.h>

/* ---- The host's interface 1: stdio files and malloc ---------------------- */

static int io_open(host_core_t* core, uint64_t handle, host_file_t** out, const char* path, int zero,
                   uint64_t file_scope) {
    (void)core, (void)handle, (void)zero, (void)file_scope;
    /* This host only reads: it never calls extract_to_path, so every open
     * is an input (the open carries no mode). */
    FILE* f = fopen(path, "rb");
    if (!f) return -1;
    *out = f;
    return 0;
}

static int io_close(host_core_t* core, uint64_t handle, host_file_t* f) {
    (void)core, (void)handle;
    return fclose((FILE*)f) == 0 ? 0 : -1;
}

static int io_read(host_core_t* core, uint64_t handle, host_file_t* f, void* buf, uint64_t n, uint64_t* got) {
    (void)core, (void)handle;
    /* fread gathers the whole count unless the file ends or fails. */
    *got = fread(buf, 1, (size_t)n, (FILE*)f);
    return ferror((FILE*)f) ? -1 : 0;
}

static int io_write(host_core_t* core, uint64_t handle, host_file_t* f, const void* buf, uint64_t n,
                    uint64_t* put) {
    (void)core, (void)handle;
    *put = fwrite(buf, 1, (size_t)n, (FILE*)f);
    return *put == n ? 0 : -1;
}

static int io_tell(host_core_t* core, uint64_t handle, host_file_t* f, int64_t* pos) {
    (void)core, (void)handle;
    off_t p = ftello((FILE*)f);
    if (p < 0) return -1;
    *pos = p;
    return 0;
}

static int io_seek(host_core_t* core, uint64_t handle, host_file_t* f, int64_t off, int whence) {
    (void)core, (void)handle;
    return fseeko((FILE*)f, (off_t)off, whence == 2 ? SEEK_END : SEEK_SET) == 0 ? 0 : -1;
}

static void* mem_alloc(host_core_t* core, uint64_t handle, uint64_t n) {
    (void)core, (void)handle;
    return malloc((size_t)n);
}

static void* mem_alloc_zero(host_core_t* core, uint64_t handle, uint64_t n) {
    (void)core, (void)handle;
    return calloc(1, (size_t)n);
}

static void mem_free(host_core_t* core, uint64_t handle, void* p) {
    (void)core, (void)handle;
    free(p);
}

static host_io_t host_io; /* filled in main: the slots it leaves null are never called */

static void* get_interface(host_core_t* core, uint64_t handle, uint32_t id) {
    (void)core, (void)handle;
    return id == HOST_IFACE_IO ? &host_io : NULL;
}

static uint64_t query(host_core_t* core, uint64_t handle, uint32_t id, uint32_t arg) {
    (void)core, (void)handle, (void)id, (void)arg;
    return 0;
}

/* ---- The listing ---------------------------------------------------------- */

static uint32_t fnv1a(uint32_t h, const unsigned char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

/* The member's bytes, as extract_to_file wrote them into a file of the host's. */
static int extract(const module_api_t* api, arc_handle_t* h, arc_member_t* m, uint64_t* written, uint32_t* sum) {
    FILE* out = tmpfile();
    if (!out) return -1;
    int rc = api->extract_to_file(h, m, out);
    *written = 0;
    *sum = 2166136261u;
    rewind(out);
    unsigned char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, out)) > 0) {
        *written += n;
        *sum = fnv1a(*sum, buf, n);
    }
    fclose(out);
    return rc;
}

static int list(const module_api_t* api, host_core_t* core, uint64_t handle, const char* path) {
    int err = 0;
    arc_instance_t* inst = api->create(core, handle, &err, NULL);
    if (!inst) {
        printf("create %d\n", err);
        return 1;
    }
    uint32_t type = 0;
    arc_handle_t* h = api->open_path(inst, core, handle, path, NULL, &err, &type, NULL);
    if (!h) {
        printf("open %d\n", err);
        api->destroy(inst);
        return 1;
    }
    printf("type %u\n", type);
    for (arc_member_t* m = api->first_member(h, &err); m; m = api->next_member(h, &err)) {
        const arc_member_info_t* info = api->get_member_info(m);
        uint64_t written = 0;
        uint32_t sum = 0;
        int rc = extract(api, h, m, &written, &sum);
        printf("member %u %llu %llu %08x %d %.*s\n", info->kind, (unsigned long long)info->size,
               (unsigned long long)written, sum, rc, (int)info->name_len, info->name);
    }
    const int end = err;
    unsigned long long count = api->get_member_count(h);
    unsigned long long total = api->get_total_size(h);
    printf("end %d count %llu total %llu\n", end, count, total);
    int closed = api->close(h);
    api->destroy(inst);
    return closed == ARCERR_OK ? 0 : 1;
}

static void layout(void) {
    printf("progress_info_t %zu\n", sizeof(progress_info_t));
    printf("host_core_t %zu\n", sizeof(host_core_t));
    printf("host_io_t %zu\n", sizeof(host_io_t));
    printf("module_dep_t %zu\n", sizeof(module_dep_t));
    printf("module_info_t %zu\n", sizeof(module_info_t));
    printf("arc_type_desc_t %zu\n", sizeof(arc_type_desc_t));
    printf("arc_instance_opts_t %zu\n", sizeof(arc_instance_opts_t));
    printf("arc_open_opts_t %zu\n", sizeof(arc_open_opts_t));
    printf("arc_member_info_t %zu\n", sizeof(arc_member_info_t));
    printf("strm_bufs_t %zu\n", sizeof(strm_bufs_t));
    printf("module_api_t %zu\n", sizeof(module_api_t));
}

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "layout") == 0) {
        layout();
        return 0;
    }
    if (argc != 3) {
        fprintf(stderr, "usage: c_host MODULE FILE | c_host layout\n");
        return 2;
    }
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    /* ISO C has no cast from an object pointer to a function pointer: the
     * address dlsym answers is copied into one. */
    int (*abi_version)(void);
    const module_api_t* (*get_api)(void);
    void* sym = dlsym(lib, "module_get_abi_version");
    memcpy(&abi_version, &sym, sizeof sym);
    sym = dlsym(lib, "module_get_api");
    memcpy(&get_api, &sym, sizeof sym);
    if (!abi_version || !get_api || abi_version() != 1) {
        fprintf(stderr, "not a module of ABI 1\n");
        return 1;
    }
    host_io.open = io_open;
    host_io.close = io_close;
    host_io.read = io_read;
    host_io.write = io_write;
    host_io.tell = io_tell;
    host_io.seek = io_seek;
    host_io.alloc = mem_alloc;
    host_io.free = mem_free;
    host_io.alloc_zero = mem_alloc_zero;
    host_core_t core = {NULL, get_interface, query};
    /* The handle is the host's own value and never 0: the address of its core record. */
    int rc = list(get_api(), &core, (uint64_t)(uintptr_t)&core, argv[2]);
    dlclose(lib);
    return rc;
}
