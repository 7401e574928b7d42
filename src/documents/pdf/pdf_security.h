// The standard security handler: the file key from the password data, the
// per-object keys and RC4 over strings and streams.
#pragma once

#include <cstdint>

#include "documents/pdf/pdf_status.h"
#include "host/host_ctx.h"
#include "util/rc4.h"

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
};

struct pdf_file_key_t {
    uint8_t key[32];
    uint32_t len;
};

struct pdf_rc4_stream_t {
    uint32_t mode;
    rc4_ctx_t rc4;
};

int pdf_std_security_init(pdf_file_key_t* key, const pdf_security_t* sec, const uint8_t* id, uint64_t id_len);
int pdf_object_key(pdf_file_key_t* out, const pdf_file_key_t* file_key, uint64_t num, uint16_t gen);
// Decrypts in place. A key that cannot be scheduled is a failure
// (PDF_E_SYNTAX):
// ciphertext must never pass as plain text.
int pdf_rc4_crypt(uint8_t* buf, uint64_t len, const uint8_t* key, uint32_t key_len);
int pdf_rc4_stream_create(pdf_rc4_stream_t** out, uint32_t mode, const pdf_file_key_t* key, host_ctx_t* ctx);
void pdf_rc4_stream_free(pdf_rc4_stream_t* s, host_ctx_t* ctx);
int pdf_rc4_stream_crypt(uint8_t* buf, uint64_t len, pdf_rc4_stream_t* s);
