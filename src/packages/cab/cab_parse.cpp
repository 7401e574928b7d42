// Reading a cabinet's folders and data-block headers for extraction (once
// per handle, on the first extraction), behind the header cab_read_header
// reads.
#include "abi.h"
#include "core/input.h"
#include "packages/cab/cab.h"
#include "util/byte_view.h"

namespace {

// The folders and their block lists of the cabinet in f, of `size` bytes.
int read_folders(cab_state_t* s, host_file_t* f, uint64_t size, host_ctx_t* ctx) {
    const cab_layout_t& lay = s->layout;
    const uint32_t folders = lay.folder_count;
    s->folders = static_cast<cab_folder_t*>(host_calloc(folders, sizeof(cab_folder_t), ctx));
    if (!s->folders) return ARCERR_NO_MEMORY;
    s->folder_count = folders;
    for (uint32_t i = 0; i < folders; ++i)
        if (!cab_read_folder(f, lay, i, &s->folders[i], ctx)) return ARCERR_BAD_HEADER;

    // Every block header takes 8 bytes of the file of its own, so a cabinet
    // cannot hold more blocks than that: folders whose block runs overlap
    // would otherwise make the lists grow with the square of the file.
    uint64_t budget = size / CAB_DATA_SIZE;
    for (uint32_t i = 0; i < folders; ++i) {
        cab_folder_t* fo = &s->folders[i];
        if (fo->block_count == 0) continue;
        if (fo->block_count > budget) return ARCERR_BAD_HEADER;
        budget -= fo->block_count;
        uint64_t pos = lay.start + fo->first_block;
        fo->blocks = static_cast<cab_block_t*>(host_calloc(fo->block_count, sizeof(cab_block_t), ctx));
        if (!fo->blocks) return ARCERR_NO_MEMORY;
        for (uint32_t b = 0; b < fo->block_count; ++b) {
            uint8_t r[CAB_DATA_SIZE];
            if (!arc_read_exact(f, pos, r, sizeof r, ctx)) return ARCERR_BAD_HEADER;
            const uint64_t here = pos + CAB_DATA_SIZE;
            cab_block_t* bl = &fo->blocks[b];
            ByteCursor c(r, sizeof r);
            bl->checksum = c.u32le();
            bl->stored = static_cast<uint16_t>(c.u16le());
            bl->size = static_cast<uint16_t>(c.u16le());
            bl->data_pos = here + lay.reserve.block;
            pos = here + bl->stored + lay.reserve.block;
        }
    }
    return ARCERR_OK;
}

}  // namespace

int cab_parse(cab_state_t* s, arc_handle_t* h) {
    s->ctx = &h->ctx;
    s->file = h->file;
    s->current_folder = CAB_NO_FOLDER;
    host_ctx_t* ctx = s->ctx;
    if (!s->block_buffer) s->block_buffer = static_cast<uint8_t*>(host_malloc(CAB_BLOCK_BUFFER, ctx));
    // Nothing was read yet: the next extraction tries again.
    if (!s->block_buffer) return ARCERR_NO_MEMORY;

    int rc = cab_read_header(s->file, h->size, h->size_known, ctx, &s->layout);
    if (rc == ARCERR_OK) rc = read_folders(s, s->file, h->size, ctx);
    if (rc != ARCERR_OK) {
        cab_free_lists(s);
        // Running out of memory is not the cabinet's fault: try again later.
        if (rc != ARCERR_NO_MEMORY) s->parse_failed = 1;
    }
    return rc;
}
