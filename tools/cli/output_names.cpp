#include "cli/output_names.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace ulmcli {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool dots_and_blanks(std::string_view s) {
    for (char c : s)
        if (c != '.' && c != ' ') return false;
    return true;
}

// The name up to its first NUL.
std::string_view up_to_nul(std::string_view name) { return name.substr(0, name.find('\0')); }

// Eight bytes at a time, mixed after each word. The seed is the set's own,
// drawn when it is made, so that names cannot be chosen to pile onto one
// slot.
uint64_t hash_of(std::string_view s, uint64_t seed) {
    uint64_t h = seed ^ s.size();
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        h = (h ^ w) * 0xbf58476d1ce4e5b9ull;
        h ^= h >> 31;
    }
    uint64_t w = 0;
    std::memcpy(&w, s.data() + i, s.size() - i);
    h = (h ^ w) * 0x94d049bb133111ebull;
    return h ^ (h >> 29);
}

// True when path is the name with "." components and empty ones dropped:
// what a file system would make of the name without any confining.
bool is_plain_path_of(std::string_view path, std::string_view name, bool backslash_separates) {
    // A name from the root ("/abs/p.txt") lands below the folder only once
    // its root is taken off: as GNU tar says it removes a leading '/', this
    // is a name changed to confine it.
    if (!name.empty() && (name[0] == '/' || (backslash_separates && name[0] == '\\'))) return false;
    size_t at = 0;  // in path
    bool first = true;
    size_t i = 0;
    while (i <= name.size()) {
        size_t slash = name.find_first_of(backslash_separates ? "/\\" : "/", i);
        if (slash == std::string_view::npos) slash = name.size();
        const std::string_view part = name.substr(i, slash - i);
        i = slash + 1;
        if (part.empty() || part == ".") continue;
        if (!first) {
            if (at >= path.size() || path[at] != '/') return false;
            ++at;
        }
        first = false;
        if (path.compare(at, part.size(), part) != 0 || path.size() - at < part.size()) return false;
        at += part.size();
    }
    return at == path.size();
}

}  // namespace

PathSet::PathSet() : seed_((static_cast<uint64_t>(std::random_device{}()) << 32) | std::random_device{}()) {}

size_t PathSet::find(std::string_view path) const {
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash_of(path, seed_) & mask;; i = (i + 1) & mask) {
        const uint64_t s = slots_[i];
        if (s == 0) return i;
        const char* held = bytes_.data() + (s - 1);
        if (static_cast<size_t>(bytes_.size() - (s - 1)) > path.size() && held[path.size()] == '\0' &&
            std::memcmp(held, path.data(), path.size()) == 0)
            return i;
    }
}

void PathSet::grow() {
    std::vector<uint64_t> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, 0);
    const size_t mask = slots_.size() - 1;
    for (uint64_t s : old) {
        if (!s) continue;
        const char* held = bytes_.data() + (s - 1);
        size_t i = hash_of(std::string_view(held, std::strlen(held)), seed_) & mask;
        while (slots_[i]) i = (i + 1) & mask;
        slots_[i] = s;
    }
}

void PathSet::insert(std::string_view path) {
    // At most half full, so a miss ends after a probe or two.
    if (2 * (count_ + 1) > slots_.size()) grow();
    const size_t i = find(path);
    if (slots_[i]) return;
    slots_[i] = bytes_.size() + 1;
    bytes_.append(path);
    bytes_.push_back('\0');
    ++count_;
}

std::string confine_name(std::string_view raw) {
    const std::string_view name = up_to_nul(raw);
    std::string out;
    out.reserve(name.size());
    size_t i = 0;
    while (i < name.size()) {
        while (i < name.size() && is_separator(name[i])) ++i;
        size_t start = i;
        while (i < name.size() && !is_separator(name[i])) ++i;
        std::string_view part = name.substr(start, i - start);
        if (part.empty()) break;
        // The module drops a drive in front of the path it is given, which
        // is this one: so no drive may stand in front of it, or the file
        // written would not be the path claimed ("c:o:l" would claim "o:l"
        // and be written as "l"). Every drive is dropped until a component
        // is kept.
        if (out.empty())
            while (part.size() >= 2 && part[1] == ':' && is_drive_letter(part[0])) part.remove_prefix(2);
        if (part.empty() || dots_and_blanks(part)) continue;
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

Claim OutputNames::claim_folder(std::string_view name) {
    Claim c;
    c.path = confine_name(name);
    if (c.path.empty()) return c;
    if (!is_plain_path_of(c.path, up_to_nul(name), backslash_separates_)) c.why = Renamed::kConfined;
    // A file an earlier member got stands at the path or above it.
    for (size_t end = c.path.find('/');; end = c.path.find('/', end + 1)) {
        if (files_.contains(std::string_view(c.path).substr(0, end))) {
            c.why = Renamed::kFolderTaken;
            return c;
        }
        if (end == std::string::npos) break;
    }
    for (size_t end = c.path.find('/');; end = c.path.find('/', end + 1)) {
        folders_.insert(std::string_view(c.path).substr(0, end));
        if (end == std::string::npos) break;
    }
    return c;
}

Claim OutputNames::claim(std::string_view name, uint64_t index) {
    Claim c;
    c.path = confine_name(name);
    if (c.path.empty()) {
        c.path = "member-" + std::to_string(index);
        c.why = Renamed::kNoName;
    } else if (!is_plain_path_of(c.path, up_to_nul(name), backslash_separates_)) {
        c.why = Renamed::kConfined;
    }
    const auto suffix = [index] { return "." + std::to_string(index); };
    for (;;) {
        if (taken(c.path)) {
            c.path += suffix();
            c.why = Renamed::kTaken;
            continue;
        }
        size_t clash = std::string::npos;
        for (size_t slash = c.path.find('/'); slash != std::string::npos; slash = c.path.find('/', slash + 1))
            if (files_.contains(std::string_view(c.path).substr(0, slash))) {
                clash = slash;
                break;
            }
        if (clash == std::string::npos) break;
        c.path.insert(clash, suffix());
        c.why = Renamed::kFolderTaken;
    }
    files_.insert(c.path);
    for (size_t slash = c.path.find('/'); slash != std::string::npos; slash = c.path.find('/', slash + 1))
        folders_.insert(std::string_view(c.path).substr(0, slash));
    return c;
}

}  // namespace ulmcli
