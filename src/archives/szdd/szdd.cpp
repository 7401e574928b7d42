// SZDD file layout:
//
//   0  8  magic "SZDD" 88 F0 27 33
//   8  1  compression mode ('A'; not used)
//   9  1  the name's last character, 0 when not recorded
//   10 4  unpacked size (u32)
//   14    LZSS data (see codecs/szdd_lzss.h) to the end of the file
#include "archives/szdd/szdd.h"

#include <cstring>

#include "codecs/szdd_lzss.h"
#include "core/input.h"
#include "core/output.h"
#include "archives/szdd/szdd_probe.h"
#include "core/progress.h"
#include "core/pump_errors.h"
#include "util/host_mem.h"
#include "util/le.h"
#include "util/names.h"
#include "core/paths.h"

namespace {

constexpr uint64_t kHeader = 14;

// All eight magic bytes: what the reader takes as SZDD.
bool whole_magic(const uint8_t* p) { return std::memcmp(p, szdd_magic, SZDD_MAGIC_LEN) == 0; }
constexpr uint64_t kInput = 8192;

// The header's fields: magic, the name's last character, the unpacked size.
struct szdd_header_t {
    uint8_t magic[SZDD_MAGIC_LEN];
    uint8_t last_char;
    uint32_t size;
};

// The header at the file's start; false when it is short or not SZDD.
bool read_header(arc_handle_t* h, szdd_header_t* hd) {
    InputView in(h->file, &h->ctx);
    ByteCursor c = in.at(0, kHeader);
    c.bytes(hd->magic, sizeof hd->magic);
    c.skip(1);  // compression mode
    hd->last_char = static_cast<uint8_t>(c.u8());
    hd->size = c.u32le();
    return c.ok() && whole_magic(hd->magic);
}

struct Out {
    host_file_t* file;
    host_ctx_t* ctx;
    int failed;  // arc_write_charged's code when it refused
};

int write_out(void* user, const uint8_t* p, uint64_t n) {
    auto* o = static_cast<Out*>(user);
    o->failed = arc_write_charged(o->file, p, n, &o->ctx->progress, 0, o->ctx);
    return o->failed;
}

// The decoder's answer (Ok, or OutputFailed) as the module's code: a
// refused output kept why.
[[nodiscard]] int pump_code(PumpStatus s, const Out& o) {
    return arc_pump_error(s, {{PumpStatus::OutputFailed, o.failed}});
}

}  // namespace

const uint8_t szdd_magic[SZDD_MAGIC_LEN] = {'S', 'Z', 'D', 'D', 0x88, 0xF0, 0x27, 0x33};

int szdd_signature_at(const uint8_t* p, uint64_t rem) {
    return rem >= SZDD_SIGNATURE_LEN && std::memcmp(p, szdd_magic, SZDD_SIGNATURE_LEN) == 0;
}

ProbeAnswer szdd_probe_at(const uint8_t* p, uint64_t rem) {
    return probe_bytes(p, rem, 0, szdd_magic, SZDD_SIGNATURE_LEN);
}

int szdd_next_entry(arc_handle_t* h, arc_member_t* m, int first) {
    m->crc = 0;
    m->flags = 0;
    m->size = m->packed = 0;
    m->name[0] = 0;
    m->kind = ARCKIND_FILE;
    // One member: the listing's first call gives it, every later one ends.
    if (!first && !arc_listing_at_start(h)) return 0;
    szdd_header_t hd;
    // The detector took the file by its first four bytes: a header cut short
    // or with the rest of its magic wrong is a damaged file, not an empty one.
    if (!read_header(h, &hd)) {
        h->status->last_error = ARCERR_BAD_HEADER;
        return 0;
    }

    const char* base = path_basename(h->status->name);
    if (base && *base) {
        uint64_t len = std::strlen(base);
        const bool cut = base[len - 1] == '_';
        if (cut) --len;
        if (len > ARC_NAME_MAX - 1) len = ARC_NAME_MAX - 1;
        std::memcpy(m->name, base, len);
        if (cut && hd.last_char && len < ARC_NAME_MAX - 1) m->name[len++] = static_cast<char>(hd.last_char);
        m->name[len] = 0;
        len = name_make_safe(reinterpret_cast<uint8_t*>(m->name), len);
        m->converted = {m->name, static_cast<uint32_t>(len), "US-ASCII"};
    }
    m->packed = h->size;
    m->size = hd.size;
    h->status->last_error = ARCERR_OK;
    return 1;
}

int szdd_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    host_ctx_t* ctx = &h->ctx;
    uint8_t hd[kHeader];
    if (!arc_read_exact(h->file, 0, hd, kHeader, ctx)) return ARCERR_READ;
    if (!whole_magic(hd)) return ARCERR_BAD_FORMAT;
    HostBuf in(ctx);
    auto* d = static_cast<szdd_lzss_t*>(host_malloc(sizeof(szdd_lzss_t), ctx));
    if (!d || !in.alloc(kInput)) {
        host_free(d, ctx);
        return ARCERR_NO_MEMORY;
    }
    szdd_lzss_reset(d, m->size);
    Out o{out, ctx, ARCERR_OK};
    int rc = ARCERR_OK;
    uint64_t at = kHeader;
    while (!szdd_lzss_done(d)) {
        const uint64_t got = arc_read_on(h->file, &at, in.data(), kInput, ctx);
        if (!got) break;
        rc = pump_code(szdd_lzss_feed(d, in.data(), got, write_out, &o), o);
        if (rc) break;
    }
    if (!rc) rc = pump_code(szdd_lzss_finish(d, write_out, &o), o);
    // Compressed data that ends before the member is complete: what decoded
    // is kept, and the member is short.
    if (!rc && !szdd_lzss_done(d)) rc = ARCERR_UNEXPECTED_EOF;
    host_free(d, ctx);
    return rc;
}

const arc_format_t arc_format_szdd = {
    .next_entry = szdd_next_entry,
    .extract = szdd_extract,
};
