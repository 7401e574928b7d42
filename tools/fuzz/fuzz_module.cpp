// libFuzzer target: each input goes through the whole module over an
// in-memory host file (see drive_input.h), or, when ULM_FUZZ_FAMILY names a
// family of families.h, through that family's readers only. The first few
// members are extracted by path, into a scratch folder under $TMPDIR (/tmp
// when unset). Besides the sanitizers' findings, a module allocation left live
// after the handle and instance are closed, and a member written outside the
// scratch folder's out/, are failures. Run it with `./ulm fuzz [FAMILY]
// [SECONDS]`.
#include <cstdio>
#include <cstdlib>

#include "fuzz/families.h"

namespace {
// Chosen once before the first input; the module itself keeps no state.
const ulmfuzz::Family* g_family = nullptr;
ulmfuzz::Scratch* g_scratch = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* name = std::getenv("ULM_FUZZ_FAMILY");
    if (name && *name) {
        g_family = ulmfuzz::find_family(name);
        if (!g_family) {
            std::fprintf(stderr, "ulm-fuzz: no family %s\n", name);
            std::exit(2);
        }
    }
    const char* tmp = std::getenv("TMPDIR");
    static ulmfuzz::Scratch scratch(tmp && *tmp ? tmp : "/tmp");
    if (!scratch.ok()) {
        std::fprintf(stderr, "ulm-fuzz: cannot make a scratch folder under %s\n", tmp && *tmp ? tmp : "/tmp");
        std::exit(2);
    }
    g_scratch = &scratch;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ulmhost::TestHost host;
    uint64_t live = g_family ? ulmfuzz::drive_family(host, module_get_api(), *g_family, data, size, g_scratch)
                             : ulmfuzz::drive_input(host, module_get_api(), data, size, g_scratch);
    if (live != 0) {
        std::fprintf(stderr, "ulm-fuzz: %llu module allocations left live\n", static_cast<unsigned long long>(live));
        std::abort();
    }
    return 0;
}
