// Files that are known not to be containers, turned away before any archive
// test can take them for one.
#include <cstring>

#include "core/content_tests.h"
#include "core/detect.h"
#include "core/probes.h"
#include "util/byte_view.h"

namespace {

bool starts(const uint8_t* p, const char* magic, size_t n) { return std::memcmp(p, magic, n) == 0; }

bool is_object_stream(const uint8_t* h, uint64_t n) { return n >= 4 && starts(h, "\xAC\xED\x00\x05", 4); }

bool is_fixed_record_header(const uint8_t* h, uint64_t n) {
    return n >= 46 && h[4] == 0 && h[5] == 2 && h[16] == '\r' && h[17] == '\n' && starts(h + 18, "00000054 ", 9) &&
           starts(h + 36, "7fffffff ", 9);
}

// Drawing files start "AC10" and two digits of their version.
bool is_drawing(const uint8_t* h, uint64_t n) {
    if (n < 6 || !starts(h, "AC10", 4)) return false;
    static const char* const kVersions[] = {"02", "03", "04", "06", "09", "10", "11",
                                            "12", "13", "14", "15", "18", "21"};
    for (const char* v : kVersions)
        if (h[4] == v[0] && h[5] == v[1]) return true;
    return false;
}

bool is_message_catalogue(const uint8_t* h, uint64_t n) {
    return n >= 9 && starts(h, "\xDE\x12\x04\x95\x00\x00\x00\x00", 8);
}

bool is_schematic(const uint8_t* h, uint64_t n) {
    return n >= 33 && starts(h, "SCHEM3.", 7) && starts(h + 9, "SVERS3", 6) && starts(h + 26, "LINSIG", 6);
}

bool is_short_magic(const uint8_t* h, uint64_t n) {
    return n >= 4 && (starts(h, "ISc(", 4) || starts(h, "IPCz", 4) || starts(h, "TK\x03\x04", 4));
}

bool is_fat_boot_sector(const uint8_t* h, uint64_t n, int64_t size) {
    if (size < 513 || n < 512 || h[510] != 0x55 || h[511] != 0xAA) return false;
    // The BIOS parameter block: bytes per sector (11), sectors per cluster,
    // reserved sectors, the count of allocation tables.
    ByteCursor c(h, n);
    c.seek(11);
    const uint32_t sector = c.u16le(), cluster = c.u8(), reserved = c.u16le(), tables = c.u8();
    if (sector != 512 && sector != 1024 && sector != 2048 && sector != 4096) return false;
    if (cluster == 0 || cluster > 128 || (cluster & (cluster - 1)) != 0) return false;
    return reserved != 0 && tables >= 1 && tables <= 4;
}

// A DER SEQUENCE whose first element is the PKCS #7 object identifier
// 1.2.840.113549.1.7.
bool is_pkcs7(const uint8_t* h, uint64_t n) {
    if (n < 3 || h[0] != 0x30) return false;
    uint32_t len = h[1];
    if (len < 1 || len > 0x84) return false;
    uint64_t k = len > 0x80 ? len - 0x7E : 2;  // long form: 1 to 4 length bytes follow
    if (n <= k + 2 || k + 10 > n) return false;
    return h[k] == 0x06 && h[k + 1] == 0x09 && starts(h + k + 2, "\x2A\x86\x48\x86\xF7\x0D\x01\x07", 8);
}

// A cache record ("CoB1", possibly behind a 32-byte "LXIF" header) whose
// offset field points at the text HTTP.
bool is_cache_record(host_file_t* f, const uint8_t* h, uint64_t n, int64_t size, host_ctx_t* ctx) {
    if (n < 12) return false;
    uint64_t b = starts(h, "LXIF", 4) && n > 43 ? 32 : 0;
    if (!starts(h + b, "CoB1", 4)) return false;
    ByteCursor c(h, n);
    c.seek(b + 7);
    uint32_t o = static_cast<uint32_t>(c.u32le() + b);
    if (size < 0 || o >= static_cast<uint64_t>(size)) return false;
    if (uint64_t(o) + 4 < n) return starts(h + o, "HTTP", 4);
    uint8_t four[4];
    return arc_read_exact(f, o, four, sizeof four, ctx) && starts(four, "HTTP", 4);
}

bool is_png(host_file_t* f, const uint8_t* h, uint64_t n, int64_t size, host_ctx_t* ctx) {
    if (size < 101 || n < 8 || !starts(h, "\x89PNG\r\n\x1A\n", 8)) return false;
    uint8_t tail[8];
    if (!arc_read_exact(f, size - 8, tail, sizeof tail, ctx)) return false;
    return starts(tail, "IEND\xAE\x42\x60\x82", 8);
}

bool is_plain_compound_file(host_file_t* f, const uint8_t* h, uint64_t n, int64_t size, host_ctx_t* ctx) {
    // The header's class id (16 bytes behind the signature) begins with
    // four zero bytes.
    ByteCursor c(h, n);
    c.seek(8);
    if (n < 12 || !cfb_signature_at(h, n) || c.u32le() != 0) return false;
    FilePositionKeep keep(f, ctx);  // the file stays where the head's read left it
    return msi_detect(f, 0, size, ctx) == 0;
}

}  // namespace

bool content_is_known_noncontainer(host_file_t* f, const uint8_t* h, uint64_t n, int64_t size, host_ctx_t* ctx) {
    return is_object_stream(h, n) || is_fixed_record_header(h, n) || is_drawing(h, n) ||
           is_message_catalogue(h, n) || (n >= 9 && starts(h, "FRSXXBLO", 8)) || is_schematic(h, n) ||
           is_short_magic(h, n) || is_fat_boot_sector(h, n, size) || is_pkcs7(h, n) ||
           is_cache_record(f, h, n, size, ctx) || is_png(f, h, n, size, ctx) ||
           iso_cdi_bridge_detect(f, size, ctx) == 1 || is_plain_compound_file(f, h, n, size, ctx);
}
