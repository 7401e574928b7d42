/*
 * Reads members out of a chunk whose data is decoded forwards only. A seek puts the stream at a
 * member's first byte, by skipping decoded data or by restarting the chunk, and a copy then
 * decodes, unfilters, checksums and writes the member step by step. Both adapters draw on the same
 * file offset and remaining count through one source function, and the broken flag makes the next
 * seek restart the chunk.
 */
#include "installers/inno/inno_chunk.h"

#include <cstdint>
#include <cstring>

#include "abi.h"
#include "core/output.h"
#include "installers/inno/inno_block.h"
#include "installers/inno/inno_checksum.h"
#include "installers/inno/inno_filters.h"
#include "installers/inno/inno_records.h"
#include "installers/inno/inno_version_table.h"

namespace {

constexpr uint64_t kCopyBuffer = 0x10000;

// Ends the decoder's input at the chunk's end: with 60 bytes left, a request for 100 gets 60 and
// the next gets 0. A file that yields less than wanted also answers 0, so a truncated chunk counts
// as a failure.
uint64_t chunk_source(void* src, uint8_t* buf, uint64_t n) {
    auto* c = static_cast<inno_chunk_t*>(src);
    const uint64_t want = n < c->left ? n : c->left;
    const uint64_t got = arc_read_on(c->file, &c->at, buf, want, c->ctx);
    c->left -= got;
    return got < want ? 0 : got;
}

bool is_call_or_jump(uint8_t b) { return (b & 0xFE) == 0xE8; }

}  // namespace

int inno_chunk_open(inno_chunk_t** out, uint32_t version, uint64_t data_offset, host_file_t* f, uint32_t method,
                    host_ctx_t* ctx) {
    if (!out || !f || !ctx) return ARCERR_BAD_HANDLE;
    *out = nullptr;
    auto* c = static_cast<inno_chunk_t*>(host_calloc(1, sizeof(inno_chunk_t), ctx));
    if (!c) return ARCERR_NO_MEMORY;
    c->version = version;
    c->method = method;
    c->file = f;
    c->ctx = ctx;
    c->data_offset = data_offset;
    // Forces the first seek to position the stream: chunk_offset starts at zero and would
    // otherwise match a first chunk at offset 0.
    c->broken = 1;
    *out = c;
    // The caller already holds the object here, so it has to close it even when an adapter fails
    // to start.
    int rc = inno_adapter_init(&c->adapter, method, chunk_source, ctx);
    if (rc != ARCERR_OK) return rc;
    return inno_adapter_init(&c->stored, INNO_METHOD_STORED, chunk_source, ctx);
}

int inno_chunk_read(inno_chunk_t* c, uint8_t* buf, uint64_t n) {
    if (!c || (!buf && n)) return ARCERR_BAD_HANDLE;
    int rc = inno_adapter_read(c->stored_path ? c->stored : c->adapter, c, buf, n);
    if (rc == ARCERR_OK) c->position += n;
    return rc;
}

int inno_chunk_seek(inno_chunk_t* c, const inno_data_location_t* loc) {
    if (!c || !loc) return ARCERR_BAD_HANDLE;
    // Moving forward within a chunk needs no restart: at position 1000, offset 1500 skips 500
    // bytes, while offset 800 starts the chunk again.
    bool same = c->chunk_offset == loc->chunk_offset && !c->broken && c->position <= loc->offset_in_chunk;
    if (!same) {
        if (!c->stored_path) {
            int rc = inno_adapter_reset(c->adapter);
            if (rc != ARCERR_OK) return rc;
        }
        uint64_t at = c->data_offset + loc->chunk_offset;
        uint8_t sig[4];
        // The comparison catches a chunk offset so large that the 64-bit sum wraps.
        if (at < c->data_offset || !arc_read_exact(c->file, at, sig, 4, c->ctx))
            return ARCERR_READ;
        if (std::memcmp(sig, INNO_CHUNK_MAGIC, sizeof INNO_CHUNK_MAGIC) != 0) return ARCERR_BAD_FORMAT;
        c->at = at + 4;
        c->chunk_offset = loc->chunk_offset;
        c->left = loc->chunk_size;
        c->position = 0;
        c->broken = 0;
    }
    uint8_t scratch[4096];
    while (c->position < loc->offset_in_chunk) {
        uint64_t gap = loc->offset_in_chunk - c->position;
        uint64_t step = gap < sizeof scratch ? gap : sizeof scratch;
        int rc = inno_chunk_read(c, scratch, step);
        if (rc != ARCERR_OK) {
            c->broken = 1;
            return rc;
        }
    }
    return ARCERR_OK;
}

int inno_chunk_copy(inno_chunk_t* c, const inno_data_location_t* loc, host_file_t* out, progress_t* progress) {
    if (!c || !loc || !out) return ARCERR_BAD_HANDLE;
    // A few bytes more than a step: an instruction cut by the step is
    // completed before the old filter runs.
    auto* buf = static_cast<uint8_t*>(host_malloc(kCopyBuffer + 8, c->ctx));
    if (!buf) return ARCERR_NO_MEMORY;
    const inno_version_row_t* row = inno_version_row(c->version);
    const uint8_t filter = row ? row->data_filter : uint8_t(INNO_FILTER_V3);
    // The v2 and v3 filters leave an opcode in a buffer's last four bytes alone, so the step size
    // decides which calls are changed and cannot be altered freely.
    const uint64_t step = filter == INNO_FILTER_STREAM ? 65531 : 65536;
    uint64_t remaining = loc->unpacked_size;
    // The filter's position counts from this member's start, not from the chunk's.
    uint32_t filtered = 0;
    int rc = ARCERR_OK;
    inno_checksum_t sum;
    inno_checksum_start(&sum, loc->checksum_kind);
    while (remaining > 0) {
        uint64_t n = remaining < step ? remaining : step;
        rc = inno_chunk_read(c, buf, n);
        if (rc != ARCERR_OK) break;
        if (loc->call_filter) {
            if (filter == INNO_FILTER_STREAM) {
                if (remaining > step) {
                    uint64_t more = 0;
                    // The earliest opcode wins, since a later match may be part of its operand.
                    // One at n - 4 has three operand bytes here and lacks one; one at n - 1 lacks
                    // all four.
                    if (is_call_or_jump(buf[n - 4])) more = 1;
                    else if (is_call_or_jump(buf[n - 3])) more = 2;
                    else if (is_call_or_jump(buf[n - 2])) more = 3;
                    else if (is_call_or_jump(buf[n - 1])) more = 4;
                    // Keeps the read out of the next member: with 65533 bytes remaining and 65531
                    // read, at most 2 more are taken.
                    if (more > remaining - n) more = remaining - n;
                    if (more) {
                        rc = inno_chunk_read(c, buf + n, more);
                        if (rc != ARCERR_OK) break;
                        n += more;
                    }
                }
                (void)inno_x86_filter_stream(buf, n, filtered);
            } else if (filter == INNO_FILTER_V2) {
                (void)inno_x86_filter_v2(buf, n, filtered);
            } else {
                (void)inno_x86_filter_v3(buf, n, filtered);
            }
            filtered += uint32_t(n);
        }
        // The checksum covers the bytes after the filter, as they are written.
        inno_checksum_update(&sum, buf, n);
        rc = arc_write_charged(out, buf, n, progress, remaining == n, c->ctx);
        if (rc != ARCERR_OK) break;
        remaining -= n;
    }
    // The bytes are out; whether they are the file's, its checksum says.
    if (rc == ARCERR_OK && !inno_checksum_matches(&sum, loc->checksum)) rc = ARCERR_FILE_CRC;
    // Only the write stopped at the size limit, or the bytes were read whole
    // and are not the file's: the chunk stands where its reads left it, and
    // the next member reads on from there.
    if (rc != ARCERR_OK && rc != ARCERR_SIZE_LIMIT && rc != ARCERR_FILE_CRC) c->broken = 1;
    host_free(buf, c->ctx);
    return rc;
}

void inno_chunk_close(inno_chunk_t* c, host_ctx_t* ctx) {
    if (!c) return;
    inno_adapter_end(c->adapter, ctx);
    inno_adapter_end(c->stored, ctx);
    host_free(c, ctx);
}
