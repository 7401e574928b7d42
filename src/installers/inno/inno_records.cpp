/*
 * Turns the records of an inno_block_t into structures, or steps over them. A record is a run of
 * strings, each behind a 32-bit length, followed by a fixed number of bytes; a location has the
 * fixed bytes alone. inno_parse_record reads both parts into temporary buffers, lets the parser
 * for the kind pick out fields by the version's row, and frees what was not moved into the record.
 * The block is read strictly forward, so each record must be parsed or skipped with its exact
 * counts, or the next one starts at the wrong byte.
 */
#include "installers/inno/inno_records.h"

#include <cstring>

#include "installers/inno/inno_checksum.h"
#include "abi.h"
#include "installers/inno/inno_version_table.h"
#include "util/byte_view.h"

namespace {

// Moves a string out of the parse array into a record, within the budget of
// what one installer keeps.
int keep(inno_block_t* b, inno_string_t* dst, inno_string_t* src) {
    // The budget runs across all records of the block: with 10 bytes left, a 10-byte string is
    // kept and an 11-byte one refused. A refused string stays in src, so the caller's cleanup
    // still frees it.
    if (src->length && b->kept + src->length > INNO_MAX_KEPT) return ARCERR_MEMORY_LIMIT;
    b->kept += src->length;
    *dst = *src;
    *src = inno_string_t{0, nullptr};
    return ARCERR_OK;
}

// The fixed bytes of a record, read whole.
int read_fixed(inno_block_t* b, uint64_t fixed, uint8_t** out) {
    *out = nullptr;
    // Success with a null buffer, so parsers must check the size before they touch the bytes.
    if (fixed == 0) return ARCERR_OK;
    auto* p = static_cast<uint8_t*>(host_malloc(fixed, b->ctx));
    if (!p) return ARCERR_NO_MEMORY;
    int rc = inno_block_read(b, p, fixed);
    if (rc != ARCERR_OK) {
        host_free(p, b->ctx);
        return rc;
    }
    *out = p;
    return ARCERR_OK;
}

// The row of an index with record layouts of its own, or null.
const inno_version_row_t* layout_row(uint32_t v) {
    // Callers take null as nothing to extract and return success with the record untouched; the
    // bytes are already consumed, so reading goes on at the next record.
    const inno_version_row_t* r = inno_version_row(v);
    return r && r->method_rule != INNO_METHOD_AT_NONE ? r : nullptr;
}

// A flag the row names, or `otherwise` where it names none; positions lie
// below the row's fewest fixed bytes, which the caller checked.
uint8_t bit(ByteCursor c, const inno_bit_t& b, uint8_t otherwise) {
    if (b.at == 0xFFFF) return otherwise;
    c.seek(b.at);
    // For example, byte 0x24 with bit 2 gives 0x24 >> 2 = 9, whose lowest bit is 1. The cursor is
    // a copy, so the caller's position does not move.
    return uint8_t((c.u8() >> b.bit) & 1);
}


int parse_file_entry(inno_block_t* b, uint32_t v, inno_file_entry_t* e, inno_string_t* s, uint32_t ns,
                     const uint8_t* f, uint64_t fixed) {
    const inno_version_row_t* r = layout_row(v);
    if (!r) return ARCERR_OK;
    const uint64_t loc_at = r->entry_location_at;
    // The location is four bytes wide: at offset 20 it needs at least 24 fixed bytes. A shorter
    // record is passed over without an error.
    if (fixed < loc_at + 4 || fixed == 0) return ARCERR_OK;
    ByteCursor c(f, fixed);
    c.seek(loc_at);
    e->location = c.u32le();
    c.seek(fixed - 1);
    e->type = uint8_t(c.u8());  // always the last fixed byte
    if (ns > 0) {
        // Order matters: string 0 is the source, string 1 the destination. If a later step fails,
        // what was moved already belongs to e and is released by inno_free_record.
        int rc = keep(b, &e->source, &s[0]);
        if (rc != ARCERR_OK) return rc;
    }
    if (ns > 1) {
        int rc = keep(b, &e->destination, &s[1]);
        if (rc != ARCERR_OK) return rc;
    }
    if ((e->type == INNO_TYPE_UNINSTALLER || e->type == INNO_TYPE_REGSVR) && e->destination.length == 0) {
        e->destination.data = static_cast<uint8_t*>(host_calloc(1, 10, b->ctx));
        if (!e->destination.data) return ARCERR_NO_MEMORY;
        e->destination.length = 10;
    }
    return ARCERR_OK;
}

int parse_location(uint32_t v, inno_data_location_t* d, const uint8_t* f, uint64_t fixed) {
    const inno_version_row_t* r = layout_row(v);
    if (!r) return ARCERR_OK;
    if (fixed < r->location_min) return ARCERR_BAD_FORMAT;
    ByteCursor c(f, fixed);
    c.skip(8);
    // With the 8 bytes skipped above, the forms end at byte 20, 28, 36 and 40 in the order of the
    // cases. The first two carry no offset_in_chunk and leave that field as the caller set it.
    switch (r->location_form) {
        case INNO_LOCATION_SMALL:
            d->chunk_offset = c.u32le();
            d->unpacked_size = c.u32le();
            d->chunk_size = c.u32le();
            break;
        case INNO_LOCATION_WIDE_SIZES:
            d->chunk_offset = c.u32le();
            d->unpacked_size = c.u64le();
            d->chunk_size = c.u64le();
            break;
        case INNO_LOCATION_IN_CHUNK:
            d->chunk_offset = c.u32le();
            d->offset_in_chunk = c.u64le();
            d->unpacked_size = c.u64le();
            d->chunk_size = c.u64le();
            break;
        default:
            d->chunk_offset = c.u64le();
            d->offset_in_chunk = c.u64le();
            d->unpacked_size = c.u64le();
            d->chunk_size = c.u64le();
            break;
    }
    if (!c.ok()) return ARCERR_BAD_FORMAT;  // never: the fewest fixed bytes cover these
    // The checksum of the file's bytes follows the sizes (in every record a
    // layout reads whole).
    const uint8_t kind = inno_checksum_kind(v);
    // Taken from where the size fields ended, so nothing may move c between the switch and here.
    if (const uint8_t* sum = c.peek(inno_checksum_size(kind))) {
        d->checksum_kind = kind;
        std::memcpy(d->checksum, sum, inno_checksum_size(kind));
    }
    const ByteCursor flags(f, fixed);
    d->call_filter = bit(flags, r->call_filter, 0);
    d->encrypted = bit(flags, r->encrypted, 0);
    // Unlike the other flags, this one defaults to 1: a layout without the bit counts its data as
    // compressed.
    d->compressed = bit(flags, r->compressed, 1);
    d->solid_break = bit(flags, r->solid_break, 0);
    return ARCERR_OK;
}

}  // namespace

void inno_free_strings(inno_string_t* array, uint32_t n, host_ctx_t* ctx) {
    if (!array) return;
    for (uint32_t i = 0; i < n; ++i) host_free(array[i].data, ctx);
    host_free(array, ctx);
}

// On failure the partly filled array stays in *out, and the caller must free it with
// inno_free_strings and the same count.
int inno_read_strings(inno_string_t** out, uint32_t strings, uint32_t ansi, inno_block_t* b) {
    if (!out || !b) return ARCERR_BAD_HANDLE;
    uint64_t n = uint64_t(strings) + ansi;
    *out = static_cast<inno_string_t*>(host_calloc(n ? n : 1, sizeof(inno_string_t), b->ctx));
    if (!*out) return ARCERR_NO_MEMORY;
    for (uint64_t i = 0; i < n; ++i) {
        uint32_t len = 0;
        int rc = inno_block_read_u32(b, &len);
        if (rc != ARCERR_OK) return rc;
        if (len == 0) continue;
        // An oversized string is stepped over and left empty, which keeps the following strings in
        // place.
        if (len > INNO_MAX_STRING) {
            rc = inno_block_skip(b, len);
            if (rc != ARCERR_OK) return rc;
            continue;
        }
        auto* p = static_cast<uint8_t*>(host_malloc(len, b->ctx));
        if (!p) return ARCERR_NO_MEMORY;
        (*out)[i].data = p;
        (*out)[i].length = len;
        // The buffer is entered in the array before this read, so a failed read does not leak it.
        rc = inno_block_read(b, p, len);
        if (rc != ARCERR_OK) return rc;
    }
    return ARCERR_OK;
}

// Walks the same layout as a parse but allocates nothing, so INNO_MAX_STRING plays no part.
int inno_skip_record(inno_block_t* b, uint32_t strings, uint32_t ansi, uint64_t fixed) {
    if (!b) return ARCERR_BAD_HANDLE;
    uint64_t n = uint64_t(strings) + ansi;
    for (uint64_t i = 0; i < n; ++i) {
        uint32_t len = 0;
        int rc = inno_block_read_u32(b, &len);
        if (rc != ARCERR_OK) return rc;
        rc = inno_block_skip(b, len);
        if (rc != ARCERR_OK) return rc;
    }
    return inno_block_skip(b, fixed);
}

int inno_parse_record(inno_block_t* b, uint32_t v, uint32_t kind, void* record, uint32_t strings, uint32_t ansi,
                      uint64_t fixed) {
    if (!b || kind > INNO_KIND_LAST) return ARCERR_BAD_HANDLE;
    if (kind == INNO_KIND_SETUP_HEADER)
        return inno_parse_setup_header(b, v, static_cast<inno_setup_header_t*>(record), strings, ansi, fixed);
    // Other kinds may pass a null record, since their bytes are only read and dropped.
    if ((kind == INNO_KIND_FILE || kind == INNO_KIND_LOCATION) && !record) return ARCERR_BAD_HANDLE;
    inno_string_t* s = nullptr;
    uint32_t ns = kind == INNO_KIND_LOCATION ? 0 : strings + ansi;
    int rc = ARCERR_OK;
    if (kind != INNO_KIND_LOCATION) rc = inno_read_strings(&s, strings, ansi, b);
    uint8_t* f = nullptr;
    if (rc == ARCERR_OK) rc = read_fixed(b, fixed, &f);
    if (rc == ARCERR_OK) {
        if (kind == INNO_KIND_FILE)
            rc = parse_file_entry(b, v, static_cast<inno_file_entry_t*>(record), s, ns, f, fixed);
        else if (kind == INNO_KIND_LOCATION)
            rc = parse_location(v, static_cast<inno_data_location_t*>(record), f, fixed);
    }
    // Runs on success and failure alike; strings moved by keep were emptied in s, so they are not
    // freed twice.
    inno_free_strings(s, ns, b->ctx);
    host_free(f, b->ctx);
    return rc;
}

// Frees what the record owns, not the record itself, and empties the strings so that a repeated
// call finds no stale pointers. Locations own no memory and need nothing here.
void inno_free_record(uint32_t kind, void* record, host_ctx_t* ctx) {
    if (!record || kind > INNO_KIND_LAST) return;
    if (kind == INNO_KIND_SETUP_HEADER) {
        auto* h = static_cast<inno_setup_header_t*>(record);
        for (inno_string_t& t : h->texts) host_free(t.data, ctx), t = inno_string_t{0, nullptr};
        host_free(h->compiled_code.data, ctx);
        h->compiled_code = inno_string_t{0, nullptr};
    } else if (kind == INNO_KIND_FILE) {
        auto* e = static_cast<inno_file_entry_t*>(record);
        host_free(e->source.data, ctx);
        host_free(e->destination.data, ctx);
        e->source = e->destination = inno_string_t{0, nullptr};
    }
}
