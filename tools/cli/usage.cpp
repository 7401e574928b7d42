// The commands, the options and the help texts of `ulm`: one table each, so
// the help, the check of which option applies where and the dispatch cannot
// disagree.
#include <cstring>
#include <string>

#include "cli/cli.h"

namespace ulmcli {

namespace {

struct OptionHelp {
    const char* name;
    const char* value;  // placeholder, or "" for a switch
    const char* text;
};

constexpr OptionHelp kOptions[] = {
    {"--type", "ID|NAME",
     "read FILE as this type instead of detecting it: an id, a name or a short\n"
     "name (7z, cab, zip-sfx...; ulm types lists them)"},
    {"--filter", "all|default|ID,...",
     "the types detection may answer: all (the default here), default (the\n"
     "engine's set, without disk images), or ids and names separated by commas"},
    {"--embedded", "never|auto|always",
     "the search for an archive embedded in another file (auto: only for\n"
     "archive file extensions)"},
    {"--scan-limit", "BYTES",
     "how far the search of --embedded always reaches (65536; 0: the whole\n"
     "file), in windows of 8192 offsets: every offset below BYTES rounded up to\n"
     "a multiple of 8192"},
    {"--json", "",
     "JSON Lines: one object per line, whose \"record\" is member, verdict or\n"
     "(last) summary; valid UTF-8 whatever the names hold"},
    {"--limit", "BYTES", "the most bytes written for one member or stream (0: no limit)"},
    {"--chunk", "N", "feed the decompressor N input bytes per call (all at once by default)"},
};

constexpr Command kCommands[] = {
    {"info", "", 0, "the module's info record: name, version, build stamp, dependencies",
     "The build stamp is fixed in the info record, the same in every build: it says which module\n"
     "version this is, not when the library was built.",
     "", cmd_info},
    {"types", "", 0, "the type table by id: name, file extensions, short names", nullptr, "", cmd_types},
    {"errors", "", 0, "every error code with its text", nullptr, "", cmd_errors},
    {"detect", "FILE", 1, "the type of FILE: its id and name, or \"unknown\"", nullptr,
     "--filter --embedded --scan-limit", cmd_detect},
    {"list", "FILE", 1, "one line per member of FILE",
     "Each line: index, kind, flags (E encrypted, C cached, S stored as is), size, packed size, checksum,\n"
     "status (the module's code and text when the member was listed with a warning) and the name; on a\n"
     "terminal, column headers come first. A size or checksum the format does not store is left blank,\n"
     "and so is one it stores that is not the member's (gzip's last stream, PGP and XDP text before it\n"
     "is decoded): a TAR member, a cpio \"070701\" one or an empty 7-Zip file has no checksum shown.\n"
     "The last line counts the members and says the outcome once: \"0 Archive is o.k.!\" when the\n"
     "listing is whole, else that it stopped (on an error) or ended with a warning, with the code and\n"
     "text, and how many members carry a warning, naming the first.\n"
     "Names are shown in UTF-8, decoded from the charset the module gives with them: UTF-16, UTF-32 and\n"
     "every charset the C library's iconv knows (IBM437 for ZIP, WINDOWS-1252, ISO-8859-1, ISO-2022-JP,\n"
     "MACINTOSH for HFS, and a mail part's own: KOI8-R, GB2312, EUC-KR, Big5, Shift_JIS, Windows-1251...);\n"
     "a name in a charset iconv does not know is shown as UTF-8, as it stands. Each name shown stands\n"
     "for one byte string: control characters, bidirectional overrides and the characters that show\n"
     "nothing or only a blank (format characters such as U+200B and U+FEFF, variation selectors, every\n"
     "space but U+0020) are shown as \\xNN below U+0080, \\uNNNN, or \\UNNNNNNNN beyond U+FFFF; a byte\n"
     "that is no UTF-8 (or not of the name's charset) as \\xNN; and a backslash as \\\\ where it would\n"
     "start an escape (before x, u, U, a backslash or an escape).\n"
     "\n"
     "With --json, every line is one JSON object with a \"record\" kind:\n"
     "  member   index, name (U+FFFD where the bytes are no UTF-8), name_hex (the exact bytes), charset,\n"
     "           kind and kind_name, flags and flag_names, size, packed and crc (null when the format\n"
     "           does not store them), status and status_text\n"
     "  verdict  level and score of the verdict on active content (PDF)\n"
     "  summary  type and type_name, members, warnings, first_warning (index, name, code, text, or\n"
     "           null), code and text of the outcome, stopped (true when the listing ended early, the\n"
     "           file could not be opened or is not of the --type given), reason (why the file could\n"
     "           not be opened, that it is not of the --type given, or of a type --filter leaves out;\n"
     "           else null), and outcome, the field a script reads: \"whole\" (exit status 0),\n"
     "           \"warned\" (the listing or a member carries a warning) or \"stopped\"",
     "--json --type --filter --embedded --scan-limit", cmd_list},
    {"extract", "FILE DIR", 2, "every member of FILE into a file below DIR",
     "DIR is made when missing, and removed again when nothing was written into it. Names are written as\n"
     "the module confines them below DIR, control characters included (only what is printed is escaped),\n"
     "in UTF-8 when the name's charset is one iconv knows (see list --help), else as its bytes stand;\n"
     "a name that comes to nothing becomes member-INDEX, and one that ends on a path an earlier member\n"
     "took, or that needs a folder where an earlier member's file stands, gets .INDEX. No symbolic link\n"
     "below DIR is followed. A member whose path holds a file is written under a temporary name in its\n"
     "folder and renamed into place when it ends: a file that exists is replaced whole by a member that\n"
     "ends whole, and left as it was by one that fails or is damaged (a hard link's other names never see\n"
     "the bytes); FILE itself is never written over, whatever the member's name. Folders are made, empty\n"
     "ones too, without a line. Each member written under another name than its own (one from the root,\n"
     "/abs/p.txt written as abs/p.txt, or with .. in it; a name that uses its format's own separator, \\\n"
     "in RAR, ACE, ARJ, LZH, cabinets and installers, is none), and each one not written (links, in any\n"
     "format, are never written), gets a line saying so and why; failures go to\n"
     "stderr, and one that fails with nothing written leaves no file, one that wrote some where no file\n"
     "stood says how many bytes it kept, and one listed with a warning says so too. A write that fails\n"
     "says why (no space left on device; File too large, past ulimit -f). An interrupt while the file is\n"
     "being opened says so.\n"
     "A member written whole whose size is not the one the archive lists, or whose CRC is not the one it\n"
     "stores (CRC-32: ZIP, 7-Zip, RAR, ARJ, ACE; CRC-16: LZH, ZOO), is named with both values and counted\n"
     "as damaged; one written whole with a warning (100, from its extraction or its listing) is\n"
     "extracted and kept, and said so, and so is a listing that ends with a warning; either fails the\n"
     "command. Extraction goes on with the next member; the last line counts what was extracted (with a\n"
     "warning), failed, cut at --limit (a member of exactly BYTES is whole) or ended early (the first\n"
     "bytes kept), damaged, not written and renamed, and says where the output is, or that nothing was\n"
     "written. An interrupt (Ctrl-C, Ctrl-\\, SIGTERM, SIGHUP, SIGPIPE) removes what the member wrote,\n"
     "prints that line and ends with status 128 plus the signal's number (130 for Ctrl-C, 143 for\n"
     "SIGTERM); a second one ends at once, removing the member's file and the folders made.",
     "--type --filter --limit --embedded --scan-limit", cmd_extract},
    {"decompress", "METHOD IN OUT", 3, "IN through the stream decompressor into OUT",
     "METHOD: 1..7 or brotli, zlib, deflate, gzip, base64, copy, lzma. A gzip file of several members\n"
     "(what cat a.gz b.gz makes) gives all of them, as gzip -dc does. OUT is overwritten: it is written\n"
     "under a temporary name in its folder and renamed into place at the end, so when the stream is bad\n"
     "or cut short (or the command is interrupted, as extract is) a file at OUT is left as it was, and\n"
     "none is made.\n"
     "OUT may not be IN, nor a link to it. With --limit, OUT keeps the first BYTES bytes and the command\n"
     "fails when the stream holds more.",
     "--chunk --limit", cmd_decompress},
};

const OptionHelp* find_option(const std::string& name) {
    for (const OptionHelp& o : kOptions)
        if (name == o.name) return &o;
    return nullptr;
}

// The text's own line breaks continue under its first line.
void print_option(const OptionHelp& o, FILE* out) {
    std::string head = std::string(o.name) + (*o.value ? " " : "") + o.value;
    std::string text = o.text;
    for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', nl + 1))
        text.insert(nl + 1, std::string(33, ' '));
    std::fprintf(out, "  %-30s %s\n", head.c_str(), text.c_str());
}

// What each status means for the command c, or for every command when c is
// null.
void print_exit_status(FILE* out, const Command* c) {
    const std::string name = c ? c->name : "";
    const bool reads = !c || name == "detect" || name == "list" || name == "extract" || name == "decompress";
    const bool stops = !c || name == "extract" || name == "decompress";
    std::fputs("exit status:\n", out);
    if (name == "list")
        std::fputs("  0  the listing is whole: it did not stop, and neither it nor a member carries a warning\n",
                   out);
    else
        std::fputs("  0  success\n", out);
    if (!reads) {
        std::fputs("  1  the module could not be loaded\n", out);
    } else if (name == "list") {
        std::fputs("  1  the listing stopped on an error, ended with a warning, or lists a member with one, or\n"
                   "     the file could not be used, or the listing could not be written (the code and text,\n"
                   "     or the reason, on stderr)\n",
                   out);
    } else if (name == "decompress") {
        std::fputs("  1  the stream is bad, cut short or followed by bytes after its end, or a file could not\n"
                   "     be read or written (the code and text, or the reason, on stderr)\n",
                   out);
    } else {
        std::fputs("  1  the module reported an error, or a file could not be read or written (the code and text,\n"
                   "     or the reason, on stderr)",
                   out);
        if (!c)
            std::fputs("; list and extract fail also on a warning of a member or of the\n"
                       "     listing (extract keeps the bytes), decompress on bytes after the stream's end",
                       out);
        else if (name == "extract")
            std::fputs("; extract goes on with the other members and fails at the end,\n"
                       "     also when a member or the listing only had a warning (the bytes are kept)",
                       out);
        std::fputs("\n", out);
    }
    std::fputs(reads ? "  2  a usage error: an unknown command, option, type or method, or a bad, missing or empty\n"
                       "     argument (- too: standard input and output are not supported)\n"
                     : "  2  a usage error: an unknown command or option, or an argument\n",
               out);
    if (stops) std::fputs("  128+N  extract and decompress stopped by signal N, what they were writing removed\n", out);
}

}  // namespace

const Command* find_command(const std::string& name) {
    for (const Command& c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

bool option_applies(const Command& c, const std::string& option) {
    std::string list = std::string(" ") + c.options + " ";
    return list.find(" " + option + " ") != std::string::npos;
}

void print_help(FILE* out) {
    std::fputs("usage: ulm COMMAND [ARGUMENTS] [OPTIONS]\n\ncommands:\n", out);
    for (const Command& c : kCommands) {
        std::string head = std::string(c.name) + (c.count ? " " : "") + c.operands;
        std::fprintf(out, "  %-30s %s\n", head.c_str(), c.summary);
    }
    std::fputs("\noptions (before or after the arguments, a value as --name VALUE or --name=VALUE; each command\n"
               "takes the ones its help lists):\n", out);
    for (const OptionHelp& o : kOptions) print_option(o, out);
    std::fprintf(out, "  %-30s %s\n", "-h, --help", "this text; ulm COMMAND --help for one command");
    std::fprintf(out, "  %-30s %s\n", "--version", "the module's version record");
    std::fprintf(out, "  %-30s %s\n\n", "--", "every argument after it is a file or a name, even one that starts with -");
    print_exit_status(out, nullptr);
}

void print_command_help(const Command& c, FILE* out) {
    std::fprintf(out, "usage: ulm %s%s%s%s\n%s\n", c.name, c.count ? " " : "", c.operands, *c.options ? " [OPTIONS]" : "",
                 c.summary);
    if (c.detail) std::fprintf(out, "\n%s\n", c.detail);
    if (*c.options) {
        std::fputs("\noptions (a value as --name VALUE or --name=VALUE; -- ends the options):\n", out);
        std::string rest = c.options;
        while (!rest.empty()) {
            size_t space = rest.find(' ');
            const OptionHelp* o = find_option(rest.substr(0, space));
            if (o) print_option(*o, out);
            rest = space == std::string::npos ? "" : rest.substr(space + 1);
        }
    }
    std::fputc('\n', out);
    print_exit_status(out, &c);
}

}  // namespace ulmcli
