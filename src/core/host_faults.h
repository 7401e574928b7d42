// What the host is told when it refused the module something on the way
// (host_ctx_t::faults, host/host_ctx.h): a block of memory, or a read of the
// input that came back short before the input's end. A reader that meets
// one answers what it can make of it: a missing buffer may read to it as a
// table it could not build, a short read as a file that ends or a header
// that breaks off. The frame knows better: once the host refused something,
// a step that fails is answered as what failed, ARCERR_NO_MEMORY (or
// ARCERR_MEMORY_LIMIT, a cap met) or ARCERR_READ (or ARCERR_UNEXPECTED_EOF),
// never as damage or an unknown format, as SQLite answers SQLITE_NOMEM once
// an allocation failed. A code that tells what the host itself did (a write
// it refused, the size limit, a cancel) stays as it is.
//
// Where the frame applies it: detection (a fault during it fails the open,
// whatever the tests found, since a test that could not run may have missed
// its type), the open's other failures, a listing step that fails, ends
// after a fault of the listing or gives a member the warning 100 after one
// (the listing stops there), and an extraction that fails. The faults stay
// with the handle from open to close: state a step built without what the
// host refused stays short of it.
#pragma once

#include <cstdint>

// The code of what failed: ARCERR_NO_MEMORY for a refused allocation (first),
// else ARCERR_READ for a short read; 0 without faults.
[[nodiscard]] int arc_fault_code(uint8_t faults);
// rc as the host is told it after faults: rc itself when there were none,
// when it is 0 or when it tells a fault of those or the host's own doing;
// else arc_fault_code(faults).
[[nodiscard]] int arc_fault_answer(uint8_t faults, int rc);
