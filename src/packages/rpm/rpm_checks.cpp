// The checks an RPM package holds over what the reader hands out (rpm.h),
// read and verified. Each value is read where its index entry points, bounded
// by its header's store, so a check is found wherever the store keeps it: the
// signature's from its store in memory, the main header's from the file (the
// names come from the store's first 32 KiB only; a package's digests often
// lie beyond). rpm writes the SHA digests as hex text, the MD5 as 16 bytes.
#include "packages/rpm/rpm.h"

#include <cstring>

#include "core/input.h"
#include "core/output.h"
#include "util/byte_view.h"
#include "util/host_mem.h"
#include "util/md5.h"
#include "util/sha1.h"
#include "util/sha256.h"
#include "util/hex.h"

namespace {

constexpr uint64_t kSha256Size = 32;
constexpr uint64_t kSha1Size = 20;
constexpr uint64_t kMd5Size = 16;
// What one read of the main header or the payload takes: whole charge steps,
// so the output is charged as a copied range is.
constexpr uint64_t kChunk = 8 * kCopyChargeStep;

// What the entry of a tag the reader checks by gives: none in the index, its
// value, an entry rpm itself refuses (another type or count, a value
// outside the store or not in its form), or a value whose read failed. A
// check whose entry is damaged is no absent check: the package is damaged,
// as rpmkeys -K says.
enum class Value { absent, read, damaged, unread };

// A header's store: held whole in memory (the signature's), or read from the
// file where it begins.
struct Store {
    const rpm_header_t* hd;
    const uint8_t* held;  // null: read from the file
    host_file_t* f;
    uint64_t at;
    host_ctx_t* ctx;
};

// The first entry of the tag.
const rpm_entry_t* find_entry(const rpm_header_t* hd, uint32_t tag) {
    for (uint32_t i = 0; i < hd->entries_read; ++i)
        if (hd->entries[i].tag == tag) return &hd->entries[i];
    return nullptr;
}

// n bytes of the value of the tag's entry, which must have the type the tag
// is written with and hold the count given (a string array one string or
// more: the first is read), inside the store.
Value read_value(const Store& s, uint32_t tag, uint32_t type, uint32_t count, uint8_t* out, uint64_t n) {
    const rpm_entry_t* e = find_entry(s.hd, tag);
    if (!e) return Value::absent;
    const bool count_ok = type == RPM_TYPE_STRING_ARRAY ? e->count >= 1 : e->count == count;
    const uint64_t size = s.hd->data_size;
    if (e->type != type || !count_ok || e->offset > size || n > size - e->offset) return Value::damaged;
    if (s.held) {
        std::memcpy(out, s.held + e->offset, n);
        return Value::read;
    }
    if (arc_read_exact(s.f, s.at + e->offset, out, n, s.ctx)) return Value::read;
    // Cut off by the file's end, the entry is damage; a read that failed
    // leaves the check unmade.
    return host_read_failed(s.ctx) ? Value::unread : Value::damaged;
}

// A digest of `size` bytes written as hex digits and a NUL.
Value read_hex_digest(const Store& s, uint32_t tag, uint32_t type, uint8_t* digest, uint64_t size) {
    uint8_t text[2 * kSha256Size + 1];
    const uint64_t digits = 2 * size;
    const Value v = read_value(s, tag, type, 1, text, digits + 1);
    if (v != Value::read) return v;
    if (text[digits] != 0) return Value::damaged;
    for (uint64_t i = 0; i < size; ++i) {
        const int hi = hex_digit_value(text[2 * i]), lo = hex_digit_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return Value::damaged;
        digest[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return Value::read;
}

// A big-endian number of the type's 4 or 8 bytes.
Value read_number(const Store& s, uint32_t tag, uint32_t type, uint64_t* v) {
    const uint64_t bytes = type == RPM_TYPE_INT64 ? 8 : 4;
    uint8_t b[8];
    const Value got = read_value(s, tag, type, 1, b, bytes);
    if (got != Value::read) return got;
    ByteCursor c(b, bytes);
    *v = bytes == 8 ? c.u64be() : c.u32be();
    return Value::read;
}

// Records a check's entry: whether the check is there, damage, and a read
// that failed.
uint8_t take(Value v, rpm_checks_t* c) {
    c->damaged |= v == Value::damaged;
    c->unread |= v == Value::unread;
    return v == Value::read;
}

// Every update covers less than 4 GiB; the chunks here are far smaller.
uint32_t piece(uint64_t n) { return static_cast<uint32_t>(n); }

}  // namespace

void rpm_signature_checks(const rpm_header_t* sig, rpm_checks_t* c) {
    const Store s{sig, sig->store, nullptr, 0, nullptr};
    // The size in 64 bits where a package has it, else in 32.
    uint64_t size = 0;
    Value v = read_number(s, RPM_SIGTAG_LONGSIZE, RPM_TYPE_INT64, &size);
    if (v == Value::absent) v = read_number(s, RPM_SIGTAG_SIZE, RPM_TYPE_INT32, &size);
    if (take(v, c)) c->signed_size = size;
    c->has_header_sha256 = take(read_hex_digest(s, RPM_SIGTAG_SHA256, RPM_TYPE_STRING, c->header_sha256, kSha256Size), c);
    c->has_header_sha1 = take(read_hex_digest(s, RPM_SIGTAG_SHA1, RPM_TYPE_STRING, c->header_sha1, kSha1Size), c);
    c->has_md5 = take(read_value(s, RPM_SIGTAG_MD5, RPM_TYPE_BIN, kMd5Size, c->md5, kMd5Size), c);
}

void rpm_payload_check(host_file_t* f, const rpm_header_t* main, uint64_t store_at, rpm_checks_t* c,
                       host_ctx_t* ctx) {
    const Store s{main, nullptr, f, store_at, ctx};
    uint64_t algo = 0;
    // A digest of another algorithm is not verified (docs/formats.md).
    if (!take(read_number(s, RPM_TAG_PAYLOADDIGESTALGO, RPM_TYPE_INT32, &algo), c) || algo != RPM_DIGEST_SHA256)
        return;
    c->has_payload_sha256 =
        take(read_hex_digest(s, RPM_TAG_PAYLOADDIGEST, RPM_TYPE_STRING_ARRAY, c->payload_sha256, kSha256Size), c);
}

int rpm_check_header(host_file_t* f, uint64_t from, uint64_t to, rpm_checks_t* c, host_ctx_t* ctx) {
    if (!c->has_header_sha256 && !c->has_header_sha1 && !c->has_md5) return ARCERR_OK;
    if (to < from || to > static_cast<uint64_t>(INT64_MAX)) return ARCERR_READ;
    HostBuf buf(ctx);
    if (!buf.alloc(kChunk)) return ARCERR_NO_MEMORY;
    sha256_ctx_t s256;
    sha1_ctx_t s1;
    sha256_init(&s256);
    sha1_init(&s1);
    md5_init(&c->md5_header);
    for (uint64_t at = from; at < to;) {
        const uint64_t want = to - at < kChunk ? to - at : kChunk;
        if (!arc_read_exact(f, at, buf.data(), want, ctx)) return ARCERR_READ;
        // Only the digests the package stores are worked out.
        if (c->has_header_sha256) sha256_update(&s256, buf.data(), piece(want));
        if (c->has_header_sha1) sha1_update(&s1, buf.data(), piece(want));
        if (c->has_md5) md5_update(&c->md5_header, buf.data(), piece(want));
        at += want;
    }
    uint8_t got256[kSha256Size], got1[kSha1Size];
    sha256_final(got256, &s256);
    sha1_final(got1, &s1);
    if ((c->has_header_sha256 && std::memcmp(got256, c->header_sha256, kSha256Size) != 0) ||
        (c->has_header_sha1 && std::memcmp(got1, c->header_sha1, kSha1Size) != 0))
        return ARCERR_HEADER_CRC;
    // The MD5 covers the payload too: it tells the payload's damage only
    // behind a main header that is not known to be damaged.
    c->md5_ready = c->has_md5;
    return ARCERR_OK;
}

int rpm_copy_payload(host_file_t* out, host_file_t* f, uint64_t at, uint64_t n, const rpm_checks_t* c,
                     host_ctx_t* ctx) {
    if (n == 0 && !c->has_payload_sha256 && !c->md5_ready) return ARCERR_OK;
    if (at > static_cast<uint64_t>(INT64_MAX) || n > static_cast<uint64_t>(INT64_MAX) - at) return ARCERR_READ;
    HostBuf buf(ctx);
    if (!buf.alloc(n < kChunk ? (n ? n : 1) : kChunk)) return ARCERR_NO_MEMORY;
    sha256_ctx_t s;
    sha256_init(&s);
    md5_ctx_t m = c->md5_header;
    for (uint64_t left = n; left > 0;) {
        const uint64_t want = left < kChunk ? left : kChunk;
        const uint64_t got = arc_read_on(f, &at, buf.data(), want, ctx);
        if (int rc = arc_write_steps(out, buf.data(), got, kCopyChargeStep, &ctx->progress, ctx)) return rc;
        // The file ends before the payload its signature sizes: the bytes it
        // had are written, and the member is short.
        if (got < want) return ARCERR_UNEXPECTED_EOF;
        if (c->has_payload_sha256) sha256_update(&s, buf.data(), piece(got));
        if (c->md5_ready) md5_update(&m, buf.data(), piece(got));
        left -= got;
    }
    // A digest that could not be read checks nothing: the bytes are not told whole.
    if (c->unread) return ARCERR_READ;
    uint8_t got256[kSha256Size], got_md5[kMd5Size];
    sha256_final(got256, &s);
    md5_final(got_md5, &m);
    if ((c->has_payload_sha256 && std::memcmp(got256, c->payload_sha256, kSha256Size) != 0) ||
        (c->md5_ready && std::memcmp(got_md5, c->md5, kMd5Size) != 0))
        return ARCERR_FILE_CRC;
    return ARCERR_OK;
}
