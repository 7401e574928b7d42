// The standard security handler: the file key from the password data, the
// per-object keys and RC4 over strings and streams.
#pragma once

#include <cstdint>

#include "documents/pdf/pdf_codes.h"
#include "host/host_ctx.h"
#include "util/rc4.h"

// How a kind of data (strings, streams, embedded files) is encrypted: a
// crypt filter's method (CFM) under V 4; RC4 for everything under V 1 and 2.
enum : uint8_t {
    PDF_CRYPT_NONE = 0,     // /Identity, or a filter whose CFM is /None: stored as it is
    PDF_CRYPT_RC4 = 1,      // CFM /V2
    PDF_CRYPT_AES = 2,      // CFM /AESV2, /AESV3: not read
    PDF_CRYPT_UNKNOWN = 3,  // a filter name the dictionary does not define, another CFM
};

struct pdf_security_t {
    uint32_t filter;  // 1: Standard
    uint32_t length;
    uint32_t v;
    uint32_t r;
    uint8_t o[33];
    uint32_t o_len;
    uint8_t u[33];
    uint32_t u_len;
    int32_t p;
    // V 4: the methods of the crypt filters StmF, StrF and EFF name
    // (PDF_CRYPT_*), and whether the metadata is encrypted (EncryptMetadata,
    // true unless false is given), which the file key covers.
    uint8_t stm, str, eff;
    uint8_t metadata;
};

struct pdf_file_key_t {
    uint8_t key[32];
    uint32_t len;
};

struct pdf_rc4_stream_t {
    uint32_t mode;
    rc4_ctx_t rc4;
};

// The file key for the empty user password: ARCERR_OK when the U value
// accepts it; ARCERR_ENCRYPTED for another handler, version or revision, a key
// length outside 8 to 128 bits, a V 4 crypt filter whose method is not RC4
// (or none), or a password check that fails.
[[nodiscard]] int pdf_std_security_init(pdf_file_key_t* key, const pdf_security_t* sec, const uint8_t* id,
                                        uint64_t id_len);
[[nodiscard]] int pdf_object_key(pdf_file_key_t* out, const pdf_file_key_t* file_key, uint64_t num, uint16_t gen);
// Decrypts in place. A key that cannot be scheduled is a failure
// (ARCERR_BAD_DATA):
// ciphertext must never pass as plain text.
[[nodiscard]] int pdf_rc4_crypt(uint8_t* buf, uint64_t len, const uint8_t* key, uint32_t key_len);
[[nodiscard]] int pdf_rc4_stream_create(pdf_rc4_stream_t** out, uint32_t mode, const pdf_file_key_t* key,
                                        host_ctx_t* ctx);
void pdf_rc4_stream_free(pdf_rc4_stream_t* s, host_ctx_t* ctx);
[[nodiscard]] int pdf_rc4_stream_crypt(uint8_t* buf, uint64_t len, pdf_rc4_stream_t* s);
