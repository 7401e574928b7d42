// Where each member lands below the output folder. Archive names are
// hostile and may repeat: "report.txt" and "./report.txt" (or "a/b" and
// "a\b") end on the same path once confined, and the second would silently
// overwrite the first. So names are confined here first, by the same rules
// the module applies when it joins a name to the folder, and the confined
// paths are what must stay unique.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ulmcli {

// The name rebuilt as a relative path: it ends at a NUL; '/' and '\' both
// separate; drives ("C:", "c:o:") in front of the first kept component are
// dropped, as many as stand there; empty components and those
// made only of dots and blanks are dropped. Empty when nothing is left.
std::string confine_name(std::string_view name);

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

// A set of paths, kept compactly: an extraction remembers the path of every
// member, and a std::set of strings cost about 100 bytes of nodes and heap
// per path beside its bytes (2 MB of a 7 MB peak for 20,000 members). Here
// the bytes of every path sit in one buffer, each ended by a NUL (confined
// paths hold none), and an open-addressing table keeps their offsets.
class PathSet {
public:
    PathSet();
    bool contains(std::string_view path) const { return slots_.size() && slots_[find(path)] != 0; }
    void insert(std::string_view path);

private:
    // The slot holding path, or the empty slot where it would go.
    size_t find(std::string_view path) const;
    void grow();
    std::string bytes_;
    std::vector<uint64_t> slots_;  // offset into bytes_ + 1; 0 when empty
    size_t count_ = 0;
    uint64_t seed_;
};

class OutputNames {
public:
    // backslash_separates: '\\' is the format's own separator, so a name
    // that uses it is no confined one (see backslash_separates in
    // member_values.h).
    explicit OutputNames(bool backslash_separates = false) : backslash_separates_(backslash_separates) {}
    // The path below the folder for member `index`: its confined name, or
    // "member-INDEX" when that is empty; with ".INDEX" appended while the
    // path is one an earlier member got or a folder an earlier member needs,
    // and after a folder of the path that is a file an earlier member got
    // ("b", then "b/y" lands in "b.INDEX/y").
    Claim claim(std::string_view name, uint64_t index);
    // The path below the folder for a folder member: its confined name
    // (empty when nothing is left: the output folder itself), kept as a
    // folder that later files may stand in. kFolderTaken when an earlier
    // member's file stands at the path or above it: then no folder is made.
    Claim claim_folder(std::string_view name);

private:
    bool taken(std::string_view path) const { return files_.contains(path) || folders_.contains(path); }
    PathSet files_;
    PathSet folders_;
    bool backslash_separates_;
};

}  // namespace ulmcli
