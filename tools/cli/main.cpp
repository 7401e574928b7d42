// ulm-cli: drives libulmeck.so through its C interface, as the engine would.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/cli.h"

namespace {

void usage() {
    std::fputs(
        "usage: ulm COMMAND [options] [args]\n"
        "  info | types | errors\n"
        "  detect FILE\n"
        "  list FILE [--json]\n"
        "  extract FILE DIR\n"
        "  decompress METHOD IN OUT [--chunk N]\n"
        "options: --type ID|NAME  --filter all|default|ID,...  --limit BYTES\n"
        "         --embedded never|auto|always  --scan-limit BYTES\n",
        stderr);
}

bool parse_u64(const char* s, uint64_t* out) {
    if (!s || !*s) return false;
    char* end = nullptr;
    unsigned long long v = std::strtoull(s, &end, 0);
    if (*end) return false;
    *out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace ulmcli;
    if (argc < 2) {
        usage();
        return kUsage;
    }
    std::string cmd = argv[1];
    Options o;
    std::string type_arg;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "ulm: %s needs a value\n", name);
                std::exit(kUsage);
            }
            return argv[++i];
        };
        if (a == "--json") {
            o.json = true;
        } else if (a == "--type") {
            type_arg = value("--type");
        } else if (a == "--filter") {
            o.filter = value("--filter");
        } else if (a == "--limit") {
            if (!parse_u64(value("--limit"), &o.limit)) return usage(), kUsage;
        } else if (a == "--scan-limit") {
            if (!parse_u64(value("--scan-limit"), &o.scan_limit)) return usage(), kUsage;
        } else if (a == "--chunk") {
            if (!parse_u64(value("--chunk"), &o.chunk) || o.chunk == 0) return usage(), kUsage;
        } else if (a == "--embedded") {
            std::string m = value("--embedded");
            if (m == "never") o.embedded = -1;
            else if (m == "auto") o.embedded = 0;
            else if (m == "always") o.embedded = 1;
            else return usage(), kUsage;
        } else if (a.size() > 2 && a[0] == '-' && a[1] == '-') {
            std::fprintf(stderr, "ulm: unknown option %s\n", a.c_str());
            return kUsage;
        } else {
            o.args.push_back(a);
        }
    }
    if (!type_arg.empty()) {
        o.forced_type = parse_type(type_arg);
        if (!o.forced_type) {
            std::fprintf(stderr, "ulm: unknown type %s\n", type_arg.c_str());
            return kUsage;
        }
    }
    struct Command {
        const char* name;
        size_t args;
        int (*run)(const Options&);
    };
    static const Command kCommands[] = {
        {"info", 0, cmd_info},       {"types", 0, cmd_types},     {"errors", 0, cmd_errors},
        {"detect", 1, cmd_detect},   {"list", 1, cmd_list},       {"extract", 2, cmd_extract},
        {"decompress", 3, cmd_decompress},
    };
    for (const Command& c : kCommands) {
        if (cmd != c.name) continue;
        if (o.args.size() != c.args) {
            usage();
            return kUsage;
        }
        return c.run(o);
    }
    usage();
    return kUsage;
}
