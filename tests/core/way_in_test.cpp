// Readers take their bytes through arc_read_at (and position the file
// through arc_seek_at): outside the frame (src/core, src/host) and the shared
// plumbing beneath it (src/util), no file reaches the host's read, seek, tell
// or size itself, so a reader copied from any other learns the one way in. The
// rule is checked for what it means, not for a list of names: every function
// of the frame and the plumbing whose body reaches the host's file position
// (through any chain of calls, and any class whose members do) is banned from
// the readers, except the sanctioned ways in. A wrapper under a new name, a
// search that reads on from where the file stands or a helper that keeps the
// position is caught like the host call it hides. Likewise a reader keeps
// what it holds for an open container in h->state: the status record's lister
// slot is the frame's layout, used by no reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/source_tree.h"

namespace {

namespace fs = std::filesystem;

using ulmtest::code_of;
using ulmtest::ident_char;
using ulmtest::ident_start;
using ulmtest::is_header;

// The folders whose files are readers and decoders. (The module's layer
// above the frame calls the frame's operations, which do move the file.)
const char* const kReaderFolders[] = {"archives", "codecs", "documents", "installers", "mail", "packages"};

// The host's file position and everything read from it: the calls whose
// reach the rule is about.
const char* const kHostPositionCalls[] = {"host_fread",  "host_fseek", "host_ftell", "host_tell",
                                          "host_rewind", "host_fsize"};
// The ways in a reader is given: a read at an offset of its own, placing the
// file for a copy or for the next listing step, and telling a new listing.
const char* const kWaysIn[] = {"arc_read_at", "arc_seek_at", "arc_listing_at_start", "file_copy_range"};

struct SourceFile {
    std::string rel;   // below src/
    std::string text;  // comments, strings and characters blanked; lines kept (ulmtest::code_of)
};

// The index just past the bracket that closes the one at i, or npos.
size_t close_of(const std::string& t, size_t i, char open, char close) {
    int depth = 0;
    for (size_t k = i; k < t.size(); ++k) {
        if (t[k] == open) ++depth;
        else if (t[k] == close && --depth == 0) return k + 1;
    }
    return std::string::npos;
}

size_t skip_space(const std::string& t, size_t i) {
    while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
    return i;
}

struct Mention {
    std::string name;
    size_t at;
    bool member;  // after "." or "->": a member of some object, not a name of its own
};

// Every identifier of t[from, to).
std::vector<Mention> mentions(const std::string& t, size_t from, size_t to) {
    std::vector<Mention> out;
    for (size_t i = from; i < to;) {
        if (!ident_start(t[i]) || (i > 0 && ident_char(t[i - 1]))) {
            ++i;
            continue;
        }
        size_t e = i;
        while (e < to && ident_char(t[e])) ++e;
        size_t p = i;
        while (p > 0 && std::isspace(static_cast<unsigned char>(t[p - 1]))) --p;
        const bool member = (p >= 1 && t[p - 1] == '.') || (p >= 2 && t[p - 2] == '-' && t[p - 1] == '>');
        out.push_back({t.substr(i, e - i), i, member});
        i = e;
    }
    return out;
}

struct Definition {
    std::string name;        // the function, or for a member the class it belongs to
    size_t body_from, body_to;  // from behind the parameters (initialisers count) to the body's end
};

const std::set<std::string> kNotFunctions = {"if",     "for",      "while",    "switch",     "catch",
                                             "return", "sizeof",   "alignof",  "decltype",   "static_assert",
                                             "defined", "noexcept", "requires", "operator"};

// Where the body of a function whose parameters end at k opens: behind
// qualifiers, a trailing return type or a constructor's initialisers (whose
// own braces are no body); npos for a declaration or a call.
size_t body_of(const std::string& t, size_t k) {
    bool initialisers = false;
    for (k = skip_space(t, k); k < t.size(); k = skip_space(t, k)) {
        const char c = t[k];
        if (c == ';' || c == '}' || c == '=' || c == ')') return std::string::npos;
        if (c == ':' && (k + 1 >= t.size() || t[k + 1] != ':') && (k == 0 || t[k - 1] != ':')) initialisers = true;
        if (c == '{') {
            size_t p = k;
            while (p > 0 && std::isspace(static_cast<unsigned char>(t[p - 1]))) --p;
            if (!initialisers || p == 0 || !ident_char(t[p - 1])) return k;
            k = close_of(t, k, '{', '}');  // a member's initialiser in braces
        } else if (c == '(') {
            k = close_of(t, k, '(', ')');
        } else {
            ++k;
        }
        if (k == std::string::npos) return k;
    }
    return std::string::npos;
}

// Whether the identifier at `at` can name a function being defined: behind a
// return type, a qualifier, a declaration's end or nothing; not behind an
// operator, an argument list's comma or an initialiser list's colon.
bool may_name_definition(const std::string& t, size_t at) {
    size_t p = at;
    while (p > 0 && std::isspace(static_cast<unsigned char>(t[p - 1]))) --p;
    if (p == 0) return true;
    const char c = t[p - 1];
    if (c == ':') return p >= 2 && t[p - 2] == ':';
    return ident_char(c) || c == '*' || c == '&' || c == '>' || c == '~' || c == ';' || c == '{' || c == '}';
}

// Function definitions: a name, its parameters, then a body. A member
// (Class::name, or defined inside the class) stands for its class: naming
// the class is how a reader would use it.
std::vector<Definition> definitions(const std::string& t) {
    const std::vector<Mention> all = mentions(t, 0, t.size());
    std::vector<std::pair<std::string, std::pair<size_t, size_t>>> classes;
    for (size_t k = 0; k + 1 < all.size(); ++k) {
        if (all[k].name != "class" && all[k].name != "struct") continue;
        size_t open = all[k + 1].at + all[k + 1].name.size();
        while (open < t.size() && t[open] != '{' && t[open] != ';' && t[open] != '(') ++open;
        if (open >= t.size() || t[open] != '{') continue;
        const size_t end = close_of(t, open, '{', '}');
        if (end != std::string::npos) classes.push_back({all[k + 1].name, {open, end}});
    }
    std::vector<Definition> out;
    for (const Mention& m : all) {
        if (m.member || kNotFunctions.count(m.name) || !may_name_definition(t, m.at)) continue;
        const size_t i = skip_space(t, m.at + m.name.size());
        if (i >= t.size() || t[i] != '(') continue;
        const size_t params_end = close_of(t, i, '(', ')');
        if (params_end == std::string::npos) continue;
        const size_t open = body_of(t, params_end);
        if (open == std::string::npos) continue;
        const size_t end = close_of(t, open, '{', '}');
        if (end == std::string::npos) continue;
        std::string name = m.name;
        if (m.at >= 2 && t[m.at - 1] == ':' && t[m.at - 2] == ':') {
            size_t c = m.at - 2;
            while (c > 0 && ident_char(t[c - 1])) --c;
            name = t.substr(c, m.at - 2 - c);
        } else {
            for (const auto& [cls, span] : classes)
                if (m.at > span.first && m.at < span.second) name = cls;
        }
        out.push_back({name, params_end, end});
    }
    return out;
}

bool is_reader(const std::string& rel) {
    for (const char* f : kReaderFolders)
        if (rel.rfind(std::string(f) + "/", 0) == 0) return true;
    return false;
}

// The names of the frame and the plumbing (every file that is no reader)
// whose bodies reach the host's file position, found by following calls
// back from the host's. A name that no header of theirs declares is the
// file's own: it reaches only from within that file, so that helpers of the
// same name in two files are not confused.
std::set<std::string> reaching_names(const std::vector<SourceFile>& files) {
    // What the headers declare: functions (a name before its parameters)
    // and classes; fields and parameters declare nothing.
    std::set<std::string> declared;
    for (const SourceFile& f : files) {
        if (is_reader(f.rel) || !is_header(f.rel)) continue;
        const std::vector<Mention> all = mentions(f.text, 0, f.text.size());
        for (size_t k = 0; k < all.size(); ++k) {
            const size_t after = skip_space(f.text, all[k].at + all[k].name.size());
            if (after < f.text.size() && f.text[after] == '(') declared.insert(all[k].name);
            if ((all[k].name == "class" || all[k].name == "struct") && k + 1 < all.size())
                declared.insert(all[k + 1].name);
        }
    }
    // One node per global name and per file-own name; an edge from each name
    // a body mentions back to the function (or class) the body belongs to.
    std::map<std::pair<std::string, std::string>, size_t> ids;  // (file or "", name)
    std::vector<std::string> names;
    auto node = [&](const std::string& scope, const std::string& name) {
        auto [it, fresh] = ids.emplace(std::make_pair(scope, name), names.size());
        if (fresh) names.push_back(name);
        return it->second;
    };
    const std::set<std::string> ways_in(std::begin(kWaysIn), std::end(kWaysIn));
    std::vector<std::vector<size_t>> callers;
    for (const SourceFile& f : files) {
        if (is_reader(f.rel)) continue;
        const std::vector<Definition> defs = definitions(f.text);
        std::set<std::string> own;
        for (const Definition& d : defs)
            if (!declared.count(d.name)) own.insert(d.name);
        auto scope_of = [&](const std::string& name) { return own.count(name) ? f.rel : std::string(); };
        for (const Definition& d : defs) {
            if (ways_in.count(d.name)) continue;
            const size_t to = node(scope_of(d.name), d.name);
            for (const Mention& m : mentions(f.text, d.body_from, d.body_to)) {
                if (m.member) continue;
                const size_t from = node(scope_of(m.name), m.name);
                if (callers.size() <= std::max(from, to)) callers.resize(std::max(from, to) + 1);
                callers[from].push_back(to);
            }
        }
    }
    std::vector<size_t> todo;
    for (const char* seed : kHostPositionCalls) todo.push_back(node("", seed));
    std::vector<bool> reached(names.size());
    for (size_t n : todo) reached[n] = true;
    callers.resize(names.size());
    while (!todo.empty()) {
        const size_t n = todo.back();
        todo.pop_back();
        for (size_t c : callers[n])
            if (!reached[c]) reached[c] = true, todo.push_back(c);
    }
    std::set<std::string> reach;
    for (const auto& [key, id] : ids)
        if (key.first.empty() && reached[id]) reach.insert(key.second);
    return reach;
}

// "file:line: name" for every name of `reach` a reader file uses that the
// file does not define itself.
std::vector<std::string> reader_uses(const std::vector<SourceFile>& files, const std::set<std::string>& reach) {
    std::vector<std::string> found;
    for (const SourceFile& f : files) {
        if (!is_reader(f.rel)) continue;
        std::set<std::string> own;
        for (const Definition& d : definitions(f.text)) own.insert(d.name);
        for (const Mention& m : mentions(f.text, 0, f.text.size())) {
            if (m.member || !reach.count(m.name) || own.count(m.name)) continue;
            const size_t line = 1 + static_cast<size_t>(std::count(f.text.begin(), f.text.begin() + m.at, '\n'));
            found.push_back(f.rel + ":" + std::to_string(line) + ": " + m.name);
        }
    }
    return found;
}

// The module's sources as the source tests hold them (their #include lines
// blanked too, which names no function).
std::vector<SourceFile> product_sources() {
    std::vector<SourceFile> files;
    for (const auto& [rel, f] : ulmtest::source_tree()) files.push_back({rel, f.code});
    return files;
}

// Fails on every line of a .cpp or .h file under src/<folder> (for each
// folder) that holds one of the hints and matches `banned`.
void expect_no_line_matching(const std::regex& banned, std::initializer_list<const char*> hints,
                             std::initializer_list<const char*> folders) {
    const fs::path src = ulmtest::source_root();
    ASSERT_TRUE(fs::is_directory(src)) << src;
    for (const char* folder : folders) {
        const fs::path root = src / folder;
        ASSERT_TRUE(fs::is_directory(root)) << root;
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            if (!e.is_regular_file()) continue;
            const auto ext = e.path().extension();
            if (ext != ".cpp" && ext != ".h") continue;
            const std::string rel = e.path().lexically_relative(src).generic_string();
            std::ifstream in(e.path());
            std::string line;
            for (int n = 1; std::getline(in, line); ++n) {
                bool hinted = false;
                for (const char* h : hints) hinted = hinted || line.find(h) != std::string::npos;
                if (hinted) EXPECT_FALSE(std::regex_search(line, banned)) << rel << ":" << n << ": " << line;
            }
        }
    }
}

TEST(WayIn, NoReaderCallsTheHostsReadSeekTellOrSize) {
    const std::regex direct(
        R"(\bhost_f(read|seek|tell|gets|getc|size)\s*\(|\bhost_(rewind|tell)\s*\(|\bfile_find\w*\s*\()");
    expect_no_line_matching(direct, {"host_", "file_find"},
                            {"archives", "codecs", "documents", "installers", "mail", "packages", "module"});
}

TEST(WayIn, NoReaderReachesTheHostsPositionThroughAnyName) {
    ASSERT_TRUE(fs::is_directory(ulmtest::source_root())) << ulmtest::source_root();
    const std::vector<SourceFile> files = product_sources();
    const std::set<std::string> reach = reaching_names(files);
    // The analysis sees through the frame: the helpers that keep a position
    // are found by what they call.
    EXPECT_TRUE(reach.count("FilePositionKeep"));
    EXPECT_TRUE(reach.count("arc_listing_at_start") == 0);
    std::string found;
    for (const std::string& use : reader_uses(files, reach)) found += use + "\n";
    EXPECT_TRUE(found.empty()) << "reaches the host's file position from a reader:\n" << found;
}

// The analysis itself, on sources made up for it: a wrapper, a chain, a
// class and a member all lead back to the host; the ways in, a file's own
// helper and a reader's own function of the same name do not.
TEST(WayIn, TheAnalysisFollowsCallsClassesAndChains) {
    const std::vector<SourceFile> files = {
        {"core/size.h", code_of("int64_t frame_size(host_file_t* f, host_ctx_t* c);\nint64_t outer(host_file_t* f);\n"
                                "uint64_t fine(host_file_t* f);\n")},
        {"core/size.cpp", code_of("int64_t frame_size(host_file_t* f, host_ctx_t* c) { return host_fsize(f, c); }\n"
                                  "int64_t outer(host_file_t* f) { return frame_size(f, nullptr) + 1; }\n"
                                  "bool step(host_file_t* f) { return host_fread(nullptr, 1, 1, f, 0) == 1; }\n"
                                  "uint64_t fine(host_file_t* f) { return arc_read_at(f, 0, 0, 0, 0); }\n")},
        {"core/keep.h", code_of("class Keeper {\n public:\n  Keeper(host_file_t* f)\n"
                                "      : f_(f), at_(host_ftell(f, 0)) {}\n"
                                "  ~Keeper() { host_fseek(f_, at_, 0, 0); }\n private:\n  host_file_t* f_;\n};\n")},
        {"util/search.h", code_of("struct Finder {\n  int64_t look(int x);\n};\n")},
        {"util/search.cpp", code_of("int64_t Finder::look(int x) { return host_ftell(nullptr, 0) + x; }\n")},
        {"mail/a.cpp", code_of("int a(host_file_t* f) { Keeper k(f); return outer(f) > 0; }\n")},
        {"mail/b.cpp",
         code_of("// outer( in a comment\nint b() { const char* s = \"outer(\"; return fine(0) + s[0]; }\n")},
        {"mail/c.cpp", code_of("bool outer(int x) { return x > 0; }\nint c(int step) { return outer(step); }\n")},
        {"mail/d.cpp", code_of("int d(Finder& f, Reader* r) { return r->outer() + f.look(1) + Finder::look(2); }\n")},
    };
    const std::set<std::string> reach = reaching_names(files);
    EXPECT_TRUE(reach.count("frame_size") && reach.count("outer") && reach.count("Keeper") && reach.count("Finder"));
    EXPECT_FALSE(reach.count("fine") || reach.count("step") || reach.count("f_"));
    const std::vector<std::string> found = reader_uses(files, reach);
    const std::vector<std::string> want = {"mail/a.cpp:1: Keeper", "mail/a.cpp:1: outer", "mail/d.cpp:1: Finder",
                                           "mail/d.cpp:1: Finder"};
    EXPECT_EQ(found, want);
}

// The frame checks what the host handed in before it calls a slot of a
// reader's row (core/format.h): there the handle, its file and status record,
// the member and the output are never null. A slot that tests them again
// repeats the frame, and the next reader copied from it would too; the
// reader's own state (h->state, the member's record) is its own to test.
TEST(WayIn, NoSlotChecksWhatTheFrameGuarantees) {
    ASSERT_TRUE(fs::is_directory(ulmtest::source_root())) << ulmtest::source_root();
    const std::vector<SourceFile> files = product_sources();
    auto folder_of = [](const std::string& rel) { return rel.substr(0, rel.rfind('/')); };
    // The functions each reader folder names in the slots of its rows.
    std::map<std::string, std::set<std::string>> slots;
    const std::regex row(R"(\barc_format_t\s+\w+\s*=\s*\{([^}]*)\})");
    const std::regex slot(R"(\.\w+\s*=\s*(\w+))");
    for (const SourceFile& f : files) {
        if (!is_reader(f.rel)) continue;
        for (std::sregex_iterator r(f.text.begin(), f.text.end(), row), end; r != end; ++r) {
            const std::string init = (*r)[1];
            for (std::sregex_iterator s(init.begin(), init.end(), slot); s != end; ++s)
                slots[folder_of(f.rel)].insert((*s)[1]);
        }
    }
    EXPECT_GT(slots.size(), 40u);  // the rows were found
    const std::regex param(R"(\b(arc_handle_t|arc_member_t|host_file_t)\s*\*\s*(\w+))");
    std::string found;
    size_t bodies = 0;
    for (const SourceFile& f : files) {
        const auto named = slots.find(folder_of(f.rel));
        if (!is_reader(f.rel) || named == slots.end()) continue;
        for (const Definition& d : definitions(f.text)) {
            if (!named->second.count(d.name)) continue;
            // The parameters the frame vouches for, by the names this slot gives them.
            size_t open = d.body_from;
            for (int depth = 0; open-- > 0;) {
                if (f.text[open] == ')') ++depth;
                else if (f.text[open] == '(' && --depth == 0) break;
            }
            const std::string params = f.text.substr(open, d.body_from - open);
            std::string handle, others;
            for (std::sregex_iterator p(params.begin(), params.end(), param), end; p != end; ++p) {
                if ((*p)[1] == "arc_handle_t") handle = (*p)[2];
                else others += (others.empty() ? "" : "|") + (*p)[2].str();
            }
            if (handle.empty()) continue;
            ++bodies;
            const std::string mine = others.empty() ? handle : handle + "|" + others;
            const std::regex repeat("!\\s*(" + mine + ")\\b(?!\\s*(->|\\.|\\[))|!\\s*" + handle +
                                    "->(file|status)\\b|\\b" + handle + "\\s*\\?|\\bif\\s*\\(\\s*" + handle +
                                    "->status\\s*\\)");
            const std::string body = f.text.substr(d.body_from, d.body_to - d.body_from);
            for (std::sregex_iterator r(body.begin(), body.end(), repeat), end; r != end; ++r) {
                const size_t at = d.body_from + static_cast<size_t>(r->position());
                const size_t line = 1 + static_cast<size_t>(std::count(f.text.begin(), f.text.begin() + at, '\n'));
                found += f.rel + ":" + std::to_string(line) + ": " + d.name + ": " + r->str() + "\n";
            }
        }
    }
    EXPECT_GT(bodies, 100u);  // the slots were found
    EXPECT_TRUE(found.empty()) << "a slot checks again what the frame guarantees:\n" << found;
}

TEST(WayIn, NoReaderKeepsStateInTheListerSlot) {
    expect_no_line_matching(std::regex(R"(\blister_state\b)"), {"lister_state"},
                            {"archives", "packages", "installers", "mail", "documents"});
}

}  // namespace
