// ulm info | types | errors
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli.h"

namespace ulmcli {

// Prints what the module reports about itself: its info record, its type table and the texts of
// its error codes. Two of the commands reach it through a Session made from the options; the
// version is read from the module at the default path, as main asks for it with no Options, and
// the types come from module_types. When the module cannot be had, each command returns
// kModuleError before a line reaches stdout.
int cmd_info(const Options& o) {
    Session s(o);
    if (!s.ok) return kModuleError;
    const module_info_t* info = s.module->info();
    uint32_t version = 0;
    s.api()->get_version(&version);
    // The precision stops the read after 32 bytes, so a name with no NUL within them still ends
    // there.
    std::printf("name: %.32s\n", info->short_name);
    std::printf("description: %s\n", info->description);
    std::printf("version: %u.%u.%u.%u (packed 0x%08X)\n", info->version[0], info->version[1], info->version[2],
                info->version[3], version);
    std::printf("abi: %d\n", s.module->abi());
    // The record carries a stamp fixed in the source, the same in every
    // build, so that hosts comparing records see one module version.
    std::printf("built: %04u/%02u/%02u %02u:%02u:%02u (the stamp fixed in the info record, the same in every build;"
                " not when this library was built)\n",
                info->build_year, info->build_month, info->build_day, info->build_hour, info->build_minute,
                info->build_second);
    // An entry with an empty name ends the list, and a null list prints nothing.
    for (const module_dep_t* d = info->deps; d && d->name[0]; ++d)
        std::printf("requires: %.32s %u.%u.%u\n", d->name, d->version[0], d->version[1], d->version[2]);
    return kOk;
}

int cmd_version() {
    ulmhost::Module module(ulmhost::default_module_path());
    if (!module.ok()) {
        std::fprintf(stderr, "ulm: cannot load the module: %s\n", module.error().c_str());
        return kModuleError;
    }
    const module_info_t* info = module.info();
    std::printf("ulmeck %u.%u.%u.%u (%.32s, abi %d)\n", info->version[0], info->version[1], info->version[2],
                info->version[3], info->short_name, module.abi());
    return kOk;
}

int cmd_types(const Options&) {
    std::vector<TypeRow> types = module_types();
    if (types.empty()) {
        std::fprintf(stderr, "ulm: cannot load the module to read its type table\n");
        return kModuleError;
    }
    // Sorted before the loop, whose rows refer into this vector while short_names reads all of it.
    std::sort(types.begin(), types.end(), [](const TypeRow& a, const TypeRow& b) { return a.id < b.id; });
    std::printf("%5s  %-41s %-32s %s\n", "id", "name", "extensions", "short names (--type, --filter)");
    for (const TypeRow& r : types) {
        std::string names;
        for (const std::string& n : short_names(types, r))
            if (n.find(' ') == std::string::npos) names += (names.empty() ? "" : " ") + n;  // the ones needing no quotes
        std::printf("%5u  %-41s %-32s %s\n", r.id, r.name.c_str(), r.extensions.c_str(), names.c_str());
    }
    std::printf("%zu types\n", types.size());
    return kOk;
}

int cmd_errors(const Options& o) {
    Session s(o);
    if (!s.ok) return kModuleError;
    // Listed by hand, with gaps at 20, 21 and 33 to 99: a code that is not in this table is not
    // shown.
    static const int kCodes[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                 17, 18, 19, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 100, 101};
    for (int c : kCodes) std::printf("%3d  %s\n", c, error_text(s.api(), c).c_str());
    return kOk;
}

}  // namespace ulmcli
