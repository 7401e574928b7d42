// The host context: everything the module knows of the host engine, copied by
// value into every instance, archive handle and stream, so objects made from
// one context outlive the object that made them. All file access and all
// allocation in the module goes through the wrappers declared here.
#pragma once

#include <cstdint>

#include "abi.h"

// Output accounting of one object (see core/progress.h).
struct progress_t {
    progress_fn callback;
    uint32_t step;
    progress_info_t info;
    uint64_t limit;    // bytes one member may take; 0 for no limit
    uint64_t written;  // bytes charged, never past PROGRESS_COUNT_MAX
    uint8_t aborted;
    uint64_t user;
};

// What the host refused the module (host_ctx_t::faults): an allocation it
// answered with null; a read of the input that failed: one that handed
// over fewer bytes than the input holds from where it was read, a seek or
// tell of the input it refused (host_fseek, host_tell), or a size it could
// not tell at the open; or a write that took fewer bytes than it was
// given. Readers answer what they can make of each; the frame tells the
// host what failed (core/host_faults.h).
enum : uint8_t { HOST_FAULT_MEMORY = 1, HOST_FAULT_READ = 2, HOST_FAULT_WRITE = 4 };

// The values the host hands over below mean what the host makes them mean:
// the module hands them back to it and looks only at whether they are 0.
struct host_ctx_t {
    const host_io_t* io;  // interface 1: the file and memory calls
    host_core_t* core;
    uint64_t handle;
    const uint8_t* svc;  // interface 0: a packed table, read with memcpy; null when the host has none
    void* gate_iface;    // interface 12: the gate the PDF verdict report asks first; may be null
    // The host's answer to the gate's query (HOST_GATE_QUERY): the value the
    // gate is asked about; 0 lets no report be made.
    uint64_t gate_query_value;
    // What interface 0's getter at HOST_SVC_VALUE_OFFSET answered (0 without
    // interface 0): the NSIS extractor refuses a handle whose value is 0, and
    // nothing else reads it.
    uint64_t svc_value;
    // What interface 0's getter at HOST_SVC_FILE_SCOPE_OFFSET answered (0
    // without interface 0): handed back as the last argument of every open,
    // so the host opens each file in the scope it gave.
    uint64_t file_scope;
    // The file the frame reads for the host, and its size when the host told
    // it (input_size_known; the frame fails an open whose size the host
    // cannot tell): a positioned read of it that comes back short before that
    // size failed (HOST_FAULT_READ), and so did a seek or tell of it the host
    // refused. Null for none.
    host_file_t* input;
    uint64_t input_size;
    bool input_size_known;
    // HOST_FAULT_ bits: what the host refused since the frame last cleared
    // them (a handle keeps them from open to close).
    uint8_t faults;
    // Set only by tests, never from what a host hands in (the entries clear
    // the whole context): the decoders made from this context take the plain
    // build of a loop they also have built for BMI2, so that one machine can
    // hold both builds to each other.
    bool no_bmi2;
    progress_t progress;
};

// Fills ctx from the host's core record (no input, no faults); -1 when ctx,
// core or handle is null or the host offers no interface 1. Leaves
// ctx->progress alone.
[[nodiscard]] int host_ctx_init(host_ctx_t* ctx, host_core_t* core, uint64_t handle);

// Opens path through the host. The host decides how a file is opened from its
// path alone (its own files for reading, the output files it hands out for
// writing); mode is passed on for the host's information only.
host_file_t* host_fopen(const char* path, const char* mode, host_ctx_t* ctx);
int host_fclose(host_file_t* f, host_ctx_t* ctx);
uint64_t host_fread(void* buf, uint64_t size, uint64_t count, host_file_t* f, host_ctx_t* ctx);
// Writes count items of size bytes; the items written. A write the host
// took short marks HOST_FAULT_WRITE.
uint64_t host_fwrite(const void* buf, uint64_t size, uint64_t count, host_file_t* f, host_ctx_t* ctx);
// The position, or the host's nonzero status when it could not tell one (so a
// failure can read as a position: use host_tell where that matters).
int64_t host_ftell(host_file_t* f, host_ctx_t* ctx);
// The position in *pos and the host's status apart: 0 when *pos holds it. A
// tell of ctx->input the host refuses marks HOST_FAULT_READ.
[[nodiscard]] int host_tell(host_file_t* f, int64_t* pos, host_ctx_t* ctx);
// The host's seek (abi.h, host_seek_fn). One of ctx->input the host refuses
// marks HOST_FAULT_READ: a reader never takes a refused seek for the end of
// the file.
int host_fseek(host_file_t* f, int64_t off, int whence, host_ctx_t* ctx);
int host_rewind(host_file_t* f, host_ctx_t* ctx);
// The host's read contract (abi.h, host_read_fn): a read hands over all n
// bytes asked for, unless the file ends before them or the read fails, and
// never more. So a short count is where the file can be read no further: no
// reader asks again for the rest, and one that must have n bytes takes the
// short read as the end of its data; before the input's end it is a failed
// read (HOST_FAULT_READ), which the frame answers.
//
// The one way in (core/input.h): reads up to n bytes at pos into buf and
// answers the count read (short as the host's read is; 0 when pos is above
// INT64_MAX, where no file position reaches, when the file cannot be
// positioned, or when the host answers more than it was asked for). A read
// of ctx->input that comes back short of what the input holds from pos, or
// that the host would not position there, marks HOST_FAULT_READ.
[[nodiscard]] uint64_t arc_read_at(host_file_t* f, uint64_t pos, void* buf, uint64_t n, host_ctx_t* ctx);
// The same read when only the n bytes whole will do (a header, a record, a
// table): true when all n were read. A short read leaves buf holding what was
// there, which a reader that must tell a cut from a failed read can look at
// with arc_read_at instead. False when pos is above INT64_MAX.
[[nodiscard]] bool arc_read_exact(host_file_t* f, uint64_t pos, void* buf, uint64_t n, host_ctx_t* ctx);
// Whether a read of the input failed (HOST_FAULT_READ) since the frame last
// cleared the faults: a reader whose read came back short tells here a read
// that failed, which leaves a check unmade, from the file's end.
inline bool host_read_failed(const host_ctx_t* ctx) { return (ctx->faults & HOST_FAULT_READ) != 0; }
// Whether a read of n bytes at pos of f that handed over got failed: came
// back short of what the input holds from pos (a seek the host refused hands
// over nothing). A reader that takes a short count for the end of its data
// asks this first: a failed read is no end.
[[nodiscard]] bool arc_read_fell_short(const host_file_t* f, uint64_t pos, uint64_t n, uint64_t got,
                                       const host_ctx_t* ctx);
// Marks HOST_FAULT_READ when arc_read_fell_short (arc_read_at does; so does
// a copy that reads on from where it placed the file).
void host_note_read(host_file_t* f, uint64_t pos, uint64_t n, uint64_t got, host_ctx_t* ctx);
// The same read for a reader that takes its input in order from an offset of
// its own: reads up to n bytes at *pos, moves *pos past what was read and
// answers that count, as arc_read_at does (a read of nothing leaves *pos).
[[nodiscard]] uint64_t arc_read_on(host_file_t* f, uint64_t* pos, void* buf, uint64_t n, host_ctx_t* ctx);
// The file's size in *size, the position left as it was: false, with *size
// 0, when the host cannot tell it. The frame asks once, at open
// (arc_handle_t::size and size_known), and readers take it from there; an
// input whose size the host cannot tell fails the open as a failed read, as
// the end of a file that is not known cannot be told from a read that
// failed.
[[nodiscard]] bool host_fsize(host_file_t* f, uint64_t* size, host_ctx_t* ctx);
// Makes f the file the frame reads for the host (ctx->input) and asks its
// size once (input_size, input_size_known): false, with HOST_FAULT_READ
// marked, when the host cannot tell it.
bool host_take_input(host_file_t* f, host_ctx_t* ctx);
int host_mkdir(const char* path, host_ctx_t* ctx);

// Null when n is 0 or the host refuses the block; a refusal marks
// HOST_FAULT_MEMORY.
void* host_malloc(uint64_t n, host_ctx_t* ctx);
void* host_calloc(uint64_t count, uint64_t size, host_ctx_t* ctx);
void host_free(void* p, host_ctx_t* ctx);
// Grows or shrinks a block; on failure answers null and the old block stays
// the caller's.
void* host_realloc(void* p, uint64_t new_size, uint64_t old_size, host_ctx_t* ctx);
char* host_strdup(const char* s, host_ctx_t* ctx);

// zlib-style allocator callbacks with the host context as the opaque value.
extern "C" void* lib_alloc(void* opaque, unsigned items, unsigned size);
extern "C" void lib_free(void* opaque, void* address);
