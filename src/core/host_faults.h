// What the host is told when it refused the module something on the way
// (host_ctx_t::faults, host/host_ctx.h): a block of memory, a read of the
// input that failed (short before the input's end, or a seek, a tell or the
// size it refused), or a write. A reader that meets
// one answers what it can make of it: a missing buffer may read to it as a
// table it could not build, a short read as a file that ends or a header
// that breaks off. The frame knows better: once the host refused something,
// a step that fails is answered as what failed, ARCERR_NO_MEMORY (or
// ARCERR_MEMORY_LIMIT, a cap met) or ARCERR_READ (or ARCERR_UNEXPECTED_EOF),
// never as damage or an unknown format, as SQLite answers SQLITE_NOMEM once
// an allocation failed; after a write that failed, ARCERR_WRITE (a solid
// decode the write stopped leaves the members after it undecoded). A code
// that tells what the host itself did (a write it refused, the size limit,
// a cancel) stays as it is.
//
// A success is the one answer no refusal may pass through: what an
// operation hands over after the host refused it something may be short of
// what the file holds (a table it could not build, a stream whose read it
// took for the end), and the frame cannot tell, so an operation during
// which the host refused something answers what was refused, never
// ARCERR_OK; the host asks again when it has what it lacked. SQLite's
// promise: every call answers what it would without the fault, or the
// fault.
//
// Where the frame applies it: detection (a fault during it fails the open,
// whatever the tests found, since a test that could not run may have missed
// its type), the open (its reader's state built short), a listing step that
// fails, that meets a fault and finds a member all the same, ends after a
// fault of the listing or gives a member the warning 100 after one (the
// listing stops there), and an extraction that fails or meets a fault. The
// faults stay with the handle from open to close: state a step built
// without what the host refused stays short of it.
#pragma once

#include <cstdint>

// The code of what failed: ARCERR_NO_MEMORY for a refused allocation (first),
// else ARCERR_READ for a read that failed, else ARCERR_WRITE for a write
// that did; 0 without faults.
[[nodiscard]] int arc_fault_code(uint8_t faults);
// rc as the host is told it after faults: rc itself when there were none,
// when it is 0 or when it tells a fault of those or the host's own doing;
// else arc_fault_code(faults).
[[nodiscard]] int arc_fault_answer(uint8_t faults, int rc);
// What an operation answers that met the faults `during` itself, after
// `before` of the operations before it: a success only without faults of
// its own (what it hands over may hold less, or other bytes, than the file
// does; the frame cannot tell), else arc_fault_answer of them all.
[[nodiscard]] int arc_operation_answer(uint8_t before, uint8_t during, int rc);
