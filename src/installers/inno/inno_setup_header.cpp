// The setup header (record kind 0): of its many fields the reader keeps the
// entry counts of every list, the file data's compression method, the flag
// of one more blob after the lists, and four texts listed as members.
//
// The 8-bit builds up to 5.5.7 start the fixed bytes with a 32-byte field;
// positions of the later fields move with almost every release, and the
// version table (inno_version_table.h) holds them for each index.
#include <cstring>

#include "installers/inno/inno_records.h"
#include "abi.h"
#include "installers/inno/inno_version_table.h"
#include "util/byte_view.h"

namespace {

// The method, or 0 where the row's byte lies outside the fixed bytes (a flag
// outside them reads as clear). `f` holds `fixed` bytes.
uint32_t method_of(const inno_version_row_t& r, const uint8_t* f, uint64_t fixed) {
    if (r.method_rule == INNO_METHOD_AT_NONE) return 0;
    ByteCursor c(f, fixed);
    c.seek(r.method_at);
    const uint8_t b = uint8_t(c.u8());
    const bool there = c.ok();
    switch (r.method_rule) {
        case INNO_METHOD_AT_FLAG: return there && ((b >> r.method_bit) & 1) ? 2 : 1;
        case INNO_METHOD_AT_OLD: return there && b <= 2 ? b + 1u : 0;  // 0 zlib, 1 bzip2, 2 LZMA
        case INNO_METHOD_AT_BZIP2_LZMA: return there && (b == 1 || b == 2) ? b + 1u : 0;
        default: return there ? b : 0;
    }
}

void take_counts(const inno_version_row_t& r, const uint8_t* f, uint64_t fixed, uint32_t counts[INNO_COUNT_SLOTS]) {
    // A count whose field is not all inside the fixed bytes reads as 0.
    auto u32 = [&](uint64_t at) -> uint32_t {
        ByteCursor c(f, fixed);
        c.seek(at);
        return c.u32le();
    };
    // Kinds 1, 2, 3 and the skipped list where the header has them; then
    // kinds 4..7 and 8..16 in a row each.
    static constexpr uint32_t kSlot[4] = {inno_count_slot(INNO_KIND_LANGUAGE),
                                          inno_count_slot(INNO_KIND_CUSTOM_MESSAGE),
                                          inno_count_slot(INNO_KIND_PERMISSION), INNO_COUNT_SKIPPED};
    for (uint32_t k = 0; k < 4; ++k)
        if (r.count_at[k] != INNO_NOT_HELD) counts[kSlot[k]] = u32(r.count_at[k]);
    // Every row with a method rule holds k4_at and k8_at.
    for (uint32_t k = INNO_KIND_TYPE; k <= INNO_KIND_DIRECTORY; ++k)
        counts[inno_count_slot(k)] = u32(r.k4_at + 4ull * (k - INNO_KIND_TYPE));
    for (uint32_t k = INNO_KIND_FILE; k <= INNO_KIND_LAST; ++k)
        counts[inno_count_slot(k)] = u32(r.k8_at + 4ull * (k - INNO_KIND_FILE));
}

}  // namespace

int inno_parse_setup_header(inno_block_t* b, uint32_t v, inno_setup_header_t* h, uint32_t strings, uint32_t ansi,
                            uint64_t fixed) {
    if (!b || !h) return ARCERR_BAD_HANDLE;
    inno_string_t* s = nullptr;
    uint32_t ns = strings + ansi;
    int rc = inno_read_strings(&s, strings, ansi, b);
    uint8_t* f = nullptr;
    if (rc == ARCERR_OK && fixed) {
        f = static_cast<uint8_t*>(host_malloc(fixed, b->ctx));
        if (!f) rc = ARCERR_NO_MEMORY;
        else rc = inno_block_read(b, f, fixed);
    }
    const inno_version_row_t* row = inno_version_row(v);
    if (rc == ARCERR_OK && row && row->method_rule != INNO_METHOD_AT_NONE) {
        for (int i = 0; i < 4 && rc == ARCERR_OK; ++i) {
            const uint16_t at = row->text_at[i];
            if (at == INNO_NOT_HELD || at >= ns) continue;
            inno_string_t* dst = i < 3 ? &h->texts[i] : &h->compiled_code;
            if (s[at].length && b->kept + s[at].length > INNO_MAX_KEPT) {
                rc = ARCERR_MEMORY_LIMIT;
                break;
            }
            b->kept += s[at].length;
            *dst = s[at];
            s[at] = inno_string_t{0, nullptr};
        }
        if (rc == ARCERR_OK) {
            take_counts(*row, f, fixed, h->counts);
            h->method = method_of(*row, f, fixed);
            const inno_bit_t& eb = row->extra_blob;
            if (eb.at != 0xFFFF && eb.at < fixed) h->extra_blob = (f[eb.at] >> eb.bit) & 1;
        }
    }
    inno_free_strings(s, ns, b->ctx);
    host_free(f, b->ctx);
    return rc;
}
