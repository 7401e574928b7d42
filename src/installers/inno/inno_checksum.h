// The checksum a data location keeps of its file's bytes, checked as the
// bytes are copied out. Setup refuses a file whose bytes do not match it, so
// a mismatch is damage: a flip inside compressed data that the decoder takes.
#pragma once

#include <cstdint>

#include "util/md5.h"
#include "util/sha1.h"

// Kinds, by the versions that keep them: Adler-32 (to 4.0.0), CRC-32 (to
// 4.1.8), MD5 (to 5.3.8), SHA-1 (from 5.3.9); NONE where the reader does not
// check one.
enum : uint8_t { INNO_SUM_NONE, INNO_SUM_ADLER32, INNO_SUM_CRC32, INNO_SUM_MD5, INNO_SUM_SHA1 };

inline constexpr uint32_t INNO_SUM_MAX = 20;  // bytes of the largest (SHA-1)

// The kind a data location of version index v keeps.
[[nodiscard]] uint8_t inno_checksum_kind(uint32_t v);
// Bytes the kind takes in a data location.
[[nodiscard]] uint32_t inno_checksum_size(uint8_t kind);

struct inno_checksum_t {
    uint8_t kind;
    uint32_t adler, crc;
    md5_ctx_t md5;
    sha1_ctx_t sha1;
};

void inno_checksum_start(inno_checksum_t* s, uint8_t kind);
void inno_checksum_update(inno_checksum_t* s, const uint8_t* p, uint64_t n);
// Whether the bytes fed match the stored value (always, for NONE).
[[nodiscard]] bool inno_checksum_matches(inno_checksum_t* s, const uint8_t* stored);
