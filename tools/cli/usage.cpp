// The commands of `ulm` and their help. The help is the text of the blocks
// of docs/cli.md marked `<!-- help NAME -->`, built into this program
// (kCliDoc, written from the file when the build is configured): the very
// text ./ulm prints from the file on a clone that has no build yet. A
// command's block names the options it takes on one line ("  --type
// --filter"), whose descriptions stand once, in the block of ulm itself, and
// are put in their place when the help is printed; its usage line names its
// operands. So the help, the check of which option applies where and the
// count of operands come from one text and cannot disagree.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"

namespace ulmcli {

extern const char kCliDoc[];

namespace {

struct Runner {
    const char* name;
    int (*run)(const Options&);
};

constexpr Runner kRunners[] = {
    {"info", cmd_info},     {"types", cmd_types}, {"errors", cmd_errors},         {"detect", cmd_detect},
    {"list", cmd_list},     {"extract", cmd_extract}, {"decompress", cmd_decompress},
};

// The lines of the block NAME, without its fences: the marker, then a
// fenced block on the next line. Empty when there is none.
std::vector<std::string_view> block_lines(std::string_view name) {
    const std::string_view doc = kCliDoc;
    const std::string mark = "<!-- help " + std::string(name) + " -->";
    std::vector<std::string_view> out;
    enum { kSeeking, kFence, kInside } state = kSeeking;
    for (size_t at = 0; at < doc.size();) {
        size_t nl = doc.find('\n', at);
        if (nl == std::string_view::npos) nl = doc.size();
        const std::string_view line = doc.substr(at, nl - at);
        at = nl + 1;
        if (state == kSeeking) {
            if (line == mark) state = kFence;
        } else if (state == kFence) {
            if (!line.starts_with("```")) return {};
            state = kInside;
        } else {
            if (line.starts_with("```")) return out;
            out.push_back(line);
        }
    }
    return {};
}

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    for (size_t at = 0; at < line.size();) {
        const size_t end = std::min(line.find(' ', at), line.size());
        if (end > at) out.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// A line of a command's block that names its options: two blanks, then
// option names alone ("  --type --filter").
bool names_options(std::string_view line) {
    if (!line.starts_with("  -") || line.find("  ", 2) != std::string_view::npos || line.back() == ' ') return false;
    for (std::string_view w : words(line))
        for (char c : w)
            if (c != '-' && (c < 'a' || c > 'z')) return false;
    return true;
}

// The description of option `name` in ulm's block: its line ("  --type
// ID|NAME   read FILE...", or "  -h, --help ...") and the lines under it
// that go on from its text.
std::string option_entry(const std::vector<std::string_view>& top, std::string_view name) {
    std::string out;
    for (size_t i = 0; i < top.size(); ++i) {
        const std::string_view line = top[i];
        if (!line.starts_with("  ") || !line.substr(2).starts_with(name)) continue;
        const std::string_view rest = line.substr(2 + name.size());
        if (rest.empty() || (rest[0] != ' ' && rest[0] != ',')) continue;
        out.append(line).push_back('\n');
        for (++i; i < top.size() && top[i].starts_with("   "); ++i) out.append(top[i]).push_back('\n');
        break;
    }
    return out;
}

std::string rendered(std::string_view name) {
    const std::vector<std::string_view> lines = block_lines(name);
    const std::vector<std::string_view> top = name == "ulm" ? lines : block_lines("ulm");
    std::string out;
    for (std::string_view line : lines) {
        if (name != "ulm" && names_options(line)) {
            for (std::string_view o : words(line)) out += option_entry(top, o);
            continue;
        }
        out.append(line).push_back('\n');
    }
    return out;
}

std::vector<Command> commands() {
    std::vector<Command> out;
    for (const Runner& r : kRunners) {
        Command c{r.name, "", 0, "", r.run};
        for (std::string_view line : block_lines(r.name)) {
            const std::string head = "usage: ulm " + std::string(r.name);
            if (line == head || line.starts_with(head + " ")) {
                for (std::string_view w : words(line.substr(head.size()))) {
                    if (w == "[OPTIONS]") break;
                    c.operands += (c.count++ ? " " : "") + std::string(w);
                }
            } else if (names_options(line)) {
                c.options = line.substr(2);
            }
        }
        out.push_back(c);
    }
    return out;
}

}  // namespace

const Command* find_command(const std::string& name) {
    static const std::vector<Command> table = commands();
    for (const Command& c : table)
        if (name == c.name) return &c;
    return nullptr;
}

bool option_applies(const Command& c, const std::string& option) {
    const std::string list = " " + c.options + " ";
    return list.find(" " + option + " ") != std::string::npos;
}

void print_help(FILE* out) { std::fputs(rendered("ulm").c_str(), out); }

void print_command_help(const Command& c, FILE* out) { std::fputs(rendered(c.name).c_str(), out); }

}  // namespace ulmcli
