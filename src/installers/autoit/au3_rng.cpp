/*
 * Generates the key bytes of compiled scripts and XORs them over data in place. au3_unscramble
 * seeds a private generator and hands it to au3_unscramble_data, which can also be given a
 * generator the caller has seeded. XOR with the same key bytes undoes itself. Key bytes advance
 * the generator, so successive calls on one generator continue its stream.
 */
#include "installers/autoit/au3_rng.h"

#include <cstring>

#include "abi.h"
#include "installers/autoit/au3_fixed.h"

namespace {

uint32_t rotr(uint32_t x, uint32_t r) { return (x >> r) | (x << (32 - r)); }

// With i in 0..16 the 17 words compared stay inside the 34-word snapshot.
bool cycled(const au3_rng_t* g) { return std::memcmp(g->w, g->snapshot + g->i, sizeof g->w) == 0; }

// i and j step down together and wrap from 0 to 16: seeded at 0 and 10, they stand at 16 and 9
// after one step.
int step(au3_rng_t* g, uint32_t* out) {
    uint32_t v = rotr(g->w[g->i], 23) + rotr(g->w[g->j], 19);
    g->w[g->i] = v;
    g->i = g->i ? g->i - 1 : 16;
    g->j = g->j ? g->j - 1 : 16;
    if (cycled(g)) return ARCERR_BAD_DATA;
    if (out) *out = v;
    return ARCERR_OK;
}

bool rotate_key_byte(au3_rng_t* g, uint8_t* b) {
    uint32_t x;
    if (au3_rng_next(g, &x) != ARCERR_OK || au3_rng_next(g, &x) != ARCERR_OK) return false;
    // Scaled in 64 bits: 0x80000000 gives 128, while 0xFFFFFFFF gives 256 and is clamped to 255.
    uint64_t scaled = (uint64_t(x) * 256) / 0xFFFFFFFFu;
    *b = static_cast<uint8_t>(scaled > 255 ? 255 : scaled);
    return true;
}

}  // namespace

int au3_rng_seed(au3_rng_t* g, uint32_t seed) {
    if (!g) return ARCERR_BAD_HANDLE;
    uint32_t x = seed;
    for (uint32_t k = 0; k < 17; ++k) {
        x = x * AU3_FIXED.rotate_multiplier + 1;
        g->w[k] = x;
    }
    g->i = 0;
    g->j = 10;
    // Taken before the nine warm-up steps, so those are checked for a cycle too.
    std::memcpy(g->snapshot, g->w, sizeof g->w);
    std::memcpy(g->snapshot + 17, g->w, sizeof g->w);
    for (int k = 0; k < 9; ++k)
        if (int rc = step(g, nullptr)) return rc;
    return ARCERR_OK;
}

int au3_rng_next(au3_rng_t* g, uint32_t* out) {
    if (!g || !out) return ARCERR_BAD_HANDLE;
    return step(g, out);
}

int au3_unscramble_data(uint8_t* p, uint64_t n, void* g, uint32_t kind) {
    if (kind == AU3_GEN_ROTATE) {
        auto* r = static_cast<au3_rng_t*>(g);
        if (!r) return ARCERR_BAD_HANDLE;
        for (uint64_t k = 0; k < n; ++k) {
            uint8_t b;
            if (!rotate_key_byte(r, &b)) return ARCERR_BAD_DATA;
            p[k] ^= b;
        }
        return ARCERR_OK;
    }
    if (kind == AU3_GEN_MT) {
        auto* mt = static_cast<mt_ctx_t*>(g);
        if (!mt) return ARCERR_BAD_HANDLE;
        for (uint64_t k = 0; k < n; ++k) p[k] ^= static_cast<uint8_t>(mt_next31(mt));
        return ARCERR_OK;
    }
    return ARCERR_UNSUPPORTED_METHOD;
}

int au3_unscramble(uint8_t* p, uint64_t n, uint32_t seed, uint32_t kind) {
    if (kind == AU3_GEN_ROTATE) {
        au3_rng_t g;
        if (au3_rng_seed(&g, seed) != ARCERR_OK) return ARCERR_BAD_DATA;
        return au3_unscramble_data(p, n, &g, kind);
    }
    if (kind == AU3_GEN_MT) {
        mt_ctx_t mt;
        if (mt_seed(&mt, seed) != 0) return ARCERR_BAD_DATA;
        return au3_unscramble_data(p, n, &mt, kind);
    }
    return ARCERR_UNSUPPORTED_METHOD;
}
