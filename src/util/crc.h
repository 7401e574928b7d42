// Table-driven CRC-32 (reflected 0xEDB88320) and CRC-16/ARC (reflected 0xA001).
// Neither inverts: CRC-32 callers start from 0xFFFFFFFF and compare the
// complement, and continue a CRC over pieces by passing the register on.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t crc32_update(uint32_t crc, const void* data, uint64_t len);
uint16_t crc16_update(uint16_t crc, const void* data, uint64_t len);
