// Finding a compiled script: the AutoIt tag near the start of the data behind
// the image (anywhere in it for known interpreter stubs), or the AutoHotkey
// marker through the u32 at the file's end.
#include <cstring>

#include "core/input.h"
#include "installers/autoit/au3_probe.h"
#include "installers/autoit/au3.h"
#include "installers/autoit/au3_fixed.h"
#include "util/byte_view.h"
#include "util/pe_image.h"

namespace {

// The tag stands 16 bytes into a 44-byte stretch; the search leaves the last
// 78 bytes of its span alone.
constexpr uint64_t kMinSpan = 122;
constexpr uint64_t kTail = 78;
constexpr uint64_t kStretch = 44;
constexpr uint64_t kWindow = 8192;
constexpr uint64_t kUnknownStubLimit = 334;

bool known_stub(host_file_t* f, const pe_info_t* pe, host_ctx_t* ctx) {
    // The PE header's offset at 60; its time stamp 8 bytes in.
    uint8_t b[4];
    ByteCursor lfanew(b, arc_read_at(f, 60, b, sizeof b, ctx));
    const uint32_t pe_at = lfanew.u32le();
    if (!lfanew.ok()) return false;
    ByteCursor stamp(b, arc_read_at(f, uint64_t{pe_at} + 8, b, sizeof b, ctx));
    const uint32_t time_stamp = stamp.u32le();
    if (!stamp.ok()) return false;
    const uint32_t v[6] = {pe->data_dirs[1].size,        time_stamp,       pe->sections[1].raw_size,
                           pe->data_dirs[1].address,     pe->entry_point,  pe->sections[0].virtual_size};
    for (const au3_stub_row_t& row : AU3_STUB_ROWS)
        if (std::memcmp(row.v, v, sizeof v) == 0) return true;
    return false;
}

}  // namespace

int au3_tag_at(const uint8_t* p, uint64_t rem) {
    if (rem < AU3_TAG_LEN || std::memcmp(p, "AU3!EA0", 7) != 0) return 0;
    return p[7] == '6' ? 6 : p[7] == '5' ? 5 : 0;
}

ProbeAnswer au3_probe_at(const uint8_t* p, uint64_t rem) {
    if (rem < AU3_TAG_AT + AU3_TAG_LEN) return ProbeAnswer::NeedMore;
    return probe_answer(au3_tag_at(p + AU3_TAG_AT, rem - AU3_TAG_AT) != 0);
}

int au3_find_script(host_file_t* f, uint64_t size, const pe_info_t* pe, host_ctx_t* ctx, au3_location_t* loc,
                    uint64_t limit) {
    const uint64_t start = pe ? pe->overlay : 0;
    if (start > size) return 0;
    const uint64_t span = size - start;
    if (span < kMinSpan) return 0;
    uint64_t to_scan;
    if (limit == 0)
        to_scan = span - kTail;
    else if (limit < kMinSpan)
        to_scan = kStretch;
    else
        to_scan = (span < limit ? span : limit) - kTail;

    uint8_t buf[kWindow];
    // Positions p with p + 44 <= to_scan are tested; each window overlaps the
    // last by the 43 bytes its final positions still need.
    for (uint64_t base = 0; base + kStretch <= to_scan;) {
        uint64_t want = to_scan - base < kWindow ? to_scan - base : kWindow;
        if (!arc_read_exact(f, start + base, buf, want, ctx)) return 0;
        for (uint64_t p = 0; p + kStretch <= want; ++p) {
            if (buf[p + AU3_TAG_AT] != 'A') continue;
            int v = au3_tag_at(buf + p + AU3_TAG_AT, AU3_TAG_LEN);
            if (!v) continue;
            if (loc) {
                loc->match = start + base + p;
                loc->first_record = loc->match + 40;
                loc->version = uint32_t(v);
            }
            return 1;
        }
        base += want - (kStretch - 1);
    }
    return 0;
}

int au3_find_marker(host_file_t* f, uint64_t size, const pe_info_t* pe, host_ctx_t* ctx, au3_location_t* loc) {
    if (size < 8) return 0;
    uint8_t b[16];
    ByteCursor tc(b, arc_read_at(f, size - 8, b, 4, ctx));
    const uint64_t tail = tc.u32le();
    if (!tc.ok()) return 0;
    const uint64_t overlay = pe->overlay;
    auto marker_at = [&](uint64_t at) {
        return arc_read_exact(f, at, b, 16, ctx) && std::memcmp(b, AU3_FIXED.marker, 16) == 0;
    };
    uint64_t m;
    if (tail >= overlay && tail < size && marker_at(tail))
        m = tail;
    else if (marker_at(overlay))
        m = overlay;
    else
        return 0;
    // After the marker: u8 3, the u32 key length, the key.
    ByteCursor kc(b, arc_read_at(f, m + 16, b, 5, ctx));
    const uint32_t three = kc.u8();
    const uint64_t key_len = kc.u32le() ^ AU3_FIXED.key_length_xor;
    if (!kc.ok() || three != 3) return 0;
    const uint64_t first = m + 21 + key_len;
    if (first >= size) return 0;
    if (loc) {
        loc->match = m + 16;
        loc->first_record = first;
        loc->version = 3;
    }
    return 1;
}

FileProbeAnswer au3_detect(host_file_t* f, const pe_info_t* pe, host_ctx_t* ctx) {
    if (!f || !pe || !ctx) return FileProbeAnswer::No;
    uint64_t limit = kUnknownStubLimit;
    if (pe->section_count >= 2 && pe->sections && known_stub(f, pe, ctx)) limit = 0;
    if (!pe->size_known) return FileProbeAnswer::No;
    return file_probe_answer(au3_find_script(f, pe->file_size, pe, ctx, nullptr, limit) == 1);
}

FileProbeAnswer au3_ahk_detect(host_file_t* f, const pe_info_t* pe, host_ctx_t* ctx) {
    au3_location_t loc;
    if (!pe || !pe->size_known || au3_find_marker(f, pe->file_size, pe, ctx, &loc) != 1)
        return FileProbeAnswer::No;
    uint8_t b[15];
    ByteCursor rc(b, arc_read_at(f, loc.first_record, b, 8, ctx));
    rc.skip(4);  // the record's tag
    const uint32_t name_word = rc.u32le();
    if (!rc.ok()) return FileProbeAnswer::No;
    if (name_word != AU3_AHK_GUARD_LENGTH) return FileProbeAnswer::Yes;
    // A first record that is the AutoIt main script makes the file AutoIt.
    if (!arc_read_exact(f, loc.first_record + 8, b, 15, ctx)) return FileProbeAnswer::No;
    return file_probe_answer(std::memcmp(b, AU3_FIXED.v5_script15, 15) != 0);
}
