// Windows Installer packages, patches and transforms: compound files whose
// root storage holds the database tables and the files the package carries
// (cabinets, binaries, icons) as streams. The members are the root's streams
// that are neither tables ('!' names) nor property sets; nothing is
// decompressed here, a carried cabinet is handed out as a cabinet.
#pragma once

#include <cstdint>

#include "core/handle.h"
#include "installers/cfb/cfb.h"

// Every operation answers a module code (abi.h), the compound-file layer's
// as it gives them, and beside them:
//   ARCERR_BAD_DATA    a directory that breaks off; a stream's chain that does
//                      not fit its size (its bytes are written, then this)
//   ARCERR_BAD_HEADER  an entry whose size cannot be a stream's, or whose name
//                      or type had to be replaced (its bytes are written,
//                      then this)
//   ARCERR_UNEXPECTED_EOF  a stream whose chain ends before its size
//   ARCERR_BAD_HANDLE  a member number no root entry has, or an entry that is
//                      not a listed stream
//   ARCERR_READ        the file's size was not told
// and the codes of the writes (ARCERR_WRITE, ARCERR_SIZE_LIMIT, ARCERR_ABORTED).

enum : uint32_t { MSI_KIND_STREAM = 1, MSI_KIND_STORAGE = 2 };

inline constexpr uint32_t MSI_COPY_CHUNK = 32768;

struct msi_entry_info_t {
    uint32_t kind;
    uint64_t size;
    uint8_t size_invalid;
    uint8_t entry_damaged;  // its name or type was unusable (the name is then empty)
    char name[1024];
    uint32_t number;  // position among the root's non-empty children
};

struct msi_state_t {
    uint64_t file_size;
    uint8_t* copy_buf;  // MSI_COPY_CHUNK bytes
    msi_entry_info_t entry;
    uint32_t counter;
    cfb_dirent_t* dir;  // over the root, null before the first entry
    cfb_reader_t reader;
};

// Opens the package in f, of file_size bytes when size_known (as the frame
// told it); null with *status set when it cannot.
[[nodiscard]] msi_state_t* msi_open(host_file_t* f, uint64_t file_size, bool size_known, int* status,
                                    host_ctx_t* ctx);
void msi_close(msi_state_t** state, host_ctx_t* ctx);
// Success with *out null: no more entries.
[[nodiscard]] int msi_first_entry(msi_state_t* s, msi_entry_info_t** out);
[[nodiscard]] int msi_next_entry(msi_state_t* s, msi_entry_info_t** out);
int msi_entry_is_listed(const msi_entry_info_t* e);
// Fills the member from the entry; answers the name's length.
uint32_t msi_fill_member(const msi_entry_info_t* e, arc_member_t* m);

int msi_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out);
// Copies the stream of the entry numbered `number` (the state's current one,
// or one reached on a private state over the same file).
[[nodiscard]] int msi_extract_entry(msi_state_t* s, const msi_entry_info_t* e, host_file_t* f, host_file_t* out,
                                    host_ctx_t* ctx);
[[nodiscard]] int msi_copy_stream(msi_state_t* s, const msi_entry_info_t* e, host_file_t* out, host_ctx_t* ctx);
