#include "installers/inno/inno_versions.h"

#include <cstring>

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

// Versions with one index each, in table order; 5.3.0 to 5.4.3 take two
// (without and with the mark) and are handled apart.
struct Row {
    uint16_t number;
    uint8_t index;
};

constexpr Row kRows[] = {
    {2017, 3}, {2018, 3}, {2019, 3},
    {3000, 4}, {3001, 5}, {3002, 6}, {3003, 7}, {3004, 8}, {3005, 9}, {3006, 10}, {3007, 11},
    {3061, 12},
    {4000, 13}, {4001, 14}, {4002, 15}, {4003, 16}, {4004, 17}, {4005, 18}, {4006, 19},
    {4007, 20}, {4008, 21}, {4009, 22}, {4010, 23}, {4011, 24},
    {4100, 25}, {4101, 26}, {4102, 27}, {4103, 28}, {4104, 29}, {4105, 30}, {4106, 31},
    {4107, 32}, {4108, 33},
    {4200, 34}, {4201, 35}, {4202, 36}, {4203, 37}, {4204, 38}, {4205, 39}, {4206, 40},
    {4207, 41},
    {5000, 42}, {5001, 43}, {5002, 44}, {5003, 45}, {5004, 46}, {5005, 47}, {5006, 48},
    {5007, 49}, {5008, 50},
    {5100, 51}, {5101, 52}, {5102, 53}, {5103, 54}, {5104, 55}, {5105, 56}, {5106, 57},
    {5107, 58}, {5108, 59}, {5109, 60}, {5110, 61}, {5111, 62}, {5112, 63}, {5113, 64},
    {5114, 65},
    {5200, 66}, {5201, 67}, {5202, 68}, {5203, 69}, {5204, 70},
    {6300, 116}, {6401, 117}, {6402, 118}, {6403, 119}, {6500, 120}, {6502, 121},
    {6600, 122}, {6601, 123}, {6700, 124},
};

uint32_t index_of(uint16_t number, bool u) {
    for (const Row& r : kRows)
        if (r.number == number) return r.index;
    if (number >= 5300 && number <= 5311) return 71 + 2u * (number - 5300) + (u ? 1 : 0);
    if (number >= 5400 && number <= 5403) return 95 + 2u * (number - 5400) + (u ? 1 : 0);
    if (number >= 5500 && number <= 5505) return u ? 106 : 104;
    if (number == 5506) return u ? 109 : 108;
    if (number == 5507) return u ? 111 : 110;
    if (u) {
        if (number == 6000) return 112;
        if (number == 6001) return 113;
        if (number == 6002) return 114;
        if (number == 6100) return 115;
    }
    return number <= 6601 ? INNO_VERSION_UNKNOWN : INNO_VERSION_TOO_NEW;
}

}  // namespace

uint32_t inno_version_from_string(const uint8_t* s) {
    if (!s) return INNO_VERSION_NONE;
    const uint8_t* p;
    if (std::memcmp(s, kName, sizeof kName - 1) == 0) p = s + 22;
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
    if (i < 72) return 0;
    if (i > 115) return 1;
    if (i <= 103) return (i % 2) == 0 ? 1 : 0;
    switch (i) {
        case 106: case 107: case 109: case 111: case 112: case 115: return 1;
        default: return 0;
    }
}

int inno_version_is_ambiguous(uint32_t i) {
    switch (i) {
        case 7: case 37: case 99: case 104: case 106: case 113: case 114: return 1;
        default: return 0;
    }
}
