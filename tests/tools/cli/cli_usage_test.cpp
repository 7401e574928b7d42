// The command line's own answers: help, and usage errors that name the
// argument at fault, with exit status 2.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/cli/cli_support.h"

namespace ulmtest::cli {
namespace {

// Runs the built command line, and the ulm script, and checks the text and exit status they answer
// with when asked for help or given bad arguments. The fixture skips the tests when the command
// line is not built, since even the tests of the script compare its text with what the command
// line prints. Expected usage errors and exit texts sit in tables of cases, whose loops set a
// trace so that a failure names the arguments behind it. The two lists here are the names the
// general help has to show.
const char* const kCommands[] = {"info", "types", "errors", "detect", "list", "extract", "decompress"};
const char* const kOptions[] = {"--type", "--filter", "--embedded", "--scan-limit", "--json", "--limit", "--chunk"};

class CliUsage : public ::testing::Test {
protected:
    // GTEST_SKIP returns from SetUp, and the test body is then not run. No folder is made here, so
    // a test that writes files calls temp_dir() itself.
    void SetUp() override {
        if (cli_path().empty()) GTEST_SKIP() << "ulm-cli is not built";
    }
};

TEST_F(CliUsage, HelpListsCommandsOptionsAndExitCodes) {
    // Giving no arguments counts as asking for help: it ends with 0 as --help and -h do, not with
    // the 2 of a usage error.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{}, {"--help"}, {"-h"}}) {
        RunResult r = run_cli(args);
        EXPECT_EQ(r.status, 0);
        // The newline and two spaces tie the match to the start of an indented line, so a command
        // merely mentioned in a sentence does not count.
        for (const char* c : kCommands) EXPECT_NE(r.out.find(std::string("\n  ") + c), std::string::npos) << c;
        // The space after the name keeps a longer option from passing for a shorter one that it
        // starts with.
        for (const char* o : kOptions) EXPECT_NE(r.out.find(std::string("\n  ") + o + " "), std::string::npos) << o;
        EXPECT_NE(r.out.find("exit status:\n  0  success\n  1  "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\n  2  a usage error"), std::string::npos) << r.out;
    }
    // One command's help: its usage line, its options and no others.
    RunResult r = run_cli({"extract", "--help"});
    EXPECT_EQ(r.status, 0);
    // rfind with position 0 can match only at the very start, so this asks that the output begin
    // with the usage line.
    EXPECT_EQ(r.out.rfind("usage: ulm extract FILE DIR [OPTIONS]\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\n  --limit BYTES"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("--chunk"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("exit status:"), std::string::npos) << r.out;
    // Help wins over the checks of the arguments: x is no known method and IN and OUT are absent,
    // yet the status is 0.
    r = run_cli({"decompress", "x", "-h"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage: ulm decompress METHOD IN OUT [OPTIONS]\n", 0), 0u) << r.out;
}

TEST_F(CliUsage, EachCommandsHelpTellsItsOwnExitStatus) {
    struct Case {
        const char* command;
        bool extracts;  // tells of members extracted and of signals
        const char* one;  // in its line for status 1
    };
    const Case cases[] = {
        {"info", false, "the module could not be loaded"},
        {"types", false, "the module could not be loaded"},
        {"errors", false, "the module could not be loaded"},
        {"list", false, "ended with a warning, or lists a member with one"},
        {"extract", true, "also when a member or the listing only had a warning"},
        {"decompress", true, "followed by bytes after its end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        RunResult r = run_cli({c.command, "--help"});
        EXPECT_EQ(r.status, 0);
        // Only the text from the heading on is searched, so the same words higher up cannot
        // satisfy a check. Without the heading, find gives npos and substr throws, which fails the
        // test too.
        const std::string exits = r.out.substr(r.out.find("exit status:"));
        EXPECT_NE(exits.find(c.one), std::string::npos) << exits;
        // Comparing two truth values checks both directions at once: the phrase has to be there
        // for extract and absent for the other commands.
        EXPECT_EQ(exits.find("extract goes on") != std::string::npos, std::string(c.command) == "extract") << exits;
        EXPECT_EQ(exits.find("128+N") != std::string::npos, c.extracts) << exits;
    }
}

TEST_F(CliUsage, TheScriptsHelpCarriesTheCommandLinesHelp) {
    // ./ulm answers --help without building; its text must not drift from
    // what ulm-cli says of its own commands and options.
    std::string root = fixture("../..");
    RunResult script = run_program({"bash", root + "/ulm", "--help"});
    ASSERT_EQ(script.status, 0) << script.err;
    RunResult cli = run_cli({"--help"});
    // Looks up each line of the command line's help in the script's. The script may have further
    // lines, and the order is not compared.
    size_t at = 0;
    while (at < cli.out.size()) {
        size_t nl = cli.out.find('\n', at);
        std::string line = cli.out.substr(at, nl - at);
        at = nl + 1;
        EXPECT_NE(script.out.find(line + "\n"), std::string::npos) << "./ulm --help lacks: " << line;
    }
}

TEST_F(CliUsage, TheScriptHelpsAtOnceOnACloneWithNothingBuilt) {
    // What a fresh clone holds of it (the script, its pages, the sources'
    // info record), in a folder with no tool on the PATH: had the script
    // tried to set up or build anything, it would fail, or leave files.
    const std::string root = fixture("../..");
    const std::string clone = temp_dir();
    // Packs and unpacks through a pipe to keep the relative paths. This runs with the normal PATH,
    // because tar is needed here; only the script itself is run without tools.
    ASSERT_TRUE(run_tool("cd '" + root + "' && tar -cf - ulm docs src/module/info.cpp | tar -xf - -C '" + clone + "'"));
    const std::string before = files_below(clone);
    auto script = [&](std::vector<std::string> args) {
        // env and bash are given by absolute path, so they start although PATH names a folder the
        // test never makes. Inside the script bash's builtins still work, but a tool called by its
        // bare name is not found.
        std::vector<std::string> argv = {"/usr/bin/env", "PATH=" + clone + "/no-tools", "/bin/bash", clone + "/ulm"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_program(argv);
    };
    // Each help is the one ulm-cli prints, word for word.
    const std::vector<std::vector<std::string>> asks = {
        {"--help"}, {}, {"info", "--help"}, {"types", "-h"}, {"errors", "--help"}, {"detect", "--help"},
        {"list", "--help"}, {"list", "FILE", "--json", "--help"}, {"extract", "--help"}, {"decompress", "x", "-h"}};
    for (const std::vector<std::string>& ask : asks) {
        std::string line;
        for (const std::string& a : ask) line += a + " ";
        SCOPED_TRACE(line);
        RunResult r = script(ask);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // Equality, not a search as in the test above: for these requests the script may add
        // nothing of its own.
        EXPECT_EQ(r.out, run_cli(ask).out);
    }
    // The script's own commands answer from their page too.
    for (const char* c : {"setup", "test", "bench", "fuzz", "threads"}) {
        SCOPED_TRACE(c);
        RunResult r = script({c, "--help"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.rfind(std::string("usage: ulm ") + c, 0), 0u) << r.out;
    }
    // The version is the sources' until a build is there, and says so.
    RunResult r = script({"--version"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The version itself goes to standard output and matches the command line's, while the remark
    // about where it came from goes to standard error, so a caller that captures the output gets
    // the version alone.
    EXPECT_EQ(r.out, run_cli({"--version"}).out);
    EXPECT_NE(r.err.find("the version of the sources"), std::string::npos) << r.err;
    // Compares the names of the files, not their contents: a file added or removed by any of the
    // runs above shows up here.
    EXPECT_EQ(files_below(clone), before);
}

TEST_F(CliUsage, BadArgumentsNameThemselves) {
    // A fixture that exists, so that a case using it fails for its arguments and not for want of
    // an input file.
    const std::string zip = fixture("zip/stored.zip");
    struct Case {
        std::vector<std::string> args;
        std::string message;  // the first line on stderr
    };
    // Each message names the option or operand and, where there is one, the value as typed. The
    // value after --limit is taken even when it starts with a dash, so -5 is a bad count and not
    // an unknown option. 18446744073709551616 is 2 to the 64th, one more than 64 bits hold. In a
    // filter list only the bad item is named, as in zip,nosuch, but an empty item is reported with
    // the whole list, since it has no text of its own.
    const Case cases[] = {
        {{"frob"}, "unknown command frob"},
        {{"--frob"}, "unknown option --frob (a command comes first)"},
        {{"list"}, "list: missing FILE"},
        {{"extract", zip}, "extract: missing DIR"},
        {{"decompress", "gzip"}, "decompress: missing IN"},
        {{"list", zip, "extra"}, "list: unexpected argument extra"},
        {{"extract", zip, "d", "--limit", "-5"}, "--limit: not a byte count: -5"},
        {{"extract", zip, "d", "--limit", "12k"}, "--limit: not a byte count: 12k"},
        {{"extract", zip, "d", "--limit", "0x10"}, "--limit: not a byte count: 0x10"},
        {{"extract", zip, "d", "--limit", "18446744073709551616"},
         "--limit: not a byte count: 18446744073709551616"},
        {{"extract", zip, "d", "--limit"}, "--limit: missing value"},
        {{"list", zip, "--scan-limit", "-1"}, "--scan-limit: not a byte count: -1"},
        {{"decompress", "gzip", "a", "b", "--chunk", "0"}, "--chunk: not a positive byte count: 0"},
        {{"list", zip, "--embedded", "sometimes"}, "--embedded: not never, auto or always: sometimes"},
        {{"list", zip, "--type", "nosuch"}, "--type: unknown type: nosuch"},
        {{"list", zip, "--type", "99999"}, "--type: unknown type: 99999"},
        {{"list", zip, "--filter", "zip,nosuch"}, "--filter: unknown type: nosuch"},
        {{"list", zip, "--filter", "zip,"}, "--filter: an empty item in zip,"},
        {{"list", zip, "--filter", ",zip"}, "--filter: an empty item in ,zip"},
        {{"list", zip, "--filter", ""}, "--filter: empty: give all, default or type names"},
        {{"list", zip, "--type", ""}, "--type: an empty type"},
        {{"extract", zip, ""}, "extract: DIR is empty"},
        {{"list", ""}, "list: FILE is empty"},
        {{"list", "-"}, "list: FILE is -: standard input and output are not supported, give a file name"},
        {{"extract", zip, "-"}, "extract: DIR is -: standard input and output are not supported, give a file name"},
        {{"decompress", "gzip", "-", "out"},
         "decompress: IN is -: standard input and output are not supported, give a file name"},
        {{"decompress", "gzip", zip, "-"},
         "decompress: OUT is -: standard input and output are not supported, give a file name"},
        {{"--version", "x"}, "--version takes no arguments"},
        {{"list", zip, "--frob"}, "unknown option --frob"},
        {{"list", zip, "--chunk", "4"}, "--chunk: not an option of list"},
        {{"detect", zip, "--type", "zip"}, "--type: not an option of detect"},
        {{"decompress", "lzw", zip, "out"},
         "decompress: unknown method lzw (1..7, brotli, zlib, deflate, gzip, base64, copy, lzma)"},
        // --name=value is checked as --name value is.
        {{"extract", zip, "d", "--limit=-5"}, "--limit: not a byte count: -5"},
        {{"extract", zip, "d", "--limit="}, "--limit: not a byte count: "},
        {{"list", zip, "--type="}, "--type: an empty type"},
        {{"list", zip, "--type=nosuch"}, "--type: unknown type: nosuch"},
        {{"list", zip, "--json=yes"}, "--json takes no value"},
        {{"list", zip, "--frob=1"}, "unknown option --frob"},
        {{"list", zip, "--chunk=4"}, "--chunk: not an option of list"},
        {{"list", zip, "--embedded=sometimes"}, "--embedded: not never, auto or always: sometimes"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        RunResult r = run_cli(c.args);
        EXPECT_EQ(r.status, 2);
        // Only the first line is compared whole; the pointer to the help follows on a line of its
        // own and is checked next.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "ulm: " + c.message);
        // Every usage error points at the help.
        EXPECT_NE(r.err.find("\nulm: see ulm "), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(CliUsage, GoodTypeAndFilterNames) {
    const std::string zip = fixture("zip/stored.zip");
    // Each entry has two items because the trace reads both. An entry that is complete in one
    // argument is padded with an empty string, which the loop below leaves out.
    for (const std::vector<std::string>& extra : std::vector<std::vector<std::string>>{
             {"--type", "zip"}, {"--type", "ZIP"}, {"--filter", "zip,tar"}, {"--filter", "default"},
             {"--filter", "all"}, {"--embedded", "never"}, {"--type=zip", ""}, {"--filter=zip,tar", ""},
             {"--embedded=never", ""}, {"--scan-limit=100", ""}, {"--", "--json"}}) {
        std::vector<std::string> args = {"list", zip};
        for (const std::string& e : extra)
            if (!e.empty()) args.push_back(e);
        // Options normally follow the file, but here that would put --json after the -- and make
        // it a second file name. The line is built anew with the option before the -- and the file
        // after it.
        if (extra[0] == "--") args = {"list", "--json", "--", zip};
        SCOPED_TRACE(extra[0] + " " + extra[1]);
        RunResult r = run_cli(args);
        EXPECT_EQ(r.status, 0) << r.err;
    }
    // A value given as --limit=N counts as --limit N does.
    const std::string dir = temp_dir(), out = dir + "/out";
    // The chunk is larger than the limit, so the limit has to cut inside a chunk: exactly 5 bytes
    // are kept, and stopping there ends with 1.
    RunResult r = run_cli({"decompress", "gzip", fixture("cli/limit.txt.gz"), out, "--limit=5", "--chunk=100"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(size_of(out), 5);
    // A file whose name starts with -, after --.
    write_file(dir + "/-z.zip", read_file(zip));
    // The name has to reach the command line with its dash first, which a path with a folder in
    // front would hide, hence the cd before it starts.
    r = run_program({"sh", "-c", "cd '" + dir + "' && exec '" + cli_path() + "' list -- -z.zip"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("-z.zip: 2 ZIP"), std::string::npos) << r.out;
    // The help says both.
    r = run_cli({"--help"});
    EXPECT_NE(r.out.find("--name=VALUE"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n  --    "), std::string::npos) << r.out;
}

}  // namespace
}  // namespace ulmtest::cli
