// Table-driven CRC-32 (reflected 0xEDB88320), CRC-64 of xz (ECMA-182,
// reflected 0xC96C5795D7870F42) and CRC-16/ARC (reflected 0xA001). None
// inverts: CRC-32 and CRC-64 callers start from all ones and compare the
// complement, and continue a CRC over pieces by passing the register on.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t crc32_update(uint32_t crc, const void* data, uint64_t len);
uint64_t crc64_update(uint64_t crc, const void* data, uint64_t len);
uint16_t crc16_update(uint16_t crc, const void* data, uint64_t len);
