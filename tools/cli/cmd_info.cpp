// ulm info | types | errors
#include <cstdio>

#include "cli/cli.h"

namespace ulmcli {

int cmd_info(const Options& o) {
    Session s(o);
    if (!s.ok) return kModuleError;
    const module_info_t* info = s.module->info();
    uint32_t version = 0;
    s.api()->get_version(&version);
    std::printf("name: %.32s\n", info->short_name);
    std::printf("description: %s\n", info->description);
    std::printf("version: %u.%u.%u.%u (packed 0x%08X)\n", info->version[0], info->version[1], info->version[2],
                info->version[3], version);
    std::printf("abi: %d\n", s.module->abi());
    std::printf("built: %04u/%02u/%02u %02u:%02u:%02u\n", info->build_year, info->build_month, info->build_day,
                info->build_hour, info->build_minute, info->build_second);
    for (const module_dep_t* d = info->deps; d && d->name[0]; ++d)
        std::printf("requires: %.32s %u.%u.%u\n", d->name, d->version[0], d->version[1], d->version[2]);
    return kOk;
}

int cmd_types(const Options& o) {
    Session s(o);
    if (!s.ok) return kModuleError;
    arc_type_desc_t* list = nullptr;
    s.api()->get_types(s.inst, &list);
    int n = 0;
    for (; list; list = list->next, ++n) std::printf("%5u  %-45s %s\n", list->type, list->name, list->extensions);
    std::printf("%d types\n", n);
    return kOk;
}

int cmd_errors(const Options& o) {
    Session s(o);
    if (!s.ok) return kModuleError;
    static const int kCodes[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                 17, 18, 19, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 100, 101};
    for (int c : kCodes) std::printf("%3d  %s\n", c, error_text(s.api(), c).c_str());
    return kOk;
}

}  // namespace ulmcli
