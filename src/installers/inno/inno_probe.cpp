// Inno Setup's tests for the content detector and the program pass
// (inno_probe.h); the signatures and inno_has_resource_table are beside the
// reader (inno_open.cpp, inno_versions.cpp).
#include "installers/inno/inno_probe.h"

#include <cstring>

#include "core/input.h"
#include "installers/inno/inno_loader_ref.h"

ProbeAnswer inno_slice_probe_at(const uint8_t* p, uint64_t rem) {
    return probe_bytes(p, rem, 0, inno_slice_signature, INNO_SLICE_SIGNATURE_LEN);
}

ProbeAnswer inno_loader_probe_at(const uint8_t* head, uint64_t n) {
    if (n < INNO_LOADER_REF_AT + INNO_LOADER_REF_SIZE) return ProbeAnswer::NeedMore;
    inno_loader_ref_t ref;
    return probe_answer(inno_loader_ref_parse(head + INNO_LOADER_REF_AT, n - INNO_LOADER_REF_AT, &ref) &&
                        inno_loader_ref_sound(ref));
}

FileProbeAnswer inno_setup_detect(host_file_t* f, const pe_info_t* image, uint64_t overlay, host_ctx_t* ctx) {
    // The setup data's name, or the mark of the compressed block that
    // holds it; the name is the longer.
    uint8_t b[24];
    if (!arc_read_exact(f, overlay, b, sizeof b, ctx)) return FileProbeAnswer::No;
    if (std::memcmp(b, inno_compressed_mark, INNO_COMPRESSED_MARK_LEN) != 0 && !inno_setup_data_at(b, sizeof b))
        return FileProbeAnswer::No;
    const int table = inno_has_resource_table(f, image, ctx);
    return table < 0 ? FileProbeAnswer::CouldNotTell : file_probe_answer(table == 1);
}
