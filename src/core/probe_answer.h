// What a format's detection test answers. There are two kinds of test, and
// each kind has one answer:
//
// - A position test (`<fmt>_probe_at`) is a pure function of the bytes it is
//   shown: p and the rem bytes from there (and, where its format needs them,
//   the file's size with its known flag). It neither reads the file nor
//   allocates, so it can always tell: no, yes, or that the bytes shown end
//   before it can.
// - A file test (`<fmt>_detect`) reads the file: the whole-file tests, the
//   checks made behind a position test's yes, and the program tests. It may
//   need memory to do so, and without it cannot tell: detection then stops
//   there, since the file may well be of its type (the open answers
//   ARCERR_NO_MEMORY).
#pragma once

#include <cstdint>
#include <cstring>

enum class ProbeAnswer : uint8_t {
    No,        // the bytes are not the format's
    Yes,       // they are
    NeedMore,  // the bytes shown end before the test could tell
};

enum class FileProbeAnswer : uint8_t {
    No,
    Yes,
    CouldNotTell,  // the memory the test needs could not be had
};

constexpr ProbeAnswer probe_answer(bool yes) { return yes ? ProbeAnswer::Yes : ProbeAnswer::No; }
constexpr FileProbeAnswer file_probe_answer(bool yes) { return yes ? FileProbeAnswer::Yes : FileProbeAnswer::No; }

// Both tests must hold: No when either says no, else NeedMore when either
// needs more, else Yes.
constexpr ProbeAnswer probe_both(ProbeAnswer a, ProbeAnswer b) {
    if (a == ProbeAnswer::No || b == ProbeAnswer::No) return ProbeAnswer::No;
    if (a == ProbeAnswer::NeedMore || b == ProbeAnswer::NeedMore) return ProbeAnswer::NeedMore;
    return ProbeAnswer::Yes;
}

// Whether the len bytes of `want` stand `at` bytes into the rem bytes at p:
// No as soon as a byte shown differs, NeedMore when all those shown agree
// but not all are shown, else Yes.
inline ProbeAnswer probe_bytes(const uint8_t* p, uint64_t rem, uint64_t at, const uint8_t* want, uint64_t len) {
    const uint64_t shown = rem > at ? (rem - at < len ? rem - at : len) : 0;
    if (shown && std::memcmp(p + at, want, shown) != 0) return ProbeAnswer::No;
    return shown < len ? ProbeAnswer::NeedMore : ProbeAnswer::Yes;
}
