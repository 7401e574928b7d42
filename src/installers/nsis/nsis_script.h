// The installer script of an opened NSIS installer: one line per entry of the
// header's entry table, the keyword and its double-quoted parameters, with
// strings and variables in the installer script's own $ notation. Nothing in
// the module calls it; it reads the reader's state and never changes it. The
// NSIS reader keeps it for a host that wants the script as text, though no
// member produces it today; its tests hold every rule to hand-built entry tables.
#pragma once

#include <cstdint>

#include "installers/nsis/nsis.h"

struct nsis_entry_t {
    uint32_t opcode;
    uint32_t params[6];
};

struct nsis_script_writer_t {
    host_file_t* out_file;
    strbuf_t* text;     // pending script text
    int status;         // sticky: once set, every append answers it
    strbuf_t* scratch[3];
};

// Writes the whole script to out. Answers ARCERR_OK; ARCERR_BAD_HANDLE for
// missing arguments; ARCERR_UNEXPECTED_EOF for an entry reaching the
// header's end; ARCERR_BAD_DATA for a string that does not decode;
// ARCERR_NO_MEMORY; or a write's ARCERR_WRITE, ARCERR_SIZE_LIMIT or
// ARCERR_ABORTED.
[[nodiscard]] int nsis_script_write(const nsis_extract_state_t* x, host_file_t* out);

// The writer's steps, also used by the opcode rules.
[[nodiscard]] int nsis_script_append(nsis_script_writer_t* w, const nsis_extract_state_t* x, const char* text);
[[nodiscard]] int nsis_script_write_raw_op(nsis_script_writer_t* w, const nsis_entry_t* e,
                                           const nsis_extract_state_t* x);
[[nodiscard]] int nsis_script_flush(nsis_script_writer_t* w, const nsis_extract_state_t* x);
// Appends the rest of an entry's line (after its table name).
[[nodiscard]] int nsis_script_render(nsis_script_writer_t* w, const nsis_entry_t* e, const nsis_extract_state_t* x);

// The keyword tables: the plain numbering (68 names) and the numbering of
// installers built with logging (69 names; one more opcode after 62).
extern const char* const nsis_op_names[68];
extern const char* const nsis_op_names_log[69];
