#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/cli.h"
#include "cli/name_text.h"

namespace ulmcli {

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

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

uint32_t parse_type(const std::vector<TypeRow>& types, const std::string& s) {
    if (s.empty()) return 0;
    if (s.find_first_not_of("0123456789") == std::string::npos) {
        for (const TypeRow& r : types)
            if (std::to_string(r.id) == s) return r.id;
        return 0;
    }
    for (const TypeRow& r : types)
        if (lower(r.name) == lower(s)) return r.id;
    // Also the first word of a display name ("tar", "cab").
    for (const TypeRow& r : types)
        if (lower(r.name.substr(0, r.name.find(' '))) == lower(s)) return r.id;
    return 0;
}

bool input_ok(const std::string& path) {
    ulmhost::TestHost host;
    ulmhost::HostFile* f = host.open_read(path);
    if (f) {
        host.close(f);
        return true;
    }
    std::fprintf(stderr, "ulm: %s\n", terminal_text(host.last_error()).c_str());
    return false;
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
    if (o.filter_all) {
        // Every type, disk images included.
        arc_type_desc_t* types = nullptr;
        api()->get_types(inst, &types);
        for (; types; types = types->next) api()->add_type(inst, types, &filter_list);
    }
    for (uint32_t id : o.filter) {
        arc_type_desc_t d{};
        d.type = id;
        api()->add_type(inst, &d, &filter_list);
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

}  // namespace ulmcli
