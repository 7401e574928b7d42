// The checks an RPM package holds over what the reader hands out (rpm.h),
// read and verified. Each value is read where its index entry points, bounded
// by its header's store, so a check is found wherever the store keeps it (the
// names come from the store's first 32 KiB only; a package's digests often lie
// beyond). rpm writes the digests as hex text.
#include "packages/rpm/rpm.h"

#include "core/input.h"
#include "core/output.h"
#include "util/byte_view.h"
#include "util/host_mem.h"
#include "util/sha256.h"
#include "util/hex.h"

namespace {

constexpr uint64_t kSha256Size = 32;
constexpr uint64_t kSha256Hex = 2 * kSha256Size;
// What one read of the main header or the payload takes: whole charge steps,
// so the output is charged as a copied range is.
constexpr uint64_t kChunk = 8 * kCopyChargeStep;

// The first entry of the tag, when it has the type the tag is written with.
const rpm_entry_t* find_entry(const rpm_header_t* hd, uint32_t tag, uint32_t type) {
    for (uint32_t i = 0; i < hd->entries_read; ++i)
        if (hd->entries[i].tag == tag) return hd->entries[i].type == type ? &hd->entries[i] : nullptr;
    return nullptr;
}

// n bytes of an entry's value, when they lie inside the store.
bool read_value(host_file_t* f, const rpm_header_t* hd, uint64_t store_at, const rpm_entry_t* e, uint8_t* out,
                uint64_t n, host_ctx_t* ctx) {
    if (!e || e->offset > hd->data_size || n > hd->data_size - e->offset) return false;
    const uint64_t at = store_at + e->offset;
    return arc_read_exact(f, at, out, n, ctx);
}

// A SHA-256 digest written as 64 hex digits and a NUL.
bool read_sha256_hex(host_file_t* f, const rpm_header_t* hd, uint64_t store_at, const rpm_entry_t* e,
                     uint8_t digest[kSha256Size], host_ctx_t* ctx) {
    uint8_t text[kSha256Hex + 1];
    if (!read_value(f, hd, store_at, e, text, sizeof text, ctx) || text[kSha256Hex] != 0) return false;
    for (uint64_t i = 0; i < kSha256Size; ++i) {
        const int hi = hex_digit_value(text[2 * i]), lo = hex_digit_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        digest[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

// A big-endian number of 4 or 8 bytes.
bool read_number(host_file_t* f, const rpm_header_t* hd, uint64_t store_at, const rpm_entry_t* e, uint64_t bytes,
                 uint64_t* v, host_ctx_t* ctx) {
    uint8_t b[8];
    if (!read_value(f, hd, store_at, e, b, bytes, ctx)) return false;
    ByteCursor c(b, bytes);
    *v = bytes == 8 ? c.u64be() : c.u32be();
    return c.ok();
}

void sha256_feed(sha256_ctx_t* s, const uint8_t* p, uint64_t n) {
    // One update covers less than 4 GiB; the chunks here are far smaller.
    sha256_update(s, p, static_cast<uint32_t>(n));
}

bool same_digest(sha256_ctx_t* s, const uint8_t want[kSha256Size]) {
    uint8_t got[kSha256Size];
    sha256_final(got, s);
    for (uint64_t i = 0; i < kSha256Size; ++i)
        if (got[i] != want[i]) return false;
    return true;
}

}  // namespace

void rpm_signature_checks(host_file_t* f, const rpm_header_t* sig, uint64_t store_at, rpm_checks_t* c,
                          host_ctx_t* ctx) {
    uint64_t size = 0;
    if (read_number(f, sig, store_at, find_entry(sig, RPM_SIGTAG_LONGSIZE, RPM_TYPE_INT64), 8, &size, ctx) ||
        read_number(f, sig, store_at, find_entry(sig, RPM_SIGTAG_SIZE, RPM_TYPE_INT32), 4, &size, ctx))
        c->signed_size = size;
    c->has_header_sha256 =
        read_sha256_hex(f, sig, store_at, find_entry(sig, RPM_SIGTAG_SHA256, RPM_TYPE_STRING), c->header_sha256, ctx);
}

void rpm_payload_check(host_file_t* f, const rpm_header_t* main, uint64_t store_at, rpm_checks_t* c,
                       host_ctx_t* ctx) {
    uint64_t algo = 0;
    if (!read_number(f, main, store_at, find_entry(main, RPM_TAG_PAYLOADDIGESTALGO, RPM_TYPE_INT32), 4, &algo, ctx) ||
        algo != RPM_DIGEST_SHA256)
        return;
    c->has_payload_sha256 = read_sha256_hex(f, main, store_at,
                                            find_entry(main, RPM_TAG_PAYLOADDIGEST, RPM_TYPE_STRING_ARRAY),
                                            c->payload_sha256, ctx);
}

int rpm_check_header(host_file_t* f, uint64_t from, uint64_t to, const rpm_checks_t* c, host_ctx_t* ctx) {
    if (!c->has_header_sha256) return ARCERR_OK;
    if (to < from || to > static_cast<uint64_t>(INT64_MAX)) return ARCERR_READ;
    HostBuf buf(ctx);
    if (!buf.alloc(kChunk)) return ARCERR_NO_MEMORY;
    sha256_ctx_t s;
    sha256_init(&s);
    for (uint64_t at = from; at < to;) {
        const uint64_t want = to - at < kChunk ? to - at : kChunk;
        if (!arc_read_exact(f, at, buf.data(), want, ctx)) return ARCERR_READ;
        sha256_feed(&s, buf.data(), want);
        at += want;
    }
    return same_digest(&s, c->header_sha256) ? ARCERR_OK : ARCERR_HEADER_CRC;
}

int rpm_copy_payload(host_file_t* out, host_file_t* f, uint64_t at, uint64_t n, const rpm_checks_t* c,
                     host_ctx_t* ctx) {
    if (n == 0 && !c->has_payload_sha256) return ARCERR_OK;
    if (at > static_cast<uint64_t>(INT64_MAX) || n > static_cast<uint64_t>(INT64_MAX) - at) return ARCERR_READ;
    HostBuf buf(ctx);
    if (!buf.alloc(n < kChunk ? (n ? n : 1) : kChunk)) return ARCERR_NO_MEMORY;
    sha256_ctx_t s;
    sha256_init(&s);
    for (uint64_t left = n; left > 0;) {
        const uint64_t want = left < kChunk ? left : kChunk;
        const uint64_t got = arc_read_on(f, &at, buf.data(), want, ctx);
        if (int rc = arc_write_steps(out, buf.data(), got, kCopyChargeStep, &ctx->progress, ctx)) return rc;
        // The file ends before the payload its signature sizes: the bytes it
        // had are written, and the member is short.
        if (got < want) return ARCERR_UNEXPECTED_EOF;
        sha256_feed(&s, buf.data(), got);
        left -= got;
    }
    if (c->has_payload_sha256 && !same_digest(&s, c->payload_sha256)) return ARCERR_FILE_CRC;
    return ARCERR_OK;
}
