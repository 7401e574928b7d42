// The standard security handler with RC4: revisions 2 and 3, and revision 4
// (V 4) where its crypt filters use RC4 (CFM /V2) or none. Documents that
// open without a password (an empty user password) are decrypted; anything
// else (AES, a user password) is refused. The file key comes from MD5 over
// the padded password, O, P and the file identifier (and, in revision 4 with
// unencrypted metadata, four bytes FF); each object gets its own key from
// the file key and its number and generation.
#include <cstring>
#include <initializer_list>

#include "documents/pdf/pdf_security.h"
#include "util/md5.h"

namespace {

// The padding that stands for an empty password.
const uint8_t kPad[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                          0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                          0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

void md5_of(uint8_t out[16], const void* a, uint32_t an, const void* b = nullptr, uint32_t bn = 0) {
    md5_ctx_t c;
    md5_init(&c);
    md5_update(&c, a, an);
    if (bn) md5_update(&c, b, bn);
    md5_final(out, &c);
}

}  // namespace

int pdf_std_security_init(pdf_file_key_t* key, const pdf_security_t* sec, const uint8_t* id, uint64_t id_len) {
    if (!key || !sec) return ARCERR_BAD_HANDLE;
    std::memset(key, 0, sizeof *key);
    const bool v4 = sec->v == 4 && sec->r == 4;
    if (sec->filter != 1 || (!v4 && ((sec->v != 1 && sec->v != 2) || (sec->r != 2 && sec->r != 3))))
        return ARCERR_ENCRYPTED;
    if (v4)
        for (uint8_t m : {sec->stm, sec->str, sec->eff})
            if (m != PDF_CRYPT_NONE && m != PDF_CRYPT_RC4) return ARCERR_ENCRYPTED;
    uint32_t n = 5;
    if (sec->r >= 3) {
        // Revision 4's key is 128 bits where Length does not say.
        n = v4 && !sec->length ? 16 : sec->length / 8;
        if (n < 1 || n > 16) return ARCERR_ENCRYPTED;
    }
    uint8_t o[32] = {}, u[32] = {};
    std::memcpy(o, sec->o, sec->o_len < 32 ? sec->o_len : 32);
    std::memcpy(u, sec->u, sec->u_len < 32 ? sec->u_len : 32);
    md5_ctx_t c;
    md5_init(&c);
    md5_update(&c, kPad, 32);
    md5_update(&c, o, 32);
    uint8_t p[4];
    uint32_t pv = static_cast<uint32_t>(sec->p);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(pv >> (8 * i));
    md5_update(&c, p, 4);
    if (id && id_len) md5_update(&c, id, static_cast<uint32_t>(id_len));
    if (v4 && !sec->metadata) {
        const uint8_t unencrypted[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        md5_update(&c, unencrypted, 4);
    }
    uint8_t digest[16];
    md5_final(digest, &c);
    if (sec->r >= 3)
        for (int i = 0; i < 50; ++i) md5_of(digest, digest, n);
    std::memcpy(key->key, digest, n);
    key->len = n;
    uint8_t check[32];
    std::memcpy(check, u, 32);
    if (sec->r == 2) {
        if (pdf_rc4_crypt(check, 32, key->key, n)) return ARCERR_ENCRYPTED;
        if (std::memcmp(check, kPad, 32) != 0) return ARCERR_ENCRYPTED;
        return ARCERR_OK;
    }
    for (int round = 19; round >= 0; --round) {
        uint8_t k[16];
        for (uint32_t i = 0; i < n; ++i) k[i] = static_cast<uint8_t>(key->key[i] ^ round);
        if (pdf_rc4_crypt(check, 32, k, n)) return ARCERR_ENCRYPTED;
    }
    // The whole identifier, whatever its length, as the writer hashed it.
    uint8_t expect[16];
    md5_of(expect, kPad, 32, id, id ? static_cast<uint32_t>(id_len) : 0);
    return std::memcmp(check, expect, 16) == 0 ? ARCERR_OK : ARCERR_ENCRYPTED;
}

int pdf_object_key(pdf_file_key_t* out, const pdf_file_key_t* file_key, uint64_t num, uint16_t gen) {
    if (!out || !file_key || file_key->len > 16) return ARCERR_BAD_DATA;
    uint8_t buf[21];
    uint32_t n = file_key->len;
    std::memcpy(buf, file_key->key, n);
    buf[n] = static_cast<uint8_t>(num);
    buf[n + 1] = static_cast<uint8_t>(num >> 8);
    buf[n + 2] = static_cast<uint8_t>(num >> 16);
    buf[n + 3] = static_cast<uint8_t>(gen);
    buf[n + 4] = static_cast<uint8_t>(gen >> 8);
    uint8_t digest[16];
    md5_of(digest, buf, n + 5);
    std::memset(out, 0, sizeof *out);
    out->len = n + 5 < 16 ? n + 5 : 16;
    std::memcpy(out->key, digest, out->len);
    return ARCERR_OK;
}

int pdf_rc4_crypt(uint8_t* buf, uint64_t len, const uint8_t* key, uint32_t key_len) {
    if ((!buf && len) || !key || len > 0xFFFFFFFFull) return ARCERR_BAD_DATA;
    if (!len) return ARCERR_OK;
    rc4_ctx_t c;
    if (rc4_init(key, key_len, &c) != 0) return ARCERR_BAD_DATA;
    return rc4_crypt(buf, static_cast<uint32_t>(len), &c) == 0 ? ARCERR_OK : ARCERR_BAD_DATA;
}

int pdf_rc4_stream_create(pdf_rc4_stream_t** out, uint32_t mode, const pdf_file_key_t* key, host_ctx_t* ctx) {
    *out = nullptr;
    auto* s = static_cast<pdf_rc4_stream_t*>(host_calloc(1, sizeof(pdf_rc4_stream_t), ctx));
    if (!s) return ARCERR_NO_MEMORY;
    s->mode = mode;
    if (!key || rc4_init(key->key, key->len, &s->rc4) != 0) {
        host_free(s, ctx);
        return ARCERR_OK;  // no state: the later crypt refuses
    }
    *out = s;
    return ARCERR_OK;
}

void pdf_rc4_stream_free(pdf_rc4_stream_t* s, host_ctx_t* ctx) { host_free(s, ctx); }

int pdf_rc4_stream_crypt(uint8_t* buf, uint64_t len, pdf_rc4_stream_t* s) {
    if (!s) return ARCERR_BAD_HANDLE;
    if (s->mode != 1) return ARCERR_ENCRYPTED;
    if (len > 0xFFFFFFFFull) return ARCERR_BAD_DATA;
    if (!len) return ARCERR_OK;
    return rc4_crypt(buf, static_cast<uint32_t>(len), &s->rc4) == 0 ? ARCERR_OK : ARCERR_BAD_DATA;
}
