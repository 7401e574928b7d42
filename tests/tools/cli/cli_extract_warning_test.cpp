// `ulm extract` tells every warning it is handed, by a member's extraction,
// by its listing or at the end of the listing, keeps the bytes, and fails:
// exit 0 only when everything was whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/cli/cli_support.h"

namespace ulmtest::cli {
namespace {

class CliExtractWarning : public CliInFolder {
protected:
    // A copy of a fixture changed by one byte (its low bit flipped) or cut
    // after `cut` bytes.
    std::string changed(const std::string& from, size_t flips_at, size_t cut = 0) {
        std::vector<uint8_t> b = read_file(from);
        if (b.empty()) return "";
        if (cut) b.resize(cut);
        else b[flips_at] ^= 1;
        const std::string path = dir_ + "/" + std::to_string(++made_) + "-" + from.substr(from.rfind('/') + 1);
        write_file(path, b);
        return path;
    }
    int made_ = 0;
};

TEST_F(CliExtractWarning, EveryWarningIsToldAndFailsTheCommand) {
    // The header checksum of b.txt fails: listed with 100.
    std::vector<uint8_t> tar = make_tar({{"a.txt", "alpha\n"}, {"b.txt", "beta\n"}, {"c.txt", "gamma\n"}});
    tar[1024 + 148] = '9';
    write_file(dir_ + "/member-warned.tar", tar);
    const std::string ace = cached("samples/patool/t.ace");  // empty when not in the cache
    struct Case {
        std::string label, input;
        std::string err;      // a line on stderr
        std::string summary;  // the start of the last line
    };
    const std::string warned = "100 Header of archive is malformed.";
    const std::vector<Case> cases = {
        // The listing ends with an error, or with a warning and nothing else.
        {"tar cut inside the header after its label", changed(fixture("tar/gnu-label.tar"), 0, 545),
         ": 19 Unexpected end of file.\n",
         "0 extracted, 0 failed; the listing stopped (19 Unexpected end of file.); nothing written"},
        {"pdf cut in its header", changed(fixture("pdf/indirect-js.pdf"), 0, 121),
         "the listing ended with a warning: " + warned + "\n",
         "0 extracted, 0 failed; the listing ended with a warning (" + warned + "); nothing written"},
        {"ace main header", ace.empty() ? "" : changed(ace, 57), "the listing ended with a warning: " + warned + "\n",
         "0 extracted, 0 failed; the listing ended with a warning (" + warned + "); nothing written"},
        // A member listed with a warning.
        {"tar header checksum", dir_ + "/member-warned.tar",
         "b.txt: extracted with a warning (told by the listing): " + warned + " (the bytes are kept)\n",
         "3 extracted (1 with a warning, the first: " + warned + "), 0 failed; output in "},
        {"zip end of directory cut", changed(fixture("cli/limit.zip"), 0, 2697),
         "limit.txt: extracted with a warning (told by the listing): " + warned + " (the bytes are kept)\n",
         "1 extracted (1 with a warning, the first: " + warned + "), 0 failed; output in "},
        // A member whose extraction answers a warning: its header CRC fails.
        {"arj header crc", changed(fixture("arj/m0.arj"), 103),
         "a/txt: extracted with a warning: " + warned + " (the bytes are kept)\n",
         "2 extracted (1 with a warning, the first: " + warned + "), 0 failed; output in "},
        {"lzh header crc", changed(fixture("lzh/l0_lh5.lzh"), 24),
         "a.uxt: extracted with a warning: " + warned + " (the bytes are kept)\n",
         "2 extracted (1 with a warning, the first: " + warned + "), 0 failed; output in "},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.input.empty()) continue;  // a sample not in the cache
        const std::string out = dir_ + "/out-" + std::to_string(++n);
        RunResult r = run_cli({"extract", c.input, out});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(r.out.rfind(c.summary, 0), 0u) << r.out;
    }
}

TEST_F(CliExtractWarning, AMemberListedWithAWarningThatFailsTellsBoth) {
    const std::string warned = "; listed with a warning: 100 Header of archive is malformed.\n";
    const std::string rar = cached("samples/rarfile/rar3-subdirs.rar");  // empty when not in the cache
    struct Case {
        std::string label, input;
        std::string err;  // the member's line up to the listing's warning
    };
    const std::vector<Case> cases = {
        // The end of the directory is cut: listed with 100, its data end early.
        {"zip cut", changed(fixture("cli/limit.zip"), 0, 2697 / 2),
         "limit.txt: 19 Unexpected end of file. (the first "},
        // A RAR 3 file header whose CRC fails and whose size no longer fits.
        {"rar header", rar.empty() ? "" : changed(rar, 24), ": 3 Error file read. (the first "},
        // The end of the directory is cut and the local header's CRC changed:
        // listed with 100 from the local header, written whole with another CRC.
        {"zip cut, its crc changed", changed(changed(fixture("cli/limit.zip"), 0, 2697), 14),
         "limit.txt: damaged: its bytes have the CRC-32 2814bfd0, the archive stores 2814bfd1; the bytes are kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.input.empty()) continue;  // a sample not in the cache
        RunResult r = run_cli({"extract", c.input, dir_ + "/out-" + std::to_string(++made_)});
        EXPECT_EQ(r.status, 1);
        const size_t line = r.err.find(c.err);
        ASSERT_NE(line, std::string::npos) << r.err;
        const size_t end = r.err.find('\n', line);
        EXPECT_EQ(r.err.substr(r.err.rfind(';', end), end + 1 - r.err.rfind(';', end)), warned) << r.err;
    }
}

}  // namespace
}  // namespace ulmtest::cli
