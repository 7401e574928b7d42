// What detect, list and extract share: opening a file as the options say,
// and saying why a file is not of the type asked for.
#include "cli/archive_open.h"

#include "cli/interrupts.h"
#include "cli/name_text.h"

namespace ulmcli {

std::string type_name(Session& s, uint32_t id) {
    arc_type_desc_t* list = nullptr;
    s.api()->get_types(s.inst, &list);
    for (; list; list = list->next)
        if (list->type == id) return list->name;
    return "type " + std::to_string(id);
}

std::string code_text(const module_api_t* api, int code) { return std::to_string(code) + " " + error_text(api, code); }

namespace {

// The type the module's detection takes path as among `types` (which it
// frees), opening as the options say: 0 none of them, negative an error.
int detect_among(Session& s, const Options& o, const std::string& path, arc_type_desc_t* types) {
    int err = 0;
    arc_open_opts_t opts = s.open_opts(o);
    const int found = s.api()->detect_path(s.inst, s.host.core(), s.host.handle(), path.c_str(), types, &err, &opts);
    s.api()->free_types(s.inst, &types);
    return found;
}

}  // namespace

std::string left_out_by_filter(Session& s, const Options& o, const std::string& path) {
    if (o.filter_all || o.forced_type) return "";
    const int found = detect_among(s, o, path, every_type_list(s.api(), s.inst));
    if (found <= 0) return "";
    return "it is " + std::to_string(found) + " " + type_name(s, static_cast<uint32_t>(found)) +
           ", a type --filter leaves out";
}

arc_handle_t* open_archive(Session& s, const Options& o, const std::string& path, arc_open_opts_t* opts,
                           uint32_t* type, int* err, std::string* note) {
    *err = 0;
    *type = o.forced_type;
    arc_handle_t* h = s.api()->open_path(s.inst, s.host.core(), s.host.handle(), path.c_str(), s.filter_list, err,
                                         type, opts);
    if (h) return h;
    // An interrupt makes the host's reads fail, and the module may take the
    // file for one it does not know: the interrupt is what happened.
    if (interrupts::caught()) {
        say("%s: interrupted while it was being opened", terminal_text(path).c_str());
        return nullptr;
    }
    const std::string why = *err == ARCERR_UNKNOWN_FORMAT ? left_out_by_filter(s, o, path) : "";
    if (note) *note = why;
    say("%s: %s%s", terminal_text(path).c_str(), code_text(s.api(), *err).c_str(),
        why.empty() ? "" : (" (" + why + ")").c_str());
    return nullptr;
}

std::string count_of(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Saying "0 members" (or only the lister's code) would hide that the file
// is not of the type forced.
bool not_of_forced_type(Session& s, const Options& o, const std::string& path) {
    if (!o.forced_type) return false;
    arc_type_desc_t* only = nullptr;
    arc_type_desc_t d{};
    d.type = o.forced_type;
    if (s.api()->add_type(s.inst, &d, &only) != 0) return false;
    return detect_among(s, o, path, only) == 0;
}

std::string not_of_type_text(Session& s, uint32_t type) {
    return "not of type " + std::to_string(type) + " " + type_name(s, type);
}

}  // namespace ulmcli
