// Fork reading: a fork is a list of extents (runs of allocation blocks) that
// together hold its logical size; a read walks the extents that cover it.
#include <cstring>

#include "core/input.h"
#include "packages/hfs/hfs_tree.h"

uint32_t hfs_inline_extent_count(const hfs_fork_data_t* rec) {
    uint32_t n = 0;
    while (n < 8 && rec->extents[n].count) ++n;
    return n;
}

uint64_t hfs_inline_blocks(const hfs_fork_data_t* rec) {
    uint64_t sum = 0;
    for (uint32_t i = 0, n = hfs_inline_extent_count(rec); i < n; ++i) sum += rec->extents[i].count;
    return sum;
}

int hfs_fork_open(hfs_fork_t** out, const hfs_fork_data_t* rec, const hfs_extent_t* overflow,
                  uint32_t overflow_count, const hfs_space_t& space, host_ctx_t* ctx) {
    if (!out || !rec) return ARCERR_BAD_HANDLE;
    *out = nullptr;
    if (space.block_size == 0) return ARCERR_BAD_FORMAT;
    if (overflow_count > 0xFFFFFFF7u) return ARCERR_BAD_FORMAT;
    uint32_t inline_n = hfs_inline_extent_count(rec);
    uint32_t extra = 0;
    if (overflow)
        while (extra < overflow_count && overflow[extra].count) ++extra;
    uint32_t n = inline_n + extra;
    if (n == 0 && rec->logical_size != 0) return ARCERR_BAD_FORMAT;
    auto* fork = static_cast<hfs_fork_t*>(host_calloc(1, sizeof(hfs_fork_t), ctx));
    if (!fork) return ARCERR_NO_MEMORY;
    if (n) {
        fork->extents = static_cast<hfs_extent_t*>(host_calloc(n, sizeof(hfs_extent_t), ctx));
        fork->first_block = static_cast<uint64_t*>(host_calloc(n, sizeof(uint64_t), ctx));
        if (!fork->extents || !fork->first_block) {
            hfs_fork_close(fork, ctx);
            return ARCERR_NO_MEMORY;
        }
        std::memcpy(fork->extents, rec->extents, inline_n * sizeof(hfs_extent_t));
        if (extra) std::memcpy(fork->extents + inline_n, overflow, extra * sizeof(hfs_extent_t));
        uint64_t block = 0;
        for (uint32_t i = 0; i < n; ++i) {
            fork->first_block[i] = block;
            block += fork->extents[i].count;
        }
    }
    fork->extent_count = n;
    fork->logical_size = rec->logical_size;
    fork->total_blocks = rec->total_blocks;
    fork->space = space;
    *out = fork;
    return ARCERR_OK;
}

bool hfs_blocks_in_use(const hfs_space_t& space, uint64_t first, uint64_t count) {
    if (first > space.blocks || count > space.blocks - first) return false;
    for (uint64_t b = first, end = first + count; b < end; ++b)
        if (!(space.bitmap[b >> 3] & (0x80u >> (b & 7)))) return false;
    return true;
}

void hfs_fork_close(hfs_fork_t* fork, host_ctx_t* ctx) {
    if (!fork) return;
    host_free(fork->extents, ctx);
    host_free(fork->first_block, ctx);
    host_free(fork, ctx);
}

int hfs_fork_read(const hfs_fork_t* fork, uint64_t offset, uint64_t length, void* buf, host_file_t* f,
                  host_ctx_t* ctx) {
    if (!fork || !buf || offset + length < offset) return ARCERR_BAD_HANDLE;
    if (length == 0) return ARCERR_OK;
    if (offset >= fork->logical_size || length > fork->logical_size - offset) return ARCERR_UNEXPECTED_EOF;
    // Classic HFS blocks are any multiple of 512 (hformat picks 1,536 bytes
    // at 80 MB): positions are products, not shifts.
    const hfs_space_t& sp = fork->space;
    const uint64_t bs = sp.block_size;
    const uint64_t block = offset / bs;
    // The last extent that starts at or before the block.
    uint32_t lo = 0, hi = fork->extent_count;
    if (hi == 0) return ARCERR_UNEXPECTED_EOF;
    while (hi - lo > 1) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (fork->first_block[mid] <= block)
            lo = mid;
        else
            hi = mid;
    }
    auto* out = static_cast<uint8_t*>(buf);
    uint64_t inner = offset - fork->first_block[lo] * bs;
    for (uint32_t i = lo; length; ++i, inner = 0) {
        if (i >= fork->extent_count) return ARCERR_UNEXPECTED_EOF;
        const uint64_t ext_bytes = fork->extents[i].count * bs;
        if (inner >= ext_bytes) continue;  // the block lies past this extent
        uint64_t take = ext_bytes - inner;
        if (take > length) take = length;
        // The volume offset may wrap (a volume found through its alternate
        // header); the sum is taken modulo 2^64 and judged by the volume size.
        const uint64_t pos = sp.offset + fork->extents[i].start * bs + inner;
        if (pos > sp.size || take > sp.size - pos) return ARCERR_UNEXPECTED_EOF;
        // Blocks the volume does not have in use hold no file's bytes (hcopy:
        // "read unallocated block").
        const uint64_t first = inner / bs, last = (inner + take - 1) / bs;
        if (sp.bitmap && !hfs_blocks_in_use(sp, fork->extents[i].start + first, last - first + 1))
            return ARCERR_BAD_FORMAT;
        if (!arc_read_exact(f, pos, out, take, ctx)) return ARCERR_READ;
        out += take;
        length -= take;
    }
    return ARCERR_OK;
}
