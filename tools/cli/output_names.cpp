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

namespace {

// The name with "." components and empty ones dropped: what a file system
// would make of it without any confining.
std::string plain_path(const std::string& name) {
    std::string out;
    size_t i = 0;
    while (i <= name.size()) {
        size_t slash = name.find('/', i);
        if (slash == std::string::npos) slash = name.size();
        std::string part = name.substr(i, slash - i);
        i = slash + 1;
        if (part.empty() || part == ".") continue;
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

}  // namespace

Claim OutputNames::claim(const std::string& name, uint64_t index) {
    Claim c;
    c.path = confine_name(name);
    if (c.path.empty()) {
        c.path = "member-" + std::to_string(index);
        c.why = Renamed::kNoName;
    } else if (c.path != plain_path(name.substr(0, name.find('\0')))) {
        c.why = Renamed::kConfined;
    }
    const std::string suffix = "." + std::to_string(index);
    for (;;) {
        if (taken(c.path)) {
            c.path += suffix;
            c.why = Renamed::kTaken;
            continue;
        }
        size_t clash = std::string::npos;
        for (size_t slash = c.path.find('/'); slash != std::string::npos; slash = c.path.find('/', slash + 1))
            if (files_.count(c.path.substr(0, slash))) {
                clash = slash;
                break;
            }
        if (clash == std::string::npos) break;
        c.path.insert(clash, suffix);
        c.why = Renamed::kFolderTaken;
    }
    files_.insert(c.path);
    for (size_t slash = c.path.find('/'); slash != std::string::npos; slash = c.path.find('/', slash + 1))
        folders_.insert(c.path.substr(0, slash));
    return c;
}

}  // namespace ulmcli
