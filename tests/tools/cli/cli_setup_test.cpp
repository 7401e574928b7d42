// What each command sets up on a fresh clone: the first `./ulm list FILE`
// asks apt for build.txt's packages alone, fetches no test data and builds
// ulm-cli without the tests; fuzz adds fuzz.txt and the test data, and
// brings up the release tree its judge of slow inputs reads; setup takes
// every list. A long build is never silent: the script tells how far it is.
//
// The clone is the script and its set-up files copied into a fresh folder
// (what a checkout holds of them, with no build/ and no .cache/). apt-get,
// dpkg-query and cmake are stand-ins on the PATH that note what they were
// asked: dpkg-query finds nothing installed, so apt is asked for the whole
// set a new machine would install, and the stand-in cmake "builds" by
// printing make's progress lines. The LZMA SDK is put in the clone's cache
// beforehand: its fetch is Debian's source package, not a thing to fetch
// from a test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/cli/cli_support.h"

namespace ulmtest::cli {
namespace {

// The stand-ins. cmake -S SRC -B DIR OPTIONS... writes the options into
// DIR/CMakeCache.txt as CMake keeps them; cmake --build DIR ... prints a
// compile step, keeps silent for $STUB_SILENCE seconds, prints the last
// step and makes the programs the script runs next.
constexpr const char* kCmake = R"(#!/bin/bash
echo "$*" >> "$STUB_LOG/cmake"
if [ "$1" = -S ]; then
  mkdir -p "$4"
  for o in "${@:5}"; do o=${o#-D}; echo "${o%%=*}:STRING=${o#*=}"; done > "$4/CMakeCache.txt"
  exit 0
fi
dir=$2
echo "[  4%] Building C object CMakeFiles/lzmasdk.dir/.cache/lzma-sdk/LzmaDec.c.o"
echo "[ 52%] Building CXX object CMakeFiles/ulmeck_obj.dir/src/archives/zip/zip_list.cpp.o"
sleep "${STUB_SILENCE:-0}"
echo "[100%] Built target ulm-cli"
printf '#!/bin/sh\necho "ulm-cli $*"\n' > "$dir/ulm-cli"
printf '#!/bin/sh\nexit 0\n' > "$dir/ulm-fuzz"
chmod +x "$dir/ulm-cli" "$dir/ulm-fuzz"
)";
constexpr const char* kAptGet = "#!/bin/sh\necho \"$*\" >> \"$STUB_LOG/apt-get\"\n";
constexpr const char* kNothingInstalled = "#!/bin/sh\nexit 1\n";
// The one fetch of the clone's fetch.d: notes that it ran.
constexpr const char* kFetch = "#!/bin/sh\necho fetched >> \"$STUB_LOG/fetch\"\n";

class CliSetup : public ::testing::Test {
protected:
    void SetUp() override {
        if (!run_tool("command -v flock >/dev/null && command -v tar >/dev/null")) GTEST_SKIP() << "no flock or tar";
        dir_ = temp_dir();
        root_ = fixture("../..");
        for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
                 {"cmake", kCmake}, {"apt-get", kAptGet}, {"dpkg-query", kNothingInstalled}})
            put_script(dir_ + "/stubs/" + name, text);
        ASSERT_TRUE(run_tool("mkdir -p '" + dir_ + "/log'"));
    }

    void put_script(const std::string& path, const std::string& text) {
        ASSERT_TRUE(run_tool("mkdir -p \"$(dirname '" + path + "')\""));
        write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
        ASSERT_TRUE(run_tool("chmod +x '" + path + "'"));
    }

    // A fresh clone of what the set-up reads, in dir_/NAME.
    std::string clone(const std::string& name) {
        const std::string c = dir_ + "/" + name;
        EXPECT_TRUE(run_tool("mkdir -p '" + c + "/src' '" + c + "/.cache/lzma-sdk' && cd '" + root_ +
                             "' && tar -cf - ulm CMakeLists.txt tools/setup tools/fuzz | tar -xf - -C '" + c +
                             "' && rm -f '" + c + "'/tools/setup/fetch.d/* && touch '" + c +
                             "/.cache/lzma-sdk/Ppmd7aDec.c'"));
        put_script(c + "/tools/setup/fetch.d/peer-data.sh", kFetch);
        return c;
    }

    // ULM_REBUILD takes the script's whole path, past the stand-in
    // ulm-cli, which hands nothing back.
    RunResult ulm(const std::string& clone, const std::vector<std::string>& args, int silence = 0,
                  bool whole_path = false) {
        std::vector<std::string> argv = {"/usr/bin/env",
                                         whole_path ? "ULM_REBUILD=1" : "ULM_NO_REBUILD=1",
                                         "PATH=" + dir_ + "/stubs:/usr/bin:/bin",
                                         "STUB_LOG=" + dir_ + "/log",
                                         "STUB_SILENCE=" + std::to_string(silence),
                                         "ULM_PROGRESS_SECONDS=1",
                                         "ULM_JOBS=2",
                                         "bash",
                                         clone + "/ulm"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_program(argv, 120);
    }

    // What a stand-in was asked, one call a line; cleared for the next run.
    std::string asked(const std::string& tool) {
        const std::string path = dir_ + "/log/" + tool;
        std::string t = exists(path) ? text_of(path) : "";
        run_tool("rm -f '" + path + "'");
        return t;
    }

    // The packages of `apt-get install` calls.
    static std::set<std::string> installed_by(const std::string& apt_calls) {
        std::set<std::string> out;
        std::istringstream lines(apt_calls);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
            if (std::find(w.begin(), w.end(), "install") == w.end()) continue;
            for (const std::string& p : w)
                if (p != "install" && p[0] != '-') out.insert(p);
        }
        return out;
    }

    // The packages of the lists named, as the lists hold them.
    std::set<std::string> listed_in(const std::vector<std::string>& lists) {
        std::set<std::string> out;
        for (const std::string& l : lists) {
            std::istringstream lines(text_of(root_ + "/tools/setup/packages.d/" + l));
            for (std::string line; std::getline(lines, line);) {
                line = line.substr(0, line.find('#'));
                line.erase(std::remove_if(line.begin(), line.end(), ::isspace), line.end());
                if (!line.empty()) out.insert(line);
            }
        }
        return out;
    }

    std::vector<std::string> every_list() {
        std::vector<uint8_t> b = tool_output("cd '" + root_ + "/tools/setup/packages.d' && ls *.txt");
        std::istringstream names(std::string(b.begin(), b.end()));
        return {std::istream_iterator<std::string>(names), {}};
    }

    std::string dir_, root_;
};

TEST_F(CliSetup, EachCommandAsksForItsOwnPackagesAndData) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lists;  // empty: every list
        bool fetches;
        std::string release_options;     // how the release tree is configured
    };
    const std::vector<Case> cases = {
        {{"list", "a.tar"}, {"build.txt"}, false, "-DCMAKE_BUILD_TYPE=Release -DULM_TESTS=OFF"},
        // The judge of slow inputs reads the release tree: on a clone that
        // has none, fuzz makes it as the first command does.
        {{"fuzz", "1"}, {"build.txt", "fuzz.txt"}, true, "-DCMAKE_BUILD_TYPE=Release -DULM_TESTS=OFF"},
        {{"setup"}, {}, true, "-DCMAKE_BUILD_TYPE=Release -DULM_TESTS=ON"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const std::string clone_dir = clone(c.args[0]);
        RunResult r = ulm(clone_dir, c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(installed_by(asked("apt-get")), listed_in(c.lists.empty() ? every_list() : c.lists));
        EXPECT_EQ(asked("fetch") != "", c.fetches);
        const std::string cmake = asked("cmake");
        EXPECT_NE(cmake.find("-S " + clone_dir + " -B " + clone_dir + "/build/release " + c.release_options + "\n"),
                  std::string::npos)
            << cmake;
        if (c.args[0] != "setup")
            EXPECT_NE(cmake.find("--build " + clone_dir + "/build/release -j2 --target ulm-cli\n"), std::string::npos)
                << cmake;
    }
}

TEST_F(CliSetup, TheFirstCommandThenRunsTheCommandAndTheTestsGetTheirTree) {
    const std::string c = clone("fresh");
    RunResult r = ulm(c, {"list", "a.tar"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ulm-cli list a.tar\n");
    // Set up once: the next call asks for nothing, and builds nothing
    // while no source changed.
    asked("apt-get");
    asked("cmake");
    r = ulm(c, {"list", "a.tar"}, 0, true);
    EXPECT_EQ(r.out, "ulm-cli list a.tar\n");
    EXPECT_EQ(asked("apt-get"), "");
    EXPECT_EQ(asked("cmake"), "");
    // The tests configure the tree again with them; the first command
    // leaves them in.
    r = ulm(c, {"setup"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(asked("cmake").find("-DULM_TESTS=ON\n"), std::string::npos);
    ASSERT_TRUE(run_tool("touch '" + c + "/src/changed.cpp'"));
    r = ulm(c, {"list", "a.tar"}, 0, true);
    EXPECT_EQ(r.out, "ulm-cli list a.tar\n");
    const std::string cmake = asked("cmake");
    EXPECT_EQ(cmake.find(" -S "), std::string::npos) << cmake;
    EXPECT_NE(cmake.find("--target ulm-cli"), std::string::npos) << cmake;
}

TEST_F(CliSetup, ALongBuildTellsHowFarItIs) {
    // Two steps, then five seconds with no output from the build: a line
    // comes at least once a second (ULM_PROGRESS_SECONDS) all the same,
    // naming the step and the time so far.
    const std::string c = clone("slow");
    RunResult r = ulm(c, {"list", "a.tar"}, 5);
    ASSERT_EQ(r.status, 0) << r.err;
    size_t lines = 0;
    std::istringstream err(r.err);
    for (std::string line; std::getline(err, line);) {
        if (line.rfind("ulm: building release, ", 0) != 0) continue;
        ++lines;
        EXPECT_NE(line.find(" so far: "), std::string::npos) << line;
    }
    EXPECT_GE(lines, 4u) << r.err;
    EXPECT_NE(r.err.find("so far: 52% src/archives/zip/zip_list.cpp\n"), std::string::npos) << r.err;
    // make's own lines are kept in the log.
    EXPECT_NE(text_of(c + "/build/release/build.log").find("[100%] Built target ulm-cli\n"), std::string::npos);
}

}  // namespace
}  // namespace ulmtest::cli
