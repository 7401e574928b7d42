// A bzip2 stream starts "BZh" and a block-size digit 1 to 9, then holds
// blocks (48-bit magic 314159265359, block CRC, data) and ends with the
// 48-bit end marker 177245385090 and the stream CRC, padded to a byte.
// Streams may follow one another; bytes after the last one are ignored.
#include "archives/bzip2/bz2_format.h"

#include <cstring>

#include "archives/bzip2/bz2_reader.h"
#include "core/input.h"
#include "core/output.h"
#include "core/probes.h"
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

// The file has nothing more to read from offset at on.
bool at_end(host_file_t* f, uint64_t at, host_ctx_t* ctx) {
    uint8_t b;
    return !arc_read_exact(f, at, &b, 1, ctx);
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

int bz2_map_error(PumpStatus code) {
    // Switched over every status, so the compiler names one left unmapped.
    switch (code) {
        case PumpStatus::Ok:
        case PumpStatus::End: return ARCERR_OK;
        case PumpStatus::Misuse: return ARCERR_INCOMPLETE_BLOCK;
        case PumpStatus::NoMemory: return ARCERR_NO_MEMORY;
        case PumpStatus::BadData: return ARCERR_BAD_DATA;
        case PumpStatus::BadMagic: return ARCERR_BAD_HEADER;
        case PumpStatus::Stalled: return ARCERR_UNEXPECTED_EOF;  // the file ended inside a stream
        // Neither the reader nor libbz2's adapter answers these: were one
        // answered, it would still be no whole stream.
        case PumpStatus::NeedsInput:
        case PumpStatus::NeedsOutput:
        case PumpStatus::BadTable:
        case PumpStatus::BadHeader:
        case PumpStatus::Truncated:
        case PumpStatus::MemoryLimit:
        case PumpStatus::Unsupported:
        case PumpStatus::InputFailed:
        case PumpStatus::OutputFailed: return ARCERR_BAD_DATA;
    }
    return ARCERR_BAD_DATA;  // a value outside the enum
}

int bz2f_extract(arc_handle_t* h, arc_member_t* /*m*/, host_file_t* out) {
    host_ctx_t* ctx = &h->ctx;
    HostBuf out_buf(ctx), unused_buf(ctx);
    if (!out_buf.alloc(BZ2F_BUF) || !unused_buf.alloc(BZ2F_BUF)) return ARCERR_NO_MEMORY;
    uint8_t* buf = out_buf.data();
    uint8_t* unused = unused_buf.data();
    int nunused = 0;
    uint64_t pos = 0;  // where the file's next unread byte is
    for (uint64_t stream = 1;; ++stream) {
        PumpStatus err = PumpStatus::Ok;
        bz2f_reader_t* r = bz2f_read_open(&err, h->file, pos, 0, 0, nunused ? unused : nullptr, nunused, ctx);
        if (!r) return bz2_map_error(err);
        int written = ARCERR_OK;
        do {
            const int n = bz2f_read(&err, r, buf, BZ2F_BUF);
            if (n <= 0) continue;
            written = arc_write_charged(out, buf, static_cast<uint64_t>(n), &ctx->progress, 0, ctx);
        } while (err == PumpStatus::Ok && written == ARCERR_OK);
        if (written != ARCERR_OK) {
            bz2f_read_close(nullptr, r, ctx);
            // As in libbz2's read interface, one I/O error serves both sides:
            // a short write answers ARCERR_READ.
            return written == ARCERR_WRITE ? ARCERR_READ : written;
        }
        if (err == PumpStatus::End) {
            const void* rest = nullptr;
            int count = 0;
            PumpStatus e = PumpStatus::Ok;
            bz2f_read_get_unused(&e, r, &rest, &count);
            if (e != PumpStatus::Ok) {
                bz2f_read_close(nullptr, r, ctx);
                return bz2_map_error(e);
            }
            std::memmove(unused, rest, static_cast<size_t>(count));
            nunused = count;
            pos = r->pos;
            bz2f_read_close(nullptr, r, ctx);
            if (!nunused && at_end(h->file, pos, ctx)) return ARCERR_OK;
            continue;
        }
        bz2f_read_close(nullptr, r, ctx);
        // Bytes after the last stream that are no bzip2 are ignored.
        if (err == PumpStatus::BadMagic) return stream > 1 ? ARCERR_OK : ARCERR_BAD_HEADER;
        return bz2_map_error(err);
    }
}

const arc_format_t arc_format_bz2 = {
    .next_entry = bz2_next_entry,
    .extract = bz2f_extract,
};
