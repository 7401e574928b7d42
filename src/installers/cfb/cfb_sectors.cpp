// Sector addressing: the DIFAT (loaded on demand), the one-sector FAT cache,
// successors in the FAT and the mini-FAT, and chain walks with a cached
// position so a front-to-back read costs one step per sector.
#include <cstring>

#include "abi.h"
#include "core/input.h"
#include "installers/cfb/cfb.h"
#include "util/byte_view.h"

namespace {

int32_t entries_per_sector(const cfb_reader_t* r) { return static_cast<int32_t>(r->sector_size / 4); }

}  // namespace

int cfb_read_sector(cfb_reader_t* r, int32_t sector, uint8_t* buf) {
    if (!r || !buf) return ARCERR_BAD_HANDLE;
    const int64_t ss = r->sector_size;
    if (sector < 0 || sector > (INT32_MAX - ss) / ss) return ARCERR_BAD_DATA;
    // The file never changes under the reader, so a held sector is still good.
    int32_t* held = buf == r->sector ? &r->sector_held : buf == r->minifat_buf ? &r->minifat_held : nullptr;
    if (held && *held == sector) return ARCERR_OK;
    if (held) *held = -1;
    const uint64_t at = uint64_t(sector + 1) << r->shift;
    uint64_t got = arc_read_at(r->file, at, buf, r->sector_size, r->ctx);
    if (got != r->sector_size) {
        // The last sector of a file may be cut short.
        if (got == 0 || got > r->sector_size || sector != r->sector_count - 1) return ARCERR_READ;
        std::memset(buf + got, 0, r->sector_size - got);
    }
    if (held) *held = sector;
    return ARCERR_OK;
}

int cfb_load_difat(cfb_reader_t* r, int32_t index) {
    if (!r || !r->difat) return ARCERR_BAD_HANDLE;
    if (index < 0) return ARCERR_BAD_DATA;
    if (index < r->difat_loaded) return ARCERR_OK;
    if (index >= r->difat_capacity) return ARCERR_BAD_DATA;
    const int32_t per = entries_per_sector(r);
    // Each DIFAT sector holds per - 1 entries and, last, the link to the next
    // one; the link always sits in the slot just behind the loaded entries.
    // The capacity was sized from the header's DIFAT sector count, so a
    // looping chain ends when the array is full.
    while (r->difat_loaded <= r->difat_capacity - per + 1 && r->difat_loaded <= index) {
        int32_t link = static_cast<int32_t>(r->difat[r->difat_loaded]);
        if (link < 0 || link >= r->sector_count) {
            r->difat_capacity = r->difat_loaded;
            if (r->fat_sectors > r->difat_loaded) r->fat_sectors = r->difat_loaded;
            return ARCERR_BAD_DATA;
        }
        if (cfb_read_sector(r, link, r->sector) != ARCERR_OK) return ARCERR_READ;
        if (r->difat_loaded < r->fat_sectors) r->difat_last = link;
        ByteCursor c(r->sector, r->sector_size);
        for (int32_t k = 0; k < per; ++k) r->difat[r->difat_loaded + k] = c.u32le();
        r->difat_loaded += per - 1;
    }
    return index < r->difat_loaded ? ARCERR_OK : ARCERR_BAD_DATA;
}

int cfb_load_fat_sector(cfb_reader_t* r, int32_t index) {
    if (!r || !r->fat) return ARCERR_BAD_HANDLE;
    if (int rc = cfb_load_difat(r, index)) return rc;
    int32_t sector = static_cast<int32_t>(r->difat[index]);
    if (sector < 0 || sector >= r->sector_count) return ARCERR_BAD_DATA;
    if (cfb_read_sector(r, sector, reinterpret_cast<uint8_t*>(r->fat)) != ARCERR_OK) {
        r->fat_cached = -1;
        return ARCERR_READ;
    }
    // The cache holds the entries in host order.
    ByteCursor c(reinterpret_cast<const uint8_t*>(r->fat), r->sector_size);
    for (int32_t k = 0; k < entries_per_sector(r); ++k) r->fat[k] = c.u32le();
    r->fat_cached = index;
    return ARCERR_OK;
}

void cfb_next_sector(cfb_reader_t* r, int32_t* sector) {
    if (!r || !sector || *sector < 0) return;
    const int32_t n = *sector;
    const int32_t per = entries_per_sector(r);
    if (r->fat_cached != n / per && cfb_load_fat_sector(r, n / per) != ARCERR_OK) {
        *sector = -1;
        return;
    }
    int32_t e = static_cast<int32_t>(r->fat[n % per]);
    if (e == n || e >= r->sector_count) e = -8;
    *sector = e;
}

void cfb_next_mini_sector(cfb_reader_t* r, int32_t* mini_sector) {
    if (!r || !mini_sector || *mini_sector < 0) return;
    const int32_t m = *mini_sector;
    const int32_t per = entries_per_sector(r);
    // A mini-FAT chain that loops would hand out another sector's entries.
    if (r->minifat_units < 0) r->minifat_units = cfb_chain_extent(r, r->minifat_chain.start, INT32_MAX);
    if (m / per >= r->minifat_units) {
        *mini_sector = -9;
        return;
    }
    int32_t s = cfb_chain_seek(r, &r->minifat_chain, m / per);
    if (s < 0 || cfb_read_sector(r, s, r->minifat_buf) != ARCERR_OK) {
        *mini_sector = -9;
        return;
    }
    ByteCursor c(r->minifat_buf, r->sector_size);
    c.seek(static_cast<uint32_t>(m % per) * 4);
    int32_t e = static_cast<int32_t>(c.u32le());
    *mini_sector = e == m ? -9 : e;
}

int32_t cfb_chain_seek(cfb_reader_t* r, cfb_chain_t* chain, int32_t index) {
    if (!r || !chain || index < 0) return -1;
    if (chain->index < 1 || chain->index > index) {
        chain->current = chain->start;
        chain->index = 0;
    }
    while (chain->index < index && chain->current >= 0) {
        int32_t next = chain->current;
        if (chain->mini)
            cfb_next_mini_sector(r, &next);
        else
            cfb_next_sector(r, &next);
        chain->current = next < 0 ? CFB_END_OF_CHAIN : next;
        ++chain->index;
    }
    return chain->current;
}

int32_t cfb_chain_extent(cfb_reader_t* r, int32_t start, int32_t want, cfb_chain_end_t* end) {
    if (end) *end = {start, 0};
    if (!r || r->sector_count < 1) return 0;
    if (!r->seen) {
        r->seen = static_cast<uint8_t*>(host_calloc(uint64_t(r->sector_count) / 8 + 1, 1, r->ctx));
        if (!r->seen) return -1;
    }
    // Each sector is marked as the walk meets it; the marks are cleared again
    // over the bytes the walk touched, so the bitmap serves the next walk.
    int32_t n = 0, low = INT32_MAX, high = -1;
    int32_t s = start;
    while (n < want && s >= 0 && s < r->sector_count) {
        uint8_t& byte = r->seen[s / 8];
        const uint8_t bit = uint8_t(1u << (s % 8));
        if (byte & bit) break;
        byte |= bit;
        if (s < low) low = s;
        if (s > high) high = s;
        if (end && r->claims && (r->claims->shared[s / 8] & bit)) end->shared = 1;
        ++n;
        cfb_next_sector(r, &s);
    }
    if (high >= 0) std::memset(r->seen + low / 8, 0, size_t(high / 8 - low / 8 + 1));
    if (end) end->after = s;
    return n;
}
