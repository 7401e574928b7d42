/*
 * Finds the last component by searching for separators and returns a pointer into the caller's own
 * text, so nothing is allocated.
 */
#include "packages/core_pending.h"

#include <cstring>

__attribute__((weak)) const char* path_basename(const char* text) {
    if (!text || !*text) return text;
    if (const char* s = std::strrchr(text, '/')) return s + 1;
    const char* q = std::strrchr(text, '\\');
    if (!q) return text;
    bool rooted = text[0] == '\\' || (text[0] == '.' && text[1] == '\\') ||
                  (text[0] == '.' && text[1] == '.' && text[2] == '\\') ||
                  (((text[0] | 0x20) >= 'a' && (text[0] | 0x20) <= 'z') && text[1] == ':' && text[2] == '\\');
    // Unrooted text splits at a backslash only when a dot follows it: a\b.txt gives b.txt, a\b
    // stays whole.
    if (rooted || std::strchr(q, '.')) return q + 1;
    return text;
}
