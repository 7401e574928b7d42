#include "installers/inno/inno_block.h"

#include <cstring>

#include "core/fuzz_mode.h"
#include "core/input.h"
#include "abi.h"
#include "installers/inno/inno_version_table.h"
#include "util/byte_view.h"
#include "util/crc.h"

namespace {

// Plain reader of raw blocks: what the stored-bytes counter still allows.
uint64_t plain_source(void* src, uint8_t* buf, uint64_t n) {
    auto* b = static_cast<inno_block_t*>(src);
    const uint64_t want = n < b->stored_left ? n : b->stored_left;
    const uint64_t got = arc_read_on(b->file, &b->at, buf, want, b->ctx);
    b->stored_left -= got;
    return got < want ? 0 : got;
}

// The CRC-32 that guards a block header and each sub-block.
uint32_t crc32_of(const uint8_t* p, uint64_t n) { return crc32_update(0xFFFFFFFFu, p, n) ^ 0xFFFFFFFFu; }

// Sub-block reader: the data of the sub-blocks, each checked against its
// checksum.
uint64_t sub_source(void* src, uint8_t* buf, uint64_t n) {
    auto* b = static_cast<inno_block_t*>(src);
    uint64_t got = 0;
    while (got < n) {
        if (b->sub_pos == b->sub_fill) {
            if (b->stored_left == 0) return got;
            const int rc = inno_block_next_sub(b);
            if (rc != ARCERR_OK) {
                b->bad_checksum = rc == ARCERR_HEADER_CRC;
                return 0;
            }
        }
        uint64_t take = b->sub_fill - b->sub_pos;
        if (take > n - got) take = n - got;
        std::memcpy(buf + got, b->sub + b->sub_pos, take);
        b->sub_pos += uint32_t(take);
        got += take;
    }
    return got;
}

}  // namespace

int inno_block_next_sub(inno_block_t* b) {
    if (!b) return ARCERR_BAD_HANDLE;
    if (b->stored_left < 5) return ARCERR_BAD_FORMAT;
    uint8_t sum[4];
    if (!arc_read_exact(b->file, b->at, sum, 4, b->ctx)) return ARCERR_READ;
    b->at += 4;
    b->stored_left -= 4;
    uint32_t n = b->stored_left < INNO_SUB_BLOCK ? uint32_t(b->stored_left) : INNO_SUB_BLOCK;
    if (!arc_read_exact(b->file, b->at, b->sub, n, b->ctx)) return ARCERR_READ;
    // Setup itself refuses a sub-block whose checksum fails, so no installer
    // that runs carries one: a mismatch is damage.
    if (crc32_of(b->sub, n) != ByteCursor(sum, sizeof sum).u32le()) {
        if (!arc_fuzz_past_checks) return ARCERR_HEADER_CRC;
        b->damaged = 1;
    }
    b->at += n;
    b->stored_left -= n;
    b->sub_pos = 0;
    b->sub_fill = n;
    return ARCERR_OK;
}

int inno_block_open(inno_block_t** out, uint32_t version, host_file_t* f, uint64_t at, uint32_t method, int raw,
                    host_ctx_t* ctx) {
    if (!out || !f || !ctx) return ARCERR_BAD_HANDLE;
    *out = nullptr;
    auto* b = static_cast<inno_block_t*>(host_calloc(1, sizeof(inno_block_t), ctx));
    if (!b) return ARCERR_NO_MEMORY;
    b->file = f;
    b->ctx = ctx;
    b->at = at;
    b->raw = raw ? 1 : 0;
    uint32_t use = method;
    if (!raw) {
        uint8_t h[13];
        const inno_version_row_t* row = inno_version_row(version);
        const uint32_t len = row ? row->block_header : 13;
        if (!arc_read_exact(f, at, h, len, ctx)) {
            host_free(b, ctx);
            return ARCERR_UNEXPECTED_EOF;
        }
        b->at += len;
        ByteCursor c(h, len);
        if (c.u32le() != crc32_of(h + 4, len - 4)) {
            if (!arc_fuzz_past_checks) {
                host_free(b, ctx);
                return ARCERR_HEADER_CRC;
            }
            b->damaged = 1;
        }
        if (len == 13) {
            b->block_size = b->stored_left = c.u64le();
            if (c.u8() != 1) use = INNO_METHOD_STORED;
        } else if (len == 9) {
            b->block_size = b->stored_left = c.u32le();
            if (c.u8() != 1) use = INNO_METHOD_STORED;
        } else {
            uint32_t packed = c.u32le();
            uint32_t size = packed;
            uint32_t unpacked = c.u32le();
            if (packed == 0xFFFFFFFFu) {
                size = unpacked;
                use = INNO_METHOD_STORED;
            }
            // Each 4096-byte sub-block carries a 4-byte checksum; in 64 bits
            // so that a size near 4 GiB cannot wrap to a small count.
            b->block_size = b->stored_left = uint64_t(size) + 4 * (uint64_t(size) / INNO_SUB_BLOCK) + 4;
        }
    }
    b->method = use;
    int rc = inno_adapter_init(&b->adapter, use, raw ? plain_source : sub_source, ctx);
    if (rc != ARCERR_OK) {
        host_free(b, ctx);
        return rc;
    }
    *out = b;
    return ARCERR_OK;
}

int inno_block_read(inno_block_t* b, void* buf, uint64_t n) {
    if (!b || !buf) return ARCERR_BAD_HANDLE;
    int rc = inno_adapter_read(b->adapter, b, static_cast<uint8_t*>(buf), n);
    if (rc == ARCERR_OK) b->position += n;
    // The decoder takes a sub-block that fails its checksum for the end of
    // its input; the answer is the damage, not a short block.
    else if (b->bad_checksum) rc = ARCERR_HEADER_CRC;
    return rc;
}

int inno_block_read_u32(inno_block_t* b, uint32_t* out) {
    uint8_t w[4];
    int rc = inno_block_read(b, w, sizeof w);
    *out = rc == ARCERR_OK ? ByteCursor(w, sizeof w).u32le() : 0;
    return rc;
}

int inno_block_skip(inno_block_t* b, uint64_t n) {
    if (!b) return ARCERR_BAD_HANDLE;
    uint8_t scratch[INNO_SUB_BLOCK];
    while (n > 0) {
        uint64_t step = n < sizeof scratch ? n : sizeof scratch;
        int rc = inno_block_read(b, scratch, step);
        if (rc != ARCERR_OK) return rc;
        n -= step;
    }
    return ARCERR_OK;
}

int inno_block_drain(inno_block_t* b) {
    if (!b) return ARCERR_BAD_HANDLE;
    if (b->raw) return ARCERR_OK;
    // Fewer than 5 bytes cannot hold a sub-block: the 12-byte form counts
    // one checksum more than it stores when its size is a multiple of 4 KiB.
    while (b->stored_left >= 5) {
        int rc = inno_block_next_sub(b);
        if (rc != ARCERR_OK) return rc;
    }
    b->sub_pos = b->sub_fill = 0;
    return ARCERR_OK;
}

void inno_block_close(inno_block_t* b, host_ctx_t* ctx) {
    if (!b) return;
    inno_adapter_end(b->adapter, ctx);
    host_free(b, ctx);
}
