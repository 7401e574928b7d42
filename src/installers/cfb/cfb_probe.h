// The compound file's detection test: its eight signature bytes. The
// scanner, the content detector and the readers of compound files (Windows
// Installer packages, Office documents) read it here (cfb_open.cpp).
#pragma once

#include <cstdint>

// The header: the signature (8 bytes), then the class id (16).
inline constexpr uint32_t CFB_SIGNATURE_LEN = 8;
inline constexpr uint32_t CFB_CLASS_ID_AT = 8;

// The eight signature bytes of a compound file: 1 or 0.
int cfb_signature_at(const uint8_t* p, uint64_t rem);
// A compound file's header at p whose class id begins with four zero bytes:
// 1 or 0.
int cfb_plain_header_at(const uint8_t* p, uint64_t rem);
