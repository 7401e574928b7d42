// Finding the data block of an NSIS installer, telling its method and
// solidness, and the reader state's life.
#include <cstring>

#include "abi.h"
#include "core/input.h"
#include "installers/nsis/nsis_probe.h"
#include "packages/cab/cab_probe.h"
#include "installers/nsis/nsis.h"
#include "util/byte_view.h"
#include "util/crc.h"
#include "util/host_mem.h"

namespace {

// Opens an NSIS installer by finding its first header and then settling how the data behind it are
// packed. nsis_open tries the end of the program image, then the place behind an otherwise empty
// cabinet block, then a place worked out from the section table. The bytes after the header
// suggest a method, the stub tables confirm or replace it, and a trial decode as deflate is the
// last resort. All of this fills one nsis_state_t, which nsis_check_crc and the stream readers use
// later and nsis_free releases. nsis_detect runs the same search without building a state.
constexpr uint32_t kCabBlock = 512;

// The magic is compared as decoded integers, so the header must have gone through
// parse_firstheader first; raw file bytes would match only on a little-endian host.
bool standard_signature(const nsis_firstheader_t& h) {
    return h.signature == NSIS_SIGNATURE && std::memcmp(h.magic, NSIS_MAGIC, sizeof NSIS_MAGIC) == 0;
}
bool variant_signature(const nsis_firstheader_t& h) {
    return h.signature == NSIS_SIGNATURE && std::memcmp(h.magic, NSIS_VARIANT_MAGIC, sizeof NSIS_VARIANT_MAGIC) == 0;
}

// The 28-byte first header: u32 flags, u32 signature, 3 x u32 magic, u32
// header length, u32 archive length. False when it is not all there.
bool parse_firstheader(ByteCursor c, nsis_firstheader_t* out) {
    // No single read is checked here: c.ok() at the end answers for all seven, so the fields mean
    // something only when the function returns true.
    out->flags = c.u32le();
    out->signature = c.u32le();
    for (uint32_t& m : out->magic) m = c.u32le();
    out->header_length = c.u32le();
    out->archive_length = c.u32le();
    return c.ok();
}

// The stub tables: byte fragments of the installer's own code that tell its
// version, method and solidness when the data bytes do not.
constexpr uint8_t F1[] = {0x57, 0x68, 0x00, 0x01, 0x00, 0x04, 0x6A, 0x02, 0x57, 0x57, 0x8D, 0x85,
                          0xD4, 0xFE, 0xFF, 0xFF, 0x68, 0x00, 0x00, 0x00, 0xC0, 0x50, 0xFF, 0x15};
constexpr uint8_t F2[] = {0x81, 0xEC, 0x7C, 0x01, 0x00, 0x00, 0x53, 0x55, 0x56, 0x33, 0xF6, 0x57};
constexpr uint8_t F3[] = {0x56, 0x8D, 0x44, 0x24, 0x30, 0x68, 0x60, 0x01, 0x00, 0x00, 0x50, 0x56};
constexpr uint8_t F4[] = {0x56, 0x57, 0x6A, 0x18, 0x8D, 0xB3, 0x64, 0xE8, 0x37, 0x00, 0x59, 0x8D, 0x7D, 0x94, 0xF3, 0xA5};
constexpr uint8_t F5[] = {0x83, 0x7D, 0x08, 0x17};
constexpr uint8_t F6[] = {0x83, 0x7D, 0x08, 0x31};
constexpr uint8_t F7[] = {0x8D, 0x85, 0xD4, 0xFE, 0xFF, 0xFF, 0x57, 0x68, 0x00, 0x01, 0x00, 0x04,
                          0x6A, 0x02, 0x57, 0x57, 0x68, 0x00, 0x00, 0x00, 0xC0, 0x50, 0xFF, 0x15};
constexpr uint8_t F8[] = {0x8A, 0x00, 0x3C, 0xE1, 0x0F, 0x87};
constexpr uint8_t F9[] = {0x6A, 0x2D, 0x99, 0x59, 0xFF, 0xF9, 0x6A, 0x09, 0x59};
constexpr uint8_t F10[] = {0xBE, 0x00, 0x03, 0x00, 0x00, 0xD3, 0xE6};
constexpr uint8_t F11[] = {0x66, 0xC7, 0x04, 0x70, 0x00, 0x04};
constexpr uint8_t F12[] = {0x53, 0x68, 0x00, 0x01, 0x00, 0x04, 0x6A, 0x02, 0x53, 0x53, 0x8D, 0x85,
                           0xD0, 0xFE, 0xFF, 0xFF, 0x68, 0x00, 0x00, 0x00, 0xC0, 0x50, 0xFF, 0x15};
constexpr uint8_t F13[] = {0x8B, 0x8E, 0xA8, 0x9B, 0x00, 0x00, 0x8B, 0x9E, 0x18, 0x05, 0x00, 0x00};
constexpr uint8_t F14[] = {0x80, 0xE1, 0x01, 0xF6, 0xD9, 0x1B, 0xC9, 0x83, 0xE1, 0x07, 0xD1, 0xE8, 0x83, 0xC1, 0x08};
constexpr uint8_t F15[] = {0x81, 0xEC, 0x80, 0x01, 0x00, 0x00, 0x53, 0x55,
                           0x56, 0x33, 0xDB, 0x57, 0x89, 0x5C, 0x24, 0x18};
constexpr uint8_t F16[] = {0x53, 0x8D, 0x44, 0x24, 0x34, 0x68, 0x60, 0x01, 0x00, 0x00, 0x50, 0x53};
constexpr uint8_t F17[] = {0x53, 0x8D, 0x85, 0x80, 0xFE, 0xFF, 0xFF, 0x68, 0x60, 0x01, 0x00, 0x00, 0x50, 0x53};
constexpr uint8_t F18[] = {0x81, 0xEC, 0x80, 0x01, 0x00, 0x00, 0x53, 0x56, 0x33, 0xDB, 0x57, 0x89, 0x5D, 0xF4};
constexpr uint8_t F19[] = {0xFF, 0x35, 0x4C, 0x14, 0x42, 0x00, 0xE8, 0x46, 0x01, 0x00, 0x00, 0x53, 0x53,
                           0xFF, 0x35, 0x70, 0xB8, 0x40, 0x00, 0xFF, 0x35, 0x1C, 0xA0, 0x40, 0x00, 0xFF,
                           0x15, 0x34, 0x81, 0x40, 0x00, 0x89, 0x35, 0x48, 0x14, 0x42, 0x00, 0x89, 0x1D,
                           0x38, 0x14, 0x42, 0x00, 0xBD, 0x38, 0x54, 0x41, 0x00};
constexpr uint8_t F20[] = {0x8B, 0x45, 0xC8, 0xFF, 0x4D, 0xCC, 0x8B, 0xCB, 0x0F, 0xB6, 0x00, 0xD3, 0xE0, 0x09,
                           0x45, 0xC0, 0xFF, 0x45, 0xC8, 0x83, 0xC3, 0x08, 0x83, 0xFB, 0x20, 0x72, 0xDB};
constexpr uint8_t F21[] = {0x85, 0xF6, 0x74, 0x35, 0x83, 0x7D, 0x10, 0x00, 0x75, 0x15, 0x56, 0xFF, 0x75, 0xF4, 0xFF, 0x75, 0x0C};

#define FRAG(f) nsis_pattern_t{f, sizeof f}

// One row describes one kind of stub. The fragments stand in the order in which they start in the
// code, because nsis_find_pattern walks from the last to the first, and count says how many of the
// seven places are filled. No version is zero, since a zero stub_version in the state means that
// no row matched.
struct StubTable {
    nsis_pattern_t frags[7];
    uint32_t count;
    uint32_t version, method, solid;
};

constexpr uint32_t B = NSIS_METHOD_BZIP2, L = NSIS_METHOD_LZMA, D = NSIS_METHOD_DEFLATE, S = NSIS_METHOD_DEFLATE_STD;

// The first matching row wins, so the order matters. Many solid rows are the following row's
// fragments with one more in front: 22100 is F1 followed by all of 22101. Code that fits the solid
// row then fits the other one too, and swapping them would report solid data as non-solid.
const StubTable nsis_stub_table[] = {
    {{FRAG(F1), FRAG(F2), FRAG(F3), FRAG(F4), FRAG(F5), FRAG(F6)}, 6, 22100, B, 1},
    {{FRAG(F2), FRAG(F3), FRAG(F4), FRAG(F5), FRAG(F6)}, 5, 22101, B, 0},
    {{FRAG(F7), FRAG(F2), FRAG(F3), FRAG(F8), FRAG(F9), FRAG(F10), FRAG(F11)}, 7, 22110, L, 1},
    {{FRAG(F2), FRAG(F3), FRAG(F8), FRAG(F9), FRAG(F10), FRAG(F11)}, 6, 22111, L, 0},
    {{FRAG(F12), FRAG(F2), FRAG(F3), FRAG(F13), FRAG(F14)}, 5, 22120, D, 1},
    {{FRAG(F2), FRAG(F3), FRAG(F13), FRAG(F14)}, 4, 22121, D, 0},
    {{FRAG(F12), FRAG(F15), FRAG(F16), FRAG(F4), FRAG(F5), FRAG(F6)}, 6, 23100, B, 1},
    {{FRAG(F15), FRAG(F16), FRAG(F4), FRAG(F5), FRAG(F6)}, 5, 23101, B, 0},
    {{FRAG(F12), FRAG(F15), FRAG(F16), FRAG(F8), FRAG(F9), FRAG(F10), FRAG(F11)}, 7, 23110, L, 1},
    {{FRAG(F15), FRAG(F16), FRAG(F8), FRAG(F9), FRAG(F10), FRAG(F11)}, 6, 23111, L, 0},
    {{FRAG(F12), FRAG(F15), FRAG(F16), FRAG(F13), FRAG(F14)}, 5, 23120, D, 1},
    {{FRAG(F15), FRAG(F16), FRAG(F13), FRAG(F14)}, 4, 23121, D, 0},
    {{FRAG(F12), FRAG(F15), FRAG(F17), FRAG(F4), FRAG(F5), FRAG(F6)}, 6, 22500, B, 1},
    {{FRAG(F15), FRAG(F17), FRAG(F4), FRAG(F5), FRAG(F6)}, 5, 22501, B, 0},
    {{FRAG(F12), FRAG(F15), FRAG(F17), FRAG(F8), FRAG(F9), FRAG(F10), FRAG(F11)}, 7, 22510, L, 1},
    {{FRAG(F18), FRAG(F17), FRAG(F8), FRAG(F9), FRAG(F10), FRAG(F11)}, 6, 22511, L, 0},
    {{FRAG(F12), FRAG(F18), FRAG(F17), FRAG(F13), FRAG(F14)}, 5, 22520, D, 1},
    {{FRAG(F18), FRAG(F17), FRAG(F13), FRAG(F14)}, 4, 22521, D, 0},
    {{FRAG(F19), FRAG(F20)}, 2, 30020, S, 1},
    {{FRAG(F21), FRAG(F20)}, 2, 30021, S, 0},
};
#undef FRAG

// Method and solidness from the 11 bytes behind the first header.
void method_from_data(const uint8_t* b, uint32_t header_length, uint32_t* method, uint32_t* solid) {
    static const uint8_t kDeflateSolid[11] = {0xED, 0xFD, 0x07, 0x40, 0x93, 0xC9, 0xF3, 0x38, 0x0E, 0x3F, 0xA1};
    *solid = 0;
    *method = 0;
    // A first word equal to the header length, without the top bit, means a stored header.
    // Otherwise non-solid data open with a 4-byte length word, which is why the non-solid LZMA
    // tests are the solid ones moved on by four bytes. Tests for b[2] == 0 and b[3] == 0x80 look
    // at that word: 34 12 00 80 reads as 0x80001234, a compressed header of 0x1234 bytes. The
    // highest index used is 10, so b must hold 11 bytes. When nothing fits, method stays 0.
    if (ByteCursor(b, 4).u32le() == header_length) {
        *method = NSIS_METHOD_STORED;
    } else if ((b[0] == 0x5D && b[1] == 0 && b[2] == 0 && b[5] == 0) ||
               (b[1] == 0x5D && b[2] == 0 && b[3] == 0 && b[6] == 0)) {
        *method = NSIS_METHOD_LZMA;
        *solid = 1;
    } else if ((b[4] == 0x5D && b[5] == 0 && b[6] == 0 && b[9] == 0) ||
               (b[5] == 0x5D && b[6] == 0 && b[7] == 0 && b[10] == 0)) {
        *method = NSIS_METHOD_LZMA;
    } else if (b[0] == 0x31 && b[4] == 0xFF && b[5] == 0xFF && b[6] == 0xFF) {
        *method = NSIS_METHOD_BZIP2;
        *solid = 1;
    } else if (b[2] == 0 && b[3] == 0x80 && b[4] == 0x31 && b[5] == 0) {
        *method = NSIS_METHOD_BZIP2;
    } else if ((b[0] == 0xEC && (b[1] == 0x7D || b[1] == 0xBD || b[1] == 0xFD)) ||
               std::memcmp(b, kDeflateSolid, 11) == 0) {
        *method = NSIS_METHOD_DEFLATE;
        *solid = 1;
    } else if (b[4] == 0xEC || (b[2] == 0 && b[3] == 0x80 && (b[4] == 0xC5 || b[4] == 0xED)) ||
               (b[1] == 4 && b[2] == 0 && b[3] == 0x80 && b[10] == 0x14)) {
        *method = NSIS_METHOD_DEFLATE;
    }
}

// Reads the entry-point section and matches it against the stub tables.
int identify_by_code(nsis_state_t* st) {
    const pe_info_t* pe = st->pe;
    uint32_t i = pe_section_of(pe, pe->entry_point, st->ctx);
    // An index at or past section_count means that no section holds the entry point, so there is
    // no code to compare.
    if (i >= pe->section_count) return ARCERR_UNSUPPORTED_VERSION;
    const pe_section_t& s = pe->sections[i];
    if (!st->size_known || s.raw_offset >= st->file_size) return ARCERR_UNSUPPORTED_VERSION;
    // Only what the file holds is read, and no more than any sane stub's code.
    if (s.raw_size > st->file_size - s.raw_offset) return ARCERR_UNEXPECTED_EOF;
    if (s.raw_size > ARC_DEFAULT_MEMORY_CAP) return ARCERR_MEMORY_LIMIT;
    HostBuf code(st->ctx);
    // An empty section still gets a one-byte buffer; nsis_find_pattern then sees length 0 and
    // finds nothing.
    if (!code.alloc(s.raw_size ? s.raw_size : 1)) return ARCERR_NO_MEMORY;
    if (!arc_read_exact(st->file, s.raw_offset, code.data(), s.raw_size, st->ctx)) return ARCERR_UNEXPECTED_EOF;
    for (const StubTable& t : nsis_stub_table) {
        // A match replaces the method and solidness guessed from the data bytes, which is how data
        // first taken for NSIS_METHOD_DEFLATE can become NSIS_METHOD_DEFLATE_STD.
        if (nsis_find_pattern(code.data(), s.raw_size, t.frags, t.count) == NSIS_NOT_FOUND) continue;
        st->stub_version = t.version;
        st->method = t.method;
        st->solid = t.solid;
        return ARCERR_OK;
    }
    // Without a match, a deflate verdict from the data bytes stands, along with the solidness
    // found there. Method 0 is reported as unsupported, which sends nsis_open on to probe_deflate.
    return st->method == NSIS_METHOD_DEFLATE ? ARCERR_OK : ARCERR_UNSUPPORTED_VERSION;
}

// With no rule and no stub table to go by, the data block is tried as
// deflate: solid when its stream begins with the header's length, else a
// compressed header behind a length word with the top bit set. The data-byte
// rules look at bits of the first deflate block header that makensis varies
// with the data, so a plain installer can escape them.
int probe_deflate(nsis_state_t* st) {
    // These fields are set before any decoding because they describe the layout being tried;
    // nsis_open sets stored_form again once the probe has succeeded.
    st->method = NSIS_METHOD_DEFLATE;
    st->stored_form = NsisStoredForm::Either;
    st->solid = 1;
    uint8_t word[4];
    bool ok = true;
    // Takes the first four decoded bytes one at a time, so it does not matter how many bytes a
    // single nsis_solid_at call offers. The first failure ends the solid attempt.
    for (uint32_t i = 0; i < 4 && ok; ++i) {
        const uint8_t* p;
        uint32_t avail;
        ok = nsis_solid_at(st, i, &p, &avail) == ARCERR_OK;
        if (ok) word[i] = *p;
    }
    if (ok && ByteCursor(word, sizeof word).u32le() == st->firstheader.header_length) return ARCERR_OK;
    // Second attempt: the method stays deflate, and word is reused for the four raw bytes that
    // follow the first header.
    st->solid = 0;
    const uint64_t at = st->firstheader_offset + NSIS_FIRSTHEADER_SIZE;
    // The cursor is as long as the bytes actually read, so a short read shows up in wc.ok() and
    // length_word is then ignored.
    ByteCursor wc(word, arc_read_at(st->file, at, word, sizeof word, st->ctx));
    const uint32_t length_word = wc.u32le();
    const bool have_word = wc.ok();
    const uint64_t packed = length_word & 0x7FFFFFFF;
    // The top bit marks a compressed header and the other 31 bits give its packed size: 0x80001234
    // means 0x1234 bytes starting at at + 4. The sum is done in 64 bits and must stay within a
    // known file size before the decoder is started.
    if (have_word && (length_word & 0x80000000u) && st->size_known && at + 4 + packed <= st->file_size &&
        nsis_stream_start(st, at + 4, packed, UINT64_MAX) == ARCERR_OK) {
        uint8_t head[36];
        uint32_t have = 0;
        // One call may produce fewer bytes than asked for, so reading goes on until all 36 are
        // there or the stream reports something other than ARCERR_OK.
        while (have < sizeof head) {
            uint32_t produced = 0;
            if (nsis_stream_read(st, head + have, sizeof head - have, &produced) != ARCERR_OK) break;
            have += produced;
        }
        // The start of an installer header: its tables lie inside it.
        const uint32_t len = st->firstheader.header_length;
        ByteCursor hc(head, sizeof head);
        // The three words at offsets 20, 24 and 28 are the entry table's position, the entry count
        // and the string table's position.
        hc.seek(20);
        const uint32_t entries_at = hc.u32le(), entry_count = hc.u32le(), strings_at = hc.u32le();
        // Random data can inflate without an error, so decoding alone proves nothing. Both tables
        // must start inside the header length given by the first header, and there must be at
        // least one entry.
        if (have == sizeof head && entries_at < len && entry_count != 0 && strings_at < len) return ARCERR_OK;
    }
    // Takes back the trial method, so that a failed probe does not leave deflate behind as if it
    // had been found.
    st->method = 0;
    return ARCERR_UNSUPPORTED_VERSION;
}

}  // namespace

// Fewer than 28 bytes at offset gives ARCERR_READ, and a whole header with a foreign signature
// gives ARCERR_UNSUPPORTED_VERSION. In the second case out has been filled all the same, so
// callers must go by the return code.
int nsis_read_firstheader(nsis_firstheader_t* out, uint64_t offset, host_file_t* f, host_ctx_t* ctx) {
    uint8_t b[NSIS_FIRSTHEADER_SIZE];
    if (!parse_firstheader(ByteCursor(b, arc_read_at(f, offset, b, sizeof b, ctx)), out)) return ARCERR_READ;
    return standard_signature(*out) || variant_signature(*out) ? ARCERR_OK : ARCERR_UNSUPPORTED_VERSION;
}

// Accepts a 512-byte block that holds a cabinet signature and otherwise zeros, with a first header
// right behind it. Block and header are read together as 540 bytes, so a file that ends sooner
// gives NSIS_NOT_FOUND.
uint64_t nsis_find_after_cab_block(host_file_t* f, uint64_t offset, host_ctx_t* ctx) {
    uint8_t b[kCabBlock + NSIS_FIRSTHEADER_SIZE];
    if (!arc_read_exact(f, offset, b, sizeof b, ctx)) return NSIS_NOT_FOUND;
    if (!cab_signature_at(b, sizeof b)) return NSIS_NOT_FOUND;
    // A real cabinet has its size and other fields after the signature, so one nonzero byte rules
    // this layout out.
    for (uint32_t i = 4; i < kCabBlock; ++i)
        if (b[i]) return NSIS_NOT_FOUND;
    nsis_firstheader_t h;
    (void)parse_firstheader(ByteCursor(b + kCabBlock, NSIS_FIRSTHEADER_SIZE), &h);  // read whole above
    return standard_signature(h) || variant_signature(h) ? offset + kCabBlock : NSIS_NOT_FOUND;
}

// Looks for a .reloc section whose raw data lie within those of .rsrc, and places the header
// .reloc's raw size past the overlay. The image is parsed as one of known size, so callers ask
// only when the size was told.
uint64_t nsis_find_header_in_pe(host_file_t* f, uint64_t size, host_ctx_t* ctx) {
    pe_info_t* pe = nullptr;
    int rc = pe_parse(&pe, f, size, true, ctx);
    uint64_t found = NSIS_NOT_FOUND;
    // The pair search below is quadratic in the number of sections, and the limit of 1000 keeps it
    // bounded.
    if (rc == 0 && pe->section_count > 0 && pe->section_count <= 1000) {
        const uint32_t n = pe->section_count;
        static const char kReloc[8] = {'.', 'r', 'e', 'l', 'o', 'c', 0, 0};
        static const char kRsrc[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};
        bool decided = false;
        for (uint32_t i = 0; i < n && !decided; ++i) {
            const pe_section_t& a = pe->sections[i];
            if (std::memcmp(a.name, kReloc, 8) != 0) continue;
            for (uint32_t j = 1; j < n && !decided; ++j) {
                if (j == i) continue;
                const pe_section_t& r = pe->sections[j];
                if (std::memcmp(r.name, kRsrc, 8) != 0) continue;
                // With .rsrc at 0x8000 for 0x4000 bytes and .reloc at 0xA000 for 0x1000, .reloc
                // starts later and ends at 0xB000, before 0xC000, so the pair qualifies. An
                // overlay at 0x20000 then puts the header at 0x21000.
                if (a.raw_offset < r.raw_offset) continue;
                if (static_cast<uint32_t>(a.raw_offset + a.raw_size) > static_cast<uint32_t>(r.raw_offset + r.raw_size))
                    continue;
                // The first qualifying pair settles the search, even when it yields no usable
                // position.
                decided = true;
                if (pe->overlay > 0) {
                    const uint64_t at = pe->overlay + a.raw_size;
                    if (at < size) found = at;
                }
            }
        }
    }
    pe_free(pe, ctx);
    return found;
}

// The tests run from cheap to costly: the 28 bytes at offset, then the 512-byte block, then a full
// parse of the image. A variant signature counts only behind the cabinet block; directly at
// offset, or at the place found through the sections, the standard one is required.
FileProbeAnswer nsis_detect(host_file_t* f, uint64_t offset, uint64_t size, bool size_known, host_ctx_t* ctx) {
    if (!f || !ctx) return FileProbeAnswer::No;
    uint8_t b[NSIS_FIRSTHEADER_SIZE];
    nsis_firstheader_t h;
    if (!parse_firstheader(ByteCursor(b, arc_read_at(f, offset, b, sizeof b, ctx)), &h)) return FileProbeAnswer::No;
    if (standard_signature(h)) return FileProbeAnswer::Yes;
    static const uint8_t kZero16[16] = {};
    // The 16 bytes already in memory are checked first, which spares most files the larger read in
    // nsis_find_after_cab_block.
    if (cab_signature_at(b, sizeof b) && std::memcmp(b + 4, kZero16, 16) == 0 &&
        nsis_find_after_cab_block(f, offset, ctx) != NSIS_NOT_FOUND)
        return FileProbeAnswer::Yes;
    // A size that was not told places no header.
    const uint64_t at = size_known ? nsis_find_header_in_pe(f, size, ctx) : NSIS_NOT_FOUND;
    // The section rule works on the whole image and could point before the data start the caller
    // gave; such a place is refused.
    if (at == NSIS_NOT_FOUND || at < offset) return FileProbeAnswer::No;
    if (!parse_firstheader(ByteCursor(b, arc_read_at(f, at, b, sizeof b, ctx)), &h)) return FileProbeAnswer::No;
    return file_probe_answer(standard_signature(h));
}

// Walks backwards through buf, looking for the last fragment first and each earlier one at the
// same place or before it. Only the starts are ordered, so fragments may overlap. The result is
// the position of the first fragment, or NSIS_NOT_FOUND.
uint64_t nsis_find_pattern(const uint8_t* buf, uint64_t len, const nsis_pattern_t* table, uint32_t count) {
    if (!buf || !table || !len || !count) return NSIS_NOT_FOUND;
    uint32_t k = count - 1;
    if (table[k].len > len) return NSIS_NOT_FOUND;
    uint64_t p = len - table[k].len;
    uint32_t near = 0;
    for (;;) {
        const nsis_pattern_t& fr = table[k];
        bool matched = false;
        // The length test is needed at each position: p starts where the last fragment just fits,
        // and an earlier, longer one could run past the end of buf. The first byte must match
        // exactly.
        if (buf[p] == fr.bytes[0] && fr.len <= len - p) {
            uint32_t diffs = 0;
            // Counting stops at two differences, since more would not change the outcome.
            for (uint32_t i = 1; i < fr.len && diffs < 2; ++i) diffs += buf[p + i] != fr.bytes[i];
            if (diffs == 0) {
                matched = true;
            } else if (diffs == 1 && fr.len >= 5) {
                matched = true;
                // One wrong byte is forgiven in the whole search, and only in a fragment of five
                // bytes or more, so the 4-byte F5 and F6 must match exactly. A second near match
                // ends the search at once, even if exact matches might follow further down.
                if (++near == 2) return NSIS_NOT_FOUND;
            }
        }
        if (matched) {
            if (k == 0) return p;
            --k;
            if (buf[p] == table[k].bytes[0]) continue;  // the previous fragment may start at the same place
        }
        if (p == 0) return NSIS_NOT_FOUND;
        --p;
    }
}

int nsis_open(nsis_state_t** out, host_file_t* f, uint64_t size, bool size_known, host_ctx_t* ctx) {
    *out = nullptr;
    // The zeroed state lets nsis_free be called from any later failure, and leaves method and
    // stub_version at 0, which stands for not known yet.
    auto* st = static_cast<nsis_state_t*>(host_calloc(1, sizeof(nsis_state_t), ctx));
    if (!st) return ARCERR_NO_MEMORY;
    st->file = f;
    st->ctx = ctx;
    st->file_size = size;
    st->size_known = size_known;
    if (int parsed = pe_parse(&st->pe, f, size, size_known, ctx)) {
        nsis_free(st, ctx);
        return parsed == PE_NO_MEMORY ? ARCERR_NO_MEMORY : ARCERR_UNSUPPORTED_VERSION;
    }
    const uint64_t overlay = st->pe->overlay;
    uint64_t at = overlay;
    int rc = nsis_read_firstheader(&st->firstheader, at, f, ctx);
    if (rc != ARCERR_OK) {
        const uint64_t cab = nsis_find_after_cab_block(f, overlay, ctx);
        // Each attempt overwrites firstheader and at together, so after a success both describe
        // the same place. If all fail, rc comes from the last one tried.
        if (cab != NSIS_NOT_FOUND) rc = nsis_read_firstheader(&st->firstheader, at = cab, f, ctx);
    }
    if (rc != ARCERR_OK) {
        // Within the file's size only: without it, nothing is found there.
        const uint64_t alt = size_known ? nsis_find_header_in_pe(f, size, ctx) : NSIS_NOT_FOUND;
        if (alt != NSIS_NOT_FOUND) rc = nsis_read_firstheader(&st->firstheader, at = alt, f, ctx);
    }
    if (rc == ARCERR_OK) {
        st->firstheader_offset = at;
        uint8_t b[11] = {};
        // Eleven bytes must follow the first header; a shorter data block fails with ARCERR_READ.
        if (!arc_read_exact(f, st->firstheader_offset + NSIS_FIRSTHEADER_SIZE, b, sizeof b, ctx)) {
            rc = ARCERR_READ;
        } else {
            method_from_data(b, st->firstheader.header_length, &st->method, &st->solid);
            // Stored, LZMA and bzip2 are accepted from the data bytes alone. Deflate goes to the
            // stub tables as well, because they separate its two forms and may correct the
            // solidness.
            if (st->method == 0 || st->method == NSIS_METHOD_DEFLATE) rc = identify_by_code(st);
            // Only an unknown method is probed. Read, memory and size errors from identify_by_code
            // are returned as they are.
            if (rc == ARCERR_UNSUPPORTED_VERSION && st->method == 0) rc = probe_deflate(st);
        }
    }
    if (rc != ARCERR_OK) {
        nsis_free(st, ctx);
        return rc;
    }
    // A stub that writes the 2-byte stored header is known only by its table.
    st->stored_form = st->stub_version ? NsisStoredForm::Short : NsisStoredForm::Either;
    *out = st;
    return ARCERR_OK;
}

// The CRC covers the file from NSIS_CRC_FROM up to the stored value, which takes the last four
// bytes of the archive. With the first header at 0x10000 and an archive length of 0x5000, end is
// 0x15000 and the stored CRC sits at 0x14FFC. An installer that keeps no CRC gives ARCERR_OK.
int nsis_check_crc(nsis_state_t* st) {
    if (st->crc_known) return st->crc_code;
    // The whole installer is read once more, at the speed of the file, in
    // pieces that stay in the cache and take few fresh pages (a page fault
    // costs as much as reading a few pages).
    constexpr uint64_t kPiece = 1u << 18;
    const nsis_firstheader_t& fh = st->firstheader;
    const uint64_t end = st->firstheader_offset + fh.archive_length;  // just past the stored CRC
    int code = ARCERR_OK;
    // Only the standard first header is known to keep the CRC this way; a
    // data block too short to hold it and the header keeps none.
    if (!(fh.flags & NSIS_FH_NO_CRC) && standard_signature(fh) && fh.archive_length >= NSIS_FIRSTHEADER_SIZE + 4 &&
        end - 4 > NSIS_CRC_FROM) {
        if (!st->size_known || end > st->file_size) {
            code = ARCERR_UNEXPECTED_EOF;
        } else {
            HostBuf piece(st->ctx);
            // The condition above guarantees end - 4 > NSIS_CRC_FROM, so this subtraction cannot
            // wrap and the size is at least one byte.
            if (!piece.alloc(end - 4 - NSIS_CRC_FROM < kPiece ? end - 4 - NSIS_CRC_FROM : kPiece))
                return ARCERR_NO_MEMORY;
            uint32_t crc = 0xFFFFFFFFu;
            for (uint64_t at = NSIS_CRC_FROM; at < end - 4;) {
                const uint64_t n = end - 4 - at < kPiece ? end - 4 - at : kPiece;
                // Failed reads and allocations return without setting crc_known, so a later call
                // tries again; a mismatch or a file that is too short is remembered.
                if (!arc_read_exact(st->file, at, piece.data(), n, st->ctx)) return ARCERR_READ;
                crc = crc32_update(crc, piece.data(), n);
                at += n;
            }
            uint8_t stored[4];
            ByteCursor c(stored, arc_read_at(st->file, end - 4, stored, 4, st->ctx));
            const uint32_t want = c.u32le();
            if (!c.ok()) return ARCERR_READ;
            // crc is the running register, started at all ones, and the stored value is its
            // complement.
            if (want != ~crc) code = ARCERR_BAD_DATA;
        }
    }
    st->crc_known = 1;
    st->crc_code = code;
    return code;
}

// Also serves half-built states, since nsis_open calls it on each failure after the allocation.
// The state itself goes last because the other pointers are read from it.
void nsis_free(nsis_state_t* st, host_ctx_t* ctx) {
    if (!st) return;
    pe_free(st->pe, ctx);
    if (st->header) host_free(st->header, ctx);
    nsis_codec_free(st->codec);
    if (st->in_buf) host_free(st->in_buf, ctx);
    if (st->window) host_free(st->window, ctx);
    host_free(st, ctx);
}
