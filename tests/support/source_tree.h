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

// text with its comments and its string and character literals blanked to
// spaces, line breaks kept (so a name in a comment or a string is no use of
// it, and offsets and line numbers stay the text's): SourceFile::code but for
// the #include lines, for a test's own made-up sources. A quote between the
// digits of a number (1'000, 0xFFFF'FFFF) separates them and opens nothing.
std::string code_of(const std::string& text);

// The characters of an identifier: its first, and any.
inline bool ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
inline bool ident_char(char c) { return ident_start(c) || (c >= '0' && c <= '9'); }

// Whether a path below src/ ("core/handle.h") names a header.
inline bool is_header(const std::string& rel) { return rel.size() > 2 && rel.compare(rel.size() - 2, 2, ".h") == 0; }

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
