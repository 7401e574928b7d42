// A bzip2 stream starts "BZh" and a block-size digit 1 to 9, then holds
// blocks (48-bit magic 314159265359, block CRC, data) and ends with the
// 48-bit end marker 177245385090 and the stream CRC, padded to a byte.
// Streams may follow one another; bytes after the last one are ignored.
#include "archives/bzip2/bz2_format.h"

#include <cstring>

#include "archives/bzip2/bz2_reader.h"
#include "core/input.h"
#include "core/output.h"
#include "archives/bzip2/bz2_probe.h"
#include "core/pump_errors.h"
#include "util/host_mem.h"
#include "util/names.h"
#include "core/paths.h"

namespace {

// x.tbz2 / x.tbz → x.tar; x.bz2 / x.bz → x; anything else → name + ".out".
void name_after_archive(const char* archive, arc_member_t* m) {
    const char* base = path_basename(archive);
    if (!base) return;
    const char* ext = std::strrchr(archive, '.');
    const char* dot = ext && ext >= base ? ext : nullptr;
    uint64_t stem = std::strlen(base);
    const char* suffix = ".out";
    if (dot && (std::strcmp(dot, ".tbz2") == 0 || std::strcmp(dot, ".tbz") == 0)) {
        stem = static_cast<uint64_t>(dot - base);
        suffix = ".tar";
    } else if (dot && (std::strcmp(dot, ".bz2") == 0 || std::strcmp(dot, ".bz") == 0)) {
        stem = static_cast<uint64_t>(dot - base);
        suffix = "";
    }
    const uint64_t slen = std::strlen(suffix);
    if (stem + slen >= ARC_NAME_MAX) stem = ARC_NAME_MAX - 1 - slen;
    std::memcpy(m->name, base, stem);
    std::memcpy(m->name + stem, suffix, slen + 1);
    name_make_safe(reinterpret_cast<uint8_t*>(m->name), stem + slen);
}

}  // namespace

const uint8_t bzip2_signature[3] = {'B', 'Z', 'h'};

int bzip2_signature_at(const uint8_t* p, uint64_t rem) {
    return rem >= sizeof bzip2_signature && std::memcmp(p, bzip2_signature, sizeof bzip2_signature) == 0;
}

int bz2_next_entry(arc_handle_t* h, arc_member_t* m, int first) {
    host_ctx_t* ctx = &h->ctx;
    m->crc = 0;
    m->flags = 0;
    m->size = 0;
    // One member: a stream header further into the file (a second stream,
    // or bytes that merely look like one) is part of its content.
    if (!first && !arc_listing_at_start(h)) return 0;
    InputView in(h->file, ctx);
    ByteCursor c = in.at(0, 4);
    const uint8_t* magic = c.view(4);
    if (!c.ok() || !bzip2_signature_at(magic, 4) || magic[3] < '1' || magic[3] > '9') return 0;
    m->name[0] = 0;
    m->kind = ARCKIND_FILE;
    m->packed = 0;
    if (h->status->name) name_after_archive(h->status->name, m);
    h->status->last_error = ARCERR_OK;
    return 1;
}

int bz2f_extract(arc_handle_t* h, arc_member_t* /*m*/, host_file_t* out) {
    host_ctx_t* ctx = &h->ctx;
    HostBuf out_buf(ctx);
    if (!out_buf.alloc(BZ2F_BUF)) return ARCERR_NO_MEMORY;
    uint8_t* buf = out_buf.data();
    PumpStatus err = PumpStatus::Ok;
    bz2f_reader_t* r = bz2f_read_open(&err, h->file, 0, ctx);
    if (!r) return arc_pump_error(err);
    // What the streams decode is gathered in buf and written when it is
    // full: a file of many small streams (what pbzip2 and lbzip2 write)
    // would otherwise cost the host a write for each.
    uint64_t held = 0;
    const auto flush = [&] {
        const int rc = held ? arc_write_charged(out, buf, held, &ctx->progress, 0, ctx) : ARCERR_OK;
        held = 0;
        // As in libbz2's read interface, one I/O error serves both sides: a
        // short write answers ARCERR_READ.
        return rc == ARCERR_WRITE ? ARCERR_READ : rc;
    };
    int rc = ARCERR_OK;
    for (uint64_t stream = 1;; ++stream) {
        do {
            held += bz2f_read(&err, r, buf + held, BZ2F_BUF - held);
            if (held == BZ2F_BUF) rc = flush();
        } while (err == PumpStatus::Ok && rc == ARCERR_OK);
        if (rc != ARCERR_OK) break;
        if (err == PumpStatus::End) {
            if (bz2f_read_at_end(r)) break;
            err = bz2f_read_next(r);
            if (err == PumpStatus::Ok) continue;
        }
        // Bytes after the last stream that are no bzip2 are ignored. The
        // reader answers the adapter's statuses and Truncated for a file that
        // ended inside a stream; a call the decompressor refused (Misuse) is
        // libbz2's sequence error, which answers as an incomplete block.
        if (err != PumpStatus::BadMagic) rc = arc_pump_error(err, {{PumpStatus::Misuse, ARCERR_INCOMPLETE_BLOCK}});
        else if (stream == 1) rc = ARCERR_BAD_HEADER;
        break;
    }
    bz2f_read_close(r, ctx);
    // The bytes decoded before a failure are written first, as they came.
    const int flushed = flush();
    return flushed != ARCERR_OK ? flushed : rc;
}

const arc_format_t arc_format_bz2 = {
    .next_entry = bz2_next_entry,
    .extract = bz2f_extract,
};
