// ulm detect | list | extract
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

#include "cli/cli.h"

namespace ulmcli {

namespace {

std::string type_name(Session& s, uint32_t id) {
    arc_type_desc_t* list = nullptr;
    s.api()->get_types(s.inst, &list);
    for (; list; list = list->next)
        if (list->type == id) return list->name;
    return "type " + std::to_string(id);
}

std::string json_escape(const std::string& in) {
    std::string out;
    for (unsigned char c : in) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            out += b;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string hex_bytes(const char* p, uint32_t n) {
    std::string out;
    char b[4];
    for (uint32_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(p[i]));
        out += b;
    }
    return out;
}

std::string kind_text(uint32_t kind) {
    std::string k;
    if (kind & ARCKIND_DIR) k = "dir";
    else if (kind & ARCKIND_LINK) k = "link";
    else if (kind & ARCKIND_SPECIAL) k = "special";
    else if (kind & ARCKIND_SCRIPT) k = "script";
    else if (kind & ARCKIND_COMMENT) k = "comment";
    else k = "file";
    if (kind & ARCKIND_PE_RESOURCE) k += "+res";
    if (kind & ARCKIND_PE_SECTION) k += "+sect";
    return k;
}

std::string flag_text(uint32_t flags) {
    std::string f;
    f += (flags & ARCFLAG_ENCRYPTED) ? 'E' : '-';
    f += (flags & ARCFLAG_CACHE) ? 'C' : '-';
    f += (flags & ARCFLAG_STORED) ? 'S' : '-';
    return f;
}

// A progress bar on stderr for long extractions, when stderr is a terminal.
int progress_bar(int, progress_info_t* info, uint64_t) {
    if (info->total) {
        unsigned pct = static_cast<unsigned>(info->position * 100 / info->total);
        std::fprintf(stderr, "\r%3u%% %llu bytes", pct > 100 ? 100 : pct,
                     static_cast<unsigned long long>(info->position));
    }
    if (info->state & PROGRESS_END) std::fputs("\r\033[K", stderr);
    return 0;
}

arc_handle_t* open_archive(Session& s, const Options& o, const std::string& path, arc_open_opts_t* opts,
                           uint32_t* type) {
    int err = 0;
    *type = o.forced_type;
    arc_handle_t* h = s.api()->open_path(s.inst, s.host.core(), s.host.handle(), path.c_str(), s.filter_list, &err,
                                         type, opts);
    if (!h) std::fprintf(stderr, "ulm: %s: %d %s\n", path.c_str(), err, error_text(s.api(), err).c_str());
    return h;
}

}  // namespace

int cmd_detect(const Options& o) {
    Session s(o);
    if (!s.ok) return kModuleError;
    int err = 0;
    arc_open_opts_t opts = s.open_opts(o);
    int type = s.api()->detect_path(s.inst, s.host.core(), s.host.handle(), o.args[0].c_str(), s.filter_list, &err,
                                    &opts);
    if (type < 0) {
        std::fprintf(stderr, "ulm: %s: %d %s\n", o.args[0].c_str(), err, error_text(s.api(), err).c_str());
        return kModuleError;
    }
    if (type == 0)
        std::printf("unknown\n");
    else
        std::printf("%d %s\n", type, type_name(s, static_cast<uint32_t>(type)).c_str());
    return kOk;
}

int cmd_list(const Options& o) {
    Session s(o);
    if (!s.ok) return kModuleError;
    arc_open_opts_t opts = s.open_opts(o);
    uint32_t type = 0;
    arc_handle_t* h = open_archive(s, o, o.args[0], &opts, &type);
    if (!h) return kModuleError;
    const module_api_t* api = s.api();
    if (!o.json) std::printf("%s: %u %s\n", o.args[0].c_str(), type, type_name(s, type).c_str());
    int err = 0;
    uint64_t count = 0;
    for (arc_member_t* m = api->first_member(h, &err); m; m = api->next_member(h, &err), ++count) {
        arc_member_info_t* mi = api->get_member_info(m);
        if (!mi) break;
        std::string name = printable_name(mi->name, mi->name_len, mi->charset);
        if (o.json) {
            std::printf(
                "{\"index\":%llu,\"name\":\"%s\",\"name_hex\":\"%s\",\"charset\":\"%s\",\"kind\":%u,\"flags\":%u,"
                "\"size\":%llu,\"packed\":%llu,\"crc\":%u,\"status\":%d}\n",
                static_cast<unsigned long long>(count), json_escape(name).c_str(),
                hex_bytes(mi->name, mi->name_len).c_str(), json_escape(mi->charset ? mi->charset : "").c_str(),
                mi->kind, mi->flags, static_cast<unsigned long long>(mi->size),
                static_cast<unsigned long long>(mi->packed), mi->crc, err);
        } else {
            std::string status = err ? " [" + std::to_string(err) + (err >= 100 ? " soft" : "") + "]" : "";
            std::printf("%5llu %-7s %s %12llu %12llu %08x%s %s\n", static_cast<unsigned long long>(count),
                        kind_text(mi->kind).c_str(), flag_text(mi->flags).c_str(),
                        static_cast<unsigned long long>(mi->size), static_cast<unsigned long long>(mi->packed),
                        mi->crc, status.c_str(), name.c_str());
        }
    }
    if (!o.json)
        std::printf("%llu members, %d %s\n", static_cast<unsigned long long>(count), err,
                    error_text(api, err).c_str());
    api->close(h);
    if (err != 0 && err != ARCERR_MALFORMED_HEADER) {
        std::fprintf(stderr, "ulm: %s: %d %s\n", o.args[0].c_str(), err, error_text(api, err).c_str());
        return kModuleError;
    }
    return kOk;
}

int cmd_extract(const Options& o) {
    Session s(o);
    if (!s.ok) return kModuleError;
    std::string dir = o.args[1];
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    char real[4096];
    if (::realpath(dir.c_str(), real)) dir = real;
    s.host.set_extract_root(dir);
    arc_open_opts_t opts = s.open_opts(o);
    if (isatty(2)) opts.callback = reinterpret_cast<uint64_t>(&progress_bar);
    uint32_t type = 0;
    arc_handle_t* h = open_archive(s, o, o.args[0], &opts, &type);
    if (!h) return kModuleError;
    const module_api_t* api = s.api();
    int err = 0, failed = 0;
    uint64_t index = 0;
    std::set<std::string> used;
    for (arc_member_t* m = api->first_member(h, &err); m; m = api->next_member(h, &err), ++index) {
        arc_member_info_t* mi = api->get_member_info(m);
        if (!mi) break;
        std::string name(mi->name, mi->name_len);
        if (mi->charset && (std::string(mi->charset) == "UTF-16LE" || std::string(mi->charset) == "UTF-32LE"))
            name = printable_name(mi->name, mi->name_len, mi->charset);
        if (name.empty()) name = "member-" + std::to_string(index);
        if (!used.insert(name).second) {
            name += "." + std::to_string(index);
            used.insert(name);
        }
        int rc = api->extract_to_path(h, m, dir.c_str(), name.c_str());
        if (rc != 0) {
            std::fprintf(stderr, "ulm: %s: %d %s\n", name.c_str(), rc, error_text(api, rc).c_str());
            failed = 1;
        }
    }
    api->close(h);
    if (err != 0 && err != ARCERR_MALFORMED_HEADER) {
        std::fprintf(stderr, "ulm: %s: %d %s\n", o.args[0].c_str(), err, error_text(api, err).c_str());
        failed = 1;
    }
    std::printf("%llu members extracted to %s\n", static_cast<unsigned long long>(index), dir.c_str());
    return failed ? kModuleError : kOk;
}

}  // namespace ulmcli
