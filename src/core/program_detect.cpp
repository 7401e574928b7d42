// Self-extractors and installers inside a program file: markers in the DOS
// header, archives in the data behind the image (the overlay), and carriers
// in the image's resources and sections; and the archives found behind a
// stub that is no DOS or Windows program. The core holds the order the tests
// run in; each test is its format's (core/format_probes.h).
#include "core/content_tests.h"
#include "core/format_probes.h"
#include "util/pe_image.h"

namespace {

// The bytes of the program's start the content detector read for us.
constexpr uint64_t kHead = CONTENT_PROGRAM_HEAD;

struct Program {
    host_file_t* f;
    host_ctx_t* ctx;
    const arc_type_filter_t* filter;
    const uint8_t* head;  // kHead bytes, zero-filled behind the r read
    uint64_t r;
    uint64_t size;  // the file's, when size_known (the host told it); else 0
    bool size_known;

    bool on(uint32_t type) const { return arc_filter_allows(filter, type); }
};

// A test of the program's first bytes, made before its image is parsed: a
// pure test of those bytes, or a test of the file.
struct HeadRow {
    uint32_t type;
    FileProbeAnswer (*test)(const Program& pg);
};

// A pure test's answer, as the rows take it: the program's first bytes are
// all it is shown.
FileProbeAnswer of_head(ProbeAnswer a) { return file_probe_answer(a == ProbeAnswer::Yes); }

constexpr HeadRow kHeadTests[] = {
    {ARCTYPE_LZH_SFX, [](const Program& pg) { return of_head(lzh_sfx_probe_at(pg.head, kHead)); }},
    {ARCTYPE_INNO, [](const Program& pg) { return of_head(inno_loader_probe_at(pg.head, pg.r)); }},
    {ARCTYPE_PYTHON_INSTALLER, [](const Program& pg) { return pyi_detect(pg.f, pg.size, pg.size_known, pg.ctx); }},
};

// A test of the parsed image, whose overlay starts at o.
struct ImageRow {
    uint32_t type;
    FileProbeAnswer (*test)(const Program& pg, const pe_info_t* pe, uint64_t o);
};

constexpr ImageRow kImageTests[] = {
    {ARCTYPE_7Z_SFX, [](const Program& pg, const pe_info_t*, uint64_t o) {
         return sevenz_sfx_detect(pg.f, o, pg.size, pg.size_known, pg.ctx); }},
    {ARCTYPE_NSIS, [](const Program& pg, const pe_info_t*, uint64_t o) {
         return nsis_detect(pg.f, o, pg.size, pg.size_known, pg.ctx); }},
    {ARCTYPE_ZIP_SFX, [](const Program& pg, const pe_info_t*, uint64_t o) { return zip_sfx_overlay_detect(pg.f, o, pg.ctx); }},
    {ARCTYPE_RAR_SFX, [](const Program& pg, const pe_info_t*, uint64_t o) {
         return rar_sfx_detect(pg.f, o, pg.size, pg.size_known, pg.ctx); }},
    {ARCTYPE_CAB_SFX, [](const Program& pg, const pe_info_t* pe, uint64_t o) {
         return cab_sfx_detect(pg.f, pe, pg.head, kHead, o, pg.ctx); }},
    {ARCTYPE_ARJ_SFX, [](const Program& pg, const pe_info_t*, uint64_t) { return arj_sfx_detect(pg.f, pg.ctx); }},
    {ARCTYPE_ACE_SFX, [](const Program& pg, const pe_info_t*, uint64_t o) { return ace_sfx_detect(pg.f, o, pg.ctx); }},
    {ARCTYPE_INNO, [](const Program& pg, const pe_info_t* pe, uint64_t o) { return inno_setup_detect(pg.f, pe, o, pg.ctx); }},
    {ARCTYPE_AUTOIT, [](const Program& pg, const pe_info_t* pe, uint64_t) { return au3_detect(pg.f, pe, pg.ctx); }},
    {ARCTYPE_AUTOHOTKEY, [](const Program& pg, const pe_info_t* pe, uint64_t) { return au3_ahk_detect(pg.f, pe, pg.ctx); }},
    {ARCTYPE_ZIP_SFX, [](const Program& pg, const pe_info_t* pe, uint64_t o) {
         return zip_sfx_directory_detect(pg.f, pe, o, pg.size, pg.size_known, pg.ctx); }},
    {ARCTYPE_SMART_INSTALL, [](const Program& pg, const pe_info_t* pe, uint64_t) { return sim_detect(pg.f, pe, pg.ctx); }},
    {ARCTYPE_SETUP_FACTORY, [](const Program& pg, const pe_info_t*, uint64_t o) { return sfact_detect(pg.f, o, pg.ctx); }},
};

// An image that could not be parsed: archive signatures among its first
// bytes, the first that fires at the lowest place.
constexpr uint64_t kHeadScanPlaces = 25;

struct HeadScanRow {
    uint32_t type;
    ProbeAnswer (*test)(const uint8_t* p, uint64_t rem);
};

constexpr HeadScanRow kHeadScan[] = {
    {ARCTYPE_ZIP_SFX, zip_mark_probe_at},
    {ARCTYPE_RAR_SFX, rar_probe_at},
    {ARCTYPE_CAB_SFX, cab_probe_at},
    {ARCTYPE_ARJ_SFX, arj_mark_probe_at},
};

int head_scan(const Program& pg) {
    for (uint64_t k = 0; k < kHeadScanPlaces; ++k)
        for (const HeadScanRow& row : kHeadScan)
            if (pg.on(row.type) && row.test(pg.head + k, kHead - k) == ProbeAnswer::Yes)
                return static_cast<int>(row.type);
    return 0;
}

// A row's type when its test said yes, -1 when it could not tell, else 0.
int answer_of(FileProbeAnswer a, uint32_t type) {
    return a == FileProbeAnswer::Yes ? static_cast<int>(type) : a == FileProbeAnswer::CouldNotTell ? -1 : 0;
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

// The carriers: an archive in the resources, as a type the filter allows, or
// in a "_winzip_" section.
int carrier_tests(const Program& pg, pe_info_t* pe) {
    if (pg.on(ARCTYPE_PE_RESOURCE)) {
        int carried = 0;
        const FileProbeAnswer a = peres_detect(pg.f, pe, pg.ctx, &carried);
        if (a == FileProbeAnswer::CouldNotTell) return -1;
        if (a == FileProbeAnswer::Yes && resource_type_allowed(pg, carried)) return ARCTYPE_PE_RESOURCE;
    }
    return pg.on(ARCTYPE_PE_SECTION) ? answer_of(wzsfx_detect(pg.f, pe, pg.ctx), ARCTYPE_PE_SECTION) : 0;
}

// Archives found behind a stub of any kind: their search starts at the
// file's start and does not need the stub to be a program it can parse.
struct StubRow {
    uint32_t type;
    FileProbeAnswer (*test)(host_file_t* f, host_ctx_t* ctx);
};

constexpr StubRow kStubTests[] = {
    {ARCTYPE_ARJ_SFX, arj_sfx_detect},
};

}  // namespace

int content_stub_tests(host_file_t* f, const arc_type_filter_t* filter, host_ctx_t* ctx) {
    for (const StubRow& row : kStubTests)
        if (arc_filter_allows(filter, row.type))
            if (int type = answer_of(row.test(f, ctx), row.type)) return type;
    return 0;
}

int content_program_tests(host_file_t* f, const uint8_t* h, uint64_t r, uint64_t size, bool size_known,
                          const arc_type_filter_t* filter, host_ctx_t* ctx) {
    Program pg{f, ctx, filter, h, r, size, size_known};
    for (const HeadRow& row : kHeadTests)
        if (pg.on(row.type))
            if (int type = answer_of(row.test(pg), row.type)) return type;

    pe_info_t* pe = nullptr;
    const int parsed = pe_parse(&pe, f, size, size_known, ctx);
    if (parsed == PE_NO_MEMORY) {
        // An image the parse could not read may hold any of the types.
        pe_free(pe, ctx);
        return -1;
    }
    if (parsed != 0) {
        pe_free(pe, ctx);
        if (int type = head_scan(pg)) return type;
        return pg.on(ARCTYPE_ZIP_SFX) ? answer_of(zip_sfx_unparsed_detect(f, size, size_known, ctx), ARCTYPE_ZIP_SFX) : 0;
    }
    const uint64_t o = pe->overlay;
    int type = 0;
    for (const ImageRow& row : kImageTests)
        if (pg.on(row.type) && (type = answer_of(row.test(pg, pe, o), row.type)) != 0) break;
    if (!type) type = carrier_tests(pg, pe);
    pe_free(pe, ctx);
    return type;
}
