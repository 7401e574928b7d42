#include "cli/output_names.h"

namespace ulmcli {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool dots_and_blanks(const std::string& s) { return s.find_first_not_of(". ") == std::string::npos; }

}  // namespace

std::string confine_name(const std::string& raw) {
    std::string name = raw.substr(0, raw.find('\0'));
    std::string out;
    bool first = true;
    size_t i = 0;
    while (i < name.size()) {
        while (i < name.size() && is_separator(name[i])) ++i;
        size_t start = i;
        while (i < name.size() && !is_separator(name[i])) ++i;
        std::string part = name.substr(start, i - start);
        if (part.empty()) break;
        if (first && part.size() >= 2 && part[1] == ':' &&
            ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z')))
            part.erase(0, 2);
        first = false;
        if (part.empty() || dots_and_blanks(part)) continue;
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

bool OutputNames::taken(const std::string& path) const { return files_.count(path) || folders_.count(path); }

std::string OutputNames::claim(const std::string& name, uint64_t index) {
    std::string path = confine_name(name);
    if (path.empty()) path = "member-" + std::to_string(index);
    const std::string suffix = "." + std::to_string(index);
    while (taken(path)) path += suffix;
    files_.insert(path);
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
        folders_.insert(path.substr(0, slash));
    return path;
}

}  // namespace ulmcli
