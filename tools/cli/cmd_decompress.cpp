// ulm decompress METHOD IN OUT
#include <cstdio>

#include "cli/cli.h"

namespace ulmcli {

int cmd_decompress(const Options&) {
    std::fprintf(stderr, "ulm: the stream decompressor is not built yet\n");
    return kModuleError;
}

}  // namespace ulmcli
