// Where each member lands below the output folder. Archive names are
// hostile and may repeat: "report.txt" and "./report.txt" (or "a/b" and
// "a\b") end on the same path once confined, and the second would silently
// overwrite the first. So names are confined here first, by the same rules
// the module applies when it joins a name to the folder, and the confined
// paths are what must stay unique.
#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace ulmcli {

// The name rebuilt as a relative path: it ends at a NUL; '/' and '\' both
// separate; a drive ("C:") in front is dropped; empty components and those
// made only of dots and blanks are dropped. Empty when nothing is left.
std::string confine_name(const std::string& name);

// Why a member's path is not its name.
enum class Renamed {
    kNo,          // the name as it stands (up to "." components and doubled '/')
    kConfined,    // a drive, leading '/', ".." or '\\' taken out
    kNoName,      // nothing was left: member-INDEX
    kTaken,       // an earlier member got the path, or needs it as a folder
    kFolderTaken, // a folder of the path is a file an earlier member got
};

struct Claim {
    std::string path;
    Renamed why = Renamed::kNo;
};

class OutputNames {
public:
    // The path below the folder for member `index`: its confined name, or
    // "member-INDEX" when that is empty; with ".INDEX" appended while the
    // path is one an earlier member got or a folder an earlier member needs,
    // and after a folder of the path that is a file an earlier member got
    // ("b", then "b/y" lands in "b.INDEX/y").
    Claim claim(const std::string& name, uint64_t index);

private:
    bool taken(const std::string& path) const;
    std::set<std::string> files_;
    std::set<std::string> folders_;
};

}  // namespace ulmcli
