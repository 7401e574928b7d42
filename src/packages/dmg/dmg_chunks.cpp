// A partition's chunk table: checked once, searched by sector, and one chunk
// decoded at a time (stored, zero-filled, ADC, zlib, bzip2, XZ).
#include <cstring>

#include "codecs/xz/xz_stream.h"
#include "codecs/adc/adc.h"
#include "codecs/bzip2_pump.h"
#include "codecs/zlib_pump.h"
#include "core/input.h"
#include "packages/dmg/dmg.h"
#include "util/host_mem.h"

namespace {

constexpr uint64_t kInPiece = 65536;
constexpr uint64_t kMaxSectors = 1ull << 55;  // sectors x 512 stays below 2^64

bool is_compressed(uint32_t type) { return type >= DMG_CHUNK_ADC && type <= DMG_CHUNK_XZ; }

// One codec behind a common step: decode from in to out, report what moved.
class ChunkCodec {
public:
    ChunkCodec(uint32_t type, uint64_t out_size, host_ctx_t* ctx) : type_(type), ctx_(ctx), out_size_(out_size) {}
    ~ChunkCodec() {
        if (!live_) return;
        switch (type_) {
            case DMG_CHUNK_ADC: adc_end(&adc_, ctx_); break;
            case DMG_CHUNK_ZLIB: zlib_pump_end(&z_); break;
            case DMG_CHUNK_BZIP2: bzip2_pump_end(&bz_); break;
            case DMG_CHUNK_XZ: xz_decoder_free(xz_, ctx_); break;
            default: break;
        }
    }

    // 0 or a module error code.
    int init(uint64_t in_size) {
        switch (type_) {
            case DMG_CHUNK_ADC:
                if (adc_init(&adc_, out_size_, ctx_) != ADC_OK) return ARCERR_NO_MEMORY;
                break;
            case DMG_CHUNK_ZLIB:
                if (zlib_pump_init(&z_, ZLIB_FRAMING_ZLIB, ctx_) != PumpStatus::Ok) return ARCERR_NO_MEMORY;
                break;
            case DMG_CHUNK_BZIP2:
                if (bzip2_pump_init(&bz_, 0, 0, ctx_) != PumpStatus::Ok) return ARCERR_NO_MEMORY;
                break;
            case DMG_CHUNK_XZ:
                xz_ = xz_decoder_create(ctx_);
                if (!xz_) return ARCERR_NO_MEMORY;
                xz_->total_in = in_size;
                break;
            default: return ARCERR_UNSUPPORTED_METHOD;
        }
        live_ = true;
        return 0;
    }

    // One step. *done once the codec's stream ended; 0 or a module code.
    int step(const uint8_t* in, uint64_t in_len, uint64_t* used, uint8_t* out, uint64_t out_len, uint64_t* made,
             bool last, bool* done) {
        *used = *made = 0;
        switch (type_) {
            case DMG_CHUNK_ADC: {
                adc_.next_in = in;
                adc_.avail_in = in_len;
                adc_.next_out = out;
                adc_.avail_out = out_len;
                int rc = adc_decode(&adc_);
                *used = in_len - adc_.avail_in;
                *made = out_len - adc_.avail_out;
                if (rc == ADC_END) *done = true;
                else if (rc == ADC_NO_MEMORY) return ARCERR_NO_MEMORY;
                else if (rc != ADC_OK) return ARCERR_BAD_DATA;
                return 0;
            }
            case DMG_CHUNK_ZLIB: {
                z_.next_in = in;
                z_.avail_in = in_len;
                z_.next_out = out;
                z_.avail_out = out_len;
                PumpStatus rc = zlib_pump_run(&z_);
                *used = in_len - z_.avail_in;
                *made = out_len - z_.avail_out;
                if (rc == PumpStatus::End) *done = true;
                else if (rc == PumpStatus::NoMemory) return ARCERR_NO_MEMORY;
                else if (rc != PumpStatus::Ok && !(rc == PumpStatus::Stalled && !last)) return ARCERR_BAD_DATA;
                return 0;
            }
            case DMG_CHUNK_BZIP2: {
                bz_.next_in = in;
                bz_.avail_in = in_len;
                bz_.next_out = out;
                bz_.avail_out = out_len;
                PumpStatus rc = bzip2_pump_run(&bz_);
                *used = in_len - bz_.avail_in;
                *made = out_len - bz_.avail_out;
                if (rc == PumpStatus::End) *done = true;
                else if (rc == PumpStatus::NoMemory) return ARCERR_NO_MEMORY;
                else if (rc != PumpStatus::Ok) return ARCERR_BAD_DATA;
                return 0;
            }
            case DMG_CHUNK_XZ: {
                xz_->next_in = in;
                xz_->avail_in = in_len;
                xz_->next_out = out;
                xz_->avail_out = out_len;
                int rc = xz_decode(xz_, last ? 1 : 0, ctx_);
                *used = in_len - xz_->avail_in;
                *made = out_len - xz_->avail_out;
                if (rc == XZ_STREAM_END) *done = true;
                else if (rc == XZ_MEM_ERROR) return ARCERR_NO_MEMORY;
                else if (rc != XZ_OK) return ARCERR_BAD_DATA;
                return 0;
            }
            default: return ARCERR_UNSUPPORTED_METHOD;
        }
    }

private:
    uint32_t type_;
    host_ctx_t* ctx_;
    uint64_t out_size_;
    bool live_ = false;
    adc_stream_t adc_{};
    ZlibPump z_{};
    Bzip2Pump bz_{};
    xz_stream_t* xz_ = nullptr;
};

int decode_compressed(const dmg_chunk_t* c, uint64_t start, host_file_t* f, uint8_t* out, uint64_t bytes,
                      host_ctx_t* ctx) {
    ChunkCodec codec(c->type, bytes, ctx);
    int rc = codec.init(c->length);
    if (rc) return rc;
    HostBuf in(ctx);
    if (!in.alloc(kInPiece)) return ARCERR_NO_MEMORY;
    uint64_t remaining = c->length, pos = start, avail = 0, at = 0, produced = 0;
    bool done = false;
    uint32_t stalls = 0;
    uint8_t spill[16];  // once the chunk is full: its stream must end without more output
    while (!done) {
        if (avail == 0 && remaining) {
            uint64_t n = remaining < kInPiece ? remaining : kInPiece;
            if (pos > static_cast<uint64_t>(INT64_MAX) ||
                arc_read_at(f, static_cast<int64_t>(pos), in.data(), n, ctx) != n)
                return ARCERR_READ;
            pos += n;
            remaining -= n;
            avail = n;
            at = 0;
        }
        uint64_t used = 0, made = 0;
        const bool full = produced == bytes;
        rc = codec.step(in.data() + at, avail, &used, full ? spill : out + produced, full ? sizeof spill : bytes - produced,
                        &made, remaining == 0, &done);
        if (rc) return rc;
        if (full && made) return ARCERR_BAD_DATA;
        at += used;
        avail -= used;
        produced += made;
        if (!used && !made && !done) {
            // Nothing moved. ADC notes the first stop for lack of input and
            // answers bad data on the next; any other codec is stuck now.
            if (c->type != DMG_CHUNK_ADC || ++stalls > 2) return ARCERR_BAD_DATA;
        }
    }
    return produced == bytes ? 0 : ARCERR_BAD_DATA;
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

int64_t dmg_find_chunk(const dmg_partition_t* p, uint64_t sector) {
    // The last chunk that starts at or before the sector (the table is
    // contiguous once checked).
    uint64_t lo = 0, hi = p->chunk_count;
    if (hi == 0 || p->chunks[0].first_sector > sector) return -1;
    while (hi - lo > 1) {
        uint64_t mid = lo + (hi - lo) / 2;
        if (p->chunks[mid].first_sector <= sector)
            lo = mid;
        else
            hi = mid;
    }
    const dmg_chunk_t& c = p->chunks[lo];
    if (sector - c.first_sector >= c.sector_count) return -1;
    return static_cast<int64_t>(lo);
}

int dmg_decode_chunk(const dmg_partition_t* p, const dmg_chunk_t* c, uint64_t trailer_offset, host_file_t* f,
                     uint8_t* out, host_ctx_t* ctx) {
    if (!p || !c || !out || !ctx) return ARCERR_BAD_HANDLE;
    if (c->sector_count >= kMaxSectors) return ARCERR_BAD_HEADER;
    const uint64_t bytes = c->sector_count * DMG_SECTOR;
    switch (c->type) {
        case DMG_CHUNK_ZERO:
        case DMG_CHUNK_IGNORE:
            if (c->length) return ARCERR_BAD_HEADER;
            std::memset(out, 0, bytes);
            return 0;
        case DMG_CHUNK_COMMENT:
        case DMG_CHUNK_END: return ARCERR_BAD_HANDLE;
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
        if (start > static_cast<uint64_t>(INT64_MAX) ||
            arc_read_at(f, static_cast<int64_t>(start), out, bytes, ctx) != bytes)
            return ARCERR_READ;
        return 0;
    }
    return decode_compressed(c, start, f, out, bytes, ctx);
}
