// Type detection: the driver, the content detector, the signature scanner and
// the "Embedded" member of an archive found at an offset inside another file.
// The core holds only the order the tests run in: each test, with the facts
// it reads, is its format's (its folder's <fmt>_probe.h), and the core calls
// it through core/format_probes.h from one table per kind of test (position
// tests in signature_scan.cpp, whole-file tests in whole_file_tests.cpp,
// program tests in program_detect.cpp). The known non-containers of
// content_reject.cpp are the core's own: no reader reads them.
#pragma once

#include <cstdint>

#include "core/handle.h"
#include "core/type_filter.h"
#include "host/host_ctx.h"

struct arc_instance_t;

// Keeps the file's position across a test that reads through arc_read_at,
// where the detector relies on where the file stands (the scanner's window,
// the position a detection leaves behind): told at construction, restored at
// destruction (a position the host cannot tell is left alone). Readers never
// need one: they read at offsets of their own.
class FilePositionKeep {
public:
    FilePositionKeep(host_file_t* f, host_ctx_t* ctx);
    ~FilePositionKeep();
    FilePositionKeep(const FilePositionKeep&) = delete;
    FilePositionKeep& operator=(const FilePositionKeep&) = delete;

private:
    host_file_t* f_;
    host_ctx_t* ctx_;
    int64_t saved_;
};

// The driver: runs the content detector over the types the caller's list
// allows and, when it finds nothing, decides whether to search the start of
// the file for an embedded archive (ARCTYPE_EMBEDDED). Answers a type id, 0
// when nothing is recognised, -1 when a test could not tell for want of
// memory (err ARCERR_NO_MEMORY: the file may be of its type, so no later
// test answers for it). err is written only then and for a missing ctx or
// file (ARCERR_BAD_HANDLE).
int arc_detect(host_ctx_t* ctx, arc_instance_t* inst, host_file_t* file, const char* name,
               const arc_type_desc_t* list, int* err, const arc_open_opts_t* opts);
// arc_detect as the host asks for it, with file as ctx's input (whose reads
// that come back short fail, host/host_ctx.h): a test that the host's
// refusal of memory or of a read stopped may have missed its type, so the
// detection answers -1 with what was refused in *err (core/host_faults.h).
int arc_detect_input(host_ctx_t* ctx, arc_instance_t* inst, host_file_t* file, const char* name,
                     const arc_type_desc_t* list, int* err, const arc_open_opts_t* opts);

// True when the name's last extension (1 to 3 characters after a dot that is
// not the name's first character, A-Z folded) is one of the archive
// extensions that make the driver search for an embedded archive.
bool arc_has_embedded_extension(const char* name);

// The first look at a file: rejects known non-containers (0 with *status =
// ARCERR_UNSUPPORTED_TYPE), looks for self-extractors and installers inside
// program files, and hands every other file to the signature scanner at
// offset 0. Answers a type id, 0, or -1 for a missing file or ctx or when a
// test could not tell for want of memory (the scanner's window among them).
// status is written only for a rejected file.
int arc_detect_content(host_file_t* file, const arc_type_filter_t* filter, int* status, host_ctx_t* ctx);

// Tests magic numbers in a fixed order at every offset below limit (offset 0
// only when limit is 0), then the tests that need the whole file. Answers
// ARCERR_OK with the type id found in *type (0 for none), ARCERR_NO_MEMORY
// when the window or a test could not have the memory it needs (the file may
// be of the test's type, so no later test is asked), ARCERR_READ when the
// host failed a read of the window or the size (its bytes are untested,
// alike), or ARCERR_BAD_HANDLE for a missing argument. found, when given,
// receives
// where the hit begins: the position for a position hit, 0 for the "koly"
// trailer; for a whole-file hit the start of the archive inside the file
// when the ZIP central directory shows one, else the file's size (the whole
// file is the container: there is no embedded archive to cut out).
[[nodiscard]] int arc_scan_signatures(host_file_t* file, host_ctx_t* ctx, uint64_t limit,
                                      const arc_type_filter_t* filter, uint32_t* type, uint64_t* found);

// Lister of ARCTYPE_EMBEDDED: one member, the file from the inner archive's
// first byte to the end, produced only when the file position is 0. size is
// the file's as told at open (the handle's size; no member when the host
// could not tell it). 1 when the member was filled.
int arc_embedded_next(host_file_t* file, uint64_t size, bool size_known, uint64_t scan_limit, arc_member_t* m,
                      host_ctx_t* ctx);
// Copies that member to out, charging the handle's progress; an ARCERR_ code.
int arc_embedded_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out);
