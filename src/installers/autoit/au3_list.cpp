// Listing: the start finds the script and its key, then each call reads one
// record at the cursor.
#include <cstring>

#include "abi.h"
#include "core/input.h"
#include "installers/autoit/au3_probe.h"
#include "installers/autoit/au3.h"
#include "installers/autoit/au3_fixed.h"
#include "util/byte_view.h"
#include "util/names.h"
#include "util/pe_image.h"

namespace {

constexpr uint32_t kMaxRecordName = 1024;
// Above this the record is rejected; a name between the listing limits below and this one is only
// shown empty, and the chain goes on.
constexpr uint32_t kMaxMemberName = 4096;
constexpr uint32_t kNarrowNameLimit = 1024;  // longer names are listed empty
constexpr uint32_t kWideNameLimit = 2048;    // the same in bytes of UTF-16
constexpr uint32_t kKeyBytes = 16;
constexpr uint32_t kMaxKey = 1024;
// Without a program image the tag must stand at offset 16 of the file.
constexpr uint64_t kPlainFileLimit = 122;
constexpr const char* kCharset = "WINDOWS-1252";

bool is_program(host_file_t* f, host_ctx_t* ctx) {
    uint8_t b[2];
    if (!arc_read_exact(f, 0, b, 2, ctx)) return false;
    return pe_program_mark_at(b, sizeof b) != 0;
}

// Answers 1 when loc is filled. The variant counts only for a program whose image parses; if
// parsing fails, the file is searched as a plain one. There the limit of 122 less the 78-byte tail
// leaves 44 bytes, so only position 0 is tested.
int locate(host_file_t* f, uint64_t size, uint32_t variant, host_ctx_t* ctx, au3_location_t* loc) {
    if (is_program(f, ctx)) {
        pe_info_t* pe = nullptr;
        int parsed = pe_parse(&pe, f, size, true, ctx);
        int found = 0;
        if (parsed == 0)
            found = variant == 0 ? au3_find_script(f, size, pe, ctx, loc, 0) : au3_find_marker(f, size, pe, ctx, loc);
        pe_free(pe, ctx);
        if (parsed == 0) return found;
    }
    return au3_find_script(f, size, nullptr, ctx, loc, kPlainFileLimit);
}

// Finds the script and derives the data seed from its key; a module code.
int start(au3_state_t* st, arc_handle_t* h, uint32_t variant) {
    st->ready = 0;
    // Without the file's size no script can be placed: the search is bounded
    // by it, and so is the chain of records.
    if (!h->size_known) return ARCERR_UNSUPPORTED_VERSION;
    host_file_t* f = h->file;
    host_ctx_t* ctx = &h->ctx;
    au3_location_t loc{};
    if (locate(f, h->size, variant, ctx, &loc) != 1) return ARCERR_UNSUPPORTED_VERSION;
    // For versions 5 and 6 this is the 16-byte header before the tag; for version 3 it is the
    // version byte behind the marker, hence the different offsets used below.
    st->data_start = loc.match;
    st->data_end = h->size;
    st->cursor = loc.first_record;
    st->version = loc.version;
    uint8_t key[kMaxKey];
    if (st->version == 3) {
        uint8_t b[4];
        if (!arc_read_exact(f, st->data_start + 1, b, 4, ctx)) return ARCERR_READ;
        const uint32_t len = ByteCursor(b, sizeof b).u32le() ^ AU3_FIXED.key_length_xor;
        if (len > kMaxKey) return ARCERR_BAD_HEADER;
        if (!arc_read_exact(f, st->data_start + 5, key, len, ctx)) return ARCERR_READ;
        // The key's own length seeds its unscrambling: 16 bytes use 16 + 0xC3D2 = 0xC3E2.
        if (au3_unscramble(key, len, len + AU3_FIXED.key_addend, AU3_GEN_MT) != ARCERR_OK) return ARCERR_BAD_DATA;
        uint32_t sum = 0;
        // Key bytes count as signed here but as unsigned in version 5: 0xFF 0x01 sums to 0 and
        // gives seed 0x22AF, where version 5 would get 256 and 0x23AF.
        for (uint32_t k = 0; k < len; ++k) sum += uint32_t(int32_t(int8_t(key[k])));
        st->seed = AU3_FIXED.seed_base + sum;
        st->kind = AU3_GEN_MT;
    } else {
        if (!arc_read_exact(f, st->data_start + 24, key, kKeyBytes, ctx)) return ARCERR_READ;
        if (st->version == 5) {
            uint32_t sum = 0;
            for (uint32_t k = 0; k < kKeyBytes; ++k) sum += key[k];
            st->seed = AU3_FIXED.seed_base + sum;
            st->kind = AU3_GEN_MT;
        } else {
            st->seed = AU3_FIXED.wide_seed;
            st->kind = AU3_GEN_ROTATE;
        }
    }
    st->ready = 1;
    return ARCERR_OK;
}

// Expects len name bytes already in m->name. Cleaning answers the length to use, so the terminator
// and the converted view, which points into the same buffer, are set from that.
void set_name(arc_member_t* m, uint64_t len) {
    len = name_make_safe(reinterpret_cast<uint8_t*>(m->name), len);
    m->name[len] = 0;
    m->converted = {m->name, uint32_t(len), kCharset};
}

// Versions 3 and 5: m bytes of 8-bit characters.
int au3_read_member_name(host_file_t* f, arc_member_t* m, uint64_t at, uint32_t len, host_ctx_t* ctx) {
    m->name[0] = 0;
    m->converted = {m->name, 0, kCharset};
    // Success without a name: the caller still steps over len bytes, so the records behind stay
    // reachable.
    if (len >= kNarrowNameLimit) return ARCERR_OK;
    if (!arc_read_exact(f, at, m->name, len, ctx)) return ARCERR_READ;
    int rc = au3_unscramble(reinterpret_cast<uint8_t*>(m->name), len, len + AU3_FIXED.name_addend, AU3_GEN_MT);
    if (rc) return rc;
    m->name[len] = 0;
    set_name(m, str_nlen(m->name, len));
    return ARCERR_OK;
}

// Version 6: m bytes of UTF-16LE, kept only when every character fits in a byte.
int read_wide_member_name(host_file_t* f, arc_member_t* m, uint64_t at, uint32_t len, host_ctx_t* ctx) {
    m->name[0] = 0;
    m->converted = {m->name, 0, kCharset};
    if (len >= kWideNameLimit) return ARCERR_OK;
    uint8_t wide[kWideNameLimit];
    if (!arc_read_exact(f, at, wide, len, ctx)) return ARCERR_READ;
    // All the bytes are unscrambled, but the seed counts characters: a 20-byte name uses 10 +
    // 0xF479 = 0xF483.
    int rc = au3_unscramble(wide, len, len / 2 + AU3_FIXED.wide_name_addend, AU3_GEN_ROTATE);
    if (rc) return rc;
    const uint32_t units = len / 2;
    for (uint32_t k = 0; k < units; ++k) {
        if (wide[2 * k + 1] != 0) return ARCERR_OK;  // a character beyond one byte: no name
        m->name[k] = static_cast<char>(wide[2 * k]);
    }
    m->name[units] = 0;
    set_name(m, str_nlen(m->name, units));
    return ARCERR_OK;
}

bool tag_is(const uint8_t* tag, const uint8_t (*pair)[4]) {
    return std::memcmp(tag, pair[0], 4) == 0 || std::memcmp(tag, pair[1], 4) == 0;
}

bool stored_as(const uint8_t* name, uint32_t n, const uint8_t* stored, uint32_t stored_len) {
    return n == stored_len && std::memcmp(name, stored, n) == 0;
}

// One record at the cursor; *produced says whether it is a member.
int read_record(au3_state_t* st, host_file_t* f, arc_member_t* m, host_ctx_t* ctx, bool* produced) {
    *produced = false;
    const bool v3 = st->version == 3, v6 = st->version == 6;
    // Without this the unsigned subtraction below would wrap to a huge remainder.
    if (st->cursor > st->data_end) return ARCERR_BAD_FORMAT;
    const uint64_t rest = st->data_end - st->cursor;
    uint64_t at = st->cursor;
    if (v3) {
        // A version 3 chain ends cleanly when exactly 8 bytes are left. The smallest record takes
        // 39: 8 for tag and name length, 1 of name, 4 of member length, 1 of member name, 9 of
        // sizes and 16 of times.
        if (rest == 8) return ARCERR_OK;
        if (rest < 39) return ARCERR_BAD_FORMAT;
    } else {
        if (rest < 8) return ARCERR_UNEXPECTED_EOF;
        uint8_t close[8];
        if (!arc_read_exact(f, at, close, 8, ctx)) return ARCERR_READ;
        // Versions 5 and 6 close the chain with the script tag in place of a record, so it is
        // tested before the record minimum, which is 43 because the sizes block has 4 more bytes.
        if (au3_tag_at(close, sizeof close)) return ARCERR_OK;
        if (rest == 8) return ARCERR_BAD_FORMAT;
        if (rest < 43) return ARCERR_UNEXPECTED_EOF;
    }

    // The record: a 4-byte tag, the u32 name length, the name, the u32
    // member-name length, the member name, then the sizes block.
    uint8_t head[8];
    if (!arc_read_exact(f, at, head, 8, ctx)) return ARCERR_READ;
    ByteCursor hc(head, sizeof head);
    const uint8_t* tag = hc.view(4);
    const uint32_t name_word = hc.u32le();
    // A wrong tag does not stop the listing: the record is still read, and reported as malformed
    // if the rest of it holds.
    const bool malformed = !tag_is(tag, v3 ? AU3_FIXED.tags_v3 : AU3_FIXED.tags_v56);
    // Version 6 doubles in 64 bits so that a word with its top bit set cannot wrap into a valid
    // length. A stored 0xADAF doubles to 0x15B5E, and XOR with 0x15B78 gives 38, the byte length
    // of the script name.
    const uint64_t n = v6 ? (uint64_t(name_word) * 2) ^ AU3_FIXED.wide_name_length_xor
                          : name_word ^ AU3_FIXED.name_length_xor;
    if (n < 1 || n > kMaxRecordName) return ARCERR_BAD_FORMAT;
    at += 8;
    uint8_t rname[kMaxRecordName];
    if (!arc_read_exact(f, at, rname, n, ctx)) return ARCERR_READ;
    at += n;
    const uint32_t nn = uint32_t(n);
    uint32_t kind = ARCKIND_FILE, flags = 0;
    if (v3) {
        if (stored_as(rname, nn, AU3_FIXED.v3_script15, 15) || stored_as(rname, nn, AU3_FIXED.v3_script19, 19)) {
            kind = ARCKIND_SCRIPT;
        } else if (nn == 1 && (rname[0] == AU3_FIXED.v3_encrypted[0] || rname[0] == AU3_FIXED.v3_encrypted[1])) {
            // The one-byte name alone marks encryption; the record is still listed, with
            // ARCERR_ENCRYPTED as its code.
            kind = ARCKIND_SCRIPT;
            flags = ARCFLAG_ENCRYPTED;
        }
    } else if (v6) {
        if (stored_as(rname, nn, AU3_FIXED.v6_script38, 38)) kind = ARCKIND_SCRIPT;
    } else if (stored_as(rname, nn, AU3_FIXED.v5_script15, 15) || stored_as(rname, nn, AU3_FIXED.v5_script23, 23)) {
        kind = ARCKIND_SCRIPT;
    }

    uint8_t b[4];
    if (!arc_read_exact(f, at, b, 4, ctx)) return ARCERR_READ;
    at += 4;
    const uint32_t member_word = ByteCursor(b, sizeof b).u32le();
    const uint64_t mlen = v6 ? (uint64_t(member_word) * 2) ^ AU3_FIXED.wide_member_length_xor
                             : member_word ^ AU3_FIXED.member_length_xor;
    if (mlen < 1 || mlen > kMaxMemberName) return ARCERR_BAD_FORMAT;
    int rc = v6 ? read_wide_member_name(f, m, at, uint32_t(mlen), ctx)
                : au3_read_member_name(f, m, at, uint32_t(mlen), ctx);
    if (rc) return rc;
    at += mlen;

    const uint32_t block = au3_sizes_block(st->version);
    uint8_t blk[au3_sizes_block(5)];
    if (!arc_read_exact(f, at, blk, block, ctx)) return ARCERR_READ;
    const uint32_t size_xor = v6 ? AU3_FIXED.wide_size_xor : AU3_FIXED.size_xor;
    ByteCursor bc(blk, block);
    bc.skip(1);  // the compressed flag, read again at extraction
    m->packed = bc.u32le() ^ size_xor;
    m->size = bc.u32le() ^ size_xor;
    m->crc = v3 ? 0 : bc.u32le() ^ (v6 ? AU3_FIXED.wide_crc_xor : AU3_FIXED.crc_xor);
    // The compressed flag thus stands 25 bytes before this offset in version 3 and 29 bytes before
    // it from version 5 on.
    m->offset = at + block + AU3_FILE_TIMES;
    m->kind = kind;
    m->flags = flags;
    m->fmt_value = st->version;
    // The next record is found through the stored packed size, so the end is checked before the
    // member counts as produced; ending exactly at data_end is accepted.
    st->cursor = m->offset + m->packed;
    if (st->cursor > st->data_end) return ARCERR_BAD_FORMAT;
    *produced = true;
    if (flags & ARCFLAG_ENCRYPTED) return ARCERR_ENCRYPTED;
    return malformed ? ARCERR_MALFORMED_HEADER : ARCERR_OK;
}

}  // namespace

// Answers 1 with m filled, or 0 at the end of the chain or on failure. When the chain closed
// normally, last_error is ARCERR_OK.
int au3_next_entry(arc_handle_t* h, arc_member_t* m, uint32_t variant, int first) {
    auto* st = static_cast<au3_state_t*>(h->state);
    if (!st) {
        h->status->last_error = ARCERR_BAD_HANDLE;
        return 0;
    }
    host_ctx_t* ctx = &h->ctx;
    if (first || arc_listing_at_start(h)) {
        int rc = start(st, h, variant);
        if (rc) {
            h->status->last_error = rc;
            return 0;
        }
    }
    // Cleared by the end of the chain or a failure, so further calls fail until a new listing
    // starts.
    if (!st->ready) {
        h->status->last_error = ARCERR_BAD_HANDLE;
        return 0;
    }
    bool produced = false;
    const int code = read_record(st, h->file, m, ctx, &produced);
    h->status->last_error = code;
    // A produced member is kept with ARCERR_OK, ARCERR_ENCRYPTED or a code from
    // ARCERR_MALFORMED_HEADER up; anything else ends the listing.
    if (!produced || (code != ARCERR_OK && code != ARCERR_ENCRYPTED && code < ARCERR_MALFORMED_HEADER)) {
        st->ready = 0;
        return 0;
    }
    // The next step resumes at the cursor; the file never rests at 0.
    if (!arc_leave_listing_at(h, st->cursor)) {
        st->ready = 0;
        return 0;
    }
    return 1;
}
