// A partition's chunk table: checked once, searched by sector, and one chunk
// decoded at a time into the partition stream's cache. Stored and zero-filled
// chunks go straight into the cache; compressed ones through the chunk
// decoder.
#include <cstring>

#include "core/input.h"
#include "packages/dmg/dmg.h"
#include "packages/dmg/dmg_decoder.h"
#include "util/host_mem.h"

namespace {

constexpr uint64_t kMaxSectors = 1ull << 55;  // sectors x 512 stays below 2^64

bool is_compressed(uint32_t type) { return type >= DMG_CHUNK_ADC && type <= DMG_CHUNK_XZ; }

// Where a decoded chunk goes: exactly `bytes` bytes at out.
struct Fill {
    uint8_t* out;
    uint64_t bytes;
    uint64_t produced;
};

int take_into(void* user, const uint8_t* p, uint64_t n) {
    auto* f = static_cast<Fill*>(user);
    if (n > f->bytes - f->produced) return ARCERR_BAD_DATA;  // more than the chunk holds
    std::memcpy(f->out + f->produced, p, n);
    f->produced += n;
    return 0;
}

int decode_compressed(const dmg_chunk_t* c, uint64_t start, host_file_t* f, uint8_t* out, uint64_t bytes,
                      host_ctx_t* ctx) {
    if (c->length > static_cast<uint64_t>(INT64_MAX)) return ARCERR_BAD_HEADER;
    dmg_decoder_t* d = dmg_decoder_create(ctx);
    if (!d) return ARCERR_NO_MEMORY;
    Fill fill{out, bytes, 0};
    int rc = dmg_decoder_init(d, c->type, bytes, c->length, ctx);
    if (!rc) rc = dmg_decoder_pump(d, start, f, take_into, &fill, ctx);
    if (!rc && fill.produced != bytes) rc = ARCERR_BAD_DATA;
    dmg_decoder_free(d, ctx);
    return rc;
}

}  // namespace

bool dmg_check_chunks(dmg_partition_t* p, bool* supported, bool* no_data) {
    if (p->checked) {
        *supported = p->supported;
        *no_data = p->no_data;
        return p->consistent;
    }
    bool ok = true, end_seen = false, unknown = false, has_data = false;
    uint32_t first_compressed = 0;
    uint64_t total = 0;
    const uint64_t n = p->chunk_count;
    if (n < 2 || p->chunks[0].first_sector != 0) ok = false;
    for (uint64_t i = 0; ok && i < n; ++i) {
        const dmg_chunk_t& c = p->chunks[i];
        if (total + c.sector_count < total) {
            ok = false;
            break;
        }
        total += c.sector_count;
        if (i + 1 < n) {
            uint64_t end = c.first_sector + c.sector_count;
            if (end < c.first_sector || end != p->chunks[i + 1].first_sector) ok = false;
        }
        if (c.length && !c.sector_count) ok = false;
        if (is_compressed(c.type)) {
            if (!c.sector_count || !c.length) ok = false;
            if (!first_compressed) first_compressed = c.type;
            if (c.type != first_compressed) ok = false;
            has_data = true;
        } else if (c.type == DMG_CHUNK_RAW) {
            if (!c.sector_count || !c.length || c.length % DMG_SECTOR) ok = false;
            has_data = true;
        } else if (c.type == DMG_CHUNK_ZERO) {
            if (!c.sector_count || c.length) ok = false;
        } else if (c.type == DMG_CHUNK_IGNORE) {
            if (c.length) ok = false;
        } else if (c.type == DMG_CHUNK_END) {
            if (c.sector_count || c.length || i + 1 != n) ok = false;
            end_seen = true;
        } else if (c.type == DMG_CHUNK_COMMENT) {
            if (c.sector_count || c.length) ok = false;
        } else {
            unknown = true;
        }
    }
    p->consistent = ok && end_seen && total == p->sector_count;
    p->supported = !(first_compressed == DMG_CHUNK_LZFSE || unknown);
    p->no_data = !has_data;
    p->checked = 1;
    *supported = p->supported;
    *no_data = p->no_data;
    return p->consistent;
}

bool dmg_find_chunk(const dmg_partition_t* p, uint64_t sector, uint64_t* index) {
    // The last chunk that starts at or before the sector (the table is
    // contiguous once checked).
    uint64_t lo = 0, hi = p->chunk_count;
    if (hi == 0 || p->chunks[0].first_sector > sector) return false;
    while (hi - lo > 1) {
        uint64_t mid = lo + (hi - lo) / 2;
        if (p->chunks[mid].first_sector <= sector)
            lo = mid;
        else
            hi = mid;
    }
    const dmg_chunk_t& c = p->chunks[lo];
    if (sector - c.first_sector >= c.sector_count) return false;
    *index = lo;
    return true;
}

int dmg_decode_chunk(const dmg_partition_t* p, const dmg_chunk_t* c, uint64_t trailer_offset, host_file_t* f,
                     uint8_t* out, host_ctx_t* ctx) {
    // The cache has no buffer yet while it has only met chunks of no sectors:
    // a table that then asks for one's bytes contradicts itself.
    if (!out) return ARCERR_BAD_HEADER;
    if (c->sector_count >= kMaxSectors) return ARCERR_BAD_HEADER;
    const uint64_t bytes = c->sector_count * DMG_SECTOR;
    switch (c->type) {
        case DMG_CHUNK_ZERO:
        case DMG_CHUNK_IGNORE:
            if (c->length) return ARCERR_BAD_HEADER;
            std::memset(out, 0, bytes);
            return 0;
        // They hold no sectors: a table that maps sectors to one is damaged.
        case DMG_CHUNK_COMMENT:
        case DMG_CHUNK_END: return ARCERR_BAD_HEADER;
        case DMG_CHUNK_RAW:
            if (c->length != bytes) return ARCERR_BAD_HEADER;
            break;
        default:
            if (!is_compressed(c->type) || c->type == DMG_CHUNK_LZFSE) return ARCERR_UNSUPPORTED_METHOD;
            break;
    }
    const uint64_t start = p->data_offset + c->offset;
    if (start < p->data_offset || start > trailer_offset) return ARCERR_BAD_HEADER;
    if (c->type == DMG_CHUNK_RAW) {
        if (!arc_read_exact(f, start, out, bytes, ctx)) return ARCERR_READ;
        return 0;
    }
    return decode_compressed(c, start, f, out, bytes, ctx);
}
