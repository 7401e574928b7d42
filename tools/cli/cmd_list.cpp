// ulm detect | list
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "cli/archive_open.h"
#include "cli/cli.h"
#include "cli/member_values.h"
#include "cli/name_text.h"

namespace ulmcli {

// Asks the module what type a file is, or opens the file and lists its members as a table or as
// JSON records. A listing runs in one pass: each member is printed as soon as it is delivered,
// while counts, the first warning and the final code are gathered for a ListSummary. That summary
// is filled after the archive is closed, and from it come the last record or line, the messages on
// stderr and the exit status. The type is shown as unknown, with exit status 0, when detection
// finds none.
int cmd_detect(const Options& o) {
    if (!input_ok(o.args[0])) return kModuleError;
    Session s(o);
    if (!s.ok) return kModuleError;
    int err = 0;
    arc_open_opts_t opts = s.open_opts(o);
    int type = s.api()->detect_path(s.inst, s.host.core(), s.host.handle(), o.args[0].c_str(), s.filter_list, &err,
                                    &opts);
    // The result has three meanings: below 0 the call failed and err says why, 0 is no known type,
    // and above 0 it is the type's id.
    if (type < 0) {
        say("%s: %d %s", terminal_text(o.args[0]).c_str(), err, error_text(s.api(), err).c_str());
        return kModuleError;
    }
    if (type == 0) {
        std::printf("unknown\n");
        // The hint goes through say and not printf, so a script reading stdout gets the one word
        // "unknown".
        const std::string why = left_out_by_filter(s, o, o.args[0]);
        if (!why.empty()) say("%s: %s", terminal_text(o.args[0]).c_str(), why.c_str());
    } else {
        std::printf("%d %s\n", type, type_name(s, static_cast<uint32_t>(type)).c_str());
    }
    return kOk;
}

namespace {

std::string hex_bytes(const char* p, uint32_t n) {
    std::string out;
    char b[4];
    for (uint32_t i = 0; i < n; ++i) {
        // Without the cast, a byte such as 0xE9 would widen to ffffffe9 where char is signed, and
        // b, with room for three digits, would keep "fff".
        std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(p[i]));
        out += b;
    }
    return out;
}

// Kind names, widest first so the table's column fits them all: a base kind
// and "+res" or "+sect" for members found in a program's resources or sections.
constexpr int kKindWidth = 12;  // "comment+sect"

// The first base kind that matches wins, so a member with both the directory and the link bit is
// "dir", and one with no base bit is "file". The suffixes are added independently: a script found
// in a resource gives "script+res".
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

// Each flag has its own position, with a dash when it is clear, so the column keeps its width:
// encrypted and stored gives "E-S".
std::string flag_text(uint32_t flags) {
    std::string f;
    f += (flags & ARCFLAG_ENCRYPTED) ? 'E' : '-';
    f += (flags & ARCFLAG_CACHE) ? 'C' : '-';
    f += (flags & ARCFLAG_STORED) ? 'S' : '-';
    return f;
}

// The flags as a JSON array of names.
std::string flag_names_json(uint32_t flags) {
    std::string out = "[";
    const std::pair<uint32_t, const char*> names[] = {
        {ARCFLAG_ENCRYPTED, "encrypted"}, {ARCFLAG_CACHE, "cached"}, {ARCFLAG_STORED, "stored"}};
    for (const auto& [bit, name] : names) {
        if (!(flags & bit)) continue;
        // A size above 1 means a name already follows the bracket, so the comma comes only between
        // names; no flags at all gives "[]".
        if (out.size() > 1) out += ',';
        out += std::string("\"") + name + "\"";
    }
    return out + "]";
}

// Keeps a value that is not known (null) apart from a known value of 0.
std::string json_number(bool known, uint64_t v) {
    return known ? std::to_string(v) : std::string("null");
}

// The last record of `list --json`.
struct ListSummary {
    bool opened = false;  // type and type_name are known
    uint32_t type = 0;
    std::string type_name;
    uint64_t members = 0, warnings = 0;
    // Ready-made JSON that is printed as it stands, without quotes or escaping, so it must be a
    // complete value at all times.
    std::string first_warning_json = "null";
    int code = 0;
    bool stopped = false;
    std::string reason;  // why the file could not be used, or a note on its type; empty: null
};

// The one word a script reads: "whole" exactly when `list` exits 0.
const char* outcome_word(const ListSummary& r) {
    // A stop outranks warnings, whatever they count. Without one, a nonzero code or a single
    // member's warning is enough for "warned".
    if (r.stopped) return "stopped";
    return r.code != 0 || r.warnings != 0 ? "warned" : "whole";
}

// Text is escaped and quoted here, while a missing value becomes a bare null. The type depends on
// opened and not on its number, so a file that never opened shows null and not 0.
void print_json_summary(const module_api_t* api, const ListSummary& r) {
    const std::string type = r.opened ? std::to_string(r.type) : "null";
    const std::string name = r.opened ? "\"" + json_text(r.type_name) + "\"" : "null";
    const std::string reason = r.reason.empty() ? "null" : "\"" + json_text(r.reason) + "\"";
    std::printf("{\"record\":\"summary\",\"type\":%s,\"type_name\":%s,\"members\":%llu,\"warnings\":%llu,"
                "\"first_warning\":%s,\"code\":%d,\"text\":\"%s\",\"stopped\":%s,\"reason\":%s,\"outcome\":\"%s\"}\n",
                type.c_str(), name.c_str(), static_cast<unsigned long long>(r.members),
                static_cast<unsigned long long>(r.warnings), r.first_warning_json.c_str(), r.code,
                json_text(error_text(api, r.code)).c_str(), r.stopped ? "true" : "false", reason.c_str(),
                outcome_word(r));
}

// One member's line: a JSON record, or a row of the table.
void print_member_row(const Options& o, uint64_t index, const arc_member_info_t& mi, const MemberValues& known,
                      int status, const std::string& status_text) {
    // The record gives the name twice: as text converted by its charset, and as the hex of its raw
    // bytes, which keeps the exact name whatever the conversion does.
    if (o.json) {
        std::printf(
            "{\"record\":\"member\",\"index\":%llu,\"name\":\"%s\",\"name_hex\":\"%s\",\"charset\":\"%s\","
            "\"kind\":%u,\"kind_name\":\"%s\",\"flags\":%u,\"flag_names\":%s,\"size\":%s,\"packed\":%s,"
            "\"crc\":%s,\"status\":%d,\"status_text\":\"%s\"}\n",
            static_cast<unsigned long long>(index), json_text(mi.name, mi.name_len, mi.charset).c_str(),
            hex_bytes(mi.name, mi.name_len).c_str(), json_text(mi.charset ? mi.charset : "").c_str(),
            mi.kind, kind_text(mi.kind).c_str(), mi.flags, flag_names_json(mi.flags).c_str(),
            json_number(known.size, mi.size).c_str(), json_number(known.packed, mi.packed).c_str(),
            json_number(known.crc, mi.crc).c_str(), status, json_text(status_text).c_str());
    } else {
        char crc[16] = "";
        if (known.crc) std::snprintf(crc, sizeof crc, "%08x", mi.crc);
        // A member with status 100 shows "[100 ", the text and "] " before its name; status 0 adds
        // nothing. The name comes last because its length would push any column after it out of
        // line.
        std::string shown_status = status ? "[" + std::to_string(status) + " " + status_text + "] " : "";
        std::printf("%5llu %-*s %s %12s %12s %-8s %s%s\n", static_cast<unsigned long long>(index), kKindWidth,
                    kind_text(mi.kind).c_str(), flag_text(mi.flags).c_str(),
                    known.size ? std::to_string(mi.size).c_str() : "",
                    known.packed ? std::to_string(mi.packed).c_str() : "", crc, shown_status.c_str(),
                    terminal_text(mi.name, mi.name_len, mi.charset).c_str());
    }
}

// The summary, and the line on stderr that says why the command fails:
// the outcome once, a stop, a warning at the listing's end, members with
// a warning, or o.k. only when none of these. The exit status.
int tell_outcome(const module_api_t* api, const Options& o, const ListSummary& r, const std::string& first_warning_text,
                 const std::string& shown_path, const std::string& not_of_type) {
    // Stays empty when the listing itself ended cleanly; members with warnings are told
    // separately, so both can appear in one summary, joined by a semicolon.
    std::string outcome;
    if (r.stopped)
        outcome = "the listing stopped (" + code_text(api, r.code) + ")";
    else if (r.code)
        outcome = "the listing ended with a warning (" + code_text(api, r.code) + ")";
    std::string members_warned;
    if (r.warnings)
        members_warned = count_of(r.warnings, "member", "members") + " with a warning, the first " + first_warning_text;
    if (o.json) {
        print_json_summary(api, r);
    } else {
        std::string summary = count_of(r.members, "member", "members") + ", ";
        if (outcome.empty() && members_warned.empty()) summary += code_text(api, ARCERR_OK);
        summary += outcome;
        if (!members_warned.empty()) summary += (outcome.empty() ? "" : "; ") + members_warned;
        std::printf("%s\n", summary.c_str());
    }
    // Tested before the stop, because cmd_list marks a wrong type as stopped too: the other way
    // round, the reason would be missing from stderr.
    if (!not_of_type.empty()) {
        say("%s: %s: %s", shown_path.c_str(), not_of_type.c_str(), code_text(api, r.code).c_str());
        return kModuleError;
    }
    if (r.stopped) {
        say("%s: %s", shown_path.c_str(), code_text(api, r.code).c_str());
        return kModuleError;
    }
    // Whole means whole, as for extract: a warning fails the command.
    if (r.code) say("%s: %s", shown_path.c_str(), outcome.c_str());
    if (r.warnings) say("%s: %s", shown_path.c_str(), members_warned.c_str());
    // Reached after both messages, so a listing with an end warning and warned members tells of
    // each before it fails.
    if (r.code || r.warnings) return kModuleError;
    return kOk;
}


}  // namespace

int cmd_list(const Options& o) {
    ListSummary sum;
    if (!input_ok(o.args[0], &sum.reason)) {
        // The module was not asked; it answers this code when its host
        // cannot open the file.
        if (o.json) {
            // Opened only for the text of the error code in the record; without --json the command
            // ends here with no module loaded.
            Session s(o);
            if (!s.ok) return kModuleError;
            sum.code = ARCERR_OPEN;
            sum.stopped = true;
            print_json_summary(s.api(), sum);
        }
        return kModuleError;
    }
    Session s(o);
    if (!s.ok) return kModuleError;
    const module_api_t* api = s.api();
    const std::string& path = o.args[0];
    const std::string shown_path = terminal_text(path);
    arc_open_opts_t opts = s.open_opts(o);
    uint32_t type = 0;
    int open_err = 0;
    arc_handle_t* h = open_archive(s, o, path, &opts, &type, &open_err, &sum.reason);
    // No handle means nothing to close. The summary still goes out under --json, with the type
    // left null because opened is not set yet.
    if (!h) {
        if (o.json) {
            sum.code = open_err;
            sum.stopped = true;
            print_json_summary(api, sum);
        }
        return kModuleError;
    }
    const std::string tname = type_name(s, type);
    if (!o.json) {
        std::printf("%s: %u %s\n", shown_path.c_str(), type, tname.c_str());
        // The column heads are for a reader at a terminal; output sent to a pipe or a file goes
        // without them.
        if (isatty(1))
            std::printf("%5s %-*s %s %12s %12s %-8s %s\n", "index", kKindWidth, "kind", "flg", "size", "packed",
                        "crc", "[status] name");
    }
    int err = 0;
    uint64_t count = 0, warnings = 0;
    std::string first_warning_text, first_warning_json = "null";
    // One err serves two purposes: inside the loop it is the status of the member just delivered,
    // and after the last call it says how the listing ended. The body must not write to it. count
    // is the index from 0 while the loop runs and the total once it has ended.
    for (arc_member_t* m = api->first_member(h, &err); m; m = api->next_member(h, &err), ++count) {
        arc_member_info_t* mi = api->get_member_info(m);
        if (!mi) break;
        // Tells which of size, packed and crc hold real values for this type; the rest are printed
        // as blanks or null.
        const MemberValues known = known_values(type, *mi);
        const std::string status_text = error_text(api, err);
        if (err) {
            // A member delivered with a status (100: its header is
            // malformed, yet it was listed).
            if (!warnings++) {
                // Built for the first warned member only, while the counter goes on for later
                // ones. The text form is for people and the JSON form for the summary record, so a
                // change to one usually needs the other.
                first_warning_text = "member " + std::to_string(count) + " " +
                                     terminal_text(mi->name, mi->name_len, mi->charset) + ": " +
                                     std::to_string(err) + " " + status_text;
                first_warning_json = "{\"index\":" + std::to_string(count) + ",\"name\":\"" +
                                     json_text(mi->name, mi->name_len, mi->charset) + "\",\"code\":" +
                                     std::to_string(err) + ",\"text\":\"" + json_text(status_text) + "\"}";
            }
        }
        print_member_row(o, count, *mi, known, err, status_text);
    }
    // A verdict the module handed to the host (PDF documents report one).
    auto& props = s.host.properties();
    // Property 20 must be present and nonzero before 21 (the score) and 22 (the level) are read;
    // otherwise both stay 0 and no verdict is printed.
    const bool verdict = props.count(20) && props[20];
    const uint32_t level = verdict ? props[22] : 0, score = verdict ? props[21] : 0;
    api->close(h);

    // The outcome: a soft status at the end is no stop.
    bool stopped = err != 0 && err != ARCERR_MALFORMED_HEADER;
    int code = err;
    bool wrong_type = false;
    // Asked only when no member came out, so an archive that listed something is never called a
    // wrong type. A match turns even a clean end (err 0) into a stop with ARCERR_UNKNOWN_FORMAT.
    if (count == 0 && not_of_forced_type(s, o, path)) {
        wrong_type = stopped = true;
        code = ARCERR_UNKNOWN_FORMAT;
        sum.reason = not_of_type_text(s, type);
    }
    // Printed ahead of tell_outcome, so that the summary stays the last record.
    if (verdict) {
        if (o.json)
            std::printf("{\"record\":\"verdict\",\"level\":%u,\"score\":%u}\n", level, score);
        else
            std::printf("verdict: level %u, score %u\n", level, score);
    }
    sum.opened = true;
    sum.type = type;
    sum.type_name = tname;
    sum.members = count;
    sum.warnings = warnings;
    sum.first_warning_json = first_warning_json;
    sum.code = code;
    sum.stopped = stopped;
    // sum.reason may also hold a note from open_archive, so it is passed as a type mismatch only
    // when wrong_type says so; otherwise a plain note would fail the command.
    return tell_outcome(api, o, sum, first_warning_text, shown_path, wrong_type ? sum.reason : "");
}

}  // namespace ulmcli
