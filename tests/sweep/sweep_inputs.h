// The inputs of each family of the fault sweep: every committed fixture,
// given to the family of the type its clean detection answers (the
// Detection family takes those of no type); the real samples of the cache
// alike, when set-up linked them (those of no type are left out); for the
// formats no free tool writes, inputs the tests' own writers make; and for
// the Stream family the stream decompressor's fixtures, the method told by
// the file's extension.
#pragma once

#include <string>
#include <vector>

#include "sweep/sweep_families.h"
#include "sweep/sweep_run.h"

namespace sweep {

// work_dir receives the inputs written here. With peers, the test data of
// other projects that set-up fetched into the cache (libarchive's RAR files,
// libcdio's images, libmspack's cabinets) count as samples too: many of them
// are damaged on purpose, and a run over all of them is long.
std::vector<Input> inputs_of(const Family& family, const std::string& work_dir, bool peers);

}  // namespace sweep
