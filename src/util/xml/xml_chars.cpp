// Character classes of names. ASCII is decided here; the other characters of
// the Basic Multilingual Plane by the classes of XML 1.0 before its fifth
// edition (Letter = BaseChar | Ideographic starts a name; Digit,
// CombiningChar and Extender may follow), held as two-level bitmaps. Nothing
// beyond U+FFFF is a name character.
#include <cstdint>

#include "util/xml/xml_parser.h"

namespace {

#include "util/xml/xml_name_classes.inc"

uint32_t bmp_of(const uint8_t* s, int32_t len) {
    if (len == 2) return (uint32_t(s[0] & 0x1F) << 6) | (s[1] & 0x3F);
    return (uint32_t(s[0] & 0x0F) << 12) | (uint32_t(s[1] & 0x3F) << 6) | (s[2] & 0x3F);
}

bool ascii_start(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':'; }

}  // namespace

bool xml_is_space(uint32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool xml_is_name_start(const uint8_t* s, int32_t len) {
    if (len == 1) return ascii_start(s[0]);
    if (len != 2 && len != 3) return false;
    const uint32_t cp = bmp_of(s, len);
    return (kNameStartBits[kNameStartPage[cp >> 8]][(cp >> 3) & 31] >> (cp & 7)) & 1;
}

bool xml_is_name_char(const uint8_t* s, int32_t len) {
    if (len == 1) {
        const uint8_t c = s[0];
        return ascii_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
    }
    if (len != 2 && len != 3) return false;
    const uint32_t cp = bmp_of(s, len);
    return (kNameCharBits[kNameCharPage[cp >> 8]][(cp >> 3) & 31] >> (cp & 7)) & 1;
}
