// The header-level rules of TAR: number fields, the checksum and the block
// test that detection borrows.
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "packages/tar/tar.h"
#include "packages/tar/tar_probe.h"

namespace {

constexpr uint32_t kNameLen = 100, kModeLen = 8, kIdLen = 8, kChecksumLen = 8, kLinknameLen = 100;
constexpr uint32_t kMagicLen = 8, kOwnerNameLen = 32, kDeviceLen = 8, kPrefixLen = 155;
constexpr uint32_t kLongnamesLen = 4, kUnusedLen = 1;

bool is_skipped(uint8_t c) { return c == ' ' || (c >= 9 && c <= 13); }
bool is_octal(uint8_t c) { return c >= '0' && c <= '7'; }
// Opens a big-endian binary value in the rest of a number field.
constexpr uint8_t kBinaryMark = 0x80;

// The magics (with the version behind them) a header is taken by: POSIX
// ustar, old GNU (the version two blanks and a NUL), the same with a third
// blank, and early GNU tar's own.
struct Magic {
    const char* text;
    uint32_t len;
};
constexpr Magic kOldGnuMagic = {"ustar  \0", 8};
constexpr Magic kKnownMagics[] = {{"ustar\0", 6}, kOldGnuMagic, {"ustar   ", 8}, {"GNUtar", 6}};

bool magic_is(const uint8_t* m, const Magic& k) { return std::memcmp(m, k.text, k.len) == 0; }

// GNU's volume label ('V') and the continuation of a file from the previous
// volume ('M').
bool gnu_volume_type(uint8_t t) { return t == 'V' || t == 'M'; }

// Sum of the header with the checksum field counted as eight spaces, with the
// bytes taken unsigned and signed (old writers differ). A byte at a time,
// the block cost about 1,400 instructions, the largest share of listing a
// TAR of small files. A signed byte is its unsigned value with the top bit
// flipped, less 128, so both sums are plain byte sums: SSE2's sum of absolute
// differences against zero adds 16 bytes at once (about 200 instructions a
// block); elsewhere eight bytes go into the 16-bit lanes of a word (64 words
// of two bytes of at most 255 stay below 65,536 per lane; about 650).
#if defined(__SSE2__)
void block_sums(const uint8_t* b, int64_t* unsigned_sum, int64_t* flipped_sum) {
    const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi8(static_cast<char>(0x80));
    __m128i u = zero, f = zero;
    for (uint32_t i = 0; i < TAR_BLOCK; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        u = _mm_add_epi64(u, _mm_sad_epu8(v, zero));
        f = _mm_add_epi64(f, _mm_sad_epu8(_mm_xor_si128(v, top), zero));
    }
    *unsigned_sum = _mm_cvtsi128_si64(u) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(u, u));
    *flipped_sum = _mm_cvtsi128_si64(f) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(f, f));
}
#else
// The four 16-bit lanes of v added up.
uint64_t fold16(uint64_t v) { return (v & 0xFFFF) + (v >> 16 & 0xFFFF) + (v >> 32 & 0xFFFF) + (v >> 48); }

void block_sums(const uint8_t* b, int64_t* unsigned_sum, int64_t* flipped_sum) {
    constexpr uint64_t kLow = 0x00FF00FF00FF00FFull, kTop = 0x8080808080808080ull;
    uint64_t u = 0, f = 0;
    for (uint32_t i = 0; i < TAR_BLOCK; i += 8) {
        uint64_t w;
        std::memcpy(&w, b + i, 8);
        u += (w & kLow) + (w >> 8 & kLow);
        w ^= kTop;
        f += (w & kLow) + (w >> 8 & kLow);
    }
    *unsigned_sum = static_cast<int64_t>(fold16(u));
    *flipped_sum = static_cast<int64_t>(fold16(f));
}
#endif

void header_sums(const uint8_t* b, const uint8_t* checksum, int64_t* unsigned_sum, int64_t* signed_sum) {
    int64_t u = 0, f = 0;
    block_sums(b, &u, &f);
    int64_t s = f - 128 * static_cast<int64_t>(TAR_BLOCK);
    for (uint32_t i = 0; i < kChecksumLen; ++i) {
        u -= checksum[i];
        s -= static_cast<int8_t>(checksum[i]);
    }
    *unsigned_sum = u + 8 * ' ';
    *signed_sum = s + 8 * ' ';
}

bool magic_is_known(const uint8_t* m) {
    for (const Magic& k : kKnownMagics)
        if (magic_is(m, k)) return true;
    return false;
}

}  // namespace

bool tar_header_checksum_ok(const uint8_t* block, const TarHeader& f) {
    uint64_t stored = 0;
    bool too_big = false;
    if (tar_parse_number(f.checksum, kChecksumLen, &stored, &too_big) != TarNumber::Ok || too_big) return false;
    int64_t u = 0, s = 0;
    header_sums(block, f.checksum, &u, &s);
    return static_cast<int64_t>(stored) == u || static_cast<int64_t>(stored) == s;
}

bool tar_header_fields(ByteCursor c, TarHeader* out) {
    TarHeader f;
    f.name = c.view(kNameLen);
    f.mode = c.view(kModeLen);
    c.skip(2 * kIdLen);  // owner and group ids
    f.size = c.view(TAR_NUMBER_LEN);
    c.skip(TAR_NUMBER_LEN);  // modification time
    f.checksum = c.view(kChecksumLen);
    f.type = static_cast<uint8_t>(c.u8());
    f.linkname = c.view(kLinknameLen);
    f.magic = c.view(kMagicLen);
    c.skip(2 * kOwnerNameLen + 2 * kDeviceLen);
    const uint64_t prefix_at = c.pos();
    f.prefix = c.view(kPrefixLen);
    c.seek(prefix_at);
    f.atime = c.view(TAR_NUMBER_LEN);
    f.ctime = c.view(TAR_NUMBER_LEN);
    f.volume_at = c.view(TAR_NUMBER_LEN);
    c.skip(kLongnamesLen + kUnusedLen);
    f.pairs = c.view(TAR_HEADER_PAIRS * TAR_PAIR_LEN);
    f.is_extended = static_cast<uint8_t>(c.u8());
    f.real_size = c.view(TAR_NUMBER_LEN);
    c.seek(TAR_BLOCK);
    if (!c.ok()) return false;
    *out = f;
    return true;
}

bool tar_extension_fields(ByteCursor c, TarExtension* out) {
    TarExtension e;
    e.pairs = c.view(TAR_EXTENSION_PAIRS * TAR_PAIR_LEN);
    e.is_extended = static_cast<uint8_t>(c.u8());
    c.seek(TAR_BLOCK);
    if (!c.ok()) return false;
    *out = e;
    return true;
}

bool tar_old_gnu_magic(const uint8_t* m) { return magic_is(m, kOldGnuMagic); }

TarNumber tar_parse_number(const uint8_t* field, uint32_t len, uint64_t* value, bool* too_big) {
    *value = 0;
    *too_big = false;
    uint32_t i = 0;
    while (i < len && is_skipped(field[i])) ++i;
    if (i == len) return TarNumber::Blank;
    if (field[i] == kBinaryMark) {
        uint64_t v = 0;
        for (++i; i < len; ++i) {
            if (v > (UINT64_MAX >> 8)) *too_big = true;
            v = v << 8 | field[i];
        }
        if (v > static_cast<uint64_t>(INT64_MAX)) *too_big = true;
        *value = v;
        return TarNumber::Ok;
    }
    if (!is_octal(field[i])) return TarNumber::NotNumber;
    // At most 12 octal digits: 36 bits, no overflow.
    uint64_t v = 0;
    for (; i < len && field[i] != 0; ++i) {
        if (field[i] == ' ') continue;
        if (!is_octal(field[i])) return TarNumber::BadDigit;
        v = v << 3 | static_cast<uint64_t>(field[i] - '0');
    }
    *value = v;
    return TarNumber::Ok;
}

namespace {

// The bytes the key's places may hold.
int tar_plain_type(uint8_t c) { return c == 0 || (c >= '0' && c <= '7') || gnu_volume_type(c); }

int tar_magic_lead(uint8_t c) {
    for (const Magic& k : kKnownMagics)
        if (static_cast<uint8_t>(k.text[0]) == c) return 1;
    return 0;
}

int tar_number_lead(uint8_t c) { return is_skipped(c) || c == kBinaryMark || is_octal(c); }

}  // namespace

ProbeAnswer tar_probe_at(const uint8_t* p, uint64_t rem) {
    TarHeader f;
    if (!tar_header_fields(ByteCursor(p, rem), &f)) return ProbeAnswer::NeedMore;
    return probe_answer(tar_detect_header(p, f));
}

int tar_detect_header(const uint8_t* p, const TarHeader& f) {
    if (magic_is_known(f.magic)) return 1;
    // A version 7 header has no magic: judge its type, checksum and mode.
    // GNU tar writes its volume label ('V') and the continuation of a file
    // from the previous volume ('M') with neither magic nor mode, so an
    // archive may begin with one: those two stand on their checksum alone.
    if (!tar_plain_type(f.type)) return 0;
    if (!tar_header_checksum_ok(p, f)) return 0;
    if (gnu_volume_type(f.type)) return 1;
    for (uint32_t i = 0; i < 6; ++i)
        if (f.mode[i] < 32 || f.mode[i] > 126) return 0;
    return 1;
}

ProbeKey tar_probe_key() {
    // Where the fields fall, as the header's own parse places them.
    static constexpr uint8_t kBlank[TAR_BLOCK] = {};
    TarHeader f{};
    (void)tar_header_fields(ByteCursor(kBlank, TAR_BLOCK), &f);
    const auto at = [](const uint8_t* field) { return static_cast<uint32_t>(field - kBlank); };
    // The type flag is the byte behind the checksum field.
    const uint32_t magic_at = at(f.magic), checksum_at = at(f.checksum), type_at = checksum_at + kChecksumLen;
    return {{{{magic_at, tar_magic_lead}, {0, nullptr}}, {{checksum_at, tar_number_lead}, {type_at, tar_plain_type}}},
            2};
}
