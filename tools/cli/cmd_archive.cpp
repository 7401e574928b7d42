// ulm detect | list | extract
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/cli.h"
#include "cli/name_text.h"
#include "cli/output_names.h"

namespace ulmcli {

namespace {

// Walks the module's linked type table from its head; an id the table lacks, or an empty table,
// gives "type ID", so callers have something to print either way.
std::string type_name(Session& s, uint32_t id) {
    arc_type_desc_t* list = nullptr;
    s.api()->get_types(s.inst, &list);
    for (; list; list = list->next)
        if (list->type == id) return list->name;
    return "type " + std::to_string(id);
}

// Two lowercase digits per byte, so a name keeps its exact bytes whatever its charset. The cast to
// unsigned char matters where char is signed: 0xE9 would otherwise widen to ffffffe9 and be cut to
// "fff" by the four-byte buffer.
std::string hex_bytes(const char* p, uint32_t n) {
    std::string out;
    char b[4];
    for (uint32_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(p[i]));
        out += b;
    }
    return out;
}

// The tests run in order and the first match names the kind, so a member with both the dir and
// link bits prints "dir". The PE suffixes are added independently: a resource with none of the
// earlier bits is "file+res".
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

// One fixed position per flag with '-' for an unset one, so the column keeps its width: encrypted
// and stored gives "E-S".
std::string flag_text(uint32_t flags) {
    std::string f;
    f += (flags & ARCFLAG_ENCRYPTED) ? 'E' : '-';
    f += (flags & ARCFLAG_CACHE) ? 'C' : '-';
    f += (flags & ARCFLAG_STORED) ? 'S' : '-';
    return f;
}

// Divides by 1024 until the number is below it: 1023 stays "1023 B", 1536 becomes "1.5 KiB". TiB
// is the last unit, so larger amounts just show a larger number of TiB; the bound on u also keeps
// the index inside units.
std::string byte_count(double n) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int u = 0;
    while (n >= 1024 && u < 4) {
        n /= 1024;
        ++u;
    }
    char b[32];
    std::snprintf(b, sizeof b, u ? "%.1f %s" : "%.0f %s", n, units[u]);
    return b;
}

// The tail of a name, cut to fit a line, at a character boundary.
std::string fit(const std::string& s, size_t width) {
    if (s.size() <= width) return s;
    // Width counts bytes, the dots included, and must be at least 3, as the subtraction is
    // unsigned. A 60-byte name cut to 50 starts at byte 13; the loop then steps over UTF-8
    // continuation bytes (10xxxxxx), so the result may be a little shorter than width.
    size_t from = s.size() - (width - 3);
    while (from < s.size() && (static_cast<unsigned char>(s[from]) & 0xC0) == 0x80) ++from;
    return "..." + s.substr(from);
}

// A progress line on stderr for long extractions, when stderr is a terminal:
// the member's name, then the share done where the member's size is known
// and holds what arrives, else the bytes so far and the speed (XZ and bzip2
// members list size 0, gzip's stored size is modulo 4 GiB).
struct ProgressView {
    std::string name;  // already escaped for the terminal
    std::chrono::steady_clock::time_point start, last_draw;
    bool drawn = false;
};

// Called back during extraction; user is the address of the ProgressView in cmd_extract, carried
// as an integer. A member's calls run from BEGIN, which sets the start time that the speed is
// measured from, to END, which clears the line.
int progress_bar(int, progress_info_t* info, uint64_t user) {
    auto* v = reinterpret_cast<ProgressView*>(user);
    const auto now = std::chrono::steady_clock::now();
    if (info->state & PROGRESS_BEGIN) {
        v->start = now;
        return 0;  // small members come and go without a line
    }
    if (info->state & PROGRESS_END) {
        // Back to column 0 and erase to the end of the line, so that a failure message printed
        // next starts on a clean line.
        if (v->drawn) std::fputs("\r\033[K", stderr);
        v->drawn = false;
        return 0;
    }
    // At most ten redraws a second; the first draw of a member does not wait, because drawn is
    // false until then.
    if (v->drawn && now - v->last_draw < std::chrono::milliseconds(100)) return 0;
    std::string state;
    // A total of 0 or one already passed gives no share, which rules out a division by zero and
    // figures over 100%. Position 300 of 1200 shows 25%.
    if (info->total && info->position <= info->total) {
        char b[16];
        std::snprintf(b, sizeof b, "%3u%%", static_cast<unsigned>(info->position * 100 / info->total));
        state = std::string(b) + "  " + byte_count(static_cast<double>(info->position)) + " of " +
                byte_count(static_cast<double>(info->total));
    } else {
        double seconds = std::chrono::duration<double>(now - v->start).count();
        state = byte_count(static_cast<double>(info->position));
        if (seconds > 0) state += "  " + byte_count(static_cast<double>(info->position) / seconds) + "/s";
    }
    std::fprintf(stderr, "\r\033[K%s  %s", fit(v->name, 50).c_str(), state.c_str());
    v->drawn = true;
    v->last_draw = now;
    return 0;
}

// *type goes in as the forced type, 0 when none was given, and callers read it back after the
// open. A failure is reported here, so they only need to return on null.
arc_handle_t* open_archive(Session& s, const Options& o, const std::string& path, arc_open_opts_t* opts,
                           uint32_t* type) {
    int err = 0;
    *type = o.forced_type;
    arc_handle_t* h = s.api()->open_path(s.inst, s.host.core(), s.host.handle(), path.c_str(), s.filter_list, &err,
                                         type, opts);
    if (!h) std::fprintf(stderr, "ulm: %s: %d %s\n", terminal_text(path).c_str(), err, error_text(s.api(), err).c_str());
    return h;
}

// "PATH: 5 Error text", and the host's reason when it refused the file.
void report_member_failure(Session& s, const std::string& shown, int rc, size_t errors_before) {
    std::string why;
    // The host keeps its last error, so its text is added only when the count grew during this
    // member; otherwise it would belong to an earlier one.
    if (s.host.error_count() > errors_before) why = " (" + terminal_text(s.host.last_error()) + ")";
    std::fprintf(stderr, "ulm: %s: %d %s%s\n", shown.c_str(), rc, error_text(s.api(), rc).c_str(), why.c_str());
}

}  // namespace

// detect_path answers in three ways: negative is an error with its code in err, 0 means no type
// matched, and a positive number is the type id. An unknown file is an answer, not a failure, and
// exits with kOk.
int cmd_detect(const Options& o) {
    if (!input_ok(o.args[0])) return kModuleError;
    Session s(o);
    if (!s.ok) return kModuleError;
    int err = 0;
    arc_open_opts_t opts = s.open_opts(o);
    int type = s.api()->detect_path(s.inst, s.host.core(), s.host.handle(), o.args[0].c_str(), s.filter_list, &err,
                                    &opts);
    if (type < 0) {
        std::fprintf(stderr, "ulm: %s: %d %s\n", terminal_text(o.args[0]).c_str(), err,
                     error_text(s.api(), err).c_str());
        return kModuleError;
    }
    if (type == 0)
        std::printf("unknown\n");
    else
        std::printf("%d %s\n", type, type_name(s, static_cast<uint32_t>(type)).c_str());
    return kOk;
}

// The loop and the exit status share err: each row shows it as it stood once that member was
// fetched, and its value after the last fetch tells a plain end of the listing from one that broke
// off.
int cmd_list(const Options& o) {
    if (!input_ok(o.args[0])) return kModuleError;
    Session s(o);
    if (!s.ok) return kModuleError;
    arc_open_opts_t opts = s.open_opts(o);
    uint32_t type = 0;
    arc_handle_t* h = open_archive(s, o, o.args[0], &opts, &type);
    if (!h) return kModuleError;
    const module_api_t* api = s.api();
    const std::string shown_path = terminal_text(o.args[0]);
    if (!o.json) std::printf("%s: %u %s\n", shown_path.c_str(), type, type_name(s, type).c_str());
    int err = 0;
    uint64_t count = 0;
    for (arc_member_t* m = api->first_member(h, &err); m; m = api->next_member(h, &err), ++count) {
        arc_member_info_t* mi = api->get_member_info(m);
        if (!mi) break;
        if (o.json) {
            // One object per line, so the output can be read as a stream. name_hex carries the raw
            // bytes beside the name converted by its charset, and crc is decimal here but
            // hexadecimal in the text rows.
            std::printf(
                "{\"index\":%llu,\"name\":\"%s\",\"name_hex\":\"%s\",\"charset\":\"%s\",\"kind\":%u,\"flags\":%u,"
                "\"size\":%llu,\"packed\":%llu,\"crc\":%u,\"status\":%d}\n",
                static_cast<unsigned long long>(count), json_text(mi->name, mi->name_len, mi->charset).c_str(),
                hex_bytes(mi->name, mi->name_len).c_str(), json_text(mi->charset ? mi->charset : "").c_str(),
                mi->kind, mi->flags, static_cast<unsigned long long>(mi->size),
                static_cast<unsigned long long>(mi->packed), mi->crc, err);
        } else {
            // Codes from 100 up are marked: 105 prints as " [105 soft]", 11 as " [11]".
            std::string status = err ? " [" + std::to_string(err) + (err >= 100 ? " soft" : "") + "]" : "";
            std::printf("%5llu %-7s %s %12llu %12llu %08x%s %s\n", static_cast<unsigned long long>(count),
                        kind_text(mi->kind).c_str(), flag_text(mi->flags).c_str(),
                        static_cast<unsigned long long>(mi->size), static_cast<unsigned long long>(mi->packed),
                        mi->crc, status.c_str(), terminal_text(mi->name, mi->name_len, mi->charset).c_str());
        }
    }
    if (!o.json)
        std::printf("%llu members, %d %s\n", static_cast<unsigned long long>(count), err,
                    error_text(api, err).c_str());
    // A verdict the module handed to the host (PDF documents report one).
    auto& props = s.host.properties();
    // Presence is tested before the value, since indexing a map with a key it lacks would insert
    // that key.
    if (props.count(20) && props[20]) {
        if (o.json)
            std::printf("{\"verdict\":{\"level\":%u,\"score\":%u}}\n", props[22], props[21]);
        else
            std::printf("verdict: level %u, score %u\n", props[22], props[21]);
    }
    api->close(h);
    // A malformed header does not fail the command: the rows already printed stand, and the text
    // summary above still shows the code.
    if (err != 0 && err != ARCERR_MALFORMED_HEADER) {
        std::fprintf(stderr, "ulm: %s: %d %s\n", shown_path.c_str(), err, error_text(api, err).c_str());
        return kModuleError;
    }
    return kOk;
}

namespace {

// Makes the output folder and every missing folder above it.
bool make_output_folder(const std::string& dir) {
    // The added slash makes the loop meet the last component too, and starting at 1 skips a
    // leading slash: "/a/b" makes "/a", then "/a/b".
    std::string path = dir + "/";
    for (size_t i = 1; i < path.size(); ++i) {
        if (path[i] != '/') continue;
        std::string prefix = path.substr(0, i);
        if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "ulm: %s: cannot make the folder: %s\n", terminal_text(prefix).c_str(),
                         std::strerror(errno));
            return false;
        }
    }
    struct stat st {};
    // mkdir also answers EEXIST when a plain file has the name, so only this check proves that the
    // result is a folder.
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "ulm: %s: not a folder\n", terminal_text(dir).c_str());
        return false;
    }
    return true;
}

// A failed member whose file the host created but nothing reached: the
// file would look like an empty member that extracted fine.
void remove_if_empty(Session& s, const std::string& path, uint64_t opens_before) {
    const auto& opened = s.host.opened_paths();
    // Goes on only when the host opened something for this member and that was this very path, so
    // a file from before is not deleted. The paths are compared as text and must be spelled alike.
    if (opened.size() <= opens_before || opened.back() != path) return;
    struct stat st {};
    // lstat does not follow a symbolic link, so only a regular file of size 0 goes; a partly
    // written one stays.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) ::unlink(path.c_str());
}

}  // namespace

int cmd_extract(const Options& o) {
    if (!input_ok(o.args[0])) return kModuleError;
    std::string dir = o.args[1];
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (!make_output_folder(dir)) return kModuleError;
    char real[PATH_MAX];
    // Resolved only now because realpath needs the folder to exist; if it fails, dir stays as
    // given. The host's root, the extraction and the clean-up all use this one spelling.
    if (::realpath(dir.c_str(), real)) dir = real;
    Session s(o);
    if (!s.ok) return kModuleError;
    s.host.set_extract_root(dir);
    arc_open_opts_t opts = s.open_opts(o);
    ProgressView view;
    // Without a terminal no callback is set, which keeps escape sequences out of logs. view has to
    // live as long as extraction may call back, as only its address is passed on.
    if (isatty(2)) {
        opts.callback = reinterpret_cast<uint64_t>(&progress_bar);
        opts.user = reinterpret_cast<uint64_t>(&view);
    }
    uint32_t type = 0;
    arc_handle_t* h = open_archive(s, o, o.args[0], &opts, &type);
    if (!h) return kModuleError;
    const module_api_t* api = s.api();
    int err = 0, first_failure = 0;
    uint64_t index = 0, extracted = 0, failed = 0;
    OutputNames names;
    // index also advances past folders, so it equals the index that list prints: with a folder at
    // 0, the first file is claimed with 1.
    for (arc_member_t* m = api->first_member(h, &err); m; m = api->next_member(h, &err), ++index) {
        arc_member_info_t* mi = api->get_member_info(m);
        if (!mi) break;
        if (mi->kind == ARCKIND_DIR) continue;  // folders are made for the files in them
        const std::string shown = terminal_text(mi->name, mi->name_len, mi->charset);
        const std::string rel = names.claim(file_name_bytes(mi->name, mi->name_len, mi->charset), index);
        view.name = shown;
        // Both counts are taken just before the extraction, so that the two helpers can tell this
        // member's opens and errors from earlier ones.
        const uint64_t opens_before = s.host.opened_paths().size();
        const uint64_t errors_before = s.host.error_count();
        int rc = api->extract_to_path(h, m, dir.c_str(), rel.c_str());
        if (rc == 0) {
            ++extracted;
            continue;
        }
        report_member_failure(s, shown, rc, errors_before);
        remove_if_empty(s, dir + "/" + rel, opens_before);
        // The old value of failed is tested, so only the first failure's code is kept. One bad
        // member does not stop the rest.
        if (!failed++) first_failure = rc;
    }
    api->close(h);
    // Kept apart from member failures: every member reached may extract well while the listing
    // broke off early, and the command must still fail.
    const bool listing_failed = err != 0 && err != ARCERR_MALFORMED_HEADER;
    if (listing_failed)
        std::fprintf(stderr, "ulm: %s: %d %s\n", terminal_text(o.args[0]).c_str(), err, error_text(api, err).c_str());
    std::string summary = std::to_string(extracted) + " extracted, " + std::to_string(failed) + " failed";
    if (failed)
        summary += " (first failure: " + std::to_string(first_failure) + " " + error_text(api, first_failure) + ")";
    if (listing_failed) summary += "; the listing stopped: " + std::to_string(err) + " " + error_text(api, err);
    std::printf("%s; output in %s\n", summary.c_str(), terminal_text(dir).c_str());
    return failed || listing_failed ? kModuleError : kOk;
}

}  // namespace ulmcli
