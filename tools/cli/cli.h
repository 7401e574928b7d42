// Shared pieces of the ulm command line: options, the commands and their
// help, the loaded module with its host and instance, and the printing
// helpers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/test_host.h"

namespace ulmcli {

enum Exit { kOk = 0, kModuleError = 1, kUsage = 2 };

struct Options {
    std::vector<std::string> args;  // positional arguments after the command
    bool json = false;
    uint32_t forced_type = 0;
    std::vector<uint32_t> filter;   // the types of --filter ID,...
    bool filter_all = true;         // --filter all (the default here)
    uint64_t limit = 0;
    int embedded = 2;               // 2 not given, else -1, 0, 1
    uint64_t scan_limit = 65536;
    uint64_t chunk = 0;             // decompress: bytes fed per call, 0 = all
};

// A command of ulm-cli, as its help block in docs/cli.md describes it.
struct Command {
    const char* name;
    std::string operands;  // as the usage line shows them, space-separated
    size_t count;          // how many operands
    std::string options;   // the options that apply, space-separated
    int (*run)(const Options&);
};

const Command* find_command(const std::string& name);
bool option_applies(const Command& c, const std::string& option);
void print_help(FILE* out);
void print_command_help(const Command& c, FILE* out);

// A module loaded in a fresh host, with an instance made from it.
struct Session {
    ulmhost::TestHost host;
    std::unique_ptr<ulmhost::Module> module;
    arc_instance_t* inst = nullptr;
    arc_type_desc_t* filter_list = nullptr;  // built from --filter, or null
    bool ok = false;

    explicit Session(const Options& o);
    ~Session();
    const module_api_t* api() const { return module->api(); }
    arc_open_opts_t open_opts(const Options& o) const;
};

// A type list (for detection and opening) of every type the instance knows,
// disk images included; the caller frees it with free_types.
arc_type_desc_t* every_type_list(const module_api_t* api, arc_instance_t* inst);

// The type table as the module reports it; empty when it cannot be loaded.
struct TypeRow {
    uint32_t id;
    std::string name;
    std::string extensions;  // ';'-separated
};
std::vector<TypeRow> module_types();
// An id of the table, a display name, or a short name that names one type:
// the display name without its remark in parentheses (with '-' for blanks),
// its first word, or an extension without the dot; any case. 0 when unknown.
uint32_t parse_type(const std::vector<TypeRow>& types, const std::string& s);
// The short names that parse_type takes for `row`.
std::vector<std::string> short_names(const std::vector<TypeRow>& types, const TypeRow& row);

// True when the host can open `path` as an input; else says why on stderr,
// as the host found it ("no such file", "a directory, not a file", ...), and
// in *why when given.
bool input_ok(const std::string& path, std::string* why = nullptr);

std::string error_text(const module_api_t* api, int code);

// "ulm: " and the formatted text on stderr, after what stdout holds so far,
// so that an error line never comes before the rows it follows when both
// streams go to one pipe.
void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Writes out what stdout holds, keeping the reason of the first write that
// failed for delivered().
void flush_stdout();
// The exit status of a command that ended with `status`, once what it wrote
// to stdout is out: a listing or report that could not be delivered (a full
// disk, a closed descriptor) fails the command with a line on stderr, as
// GNU tar and ls fail, and a closed pipe ends it as the signal does.
int delivered(int status);

// When ./ulm started this call (ULM_SOURCES set) and a source is newer than
// this build, hands the call back to the script to build first (ULM_REBUILD
// set); returns only when the build is up to date.
void hand_back_if_stale(int argc, char** argv);

int cmd_version();
int cmd_info(const Options& o);
int cmd_types(const Options& o);
int cmd_errors(const Options& o);
int cmd_detect(const Options& o);
int cmd_list(const Options& o);
int cmd_extract(const Options& o);
int cmd_decompress(const Options& o);

}  // namespace ulmcli
