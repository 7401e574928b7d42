#include "util/names.h"

#include <cstring>

namespace {

// A name as a sequence of code units, whatever their width.
template <class Unit>
struct Units {
    Unit* p;
    Unit get(uint64_t i) const { return p[i]; }
    void set(uint64_t i, Unit v) { p[i] = v; }
    void move_down(uint64_t from, uint64_t count) { std::memmove(p, p + from, count * sizeof(Unit)); }
};

// UTF-16LE held as bytes: a unit is the pair (lo, hi).
struct PairUnits {
    uint8_t* p;
    uint16_t get(uint64_t i) const { return static_cast<uint16_t>(p[2 * i] | p[2 * i + 1] << 8); }
    void set(uint64_t i, uint16_t v) {
        p[2 * i] = static_cast<uint8_t>(v);
        p[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    void move_down(uint64_t from, uint64_t count) { std::memmove(p, p + 2 * from, 2 * count); }
};

template <class U>
bool is_sep(U c) {
    return c == '/' || c == '\\';
}

// Core of the name_make_safe family over len units (trailing zeros already
// dropped). Answers the new length in units.
template <class Name>
uint64_t make_safe(Name name, uint64_t len) {
    uint64_t cut = UINT64_MAX;
    for (uint64_t i = len; i-- > 0;) {
        auto c = name.get(i);
        if (!is_sep(c)) continue;
        bool point = i == 0 || is_sep(name.get(i - 1)) || name.get(i - 1) == ':' ||
                     (i >= 2 && name.get(i - 1) == '.' && name.get(i - 2) == '.');
        if (point) {
            cut = i;
            break;
        }
    }
    bool changed = false;
    if (cut != UINT64_MAX) {
        uint64_t rest = len - cut - 1;
        name.move_down(cut + 1, rest);
        len = rest;
        changed = true;
    }
    // What is left has no parent reference followed by a separator, but it
    // may still end in one ("a/../.." leaves ".."): drop that component.
    if (len >= 2 && name.get(len - 1) == '.' && name.get(len - 2) == '.' && (len == 2 || is_sep(name.get(len - 3)))) {
        len -= 2;
        changed = true;
    }
    if (changed) name.set(len, 0);
    return len;
}

}  // namespace

uint64_t name_make_safe(uint8_t* name, uint64_t len) {
    if (!name || !len) return 0;
    while (len && name[len - 1] == 0) --len;
    if (!len) return 0;
    return make_safe(Units<uint8_t>{name}, len);
}

uint64_t name_make_safe_u16le(uint8_t* name, uint64_t bytes) {
    if (!name) return 0;
    uint64_t units = bytes / 2;
    PairUnits n{name};
    while (units && n.get(units - 1) == 0) --units;
    if (!units) return 0;
    return 2 * make_safe(n, units);
}

uint64_t str_nlen(const void* s, uint64_t max) {
    if (!s || !max) return 0;
    const void* z = std::memchr(s, 0, max);
    return z ? static_cast<uint64_t>(static_cast<const uint8_t*>(z) - static_cast<const uint8_t*>(s)) : max;
}

uint64_t u64_to_dec(char* buf, uint64_t size, uint64_t value) {
    if (!buf || !size) return 0;
    char digits[20];
    uint64_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    uint64_t w = n < size - 1 ? n : size - 1;
    for (uint64_t i = 0; i < w; ++i) buf[i] = digits[n - 1 - i];
    buf[w] = 0;
    return n;
}

const uint8_t* mem_find(const void* hay, uint64_t hay_len, const void* needle, uint64_t needle_len) {
    if (!hay || !needle || !hay_len || !needle_len || needle_len > hay_len) return nullptr;
    const auto* h = static_cast<const uint8_t*>(hay);
    const auto* n = static_cast<const uint8_t*>(needle);
    for (uint64_t i = 0; i + needle_len <= hay_len; ++i)
        if (h[i] == n[0] && std::memcmp(h + i, n, needle_len) == 0) return h + i;
    return nullptr;
}
