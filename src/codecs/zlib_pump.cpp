/*
 * Runs zlib's inflater from a record the caller owns, with the zlib stream built in place in its
 * byte array. A successful create must come before a reset, prime or run. Each run lends zlib the
 * caller's buffers, then moves the caller's pointers and counts by what was taken and written, so
 * a later run carries on from there.
 */
#include "codecs/zlib_pump.h"

#include <zlib.h>

#include <cstring>
#include <new>

namespace {

constexpr uint64_t kMaxChunk = 0xFFFFFFFFu;  // zlib counts in 32-bit uInt

static_assert(sizeof(z_stream) <= sizeof(ZlibPump::z) && alignof(z_stream) <= alignof(ZlibPump));

// zlib's internal state points back at this stream, so a ZlibPump must stay at its address after
// create.
z_stream* zs(ZlibPump* p) { return std::launder(reinterpret_cast<z_stream*>(p->z)); }

PumpStatus from_zlib(int rc) {
    switch (rc) {
        case Z_OK: return PumpStatus::Ok;
        case Z_STREAM_END: return PumpStatus::End;
        case Z_BUF_ERROR: return PumpStatus::Stalled;
        case Z_DATA_ERROR: return PumpStatus::BadData;
        case Z_MEM_ERROR: return PumpStatus::NoMemory;
        default: return PumpStatus::Misuse;  // Z_STREAM_ERROR, Z_NEED_DICT, Z_VERSION_ERROR
    }
}

}  // namespace

PumpStatus zlib_pump_create(ZlibPump* p, int window_bits, host_ctx_t* ctx) {
    std::memset(p, 0, sizeof *p);
    z_stream* z = ::new (static_cast<void*>(p->z)) z_stream();
    z->zalloc = lib_alloc;
    z->zfree = lib_free;
    z->opaque = ctx;
    // The version text is the one of the headers we were built with, which is
    // what the library checks its own against.
    const int rc = inflateInit2_(z, window_bits, ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));
    // live is still false from the memset, so zlib_pump_free then skips inflateEnd.
    if (rc != Z_OK) return from_zlib(rc);
    p->live = true;
    return PumpStatus::Ok;
}

PumpStatus zlib_pump_reset(ZlibPump* p) {
    p->total_in = 0;
    return from_zlib(inflateReset(zs(p)));
}

PumpStatus zlib_pump_reset_bits(ZlibPump* p, int window_bits) {
    p->total_in = 0;
    return from_zlib(inflateReset2(zs(p), window_bits));
}

PumpStatus zlib_pump_prime(ZlibPump* p, int bits, int value) { return from_zlib(inflatePrime(zs(p), bits, value)); }

PumpStatus zlib_pump_run(ZlibPump* p, bool finish) {
    // One call offers zlib at most 4,294,967,295 bytes each way; with 5,000,000,000 waiting,
    // 705,032,705 stay in avail_in for a further run.
    const uInt give_in = static_cast<uInt>(p->avail_in < kMaxChunk ? p->avail_in : kMaxChunk);
    const uInt give_out = static_cast<uInt>(p->avail_out < kMaxChunk ? p->avail_out : kMaxChunk);
    z_stream* z = zs(p);
    z->next_in = const_cast<Bytef*>(p->next_in);
    z->avail_in = give_in;
    z->next_out = p->next_out;
    z->avail_out = give_out;
    const int rc = inflate(z, finish ? Z_FINISH : Z_NO_FLUSH);
    // Counted whatever rc says, so bytes taken ahead of an error are still accounted for.
    const uint64_t used = give_in - z->avail_in;
    const uint64_t made = give_out - z->avail_out;
    p->next_in += used;
    p->avail_in -= used;
    p->total_in += used;
    p->next_out += made;
    p->avail_out -= made;
    return from_zlib(rc);
}

void zlib_pump_free(ZlibPump* p) {
    if (p->live) inflateEnd(zs(p));
    p->live = false;
}
