// The up-to-date check of a call through ./ulm: the script hands the call to
// ulm-cli at once, with ULM_SOURCES naming the list the last build left: the
// script's path, the build's stamp, then every source folder and file. Here,
// one stat per entry (a fraction of a millisecond, where a `find` in the
// script cost tens) decides whether this binary is older than a source; if
// it is, nothing of the command runs and the call goes back to the script
// to build first.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/cli.h"

namespace ulmcli {

namespace {

bool newer(const struct stat& a, const struct stat& b) {
    return a.st_mtim.tv_sec != b.st_mtim.tv_sec ? a.st_mtim.tv_sec > b.st_mtim.tv_sec
                                                : a.st_mtim.tv_nsec > b.st_mtim.tv_nsec;
}

// True when the list is newer than the stamp (so it describes the last
// build) and no entry is newer than the stamp. A file edited in place is
// newer; one added, removed or renamed makes its folder newer; an entry that
// is gone is left to its folder.
bool sources_fresh(const char* list_path, std::string* script) {
    FILE* f = std::fopen(list_path, "r");
    if (!f) return false;
    std::vector<std::string> lines;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, f)) {
        std::string line = buf;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        lines.push_back(line);
    }
    std::fclose(f);
    if (lines.size() < 2) return false;
    *script = lines[0];
    struct stat stamp {}, list {}, st {};
    if (::stat(lines[1].c_str(), &stamp) != 0 || ::stat(list_path, &list) != 0 || !newer(list, stamp)) return false;
    for (size_t i = 2; i < lines.size(); ++i)
        if (::stat(lines[i].c_str(), &st) == 0 && newer(st, stamp)) return false;
    return true;
}

}  // namespace

void hand_back_if_stale(int argc, char** argv) {
    const char* list = std::getenv("ULM_SOURCES");
    if (!list) return;
    std::string script;
    const bool fresh = sources_fresh(list, &script);
    ::unsetenv("ULM_SOURCES");
    if (fresh) return;
    if (script.empty()) {
        std::fprintf(stderr, "ulm: %s: not a list of sources\n", list);
        std::exit(kModuleError);
    }
    ::setenv("ULM_REBUILD", "1", 1);
    std::vector<char*> args{script.data()};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execv(script.c_str(), args.data());
    std::perror(("ulm: " + script).c_str());
    std::exit(kModuleError);
}

}  // namespace ulmcli
