// Reading a cabinet's folders and data-block headers for extraction (once
// per handle, on the first extraction).
#include <cstring>

#include "abi.h"
#include "core/input.h"
#include "packages/cab/cab.h"
#include "util/byte_view.h"

namespace {

// Moves pos behind the NUL-terminated string there (or to the end of the
// file).
void skip_string(host_file_t* f, int64_t* pos, host_ctx_t* ctx) {
    uint8_t chunk[256];
    for (;;) {
        uint64_t got = arc_read_at(f, *pos, chunk, sizeof chunk, ctx);
        if (got == 0 || got > sizeof chunk) return;
        const void* nul = std::memchr(chunk, 0, got);
        if (nul) {
            *pos += static_cast<const uint8_t*>(nul) - chunk + 1;
            return;
        }
        *pos += static_cast<int64_t>(got);
    }
}

// pos: just behind the 36 header bytes.
int read_folders(cab_state_t* s, host_file_t* f, int64_t pos, host_ctx_t* ctx) {
    cab_header_t* hd = s->header;
    cab_reserve_t* rs = s->reserve;
    if (hd->flags & 4) {
        uint8_t r[4];
        if (arc_read_at(f, pos, r, 4, ctx) != 4) return ARCERR_BAD_HEADER;
        ByteCursor c(r, sizeof r);
        rs->header = static_cast<uint16_t>(c.u16le());
        rs->folder = static_cast<uint8_t>(c.u8());
        rs->block = static_cast<uint8_t>(c.u8());
        pos += 4 + rs->header;
    }
    if (hd->flags & 1) skip_string(f, &pos, ctx), skip_string(f, &pos, ctx);
    if (hd->flags & 2) skip_string(f, &pos, ctx), skip_string(f, &pos, ctx);

    uint32_t folders = hd->folders ? hd->folders : 1;
    int64_t p = pos;
    int64_t e = s->start + int64_t(hd->files_offset);
    if (p < 0 || e <= p) return ARCERR_BAD_HEADER;
    if (uint64_t(e - p) / 8 < folders) folders = static_cast<uint32_t>((e - p) / 8);
    if (folders == 0) return ARCERR_BAD_HEADER;

    s->folders = static_cast<cab_folder_t*>(host_calloc(folders, sizeof(cab_folder_t), ctx));
    if (!s->folders) return ARCERR_NO_MEMORY;
    s->folder_count = folders;
    for (uint32_t i = 0; i < folders; ++i) {
        uint8_t r[8];
        if (arc_read_at(f, pos, r, 8, ctx) != 8) return ARCERR_BAD_HEADER;
        pos += 8 + rs->folder;
        ByteCursor c(r, sizeof r);
        s->folders[i].first_block = c.u32le();
        s->folders[i].block_count = static_cast<uint16_t>(c.u16le());
        s->folders[i].type = static_cast<uint16_t>(c.u16le());
    }

    // Every block header takes 8 bytes of the file of its own, so a cabinet
    // cannot hold more blocks than that: folders whose block runs overlap
    // would otherwise make the lists grow with the square of the file.
    const int64_t size = s->file_size;
    if (size < 0) return ARCERR_BAD_HEADER;
    uint64_t budget = uint64_t(size) / 8;
    for (uint32_t i = 0; i < folders; ++i) {
        cab_folder_t* fo = &s->folders[i];
        if (fo->block_count == 0) continue;
        if (fo->block_count > budget) return ARCERR_BAD_HEADER;
        budget -= fo->block_count;
        pos = s->start + int64_t(fo->first_block);
        fo->blocks = static_cast<cab_block_t*>(host_calloc(fo->block_count, sizeof(cab_block_t), ctx));
        if (!fo->blocks) return ARCERR_NO_MEMORY;
        for (uint32_t b = 0; b < fo->block_count; ++b) {
            uint8_t r[8];
            if (arc_read_at(f, pos, r, 8, ctx) != 8) return ARCERR_BAD_HEADER;
            const int64_t here = pos + 8;
            cab_block_t* bl = &fo->blocks[b];
            ByteCursor c(r, sizeof r);
            bl->checksum = c.u32le();
            bl->stored = static_cast<uint16_t>(c.u16le());
            bl->size = static_cast<uint16_t>(c.u16le());
            bl->data_pos = uint64_t(here) + rs->block;
            pos = here + int64_t(bl->stored) + rs->block;
        }
    }
    return ARCERR_OK;
}

}  // namespace

int cab_parse(cab_state_t* s, arc_handle_t* h) {
    s->host = &h->ctx;
    s->file = h->file;
    s->file_size = h->file_size;
    s->current_folder = -1;
    host_ctx_t* ctx = s->host;
    if (!s->block_buffer) s->block_buffer = static_cast<uint8_t*>(host_malloc(CAB_BLOCK_BUFFER, ctx));
    if (!s->header) s->header = static_cast<cab_header_t*>(host_calloc(1, sizeof(cab_header_t), ctx));
    if (!s->reserve) s->reserve = static_cast<cab_reserve_t*>(host_calloc(1, sizeof(cab_reserve_t), ctx));
    if (!s->block_buffer || !s->header || !s->reserve) {
        // Nothing was read yet: the next extraction tries again.
        cab_free_lists(s);
        return ARCERR_NO_MEMORY;
    }

    uint8_t head[CAB_HEADER_SIZE];
    int rc = ARCERR_OK;
    if (!cab_locate(s->file, s->file_size, ctx, &s->start, head)) {
        rc = ARCERR_BAD_HEADER;
    } else {
        cab_header_t* hd = s->header;
        ByteCursor c(head, sizeof head);
        c.bytes(hd->signature, 4);
        hd->reserved1 = c.u32le();
        hd->size = c.u32le();
        hd->reserved2 = c.u32le();
        hd->files_offset = c.u32le();
        hd->reserved3 = c.u32le();
        hd->version = static_cast<uint16_t>(c.u16le());
        hd->folders = static_cast<uint16_t>(c.u16le());
        hd->files = static_cast<uint16_t>(c.u16le());
        hd->flags = static_cast<uint16_t>(c.u16le());
        hd->set_id = static_cast<uint16_t>(c.u16le());
        hd->index = static_cast<uint16_t>(c.u16le());
        if (hd->files == 0 || hd->files_offset < 37) rc = ARCERR_BAD_HEADER;
        if (rc == ARCERR_OK) rc = read_folders(s, s->file, s->start + CAB_HEADER_SIZE, ctx);
    }
    if (rc != ARCERR_OK) {
        cab_free_lists(s);
        // Running out of memory is not the cabinet's fault: try again later.
        if (rc != ARCERR_NO_MEMORY) s->parse_failed = 1;
    }
    return rc;
}
