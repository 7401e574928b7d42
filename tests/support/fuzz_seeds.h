// Seed inputs of the fuzz target (tools/fuzz/run.sh) for readers whose
// format no tool we have writes: each is built by a test beside the builder
// it uses and committed under tests/fixtures/fuzz-seeds/FAMILY/NAME. Run the
// test with ULM_WRITE_SEEDS=1 to write the file again; every run reads the
// committed file back, so the test checks the very bytes the fuzzer starts
// from.
#pragma once

#include <sys/stat.h>

#include <concepts>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/module_env.h"

namespace ulmtest {

// The committed seed FAMILY/NAME, written first from build() when asked
// (build runs only then, as some seeds cost more to build than to read
// back); empty when it is missing.
template <std::invocable Build>
std::vector<uint8_t> fuzz_seed(const std::string& family, const std::string& name, Build&& build) {
    const std::string dir = fixture("fuzz-seeds/" + family);
    const char* write = std::getenv("ULM_WRITE_SEEDS");
    if (write && std::string(write) == "1") {
        ::mkdir(fixture("fuzz-seeds").c_str(), 0755);
        ::mkdir(dir.c_str(), 0755);
        write_file(dir + "/" + name, build());
    }
    return read_file(dir + "/" + name);
}

// The same, the seed built already.
inline std::vector<uint8_t> fuzz_seed(const std::string& family, const std::string& name,
                                      const std::vector<uint8_t>& built) {
    return fuzz_seed(family, name, [&] { return built; });
}

}  // namespace ulmtest
