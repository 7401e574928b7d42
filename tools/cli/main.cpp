// ulm-cli: drives libulmeck.so through its C interface, as the engine would.
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/cli.h"
#include "cli/name_text.h"

namespace {

using namespace ulmcli;

// Says what is wrong with the command line, naming the argument, and points
// at the help.
int usage_error(const std::string& what, const Command* c = nullptr) {
    std::fprintf(stderr, "ulm: %s\n", terminal_text(what).c_str());
    std::fprintf(stderr, "ulm: see ulm %s--help\n", c ? (std::string(c->name) + " ").c_str() : "");
    return kUsage;
}

// Decimal digits only: strtoull would take "-5" as a huge number and "010"
// as eight.
bool parse_count(const std::string& s, uint64_t* out) {
    if (s.empty() || s.size() > 20) return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        uint64_t d = static_cast<uint64_t>(c - '0');
        if (v > (UINT64_MAX - d) / 10) return false;
        v = v * 10 + d;
    }
    *out = v;
    return true;
}

bool is_option(const std::string& a) { return a.size() > 1 && a[0] == '-'; }

// The options and operands after the command into *o; -1 to go on, else
// the exit status (help was asked for, or a usage error told).
int parse_arguments(int argc, char** argv, const Command* cmd, Options* o, std::string* type_arg,
                    std::string* filter_arg) {
    bool operands_only = false;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (operands_only || !is_option(a)) {
            o->args.push_back(a);
            continue;
        }
        if (a == "--") {
            operands_only = true;
            continue;
        }
        if (a == "-h" || a == "--help") {
            print_command_help(*cmd, stdout);
            return kOk;
        }
        // --name=value, as GNU programs take it, or --name value.
        const size_t eq = a.compare(0, 2, "--") == 0 ? a.find('=') : std::string::npos;
        const std::string opt = a.substr(0, eq);
        if (opt != "--json" && opt != "--type" && opt != "--filter" && opt != "--limit" && opt != "--scan-limit" &&
            opt != "--chunk" && opt != "--embedded")
            return usage_error("unknown option " + opt, cmd);
        if (!option_applies(*cmd, opt)) return usage_error(opt + ": not an option of " + cmd->name, cmd);
        if (opt == "--json") {
            if (eq != std::string::npos) return usage_error("--json takes no value", cmd);
            o->json = true;
            continue;
        }
        if (eq == std::string::npos && i + 1 >= argc) return usage_error(a + ": missing value", cmd);
        const std::string v = eq != std::string::npos ? a.substr(eq + 1) : argv[++i];
        if (opt == "--type") {
            if (v.empty()) return usage_error("--type: an empty type", cmd);
            *type_arg = v;
        } else if (opt == "--filter") {
            if (v.empty()) return usage_error("--filter: empty: give all, default or type names", cmd);
            *filter_arg = v;
        } else if (opt == "--limit") {
            if (!parse_count(v, &o->limit)) return usage_error("--limit: not a byte count: " + v, cmd);
        } else if (opt == "--scan-limit") {
            if (!parse_count(v, &o->scan_limit)) return usage_error("--scan-limit: not a byte count: " + v, cmd);
        } else if (opt == "--chunk") {
            if (!parse_count(v, &o->chunk) || o->chunk == 0)
                return usage_error("--chunk: not a positive byte count: " + v, cmd);
        } else if (opt == "--embedded") {
            if (v == "never") o->embedded = -1;
            else if (v == "auto") o->embedded = 0;
            else if (v == "always") o->embedded = 1;
            else return usage_error("--embedded: not never, auto or always: " + v, cmd);
        }
    }
    return -1;
}

// Too few or too many operands, an empty one, or "-": a usage error.
int check_operands(const Command* cmd, const Options& o) {
    if (o.args.size() < cmd->count) {
        // Name the first operand that is missing.
        std::string ops = cmd->operands;
        for (size_t k = 0; k < o.args.size(); ++k) ops = ops.substr(ops.find(' ') + 1);
        return usage_error(std::string(cmd->name) + ": missing " + ops.substr(0, ops.find(' ')), cmd);
    }
    if (o.args.size() > cmd->count)
        return usage_error(std::string(cmd->name) + ": unexpected argument " + o.args[cmd->count], cmd);
    // Every operand but a method is a path.
    std::string ops = cmd->operands;
    for (const std::string& a : o.args) {
        const std::string op = ops.substr(0, ops.find(' '));
        ops = ops.find(' ') == std::string::npos ? "" : ops.substr(ops.find(' ') + 1);
        if (a.empty()) return usage_error(std::string(cmd->name) + ": " + op + " is empty", cmd);
        if (a == "-" && op != "METHOD")
            return usage_error(std::string(cmd->name) + ": " + op + " is -: standard input and output are not "
                               "supported, give a file name", cmd);
    }

    return -1;
}

// --type and --filter into type ids. Type names are the module's own, so
// checking them needs the module.
int resolve_types(const Command* cmd, const std::string& type_arg, const std::string& filter_arg, Options* o) {
    if (!type_arg.empty() || (!filter_arg.empty() && filter_arg != "all")) {
        std::vector<TypeRow> types = module_types();
        if (types.empty()) {
            std::fprintf(stderr, "ulm: cannot load the module to read its type table\n");
            return kModuleError;
        }
        if (!type_arg.empty()) {
            o->forced_type = parse_type(types, type_arg);
            if (!o->forced_type) return usage_error("--type: unknown type: " + type_arg, cmd);
        }
        if (filter_arg == "default") {
            o->filter_all = false;
        } else if (!filter_arg.empty() && filter_arg != "all") {
            o->filter_all = false;
            std::string rest = filter_arg;
            for (;;) {
                size_t comma = rest.find(',');
                std::string item = rest.substr(0, comma);
                if (item.empty()) return usage_error("--filter: an empty item in " + filter_arg, cmd);
                uint32_t id = parse_type(types, item);
                if (!id) return usage_error("--filter: unknown type: " + item, cmd);
                o->filter.push_back(id);
                if (comma == std::string::npos) break;
                rest = rest.substr(comma + 1);
            }
        }
    }
    return -1;
}

// A standard descriptor the caller closed (`>&-`) would go to the first
// file opened, and the listing into a member extracted there: each is held
// by /dev/null opened for reading, so that a write to it fails as a write
// to the closed one does.
void hold_closed_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd)
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) ::open("/dev/null", O_RDONLY);
}

int run(int argc, char** argv) {
    if (argc < 2) {
        print_help(stdout);
        return kOk;
    }
    const std::string name = argv[1];
    if (name == "-h" || name == "--help" || name == "help") {
        print_help(stdout);
        return kOk;
    }
    if (name == "--version") return argc == 2 ? cmd_version() : usage_error("--version takes no arguments");
    const Command* cmd = find_command(name);
    if (!cmd) return usage_error(is_option(name) ? "unknown option " + name + " (a command comes first)"
                                                 : "unknown command " + name);

    Options o;
    std::string type_arg, filter_arg;
    if (int status = parse_arguments(argc, argv, cmd, &o, &type_arg, &filter_arg); status >= 0) return status;
    if (int status = check_operands(cmd, o); status >= 0) return status;
    if (int status = resolve_types(cmd, type_arg, filter_arg, &o); status >= 0) return status;
    return cmd->run(o);
}

}  // namespace

int main(int argc, char** argv) {
    hold_closed_standard_descriptors();
    hand_back_if_stale(argc, argv);
    return delivered(run(argc, argv));
}
