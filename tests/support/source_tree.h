// The module's sources as the source tests read them: every .cpp and .h under
// src/, its code with comments and literals blanked (so a name in a comment
// or a string is no use of it), and what it includes. The include graph lets
// a test follow a rule through every header a file reaches, not only the
// ones it names itself.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace ulmtest {

struct SourceFile {
    std::string code;                  // comments, string and character literals and #include lines blanked
    std::vector<std::string> quoted;   // #include "..." as written
    std::vector<std::string> angled;   // #include <...>
    // The identifiers of the code; one that an opening parenthesis follows
    // (a call, a declaration) also as "name(".
    std::set<std::string> names;
};

// src/ of the tree the tests were built from.
std::filesystem::path source_root();

// Every source file, by its path below src/ ("codecs/zlib_pump.h").
const std::map<std::string, SourceFile>& source_tree();

// The files below src/ that rel reaches through its quoted includes, one
// include after another, rel itself among them. Includes that name no file
// below src/ (a library's headers, found on the include path) are left out.
std::set<std::string> include_closure(const std::string& rel);

// For each file of the closure that includes a header matching `external`
// (quoted ones outside src/ and angled ones, as written), "file: header".
std::vector<std::string> external_includes(const std::set<std::string>& closure, bool (*external)(const std::string&));

}  // namespace ulmtest
