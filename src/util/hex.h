// One hexadecimal digit's value: the digests written as text (RPM, XAR)
// and the escapes of quoted-printable and encoded words read their digits
// through it.
#pragma once

#include <cstdint>

// 0 to 15, or -1 for a byte that is no hex digit (either case).
constexpr int hex_digit_value(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
