// Opening a 7-Zip archive: the signature header, the header database (plain
// or encoded), the additional streams it may point into, and the entries.
#include <cstring>

#include "archives/sevenz/sevenz.h"
#include "core/fuzz_mode.h"
#include "archives/sevenz/sevenz_probe.h"
#include "abi.h"
#include "util/crc.h"

namespace {

// The CRC-32 of a stored byte range, as the format writes it.
uint32_t crc_of(const uint8_t* p, uint64_t n) { return ~crc32_update(0xFFFFFFFFu, p, n); }

// The start header's CRC covers the rest of it: next header offset, size
// and CRC.
constexpr uint64_t kStartCrcFrom = 12;
// The CRC-32 of no bytes: the next header CRC of an archive without a header.
constexpr uint32_t kCrcOfNoBytes = 0;

// A stored check of the header that fails is the damage it is: the open
// stops there. The fuzz build reads on past it (core/fuzz_mode.h), so that
// the header parser behind the checks meets mutated bytes, and the listing
// ends with the failure after the members.
bool stop_at_failed_check(sevenz_archive_t* a) {
    if (!arc_fuzz_past_checks) return true;
    a->unchecked = ARCERR_HEADER_CRC;
    return false;
}

// The decoders of the header never read past the end of the file: a pack
// range that does not lie inside it is a cut archive, answered before
// anything is allocated for it.
bool folder_packs_in_file(const sevenz_streams_info_t* si, uint64_t k, uint64_t data_base, uint64_t file_size) {
    uint64_t first = si->folder_first_pack[k], last = si->folder_first_pack[k + 1];
    if (last > si->pack_count) return false;
    uint64_t end = si->pack_offsets[last];
    if (first == last) return true;
    if (end > UINT64_MAX - data_base) return false;
    return data_base + end <= file_size;
}

// Step 3 of the open: a signature header never completed (zero offset and
// size) leaves the header to be found by its first two ids near the end.
[[nodiscard]] int find_header_backwards(sevenz_archive_t* a, host_ctx_t* ctx) {
    uint64_t span = a->file_size - a->data_base;
    if (span > 500) span = 500;
    if (span < 2) return ARCERR_BAD_HEADER;
    uint8_t tail[500];
    uint64_t from = a->file_size - span;
    if (!arc_read_exact(a->file, from, tail, span, ctx)) return ARCERR_BAD_HEADER;
    for (uint64_t i = span - 1; i-- > 0;) {
        if ((tail[i] == SEVENZ_ID_HEADER && tail[i + 1] == SEVENZ_ID_MAIN_STREAMS) ||
            (tail[i] == SEVENZ_ID_ENCODED_HEADER && tail[i + 1] == SEVENZ_ID_PACK_INFO)) {
            a->next_offset = from + i - a->data_base;
            a->next_size = span - i;
            return ARCERR_OK;
        }
    }
    return ARCERR_BAD_HEADER;
}

// An encoded header: one folder of one coder whose output is the header.
[[nodiscard]] int decode_header(sevenz_archive_t* a, ByteCursor* b, uint8_t** owned, host_ctx_t* ctx) {
    sevenz_streams_info_t si = {};
    auto done = [&](int rc) {
        sevenz_streams_info_free(&si, ctx);
        return rc;
    };
    int rc = sevenz_read_streams_info(ctx, b, nullptr, &si);
    if (rc != ARCERR_OK) return done(rc);
    if (si.folder_count == 0) return done(ARCERR_BAD_HEADER);
    const sevenz_folder_t* f = &si.folders[0];
    if (si.folder_count != 1 || f->coder_count != 1 || f->coders[0].in_count != 1 || f->coders[0].out_count != 1 ||
        si.unpack[0].count != 1)
        return done(f->coders[0].method == SEVENZ_METHOD_AES ? ARCERR_ENCRYPTED : ARCERR_UNSUPPORTED_VERSION);
    uint64_t size = si.unpack[0].sizes[0];
    if (size == 0) return done(ARCERR_OK);  // nothing decoded: the header goes on in this buffer
    if (size >= SEVENZ_MAX_ENCODED_HEADER) return done(ARCERR_MEMORY_LIMIT);
    rc = sevenz_streams_info_index(&si, ctx);
    if (rc != ARCERR_OK) return done(rc);
    if (!folder_packs_in_file(&si, 0, a->data_base, a->file_size)) return done(ARCERR_UNEXPECTED_EOF);
    auto* out = static_cast<uint8_t*>(host_malloc(size, ctx));
    if (!out) return done(ARCERR_NO_MEMORY);
    uint64_t produced = 0;
    rc = sevenz_folder_decode_to_memory(&si, 0, a->file, a->data_base, out, size, &produced, ctx);
    // A header decoded whole is judged by its CRC first, also where its
    // stream then fails to end.
    if (produced == size && sevenz_folder_digest_stored(&si, 0) && crc_of(out, size) != si.folder_digests.crcs[0] &&
        stop_at_failed_check(a))
        rc = ARCERR_HEADER_CRC;
    if (rc != ARCERR_OK) {
        host_free(out, ctx);
        return done(rc);
    }
    host_free(*owned, ctx);
    *owned = out;
    *b = ByteCursor(out, size);
    return done(ARCERR_OK);
}

// Additional streams: small folders decoded at open, which external folder
// lists or names point into. A stream that fails keeps its code; only a
// failed allocation fails the open.
[[nodiscard]] int decode_additional(sevenz_archive_t* a, host_ctx_t* ctx) {
    sevenz_streams_info_t* si = &a->additional_si;
    if (si->pack_count != si->folder_count) return ARCERR_UNSUPPORTED_VERSION;
    if (const int rc = sevenz_streams_info_index(si, ctx)) return rc;
    sevenz_additional_t* t = &a->additional;
    uint64_t n = si->folder_count;
    t->codes = static_cast<int*>(host_calloc(n ? n : 1, sizeof(int), ctx));
    t->bufs = static_cast<sevenz_buf_t**>(host_calloc(n ? n : 1, sizeof(sevenz_buf_t*), ctx));
    if (!t->codes || !t->bufs) return ARCERR_NO_MEMORY;
    t->count = n;
    for (uint64_t k = 0; k < n; ++k) {
        if (si->unpack[k].count > 1) {
            t->codes[k] = ARCERR_UNSUPPORTED_VERSION;
            continue;
        }
        uint64_t size = si->unpack[k].count ? si->unpack[k].sizes[0] : 0;
        if (size >= SEVENZ_MAX_ADDITIONAL) {
            t->codes[k] = ARCERR_MEMORY_LIMIT;
            continue;
        }
        if (!folder_packs_in_file(si, k, a->data_base, a->file_size)) {
            t->codes[k] = ARCERR_UNEXPECTED_EOF;
            continue;
        }
        auto* buf = static_cast<sevenz_buf_t*>(host_calloc(1, sizeof(sevenz_buf_t), ctx));
        if (buf) buf->data = static_cast<uint8_t*>(host_malloc(size ? size : 1, ctx));
        if (!buf || !buf->data) {
            host_free(buf, ctx);
            t->codes[k] = ARCERR_NO_MEMORY;
            return ARCERR_NO_MEMORY;
        }
        uint64_t produced = 0;
        int rc = sevenz_folder_decode_to_memory(si, k, a->file, a->data_base, buf->data, size, &produced, ctx);
        buf->size = static_cast<uint32_t>(produced);
        t->bufs[k] = buf;
        if (rc == ARCERR_NO_MEMORY) {
            t->codes[k] = rc;
            return rc;
        }
        if (rc != ARCERR_OK) {
            t->codes[k] = rc;
            host_free(buf->data, ctx);
            host_free(buf, ctx);
            t->bufs[k] = nullptr;
        }
    }
    return ARCERR_OK;
}

bool holds_streams(const sevenz_streams_info_t* si) { return si->pack_count != 0 || si->folder_count != 0; }

[[nodiscard]] int read_header(sevenz_archive_t* a, ByteCursor* b, host_ctx_t* ctx) {
    uint64_t id;
    if (sevenz_read_number(b, &id) != ARCERR_OK) return ARCERR_BAD_HEADER;
    if (id == SEVENZ_ID_ARCHIVE_PROPERTIES) {  // skipped
        for (;;) {
            uint64_t type, size;
            if (sevenz_read_number(b, &type) != ARCERR_OK) return ARCERR_BAD_HEADER;
            if (type == SEVENZ_ID_END) break;
            if (sevenz_read_number(b, &size) != ARCERR_OK || size > b->remaining()) return ARCERR_BAD_HEADER;
            b->skip(size);
        }
        if (sevenz_read_number(b, &id) != ARCERR_OK) return ARCERR_BAD_HEADER;
    }
    if (id == SEVENZ_ID_ADDITIONAL_STREAMS) {
        if (const int rc = sevenz_read_streams_info(ctx, b, nullptr, &a->additional_si)) return rc;
        if (const int rc = decode_additional(a, ctx)) return rc;
        if (sevenz_read_number(b, &id) != ARCERR_OK) return ARCERR_BAD_HEADER;
    }
    if (id == SEVENZ_ID_MAIN_STREAMS) {
        if (const int rc = sevenz_read_streams_info(ctx, b, &a->additional, &a->main_si)) return rc;
        if (sevenz_read_number(b, &id) != ARCERR_OK) return ARCERR_BAD_HEADER;
    }
    if (const int rc = sevenz_streams_info_index(&a->main_si, ctx)) return rc;
    // A header may end before its files info only when it holds no streams
    // either and the End is its last byte (7zz reads that as an archive of no
    // files): streams whose files are never named, or header bytes left
    // behind the End, are members hidden behind "o.k.".
    if (id == SEVENZ_ID_END)
        return holds_streams(&a->main_si) || b->remaining() != 0 ? ARCERR_BAD_HEADER : ARCERR_OK;
    if (id != SEVENZ_ID_FILES_INFO) return ARCERR_BAD_HEADER;
    return sevenz_read_files_info(ctx, b, a);
}

[[nodiscard]] int open_archive(sevenz_archive_t* a, uint64_t start, uint64_t file_size, bool size_known,
                               host_ctx_t* ctx) {
    uint8_t sh[32];
    if (!arc_read_exact(a->file, start, sh, 32, ctx)) return ARCERR_READ;
    if (!sevenz_start_header_at(sh, sizeof sh)) return ARCERR_UNKNOWN_FORMAT;
    ByteCursor c(sh, sizeof sh);
    a->sig_head = c.u32le();
    a->sig_tail = static_cast<uint16_t>(c.u16le());
    a->major = static_cast<uint8_t>(c.u8());
    a->minor = static_cast<uint8_t>(c.u8());
    if (a->major != 0 || a->minor < 2) return ARCERR_UNSUPPORTED_VERSION;
    a->start_crc = c.u32le();
    a->next_offset = c.u64le();
    a->next_size = c.u64le();
    a->next_crc = c.u32le();
    const uint64_t here = start + 32;  // offsets in the archive count from here
    a->file_size = file_size;
    if (!size_known || a->file_size < here) return ARCERR_READ;
    a->data_base = here;

    // A signature header never completed (zero offset and size) has no CRCs
    // to go by: its header is searched for near the end instead. One whose
    // start CRC holds over those zeros was completed with no header at all:
    // the archive of no members 7zz writes (a difference archive of nothing
    // changed, every member deleted), which holds nothing, and whose header
    // CRC is that of no bytes.
    const bool start_crc_holds = crc_of(sh + kStartCrcFrom, sizeof sh - kStartCrcFrom) == a->start_crc;
    const bool completed = a->next_offset != 0 || a->next_size != 0;
    if (!completed && start_crc_holds) {
        if (a->next_crc != kCrcOfNoBytes && stop_at_failed_check(a)) return ARCERR_HEADER_CRC;
        return ARCERR_OK;
    }
    if (completed && !start_crc_holds && stop_at_failed_check(a)) return ARCERR_HEADER_CRC;
    if (a->next_size > 0xFFFFFFFFull) return ARCERR_BAD_HEADER;
    if (a->next_size >= SEVENZ_MAX_HEADER) return ARCERR_MEMORY_LIMIT;
    if (!completed) {
        if (const int rc = find_header_backwards(a, ctx)) return rc;
    }
    // The header must lie inside the file before a byte is allocated for it.
    uint64_t room = a->file_size - a->data_base;
    if (a->next_offset > room || a->next_size > room - a->next_offset) return ARCERR_UNEXPECTED_EOF;

    uint8_t* owned = static_cast<uint8_t*>(host_malloc(a->next_size ? a->next_size : 1, ctx));
    if (!owned) return ARCERR_NO_MEMORY;
    auto done = [&](int rc) {
        host_free(owned, ctx);
        return rc;
    };
    if (!arc_read_exact(a->file, a->data_base + a->next_offset, owned, a->next_size, ctx)) return done(ARCERR_BAD_HEADER);
    if (completed && crc_of(owned, a->next_size) != a->next_crc && stop_at_failed_check(a))
        return done(ARCERR_HEADER_CRC);
    ByteCursor b(owned, a->next_size);
    uint64_t id;
    if (sevenz_read_number(&b, &id) != ARCERR_OK) return done(ARCERR_BAD_HEADER);
    if (id == SEVENZ_ID_ENCODED_HEADER) {
        int rc = decode_header(a, &b, &owned, ctx);
        if (rc != ARCERR_OK) return done(rc);
        if (sevenz_read_number(&b, &id) != ARCERR_OK || id != SEVENZ_ID_HEADER) return done(ARCERR_BAD_HEADER);
    } else if (id != SEVENZ_ID_HEADER) {
        return done(ARCERR_BAD_HEADER);
    }
    return done(read_header(a, &b, ctx));
}

}  // namespace

int sevenz_create(sevenz_archive_t** out, host_ctx_t* ctx, host_file_t* file) {
    if (!out || !ctx || !file) return ARCERR_BAD_HANDLE;
    auto* a = static_cast<sevenz_archive_t*>(host_calloc(1, sizeof(sevenz_archive_t), ctx));
    if (!a) return ARCERR_NO_MEMORY;
    a->file = file;
    a->memory_cap = SEVENZ_FOLDER_MEMORY_CAP;
    *out = a;
    return ARCERR_OK;
}

int sevenz_open(sevenz_archive_t* a, uint64_t start, uint64_t file_size, bool size_known, host_ctx_t* ctx) {
    if (!a || !ctx || !a->file) return ARCERR_BAD_HANDLE;
    int rc = open_archive(a, start, file_size, size_known, ctx);
    a->opened = rc == ARCERR_OK;
    return rc;
}

const sevenz_entry_t* sevenz_get_entry(const sevenz_archive_t* a, uint64_t index) {
    if (!a || !a->opened || !a->entries || index >= a->file_count) return nullptr;
    return &a->entries[index];
}

int sevenz_destroy(sevenz_archive_t* a, host_ctx_t* ctx) {
    if (!a || !ctx) return 1;
    sevenz_folder_free(&a->folder, ctx);
    sevenz_streams_info_free(&a->additional_si, ctx);
    sevenz_streams_info_free(&a->main_si, ctx);
    if (a->entries)
        for (uint64_t i = 0; i < a->file_count; ++i) host_free(a->entries[i].name, ctx);
    host_free(a->entries, ctx);
    if (a->additional.bufs)
        for (uint64_t i = 0; i < a->additional.count; ++i) {
            if (!a->additional.bufs[i]) continue;
            host_free(a->additional.bufs[i]->data, ctx);
            host_free(a->additional.bufs[i], ctx);
        }
    host_free(a->additional.bufs, ctx);
    host_free(a->additional.codes, ctx);
    host_free(a, ctx);
    return 0;
}
