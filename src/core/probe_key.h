// A probe key: what must stand at fixed distances from a position for a
// format's position test to fire there. The signature scanner's search for
// an embedded archive sweeps a window for the keys' lead bytes first and runs
// a test only where its whole key holds (core/signature_scan.cpp), so a key
// may let through bytes its test refuses but never refuse one it takes.
//
// A format that gives its scanner row a key builds it in its own folder, from
// the constants its test reads (`<fmt>_probe_key()`, declared for the core in
// core/format_probes.h): the core never places a format's bytes itself.
#pragma once

#include <cstdint>

// A byte `may` takes at `at` bytes from the position.
using ProbeBytePredicate = int (*)(uint8_t);
struct ProbeKeyByte {
    uint32_t at;
    ProbeBytePredicate may;
};
// A form of the archive's start: its lead byte, the one the sweep looks for,
// and a byte that must stand with it (`with.may` null: none).
struct ProbeKeyForm {
    ProbeKeyByte lead;
    ProbeKeyByte with;
};
// The key holds where one of its forms does.
struct ProbeKey {
    ProbeKeyForm forms[2];
    uint32_t count;
};

template <const uint8_t* Sig, uint32_t K>
int probe_signature_byte(uint8_t c) {
    return c == Sig[K];
}

// The key of a signature whose bytes stand At bytes into the archive: its
// first two.
template <const uint8_t* Sig, uint32_t At>
ProbeKey probe_key_opens_with() {
    return {{{{At, probe_signature_byte<Sig, 0>}, {At + 1, probe_signature_byte<Sig, 1>}}}, 1};
}
