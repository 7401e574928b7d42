// Finding a cabinet in a file and walking its CFFILE records.
#include <cstring>

#include "abi.h"
#include "core/probes.h"
#include "core/input.h"
#include "packages/cab/cab.h"
#include "util/byte_view.h"
#include "util/names.h"
#include "util/pe_image.h"

const uint8_t cab_signature[4] = {'M', 'S', 'C', 'F'};

int cab_signature_at(const uint8_t* p, uint64_t rem) {
    return rem >= sizeof cab_signature && std::memcmp(p, cab_signature, sizeof cab_signature) == 0;
}

namespace {

bool is_mscf(const uint8_t* p) { return cab_signature_at(p, 4); }

// Reads exactly n bytes at off.
bool read_at(host_file_t* f, int64_t off, void* buf, uint64_t n, host_ctx_t* ctx) {
    return arc_read_at(f, off, buf, n, ctx) == n;
}

// Reads the NUL-terminated name at `at` into name (at most ARC_NAME_MAX - 1
// bytes kept, NUL-terminated). However long the name is, the answer is the
// offset just behind its NUL (or the end of the file), where the next record
// starts.
int64_t read_name(host_file_t* f, int64_t at, char* name, host_ctx_t* ctx) {
    uint8_t chunk[256];
    uint64_t kept = 0;
    for (;;) {
        uint64_t got = arc_read_at(f, at, chunk, sizeof chunk, ctx);
        if (got == 0 || got > sizeof chunk) break;
        const void* nul = std::memchr(chunk, 0, got);
        uint64_t len = nul ? static_cast<uint64_t>(static_cast<const uint8_t*>(nul) - chunk) : got;
        uint64_t take = len < ARC_NAME_MAX - 1 - kept ? len : ARC_NAME_MAX - 1 - kept;
        std::memcpy(name + kept, chunk, take);
        kept += take;
        if (nul) {
            at += static_cast<int64_t>(len) + 1;
            break;
        }
        at += static_cast<int64_t>(got);
        if (got < sizeof chunk) break;
    }
    name[kept] = 0;
    return at;
}

}  // namespace

int cab_find_signature(host_file_t* f, const pe_info_t*, int64_t* offset, int allow_scan, host_ctx_t* ctx) {
    if (!f || !offset || !ctx) return 0;
    uint8_t buf[4096] = {};
    uint64_t n = arc_read_at(f, *offset, buf, sizeof buf, ctx);
    if (n < 4 || n > sizeof buf) return 0;
    if (is_mscf(buf)) return 1;
    // A self-extractor may put a length before its cabinet.
    ByteCursor c(buf, n);
    const uint64_t behind = uint64_t(c.u32le()) + 4;
    uint8_t sig[4] = {};
    if (behind + 4 <= n) {
        c.seek(behind);
        c.bytes(sig, 4);
    } else if (arc_read_at(f, *offset + static_cast<int64_t>(behind), sig, 4, ctx) != 4) {
        std::memset(sig, 0, 4);
    }
    if (is_mscf(sig)) {
        *offset += static_cast<int64_t>(behind);
        return 1;
    }
    if (allow_scan == 1 && n >= 8) {
        for (uint64_t p = 4; p <= n - 4; ++p) {
            if (buf[p] == 'M' && is_mscf(buf + p)) {
                *offset += static_cast<int64_t>(p);
                return 1;
            }
        }
    }
    return 0;
}

int cab_locate(host_file_t* f, int64_t size, host_ctx_t* ctx, int64_t* start, uint8_t* header) {
    uint8_t head[CAB_HEADER_SIZE];
    if (!read_at(f, 0, head, sizeof head, ctx)) return 0;
    int64_t off = 0;
    if (!is_mscf(head)) {
        // A self-extractor: the cabinet lies behind the program image, or
        // right behind a short stub.
        off = pe_overlay_offset(f, size, ctx);
        if (off <= 0) {
            off = 0;
            for (int64_t p = 1; p <= 24; ++p)
                if (is_mscf(head + p)) {
                    off = p;
                    break;
                }
            if (off == 0) return 0;
        }
        if (!cab_find_signature(f, nullptr, &off, 1, ctx)) return 0;
        if (!read_at(f, off, head, sizeof head, ctx) || !is_mscf(head)) return 0;
    }
    *start = off;
    if (header) std::memcpy(header, head, sizeof head);
    return 1;
}

// The status record carries the walk between calls: counter = files still to
// read, word[0] = the header's folder count, word[1] = the offset of the next
// CFFILE record (a cabinet that lists is below 4 GiB).
int cab_next_entry(arc_handle_t* h, arc_member_t* m, int first) {
    if (!h || !h->status || !m) return 0;
    host_file_t* f = h->file;
    host_ctx_t* ctx = &h->ctx;
    arc_status_t* st = h->status;
    if (!f) {
        st->last_error = ARCERR_BAD_HANDLE;
        return 0;
    }
    m->name[0] = 0;
    m->size = m->packed = m->crc = 0;
    m->kind = ARCKIND_FILE;
    m->flags = ARCFLAG_CACHE;  // the extractor walks the cached list

    if (first || arc_listing_at_start(h)) {
        st->last_error = 0;
        st->counter = 0;
        int64_t start = 0;
        uint8_t head[CAB_HEADER_SIZE];
        if (!cab_locate(f, h->file_size, ctx, &start, head)) return 0;
        ByteCursor c(head, sizeof head);
        c.skip(16);
        const uint32_t files_offset = c.u32le();
        c.skip(6);
        const uint32_t folders = c.u16le();
        const uint32_t files = c.u16le();
        if (files == 0 || files_offset < 37) return 0;
        const int64_t size = h->file_size;
        if (size < 0 || size > int64_t(0xFFFFFFFF)) return 0;
        if (start + int64_t(files_offset) > size) return 0;
        st->counter = files;
        st->word[0] = folders;
        st->word[1] = static_cast<uint32_t>(start + files_offset);
    }

    for (;;) {
        const int64_t at = st->word[1];
        uint8_t rec[CAB_FILE_SIZE];
        if (!read_at(f, at, rec, sizeof rec, ctx)) return 0;
        if (st->counter == 0) return 0;
        --st->counter;
        const int64_t next = read_name(f, at + CAB_FILE_SIZE, m->name, ctx);
        st->word[1] = next > int64_t(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(next);
        ByteCursor c(rec, sizeof rec);
        const uint32_t size = c.u32le();
        c.skip(4);  // the offset in the folder
        const uint32_t folder = c.u16le();
        // Files of folders the header does not have are left out (index equal
        // to the count still lists, continued files too).
        if (folder < 0xFFFD && folder > st->word[0]) continue;
        uint64_t len = std::strlen(m->name);
        len = name_make_safe(reinterpret_cast<uint8_t*>(m->name), len);
        m->name[len] = 0;
        m->size = size;
        m->offset = static_cast<uint64_t>(at);
        return 1;
    }
}
