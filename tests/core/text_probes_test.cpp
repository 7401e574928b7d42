// The scanner's tests for text containers through the command line on the
// fixtures: XDP, Office 2003 XML, mailboxes and mail headers (with the
// OpenPGP, uuencode, BinHex and MacBinary files of their readers' own
// fixtures). Each test over bytes is beside its format's probe
// (tests/documents/xdp, tests/documents/wordxml, tests/mail/mbox,
// tests/mail/pegasus, tests/mail/mime).
#include <string>
#include <vector>

#include "abi.h"
#include "core/detect_support.h"
#include "support/shell.h"

namespace ulmtest {
namespace {

class TextProbes : public DetectTest {};

// `ulm detect` on every self-contained text type, and nothing on the near misses.
TEST_F(TextProbes, CommandLineDetects) {
    if (cli_path().empty()) GTEST_SKIP() << "ulm-cli is not built";
    struct Case {
        const char* file;
        const char* want;  // the line's start
    } cases[] = {
        {"text/element.xdp", "2203 "},      {"text/declared.xdp", "2203 "},   {"text/word2003.xml", "45 "},
        {"pgp/armoured.asc", "28 "},        {"pgp/clearsigned.asc", "28 "},   {"pgp/zip.gpg", "28 "},
        {"pgp/symmetric.gpg", "28 "},       {"uue/classic.uue", "8 "},        {"text/data.hqx", "23 "},
        {"macbinary/both-forks.bin", "29 "}, {"text/stream.bin", "29 "},
        {"text/late-name.xdp", "unknown"},  {"text/excel2003.xml", "unknown"}, {"text/public-key.asc", "unknown"},
        {"text/space.hqx", "unknown"},      {"text/prose.txt", "unknown"},
    };
    for (const Case& c : cases) {
        RunResult r = run_cli({"detect", fixture(c.file)});
        EXPECT_EQ(r.status, 0) << c.file << r.err;
        EXPECT_EQ(r.out.rfind(c.want, 0), 0u) << c.file << ": " << r.out;
    }
}

}  // namespace
}  // namespace ulmtest
