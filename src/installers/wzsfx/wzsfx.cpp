// ZIP archives kept in a program section named "_winzip_".
//
// Some self-extractors carry their archive in a section of their own inside
// the image rather than behind it. A section counts when its name is
// "_winzip_" (any case, all eight bytes), it holds at least 64 bytes, its raw
// data ends inside the image (not past the overlay offset), and a ZIP local
// header ("PK" 03 04) starts within its first 256 KiB. Each such section is
// a member, copied out raw for the host to open as a ZIP file.
#include <cstring>

#include "core/handle.h"
#include "core/input.h"
#include "core/output.h"
#include "archives/zip/zip_probe.h"
#include "installers/wzsfx/wzsfx.h"
#include "installers/wzsfx/wzsfx_probe.h"
#include "abi.h"
#include "util/pe_image.h"

struct wzsfx_iter_t {
    pe_info_t* pe;
    uint32_t next;  // index of the next section to examine
};

namespace {

constexpr uint64_t kWindow = 1024;
// Each window after the first keeps the last three bytes of the one before,
// so a local header cut by the boundary is still seen whole.
constexpr uint64_t kCarry = 3;

bool name_is_winzip(const char* name) {
    for (uint32_t i = 0; i < WZSFX_NAME_LEN; ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
        if (c != wzsfx_section_name[i]) return false;
    }
    return true;
}

}  // namespace

const char wzsfx_section_name[WZSFX_NAME_LEN] = {'_', 'w', 'i', 'n', 'z', 'i', 'p', '_'};

int wzsfx_section_has_zip(const pe_section_t* s, const pe_info_t* pe, host_file_t* f, host_ctx_t* ctx) {
    // The end is summed in 64 bits: a 32-bit sum could wrap below the overlay.
    if (s->raw_size < WZSFX_MIN_SECTION || pe_section_raw_end(*s) > pe->overlay)
        return 0;
    if (!name_is_winzip(s->name)) return 0;
    uint64_t at = s->raw_offset;
    uint8_t win[kWindow];
    uint64_t left = s->raw_size < WZSFX_SEARCH_SPAN ? s->raw_size : WZSFX_SEARCH_SPAN;
    uint64_t have = 0;
    bool first = true;
    while (left > 0) {
        if (!first) {
            std::memmove(win, win + have - kCarry, kCarry);
            have = kCarry;
        }
        uint64_t want = first ? kWindow : kWindow - kCarry;
        if (want > left) want = left;
        if (!arc_read_exact(f, at, win + have, want, ctx)) return 0;
        at += want;
        have += want;
        left -= want;
        first = false;
        if (have < 4) return 0;
        for (uint64_t i = 0; i + 4 <= have; ++i)
            if (win[i] == 'P' && zip_local_signature_at(win + i, have - i)) return 1;
    }
    return 0;
}

FileProbeAnswer wzsfx_detect(host_file_t* f, const pe_info_t* pe, host_ctx_t* ctx) {
    if (!pe || !f || !ctx || !pe->sections) return FileProbeAnswer::No;
    for (uint32_t i = 0; i < pe->section_count; ++i)
        if (wzsfx_section_has_zip(&pe->sections[i], pe, f, ctx)) return FileProbeAnswer::Yes;
    return FileProbeAnswer::No;
}

void wzsfx_iter_free(void* iter, host_ctx_t* ctx) {
    if (!iter) return;
    auto* it = static_cast<wzsfx_iter_t*>(iter);
    pe_free(it->pe, ctx);
    host_free(it, ctx);
}

int wzsfx_next_entry(arc_status_t* st, host_file_t* f, uint64_t file_size, bool size_known, arc_member_t* m,
                     host_ctx_t* ctx) {
    // The dispatcher rewinds before the pass: position 0 starts a listing,
    // over the sections of the image parsed afresh (the size goes to the PE
    // reader as the frame told it).
    if (arc_listing_at_start(f, ctx)) {
        wzsfx_iter_free(st->pesect_walker, ctx);
        auto* fresh = static_cast<wzsfx_iter_t*>(host_calloc(1, sizeof(wzsfx_iter_t), ctx));
        if (fresh && pe_parse(&fresh->pe, f, file_size, size_known, ctx) != 0) {
            wzsfx_iter_free(fresh, ctx);
            fresh = nullptr;
        }
        st->pesect_walker = fresh;
    }
    auto* it = static_cast<wzsfx_iter_t*>(st->pesect_walker);
    if (!it) return 0;
    const pe_info_t* pe = it->pe;
    while (pe && pe->sections && it->next < pe->section_count) {
        const pe_section_t& s = pe->sections[it->next++];
        if (!wzsfx_section_has_zip(&s, pe, f, ctx)) continue;
        m->kind = ARCKIND_PE_SECTION | ARCKIND_FILE;
        m->size = m->packed = s.raw_size;
        m->offset = s.raw_offset;
        std::memcpy(m->name, s.name, 8);
        m->name[8] = 0;
        m->converted = {m->name, static_cast<uint32_t>(std::strlen(m->name)), "US-ASCII"};
        return 1;
    }
    wzsfx_iter_free(it, ctx);
    st->pesect_walker = nullptr;
    return 0;
}

int wzsfx_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    // No section runs that far: the bytes are not in the file.
    if (m->size > INT64_MAX) return ARCERR_UNEXPECTED_EOF;
    if (m->size == 0) return ARCERR_OK;
    if (!h->size_known || m->offset >= h->size) return ARCERR_UNEXPECTED_EOF;
    if (!arc_seek_at(h->file, m->offset, &h->ctx)) return ARCERR_UNEXPECTED_EOF;
    return file_copy_range(out, h->file, m->size, &h->ctx.progress, &h->ctx);
}
