/*
 * Loads the .cpp and .h files under src/ once into a map keyed by relative path, and answers
 * questions about their includes from it. Loading reads a file line by line, takes the #include
 * lines out into two lists, blanks comments and literals in what remains, and gathers identifiers
 * from that blanked code. The closure walk follows quoted includes through the map, and its result
 * is what the search for outside headers expects as input.
 */
#include "support/source_tree.h"

#include <cctype>
#include <fstream>
#include <sstream>

namespace ulmtest {

namespace fs = std::filesystem;

namespace {

// Whether the quote at i stands between the digits of a number (1'000,
// 0xFFFF'FFFF): behind a hex digit, in a token that starts with a digit. A
// character literal behind a prefix (u8'a') or a keyword (case'a') opens.
bool digit_separator(const std::string& text, size_t i) {
    // A hex digit before the quote is not enough: in u8'a' the 8 passes this test, and the walk
    // back to the start of the token then finds u, so the quote opens a literal. In 0xFFFF'FFFF
    // the walk ends at 0.
    if (i == 0 || !std::isxdigit(static_cast<unsigned char>(text[i - 1]))) return false;
    size_t k = i;
    while (k > 0 && (ident_char(text[k - 1]) || text[k - 1] == '\'' || text[k - 1] == '.')) --k;
    return text[k] >= '0' && text[k] <= '9';
}

// Blanks comments and string and character literals (keeping line breaks),
// so that only code is left to match names in.
std::string strip(const std::string& text) {
    // Scanning reads text while blanking writes to this copy of the same length, so offsets agree
    // in both.
    std::string out = text;
    const size_t n = text.size();
    size_t i = 0;
    auto blank = [&](size_t from, size_t to) {
        for (size_t k = from; k < to && k < n; ++k)
            if (out[k] != '\n') out[k] = ' ';
    };
    while (i < n) {
        const char c = text[i];
        if (c == '/' && i + 1 < n && text[i + 1] == '/') {
            size_t end = text.find('\n', i);
            // A comment or literal that is never closed is blanked to the end of the text, or for
            // a literal to the end of its line.
            if (end == std::string::npos) end = n;
            blank(i, end);
            i = end;
        } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
            size_t end = text.find("*/", i + 2);
            end = end == std::string::npos ? n : end + 2;
            blank(i, end);
            i = end;
        } else if (c == '\'' && digit_separator(text, i)) {
            ++i;
        } else if (c == '"' || c == '\'') {
            // A backslash skips two characters, so an escaped quote does not close the literal and
            // an escaped line break carries it on to the next line. k may pass n by one, which
            // blank's own bound allows for.
            size_t k = i + 1;
            while (k < n && text[k] != c && text[k] != '\n') k += text[k] == '\\' ? 2 : 1;
            blank(i, k + 1);
            i = k + 1;
        } else {
            ++i;
        }
    }
    return out;
}

std::set<std::string> identifiers(const std::string& code) {
    std::set<std::string> names;
    const size_t n = code.size();
    for (size_t i = 0; i < n;) {
        // A letter behind another identifier character starts no name: in 0xFF the scan passes
        // over x and both Fs.
        if (!ident_start(code[i]) || (i > 0 && ident_char(code[i - 1]))) {
            ++i;
            continue;
        }
        size_t k = i;
        while (k < n && ident_char(code[k])) ++k;
        std::string name = code.substr(i, k - i);
        size_t j = k;
        while (j < n && (code[j] == ' ' || code[j] == '\t' || code[j] == '\n')) ++j;
        // For "foo (x)" both "foo(" and "foo" go in. This insert comes first because the next one
        // moves name away.
        if (j < n && code[j] == '(') names.insert(name + "(");
        names.insert(std::move(name));
        i = k;
    }
    return names;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The header an #include line names, with its delimiter ('<' or '"'); false
// for any other line. By hand: a regular expression over every line of the
// tree took seconds under the sanitizers.
bool include_of(const std::string& line, char* open, std::string* name) {
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line[i] != '#') return false;
    i = line.find_first_not_of(" \t", i + 1);
    // Spaces are allowed around the hash, so "#  include <map>" matches too.
    if (i == std::string::npos || line.compare(i, 7, "include") != 0) return false;
    i = line.find_first_not_of(" \t", i + 7);
    if (i == std::string::npos || (line[i] != '<' && line[i] != '"')) return false;
    const size_t end = line.find(line[i] == '<' ? '>' : '"', i + 1);
    if (end == std::string::npos) return false;
    *open = line[i];
    *name = line.substr(i + 1, end - i - 1);
    return true;
}

std::map<std::string, SourceFile> load() {
    std::map<std::string, SourceFile> tree;
    const fs::path src = source_root();
    for (const auto& e : fs::recursive_directory_iterator(src)) {
        if (!e.is_regular_file()) continue;
        const std::string ext = e.path().extension().string();
        if (ext != ".cpp" && ext != ".h") continue;
        SourceFile f;
        std::istringstream lines(read_file(e.path()));
        std::string line, kept, name;
        char open = 0;
        while (std::getline(lines, line)) {
            // Includes must be collected before strip runs, since it would blank the quoted names.
            // The emptied line still adds its newline, which keeps line numbers in step with the
            // file.
            if (include_of(line, &open, &name)) {
                (open == '<' ? f.angled : f.quoted).push_back(name);
                line.clear();
            }
            kept += line + "\n";
        }
        f.code = strip(kept);
        f.names = identifiers(f.code);
        // Keys use forward slashes and are relative to src/, the form in which quoted includes are
        // looked up.
        tree.emplace(fs::relative(e.path(), src).generic_string(), std::move(f));
    }
    return tree;
}

}  // namespace

// Two levels up from the fixtures folder, then src: /r/tests/fixtures gives /r/src.
fs::path source_root() { return (fs::path(ULM_FIXTURES) / ".." / ".." / "src").lexically_normal(); }

std::string code_of(const std::string& text) { return strip(text); }

const std::map<std::string, SourceFile>& source_tree() {
    // Built on the first call and kept until the program ends, so references into it stay valid,
    // and files changed later are not read again.
    static const std::map<std::string, SourceFile> tree = load();
    return tree;
}

std::set<std::string> include_closure(const std::string& rel) {
    const auto& tree = source_tree();
    std::set<std::string> seen;
    std::vector<std::string> todo{rel};
    while (!todo.empty()) {
        const std::string at = todo.back();
        todo.pop_back();
        const auto it = tree.find(at);
        // The tree lookup comes first, so names outside src/ never enter seen. A file already seen
        // is not expanded again, which ends include cycles.
        if (it == tree.end() || !seen.insert(at).second) continue;
        // Quoted names are looked up as written, from src/ and not from the including file's
        // folder.
        for (const std::string& q : it->second.quoted) todo.push_back(q);
    }
    return seen;
}

std::vector<std::string> external_includes(const std::set<std::string>& closure,
                                           bool (*external)(const std::string&)) {
    const auto& tree = source_tree();
    std::vector<std::string> found;
    for (const std::string& rel : closure) {
        // at() throws for a path the tree does not hold; a set from include_closure holds tree
        // keys only.
        const SourceFile& f = tree.at(rel);
        for (const std::string& q : f.quoted)
            if (!tree.count(q) && external(q)) found.push_back(rel + ": \"" + q + "\"");
        for (const std::string& a : f.angled)
            if (external(a)) found.push_back(rel + ": <" + a + ">");
    }
    return found;
}

}  // namespace ulmtest
