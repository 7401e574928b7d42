// The detection tests' answers as GoogleTest prints them in a failure.
#pragma once

#include <ostream>

#include "core/probe_answer.h"

inline void PrintTo(ProbeAnswer a, std::ostream* os) {
    *os << (a == ProbeAnswer::Yes ? "Yes" : a == ProbeAnswer::No ? "No" : "NeedMore");
}

inline void PrintTo(FileProbeAnswer a, std::ostream* os) {
    *os << (a == FileProbeAnswer::Yes ? "Yes" : a == FileProbeAnswer::No ? "No" : "CouldNotTell");
}
