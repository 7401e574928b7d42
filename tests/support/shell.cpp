#include "support/shell.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "host/test_host.h"

namespace ulmtest {

bool run_tool(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

std::vector<uint8_t> tool_output(const std::string& cmd) {
    std::vector<uint8_t> out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
    ::pclose(p);
    return out;
}

std::string cli_path() {
    std::string mod = ulmhost::default_module_path();
    size_t slash = mod.rfind('/');
    std::string cli = (slash == std::string::npos ? std::string(".") : mod.substr(0, slash)) + "/ulm-cli";
    struct stat st;
    return ::stat(cli.c_str(), &st) == 0 ? cli : std::string();
}

}  // namespace ulmtest
