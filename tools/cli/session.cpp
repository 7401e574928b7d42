#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/cli.h"

namespace ulmcli {

namespace {

// The type table as the module reports it, read once per process.
struct TypeRow {
    uint32_t id;
    std::string name;
};

std::vector<TypeRow> module_types() {
    std::vector<TypeRow> rows;
    ulmhost::TestHost host;
    ulmhost::Module module(ulmhost::default_module_path());
    if (!module.ok()) return rows;
    int err = 0;
    arc_instance_t* inst = module.api()->create(host.core(), host.handle(), &err, nullptr);
    if (!inst) return rows;
    arc_type_desc_t* list = nullptr;
    module.api()->get_types(inst, &list);
    for (; list; list = list->next) rows.push_back({list->type, list->name});
    module.api()->destroy(inst);
    return rows;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

uint32_t parse_type(const std::string& s) {
    char* end = nullptr;
    unsigned long v = std::strtoul(s.c_str(), &end, 10);
    if (!s.empty() && !*end) return static_cast<uint32_t>(v);
    for (const TypeRow& r : module_types())
        if (lower(r.name) == lower(s)) return r.id;
    // Also accept the first word of a display name ("tar", "cab").
    for (const TypeRow& r : module_types()) {
        std::string first = lower(r.name.substr(0, r.name.find(' ')));
        if (first == lower(s)) return r.id;
    }
    return 0;
}

Session::Session(const Options& o) {
    module = std::make_unique<ulmhost::Module>(ulmhost::default_module_path());
    if (!module->ok()) {
        std::fprintf(stderr, "ulm: cannot load the module: %s\n", module->error().c_str());
        return;
    }
    int err = 0;
    arc_instance_opts_t io{};
    io.version = 1;
    io.size_limit = o.limit;
    inst = api()->create(host.core(), host.handle(), &err, &io);
    if (!inst) {
        std::fprintf(stderr, "ulm: cannot create an instance: %s\n", error_text(api(), err).c_str());
        return;
    }
    if (o.filter == "all") {
        // Every type, disk images included.
        arc_type_desc_t* types = nullptr;
        api()->get_types(inst, &types);
        for (; types; types = types->next) api()->add_type(inst, types, &filter_list);
    } else if (o.filter != "default") {
        std::string rest = o.filter;
        while (!rest.empty()) {
            size_t comma = rest.find(',');
            std::string item = rest.substr(0, comma);
            rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
            uint32_t id = parse_type(item);
            if (!id) {
                std::fprintf(stderr, "ulm: unknown type in --filter: %s\n", item.c_str());
                return;
            }
            arc_type_desc_t d{};
            d.type = id;
            api()->add_type(inst, &d, &filter_list);
        }
    }
    ok = true;
}

Session::~Session() {
    if (module && module->ok() && inst) {
        api()->free_types(inst, &filter_list);
        api()->destroy(inst);
    }
    if (host.live_allocations() != 0)
        std::fprintf(stderr, "ulm: warning: %llu module allocations still live\n",
                     static_cast<unsigned long long>(host.live_allocations()));
}

arc_open_opts_t Session::open_opts(const Options& o) const {
    arc_open_opts_t opts{};
    opts.version = 1;
    opts.size_limit = o.limit;
    if (o.embedded != 2) {
        opts.scan_present = 1;
        opts.scan_mode = o.embedded;
        opts.scan_limit = o.scan_limit;
    }
    return opts;
}

std::string error_text(const module_api_t* api, int code) {
    char buf[64] = {};
    api->get_error_text(static_cast<uint32_t>(code), buf);
    return buf;
}

std::string printable_name(const char* name, uint32_t len, const char* charset) {
    std::string out;
    auto hex = [&out](uint8_t c) {
        char b[8];
        std::snprintf(b, sizeof b, "\\x%02X", c);
        out += b;
    };
    const auto* p = reinterpret_cast<const uint8_t*>(name);
    const bool utf32 = charset && std::strcmp(charset, "UTF-32LE") == 0;
    if (utf32 || (charset && std::strcmp(charset, "UTF-16LE") == 0)) {
        const uint32_t unit = utf32 ? 4 : 2;
        for (uint32_t i = 0; i + unit - 1 < len; i += unit) {
            uint32_t c = p[i] | p[i + 1] << 8;
            if (utf32) {
                c |= uint32_t(p[i + 2]) << 16 | uint32_t(p[i + 3]) << 24;
                if (c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) c = 0xFFFD;
            } else if (c >= 0xD800 && c < 0xDC00 && i + 3 < len) {
                uint32_t d = p[i + 2] | p[i + 3] << 8;
                if (d >= 0xDC00 && d < 0xE000) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
                    i += 2;
                }
            }
            if (c < 0x80) {
                out += static_cast<char>(c);
            } else if (c < 0x800) {
                out += static_cast<char>(0xC0 | c >> 6);
                out += static_cast<char>(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                out += static_cast<char>(0xE0 | c >> 12);
                out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (c & 0x3F));
            } else {
                out += static_cast<char>(0xF0 | c >> 18);
                out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        return out;
    }
    // UTF-8 sequences pass; control bytes and undecodable bytes are escaped.
    for (uint32_t i = 0; i < len;) {
        uint8_t c = p[i];
        int n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        bool good = n >= 0 && i + n < len;
        for (int k = 1; good && k <= n; ++k) good = (p[i + k] & 0xC0) == 0x80;
        if (!good || (n == 0 && (c < 0x20 || c == 0x7F))) {
            hex(c);
            ++i;
            continue;
        }
        out.append(name + i, static_cast<size_t>(n + 1));
        i += static_cast<uint32_t>(n + 1);
    }
    return out;
}

}  // namespace ulmcli
