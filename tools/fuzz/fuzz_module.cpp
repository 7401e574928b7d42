// libFuzzer target: each input goes through the whole module over an
// in-memory host file (see drive_input.h). Besides the sanitizers' findings,
// a module allocation left live after the handle and instance are closed is
// a failure. Run it with `./ulm fuzz [SECONDS]`.
#include <cstdio>
#include <cstdlib>

#include "fuzz/drive_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ulmhost::TestHost host;
    uint64_t live = ulmfuzz::drive_input(host, module_get_api(), data, size);
    if (live != 0) {
        std::fprintf(stderr, "ulm-fuzz: %llu module allocations left live\n", static_cast<unsigned long long>(live));
        std::abort();
    }
    return 0;
}
