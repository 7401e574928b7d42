// --limit for the formats whose readers write past it today (up to a buffer).
#include "tools/cli/cli_limit.h"

namespace ulmtest::cli {
namespace {

class CliLimitOvershoot : public CliLimit {};

// Disabled until the module's member writer cuts at the limit.
TEST_P(CliLimitOvershoot, DISABLED_OutputStopsExactlyAtTheLimit) { expect_exact_limits(); }

INSTANTIATE_TEST_SUITE_P(ModuleOvershoots, CliLimitOvershoot,
                         ::testing::Values(LimitCase{"tar", "", "limit.txt"},
                                           LimitCase{"sevenz", "cli/limit.7z", "limit.txt"},
                                           LimitCase{"xz", "cli/limit.txt.xz", "limit.txt"},
                                           LimitCase{"gzip", "cli/limit.txt.gz", "limit.txt"}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace ulmtest::cli
