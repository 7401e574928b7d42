#include "installers/inno/inno_versions.h"

#include <cstring>

#include "installers/inno/inno_probe.h"
#include "installers/inno/inno_version_table.h"

namespace {

constexpr char kName[] = "Inno Setup Setup Data";          // 21 bytes
constexpr char kOldName[] = "My Inno Setup Extensions Setup Data";  // 35 bytes

// "(u)" anywhere in the text before its first NUL.
bool has_unicode_mark(const uint8_t* s) {
    for (int i = 0; i + 2 < 64; ++i) {
        if (s[i] == 0 || s[i + 1] == 0) return false;
        if (s[i] == '(' && s[i + 1] == 'u' && s[i + 2] == ')') return true;
    }
    return false;
}

// The row whose versions hold the number and whose mark the string meets;
// past the table's rows a number is too new from 6602 on.
uint32_t index_of(uint16_t number, bool u) {
    for (uint32_t i = 3; i <= INNO_VERSION_MAX; ++i) {
        const inno_version_row_t* r = inno_version_row(i);
        if (!r->first || number < r->first || number > r->last) continue;
        if (r->mark == INNO_MARK_ANY || (r->mark == INNO_MARK_WITH) == u) return i;
    }
    return number <= 6601 ? INNO_VERSION_UNKNOWN : INNO_VERSION_TOO_NEW;
}

}  // namespace

int inno_setup_data_at(const uint8_t* p, uint64_t rem) {
    return rem >= sizeof kName - 1 && std::memcmp(p, kName, sizeof kName - 1) == 0;
}

uint32_t inno_version_from_string(const uint8_t* s) {
    if (!s) return INNO_VERSION_NONE;
    const uint8_t* p;
    if (inno_setup_data_at(s, 64)) p = s + 22;
    else if (std::memcmp(s, kOldName, sizeof kOldName - 1) == 0) p = s + 36;
    else return INNO_VERSION_NONE;
    if (p[0] != '(') return INNO_VERSION_NONE;
    // Each digit taken as a byte less '0': garbage gives a number without a
    // row, never a fault. p + 7 stays inside the 64 bytes for either name.
    uint8_t major = uint8_t(p[1] - '0');
    uint8_t minor = uint8_t(p[3] - '0');
    uint32_t patch = uint8_t(p[5] - '0');
    if (p[6] != ')') {
        uint8_t c = p[6] == '.' ? p[7] : p[6];
        patch = patch * 10 + ((c >= '0' && c <= '9') ? uint32_t(c - '0') : 0);
    }
    uint16_t number = uint16_t(1000u * major + 100u * minor + (patch % 256));
    return index_of(number, has_unicode_mark(s));
}

int inno_version_is_unicode(uint32_t i) {
    // Past the table every index is a newer, Unicode-only release.
    const inno_version_row_t* r = inno_version_row(i);
    return r ? r->unicode : 1;
}

int inno_version_is_ambiguous(uint32_t i) {
    const inno_version_row_t* r = inno_version_row(i);
    return r ? r->settle != INNO_SETTLE_NONE : 0;
}
