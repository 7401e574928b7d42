// `ulm decompress` end to end: the built command line over the fixtures.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "host/test_host.h"
#include "support/module_env.h"
#include "support/shell.h"

namespace {

using ulmtest::cli_path;

// Runs the built program through the shell and judges it by its exit status and the file it
// writes. The arguments are pasted in unquoted, so paths must hold no spaces. A shell that does
// not exit normally gives -1, which no test expects.
int run(const std::string& args) {
    int rc = std::system((cli_path() + " " + args + " 2>/dev/null").c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

TEST(StreamCli, DecompressesEveryMethodWholeAndByteByByte) {
    // With an empty path the shell would try to run "decompress" itself.
    if (cli_path().empty()) GTEST_SKIP() << "ulm-cli is not built";
    struct Case {
        const char* method;
        const char* file;
    };
    const Case cases[] = {
        {"brotli", "plain.br"}, {"zlib", "plain.zlib"}, {"deflate", "plain.deflate"}, {"gzip", "plain.gz"},
        {"base64", "plain.b64"}, {"copy", "plain.bin"}, {"lzma", "plain.lzma"}, {"7", "plain-known.lzma"},
        {"1", "plain-large.br"},
    };
    std::string dir = ulmtest::temp_dir();
    auto plain = ulmtest::read_file(ulmtest::fixture("stream/plain.bin"));
    for (const Case& c : cases) {
        for (const char* chunk : {"", " --chunk 1"}) {
            SCOPED_TRACE(std::string(c.method) + chunk);
            std::string out = dir + "/out";
            // All runs share one output path, so a file left by the last run would hide one that
            // wrote nothing.
            std::remove(out.c_str());
            EXPECT_EQ(run(std::string("decompress ") + c.method + " " + ulmtest::fixture("stream/") + c.file + " " +
                          out + chunk),
                      0);
            EXPECT_TRUE(ulmtest::read_file(out) == plain);
        }
    }
}

TEST(StreamCli, FailuresAndUsage) {
    if (cli_path().empty()) GTEST_SKIP() << "ulm-cli is not built";
    std::string dir = ulmtest::temp_dir(), fx = ulmtest::fixture("stream/");
    EXPECT_EQ(run("decompress zlib " + fx + "plain-corrupt.zlib " + dir + "/o"), 1);
    // Truncated input makes the decoder ask for more rather than fail, so the command itself has
    // to turn the end of the file into a failure.
    EXPECT_EQ(run("decompress gzip " + fx + "plain-trunc.gz " + dir + "/o --chunk 3"), 1);
    // Status 2 is for a wrong command line: an unknown method here, a missing output path below.
    EXPECT_EQ(run("decompress xz " + fx + "plain.bin " + dir + "/o"), 2);
    EXPECT_EQ(run("decompress 0 " + fx + "plain.bin " + dir + "/o"), 2);
    // A missing input is answered as by every command: 1, with the reason.
    EXPECT_EQ(run("decompress zlib " + fx + "no-such-file " + dir + "/o"), 1);
    EXPECT_EQ(run("decompress zlib " + fx + "plain.zlib"), 2);
}

}  // namespace
