#include <cstring>

#include "archives/ace/ace.h"
#include "archives/ace/ace_probe.h"
#include "abi.h"
#include "core/input.h"
#include "core/pump_errors.h"
#include "util/byte_view.h"
#include "util/crc.h"
#include "util/host_mem.h"
#include "util/names.h"
#include "util/pe_image.h"

namespace {

constexpr uint32_t kMainMin = 18;
constexpr uint32_t kFileMin = 27;
constexpr uint32_t kFile64Min = 35;

// Reads the CRC, size and counted bytes of the header at pos into buf (which
// holds 65535 bytes): ARCERR_OK, with *none set when nothing is there (the
// file ends at pos); ARCERR_UNEXPECTED_EOF when the file ends inside the CRC
// or size, ARCERR_READ for a short body.
[[nodiscard]] int read_counted(host_file_t* f, uint64_t pos, host_ctx_t* ctx, uint8_t* buf, uint16_t* crc,
                               uint16_t* size, bool* none) {
    *none = false;
    uint8_t head[4];
    const uint64_t got = arc_read_at(f, pos, head, sizeof head, ctx);
    if (got == 0) {
        *none = true;
        return ARCERR_OK;
    }
    if (got < sizeof head) return ARCERR_UNEXPECTED_EOF;
    ByteCursor c(head, sizeof head);
    *crc = static_cast<uint16_t>(c.u16le());
    *size = static_cast<uint16_t>(c.u16le());
    if (*size && !arc_read_exact(f, pos + 4, buf, *size, ctx)) return ARCERR_READ;
    return ARCERR_OK;
}

// Every header stores the low half of the CRC-32 register over its counted bytes.
bool crc_matches(const uint8_t* body, uint16_t size, uint16_t stored) {
    return (crc32_update(0xFFFFFFFFu, body, size) & 0xFFFF) == stored;
}

// Where the main header lies: at pos, or behind a program stub there.
[[nodiscard]] int locate_main_header(const ace_state_t* st, host_file_t* f, host_ctx_t* ctx, uint64_t pos,
                                     uint64_t* at) {
    *at = pos;
    uint8_t mz[2];
    if (!arc_read_exact(f, pos, mz, 2, ctx)) return ARCERR_READ;
    const int mark = pe_program_mark_at(mz, sizeof mz);
    if (mark != 1 && mark != 2) return ARCERR_OK;  // only a DOS header ("MZ" or "ZM") leads to a stub
    pe_info_t* pe = nullptr;
    pe_parse(&pe, f, st->file_size, st->size_known, ctx);
    if (!pe) return ARCERR_READ;
    const uint64_t overlay = pe->overlay;  // 0 when there is none
    pe_free(pe, ctx);
    if (overlay == 0) return ARCERR_READ;
    uint8_t b[32];
    if (!arc_read_exact(f, overlay, b, 32, ctx)) return ARCERR_READ;
    if (ace_sfx_record_at(b, sizeof b))
        *at = overlay + ace_sfx_archive_start(b, sizeof b);
    else if (ace_signature_at(b + ACE_SIGNATURE_AT, ACE_SIGNATURE_LEN))
        *at = overlay;
    else
        return ARCERR_BAD_FORMAT;
    return ARCERR_OK;
}

}  // namespace

int ace_read_main_header(ace_state_t* st, host_file_t* f, host_ctx_t* ctx) {
    uint64_t at = 0;
    if (const int rc = locate_main_header(st, f, ctx, st->pos, &at)) return rc;
    HostBuf buf(ctx);
    if (!buf.alloc(65536)) return ARCERR_NO_MEMORY;
    ace_main_header_t& mh = st->main;
    std::memset(&mh, 0, sizeof mh);
    bool none = false;
    if (read_counted(f, at, ctx, buf.data(), &mh.crc, &mh.size, &none) != ARCERR_OK || none) return ARCERR_READ;
    st->pos = at + 4 + mh.size;
    if (mh.size < kMainMin) return ARCERR_BAD_FORMAT;
    if (!crc_matches(buf.data(), mh.size, mh.crc)) st->headers_damaged = 1;
    ByteCursor c(buf.data(), mh.size);
    mh.type = static_cast<uint8_t>(c.u8());
    mh.flags = static_cast<uint16_t>(c.u16le());
    c.bytes(mh.signature, 7);
    mh.version_extract = static_cast<uint8_t>(c.u8());
    mh.version_made = static_cast<uint8_t>(c.u8());
    mh.host = static_cast<uint8_t>(c.u8());
    mh.volume = static_cast<uint8_t>(c.u8());
    mh.time = c.u32le();
    if (mh.type != ACE_HEADER_MAIN) return ARCERR_BAD_FORMAT;
    if (mh.size >= 27) {
        c.skip(8);
        mh.text_len = static_cast<uint8_t>(c.u8());
        if (mh.text_len <= c.remaining()) c.bytes(mh.text, mh.text_len);
    }
    return ARCERR_OK;
}

int ace_read_file_header(ace_file_header_t* fh, host_file_t* f, uint64_t pos, host_ctx_t* ctx) {
    std::memset(fh, 0, sizeof *fh);
    HostBuf buf(ctx);
    if (!buf.alloc(65536)) return ARCERR_NO_MEMORY;
    bool none = false;
    const int rc = read_counted(f, pos, ctx, buf.data(), &fh->crc, &fh->size, &none);
    if (none) {
        fh->end = 1;
        return ARCERR_OK;
    }
    if (rc == ARCERR_UNEXPECTED_EOF) return rc;
    if (fh->size < kFileMin) return ARCERR_BAD_FORMAT;
    if (rc) return rc;  // a short body
    fh->damaged = !crc_matches(buf.data(), fh->size, fh->crc);
    ByteCursor c(buf.data(), fh->size);
    fh->type = static_cast<uint8_t>(c.u8());
    // Another header (a recovery record) ends the files, unless it is damaged.
    if (fh->type != ACE_HEADER_FILE && fh->type != ACE_HEADER_FILE64) {
        if (fh->damaged) return ARCERR_MALFORMED_HEADER;
        fh->end = 1;
        return ARCERR_OK;
    }
    fh->flags = static_cast<uint16_t>(c.u16le());
    const bool wide = (fh->flags & ACE_FILE_64BIT) && fh->size >= kFile64Min;
    fh->packed = wide ? c.u64le() : c.u32le();
    fh->unpacked = wide ? c.u64le() : c.u32le();
    fh->time = c.u32le();
    fh->attributes = c.u32le();
    fh->crc32 = c.u32le();
    fh->compression = static_cast<uint8_t>(c.u8());
    fh->quality = static_cast<uint8_t>(c.u8());
    fh->parameter = static_cast<uint16_t>(c.u16le());
    if (c.remaining() >= 2) fh->reserved = static_cast<uint16_t>(c.u16le());
    if (c.remaining() >= 2) fh->name_len = static_cast<uint16_t>(c.u16le());
    if (fh->name_len > ACE_NAME_MAX) fh->name_len = ACE_NAME_MAX;
    if (fh->name_len <= c.remaining())
        c.bytes(fh->name, fh->name_len);
    else
        fh->name_len = 0;  // a name that does not fit stays empty
    return ARCERR_OK;
}

int ace_open(ace_state_t** out, host_file_t* f, uint64_t file_size, bool size_known, host_ctx_t* ctx) {
    *out = nullptr;
    auto* st = static_cast<ace_state_t*>(host_calloc(1, sizeof(ace_state_t), ctx));
    if (!st) return ARCERR_NO_MEMORY;
    st->file_size = file_size;
    st->size_known = size_known;
    int rc = ace_read_main_header(st, f, ctx);
    if (!rc) {
        if (ace_sfx_signature_at(reinterpret_cast<const uint8_t*>(st->main.signature), ACE_SIGNATURE_LEN))
            st->sfx = 1;
        else if (!ace_signature_at(reinterpret_cast<const uint8_t*>(st->main.signature), ACE_SIGNATURE_LEN))
            rc = ARCERR_BAD_FORMAT;
    }
    if (!rc) {
        const PumpStatus made = ace_decoder_create(&st->decoder, ctx);
        if (made != PumpStatus::Ok) rc = arc_pump_error(made);
    }
    if (rc) {
        ace_close(st, ctx);
        return rc;
    }
    *out = st;
    return ARCERR_OK;
}

void ace_close(ace_state_t* st, host_ctx_t* ctx) {
    ace_decoder_free(&st->decoder, ctx);
    host_free(st, ctx);
}

int ace_next_entry(ace_state_t* st, arc_member_t* m, host_file_t* f, host_ctx_t* ctx, bool* listed) {
    *listed = false;
    // The previous member's data ran past the end of the file: nothing follows.
    if (st->data_past_end) return ARCERR_UNEXPECTED_EOF;
    st->split_member = 0;
    ace_file_header_t fh;
    int rc = ace_read_file_header(&fh, f, st->pos, ctx);
    if (rc == ARCERR_OK && fh.end && st->sfx) {
        // A self-extractor's archive may be followed by a second, plain one.
        rc = ace_read_main_header(st, f, ctx);
        if (rc) return rc;
        if (!ace_signature_at(reinterpret_cast<const uint8_t*>(st->main.signature), ACE_SIGNATURE_LEN))
            return ARCERR_BAD_FORMAT;
        st->sfx = 0;
        if (const PumpStatus reset = ace_decoder_reset(&st->decoder, ctx); reset != PumpStatus::Ok)
            return arc_pump_error(reset);
        rc = ace_read_file_header(&fh, f, st->pos, ctx);
    }
    if (rc || fh.end) return rc;
    *listed = true;

    m->offset = st->pos + 4 + fh.size;
    st->pos = m->offset;
    if (fh.flags & ACE_FILE_DATA) {
        // Only ever forward: a size that reaches past the file is listed, and
        // the listing ends behind it.
        const uint64_t size = st->file_size;
        if (!st->size_known || fh.packed > size || m->offset > size - fh.packed) {
            st->data_past_end = 1;
            st->pos = size;
        } else {
            st->pos = m->offset + fh.packed;
        }
    }

    ++st->members;
    if (fh.damaged) st->headers_damaged = 1;
    const uint32_t n = fh.name_len < ARC_NAME_MAX - 1 ? fh.name_len : ARC_NAME_MAX - 1;
    std::memcpy(m->name, fh.name, n);
    m->name[n] = 0;

    if (!(fh.attributes & ACE_ATTR_DIRECTORY) && (fh.packed || fh.unpacked)) {
        m->kind = ARCKIND_FILE;
        m->size = fh.unpacked;
        m->packed = fh.packed;
        m->crc = fh.crc32;
        m->fmt_value = fh.compression | uint64_t(fh.parameter) << 8 | (fh.damaged ? ACE_MEMBER_HEADER_DAMAGED : 0);
        m->flags = 0;
        if (fh.flags & ACE_FILE_ENCRYPTED) m->flags |= ARCFLAG_ENCRYPTED;
        if (fh.flags & ACE_FILE_SOLID) m->flags |= ARCFLAG_CACHE;
        if (fh.compression == ACE_COMPRESSION_STORED) m->flags |= ARCFLAG_STORED;
        if ((st->main.flags & ACE_MAIN_MULTIVOLUME) && (fh.flags & (ACE_FILE_FROM_PREV | ACE_FILE_TO_NEXT))) {
            st->split_member = 1;
            ++st->next_solid_index;
            if ((fh.flags & (ACE_FILE_SOLID | ACE_FILE_FROM_PREV)) == (ACE_FILE_SOLID | ACE_FILE_FROM_PREV))
                st->solid_broken = 1;
        }
        return ARCERR_OK;
    }
    m->kind = ARCKIND_DIR;
    ++st->next_solid_index;
    return ARCERR_OK;
}
