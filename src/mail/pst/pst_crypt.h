// The two block encodings of personal folders. External blocks (bit 1 of
// the BID clear) are stored encoded by the store's bCryptMethod: 1 permutes
// each byte through a fixed table, 2 runs each byte through three tables
// keyed by the BID. Internal blocks are stored as they are.
#pragma once

#include <cstdint>

void pst_decode_permute(uint8_t* p, uint32_t n);
// key: the low 32 bits of the block's BID.
void pst_decode_cyclic(uint8_t* p, uint32_t n, uint32_t key);
