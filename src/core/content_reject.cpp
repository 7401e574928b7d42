// Files that are known not to be containers, turned away before any archive
// test can take them for one. No reader reads these formats, so their facts
// are the core's and named here; the look-alikes of formats the module reads
// (a CD-i Bridge disc, a compound file that is no installer package) are
// those formats' tests (core/format_probes.h).
#include <cstring>

#include "core/content_tests.h"
#include "core/detect.h"
#include "core/format_probes.h"
#include "util/byte_view.h"

namespace {

bool starts(const uint8_t* p, const char* magic, size_t n) { return std::memcmp(p, magic, n) == 0; }

bool is_object_stream(const uint8_t* h, uint64_t n) { return n >= 4 && starts(h, "\xAC\xED\x00\x05", 4); }

// A file of fixed records whose header tells its record layout: a record
// kind 00 02, a line end, the record length "00000054" and the largest record
// number "7fffffff", each followed by a blank.
struct FixedRecordHeader {
    static constexpr uint64_t kKindAt = 4, kLineEndAt = 16, kLengthAt = 18, kLastAt = 36, kLeast = 46;
};

bool is_fixed_record_header(const uint8_t* h, uint64_t n) {
    using R = FixedRecordHeader;
    return n >= R::kLeast && h[R::kKindAt] == 0 && h[R::kKindAt + 1] == 2 && starts(h + R::kLineEndAt, "\r\n", 2) &&
           starts(h + R::kLengthAt, "00000054 ", 9) && starts(h + R::kLastAt, "7fffffff ", 9);
}

// Drawing files start "AC10" and two digits of their version.
bool is_drawing(const uint8_t* h, uint64_t n) {
    constexpr uint64_t kVersionAt = 4;
    if (n < kVersionAt + 2 || !starts(h, "AC10", kVersionAt)) return false;
    static const char* const kVersions[] = {"02", "03", "04", "06", "09", "10", "11",
                                            "12", "13", "14", "15", "18", "21"};
    for (const char* v : kVersions)
        if (starts(h + kVersionAt, v, 2)) return true;
    return false;
}

bool is_message_catalogue(const uint8_t* h, uint64_t n) {
    return n >= 9 && starts(h, "\xDE\x12\x04\x95\x00\x00\x00\x00", 8);
}

// A schematic's header: three keywords at their places.
bool is_schematic(const uint8_t* h, uint64_t n) {
    constexpr uint64_t kVersionAt = 9, kSignalsAt = 26, kLeast = 33;
    return n >= kLeast && starts(h, "SCHEM3.", 7) && starts(h + kVersionAt, "SVERS3", 6) &&
           starts(h + kSignalsAt, "LINSIG", 6);
}

bool is_short_magic(const uint8_t* h, uint64_t n) {
    return n >= 4 && (starts(h, "ISc(", 4) || starts(h, "IPCz", 4) || starts(h, "TK\x03\x04", 4));
}

bool is_fat_boot_sector(const uint8_t* h, uint64_t n, uint64_t size) {
    // The sector ends in the boot mark 55 AA; the BIOS parameter block holds
    // bytes per sector (at 11), sectors per cluster, reserved sectors and the
    // count of allocation tables.
    constexpr uint64_t kSector = 512, kBootMarkAt = kSector - 2, kParametersAt = 11;
    if (size <= kSector || n < kSector || !starts(h + kBootMarkAt, "\x55\xAA", 2)) return false;
    ByteCursor c(h, n);
    c.seek(kParametersAt);
    const uint32_t sector = c.u16le(), cluster = c.u8(), reserved = c.u16le(), tables = c.u8();
    if (sector != 512 && sector != 1024 && sector != 2048 && sector != 4096) return false;
    if (cluster == 0 || cluster > 128 || (cluster & (cluster - 1)) != 0) return false;
    return reserved != 0 && tables >= 1 && tables <= 4;
}

// A DER SEQUENCE whose first element is the PKCS #7 object identifier
// 1.2.840.113549.1.7.
bool is_pkcs7(const uint8_t* h, uint64_t n) {
    // The SEQUENCE's tag and its length's first byte; the identifier's tag,
    // its length and its eight bytes.
    if (n < 3) return false;
    ByteCursor c(h, n);
    const uint32_t tag = c.u8(), len = c.u8();
    if (tag != 0x30 || len < 1 || len > 0x84) return false;
    const uint64_t k = len > 0x80 ? len - 0x7E : 2;  // long form: 1 to 4 length bytes follow
    if (n <= k + 2 || k + 10 > n) return false;
    return starts(h + k, "\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07", 10);
}

// A cache record ("CoB1", possibly behind a 32-byte "LXIF" header) whose
// offset field points at the text HTTP.
bool is_cache_record(host_file_t* f, const uint8_t* h, uint64_t n, uint64_t size, bool size_known, host_ctx_t* ctx) {
    // The record's offset field (u32le) stands 7 bytes into it.
    constexpr uint64_t kLxifHeader = 32, kOffsetAt = 7;
    if (n < 12) return false;
    uint64_t b = starts(h, "LXIF", 4) && n > kLxifHeader + 11 ? kLxifHeader : 0;
    if (!starts(h + b, "CoB1", 4)) return false;
    ByteCursor c(h, n);
    c.seek(b + kOffsetAt);
    uint32_t o = static_cast<uint32_t>(c.u32le() + b);
    if (!size_known || o >= size) return false;
    if (uint64_t(o) + 4 < n) return starts(h + o, "HTTP", 4);
    uint8_t four[4];
    return arc_read_exact(f, o, four, sizeof four, ctx) && starts(four, "HTTP", 4);
}

bool is_png(host_file_t* f, const uint8_t* h, uint64_t n, uint64_t size, host_ctx_t* ctx) {
    if (size < 101 || n < 8 || !starts(h, "\x89PNG\r\n\x1A\n", 8)) return false;
    uint8_t tail[8];
    if (!arc_read_exact(f, size - 8, tail, sizeof tail, ctx)) return false;
    return starts(tail, "IEND\xAE\x42\x60\x82", 8);
}

// A compound file that is no installer package.
bool is_plain_compound_file(host_file_t* f, const uint8_t* h, uint64_t n, uint64_t size, bool size_known,
                            host_ctx_t* ctx) {
    if (cfb_plain_probe_at(h, n) != ProbeAnswer::Yes) return false;
    FilePositionKeep keep(f, ctx);  // the file stays where the head's read left it
    return msi_detect(f, 0, size, size_known, ctx) == FileProbeAnswer::No;
}

}  // namespace

bool content_is_known_noncontainer(host_file_t* f, const uint8_t* h, uint64_t n, uint64_t size, bool size_known,
                                   host_ctx_t* ctx) {
    return is_object_stream(h, n) || is_fixed_record_header(h, n) || is_drawing(h, n) ||
           is_message_catalogue(h, n) || (n >= 9 && starts(h, "FRSXXBLO", 8)) || is_schematic(h, n) ||
           is_short_magic(h, n) || is_fat_boot_sector(h, n, size) || is_pkcs7(h, n) ||
           is_cache_record(f, h, n, size, size_known, ctx) || is_png(f, h, n, size, ctx) ||
           iso_cdi_bridge_detect(f, size, size_known, ctx) == FileProbeAnswer::Yes ||
           is_plain_compound_file(f, h, n, size, size_known, ctx);
}
