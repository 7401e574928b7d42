// Self-extractors and installers inside a program file: markers in the DOS
// header, archives in the data behind the image (the overlay), and carriers
// in the image's resources and sections.
#include <cstring>

#include "core/content_tests.h"
#include "core/probes.h"
#include "installers/inno/inno_loader_ref.h"
#include "util/byte_view.h"
#include "util/crc.h"
#include "util/file_search.h"
#include "util/host_mem.h"
#include "util/pe_image.h"

namespace {

bool starts(const uint8_t* p, const char* magic, size_t n) { return std::memcmp(p, magic, n) == 0; }

struct Program {
    host_file_t* f;
    host_ctx_t* ctx;
    const arc_type_filter_t* filter;
    const uint8_t* head60;
    int64_t size;

    bool on(uint32_t type) const { return arc_filter_allows(filter, type); }
    // Reads exactly n bytes at an offset.
    bool read_at(int64_t at, void* buf, uint64_t n) const {
        return at >= 0 && arc_read_exact(f, at, buf, n, ctx);
    }
};

// An image that could not be parsed: archive signatures among its first bytes.
int head_scan(const Program& pg) {
    const uint8_t* h = pg.head60;
    for (int k = 0; k <= 24; ++k) {
        const uint8_t* p = h + k;
        if (pg.on(ARCTYPE_ZIP_SFX) && zip_mark_at(p, 4) == 1) return ARCTYPE_ZIP_SFX;
        if (pg.on(ARCTYPE_RAR_SFX) && rar_marker_at(p, 8))
            return ARCTYPE_RAR_SFX;
        if (pg.on(ARCTYPE_CAB_SFX) && cab_signature_at(p, 4)) return ARCTYPE_CAB_SFX;
        if (pg.on(ARCTYPE_ARJ_SFX) && arj_header_mark_at(p, 2)) return ARCTYPE_ARJ_SFX;
    }
    return 0;
}

bool zip_overlay_marker(const Program& pg, int64_t overlay) {
    uint8_t b[8];
    return pg.read_at(overlay, b, 8) && zip_mark_at(b + 4, 4) != 0;
}

// An ARJ main header anywhere in the first 128 KiB: 60 EA, a header size of
// 1 to 2,600, and a nonzero CRC-32 of the header that matches.
bool arj_header_in_head(const Program& pg) {
    constexpr uint64_t kSpan = 128 * 1024;
    constexpr uint32_t kMaxHeader = ARJ_MAX_HEADER;
    HostBuf buf(pg.ctx);
    if (!buf.alloc(kSpan, true)) return false;  // no memory: the test is skipped
    uint8_t* b = buf.data();
    uint64_t got = arc_read_at(pg.f, 0, b, kSpan, pg.ctx);
    uint8_t header[kMaxHeader];
    for (uint64_t i = 0; i + 2 < got; ++i) {
        if (!arj_header_mark_at(b + i, got - i)) continue;
        const uint8_t* body;
        uint32_t h, stored;
        if (i + 4 <= got && i + 4 + arj_header_size_at(b + i, got - i) + 4 <= got) {
            // The whole header and its CRC are in the buffer already.
            h = arj_header_size_at(b + i, got - i);
            body = b + i + 4;
            stored = h ? ByteCursor(body + h, 4).u32le() : 0;
        } else {
            // A header the end of the file cuts is no header.
            uint8_t field[4];
            if (!pg.read_at(static_cast<int64_t>(i), field, 4)) continue;
            h = arj_header_size_at(field, 4);
            if (h < 1 || h > kMaxHeader) continue;
            if (!pg.read_at(static_cast<int64_t>(i + 4), header, h)) return false;
            if (!pg.read_at(static_cast<int64_t>(i + 4 + h), field, 4)) continue;
            body = header;
            stored = ByteCursor(field, 4).u32le();
        }
        if (h < 1 || h > kMaxHeader) continue;
        if (stored != 0 && stored == ~crc32_update(0xFFFFFFFFu, body, h)) return true;
    }
    return false;
}

bool ace_sfx(const Program& pg, int64_t overlay) {
    uint8_t b[8], mark[7];
    if (pg.read_at(overlay, b, 8) && ace_sfx_record_at(b, 8) &&
        pg.read_at(overlay + 7 + ace_sfx_archive_start(b, 8), mark, 7) &&
        (ace_signature_at(mark, 7) || ace_sfx_signature_at(mark, 7)))
        return true;
    return pg.read_at(overlay + 7, mark, 7) && ace_signature_at(mark, 7);
}

bool inno_setup_data(const Program& pg, const pe_info_t* pe, int64_t overlay) {
    uint8_t b[24];
    if (!pg.read_at(overlay, b, sizeof b)) return false;
    if (!starts(b, "zlb\x1A", 4) && !inno_setup_data_at(b, sizeof b)) return false;
    return inno_detect(pg.f, pe, pg.ctx) == 1;
}

const pe_section_t* find_section(const pe_info_t* pe, bool (*match)(const pe_section_t&)) {
    for (uint32_t i = 0; i < pe->section_count && pe->sections; ++i)
        if (match(pe->sections[i])) return &pe->sections[i];
    return nullptr;
}

// A ZIP archive whose directory ends the file, behind the image and its
// resources; or the stubs of known self-extractor builds.
bool zip_sfx_by_directory(const Program& pg, const pe_info_t* pe, int64_t overlay) {
    int64_t start = overlay;
    const pe_section_t* rsrc =
        find_section(pe, [](const pe_section_t& s) { return std::memcmp(s.name, ".rsrc", 5) == 0; });
    if (rsrc && static_cast<int64_t>(pe_section_raw_end(*rsrc)) > start)
        start = static_cast<int64_t>(pe_section_raw_end(*rsrc));
    if (zip_find_eocd(pg.f, 1, nullptr, nullptr, nullptr, nullptr, pg.size, start, pg.ctx) == 1) return true;
    uint8_t b[1024];
    uint64_t m = arc_read_at(pg.f, start, b, sizeof b, pg.ctx);
    static const int64_t kStubEnds[] = {0xB600, 0xB800, 0xD400, 0x15C00, 0x16000, 0x17600, 0x1C000, 0x20E00, 0x25000};
    bool known_stub = false;
    for (int64_t e : kStubEnds) known_stub = known_stub || e == start;
    if (known_stub && m > 4 && starts(b, "[FP]", 4)) {
        for (uint64_t off = 0; off + 4 <= m; ++off)
            if (zip_local_signature_at(b + off, m - off)) return true;
        return false;
    }
    if (!zip_local_signature_at(b, m)) return false;
    const pe_section_t* rdata = find_section(pe, [](const pe_section_t& s) {
        return s.raw_size > 4096 && std::memcmp(s.name, ".rdata\0\0", 8) == 0;
    });
    if (!rdata) return false;
    return file_search_from(pg.f, rdata->raw_offset, "*messages***", 12, 4096, pg.ctx) > 0;
}

bool setup_factory_marker(const Program& pg, int64_t overlay) {
    uint8_t b[16];
    return pg.read_at(overlay, b, sizeof b) &&
           starts(b, "\xE0\xE0\xE1\xE1\xE2\xE2\xE3\xE3\xE4\xE4\xE5\xE5\xE6\xE6\xE7\xE7", 16);
}

// The tests on a parsed image, in their fixed order; O is its overlay offset.
int image_tests(const Program& pg, const pe_info_t* pe) {
    const int64_t o = pe->overlay;
    if (pg.on(ARCTYPE_7Z_SFX) && sevenz_detect(pg.f, o, pg.size, nullptr, pg.ctx) == 1) return ARCTYPE_7Z_SFX;
    if (pg.on(ARCTYPE_NSIS) && nsis_detect(pg.f, o, pg.size, pg.ctx) == 1) return ARCTYPE_NSIS;
    if (pg.on(ARCTYPE_ZIP_SFX) && zip_overlay_marker(pg, o)) return ARCTYPE_ZIP_SFX;
    if (pg.on(ARCTYPE_RAR_SFX) && rar_find_sfx_marker(pg.f, o, pg.size - o, pg.ctx) >= 0) return ARCTYPE_RAR_SFX;
    if (pg.on(ARCTYPE_CAB_SFX)) {
        bool scan = starts(pg.head60 + 28, "PA", 2) && starts(pg.head60 + 32, "SFXC", 4);
        int64_t at = o;
        if (cab_find_signature(pg.f, pe, &at, scan ? 1 : 0, pg.ctx) == 1) return ARCTYPE_CAB_SFX;
    }
    if (pg.on(ARCTYPE_ARJ_SFX) && arj_header_in_head(pg)) return ARCTYPE_ARJ_SFX;
    if (pg.on(ARCTYPE_ACE_SFX) && ace_sfx(pg, o)) return ARCTYPE_ACE_SFX;
    if (pg.on(ARCTYPE_INNO) && inno_setup_data(pg, pe, o)) return ARCTYPE_INNO;
    if (pg.on(ARCTYPE_AUTOIT) && au3_detect(pg.f, pe, pg.ctx) == 1) return ARCTYPE_AUTOIT;
    if (pg.on(ARCTYPE_AUTOHOTKEY) && au3_detect_ahk(pg.f, pe, pg.ctx) == 1) return ARCTYPE_AUTOHOTKEY;
    if (pg.on(ARCTYPE_ZIP_SFX) && zip_sfx_by_directory(pg, pe, o)) return ARCTYPE_ZIP_SFX;
    if (pg.on(ARCTYPE_SMART_INSTALL) && sim_detect(pg.f, pe, pg.ctx) == 1) return ARCTYPE_SMART_INSTALL;
    if (pg.on(ARCTYPE_SETUP_FACTORY) && setup_factory_marker(pg, o)) return ARCTYPE_SETUP_FACTORY;
    return 0;
}

// The inner type a resource walker reports, as a carrier type the filter allows.
bool resource_type_allowed(const Program& pg, int inner) {
    switch (inner) {
        case ARCTYPE_ZIP_SFX: return pg.on(ARCTYPE_ZIP_SFX);
        case ARCTYPE_MSCOMPRESS: return pg.on(ARCTYPE_MSCOMPRESS);
        case ARCTYPE_CAB_SFX: return pg.on(ARCTYPE_CAB_SFX);
        case ARCTYPE_RAR_SFX: return pg.on(ARCTYPE_RAR_SFX);
        case ARCTYPE_7Z_SFX: return pg.on(ARCTYPE_7Z_SFX);
        case ARCTYPE_AUTOIT: return pg.on(ARCTYPE_AUTOIT);
        default: return false;
    }
}

int carrier_tests(const Program& pg, pe_info_t* pe) {
    if (pg.on(ARCTYPE_PE_RESOURCE)) {
        peres_walker_t* walker = nullptr;
        if (peres_open(&walker, pe, pg.f, pg.size, pg.ctx) == 0 && walker) {
            int inner = peres_next_entry(walker, nullptr, 1, pg.f, pg.ctx);
            peres_close(walker, pg.ctx);
            if (resource_type_allowed(pg, inner)) return ARCTYPE_PE_RESOURCE;
        }
    }
    if (pg.on(ARCTYPE_PE_SECTION) && wzsfx_detect(pe, pg.f, pg.ctx) == 1) return ARCTYPE_PE_SECTION;
    return 0;
}

}  // namespace

int content_program_tests(host_file_t* f, const uint8_t* h, uint64_t r, int64_t size,
                          const arc_type_filter_t* filter, host_ctx_t* ctx) {
    Program pg{f, ctx, filter, h, size};
    bool lha_stub = starts(h + 37, "LHA's", 5) || starts(h + 36, "LHA's", 5) || starts(h + 6, "LHarc", 5);
    if (pg.on(ARCTYPE_LZH_SFX) && lha_stub) return ARCTYPE_LZH_SFX;
    inno_loader_ref_t ref;
    if (pg.on(ARCTYPE_INNO) && r == 60 && inno_loader_ref_parse(h + INNO_LOADER_REF_AT, r - INNO_LOADER_REF_AT, &ref) &&
        inno_loader_ref_sound(ref))
        return ARCTYPE_INNO;
    if (pg.on(ARCTYPE_PYTHON_INSTALLER) && pyi_detect(f, size, ctx, nullptr) != 0) return ARCTYPE_PYTHON_INSTALLER;

    pe_info_t* pe = nullptr;
    int type = 0;
    if (pe_parse(&pe, f, size, ctx) != 0) {
        pe_free(pe, ctx);
        pe = nullptr;
        type = head_scan(pg);
        if (!type && pg.on(ARCTYPE_ZIP_SFX) &&
            zip_find_eocd(f, 1, nullptr, nullptr, nullptr, nullptr, size, 0, ctx) == 1)
            type = ARCTYPE_ZIP_SFX;
        return type;
    }
    type = image_tests(pg, pe);
    if (!type) type = carrier_tests(pg, pe);
    pe_free(pe, ctx);
    return type;
}
