// Inno Setup's tests for the program pass (inno_probe.h); the signatures and
// inno_detect are beside the reader (inno_open.cpp, inno_versions.cpp).
#include "installers/inno/inno_probe.h"

#include <cstring>

#include "core/input.h"
#include "installers/inno/inno_loader_ref.h"

int inno_loader_probe(const uint8_t* head, uint64_t n) {
    inno_loader_ref_t ref;
    return n >= INNO_LOADER_REF_AT + INNO_LOADER_REF_SIZE &&
           inno_loader_ref_parse(head + INNO_LOADER_REF_AT, n - INNO_LOADER_REF_AT, &ref) && inno_loader_ref_sound(ref);
}

int inno_setup_probe(host_file_t* f, const pe_info_t* image, uint64_t overlay, host_ctx_t* ctx) {
    // The setup data's name, or the mark of the compressed block that
    // holds it; the name is the longer.
    uint8_t b[24];
    if (!arc_read_exact(f, overlay, b, sizeof b, ctx)) return 0;
    if (std::memcmp(b, "zlb\x1A", 4) != 0 && !inno_setup_data_at(b, sizeof b)) return 0;
    return inno_detect(f, image, ctx) == 1;
}
