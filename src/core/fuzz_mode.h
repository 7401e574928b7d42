// The fuzz build's one difference: a stored check that fails (a header CRC,
// a digest over a directory tree, a page's CRC) is answered as the damage it
// is, but the reader goes on parsing what the check guarded. Mutated inputs
// almost never pass a stored check, so without this the parsers behind one
// would only ever run on the seeds' own bytes. Only the fuzz target defines
// the switch (CMakeLists.txt, ULM_FUZZ); release and test builds stop at the
// check as always.
#pragma once

#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
inline constexpr bool arc_fuzz_past_checks = true;
#else
inline constexpr bool arc_fuzz_past_checks = false;
#endif
