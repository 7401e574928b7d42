// Archives carried in a program's resources.
//
// A resource of a type that may hold data (named types, RCDATA, the unused
// ids 13, 15 and 18, and application types from 25 on) whose first 24 bytes
// begin a cabinet, ZIP, RAR, SZDD, 7-Zip or compiled AutoIt file is a member
// of its own, copied out raw for the host to open. After the resources, the
// slack of the resource section behind the last resource (at most 2 KiB of
// it) is searched once for the same signatures: some builders append the
// payload there without a directory entry. A piece of the tree the walk had
// to pass over is told once the walker is exhausted (peres_damage).
#include <cstdio>
#include <cstring>

#include "core/handle.h"
#include "core/input.h"
#include "core/output.h"
#include "abi.h"
#include "archives/rar/rar_probe.h"
#include "archives/sevenz/sevenz_probe.h"
#include "archives/szdd/szdd_probe.h"
#include "archives/zip/zip_probe.h"
#include "installers/autoit/au3_probe.h"
#include "installers/peres/peres.h"
#include "installers/peres/peres_probe.h"
#include "packages/cab/cab_probe.h"
#include "util/pe_image.h"
#include "util/pe_resources.h"

struct peres_walker_t {
    pe_res_t* res;
    uint32_t phase;  // 0 while resources are walked, 2 once exhausted
    uint64_t file_size;  // the image's file size; 0 when it was not told
};

namespace {

enum : uint32_t { kWalking = 0, kExhausted = 2 };
constexpr uint64_t kHead = PERES_HEAD;
constexpr uint64_t kSlackScan = PERES_SLACK_SCAN;
// The longest member name: UTF-16LE units and their two-byte terminator fit
// the record's 1,024 bytes.
constexpr uint64_t kMaxNameBytes = ARC_NAME_MAX - 2;

// n: the bytes at p (at least 8).
bool is_rar(const uint8_t* p, uint64_t n) { return rar_marker_at(p, n) != 0; }
// p holds at least 24 bytes.
bool is_autoit(const uint8_t* p) { return au3_probe_at(p, kHead) == ProbeAnswer::Yes; }
bool is_7z(const uint8_t* p, uint64_t n) { return sevenz_signature_at(p, n) != 0; }

// The carried type of the 24 bytes at the start of a resource, or 0.
int carried_type(const uint8_t* p) {
    if (cab_signature_at(p, 4)) return ARCTYPE_CAB_SFX;
    if (zip_local_signature_at(p, kHead)) return ARCTYPE_ZIP_SFX;
    if (is_rar(p, kHead)) return ARCTYPE_RAR_SFX;
    if (szdd_signature_at(p, kHead)) return ARCTYPE_MSCOMPRESS;
    if (is_autoit(p)) return ARCTYPE_AUTOIT;
    if (is_7z(p, kHead)) return ARCTYPE_7Z_SFX;
    return 0;
}

// The carried type at a position of the slack with n bytes behind it: every
// signature is compared only where all its bytes are there.
int slack_type(const uint8_t* p, uint64_t n) {
    if (n < 4) return 0;
    switch (p[0]) {
        case 'P':
            if (zip_local_signature_at(p, n)) return ARCTYPE_ZIP_SFX;
            break;
        case 'M':
            if (cab_signature_at(p, 4)) return ARCTYPE_CAB_SFX;
            break;
        case 'R':
            if (n >= 8 && is_rar(p, n)) return ARCTYPE_RAR_SFX;
            break;
        default:
            if (szdd_signature_at(p, n)) return ARCTYPE_MSCOMPRESS;
            break;
    }
    if (n >= kHead && is_autoit(p)) return ARCTYPE_AUTOIT;
    if (n >= 6 && is_7z(p, n)) return ARCTYPE_7Z_SFX;
    return 0;
}

bool type_may_carry(uint32_t type) { return type == 0 || type == 10 || type == 13 || type == 15 || type == 18 || type >= 25; }

void fill_member(arc_member_t* m, const pe_res_entry_t* e) {
    m->kind = ARCKIND_PE_RESOURCE | ARCKIND_FILE;
    m->size = m->packed = e->size;
    m->offset = e->file_offset;
    if (!e->named) {
        std::snprintf(m->name, sizeof m->name, "id_%u", e->id_or_len);
        return;
    }
    uint64_t n = e->name ? 2 * uint64_t(e->id_or_len) : 0;
    if (n > kMaxNameBytes) n = kMaxNameBytes;
    if (n) std::memcpy(m->name, e->name, n);
    m->name[n] = 0;
    m->name[n + 1] = 0;
    m->converted = {m->name, static_cast<uint32_t>(n), "UTF-16LE"};
}

int tail_scan(peres_walker_t* w, arc_member_t* m, host_file_t* f, host_ctx_t* ctx) {
    w->phase = kExhausted;
    const pe_res_entry_t* last = pe_res_last(w->res);
    const pe_section_t& s = w->res->section;
    if (!last || last->file_offset <= s.raw_offset) return 0;
    const uint64_t start = last->file_offset + last->size;
    const uint64_t end = pe_section_raw_end(s);
    if (start > end || start > INT64_MAX) return 0;
    uint8_t buf[kSlackScan];
    const uint64_t want = end - start < kSlackScan ? end - start : kSlackScan;
    const uint64_t got = want ? arc_read_at(f, start, buf, want, ctx) : 0;
    for (uint64_t i = 0; i < got; ++i) {
        const int type = slack_type(buf + i, got - i);
        if (!type) continue;
        if (m) {
            m->kind = ARCKIND_PE_RESOURCE | ARCKIND_FILE;
            m->offset = start + i;
            m->size = m->packed = end - (start + i);
        }
        return type;
    }
    return 0;
}

}  // namespace

int peres_open(peres_walker_t** out, const pe_info_t* image, host_file_t* f, uint64_t file_size, bool size_known,
               host_ctx_t* ctx) {
    if (out) *out = nullptr;
    if (!out || !f || !ctx) return ARCERR_BAD_HANDLE;  // peres_test passes nulls
    pe_info_t* parsed = nullptr;
    if (!image) {
        const int rc = pe_parse(&parsed, f, file_size, size_known, ctx);
        if (rc != 0) {
            pe_free(parsed, ctx);
            return rc == PE_NO_MEMORY ? ARCERR_NO_MEMORY : ARCERR_BAD_HEADER;
        }
        image = parsed;
    }
    auto* w = static_cast<peres_walker_t*>(host_calloc(1, sizeof(peres_walker_t), ctx));
    int rc = w ? pe_res_open(&w->res, f, image, ctx) : ARCERR_NO_MEMORY;
    if (w) w->file_size = image->file_size;
    pe_free(parsed, ctx);
    if (rc != ARCERR_OK) {
        if (w) host_free(w, ctx);
        return rc;
    }
    *out = w;
    return ARCERR_OK;
}

int peres_next_entry(peres_walker_t* w, arc_member_t* m, int first, host_file_t* f, host_ctx_t* ctx) {
    if (!w || !w->res || !f || !ctx || w->phase != kWalking) return 0;  // peres_test passes nulls
    const pe_res_entry_t* e = nullptr;
    for (int more = first ? pe_res_first(w->res, &e) : pe_res_next(w->res, &e); more;
         more = pe_res_next(w->res, &e)) {
        if (!type_may_carry(e->type) || e->file_offset >= w->file_size) continue;
        uint8_t buf[kHead];
        if (!arc_read_exact(f, e->file_offset, buf, kHead, ctx)) continue;
        const int type = carried_type(buf);
        if (!type) continue;
        if (m) fill_member(m, e);
        return type;
    }
    return tail_scan(w, m, f, ctx);
}

int peres_damage(const peres_walker_t* w) { return w && w->res ? w->res->damage : 0; }

int peres_close(peres_walker_t* w, host_ctx_t* ctx) {
    if (!w || !ctx) return ARCERR_BAD_HANDLE;  // peres_test passes nulls
    pe_res_close(w->res, ctx);
    host_free(w, ctx);
    return ARCERR_OK;
}

FileProbeAnswer peres_detect(host_file_t* f, const pe_info_t* image, host_ctx_t* ctx, int* carried) {
    peres_walker_t* w = nullptr;
    const int rc = peres_open(&w, image, f, image ? image->file_size : 0, image && image->size_known, ctx);
    if (rc == ARCERR_NO_MEMORY) return FileProbeAnswer::CouldNotTell;
    if (rc != ARCERR_OK || !w) return FileProbeAnswer::No;
    *carried = peres_next_entry(w, nullptr, 1, f, ctx);
    peres_close(w, ctx);
    return file_probe_answer(*carried != 0);
}

int peres_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    if (!arc_seek_at(h->file, m->offset, &h->ctx)) return ARCERR_READ;
    return file_copy_range(out, h->file, m->packed, &h->ctx.progress, &h->ctx);
}
