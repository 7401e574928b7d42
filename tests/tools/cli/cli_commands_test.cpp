// The commands as a person meets them: every one answers its own --help,
// --version and info say what the module is, --type takes the names `types`
// shows, ./ulm never runs a stale build and works through a link, and
// `cmake --install` gives a host the library and its header.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/type_rows.h"
#include "host/test_host.h"
#include "tools/cli/cli_support.h"

namespace ulmtest::cli {
namespace {

class CliCommands : public CliInFolder {
protected:
    static std::string script() { return fixture("../..") + "/ulm"; }
    static std::string build_dir() {
        std::string mod = ulmhost::default_module_path();
        return mod.substr(0, mod.rfind('/'));
    }
};

TEST_F(CliCommands, EveryCommandAnswersItsOwnHelp) {
    // The script's own commands answer without building anything.
    for (const char* c : {"setup", "test", "bench", "fuzz"}) {
        SCOPED_TRACE(c);
        RunResult r = run_program({"bash", script(), c, "--help"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.rfind(std::string("usage: ulm ") + c, 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
    }
    for (const char* c : {"info", "types", "errors", "detect", "list", "extract", "decompress"}) {
        SCOPED_TRACE(c);
        RunResult r = run_cli({c, "--help"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.rfind(std::string("usage: ulm ") + c, 0), 0u) << r.out;
    }
    // --json is JSON Lines, and the help says so.
    RunResult r = run_cli({"list", "--help"});
    EXPECT_NE(r.out.find("JSON Lines"), std::string::npos) << r.out;
}

TEST_F(CliCommands, TestWithAFileIsAUsageErrorThatSaysHowToCheckAnArchive) {
    // What a user of `7z t` types. A copy of the script in a folder of its
    // own, with no tool on the PATH: were the file ignored, the set-up would
    // fail at its first command there rather than build anything.
    const std::string copy = dir_ + "/ulm";
    ASSERT_TRUE(run_tool("cp '" + script() + "' '" + copy + "'"));
    RunResult r = run_program({"/usr/bin/env", "PATH=" + dir_ + "/no-tools", "/bin/bash", copy, "test", "a.zip"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("ulm: test takes no arguments"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("to check an archive, extract it: ulm extract FILE DIR"), std::string::npos) << r.err;
    EXPECT_EQ(files_below(dir_), "./ulm\n");
}

TEST_F(CliCommands, VersionAndTheBuildStamp) {
    ulmhost::Module module(ulmhost::default_module_path());
    ASSERT_TRUE(module.ok());
    const uint32_t* v = module.info()->version;
    const std::string version = std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) +
                                "." + std::to_string(v[3]);
    RunResult r = run_cli({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "ulmeck " + version + " (KELMID, abi 1)\n");
    r = run_cli({"info"});
    EXPECT_NE(r.out.find("the stamp fixed in the info record, the same in every build"), std::string::npos) << r.out;
}

TEST_F(CliCommands, TypeTakesIdsNamesAndTheShortNamesTypesShows) {
    const std::string sevenz = fixture("cli/limit.7z");
    for (const char* name : {"34", "7-Zip", "7z", "7Z"}) {
        SCOPED_TRACE(name);
        RunResult r = run_cli({"list", sevenz, "--type", name});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(": 34 7-Zip\n"), std::string::npos) << r.out;
    }
    EXPECT_EQ(run_cli({"list", fixture("cli/limit.zip"), "--filter", "cab,zip-sfx,gz"}).status, 1);
    // An extension many types share names none of them.
    RunResult r = run_cli({"list", sevenz, "--type", "exe"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "ulm: --type: unknown type: exe");

    // `types`: by id, each row with the short names --type takes for it.
    r = run_cli({"types"});
    EXPECT_EQ(r.status, 0);
    uint64_t last = 0, rows = 0;
    size_t at = r.out.find('\n') + 1;  // after the header
    bool seen_7z = false, seen_sfx = false;
    while (at < r.out.size() && r.out[at] == ' ') {
        std::string line = r.out.substr(at, r.out.find('\n', at) - at);
        at += line.size() + 1;
        uint64_t id = std::stoull(line);
        EXPECT_GT(id, last) << line;
        last = id;
        ++rows;
        if (id == 34) seen_7z = line.size() > 3 && line.compare(line.size() - 3, 3, " 7z") == 0;
        if (id == 6) seen_sfx = line.find(" zip-sfx") != std::string::npos;
    }
    EXPECT_EQ(rows, ARC_TYPE_COUNT);
    EXPECT_TRUE(seen_7z) << r.out;
    EXPECT_TRUE(seen_sfx) << r.out;
}

TEST_F(CliCommands, AStaleBuildHandsTheCallBackBeforeDoingAnything) {
    // What ./ulm hands ulm-cli: the script to go back to, the build's stamp,
    // then the sources. A stand-in script says it was called.
    const std::string back = dir_ + "/ulm", stamp = dir_ + "/stamp", src = dir_ + "/src.cpp",
                      list = dir_ + "/sources";
    write_file(back, std::vector<uint8_t>{});
    ASSERT_TRUE(run_tool("printf '#!/bin/sh\\necho \"handed back $ULM_REBUILD $*\"\\n' > '" + back + "' && chmod +x '" +
                         back + "'"));
    const std::string text = back + "\n" + stamp + "\n" + dir_ + "\n" + src + "\n";
    write_file(list, std::vector<uint8_t>(text.begin(), text.end()));
    auto run = [&]() {
        return run_program({"sh", "-c", "ULM_SOURCES='" + list + "' exec '" + cli_path() + "' errors"});
    };
    auto touch = [&](const std::string& path, const char* when) {
        ASSERT_TRUE(run_tool("touch -d '" + std::string(when) + "' '" + path + "'"));
    };
    write_file(src, {'x'});
    write_file(stamp, {});
    touch(dir_, "2020-01-01 00:00:01");
    touch(src, "2020-01-01 00:00:01");
    touch(stamp, "2020-01-01 00:00:02");
    touch(list, "2020-01-01 00:00:03");
    RunResult r = run();
    EXPECT_EQ(r.out.rfind("  0  Archive is o.k.!\n", 0), 0u) << r.out;

    // A source changed after the build: back to the script, and nothing run.
    touch(src, "2020-01-01 00:00:04");
    r = run();
    EXPECT_EQ(r.out, "handed back 1 errors\n");
    // A file added or removed shows in its folder.
    touch(src, "2020-01-01 00:00:01");
    touch(dir_, "2020-01-01 00:00:04");
    EXPECT_EQ(run().out, "handed back 1 errors\n");
    // A build after the list was made (./ulm setup): the list no longer counts.
    touch(dir_, "2020-01-01 00:00:01");
    touch(stamp, "2020-01-01 00:00:05");
    EXPECT_EQ(run().out, "handed back 1 errors\n");
}

TEST_F(CliCommands, TheScriptWorksThroughASymbolicLink) {
    // As in ~/bin: called through a link from another folder, the script
    // sets up and builds beside itself, never beside the link.
    const std::string link = dir_ + "/ulm";
    ASSERT_TRUE(run_tool("ln -s '" + script() + "' '" + link + "'"));
    RunResult r = run_program({"sh", "-c", "cd / && exec '" + link + "' info"}, 600);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("name: KELMID\n", 0), 0u) << r.out;
    EXPECT_FALSE(exists(dir_ + "/build"));
    EXPECT_FALSE(exists(dir_ + "/.cache"));
}

TEST_F(CliCommands, InstallGivesAHostTheLibraryAndItsHeader) {
    if (!run_tool("command -v cmake >/dev/null && command -v readelf >/dev/null")) GTEST_SKIP() << "no cmake";
    const std::string prefix = dir_ + "/prefix";
    ASSERT_TRUE(run_tool("cmake --install '" + build_dir() + "' --prefix '" + prefix + "' >/dev/null"));
    std::vector<uint8_t> found = tool_output("cd '" + prefix + "' && find . -type f | LC_ALL=C sort");
    const std::string files(found.begin(), found.end());
    ulmhost::Module built(ulmhost::default_module_path());
    ASSERT_TRUE(built.ok());
    const uint32_t* v = built.info()->version;
    const std::string so = "libulmeck.so." + std::to_string(v[0]) + "." + std::to_string(v[1]) + "." +
                           std::to_string(v[2]) + "." + std::to_string(v[3]);
    EXPECT_NE(files.find("./include/ulmeck/abi.h\n"), std::string::npos) << files;
    const size_t at = files.find("/" + so + "\n");
    ASSERT_NE(at, std::string::npos) << files;
    const size_t line = files.rfind('\n', at) == std::string::npos ? 0 : files.rfind('\n', at) + 1;
    const std::string lib = prefix + files.substr(line + 1, at + 1 + so.size() - line - 1);
    std::vector<uint8_t> dyn = tool_output("readelf -d '" + lib + "'");
    EXPECT_NE(std::string(dyn.begin(), dyn.end()).find("Library soname: [" + so + "]"), std::string::npos);
    EXPECT_TRUE(exists(lib.substr(0, lib.size() - so.size()) + "libulmeck.so"));
    // What a host does: load it and resolve the three symbols.
    ulmhost::Module installed(lib);
    ASSERT_TRUE(installed.ok()) << installed.error();
    EXPECT_EQ(installed.abi(), 1);
    EXPECT_EQ(installed.info()->version[3], v[3]);
}

}  // namespace
}  // namespace ulmtest::cli
