#include "core/whole_file_tests.h"

#include "core/format_probes.h"

namespace {

// A whole-file test answers whether the file of `size` bytes is of its type
// (the format's file test, core/probe_answer.h) and where the archive starts
// (the file itself: its size).
using WholeFileTest = FileProbeAnswer (*)(host_file_t* f, uint64_t size, uint64_t* at, host_ctx_t* ctx);

struct WholeFileRow {
    uint32_t type;
    WholeFileTest test;
};

// In this order: the ISO 9660 descriptor stands at a fixed offset and comes
// first, since an image whose last file is a ZIP also shows that ZIP's end
// record near the end of the file. Each row names its format's test
// (core/format_probes.h).
constexpr WholeFileRow kWholeFileTests[] = {
    {ARCTYPE_ISO9660, [](host_file_t* f, uint64_t size, uint64_t*, host_ctx_t* ctx) { return iso_detect(f, size, ctx); }},
    {ARCTYPE_ZIP, zip_directory_detect},
    {ARCTYPE_HFS, [](host_file_t* f, uint64_t size, uint64_t*, host_ctx_t* ctx) { return hfs_detect(f, size, ctx); }},
    {ARCTYPE_PDF, [](host_file_t* f, uint64_t size, uint64_t*, host_ctx_t* ctx) { return pdf_detect(f, size, ctx); }},
    // Last of all: OpenPGP armour after lines that are not all text (a
    // byte-order mark, escape sequences, a NUL), which may as well be another
    // type's header holding armour; every other test has had the file.
    {ARCTYPE_PGP, [](host_file_t* f, uint64_t size, uint64_t*, host_ctx_t* ctx) { return pgp_armour_detect(f, size, ctx); }},
};

}  // namespace

int arc_whole_file_tests(host_file_t* f, host_ctx_t* ctx, uint64_t size, bool size_known,
                         const arc_type_filter_t* filter, uint64_t* found) {
    for (const WholeFileRow& row : kWholeFileTests) {
        if (!size_known) break;
        if (!arc_filter_allows(filter, row.type)) continue;
        uint64_t at = size;
        const FileProbeAnswer a = row.test(f, size, &at, ctx);
        if (a == FileProbeAnswer::No) continue;
        if (a == FileProbeAnswer::CouldNotTell) return -1;
        if (found) *found = at;
        return static_cast<int>(row.type);
    }
    if (found) *found = 0;
    return 0;
}
