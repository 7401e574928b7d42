// The MD5 message digest (RFC 1321). Used to identify known code and to derive
// document keys, not for security.
#pragma once

#include <cstdint>

struct md5_ctx_t {
    uint32_t state[4];
    uint32_t count[2];  // bits hashed: low word, high word
    uint8_t buffer[64];
};

void md5_init(md5_ctx_t* c);
// A call covers less than 4 GiB; longer inputs are fed in several calls.
void md5_update(md5_ctx_t* c, const void* data, uint32_t length);
void md5_transform(uint32_t state[4], const uint8_t block[64]);
// Pads and writes the 16-byte digest; the context is left as it is.
void md5_final(uint8_t digest[16], md5_ctx_t* c);
