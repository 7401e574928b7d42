// Reading a resource: stored bytes copied as they are, or the chunk table and
// the chunks, each decoded on its own by XPRESS or LZX.
#include <cstring>

#include "core/input.h"
#include "core/output.h"
#include "core/pump_errors.h"
#include "abi.h"
#include "packages/wim/wim.h"
#include "util/file_search.h"
#include "util/byte_view.h"
#include "util/host_mem.h"

// The chunk decoder of a handle, made by the first compressed resource and
// kept until the handle goes: the header fixes compression and chunk size for
// every resource, so one set of tables, window and buffers serves them all.
// Nothing is cleared between resources: every chunk starts its decoder over
// (lzx_reset, a fresh XPRESS table), and a match may reach only into bytes of
// its own chunk, so bytes an earlier chunk left behind are never read.
struct wim_codec_t {
    uint32_t kind;  // WIM_CODEC_XPRESS or WIM_CODEC_LZX
    uint32_t compression;
    xpress_state_t* xpress;
    lzx_state_t* lzx;
    win_t window;
    uint8_t* in;   // one chunk of stored bytes
    uint8_t* out;  // one chunk of decoded bytes
};

void wim_codec_free(wim_codec_t* c, host_ctx_t* ctx) {
    if (!c) return;
    if (c->xpress) xpress_free(c->xpress, ctx);
    lzx_free(c->lzx, ctx);
    win_free(&c->window, ctx);
    if (c->in) host_free(c->in, ctx);
    if (c->out) host_free(c->out, ctx);
    host_free(c, ctx);
}

namespace {

// The handle's chunk buffers of cs bytes each, made on first use.
int codec_buffers(wim_state_t* s, uint64_t cs, host_ctx_t* ctx) {
    if (!s->codec) {
        s->codec = static_cast<wim_codec_t*>(host_calloc(1, sizeof(wim_codec_t), ctx));
        if (!s->codec) return ARCERR_NO_MEMORY;
    }
    wim_codec_t* c = s->codec;
    if (!c->in) c->in = static_cast<uint8_t*>(host_malloc(cs, ctx));
    if (!c->out) c->out = static_cast<uint8_t*>(host_malloc(cs, ctx));
    return c->in && c->out ? ARCERR_OK : ARCERR_NO_MEMORY;
}

// The handle's decoder for the header's compression, made on first use.
int codec_create(wim_codec_t* c, uint32_t compression, uint32_t chunk_size, host_ctx_t* ctx) {
    if (c->kind) return c->compression == compression ? ARCERR_OK : ARCERR_UNSUPPORTED_METHOD;
    if (chunk_size == 0 || chunk_size > (1u << 28)) return ARCERR_MEMORY_LIMIT;
    if (compression == WIM_LZX) {
        uint32_t bits = 0;
        while ((1u << bits) < chunk_size) ++bits;
        lzx_state_t* lzx = nullptr;
        const PumpStatus st = lzx_create(&lzx, bits, LZX_MODE_WIM, ctx);
        // A window the decoder does not take: the header's chunk size led
        // there, so the resource cannot be decoded.
        if (st != PumpStatus::Ok) return arc_pump_error(st, {{PumpStatus::Unsupported, ARCERR_BAD_DATA}});
        if (win_init(&c->window, 2u << 20, ctx) != WIN_OK) {
            lzx_free(lzx, ctx);
            return ARCERR_NO_MEMORY;
        }
        lzx->window = &c->window;
        c->lzx = lzx;
        c->kind = WIM_CODEC_LZX;
        c->compression = compression;
        return ARCERR_OK;
    }
    if (compression == WIM_XPRESS) {
        const PumpStatus st = xpress_create(&c->xpress, ctx);
        if (st != PumpStatus::Ok) return arc_pump_error(st);
        c->kind = WIM_CODEC_XPRESS;
        c->compression = compression;
        return ARCERR_OK;
    }
    // LZMS chunks are listed and not decoded; any other compression is unknown.
    return ARCERR_UNSUPPORTED_METHOD;
}

// Decodes a chunk into exactly n bytes, at *made (the codec's chunk buffer,
// or LZX's own frame buffer, which needs no copy); the whole input must be used.
int codec_decode(wim_codec_t* c, const uint8_t* in, uint64_t in_len, uint64_t n, const uint8_t** made,
                 host_ctx_t* ctx) {
    if (c->kind == WIM_CODEC_LZX) {
        lzx_state_t* lzx = c->lzx;
        lzx_reset(lzx);
        lzx->in_start = lzx->in_cursor = in;
        lzx->in_end = in + in_len;
        const PumpStatus st = lzx_decode(lzx, static_cast<uint32_t>(n));
        if (st != PumpStatus::Ok) return arc_pump_error(st);
        if (lzx->produced != n) return ARCERR_BAD_DATA;
        *made = lzx->frame;
        // A chunk is a whole stream: its bits end with its last word, and
        // its last block with its last byte.
        return lzx->in_cursor == lzx->in_end && lzx_blocks_closed(lzx) ? ARCERR_OK : ARCERR_BAD_DATA;
    }
    xpress_state_t* x = c->xpress;
    if (const PumpStatus st = xpress_reset(x, ctx); st != PumpStatus::Ok) return arc_pump_error(st);
    x->in = in;
    x->in_left = in_len;
    x->out = c->out;
    x->out_left = n;
    *made = c->out;
    const PumpStatus st = xpress_decode(x);
    if (st != PumpStatus::Ok) return arc_pump_error(st);
    return x->out_left || x->in_left ? ARCERR_BAD_DATA : ARCERR_OK;
}

// Feeds n bytes to a digest in pieces its 32-bit length takes.
void digest_feed(sha1_ctx_t* digest, const uint8_t* p, uint64_t n) {
    for (; n > UINT32_MAX; p += UINT32_MAX, n -= UINT32_MAX) sha1_update(digest, p, UINT32_MAX);
    sha1_update(digest, p, static_cast<uint32_t>(n));
}

int sink_put(wim_sink_t* sink, const uint8_t* p, uint64_t n, host_ctx_t* ctx) {
    if (sink->digest) digest_feed(sink->digest, p, n);
    if (!sink->out) {
        if (n > sink->buf_left) return ARCERR_BAD_FORMAT;
        std::memcpy(sink->buf, p, n);
        sink->buf += n;
        sink->buf_left -= n;
        return ARCERR_OK;
    }
    return arc_write_charged(sink->out, p, n, sink->progress, 0, ctx);
}

}  // namespace

// The compressed resource at offset: stored bytes, original size, into sink.
// For metadata (meta) some damage answers ARCERR_BAD_FORMAT where file data
// answers ARCERR_BAD_HEADER or ARCERR_BAD_DATA.
//
// The table of chunk starts (relative to the first chunk) comes first; in a
// pipable WIM it comes last, and each chunk opens with its own u32 length,
// which must agree with the table.
int wim_read_chunks(wim_state_t* s, uint64_t offset, uint64_t stored, uint64_t size, host_file_t* f,
                    wim_sink_t* sink, bool meta, host_ctx_t* ctx) {
    const uint64_t cs = s->chunk_size;
    if (cs == 0) return ARCERR_BAD_HEADER;
    uint64_t chunks = size / cs + (size % cs != 0);
    if (chunks > WIM_MAX_CHUNKS) return ARCERR_MEMORY_LIMIT;
    if (chunks == 0) return ARCERR_OK;
    uint64_t width = size < (1ull << 32) ? 4 : 8;
    uint64_t table_bytes = (chunks - 1) * width;
    // The file must hold the table, wherever it stands.
    const uint64_t table_end = s->pipable ? stored : table_bytes;
    if (offset > s->file_size || table_end > s->file_size - offset)
        return ARCERR_BAD_HEADER;
    const uint64_t heads = s->pipable ? chunks * 4 : 0;  // the chunks' own lengths
    if (table_bytes >= stored || heads >= stored - table_bytes) return meta ? ARCERR_BAD_FORMAT : ARCERR_BAD_HEADER;
    HostBuf table(ctx);
    if (codec_buffers(s, cs, ctx) != ARCERR_OK || !table.alloc(table_bytes)) return ARCERR_NO_MEMORY;
    wim_codec_t* codec = s->codec;
    const uint64_t table_at = s->pipable ? offset + stored - table_bytes : offset;
    if (!arc_read_exact(f, table_at, table.data(), table_bytes, ctx)) return ARCERR_READ;
    uint64_t at = s->pipable ? offset : offset + table_bytes;  // the chunks, one after another
    int rc = codec_create(codec, s->flags & (WIM_XPRESS | WIM_LZX | WIM_LZMS), s->chunk_size, ctx);
    if (rc) return rc;
    // Chunk i runs from where chunk i - 1 ended to the table's entry i (the
    // last one to the end of the data).
    ByteCursor starts(table.data(), table_bytes);
    const uint64_t data_bytes = stored - table_bytes - heads;
    uint64_t left = size;
    uint64_t end = 0;
    for (uint64_t i = 0; i < chunks; ++i) {
        if (left == 0) return meta ? ARCERR_BAD_FORMAT : ARCERR_BAD_DATA;
        const uint64_t start = end;
        end = i + 1 == chunks ? data_bytes : width == 4 ? starts.u32le() : starts.u64le();
        if (end < start || end > data_bytes) return ARCERR_BAD_HEADER;
        uint64_t len = end - start;
        if (s->pipable) {
            uint8_t head[4];
            if (!arc_read_exact(f, at, head, 4, ctx)) return ARCERR_READ;
            at += 4;
            if (ByteCursor(head, 4).u32le() != len) return ARCERR_BAD_HEADER;
        }
        if (len < 1 || len > cs) return ARCERR_BAD_HEADER;
        if (!arc_read_exact(f, at, codec->in, len, ctx)) return ARCERR_READ;
        at += len;
        uint64_t want = left < cs ? left : cs;
        if (len == cs || (len == left && i + 1 == chunks)) {
            if (len > left) return ARCERR_BAD_HEADER;
            rc = sink_put(sink, codec->in, len, ctx);
            if (rc) return rc;
            left -= len;
            continue;
        }
        const uint8_t* made = nullptr;
        rc = codec_decode(codec, codec->in, len, want, &made, ctx);
        if (rc) return rc;
        rc = sink_put(sink, made, want, ctx);
        if (rc) return rc;
        left -= want;
    }
    if (meta && at != (s->pipable ? table_at : offset + stored)) return ARCERR_BAD_FORMAT;
    return ARCERR_OK;
}

namespace {

// A stored resource of n bytes at offset into the sink, hashed on the way.
// Charged to the output as file_copy_range charges a copy (pieces of
// kCopyChargeStep), so the host sees the same progress, abort and limit; a
// file that ends early gives what it still had, then ARCERR_INCOMPLETE_BLOCK.
int copy_stored(host_file_t* f, uint64_t offset, uint64_t n, wim_sink_t* sink, host_ctx_t* ctx) {
    constexpr uint64_t kCopyPiece = 8 * kCopyChargeStep;
    if (!sink->out) {
        if (n > sink->buf_left) return ARCERR_BAD_FORMAT;
        if (!arc_read_exact(f, offset, sink->buf, n, ctx)) return ARCERR_READ;
        if (sink->digest) digest_feed(sink->digest, sink->buf, n);
        sink->buf += n;
        sink->buf_left -= n;
        return ARCERR_OK;
    }
    HostBuf buf(ctx);
    if (!buf.alloc(n < kCopyPiece ? n : kCopyPiece)) return ARCERR_NO_MEMORY;
    for (uint64_t at = offset, left = n; left;) {
        const uint64_t k = left < kCopyPiece ? left : kCopyPiece;
        const uint64_t got = arc_read_on(f, &at, buf.data(), k, ctx);
        if (sink->digest) digest_feed(sink->digest, buf.data(), got);
        if (int rc = arc_write_steps(sink->out, buf.data(), got, kCopyChargeStep, sink->progress, ctx)) return rc;
        if (got < k) return ARCERR_INCOMPLETE_BLOCK;
        left -= k;
    }
    return ARCERR_OK;
}

}  // namespace

bool wim_digest_matches(sha1_ctx_t* digest, const uint8_t* want) {
    uint8_t got[WIM_HASH_LEN];
    sha1_final(got, digest);
    return std::memcmp(got, want, WIM_HASH_LEN) == 0;
}

int wim_pipable_head_check(const wim_state_t* s, host_file_t* f, uint64_t offset, uint64_t size,
                           const uint8_t* hash, host_ctx_t* ctx) {
    // The header before each resource: a u64 mark, the u64 size and the
    // SHA-1 of what it decodes to, then u32 flags; read in one pass, it is
    // all a reader has, so it must agree with the lookup record.
    constexpr uint64_t kMark = 0x2B9B9BA2443DB9D8ull;
    constexpr uint64_t kHead = 40;
    if (!s->pipable) return ARCERR_OK;
    uint8_t head[kHead];
    if (offset < kHead || !arc_read_exact(f, offset - kHead, head, kHead, ctx)) return ARCERR_BAD_HEADER;
    ByteCursor c(head, kHead);
    const uint64_t mark = c.u64le(), head_size = c.u64le();
    const uint8_t* head_hash = c.view(WIM_HASH_LEN);
    if (mark != kMark || head_size != size || !head_hash || std::memcmp(head_hash, hash, WIM_HASH_LEN) != 0)
        return ARCERR_BAD_HEADER;
    return ARCERR_OK;
}

int wim_read_resource(wim_state_t* s, const wim_prestate_t* slot, host_file_t* f, wim_sink_t* sink,
                      host_ctx_t* ctx) {
    // A directory's data (a reparse point's) is not extracted, so not judged.
    if (slot->attributes & WIM_ATTR_DIRECTORY) return ARCERR_OK;
    sha1_ctx_t digest;
    sha1_init(&digest);
    sink->digest = &digest;
    int rc = ARCERR_OK;
    if (slot->size == 0) {
        // Nothing to produce; the digest still tells an empty resource from
        // one whose size was damaged to 0.
    } else if (slot->codec == WIM_CODEC_LZMS || slot->codec == WIM_CODEC_SOLID) {
        rc = ARCERR_UNSUPPORTED_METHOD;
    } else if (slot->codec == WIM_CODEC_STORED) {
        // Bytes kept as they are fill their stored size exactly (wimlib-imagex
        // verify refuses the record otherwise): what lies in both is given,
        // never a byte past the stored size, and the resource is damaged.
        const uint64_t n = slot->size < slot->stored ? slot->size : slot->stored;
        if (slot->offset < 1 || slot->offset >= s->file_size) rc = ARCERR_BAD_HEADER;
        else rc = copy_stored(f, slot->offset, n, sink, ctx);
        if (rc == ARCERR_OK && slot->stored != slot->size) rc = ARCERR_BAD_DATA;
    } else {
        rc = wim_read_chunks(s, slot->offset, slot->stored, slot->size, f, sink, false, ctx);
    }
    sink->digest = nullptr;
    if (rc) return rc;
    sink->digest_differs = !wim_digest_matches(&digest, slot->hash);
    return sink->digest_differs ? ARCERR_BAD_DATA : ARCERR_OK;
}
