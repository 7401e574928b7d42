// The filters an XZ block may put in front of LZMA2: delta (id 3) and the six
// branch converters (ids 4 to 9) that turn the absolute branch targets an
// encoder wrote back into relative ones. All work in place.
#pragma once

#include <cstdint>

#include "codecs/pump_status.h"

// Branch-converter types, XZ filter id - 4.
enum bcj_type_t : uint32_t {
    BCJ_X86 = 0,
    BCJ_POWERPC = 1,
    BCJ_IA64 = 2,
    BCJ_ARM = 3,
    BCJ_ARMTHUMB = 4,
    BCJ_SPARC = 5,
};

struct bcj_state_t {
    uint32_t type;
    uint32_t pos;       // stream position of the next byte to convert
    uint32_t x86_mask;  // x86: which of the bytes before the next one were opcodes
};

// Sets the converter up from the filter's properties: none, or a u32 start
// offset that must suit the architecture's instruction alignment. Ok,
// BadHeader for properties it cannot take, Unsupported for an unknown type.
[[nodiscard]] PumpStatus bcj_reset(bcj_state_t* s, uint32_t type, uint32_t props_size, const uint8_t* props);
// Converts what it can of buf and answers how many bytes are final; the rest
// (a few bytes that may be the start of an instruction) must be offered again
// with the bytes that follow.
uint64_t bcj_decode(bcj_state_t* s, uint8_t* buf, uint64_t size);

// The converters themselves, in the decoding direction; pos is the stream
// position of buf[0]. Each answers how far it got.
uint64_t bcj_powerpc(uint8_t* buf, uint64_t size, uint32_t pos);
uint64_t bcj_ia64(uint8_t* buf, uint64_t size, uint32_t pos);
uint64_t bcj_arm(uint8_t* buf, uint64_t size, uint32_t pos);
uint64_t bcj_armthumb(uint8_t* buf, uint64_t size, uint32_t pos);
uint64_t bcj_sparc(uint8_t* buf, uint64_t size, uint32_t pos);

struct xz_delta_state_t {
    uint8_t history[256];
    uint8_t pos;
    uint32_t distance;  // 1 to 256
};

// Distance = property byte + 1.
void xz_delta_reset(xz_delta_state_t* s, uint8_t prop);
void xz_delta_decode(xz_delta_state_t* s, uint8_t* buf, uint64_t size);

enum : uint64_t { XZ_FILTER_DELTA = 3 };

// One filter flags record of a block header: id and properties (the
// properties point into the header).
struct xz_filter_flags_t {
    uint64_t id;
    uint64_t props_size;
    const uint8_t* props;
};

// One filter of a block's chain in front of LZMA2. The chain shares one
// buffer that LZMA2 fills: each filter converts in place a prefix of what the
// filter before it made final, so no filter owns buffers of its own.
struct xz_filter_t {
    uint64_t id;
    bcj_state_t bcj;
    xz_delta_state_t delta;
    uint64_t done;   // bytes of the shared buffer this filter has made final
    bool finished;   // everything before it has ended and it has passed all on
};

// Sets the filter up for a block from its flags (delta id 3, branch ids 4 to
// 9): Ok, BadHeader for properties it cannot take, or Unsupported. The filter
// is cleared first, so a chain is reused from block to block.
[[nodiscard]] PumpStatus xz_filter_reset(xz_filter_t* f, const xz_filter_flags_t* flags);
// Converts buf[f->done, upto) in place as far as it can, moves f->done past
// the bytes now final and answers how many they are.
uint64_t xz_filter_run(xz_filter_t* f, uint8_t* buf, uint64_t upto);
