// The outside ACE reader the tests compare against (a Python script the
// set-up links into the cache), run as a black box: test, list, extract.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "support/module_env.h"
#include "support/shell.h"

namespace acetest {

// The reader's path, or empty when it (or python3) is absent.
inline std::string oracle() {
    std::string p = ulmtest::cached("samples/acefile/acefile.py");
    if (p.empty() || !ulmtest::run_tool("command -v python3 >/dev/null 2>&1")) return "";
    return p;
}

inline std::string oracle_text(const std::string& args) {
    auto out = ulmtest::tool_output("python3 " + oracle() + " " + args + " 2>&1");
    return std::string(out.begin(), out.end());
}

}  // namespace acetest
