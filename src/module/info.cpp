// The static records that describe the module to the host, and the version
// block carried in the library file itself.
#include "abi.h"

namespace {

constexpr module_dep_t kDeps[] = {
    {"TARNEL", {8, 3, 8}, 0xFFFFFFFFu, 0xFFFFFFFFu},
    {"", {0, 0, 0}, 0xFFFFFFFFu, 0xFFFFFFFFu},
};

// Constant and complete at load time: the dependency pointer is filled in by
// the compiler, so a call writes nothing and any number of threads may ask at
// once.
constexpr module_info_t kInfo = {
    "KELMID", {8, 6, 6, 18}, 2026, 7, 15, 10, 34, 25, 0, ~0ull, kDeps, "Dorvist archive decompression library", {},
};

}  // namespace

// The version block: data only, in a section of its own that the linker keeps
// (`used` and `retain`), so `readelf -p _EMODULE libulmeck.so` shows it.
__attribute__((used, retain, section("_EMODULE"))) const char module_version_block[] =
    "\n<EMODULE>\n"
    "FNAME=libulmeck.so\n"
    "MNAME=KELMID\n"
    "VERSION=8.6.6.18\n"
    "DATE=2026/07/15\n"
    "TIME=10:31\n"
    "PLATFORM=build-linux_x86-64\n"
    "</EMODULE>\n";

extern "C" int module_get_abi_version(void) { return 1; }

extern "C" const module_info_t* module_get_info(void) { return &kInfo; }
