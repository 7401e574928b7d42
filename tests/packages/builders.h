// Small packages built from bytes, for the cases no tool makes: ar archives
// laid out as Debian packages, and RPM headers of string tags.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "packages/rpm/rpm.h"

namespace pkgtest {

// ---- ar / Debian ------------------------------------------------------------

// One 60-byte ar member header; the size is given as text, so that it can be
// anything.
inline std::string ar_header(const std::string& name, const std::string& size, const std::string& mode = "100644") {
    char b[61];
    std::snprintf(b, sizeof b, "%-16s%-12s%-6s%-6s%-8s%-10s`\n", name.c_str(), "0", "0", "0", mode.c_str(),
                  size.c_str());
    return std::string(b, 60);
}

// A Debian package: `front`, the ar magic, debian-binary holding `version`,
// then the members (name, data), each padded to an even size.
inline std::vector<uint8_t> deb_package(const std::string& version,
                                        const std::vector<std::pair<std::string, std::string>>& members,
                                        const std::string& front = "") {
    std::string a = front + "!<arch>\n" + ar_header("debian-binary", std::to_string(version.size())) + version;
    if (version.size() % 2) a += "\n";
    for (auto& [name, data] : members) {
        a += ar_header(name, std::to_string(data.size())) + data;
        if (data.size() % 2) a += "\n";
    }
    return std::vector<uint8_t>(a.begin(), a.end());
}

// ---- RPM --------------------------------------------------------------------

inline void be32(std::string& s, uint32_t v) {
    for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>(v >> (8 * i)));
}

struct Tag {
    uint32_t tag;
    std::string value;  // written as given: add the NUL yourself
};

// A header structure of string tags (the signature and the main header have
// this form).
inline std::string rpm_header(const std::vector<Tag>& tags, uint8_t version = 1) {
    std::string index, store;
    for (const Tag& t : tags) {
        be32(index, t.tag);
        be32(index, RPM_TYPE_STRING);
        be32(index, static_cast<uint32_t>(store.size()));
        be32(index, 1);
        store += t.value;
    }
    std::string h = "\x8e\xad\xe8";
    h.push_back(static_cast<char>(version));
    be32(h, 0);
    be32(h, static_cast<uint32_t>(tags.size()));
    be32(h, static_cast<uint32_t>(store.size()));
    return h + index + store;
}

// The 96-byte lead: the magic, the rest zero.
inline std::string rpm_lead() {
    std::string lead = "\xed\xab\xee\xdb";
    lead.resize(96, 0);
    return lead;
}

}  // namespace pkgtest
