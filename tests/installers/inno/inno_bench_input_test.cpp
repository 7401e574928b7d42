// Writes the input of the Inno Setup benchmark (tools/bench/cases/inno.sh)
// when asked to: every file of $ULM_INNO_BENCH_SRC in one LZMA solid chunk of
// a 6.0.0 (u) installer at $ULM_INNO_BENCH_OUT. Skipped otherwise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/inno_builder.h"
#include "support/module_env.h"

namespace ulmtest {
namespace {

TEST(InnoBenchInput, WritesTheSolidLzmaInstaller) {
    const char* src = std::getenv("ULM_INNO_BENCH_SRC");
    const char* out = std::getenv("ULM_INNO_BENCH_OUT");
    if (!src || !out) GTEST_SKIP() << "only for the benchmark (ULM_INNO_BENCH_SRC, ULM_INNO_BENCH_OUT)";
    inno::Installer s;
    s.index = 112;
    s.method = inno::kLzma;
    s.dict = 8u << 20;
    std::vector<std::filesystem::path> paths;
    for (const auto& e : std::filesystem::directory_iterator(src))
        if (e.is_regular_file()) paths.push_back(e.path());
    std::sort(paths.begin(), paths.end());
    for (const auto& p : paths) s.entries.push_back({p.filename().string(), read_file(p.string())});
    ASSERT_FALSE(s.entries.empty());
    write_file(out, s.build());
}

}  // namespace
}  // namespace ulmtest
