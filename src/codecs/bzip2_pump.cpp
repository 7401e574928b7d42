/*
 * Drives libbz2's streaming decompressor from a record with 64-bit buffer counts. Create builds
 * the library's stream inside the record and makes the record its allocator's opaque value, so the
 * record must stay at one address while it is live. Each run lends the cursors to the stream and
 * moves them by what was used and made. Reset ends the stream and starts another over the kept
 * blocks.
 */
#include "codecs/bzip2_pump.h"

#include <bzlib.h>

#include <cstring>
#include <new>

#include "codecs/bzip2_alloc.h"

namespace {

constexpr uint64_t kMaxChunk = 0xFFFFFFFFu;  // libbz2 counts in 32-bit unsigned

static_assert(sizeof(bz_stream) <= sizeof(Bzip2Pump::bz) && alignof(bz_stream) <= alignof(Bzip2Pump));

bz_stream* bs(Bzip2Pump* p) { return std::launder(reinterpret_cast<bz_stream*>(p->bz)); }

PumpStatus from_bz(int rc) {
    switch (rc) {
        case BZ_OK: return PumpStatus::Ok;
        case BZ_STREAM_END: return PumpStatus::End;
        case BZ_DATA_ERROR: return PumpStatus::BadData;
        case BZ_DATA_ERROR_MAGIC: return PumpStatus::BadMagic;
        case BZ_MEM_ERROR: return PumpStatus::NoMemory;
        default: return PumpStatus::Misuse;  // BZ_PARAM_ERROR, BZ_SEQUENCE_ERROR, BZ_CONFIG_ERROR
    }
}

}  // namespace

PumpStatus bzip2_pump_create(Bzip2Pump* p, int verbosity, int small, host_ctx_t* ctx) {
    std::memset(p, 0, sizeof *p);
    p->verbosity = verbosity;
    p->small = small;
    p->ctx = ctx;
    bz_stream* bz = ::new (static_cast<void*>(p->bz)) bz_stream();
    bz2_use_host_alloc(bz, p);
    const int rc = BZ2_bzDecompressInit(bz, verbosity, small);
    // live is still false here, so a later free makes no library call.
    if (rc != BZ_OK) return from_bz(rc);
    p->live = true;
    return PumpStatus::Ok;
}

PumpStatus bzip2_pump_run(Bzip2Pump* p) {
    // With 5 GiB available, one call offers 4294967295 bytes and the rest waits in avail_in.
    const unsigned give_in = static_cast<unsigned>(p->avail_in < kMaxChunk ? p->avail_in : kMaxChunk);
    const unsigned give_out = static_cast<unsigned>(p->avail_out < kMaxChunk ? p->avail_out : kMaxChunk);
    bz_stream* bz = bs(p);
    bz->next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(p->next_in));
    bz->avail_in = give_in;
    bz->next_out = reinterpret_cast<char*>(p->next_out);
    bz->avail_out = give_out;
    const int rc = BZ2_bzDecompress(bz);
    // 100 bytes offered and 30 left means 70 used; the cursors move even when rc is an error.
    const uint64_t used = give_in - bz->avail_in;
    const uint64_t made = give_out - bz->avail_out;
    p->next_in += used;
    p->avail_in -= used;
    p->next_out += made;
    p->avail_out -= made;
    return from_bz(rc);
}

PumpStatus bzip2_pump_reset(Bzip2Pump* p) {
    if (!p->live) return PumpStatus::Misuse;
    // libbz2 has no reset of its own: the stream ends and a new one starts,
    // taking back the blocks the last one let go of.
    BZ2_bzDecompressEnd(bs(p));
    const int rc = BZ2_bzDecompressInit(bs(p), p->verbosity, p->small);
    if (rc == BZ_OK) return PumpStatus::Ok;
    p->live = false;
    bz2_release_blocks(p);
    return from_bz(rc);
}

void bzip2_pump_free(Bzip2Pump* p) {
    // Ending the stream clears the taken marks; bz2_release_blocks skips blocks that still carry
    // one.
    if (p->live) BZ2_bzDecompressEnd(bs(p));
    p->live = false;
    bz2_release_blocks(p);
}
