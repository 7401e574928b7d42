// BLAKE2s (RFC 7693) and BLAKE2sp, its 8-way parallel form: 64-byte blocks
// dealt in turn to 8 BLAKE2s leaves (block i to leaf i mod 8), whose 8
// digests a root BLAKE2s hashes once more. RAR 5.0 stores a member's
// BLAKE2sp digest in place of, or beside, its CRC-32.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t BLAKE2S_BLOCK = 64;
inline constexpr uint32_t BLAKE2S_DIGEST = 32;
inline constexpr uint32_t BLAKE2SP_LANES = 8;
inline constexpr uint32_t BLAKE2SP_STRIPE = BLAKE2SP_LANES * BLAKE2S_BLOCK;

// The tree parameters of one BLAKE2s instance (the parameter block of RFC
// 7693 section 2.5 and of the BLAKE2 tree mode); a plain hash leaves them 0.
struct blake2s_params_t {
    uint8_t digest_length;
    uint8_t fanout;
    uint8_t depth;
    uint32_t node_offset;
    uint8_t node_depth;
    uint8_t inner_length;
};

struct blake2s_ctx_t {
    uint32_t h[8];
    uint64_t t;         // bytes compressed so far
    uint8_t block[BLAKE2S_BLOCK];
    uint32_t buffered;  // bytes in block, held back until more come: the last block is compressed as the last
    uint32_t digest_length;
    bool last_node;     // the last node of its level in a tree
};

// One instance with its tree parameters (a plain unkeyed hash: fanout and
// depth 1, the rest 0); last_node marks the last node of its level.
void blake2s_init_params(blake2s_ctx_t* c, const blake2s_params_t& p, bool last_node);
void blake2s_update(blake2s_ctx_t* c, const uint8_t* data, size_t length);
// Writes digest_length bytes.
void blake2s_final(blake2s_ctx_t* c, uint8_t* digest);

struct blake2sp_ctx_t {
    blake2s_ctx_t lane[BLAKE2SP_LANES];
    uint8_t stripe[BLAKE2SP_STRIPE];  // bytes of a stripe not yet dealt out
    uint32_t buffered;
};

void blake2sp_init(blake2sp_ctx_t* c);
void blake2sp_update(blake2sp_ctx_t* c, const uint8_t* data, size_t length);
void blake2sp_final(blake2sp_ctx_t* c, uint8_t digest[BLAKE2S_DIGEST]);
