// Extraction: a file's data fork as it is stored, or a file the file system
// keeps compressed (the "com.apple.decmpfs" attribute):
//   header (little-endian): u32 magic "fpmc", u32 type, u64 uncompressed size
//   type 1  the data follows the header as it is
//   type 3  the data follows the header, zlib, or 0xFF and the data stored
//   type 4  the data is in the resource fork: a resource header (u32 BE data
//           offset), at the data offset a u32 BE resource length, then a
//           u32 LE chunk count and (u32 LE offset, u32 LE length) per chunk,
//           offsets from data offset + 4; each chunk zlib, or 0xFF and the
//           chunk's bytes stored
#include <cstring>

#include "core/output.h"
#include "core/pump_drive.h"
#include "core/pump_errors.h"
#include "packages/hfs/hfs.h"
#include "util/host_mem.h"
#include "util/byte_view.h"

namespace {

constexpr uint32_t kOutPiece = 32768;
// A data fork is read and handed to the host in spans of up to this size
// (charged in pieces of kOutPiece, as before): a system call per 32 KiB was a
// large part of copying a volume.
constexpr uint64_t kForkSpan = 256 * 1024;
constexpr uint32_t kInPiece = 16384;
constexpr uint32_t kDecmpfsInline = 3, kDecmpfsResource = 4, kDecmpfsPlain = 1;

class Inflater {
public:
    explicit Inflater(host_ctx_t* ctx) : ctx_(ctx) { std::memset(&d_, 0, sizeof d_); }
    ~Inflater() { pump_drive_free(&d_); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    // 0 or a module code.
    int init() {
        PumpStatus rc = pump_drive_create(&d_, PumpCodec::Zlib, ZLIB_FRAMING_ZLIB, ctx_);
        if (rc != PumpStatus::Ok) return arc_pump_error(rc);
        return 0;
    }
    PumpDrive* get() { return &d_; }

private:
    host_ctx_t* ctx_;
    PumpDrive d_;
};

struct Sink : PumpOutput {
    int put(const uint8_t* p, uint64_t n) { return n ? pump_output_sink(this, p, n) : 0; }
};

// A run of a fork read in pieces of the feed's size, as the inflater's source.
struct ForkRange {
    const hfs_fork_t* fork;
    host_file_t* f;
    uint64_t at;
    uint64_t left;
    host_ctx_t* ctx;
};

int fork_source(void* range, PumpFeed* feed) {
    auto* r = static_cast<ForkRange*>(range);
    if (r->left == 0) {
        feed->dry = true;
        return 0;
    }
    const uint64_t n = r->left < feed->cap ? r->left : feed->cap;
    const int rc = hfs_fork_read(r->fork, r->at, n, feed->buf, r->f, r->ctx);
    if (rc != ARCERR_OK) return rc;
    r->at += n;
    r->left -= n;
    feed->next = feed->buf;
    feed->avail = n;
    return 0;
}

// Inflates from the feed to the output, at most `want` bytes; the window goes
// out when full (and what it holds at the end), in pieces of kOutPiece as
// stored data does. 0 when the stream or its input ended, or a module code.
int inflate_to(PumpDrive* z, PumpFeed* feed, uint8_t* buf, uint64_t want, Sink& sink, PumpResult* r) {
    const PumpOut out{buf, kOutPiece, want, pump_output_sink, &sink, true};
    *r = pump_drive_run(z, feed, &out);
    if (r->end == PumpEnd::Failed) return r->code ? r->code : arc_pump_error(r->status);
    if (r->end == PumpEnd::SourceFailed || r->end == PumpEnd::SinkFailed) return r->code;
    return 0;
}

// The fork's bytes [at, end) a piece at a time.
int copy_pieces(const hfs_fork_t* fork, uint64_t at, uint64_t end, host_file_t* f, Sink& sink, uint8_t* buf) {
    while (at < end) {
        uint64_t n = end - at;
        if (n > kOutPiece) n = kOutPiece;
        int rc = hfs_fork_read(fork, at, n, buf, f, sink.ctx);
        if (rc != ARCERR_OK) return rc;
        rc = sink.put(buf, n);
        if (rc) return rc;
        at += n;
    }
    return 0;
}

// buf holds `span` bytes (at least kOutPiece).
int copy_fork(const hfs_fork_t* fork, host_file_t* f, Sink& sink, uint8_t* buf, uint64_t span) {
    for (uint64_t at = 0; at < fork->logical_size;) {
        uint64_t n = fork->logical_size - at;
        if (n > span) n = span;
        // A span that cannot be read whole goes again a piece at a time, so
        // the pieces before the bad one are written as they always were.
        if (hfs_fork_read(fork, at, n, buf, f, sink.ctx) != ARCERR_OK) return copy_pieces(fork, at, at + n, f, sink, buf);
        int rc = arc_write_steps(sink.out, buf, n, kOutPiece, sink.progress, sink.ctx);
        if (rc) return rc;
        at += n;
    }
    return 0;
}

// Opens a fork with its overflow extents (file_id 0: the record is whole).
int open_fork(const hfs_volume_t* v, uint32_t file_id, uint8_t fork_type, const hfs_fork_data_t* rec,
              hfs_fork_t** fork, host_ctx_t* ctx) {
    hfs_extent_t* overflow = nullptr;
    uint32_t count = 0;
    if (file_id && v->extents) {
        int rc = hfs_extents_lookup(v->extents, file_id, fork_type, hfs_inline_blocks(rec), rec->total_blocks,
                                    &overflow, &count, ctx);
        if (rc != ARCERR_OK) return rc;
    }
    int rc = hfs_fork_open(fork, rec, overflow, count, v->space, ctx);
    host_free(overflow, ctx);
    return rc;
}

// decmpfs type 3: the attribute holds the data.
int extract_inline(const hfs_decmpfs_t& d, Sink& sink, uint8_t* buf) {
    if (hfs_decmpfs_stored(d)) return sink.put(d.data + 1, d.size);
    Inflater z(sink.ctx);
    int rc = z.init();
    if (rc) return rc;
    PumpFeed feed{d.data, d.data_len, true, nullptr, 0, nullptr, nullptr};
    PumpResult r;
    rc = inflate_to(z.get(), &feed, buf, d.size, sink, &r);
    if (rc) return rc;
    // The stream, or its input, ended before the file's size.
    return r.made < d.size ? ARCERR_BAD_DATA : 0;
}

// decmpfs type 4: chunks in the resource fork.
int extract_resource(const hfs_fork_t* fork, host_file_t* f, Sink& sink, uint8_t* buf, host_ctx_t* ctx) {
    const uint64_t fsize = fork->logical_size;
    uint8_t head[16];
    if (fsize < 16) return ARCERR_BAD_FORMAT;
    int rc = hfs_fork_read(fork, 0, 16, head, f, ctx);
    if (rc != ARCERR_OK) return rc;
    const uint64_t data_off = ByteCursor(head, sizeof head).u32be();
    if (data_off < 16 || data_off + 8 > fsize) return ARCERR_BAD_FORMAT;
    uint8_t res[8];
    rc = hfs_fork_read(fork, data_off, 8, res, f, ctx);
    if (rc != ARCERR_OK) return rc;
    ByteCursor res_c(res, sizeof res);
    const uint64_t res_len = res_c.u32be();
    const uint32_t count = res_c.u32le();
    if (res_len > fsize - data_off - 4 || count == 0) return ARCERR_BAD_FORMAT;
    if (static_cast<uint64_t>(count) * 8 + 4 > res_len) return ARCERR_BAD_FORMAT;
    HostBuf table(ctx), in(ctx);
    if (!table.alloc(static_cast<uint64_t>(count) * 8) || !in.alloc(kInPiece)) return ARCERR_NO_MEMORY;
    rc = hfs_fork_read(fork, data_off + 8, static_cast<uint64_t>(count) * 8, table.data(), f, ctx);
    if (rc != ARCERR_OK) return rc;
    const uint64_t base = data_off + 4;
    const ByteCursor rows(table.data(), static_cast<uint64_t>(count) * 8);  // (offset, length) per chunk
    for (ByteCursor c = rows; c.remaining();) {
        const uint64_t off = c.u32le(), len = c.u32le();
        if (off + len > res_len || base + off + len > fsize) return ARCERR_BAD_FORMAT;
    }
    Inflater z(ctx);
    rc = z.init();
    if (rc) return rc;
    for (ByteCursor row = rows; row.remaining();) {
        const uint64_t off = base + row.u32le();
        uint64_t left = row.u32le();
        if (left == 0) continue;
        // A chunk that starts with 0xFF is stored: its other bytes are the data.
        uint8_t first = 0;
        rc = hfs_fork_read(fork, off, 1, &first, f, ctx);
        if (rc != ARCERR_OK) return rc;
        if (first == 0xFF) {
            for (uint64_t at = off + 1, end = off + left; at < end;) {
                uint64_t n = end - at < kOutPiece ? end - at : kOutPiece;
                rc = hfs_fork_read(fork, at, n, buf, f, ctx);
                if (rc != ARCERR_OK) return rc;
                rc = sink.put(buf, n);
                if (rc) return rc;
                at += n;
            }
            continue;
        }
        (void)pump_drive_reset(z.get());
        // A chunk whose bytes run out before its stream's end keeps what it gave.
        ForkRange range{fork, f, off, left, ctx};
        PumpFeed feed{nullptr, 0, false, in.data(), kInPiece, fork_source, &range};
        PumpResult r;
        rc = inflate_to(z.get(), &feed, buf, UINT64_MAX, sink, &r);
        if (rc) return rc;
    }
    return 0;
}

}  // namespace

bool hfs_parse_decmpfs(const uint8_t* attr, uint32_t len, hfs_decmpfs_t* out) {
    ByteCursor c(attr, len);
    c.skip(4);  // "fpmc"
    out->type = c.u32le();
    out->size = c.u64le();
    out->data_len = static_cast<uint32_t>(c.remaining());
    out->data = c.view(out->data_len);
    return c.ok();
}

bool hfs_decmpfs_stored(const hfs_decmpfs_t& d) {
    return d.data_len > 0 && d.data_len - 1 == d.size && d.data[0] == 0xFF;
}

int hfs_extract_member(hfs_volume_t* v, const arc_member_t* m, host_file_t* f, host_file_t* out,
                       progress_t* progress, host_ctx_t* ctx) {
    if (!v || !v->used) return ARCERR_BAD_HANDLE;
    if (m->kind & (ARCKIND_DIR | ARCKIND_LINK)) return 0;  // nothing stored
    if (m->flags & ARCFLAG_ENCRYPTED) return ARCERR_ENCRYPTED;
    const hfs_header_t* h = v->used;
    hfs_fork_data_t rec{};
    uint32_t file_id = 0;
    const hfs_cat_rec_t* cat = nullptr;
    if (m->offset == HFS_MEMBER_EMBEDDED && v->kind == HFS_KIND_HFS) {
        rec.logical_size = static_cast<uint64_t>(h->embed_count) * h->block_size;
        rec.total_blocks = h->embed_count;
        rec.extents[0] = {h->embed_start, h->embed_count};
    } else if (m->offset == HFS_MEMBER_STARTUP) {
        rec = h->startup;
        file_id = 7;
    } else {
        const hfs_cat_key_t* key = nullptr;
        int rc = hfs_catalog_get_by_id(v->catalog, static_cast<uint32_t>(m->offset), &cat, &key, ctx);
        if (rc != ARCERR_OK) return rc;
        if (cat->kind != HFS_REC_FILE) return ARCERR_BAD_FORMAT;
        rec = cat->data;
        file_id = cat->id;
    }
    const uint64_t type = cat ? m->fmt_value : 0;
    const bool plain = type != kDecmpfsInline && type != kDecmpfsPlain && type != kDecmpfsResource;
    // A file the file system keeps compressed in a way not decoded here: its
    // bytes are not in its data fork (which holds nothing) and cannot be had.
    if (cat && !(m->flags & ARCFLAG_STORED) && plain) return ARCERR_UNSUPPORTED_METHOD;
    uint64_t span = kOutPiece;
    if (plain && rec.logical_size > span) span = rec.logical_size < kForkSpan ? rec.logical_size : kForkSpan;
    HostBuf buf(ctx);
    if (!buf.alloc(span)) return ARCERR_NO_MEMORY;
    Sink sink{{out, progress, ctx}};
    if (type == kDecmpfsInline || type == kDecmpfsPlain) {
        uint8_t* attr = nullptr;
        uint32_t len = 0;
        int rc = v->attributes ? hfs_attr_lookup(v->attributes, file_id, "com.apple.decmpfs", 17, &attr, &len, ctx)
                               : ARCERR_BAD_FORMAT;
        if (rc != ARCERR_OK) return rc;
        hfs_decmpfs_t d{};
        if (!hfs_parse_decmpfs(attr, len, &d)) {
            host_free(attr, ctx);
            return ARCERR_BAD_FORMAT;
        }
        if (type == kDecmpfsPlain)
            rc = sink.put(d.data, d.data_len);
        else
            rc = extract_inline(d, sink, buf.data());
        host_free(attr, ctx);
        return rc;
    }
    hfs_fork_t* fork = nullptr;
    if (type == kDecmpfsResource) {
        int rc = open_fork(v, file_id, 0xFF, &cat->rsrc, &fork, ctx);
        if (rc != ARCERR_OK) return rc;
        rc = extract_resource(fork, f, sink, buf.data(), ctx);
        hfs_fork_close(fork, ctx);
        return rc;
    }
    int rc = open_fork(v, file_id, 0, &rec, &fork, ctx);
    if (rc != ARCERR_OK) return rc;
    rc = copy_fork(fork, f, sink, buf.data(), span);
    hfs_fork_close(fork, ctx);
    return rc;
}
