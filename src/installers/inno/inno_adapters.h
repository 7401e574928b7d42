// Decoder adapters of the Inno Setup streams: one small interface over the
// five methods (0 stored, 1 zlib, 2 bzip2, 3 LZMA, 4 LZMA2). Each method has
// its init, read, reset and end; inno_adapter_* picks them by method number.
//
// An adapter pulls its compressed input from a source reader, the function
// of the stream that owns it, and delivers exactly the bytes asked for or
// fails. A reset starts a new compressed stream (chunks); the LZMA forms then
// read their properties afresh.
#pragma once

#include <cstdint>

#include "host/host_ctx.h"

enum : uint32_t {
    INNO_METHOD_STORED = 0,
    INNO_METHOD_ZLIB = 1,
    INNO_METHOD_BZIP2 = 2,
    INNO_METHOD_LZMA = 3,
    INNO_METHOD_LZMA2 = 4,
    INNO_ADAPTER_INPUT = 0x80000,
    INNO_LZMA_DICT_CAP = 0x8000000,   // 128 MiB
    INNO_LZMA2_DICT_CAP = 0x10000000, // 256 MiB
};

// Delivers up to n bytes into buf; 0 means end of data or failure.
using inno_source_fn = uint64_t (*)(void* source, uint8_t* buf, uint64_t n);

struct inno_adapter_t;

// The module's codes (abi.h): ARCERR_OK; ARCERR_NO_MEMORY; ARCERR_BAD_HANDLE
// for a missing argument or an unknown method; ARCERR_BAD_DATA when the
// decoder cannot start.
[[nodiscard]] int inno_adapter_init(inno_adapter_t** out, uint32_t method, inno_source_fn source, host_ctx_t* ctx);
// Exactly n bytes (ARCERR_OK) or a code: ARCERR_UNEXPECTED_EOF the data
// ended, ARCERR_BAD_DATA damaged data, ARCERR_READ short properties,
// ARCERR_MEMORY_LIMIT (above its cap) or ARCERR_UNSUPPORTED_VERSION (an
// LZMA2 dictionary byte above 40) a dictionary refused, ARCERR_NO_MEMORY.
[[nodiscard]] int inno_adapter_read(inno_adapter_t* a, void* source, uint8_t* buf, uint64_t n);
[[nodiscard]] int inno_adapter_reset(inno_adapter_t* a);
void inno_adapter_end(inno_adapter_t* a, host_ctx_t* ctx);

// The methods' own operations, with the codes above. zlib and bzip2 share
// their read, reset and end (the pump drive), as LZMA and LZMA2 do theirs; a
// stored stream has no reset.
[[nodiscard]] int inno_stored_init(inno_adapter_t** out, inno_source_fn source, host_ctx_t* ctx);
[[nodiscard]] int inno_stored_read(inno_adapter_t* a, void* source, uint8_t* buf, uint64_t n);
void inno_stored_end(inno_adapter_t* a, host_ctx_t* ctx);
[[nodiscard]] int inno_zlib_init(inno_adapter_t** out, inno_source_fn source, host_ctx_t* ctx);
[[nodiscard]] int inno_bzip2_init(inno_adapter_t** out, inno_source_fn source, host_ctx_t* ctx);
[[nodiscard]] int inno_pump_read(inno_adapter_t* a, void* source, uint8_t* buf, uint64_t n);
[[nodiscard]] int inno_pump_reset(inno_adapter_t* a);
void inno_pump_end(inno_adapter_t* a, host_ctx_t* ctx);
[[nodiscard]] int inno_lzma_init(inno_adapter_t** out, inno_source_fn source, host_ctx_t* ctx);
[[nodiscard]] int inno_lzma2_init(inno_adapter_t** out, inno_source_fn source, host_ctx_t* ctx);
[[nodiscard]] int inno_lzma_read(inno_adapter_t* a, void* source, uint8_t* buf, uint64_t n);
[[nodiscard]] int inno_lzma_reset(inno_adapter_t* a);
void inno_lzma_end(inno_adapter_t* a, host_ctx_t* ctx);
