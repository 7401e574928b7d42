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

// What the entry of a tag the reader checks by gives: none in the index, its
// value, an entry rpm itself refuses (another type or count, a value
// outside the store or not in its form), or a value whose read failed. A
// check whose entry is damaged is no absent check: the package is damaged,
// as rpmkeys -K says.
enum class Value { absent, read, damaged, unread };

// The first entry of the tag.
const rpm_entry_t* find_entry(const rpm_header_t* hd, uint32_t tag) {
    for (uint32_t i = 0; i < hd->entries_read; ++i)
        if (hd->entries[i].tag == tag) return &hd->entries[i];
    return nullptr;
}

// n bytes of the value of the tag's entry, which must have the type the tag
// is written with and hold one item, inside the store.
Value read_value(host_file_t* f, const rpm_header_t* hd, uint64_t store_at, uint32_t tag, uint32_t type,
                 uint8_t* out, uint64_t n, host_ctx_t* ctx) {
    const rpm_entry_t* e = find_entry(hd, tag);
    if (!e) return Value::absent;
    // A string array holds one string or more: the first is read.
    const bool count_ok = type == RPM_TYPE_STRING_ARRAY ? e->count >= 1 : e->count == 1;
    if (e->type != type || !count_ok || e->offset > hd->data_size || n > hd->data_size - e->offset)
        return Value::damaged;
    if (arc_read_exact(f, store_at + e->offset, out, n, ctx)) return Value::read;
    // Cut off by the file's end, the entry is damage; a read that failed
    // leaves the check unmade.
    return host_read_failed(ctx) ? Value::unread : Value::damaged;
}

// A SHA-256 digest written as 64 hex digits and a NUL.
Value read_sha256_hex(host_file_t* f, const rpm_header_t* hd, uint64_t store_at, uint32_t tag, uint32_t type,
                      uint8_t digest[kSha256Size], host_ctx_t* ctx) {
    uint8_t text[kSha256Hex + 1];
    const Value v = read_value(f, hd, store_at, tag, type, text, sizeof text, ctx);
    if (v != Value::read) return v;
    if (text[kSha256Hex] != 0) return Value::damaged;
    for (uint64_t i = 0; i < kSha256Size; ++i) {
        const int hi = hex_digit_value(text[2 * i]), lo = hex_digit_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return Value::damaged;
        digest[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return Value::read;
}

// A big-endian number of the type's 4 or 8 bytes.
Value read_number(host_file_t* f, const rpm_header_t* hd, uint64_t store_at, uint32_t tag, uint32_t type,
                  uint64_t* v, host_ctx_t* ctx) {
    const uint64_t bytes = type == RPM_TYPE_INT64 ? 8 : 4;
    uint8_t b[8];
    const Value got = read_value(f, hd, store_at, tag, type, b, bytes, ctx);
    if (got != Value::read) return got;
    ByteCursor c(b, bytes);
    *v = bytes == 8 ? c.u64be() : c.u32be();
    return Value::read;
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
    // The size in 64 bits where a package has it, else in 32.
    uint64_t size = 0;
    Value v = read_number(f, sig, store_at, RPM_SIGTAG_LONGSIZE, RPM_TYPE_INT64, &size, ctx);
    if (v == Value::absent) v = read_number(f, sig, store_at, RPM_SIGTAG_SIZE, RPM_TYPE_INT32, &size, ctx);
    if (v == Value::read) c->signed_size = size;
    c->damaged |= v == Value::damaged;
    c->unread |= v == Value::unread;
    v = read_sha256_hex(f, sig, store_at, RPM_SIGTAG_SHA256, RPM_TYPE_STRING, c->header_sha256, ctx);
    c->has_header_sha256 = v == Value::read;
    c->damaged |= v == Value::damaged;
    c->unread |= v == Value::unread;
}

void rpm_payload_check(host_file_t* f, const rpm_header_t* main, uint64_t store_at, rpm_checks_t* c,
                       host_ctx_t* ctx) {
    uint64_t algo = 0;
    Value v = read_number(f, main, store_at, RPM_TAG_PAYLOADDIGESTALGO, RPM_TYPE_INT32, &algo, ctx);
    c->damaged |= v == Value::damaged;
    c->unread |= v == Value::unread;
    // A digest of another algorithm is not verified (README).
    if (v != Value::read || algo != RPM_DIGEST_SHA256) return;
    v = read_sha256_hex(f, main, store_at, RPM_TAG_PAYLOADDIGEST, RPM_TYPE_STRING_ARRAY, c->payload_sha256, ctx);
    c->has_payload_sha256 = v == Value::read;
    c->damaged |= v == Value::damaged;
    c->unread |= v == Value::unread;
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
    // A digest that could not be read checks nothing: the bytes are not told whole.
    if (c->unread) return ARCERR_READ;
    if (c->has_payload_sha256 && !same_digest(&s, c->payload_sha256)) return ARCERR_FILE_CRC;
    return ARCERR_OK;
}
