// The resource walker: archives carried in a program's resources (type 2201
// and the resource pass of the member dispatcher). The frame borrows these
// operations (core/carriers.h declares them for it); the carried
// formats' signatures come from their own folders' probe headers.
#pragma once

#include <cstdint>

#include "core/handle.h"

struct pe_info_t;
struct peres_walker_t;

// The program's own image, or (image null) the one parsed from f, whose
// size the caller gives (when size_known: the host told it).
int peres_open(peres_walker_t** out, const pe_info_t* image, host_file_t* f, uint64_t file_size, bool size_known,
               host_ctx_t* ctx);
// The next carried archive (first: from the start): its inner type, with the
// member filled when m is given; 0 when there is none left.
int peres_next_entry(peres_walker_t* w, arc_member_t* m, int first, host_file_t* f, host_ctx_t* ctx);
int peres_close(peres_walker_t* w, host_ctx_t* ctx);
// The code of the first piece of the resource tree the walk had to pass over
// (its members not found), or 0; a listing tells it once the walker is
// exhausted.
int peres_damage(const peres_walker_t* w);
int peres_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out);
