// One step of a decoder: the input it is given, the room it may fill, and
// what it did with them. The caller sets in/avail and out/room; the step sets
// used (input bytes taken) and made (output bytes given) and answers a
// PumpStatus. Bytes not taken stay the caller's, to be offered again.
#pragma once

#include <cstdint>

struct PumpSpan {
    const uint8_t* in;
    uint64_t avail;
    uint8_t* out;
    uint64_t room;
    uint64_t used;  // input taken
    uint64_t made;  // output given
};
