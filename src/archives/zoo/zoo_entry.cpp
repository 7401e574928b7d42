/*
 * Reads ZOO's archive header and directory entries at given file offsets, and scans for entry
 * tags. One tag test serves the probe, the scan and the entry reader. An entry is accepted as it
 * stands when its data lies between its own end and its next offset; otherwise the next tag
 * settles where it stops. Nothing is kept between calls, so the caller walks the chain through
 * each entry's next offset.
 */
#include <cstring>

#include "archives/zoo/zoo.h"
#include "archives/zoo/zoo_probe.h"
#include "core/input.h"
#include "util/byte_view.h"
#include "util/host_mem.h"

namespace {

// Blocks of the tag search overlap by 3 bytes, so a tag split between two
// blocks is still seen.
constexpr uint64_t kSearchBlock = 64 * 1024;

void parse(const uint8_t* b, zoo_dir_entry_t* e) {
    ByteCursor c(b, ZOO_ENTRY_SIZE);
    c.skip(4);
    e->type = static_cast<uint8_t>(c.u8());
    e->method = static_cast<uint8_t>(c.u8());
    e->next = c.u32le();
    e->data = c.u32le();
    e->date = static_cast<uint16_t>(c.u16le());
    e->time = static_cast<uint16_t>(c.u16le());
    e->crc = static_cast<uint16_t>(c.u16le());
    e->original = c.u32le();
    e->stored = c.u32le();
    e->major = static_cast<uint8_t>(c.u8());
    e->minor = static_cast<uint8_t>(c.u8());
    c.skip(2);
    e->comment_at = c.u32le();
    e->comment_size = static_cast<uint16_t>(c.u16le());
    c.bytes(e->name, 12);
    e->name[12] = 0;  // the 13th byte is always taken as the end
}

}  // namespace

int zoo_tag_at(const uint8_t* p, uint64_t rem) {
    return rem >= ZOO_TAG_LEN && ByteCursor(p, ZOO_TAG_LEN).u32le() == ZOO_TAG;
}

ProbeAnswer zoo_probe_at(const uint8_t* p, uint64_t rem) {
    if (rem < ZOO_HEADER_TAG_AT + ZOO_TAG_LEN) return ProbeAnswer::NeedMore;
    return probe_answer(zoo_tag_at(p + ZOO_HEADER_TAG_AT, rem - ZOO_HEADER_TAG_AT));
}

int zoo_find_next_entry(host_file_t* f, uint64_t pos, uint64_t* at, host_ctx_t* ctx) {
    HostBuf buf(ctx);
    if (!buf.alloc(kSearchBlock)) return ARCERR_NO_MEMORY;
    const uint8_t* b = buf.data();
    for (;;) {
        const uint64_t got = arc_read_at(f, pos, buf.data(), kSearchBlock, ctx);
        if (got < 4) return ARCERR_BAD_HEADER;
        for (uint64_t i = 0; i + 4 <= got; ++i)
            if (zoo_tag_at(b + i, got - i)) {
                *at = pos + i;
                return ARCERR_OK;
            }
        if (got < kSearchBlock) return ARCERR_BAD_HEADER;
        // A full block of 65536 bytes was tested at offsets 0 to 65532, so the next read starts at
        // 65533, the first offset not yet tested.
        pos += got - 3;
    }
}

int zoo_read_archive_header(zoo_archive_header_t* hd, host_file_t* f, host_ctx_t* ctx) {
    std::memset(hd, 0, sizeof *hd);
    uint8_t b[ZOO_HEADER_SIZE];
    if (!arc_read_exact(f, 0, b, sizeof b, ctx)) return ARCERR_UNEXPECTED_EOF;
    ByteCursor c(b, sizeof b);
    c.bytes(hd->text, sizeof hd->text);
    hd->tag = c.u32le();
    hd->first = c.u32le();
    hd->complement = c.u32le();
    hd->major = static_cast<uint8_t>(c.u8());
    hd->minor = static_cast<uint8_t>(c.u8());
    return c.ok() ? ARCERR_OK : ARCERR_UNEXPECTED_EOF;
}

int zoo_read_dir_entry(host_file_t* f, uint64_t pos, zoo_dir_entry_t* e, host_ctx_t* ctx) {
    std::memset(e, 0, sizeof *e);
    uint8_t b[ZOO_ENTRY_SIZE];
    if (!arc_read_exact(f, pos, b, sizeof b, ctx)) return ARCERR_UNEXPECTED_EOF;
    if (!zoo_tag_at(b, sizeof b)) {
        // The search moves pos to the tag it found, so the recorded offset and the range checks
        // below use the entry's real place.
        if (const int rc = zoo_find_next_entry(f, pos, &pos, ctx)) return rc;
        if (!arc_read_exact(f, pos, b, sizeof b, ctx)) return ARCERR_UNEXPECTED_EOF;
        e->mended = true;
    }
    e->at = pos;
    parse(b, e);
    if (e->next == 0) {
        e->last = true;
        return ARCERR_OK;
    }
    const uint64_t after = pos + ZOO_ENTRY_SIZE;
    if (after > 0xFFFFFFFFu) return ARCERR_UNEXPECTED_EOF;
    // Both terms are 32-bit values held in 64 bits, so the sum cannot wrap.
    if (e->data >= after && e->data + e->stored <= e->next) return ARCERR_OK;

    // The entry does not fit its place in the chain: trust the next tag.
    e->mended = true;
    uint8_t tag[4];
    if (!arc_read_exact(f, e->next, tag, 4, ctx) || !zoo_tag_at(tag, sizeof tag)) {
        // The search starts at this entry's end, not at the bad link, so an entry lying before the
        // link's target is still found.
        if (const int rc = zoo_find_next_entry(f, after, &e->next, ctx)) return rc;
    }
    if (e->data >= after) {
        // With data at 200, stored 500 and the next tag at 600, stored becomes 400. A next offset
        // below the data leaves it unchanged, as the subtraction would wrap.
        if (e->data + e->stored > e->next && e->next >= e->data) e->stored = e->next - e->data;
    } else {
        // Data said to lie inside the entry: it follows the entry (and its comment).
        e->data = after + (e->comment_at && e->comment_size ? e->comment_size : 0);
        if (e->data > 0xFFFFFFFFu) return ARCERR_UNEXPECTED_EOF;
        // An entry at 100 with a 20-byte comment gets data at 151 + 20 = 171; a next tag at 500
        // then makes stored 329.
        if (e->next > e->data) e->stored = e->next - e->data;
    }
    return ARCERR_OK;
}
