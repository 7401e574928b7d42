// The signature header, read whole (rpm bounds it to 32 entries and a 64 MiB
// store) and held to the layout rpm requires of it (rpm.h), as rpmkeys -K
// refuses one that breaks it. Its checks are then taken from the store in
// memory (rpm_checks.cpp).
#include <cstdint>
#include <cstring>

#include "abi.h"
#include "core/input.h"
#include "packages/rpm/rpm.h"
#include "packages/rpm/rpm_probe.h"
#include "util/byte_view.h"
#include "util/host_mem.h"

namespace {

constexpr uint64_t kIntro = 16;
constexpr uint64_t kEntrySize = 16;
constexpr uint32_t kMaxEntries = 32;
constexpr uint64_t kMaxStore = uint64_t{64} << 20;
// The region: the first entry, of this tag, type binary and count 16, points
// at the trailer, an entry of the same tag (or, in old packages, of the
// header image's) whose offset is minus the bytes of the index it covers.
constexpr uint32_t kRegionTag = 62;
constexpr uint32_t kOldRegionTag = 61;
constexpr uint32_t kRegionCount = 16;
// Tags below this one are the regions' own.
constexpr uint32_t kFirstDataTag = 100;

// Bytes of one item of a fixed-size type, and the alignment it keeps; 0 for
// the string types.
uint64_t item_size(uint32_t type) {
    switch (type) {
        case RPM_TYPE_CHAR:
        case RPM_TYPE_INT8:
        case RPM_TYPE_BIN: return 1;
        case RPM_TYPE_INT16: return 2;
        case RPM_TYPE_INT32: return 4;
        case RPM_TYPE_INT64: return 8;
        default: return 0;
    }
}

// Bytes the entry's value takes from its offset, or UINT64_MAX when it does
// not fit in the store's n bytes (a string not ended inside it, a plain
// string of another count). The scan runs from the entry's offset, which the
// caller has checked to follow the previous value's end, so the scans of one
// header read its store once.
uint64_t value_length(const rpm_entry_t& e, const uint8_t* store, uint64_t n) {
    const uint64_t left = n - e.offset;
    if (left == 0) return UINT64_MAX;  // every value takes a byte at least
    if (const uint64_t item = item_size(e.type)) {
        const uint64_t len = item * e.count;
        return len <= left ? len : UINT64_MAX;
    }
    if (e.type == RPM_TYPE_STRING && e.count != 1) return UINT64_MAX;
    uint64_t len = 0;
    for (uint32_t k = 0; k < e.count; ++k) {
        const void* nul = std::memchr(store + e.offset + len, 0, left - len);
        if (!nul) return UINT64_MAX;
        len = static_cast<uint64_t>(static_cast<const uint8_t*>(nul) - (store + e.offset)) + 1;
    }
    return len;
}

// The region entry and its trailer: true when the trailer lies inside the
// store and counts no more entries than the index holds. *region_end is
// where the trailer ends.
bool region_sound(const rpm_header_t& hd, const uint8_t* store, uint64_t* region_end) {
    const rpm_entry_t& r = hd.entries[0];
    const uint64_t n = hd.data_size;
    if (r.type != RPM_TYPE_BIN || r.count != kRegionCount || r.offset > n || n - r.offset < kEntrySize) return false;
    ByteCursor c(store + r.offset, kEntrySize);
    const uint32_t tag = c.u32be(), type = c.u32be(), offset = c.u32be(), count = c.u32be();
    *region_end = r.offset + kEntrySize;
    // The trailer's offset is negative: it counts back over the index
    // entries the region holds, which the index must have.
    const int64_t back = -int64_t{static_cast<int32_t>(offset)};
    const bool covers = back >= 0 && back % kEntrySize == 0 && back / kEntrySize <= hd.index_count;
    return (tag == kRegionTag || tag == kOldRegionTag) && type == RPM_TYPE_BIN && count == kRegionCount && covers;
}

bool layout_sound(const rpm_header_t& hd, const uint8_t* store) {
    if (hd.reserved != 0) return false;
    const uint64_t n = hd.data_size;
    const bool region = hd.entries[0].tag == kRegionTag;
    uint64_t region_end = 0;
    if (region && !region_sound(hd, store, &region_end)) return false;
    uint64_t end = 0;  // of the previous value
    for (uint32_t i = region ? 1 : 0; i < hd.entries_read; ++i) {
        const rpm_entry_t& e = hd.entries[i];
        // rpm reads the tag as a signed number: one with its top bit set is
        // below every tag.
        if (e.tag < kFirstDataTag || e.tag > INT32_MAX || e.type < RPM_TYPE_CHAR || e.type > RPM_TYPE_I18NSTRING ||
            e.count == 0 || e.offset > n || e.offset < end)
            return false;
        const uint64_t align = item_size(e.type);
        if (align > 1 && e.offset % align != 0) return false;
        const uint64_t len = value_length(e, store, n);
        if (len == UINT64_MAX) return false;
        end = e.offset + len;
        // No value reaches into the trailer.
        if (region && end > region_end - kEntrySize && e.offset < region_end) return false;
    }
    return true;
}

}  // namespace

int rpm_read_signature(host_file_t* f, uint64_t* end, bool* sound, rpm_checks_t* c, host_ctx_t* ctx) {
    RpmHeaderHold hold(ctx);
    rpm_header_t& sig = hold.hd;
    if (rpm_read_header(&sig, f, RPM_LEAD_SIZE, ctx) != ARCERR_OK) return ARCERR_BAD_HEADER;
    const uint64_t index_at = RPM_LEAD_SIZE + kIntro;
    const uint64_t store_at = index_at + kEntrySize * sig.index_count;
    *end = store_at + sig.data_size;
    // A header beyond rpm's bounds is not read further: its checks are lost
    // with its layout.
    *sound = sig.index_count >= 1 && sig.index_count <= kMaxEntries && sig.data_size <= kMaxStore;
    if (!*sound) return ARCERR_OK;
    if (int rc = rpm_read_index(&sig, f, index_at, ctx)) return rc;
    if (sig.data_size) {
        sig.store = static_cast<uint8_t*>(host_malloc(sig.data_size, ctx));
        if (!sig.store) return ARCERR_NO_MEMORY;
        if (!arc_read_exact(f, store_at, sig.store, sig.data_size, ctx)) return ARCERR_BAD_HEADER;
    }
    *sound = layout_sound(sig, sig.store);
    rpm_signature_checks(&sig, c);
    return ARCERR_OK;
}
