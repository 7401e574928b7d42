// RAR self-extractors built around a hand-made program image: the archive
// at the overlay's start, or behind the extractor's "***messages***" block
// (ASCII or UTF-16LE) when the overlay starts far enough into the file.
#include <gtest/gtest.h>

#include <string>

#include "archives/rar/rar_builder.h"
#include "abi.h"
#include "support/module_env.h"
#include "support/pe_builder.h"

namespace {

using rartest::Bytes;

Bytes archive() {
    std::string text = "inside the self-extractor";
    return rartest::rar3_archive({rartest::rar3_stored("payload.txt", Bytes(text.begin(), text.end()))});
}

Bytes ascii_marker() {
    std::string m = "***messages***";
    return Bytes(m.begin(), m.end());
}

Bytes wide_marker() {
    Bytes b = {0xFF, 0xFE};
    for (char c : std::string("***messages***")) {
        b.push_back(static_cast<uint8_t>(c));
        b.push_back(0);
    }
    return b;
}

// A program whose image ends at image_end, then the overlay: `gap` filler
// bytes, the marker (if any), `gap2` more, the archive, and filler to `min`.
Bytes sfx(uint32_t image_end, uint32_t gap, const Bytes& marker, uint32_t gap2, uint32_t min_overlay = 0) {
    ulmtest::PeSpec spec;
    spec.sections = {ulmtest::PeSection{".text", 0x1000, image_end - 0x200, 0x200, image_end - 0x200}};
    Bytes b = ulmtest::make_pe(spec);
    b.resize(image_end, 0x90);
    const size_t overlay = b.size();
    b.insert(b.end(), gap, 'x');
    b.insert(b.end(), marker.begin(), marker.end());
    b.insert(b.end(), gap2, 'y');
    Bytes a = archive();
    b.insert(b.end(), a.begin(), a.end());
    if (b.size() < overlay + min_overlay) b.resize(overlay + min_overlay, 'z');
    return b;
}

class RarSfx : public ulmtest::ModuleTest {};

TEST_F(RarSfx, ArchiveFoundBehindTheProgram) {
    const uint32_t small = 0x1000, large = 0x10400;  // overlays below and inside the wide-search range
    struct {
        const char* what;
        Bytes bytes;
        bool found;
    } cases[] = {
        {"archive at the overlay's start", sfx(small, 0, {}, 0), true},
        {"archive 20 bytes in", sfx(small, 20, {}, 0), true},
        {"archive 100 bytes in, small image", sfx(small, 100, {}, 0), false},
        {"marker in the first KiB, archive behind it", sfx(large, 300, ascii_marker(), 3000, 10241), true},
        {"ASCII marker: archive beyond its 5 KiB", sfx(large, 300, ascii_marker(), 6000, 10241), false},
        {"UTF-16LE marker widens the search to 10 KiB", sfx(large, 300, wide_marker(), 8000, 10241), true},
        {"marker at a known offset past the first KiB", sfx(large, 1776, wide_marker(), 2000, 10241), true},
        {"marker at an unknown offset", sfx(large, 1777, wide_marker(), 2000, 10241), false},
        {"marker with a small image: only the start counts", sfx(small, 300, ascii_marker(), 100, 10241), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(detect_bytes(c.bytes, "setup") == ARCTYPE_RAR_SFX, c.found);
        if (!c.found) continue;
        int err = 0;
        arc_handle_t* h = open_bytes(c.bytes, 0, &err, "setup");
        ASSERT_NE(h, nullptr) << err;
        int end = -1;
        auto members = list(h, &end);
        EXPECT_EQ(end, 0);
        ASSERT_EQ(members.size(), 1u);
        EXPECT_EQ(members[0].name, "payload.txt");
        Bytes got;
        EXPECT_EQ(extract(h, 0, &got), 0);
        EXPECT_EQ(std::string(got.begin(), got.end()), "inside the self-extractor");
        close(h);
    }
}

}  // namespace
