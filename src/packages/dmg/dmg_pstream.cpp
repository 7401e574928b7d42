/*
 * Serves a partition's decoded bytes as an ordinary file. Opening binds the cache to a partition
 * and fills the operation table; a context copied with that table then sends a reader's calls
 * here, with the cache passed as the file. A read finds the chunk holding the current position,
 * decodes it into the single buffer if another is there, and copies from it, chunk after chunk.
 * Since reads always answer 0, a caller learns the cause of an empty one from the stored error.
 */
#include "packages/dmg/dmg_pstream.h"

#include <cstring>

namespace {

dmg_pcache_t* cache_of(host_file_t* f) { return static_cast<dmg_pcache_t*>(f); }

// The partition's bytes; -1 beyond the 63-bit range.
int64_t partition_bytes(const dmg_partition_t* p) {
    // Dividing the limit first keeps the multiplication below from wrapping.
    if (p->sector_count > static_cast<uint64_t>(INT64_MAX) / DMG_SECTOR) return -1;
    return static_cast<int64_t>(p->sector_count * DMG_SECTOR);
}

// Decodes chunk i into the cache unless it is there already.
int load_chunk(dmg_pcache_t* c, uint64_t i) {
    if (c->cached == i) return 0;
    const dmg_chunk_t* ch = &c->part->chunks[i];
    if (ch->sector_count > DMG_MAX_CHUNK_SECTORS) return ARCERR_UNSUPPORTED_TYPE;
    const uint64_t bytes = ch->sector_count * DMG_SECTOR;
    // The mark goes before the buffer is freed or overwritten: if allocation or decoding fails,
    // the old index must not vouch for bytes that are gone.
    c->cached = DMG_NO_CHUNK;
    if (bytes > c->data_size) {
        host_free(c->data, c->ctx);
        // With the size at 0, a load after a failed allocation allocates again instead of decoding
        // into null.
        c->data_size = 0;
        c->data = static_cast<uint8_t*>(host_malloc(bytes, c->ctx));
        if (!c->data) return ARCERR_NO_MEMORY;
        c->data_size = bytes;
    }
    int rc = dmg_decode_chunk(c->part, ch, c->trailer_offset, c->file, c->data, c->ctx);
    if (rc) return rc;
    c->cached = i;
    return 0;
}

// Copies n bytes from the current position without moving it. A failure in a later chunk leaves
// earlier bytes in out, so the caller must report none.
int fill(dmg_pcache_t* c, uint8_t* out, uint64_t n) {
    dmg_partition_t* p = c->part;
    if (!p || c->position < 0) return ARCERR_BAD_HANDLE;
    bool supported = false, no_data = false;
    if (!dmg_check_chunks(p, &supported, &no_data)) return ARCERR_BAD_HEADER;
    if (!supported) return ARCERR_UNSUPPORTED_TYPE;
    const uint64_t position = static_cast<uint64_t>(c->position);  // not negative: checked above
    uint64_t sector = position / DMG_SECTOR;
    uint64_t skip = position % DMG_SECTOR;
    // A read past the end fails whole.
    if (p->sector_count > UINT64_MAX / DMG_SECTOR || position > p->sector_count * DMG_SECTOR ||
        n > p->sector_count * DMG_SECTOR - position)
        return ARCERR_BAD_HANDLE;
    while (n) {
        uint64_t i = 0;
        if (!dmg_find_chunk(p, sector, &i)) return ARCERR_BAD_FORMAT;
        int rc = load_chunk(c, i);
        if (rc) return rc;
        const dmg_chunk_t& ch = p->chunks[i];
        // For a chunk of 8 sectors starting at sector 8, a read 5 bytes into sector 10 starts 2
        // sectors and 5 bytes into the data, and can take 6 sectors less 5 bytes.
        const uint64_t from = (sector - ch.first_sector) * DMG_SECTOR + skip;
        uint64_t take = ch.sector_count * DMG_SECTOR - from;
        if (take > n) take = n;
        std::memcpy(out, c->data + from, take);
        out += take;
        n -= take;
        sector = ch.first_sector + ch.sector_count;
        skip = 0;
    }
    return 0;
}

}  // namespace

int dmg_pstream_read(host_core_t*, uint64_t, host_file_t* f, void* buf, uint64_t n, uint64_t* got) {
    dmg_pcache_t* c = cache_of(f);
    if (got) *got = 0;
    if (!c) return 0;
    c->last_error = 0;
    if (n == 0) return 0;
    if (!buf || !got || n > static_cast<uint64_t>(INT64_MAX)) {
        c->last_error = ARCERR_BAD_HANDLE;
        return 0;
    }
    int rc = fill(c, static_cast<uint8_t*>(buf), n);
    if (rc) {
        c->last_error = rc;
        return 0;
    }
    // Moves only after the whole request succeeded, so a failed read can be repeated from the same
    // place.
    c->position += static_cast<int64_t>(n);
    *got = n;
    return 0;
}

int dmg_pstream_tell(host_core_t*, uint64_t, host_file_t* f, int64_t* pos) {
    dmg_pcache_t* c = cache_of(f);
    if (!c || !pos) return -1;
    *pos = c->position;
    return 0;
}

int dmg_pstream_seek(host_core_t*, uint64_t, host_file_t* f, int64_t off, int whence) {
    dmg_pcache_t* c = cache_of(f);
    if (!c || !c->part) return -1;
    int64_t base = 0;
    if (whence == 1) {
        base = c->position;
    } else if (whence == 2) {
        base = partition_bytes(c->part);
        if (base < 0) return -1;
    } else if (whence != 0) {
        return -1;
    }
    // The sign of off is tested first, so neither limit calculation can itself overflow.
    if ((off > 0 && base > INT64_MAX - off) || (off < 0 && base < INT64_MIN - off)) return -1;
    c->position = base + off;
    return 0;
}


dmg_pstream_t* dmg_pstream_create(host_ctx_t* ctx) {
    auto* s = static_cast<dmg_pstream_t*>(host_calloc(1, sizeof(dmg_pstream_t), ctx));
    if (!s) return nullptr;
    s->cache = static_cast<dmg_pcache_t*>(host_calloc(1, sizeof(dmg_pcache_t), ctx));
    if (!s->cache) {
        host_free(s, ctx);
        return nullptr;
    }
    // The zero left by calloc would name chunk 0 as already decoded.
    s->cache->cached = DMG_NO_CHUNK;
    return s;
}

void dmg_pstream_free(dmg_pstream_t* s, host_ctx_t* ctx) {
    if (!s) return;
    if (s->cache) host_free(s->cache->data, ctx);
    host_free(s->cache, ctx);
    host_free(s, ctx);
}

int dmg_pstream_open(dmg_pstream_t* s, dmg_partition_t* part, uint64_t trailer_offset, host_file_t* file,
                     host_ctx_t* ctx) {
    if (!s || !s->cache || !part) return ARCERR_BAD_HANDLE;
    // Reads, tells and seeks are the stream's; writes and memory the host's;
    // nothing else is offered.
    std::memset(&s->table, 0, sizeof s->table);
    s->table.read = dmg_pstream_read;
    s->table.write = ctx->io->write;
    s->table.tell = dmg_pstream_tell;
    s->table.seek = dmg_pstream_seek;
    s->table.alloc = ctx->io->alloc;
    s->table.free = ctx->io->free;
    s->table.alloc_zero = ctx->io->alloc_zero;
    dmg_pcache_t* c = s->cache;
    // This must be the image's context, not one made by dmg_pstream_context, or decoding a chunk
    // would read from this stream again.
    c->ctx = ctx;
    c->file = file;
    c->trailer_offset = trailer_offset;
    // Chunk indexes mean something only within one partition; the buffer itself is kept for reuse.
    if (c->part != part) {
        c->part = part;
        c->position = 0;
        c->cached = DMG_NO_CHUNK;
    }
    c->last_error = 0;
    return 0;
}

int64_t dmg_pstream_size(const dmg_pstream_t* s) {
    return s && s->cache && s->cache->part ? partition_bytes(s->cache->part) : -1;
}

host_ctx_t dmg_pstream_context(const dmg_pstream_t* s, const host_ctx_t* ctx) {
    host_ctx_t v = *ctx;
    // The copy points into s, so s must be open already and outlive it.
    v.io = &s->table;
    return v;
}

// Ask before the next read or open, which clears the code.
int dmg_pstream_error(const dmg_pstream_t* s) {
    return s && s->cache ? s->cache->last_error : ARCERR_BAD_HANDLE;
}
