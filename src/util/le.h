// Unaligned little-endian loads from memory.
#pragma once

#include <cstdint>

// Builds each value from single bytes with shifts, so the pointer needs no alignment and the
// host's own byte order plays no part; big-endian readers sit beside the little-endian ones. No
// length is checked: the caller must have the full width readable at p.
inline uint32_t rd_u8(const void* p) { return *static_cast<const uint8_t*>(p); }
inline uint32_t rd_u16le(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8;
}
inline uint32_t rd_u24le(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16;
}
// The bytes 78 56 34 12 give 0x12345678. Each byte is widened to unsigned before its shift, since
// shifting a promoted int by 24 could reach the sign bit.
inline uint32_t rd_u32le(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}
inline uint64_t rd_u64le(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return uint64_t(rd_u32le(b)) | uint64_t(rd_u32le(b + 4)) << 32;
}
inline uint32_t rd_u16be(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return uint32_t(b[0]) << 8 | uint32_t(b[1]);
}
inline uint32_t rd_u32be(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}
inline uint64_t rd_u64be(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return uint64_t(rd_u32be(b)) << 32 | uint64_t(rd_u32be(b + 4));
}
