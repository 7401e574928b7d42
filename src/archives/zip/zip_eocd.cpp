// Finding the end record and the central directory, also for the detectors.
//
// The end record is sought backwards from the end of the file. The directory
// is where the record says, or where the Zip64 record says; failing both, the
// central headers are counted back from the end record (as many as the record
// says the disk holds), which finds the directory of an archive that had bytes
// put in front of it, and the prefix length with it.
#include <cstring>

#include "archives/zip/zip.h"
#include "core/probes.h"
#include "util/host_mem.h"
#include "util/le.h"

namespace {

constexpr int64_t MIB = 1 << 20;

int64_t window_size(int single, int64_t size) {
    int64_t w = single ? 8192 : size < 100 * MIB ? 65536 : size < 1024 * MIB ? 131072 : 524288;
    return w < size ? w : size;
}

bool sig_at(host_file_t* f, int64_t pos, uint32_t sig, host_ctx_t* ctx) {
    uint8_t b[4];
    return arc_read_at(f, pos, b, 4, ctx) == 4 && rd_u32le(b) == sig;
}

// Step 5: the Zip64 records, when the locator sits before the end record.
bool zip64_directory(host_file_t* f, int64_t p, int64_t* cd, host_ctx_t* ctx) {
    uint8_t loc[20], rec[56];
    if (arc_read_at(f, p - 20, loc, 20, ctx) != 20 || rd_u32le(loc) != ZIP_SIG_LOCATOR) return false;
    uint64_t z = rd_u64le(loc + 8);
    if (z >= static_cast<uint64_t>(p - 20)) return false;
    if (arc_read_at(f, static_cast<int64_t>(z), rec, 56, ctx) != 56 || rd_u32le(rec) != ZIP_SIG_EOCD64) return false;
    uint64_t c = rd_u64le(rec + 48);
    if (c >= z || !sig_at(f, static_cast<int64_t>(c), ZIP_SIG_CENTRAL, ctx)) return false;
    *cd = static_cast<int64_t>(c);
    return true;
}

}  // namespace

int zip_find_eocd(host_file_t* f, int single, int64_t* eocd_pos, int64_t* cd_offset, int64_t* prefix,
                  int64_t* locator_pos, int64_t size, int64_t lowest, host_ctx_t* ctx) {
    if (!f || !ctx) return 0;
    if (size == -1) size = host_fsize(f, ctx);
    if (size < 99 || lowest < 0 || lowest > size) return 0;
    const int64_t win = window_size(single, size);
    HostBuf buf(ctx);
    if (!buf.alloc(static_cast<uint64_t>(win))) return 0;
    uint8_t* b = buf.data();

    // The end record: the last signature from which 22 bytes fit in the file.
    int64_t wstart = size - win > lowest ? size - win : lowest;
    int64_t wend = size, got = 0, p = -1;
    for (bool first = true;; first = false) {
        if (wend - wstart <= 0) return 0;
        got = static_cast<int64_t>(arc_read_at(f, wstart, b, static_cast<uint64_t>(wend - wstart), ctx));
        if (got < 4 || (first && got < 22)) return 0;
        int64_t top = size - 22 < wstart + got - 4 ? size - 22 : wstart + got - 4;
        for (int64_t q = top; q >= wstart; --q) {
            if (rd_u32le(b + (q - wstart)) == ZIP_SIG_EOCD) {
                p = q;
                break;
            }
        }
        if (p >= 0) break;
        if (got < wend - wstart || wstart <= lowest || single) return 0;
        wend = wstart + 20;
        wstart = wend - win > lowest ? wend - win : lowest;
    }
    // A record that leaves no room for even one central entry before it.
    if (p < 46) return 0;

    int64_t cd = 0;
    if (zip64_directory(f, p, &cd, ctx)) {
        if (eocd_pos) *eocd_pos = p;
        if (cd_offset) *cd_offset = cd;
        if (prefix) *prefix = 0;
        if (locator_pos) *locator_pos = p - 20;
        return 1;
    }
    if (locator_pos) *locator_pos = 0;
    if (eocd_pos) *eocd_pos = p;
    uint8_t rec[22];
    if (arc_read_at(f, p, rec, 22, ctx) != 22) return 0;
    const int64_t d = rd_u32le(rec + 16);
    if (sig_at(f, d, ZIP_SIG_CENTRAL, ctx)) {
        if (cd_offset) *cd_offset = d;
        if (prefix) *prefix = 0;
        return 1;
    }

    // Count central headers back from the end record.
    uint32_t n = rd_u16le(rec + 8);
    if (n == 0) n = 1;
    bool any = false;
    int64_t first_hit = -1;
    int64_t top = p - 4;  // highest position tested in the current window
    for (bool first_window = true;; first_window = false) {
        bool hit = false;
        for (int64_t h = top; h >= wstart && n > 0; --h) {
            if (rd_u32le(b + (h - wstart)) != ZIP_SIG_CENTRAL) continue;
            if (!any) {
                if (h + 46 > p) return 0;
                first_hit = h;
            }
            any = hit = true;
            if (!cd_offset) return 1;
            --n;
            *cd_offset = h;
            if (prefix) *prefix = h - d;
        }
        if (single && first_window && n > 0 && any && first_hit + 46 <= wstart + got) {
            // The nearest header's variable parts must end before the record.
            const uint8_t* e = b + (first_hit - wstart);
            int64_t end = first_hit + 46 + rd_u16le(e + 28) + rd_u16le(e + 30) + rd_u16le(e + 32);
            if (end > p) return 0;
        }
        if (n == 0 || (any && !hit)) return 1;
        if ((single && !any) || wstart == 0) return any ? 1 : 0;
        wend = wstart + 3;
        wstart = wend - win > 0 ? wend - win : 0;
        got = static_cast<int64_t>(arc_read_at(f, wstart, b, static_cast<uint64_t>(wend - wstart), ctx));
        if (got < 4) return any ? 1 : 0;
        if (got < wend - wstart) return any ? 1 : 0;
        top = wend - 4;
    }
}

int zip_read_eocd(int64_t pos, zip_state_t* st, host_file_t* f, host_ctx_t* ctx) {
    uint8_t b[22];
    if (arc_read_at(f, pos, b, 22, ctx) != 22) return 0;
    zip_eocd_t& e = st->eocd;
    e.sig = rd_u32le(b);
    e.disk = static_cast<uint16_t>(rd_u16le(b + 4));
    e.cd_disk = static_cast<uint16_t>(rd_u16le(b + 6));
    e.entries_disk = static_cast<uint16_t>(rd_u16le(b + 8));
    e.entries_total = static_cast<uint16_t>(rd_u16le(b + 10));
    e.cd_size = rd_u32le(b + 12);
    e.cd_offset = rd_u32le(b + 16);
    e.comment_len = static_cast<uint16_t>(rd_u16le(b + 20));
    return 1;
}

int zip_read_zip64_eocd(zip_state_t* st, int64_t locator_pos, int64_t* eocd64_offset, host_file_t* f,
                        host_ctx_t* ctx) {
    if (locator_pos == 0) return 1;
    uint8_t loc[20], rec[56];
    if (arc_read_at(f, locator_pos, loc, 20, ctx) != 20) return 0;
    zip_locator_t& l = st->locator;
    l.sig = rd_u32le(loc);
    l.disk = rd_u32le(loc + 4);
    l.eocd64_offset = rd_u64le(loc + 8);
    l.total_disks = rd_u32le(loc + 16);
    if (l.eocd64_offset > INT64_MAX) return 0;
    if (arc_read_at(f, static_cast<int64_t>(l.eocd64_offset), rec, 56, ctx) != 56) return 0;
    zip_eocd64_t& e = st->eocd64;
    e.sig = rd_u32le(rec);
    e.record_size = rd_u64le(rec + 4);
    e.made_by = static_cast<uint16_t>(rd_u16le(rec + 12));
    e.needed = static_cast<uint16_t>(rd_u16le(rec + 14));
    e.disk = rd_u32le(rec + 16);
    e.cd_disk = rd_u32le(rec + 20);
    e.entries_disk = rd_u64le(rec + 24);
    e.entries_total = rd_u64le(rec + 32);
    e.cd_size = rd_u64le(rec + 40);
    e.cd_offset = rd_u64le(rec + 48);
    if (eocd64_offset) *eocd64_offset = static_cast<int64_t>(l.eocd64_offset);
    return 1;
}
