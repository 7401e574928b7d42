// The examples of the README and of docs/ that show output are the command
// line's own: each `console` block's commands are run against the fixtures
// they name, and what they print (standard output and error, as a terminal
// shows them) must be what the page shows. A page that drifts from the
// program fails here, not in a reader's hands.
#include <gtest/gtest.h>
#include <dirent.h>
#include <stdlib.h>

#include <algorithm>
#include <climits>
#include <sstream>
#include <string>
#include <vector>

#include "tools/cli/cli_support.h"

namespace ulmtest::cli {
namespace {

struct Example {
    std::string where;  // file:line of the command
    std::vector<std::string> args;
    std::string shown;  // the lines under it, each with its newline
};

// The commands of a page's ```console blocks: "$ ./ulm ARGS" lines, each
// with the lines under it up to the next command or the block's end.
std::vector<Example> examples_of(const std::string& root, const std::string& page) {
    std::vector<Example> out;
    std::istringstream lines(text_of(root + "/" + page));
    bool inside = false;
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        if (!inside) {
            inside = line == "```console";
            continue;
        }
        if (line.rfind("```", 0) == 0) {
            inside = false;
        } else if (line.rfind("$ ", 0) == 0) {
            Example e{page + ":" + std::to_string(number), {}, ""};
            std::istringstream words(line.substr(2));
            for (std::string w; words >> w;) e.args.push_back(w);
            out.push_back(e);
        } else if (!out.empty()) {
            out.back().shown += line + "\n";
        }
    }
    return out;
}

std::vector<std::string> pages(const std::string& root) {
    std::vector<std::string> out = {"README.md"};
    if (DIR* d = ::opendir((root + "/docs").c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 3 && name.compare(name.size() - 3, 3, ".md") == 0) out.push_back("docs/" + name);
        }
        ::closedir(d);
    }
    return out;
}

class CliDocsExamples : public CliInFolder {};

TEST_F(CliDocsExamples, EachExampleShowsWhatTheCommandLinePrints) {
    // The examples run in a folder of their own, where tests/ is the
    // project's: the fixture paths they name read as they do from the
    // project's root, and a path under /tmp/ stands for a fresh place in that
    // folder (what the command prints of it is shown under /tmp/ again).
    const std::string root = fixture("../..");
    ASSERT_TRUE(run_tool("ln -s '" + root + "/tests' '" + dir_ + "/tests' && mkdir '" + dir_ + "/tmp'"));
    char real[PATH_MAX];
    ASSERT_NE(::realpath((dir_ + "/tmp").c_str(), real), nullptr);
    const std::string tmp = real;
    std::vector<std::string> with_examples;
    for (const std::string& page : pages(root)) {
        const std::vector<Example> examples = examples_of(root, page);
        if (!examples.empty()) with_examples.push_back(page);
        for (const Example& e : examples) {
            SCOPED_TRACE(e.where);
            ASSERT_GE(e.args.size(), 2u);
            ASSERT_EQ(e.args[0], "./ulm") << "an example runs ./ulm";
            std::vector<std::string> argv = {"sh", "-c", "cd \"$1\" && shift && exec \"$@\" 2>&1", "sh", dir_,
                                             cli_path()};
            for (size_t k = 1; k < e.args.size(); ++k) {
                const std::string& a = e.args[k];
                ASSERT_EQ(a.find_first_of("'\"\\$*?"), std::string::npos) << "an example's words are plain: " << a;
                argv.push_back(a.rfind("/tmp/", 0) == 0 ? tmp + a.substr(4) : a);
            }
            RunResult r = run_program(argv);
            std::string printed = r.out;
            for (size_t at = printed.find(tmp); at != std::string::npos; at = printed.find(tmp, at + 4))
                printed.replace(at, tmp.size(), "/tmp");
            EXPECT_EQ(printed, e.shown);
        }
    }
    // The pages whose examples show the command line at work.
    for (const char* page : {"README.md", "docs/cli.md", "docs/formats.md", "docs/host.md"})
        EXPECT_NE(std::find(with_examples.begin(), with_examples.end(), page), with_examples.end()) << page;
}

}  // namespace
}  // namespace ulmtest::cli
