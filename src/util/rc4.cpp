/*
 * Turns a key into a 256-entry permutation, then walks it to XOR a key stream over the caller's
 * buffer, so the same call encrypts and decrypts.
 */
#include "util/rc4.h"

int rc4_init(const uint8_t* key, uint32_t key_length, rc4_ctx_t* c) {
    if (!key || !key_length || !c) return -1;
    for (int k = 0; k < 256; ++k) c->perm[k] = static_cast<uint8_t>(k);
    uint8_t j = 0;
    for (uint32_t k = 0; k < 256; ++k) {
        j = static_cast<uint8_t>(j + c->perm[k] + key[k % key_length]);
        uint8_t t = c->perm[k];
        c->perm[k] = c->perm[j];
        c->perm[j] = t;
    }
    c->i = c->j = 0;
    return 0;
}

int rc4_crypt(uint8_t* buf, uint32_t length, rc4_ctx_t* c) {
    if (!buf || !length || !c) return -1;
    uint8_t i = c->i, j = c->j;
    uint8_t* s = c->perm;
    for (uint32_t k = 0; k < length; ++k) {
        i = static_cast<uint8_t>(i + 1);
        j = static_cast<uint8_t>(j + s[i]);
        uint8_t t = s[i];
        s[i] = s[j];
        s[j] = t;
        buf[k] ^= s[static_cast<uint8_t>(s[i] + s[j])];
    }
    // The indices go back beside the permutation, already changed in place, so data split over
    // several calls comes out the same.
    c->i = i;
    c->j = j;
    return 0;
}
