// The RC4 stream cipher. Keys come from the callers; nothing is kept here.
#pragma once

#include <cstdint>

struct rc4_ctx_t {
    uint8_t perm[256];
    uint8_t i;
    uint8_t j;
};

// The key schedule; -1 for a null key or context or an empty key.
[[nodiscard]] int rc4_init(const uint8_t* key, uint32_t key_length, rc4_ctx_t* c);
// XORs the key stream into buf in place; consecutive calls continue the
// stream. -1 for a null buffer or context or length 0.
[[nodiscard]] int rc4_crypt(uint8_t* buf, uint32_t length, rc4_ctx_t* c);
