#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/cli.h"
#include "cli/interrupts.h"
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
    for (; list; list = list->next) rows.push_back({list->type, list->name, list->extensions});
    module.api()->destroy(inst);
    return rows;
}

namespace {

// The display name without its remarks in parentheses: "ZIP SFX" of
// "ZIP SFX (self extracting)", "LZH SFX" of "LZH (+.LHA) SFX (self extracting)".
std::string plain_name(const std::string& name) {
    std::string n;
    int depth = 0;
    for (char c : name) {
        if (c == '(') ++depth;
        else if (c == ')' && depth) --depth;
        else if (!depth && !(c == ' ' && (n.empty() || n.back() == ' '))) n += c;
    }
    while (!n.empty() && n.back() == ' ') n.pop_back();
    return lower(n);
}

// The names a row may be called by besides its id and display name: the
// plain name, with '-' for its blanks, its first word, and each extension
// without its dot (not the patterns "*" and ".??_").
std::vector<std::string> candidate_names(const TypeRow& r) {
    std::vector<std::string> names;
    auto add = [&names](const std::string& n) {
        if (!n.empty() && std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
    };
    const std::string plain = plain_name(r.name);
    add(plain);
    std::string dashed = plain;
    std::replace(dashed.begin(), dashed.end(), ' ', '-');
    add(dashed);
    add(plain.substr(0, plain.find(' ')));
    std::string rest = r.extensions;
    while (!rest.empty()) {
        std::string ext = rest.substr(0, rest.find(';'));
        rest = rest.find(';') == std::string::npos ? "" : rest.substr(rest.find(';') + 1);
        if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
        if (ext.find_first_of("*?") == std::string::npos) add(lower(ext));
    }
    return names;
}

}  // namespace

uint32_t parse_type(const std::vector<TypeRow>& types, const std::string& s) {
    if (s.empty()) return 0;
    if (s.find_first_not_of("0123456789") == std::string::npos) {
        for (const TypeRow& r : types)
            if (std::to_string(r.id) == s) return r.id;
        return 0;
    }
    const std::string want = lower(s);
    for (const TypeRow& r : types)
        if (lower(r.name) == want) return r.id;
    // A short name: the one row that has it, or among several the one whose
    // plain name it is ("zip" is ZIP, not ZIP SFX); else it names no type
    // ("exe" is the extension of a dozen).
    uint32_t found = 0;
    int count = 0;
    for (const TypeRow& r : types) {
        if (plain_name(r.name) == want) return r.id;
        std::vector<std::string> names = candidate_names(r);
        if (std::find(names.begin(), names.end(), want) != names.end()) {
            found = r.id;
            ++count;
        }
    }
    return count == 1 ? found : 0;
}

std::vector<std::string> short_names(const std::vector<TypeRow>& types, const TypeRow& row) {
    std::vector<std::string> out;
    for (const std::string& n : candidate_names(row))
        if (parse_type(types, n) == row.id) out.push_back(n);
    return out;
}

bool input_ok(const std::string& path, std::string* why) {
    ulmhost::TestHost host;
    ulmhost::HostFile* f = host.open_read(path);
    if (f) {
        host.close(f);
        return true;
    }
    std::fprintf(stderr, "ulm: %s\n", terminal_text(host.last_error()).c_str());
    if (why) *why = host.last_reason();
    return false;
}

arc_type_desc_t* every_type_list(const module_api_t* api, arc_instance_t* inst) {
    arc_type_desc_t* every = nullptr;
    arc_type_desc_t* types = nullptr;
    api->get_types(inst, &types);
    for (; types; types = types->next) api->add_type(inst, types, &every);
    return every;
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
    if (o.filter_all) filter_list = every_type_list(api(), inst);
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
        // 0 is no limit here, as for every byte count; the module takes 0
        // as offset 0 alone.
        opts.scan_limit = o.scan_limit ? o.scan_limit : UINT64_MAX;
    }
    return opts;
}

namespace {

// Why a write to stdout failed, the first time one did: later writes may
// find an empty buffer, and errno may be another call's by the end.
int g_stdout_errno = 0;

}  // namespace

void flush_stdout() {
    if (std::fflush(stdout) != 0 && !g_stdout_errno) g_stdout_errno = errno;
}

int delivered(int status) {
    flush_stdout();
    if (!std::ferror(stdout)) return status;
    // A closed pipe: extract and decompress take its SIGPIPE as an
    // interrupt (the other commands end by it, before they get here).
    if (const int sig = interrupts::caught()) return interrupts::exit_status(sig);
    std::fprintf(stderr, "ulm: cannot write the standard output: %s\n",
                 g_stdout_errno ? ulmhost::failure_text(g_stdout_errno).c_str() : "a write failed");
    return status == kOk ? kModuleError : status;
}

void say(const char* fmt, ...) {
    flush_stdout();
    std::fputs("ulm: ", stderr);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fputc('\n', stderr);
}

std::string error_text(const module_api_t* api, int code) {
    char buf[64] = {};
    api->get_error_text(static_cast<uint32_t>(code), buf);
    return buf;
}

}  // namespace ulmcli
