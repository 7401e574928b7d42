// The content detector: known non-containers first, then program files, then
// the signature scanner at offset 0 for everything else, and last the search
// for an archive behind a stub of any kind.
#include <cstring>

#include "core/content_tests.h"
#include "core/detect.h"
#include "core/format_probes.h"
#include "util/pe_image.h"

namespace {

constexpr uint64_t kHead = 512;
constexpr uint64_t kProgramHead = CONTENT_PROGRAM_HEAD;
constexpr uint64_t kProgramMin = 42;

}  // namespace

int arc_detect_content(host_file_t* file, const arc_type_filter_t* filter, int* status, host_ctx_t* ctx) {
    if (!file || !ctx || !filter) return -1;
    uint64_t size = 0;
    const bool size_known = host_fsize(file, &size, ctx);
    uint8_t head[kHead] = {};
    uint64_t n = arc_read_at(file, 0, head, kHead, ctx);
    if (content_is_known_noncontainer(file, head, n, size, size_known, ctx)) {
        if (status) *status = ARCERR_UNSUPPORTED_TYPE;
        return 0;
    }
    // A file that is no DOS or Windows program may still be a self-extractor
    // with a stub of another kind: it is searched for one when the signature
    // scanner found nothing.
    auto scan_at_start = [&] {
        uint32_t type = 0;
        if (arc_scan_signatures(file, ctx, 0, filter, &type, nullptr) != ARCERR_OK) return -1;
        return type ? static_cast<int>(type) : content_stub_tests(file, filter, ctx);
    };
    // Without a self-extractor or installer type to look for, a program file
    // is tested like any other file.
    if (filter->w[1] == 0) return scan_at_start();

    uint8_t head60[kProgramHead] = {};
    uint64_t r = arc_read_at(file, 0, head60, kProgramHead, ctx);
    if (r < kProgramMin) return scan_at_start();
    if (arc_filter_allows(filter, ARCTYPE_INNO) && inno_slice_probe_at(head60, kProgramHead) == ProbeAnswer::Yes)
        return ARCTYPE_INNO;
    if (!pe_program_mark_at(head60, kProgramHead)) return scan_at_start();
    // A program file never reaches the scanner.
    return content_program_tests(file, head60, r, size, size_known, filter, ctx);
}
