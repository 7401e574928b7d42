// What each command sets up on a fresh clone: the first `./ulm list FILE`
// asks apt for build.txt's packages alone, fetches no test data and builds
// ulm-cli without the tests; fuzz adds fuzz.txt and the test data, and
// brings up the release tree its judge of slow inputs reads; setup takes
// every list. A long build is never silent: the script tells how far it is,
// never more than ULM_PROGRESS_SECONDS apart. Calls at once (a batch of
// files) wait for each other's set-up and all succeed. A clone the user
// cannot write gets one line that says what set-up needs, naming the source
// that changed when its owner's build is older than one.
//
// The clone is the script and its set-up files copied into a fresh folder
// (what a checkout holds of them, with no build/ and no .cache/). apt-get,
// dpkg-query and cmake are stand-ins on the PATH that note what they were
// asked: dpkg-query finds nothing installed, so apt is asked for the whole
// set a new machine would install, and the stand-in cmake "builds" by
// printing make's progress lines. The LZMA SDK is put in the clone's cache
// beforehand, or fetched through the stand-in apt-get, which hands over a
// source tarball of empty files: Debian's source package is not a thing to
// fetch from a test.
#include <gtest/gtest.h>
#include <unistd.h>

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

// The stand-ins. cmake [-G GEN] -S SRC -B DIR OPTIONS... writes the options
// into DIR/CMakeCache.txt as CMake keeps them; cmake --build DIR ... prints a
// compile step, keeps silent for $STUB_SILENCE seconds, prints the last
// step and makes the programs the script runs next. Its ulm-cli hands the
// call back to the script, as the real one does, when the list of sources
// the script left is not newer than the build's stamp or names a path that
// is, and notes each call it hands back (ULM_REBUILD takes a call past it).
// Its ulm-threads says a phase starts, keeps as silent, then says it ended.
constexpr const char* kCmake = R"(#!/bin/bash
echo "$*" >> "$STUB_LOG/cmake"
[ "$1" != -G ] || shift 2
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
cat > "$dir/ulm-cli.new" <<'EOF'
#!/bin/bash
if [ -n "${ULM_SOURCES:-}" ]; then
  { read -r script; read -r stamp; mapfile -t paths; } < "$ULM_SOURCES"
  fresh=1
  [ "$ULM_SOURCES" -nt "$stamp" ] || fresh=
  for p in "${paths[@]}"; do [ ! "$p" -nt "$stamp" ] || fresh=; done
  if [ -z "$fresh" ]; then
    echo "$*" >> "$STUB_LOG/handed-back"
    unset ULM_SOURCES
    ULM_REBUILD=1 exec "$script" "$@"
  fi
fi
echo "ulm-cli $*"
EOF
cat > "$dir/ulm-threads" <<'EOF'
#!/bin/bash
echo "ulm-threads: one thread: reading" >&2
sleep "${STUB_SILENCE:-0}"
echo "ulm-threads: every reading matched one thread's" >&2
EOF
printf '#!/bin/sh\nexit 0\n' > "$dir/ulm-fuzz"
cp "$dir/ulm-fuzz" "$dir/inflate_bench"
chmod +x "$dir/ulm-cli.new" "$dir/ulm-fuzz" "$dir/ulm-threads"
mv "$dir/ulm-cli.new" "$dir/ulm-cli"
)";
// apt-get notes what it is asked; `source` (the LZMA SDK's fetch) takes a
// second and leaves a 7zip source tarball of empty files in its folder.
constexpr const char* kAptGet = R"(#!/bin/sh
echo "$*" >> "$STUB_LOG/apt-get"
case " $* " in
  *" source "*)
    sleep 1
    mkdir -p x/7zip-99/C
    for f in LzmaDec.c Lzma2Dec.c Ppmd7.c Ppmd7Dec.c Ppmd7aDec.c Ppmd8.c Ppmd8Dec.c Bra.c Bra86.c CpuArch.c; do
      : > x/7zip-99/C/$f
    done
    tar -czf 7zip_99.0.orig.tar.gz -C x 7zip-99 ;;
esac
)";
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

    // A fresh clone of what the set-up reads, in dir_/NAME; with the LZMA
    // SDK in its cache, or with none (set-up fetches it).
    std::string clone(const std::string& name, bool with_sdk = true) {
        const std::string c = dir_ + "/" + name;
        EXPECT_TRUE(run_tool("mkdir -p '" + c + "/src' && cd '" + root_ +
                             "' && tar -cf - ulm CMakeLists.txt docs tools/setup tools/fuzz tools/bench | tar -xf - -C '" + c +
                             "' && rm -f '" + c + "'/tools/setup/fetch.d/*"));
        if (with_sdk)
            EXPECT_TRUE(run_tool("mkdir -p '" + c + "/.cache/lzma-sdk' && touch '" + c + "/.cache/lzma-sdk/Ppmd7aDec.c'"));
        put_script(c + "/tools/setup/fetch.d/peer-data.sh", kFetch);
        return c;
    }

    // A call: ULM_REBUILD takes the script's whole path, past the fast path
    // and the stand-in ulm-cli, which sees no source; a progress line is
    // due every `progress` seconds.
    std::vector<std::string> ulm_argv(const std::string& clone, const std::vector<std::string>& args, int silence,
                                      bool whole_path, int progress = 1) {
        std::vector<std::string> argv = {"/usr/bin/env",
                                         whole_path ? "ULM_REBUILD=1" : "ULM_NO_REBUILD=1",
                                         "PATH=" + dir_ + "/stubs:/usr/bin:/bin",
                                         "STUB_LOG=" + dir_ + "/log",
                                         "STUB_SILENCE=" + std::to_string(silence),
                                         "ULM_PROGRESS_SECONDS=" + std::to_string(progress),
                                         "ULM_JOBS=2",
                                         "bash",
                                         clone + "/ulm"};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    RunResult ulm(const std::string& clone, const std::vector<std::string>& args, int silence = 0,
                  bool whole_path = false) {
        return run_program(ulm_argv(clone, args, silence, whole_path), 120);
    }

    // The calls started at once, each in the background; what each did.
    // With `held`, that lock file is held while they run (for 20 seconds at
    // most): a call that takes it waits, and says so.
    std::vector<RunResult> at_once(const std::string& clone, const std::vector<std::vector<std::string>>& calls,
                                   int silence = 0, bool whole_path = false, const std::string& held = "") {
        std::string script;
        if (!held.empty()) script += "exec 9>>'" + held + "'; flock 9\n";
        std::string ends;
        for (size_t i = 0; i < calls.size(); ++i) {
            std::string line;
            for (const std::string& a : ulm_argv(clone, calls[i], silence, whole_path)) line += "'" + a + "' ";
            const std::string at = dir_ + "/call-" + std::to_string(i);
            script += "(" + line + ">'" + at + ".out' 2>'" + at + ".err'; echo $? >'" + at + ".rc') 9>&- &\n";
            ends += " && [ -e '" + at + ".rc' ]";
        }
        if (!held.empty())
            script += "for i in $(seq 200); do true" + ends + " && break; sleep 0.1; done\nexec 9>&-\n";
        script += "wait\n";
        write_file(dir_ + "/at-once", std::vector<uint8_t>(script.begin(), script.end()));
        EXPECT_TRUE(run_tool("bash '" + dir_ + "/at-once'"));
        std::vector<RunResult> results;
        for (size_t i = 0; i < calls.size(); ++i) {
            const std::string at = dir_ + "/call-" + std::to_string(i);
            RunResult r;
            const std::string rc = exists(at + ".rc") ? text_of(at + ".rc") : "";
            r.status = rc.empty() ? -1 : std::stoi(rc);
            r.out = text_of(at + ".out");
            r.err = text_of(at + ".err");
            results.push_back(r);
        }
        return results;
    }

    // How often `part` stands in `text`.
    static size_t occurrences(const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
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

TEST_F(CliSetup, ALongStepTellsHowFarItIs) {
    // Each step below keeps silent for five seconds: lines come all the
    // same, naming the step and the time so far, about ULM_PROGRESS_SECONDS
    // (2) apart from the call's start to its end. Each line is timed as it
    // arrives. A loaded machine (the suites run beside builds) delays a line
    // by a fraction of a second, so a gap may reach 3.5 s; a step that said
    // nothing in the silence would leave one of 5 s or more.
    struct Case {
        std::vector<std::string> args;
        std::string told;  // a line of the silent step's
    };
    const std::vector<Case> cases = {
        // The build (and make's own lines kept in its log).
        {{"list", "a.tar"}, "ulm: building release, 0:0"},
        // A phase of the threaded drive, after the build of its tree.
        {{"threads"}, " so far: ulm-threads: one thread: reading"},
        // The bench's build of an older revision, before the figures.
        {{"bench", "quick"}, " so far: bench: building revision HEAD for the before figures (once)"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.args[0]);
        const std::string c = clone("slow-" + k.args[0]);
        if (k.args[0] == "bench") {
            // A case of its own, and the clone as a repository: the older
            // revision is built from it.
            put_script(c + "/tools/bench/cases/quick.sh", "#!/bin/sh\necho 'quick 1.000s'\n");
            ASSERT_TRUE(run_tool("cd '" + c + "' && git init -q && git add -A && git -c user.name=t -c "
                                 "user.email=t@t.invalid commit -qm clone"));
        }
        std::string call = "ULM_BENCH_BEFORE=HEAD ";
        for (const std::string& a : ulm_argv(c, k.args, 5, false, 2)) call += "'" + a + "' ";
        RunResult r = run_program({"bash", "-c",
                                   "echo \"$EPOCHREALTIME start\"; { " + call +
                                       "2>&1 >/dev/null; echo \"status $?\"; } | while IFS= read -r l; do "
                                       "echo \"$EPOCHREALTIME $l\"; done"},
                                  120);
        std::vector<double> times;
        std::vector<std::string> lines;
        std::istringstream timed(r.out);
        for (std::string line; std::getline(timed, line);) {
            const size_t blank = line.find(' '), point = line.find_first_not_of("0123456789");
            ASSERT_LT(point, blank) << line;
            times.push_back(std::stod(line.substr(0, point)) +
                            std::stod("0." + line.substr(point + 1, blank - point - 1)));
            lines.push_back(line.substr(blank + 1));
        }
        ASSERT_EQ(lines.back(), "status 0") << r.out;
        for (size_t i = 1; i < lines.size(); ++i)
            EXPECT_LE(times[i] - times[i - 1], 3.5) << "before: " << lines[i] << "\n" << r.out;
        EXPECT_NE(r.out.find(k.told), std::string::npos) << r.out;
        if (k.args[0] != "list") continue;
        size_t building = 0;
        for (const std::string& line : lines) {
            if (line.rfind("ulm: building release, ", 0) != 0) continue;
            ++building;
            EXPECT_NE(line.find(" so far: "), std::string::npos) << line;
        }
        EXPECT_GE(building, 3u) << r.out;
        EXPECT_NE(r.out.find("so far: 52% src/archives/zip/zip_list.cpp\n"), std::string::npos) << r.out;
        EXPECT_NE(text_of(c + "/build/release/build.log").find("[100%] Built target ulm-cli\n"), std::string::npos);
    }
}

TEST_F(CliSetup, CallsAtOnceOnABuiltTreeAllRun) {
    // After `./ulm setup` built the release tree again, and data it fetched
    // behind the build landed in the cache after the build's stamp: the
    // calls take the fast path, eight at once as a batch of files runs,
    // and none waits for the tree's lock (held here while they run), none
    // builds; nor does the call after them.
    const std::string c = clone("built");
    ASSERT_EQ(ulm(c, {"list", "a.tar"}).status, 0);
    ASSERT_EQ(ulm(c, {"setup"}).status, 0);
    ASSERT_TRUE(run_tool("mkdir -p '" + c + "/.cache/peer-data' '" + c + "/.cache/later-data' && touch '" + c +
                         "/.cache/peer-data/.done' '" + c + "/.cache/later-data.log'"));
    asked("cmake");
    std::vector<std::vector<std::string>> calls;
    for (int i = 0; i < 4; ++i) {
        calls.push_back({"list", "a.tar"});
        calls.push_back({"extract", "a.tar", "out"});
    }
    const std::vector<RunResult> results = at_once(c, calls, 0, false, c + "/build/release/.build-lock");
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(results[i].status, 0) << results[i].err;
        EXPECT_EQ(results[i].out, "ulm-cli " + calls[i][0] + (calls[i].size() > 2 ? " a.tar out\n" : " a.tar\n"));
        EXPECT_EQ(results[i].err.find("waiting for another call"), std::string::npos) << results[i].err;
    }
    EXPECT_EQ(asked("handed-back"), "");
    RunResult r = ulm(c, {"list", "a.tar"});
    EXPECT_EQ(r.out, "ulm-cli list a.tar\n");
    EXPECT_EQ(asked("handed-back"), "");
    EXPECT_EQ(asked("cmake"), "");
}

TEST_F(CliSetup, TwoFirstCallsAtOnceSetUpOnceAndBothRun) {
    // A fresh clone with no LZMA SDK: the second call waits for the
    // first's install, fetch and build, then finds them done.
    const std::string c = clone("fresh", false);
    const std::vector<RunResult> results = at_once(c, {{"list", "a.tar"}, {"list", "a.tar"}}, 1);
    for (const RunResult& r : results) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "ulm-cli list a.tar\n");
    }
    const std::string apt = asked("apt-get"), cmake = asked("cmake");
    EXPECT_EQ(occurrences(apt, " install "), 1u) << apt;
    EXPECT_EQ(occurrences(apt, " source --download-only 7zip"), 1u) << apt;
    EXPECT_EQ(occurrences(cmake, "-S "), 1u) << cmake;
    EXPECT_EQ(occurrences(cmake, "--build "), 1u) << cmake;
    EXPECT_TRUE(exists(c + "/.cache/lzma-sdk/Ppmd7aDec.c"));
}

TEST_F(CliSetup, TwoCallsAfterASourceChangedBuildOnceAndBothRun) {
    const std::string c = clone("touched");
    ASSERT_EQ(ulm(c, {"list", "a.tar"}).status, 0);
    asked("cmake");
    ASSERT_TRUE(run_tool("touch '" + c + "/src/changed.cpp'"));
    const std::vector<RunResult> results = at_once(c, {{"list", "a.tar"}, {"list", "a.tar"}}, 1, true);
    for (const RunResult& r : results) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "ulm-cli list a.tar\n");
    }
    const std::string cmake = asked("cmake");
    EXPECT_EQ(occurrences(cmake, "--build "), 1u) << cmake;
    // The call that builds says why.
    EXPECT_EQ(occurrences(results[0].err + results[1].err,
                          "ulm: building ulm-cli and the module: src/changed.cpp changed since the last build\n"),
              1u)
        << results[0].err << results[1].err;
}

TEST_F(CliSetup, ACloneTheUserCannotWriteSaysWhatSetUpNeeds) {
    // Root may write anywhere: the calls are then made as nobody.
    std::vector<std::string> as_other;
    if (::geteuid() == 0) {
        if (!run_tool("command -v setpriv >/dev/null")) GTEST_SKIP() << "no setpriv to run as another user";
        as_other = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    ASSERT_TRUE(run_tool("chmod 755 '" + dir_ + "'"));
    auto call = [&](const std::string& clone, bool whole_path = false) {
        std::vector<std::string> argv = as_other;
        for (const std::string& a : ulm_argv(clone, {"list", "a.tar"}, 0, whole_path)) argv.push_back(a);
        return run_program(argv, 120);
    };
    // A fresh clone: one line, before anything else is tried.
    const std::string fresh = clone("fresh");
    // A clone its owner built: that build serves while no source is newer,
    // also when the list the fast path reads is older than it (the owner
    // ran ./ulm setup last).
    const std::string built = clone("built");
    ASSERT_EQ(ulm(built, {"list", "a.tar"}).status, 0);
    ASSERT_EQ(ulm(built, {"setup"}).status, 0);
    // One its owner built before a source changed: only the owner can
    // build it again, and the line says what changed.
    const std::string stale = clone("stale");
    ASSERT_EQ(ulm(stale, {"list", "a.tar"}).status, 0);
    ASSERT_TRUE(run_tool("touch '" + stale + "/src/changed.cpp'"));
    ASSERT_TRUE(run_tool("chmod -R a-w '" + fresh + "' '" + built + "' '" + stale + "'"));

    RunResult r = call(fresh);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ulm: cannot write in " + fresh +
                         "/build: set-up needs a clone you can write (clone it as yourself), or one whose builds its "
                         "owner made (./ulm setup as the owner)\n");
    EXPECT_FALSE(exists(fresh + "/build"));
    r = call(built);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ulm-cli list a.tar\n");
    // (The stand-in ulm-cli sees no source: the call takes the script's
    // whole path, as the real one hands it back.)
    r = call(stale, true);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ulm: src/changed.cpp changed since the last build, and this user cannot write in " + stale +
                         "/build/release: its owner must build it again (./ulm setup as the owner), or clone it as "
                         "yourself\n");
    ASSERT_TRUE(run_tool("chmod -R u+w '" + fresh + "' '" + built + "' '" + stale + "'"));
}

}  // namespace
}  // namespace ulmtest::cli
