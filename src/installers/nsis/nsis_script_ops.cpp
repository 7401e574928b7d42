// The rest of each script line after its keyword: one rule per opcode, with
// the constant names of message boxes, attributes, operators, registry roots,
// file modes and section operations. Entries no rule renders get the raw
// form: "OP_", the opcode and its six numbers.
#include "installers/nsis/nsis_script.h"

#include "util/names.h"

namespace {

using Writer = nsis_script_writer_t;
using Record = nsis_extract_state_t;

// One line's rendering: the writer, the entry and the record together.
struct Line {
    Writer* w;
    const nsis_entry_t* e;
    const Record* x;

    int text(const char* s) { return nsis_script_append(w, x, s); }
    uint32_t p(int i) const { return e->params[i]; }

    // A parameter of fixed text: blank, quote, text, quote.
    int param(const char* s) {
        text(" \"");
        text(s);
        return text("\"");
    }
    int empty() { return param(""); }
    int number(uint64_t v) {
        char d[24];
        u64_to_dec(d, sizeof d, v);
        return param(d);
    }
    // A parameter built in the first scratch buffer by fill(scratch).
    template <class Fill>
    int built(Fill fill) {
        if (w->status) return w->status;
        strbuf_t* s = w->scratch[0];
        strbuf_clear(s);
        int rc = fill(s);
        if (rc) return w->status = rc;
        text(" \"");
        if (!w->status) {
            int a = strbuf_append_buf(w->text, s, x->ctx);
            if (a == 1 && s->length == 0) a = STRBUF_OK;  // an empty text has nothing to copy
            if (a != STRBUF_OK) w->status = a == STRBUF_NO_MEMORY ? ARCERR_NO_MEMORY : ARCERR_BAD_DATA;
            else if (w->text->length >= 0x10000) w->status = nsis_script_flush(w, x);
        }
        strbuf_clear(s);
        return text("\"");
    }
    int S(int i) {
        return built([&](strbuf_t* s) { return nsis_decode_string(s, p(i), x->nsis, 0, x->ctx); });
    }
    int var(uint32_t v) {
        return built([&](strbuf_t* s) { return nsis_var_name(s, v, 0, x->ctx); });
    }
    int V(int i) { return var(p(i)); }
    int N(int i) { return number(p(i)); }
    int J(int i) { return p(i) >= 0xFFFFFFECu ? var(~p(i)) : N(i); }
    // An optional run of strings (zero form: the empty parameter) or numbers
    // (zero form "0"): trailing zeros are left out.
    int opt_strings(int from, int to) {
        int last = to;
        while (last >= from && p(last) == 0) --last;
        for (int i = from; i <= last; ++i) p(i) ? S(i) : empty();
        return w->status;
    }
    int opt_numbers(int from, int to) {
        int last = to;
        while (last >= from && p(last) == 0) --last;
        for (int i = from; i <= last; ++i) N(i);
        return w->status;
    }
    int raw() { return nsis_script_write_raw_op(w, e, x); }
};

// Table A: file attributes.
int attributes(Line& l, uint32_t v) {
    static const struct {
        uint32_t bit;
        const char* name;
    } kAttrs[] = {{0x80, "NORMAL|"}, {0x01, "READONLY|"}, {0x02, "HIDDEN|"}, {0x04, "SYSTEM|"},
                  {0x20, "ARCHIVE|"}, {0x100, "TEMPORARY|"}, {0x1000, "OFFLINE|"}};
    char out[80] = "";
    uint32_t len = 0;
    for (const auto& a : kAttrs) {
        if (!(v & 0xFFFF & a.bit)) continue;
        for (const char* c = a.name; *c; ++c) out[len++] = *c;
    }
    if (!len) return l.number(v);
    out[len - 1] = 0;  // the last name's bar
    return l.param(out);
}

// Table B: message box flags.
int box_flags(Line& l, uint32_t v) {
    static const char* const kNames[10] = {"MB_OK",          "MB_OKCANCEL",      "MB_ABORTRETRYIGNORE",
                                           "MB_YESNOCANCEL", "MB_YESNO",         "MB_RETRYCANCEL",
                                           "|MB_ICONSTOP",   "|MB_ICONQUESTION", "|MB_ICONEXCLAMATION",
                                           "|MB_ICONINFORMATION"};
    if (v == 0) return l.param("MB_OK");
    char out[160] = "";
    uint32_t len = 0;
    auto add = [&](const char* s) {
        for (; *s; ++s) out[len++] = *s;
    };
    if ((v & 7) <= 5) add(kNames[v & 7]);
    switch (v & 0x78) {
        case 0x10: add(kNames[6]); break;
        case 0x20: add(kNames[7]); break;
        case 0x30: add(kNames[8]); break;
        case 0x40: add(kNames[9]); break;
        default: break;
    }
    switch (v & 0xF0000) {
        case 0x10000: add("|MB_SETFOREGROUND"); break;
        case 0x40000: add("|MB_TOPMOST"); break;
        case 0x80000: add("|MB_RIGHT"); break;
        default: break;
    }
    switch (v & 0x380) {
        case 0x100: add("|MB_DEFBUTTON2"); break;
        case 0x200: add("|MB_DEFBUTTON3"); break;
        case 0x300: add("|MB_DEFBUTTON4"); break;
        default: break;
    }
    out[len] = 0;
    return l.param(out);
}

// Table C: message box buttons.
int button(Line& l, uint32_t v) {
    static const char* const kButtons[8] = {"", "IDOK", "IDCANCEL", "IDABORT", "IDRETRY", "IDIGNORE", "IDYES", "IDNO"};
    return v >= 1 && v <= 7 ? l.param(kButtons[v]) : l.number(v);
}

// Table D: integer operators.
int int_operator(Line& l, uint32_t v) {
    static const char* const kOps[13] = {"+", "-", "*", "/", "|", "&", "^", "!", "||", "&&", "%", "<<", ">>"};
    return v <= 12 ? l.param(kOps[v]) : l.number(v);
}

// Table E: registry roots.
int root(Line& l, uint32_t v) {
    static const char* const kRoots[7] = {"HKCR", "HKCU", "HKLM", "HKU", "HKPD", "HKCC", "HKDD"};
    if (v == 0) return l.param("SHCTX");
    if (v >= 0x80000000u && v <= 0x80000006u) return l.param(kRoots[v - 0x80000000u]);
    if (v == 0x80000050u) return l.param("HKPT");
    if (v == 0x80000060u) return l.param("HKPN");
    return l.number(v);
}

int choice(Line& l, uint32_t v, const char* const* names, uint32_t count) {
    return v < count ? l.param(names[v]) : l.number(v);
}

// -- the rules of opcodes 1 to 62 that are more than a list of parameters --------------

int goto_or_nop(Line& l) {
    if (l.p(0) == 0) return l.text("Nop");
    l.text("Goto");
    return l.J(0);
}

int abort_message(Line& l) { return l.p(0) ? l.S(0) : 0; }
int details_view(Line& l) { return l.param(l.p(0) ? "show" : "hide"); }

int file_attributes(Line& l) {
    l.S(0);
    return attributes(l, l.p(1));
}


int set_flag(Line& l) {
    l.N(0);
    return l.p(1) ? l.S(1) : l.param("0");
}

int rename_file(Line& l) {
    l.param(l.p(2) == 1 ? "/REBOOTOK" : "");
    l.S(0);
    return l.S(1);
}

int full_path_name(Line& l) {
    l.param(l.p(2) == 0 ? "/SHORT" : "");
    l.V(1);
    return l.S(0);
}

int delete_file(Line& l) {
    l.param(l.p(1) == 4 ? "/REBOOTOK" : "");
    return l.S(0);
}

// The flags, the text, then each return button with its jump when the jump
// is set.
int message_box(Line& l) {
    box_flags(l, l.p(0));
    l.S(1);
    if (l.p(3)) {
        button(l, l.p(2));
        l.N(3);
    }
    if (l.p(5)) {
        button(l, l.p(4));
        l.N(5);
    }
    return l.w->status;
}

int remove_dir(Line& l) {
    l.param(l.p(1) & 2 ? "/r" : "");
    l.param(l.p(1) & 4 ? "/REBOOTOK" : "");
    return l.S(0);
}

int assign_var(Line& l) {
    l.V(0);
    l.S(1);
    return l.opt_strings(2, 3);
}



int int_cmp(Line& l) {
    if (l.p(5) > 1) return l.raw();
    if (l.p(5) == 1) l.param("U");
    l.S(0);
    l.S(1);
    l.N(2);
    return l.opt_numbers(3, 4);
}

// The operator "!" takes one operand.
int int_op(Line& l) {
    l.V(0);
    l.S(1);
    int_operator(l, l.p(3));
    return l.p(3) == 7 ? l.w->status : l.S(2);
}

int stack_op(Line& l) {
    if (l.p(1)) {
        l.text("Pop");
        return l.V(0);
    }
    if (l.p(2) == 1) return l.text("Exch");
    if (l.p(2) > 1) {
        l.text("Exch");
        return l.N(2);
    }
    l.text("Push");
    return l.S(0);
}

int find_window(Line& l) {
    l.V(0);
    l.S(1);
    return l.opt_strings(2, 4);
}

// The variable's place stays empty before a timeout when there is none.
int send_message(Line& l) {
    for (int i = 1; i <= 4; ++i) l.S(i);
    const uint32_t timeout = l.p(5) >> 2;
    if (l.p(0) < 0x80000000u) l.V(0);
    else if (timeout) l.empty();
    if (timeout) {
        char d[40] = "/TIMEOUT=";
        u64_to_dec(d + 9, sizeof d - 9, timeout);
        l.param(d);
    }
    return l.w->status;
}

int exec_shell(Line& l) {
    l.S(0);
    l.S(1);
    return l.p(2) ? l.S(2) : l.w->status;
}

int register_dll(Line& l) {
    if (l.p(2) == 0xFFFFFFD9u) {
        l.text("RegDLL");
        l.S(0);
        return l.S(1);
    }
    l.text("UnRegDLL");
    return l.S(0);
}

int delete_reg(Line& l) {
    if (l.p(4) == 0) {
        l.text("Value");
        root(l, l.p(1));
        l.S(2);
        return l.S(3);
    }
    l.text("Key");
    l.param(l.p(4) & 2 ? "/ifempty" : "");
    root(l, l.p(1));
    return l.S(2);
}

int write_reg(Line& l) {
    static const char* const kRegSuffix[3] = {"Str", "ExpandStr", "Bin"};
    if (l.p(4) < 1 || l.p(4) > 4) return l.raw();
    l.text(l.p(4) == 4 ? "DWORD" : kRegSuffix[l.p(4) - 1]);
    root(l, l.p(0));
    l.S(1);
    l.S(2);
    return l.S(3);
}

int read_reg(Line& l) {
    if (l.p(4) > 1) return l.raw();
    l.text(l.p(4) ? "DWORD" : "Str");
    l.V(0);
    root(l, l.p(1));
    l.S(2);
    return l.S(3);
}

int enum_reg(Line& l) {
    l.text(l.p(4) ? "Key" : "Value");
    l.V(0);
    root(l, l.p(1));
    l.S(2);
    return l.S(3);
}

int file_open(Line& l) {
    static const char* const kModes[5] = {"", "", "w", "r", "a"};
    l.V(0);
    l.S(3);
    return l.p(2) >= 2 ? choice(l, l.p(2), kModes, 5) : l.N(2);
}



int file_seek(Line& l) {
    static const char* const kOrigins[3] = {"SET", "CUR", "END"};
    l.V(0);
    l.S(2);
    choice(l, l.p(3), kOrigins, 3);
    return l.p(1) == 0xFFFFFFFFu ? l.w->status : l.V(1);
}

// The rule of each opcode from 1 to 62: a list of parameters in their forms
// (S string, V variable, N number, J jump: a form letter and the parameter's
// index, "" nothing at all), or a rule of its own. An opcode with neither is
// written in the raw form. With a keyword pair, parameter `pick` chooses the
// keyword written before the list (0 the first, 1 the second, any other
// value the raw form).
struct Rule {
    uint8_t opcode;
    const char* params;
    int (*own)(Line&) = nullptr;
    int8_t pick = -1;
    const char* keywords[2] = {};
};

constexpr Rule kRules[] = {
    {0, nullptr, nullptr},              // opcode 0 takes the rule of the late opcodes
    {1, "", nullptr},                   // Return
    {2, nullptr, goto_or_nop},          // Nop, Goto
    {3, nullptr, abort_message},        // Abort
    {4, "", nullptr},                   // Quit
    {5, "J0", nullptr},                 // Call
    {6, "S0", nullptr},                 // DetailPrint
    {7, "S0", nullptr},                 // Sleep
    {8, "", nullptr},                   // BringToFront
    {9, nullptr, details_view},         // SetDetailsView
    {10, nullptr, file_attributes},     // SetFileAttributes
    {11, "S0", nullptr, 1, {"CreateDirectory", "SetOutPath"}},
    {12, "S0N1N2", nullptr},            // IfFileExists
    {13, nullptr, set_flag},            // SetFlag
    {14, "N2N0N1", nullptr},            // IfFlag
    {15, nullptr, nullptr},             // always the raw form
    {16, nullptr, rename_file},         // Rename
    {17, nullptr, full_path_name},      // GetFullPathName
    {18, "V0S1", nullptr},              // SearchPath
    {19, "V0S1", nullptr},              // GetTempFileName
    {20, "S1", nullptr},                // File
    {21, nullptr, delete_file},         // Delete
    {22, nullptr, message_box},         // MessageBox
    {23, nullptr, remove_dir},          // RMDir
    {24, "V0S1", nullptr},              // StrLen
    {25, nullptr, assign_var},          // AssignVar
    {26, "S0S1N2N3", nullptr, 4, {"StrCmp", "StrCmpS"}},
    {27, "V0S1", nullptr, 2, {"ExpandEnvStrings", "ReadEnvStr"}},
    {28, nullptr, int_cmp},             // IntCmp
    {29, nullptr, int_op},              // IntOp
    {30, "V0S1S2", nullptr},            // IntFmt
    {31, nullptr, stack_op},            // Push, Pop, Exch
    {32, nullptr, find_window},         // FindWindow
    {33, nullptr, send_message},        // SendMessage
    {34, "S0N1N2", nullptr},            // IsWindow
    {35, "V0S1S2", nullptr},            // GetDlgItem
    {36, "S0", nullptr},                // SetCtlColors
    {37, "S0", nullptr},                // SetBrandingImage
    {38, "V0S1", nullptr},              // CreateFont
    {39, "S0S1", nullptr},              // ShowWindow
    {40, nullptr, exec_shell},          // ExecShell
    {41, "S0", nullptr},                // Exec
    {42, "S2V0V1", nullptr},            // GetFileTime
    {43, "S2V0V1", nullptr},            // GetDLLVersion
    {44, nullptr, register_dll},        // RegDLL, UnRegDLL
    {45, "S0S1", nullptr},              // CreateShortCut
    {46, "S0S1", nullptr},              // CopyFiles
    {47, "", nullptr},                  // Reboot
    {48, "S3S0S1S2", nullptr},          // WriteINIStr
    {49, "V0S3S1S2", nullptr},          // ReadINIStr
    {50, nullptr, delete_reg},          // DeleteReg
    {51, nullptr, write_reg},           // WriteReg
    {52, nullptr, read_reg},            // ReadReg
    {53, nullptr, enum_reg},            // EnumReg
    {54, "V0", nullptr},                // FileClose
    {55, nullptr, file_open},           // FileOpen
    {56, "V0S1", nullptr, 2, {"FileWrite", "FileWriteByte"}},
    {57, "V0V1", nullptr, 3, {"FileRead", "FileReadByte"}},
    {58, nullptr, file_seek},           // FileSeek
    {59, "V0", nullptr},                // FindClose
    {60, "V1V0", nullptr},              // FindNext
    {61, "V1V0S2", nullptr},            // FindFirst
    {62, "S0", nullptr},                // WriteUninstaller
};
constexpr uint32_t kRuleCount = sizeof kRules / sizeof kRules[0];

constexpr bool rules_in_order() {
    for (uint32_t i = 0; i < kRuleCount; ++i)
        if (kRules[i].opcode != i) return false;
    return true;
}
static_assert(rules_in_order(), "kRules is indexed by opcode");

// A rule's list of parameters.
int plain(Line& l, const char* params) {
    for (const char* f = params; f[0] && f[1]; f += 2) {
        const int i = f[1] - '0';
        switch (f[0]) {
            case 'S': l.S(i); break;
            case 'V': l.V(i); break;
            case 'N': l.N(i); break;
            default: l.J(i); break;
        }
    }
    return l.w->status;
}

int opcodes_1_to_62(Line& l) {
    const Rule& r = kRules[l.e->opcode];
    if (r.own) return r.own(l);
    if (r.pick >= 0) {
        const uint32_t k = l.p(r.pick);
        if (k > 1) return l.raw();
        l.text(r.keywords[k]);
    }
    if (r.params) return plain(l, r.params);
    return l.raw();
}

// Opcode 0 and the opcodes after 62, in the numbering of installers built
// with logging (the plain numbering is one lower from 63 on).
int late_opcodes(Line& l) {
    const uint32_t op = l.e->opcode;
    const uint32_t e = l.x->nsis->op_table_flag == 1 ? op : op + 1;
    switch (e) {
        case 63: return l.S(1);
        case 64: {
            const auto which = static_cast<int32_t>(l.p(2));
            const char* name = nullptr;
            bool set = false;
            switch (which) {
                case -6: name = "SectionSetSize"; set = true; break;
                case -3: name = "SectionSetFlags"; set = true; break;
                case -2: name = "SectionSetInstTypes"; set = true; break;
                case -1: name = "SectionSetText"; break;
                case 0: name = "SectionGetText"; break;
                case 1: name = "SectionGetInstTypes"; break;
                case 2: name = "SectionGetFlags"; break;
                case 5: name = "SectionGetSize"; break;
                default: return l.raw();
            }
            l.text(name);
            l.S(0);
            if (which == -1) return l.S(4);
            return set ? l.S(1) : l.V(1);
        }
        case 68: return l.param(l.p(0) == 0 ? "on" : "off");
        default: return l.raw();
    }
}

}  // namespace

int nsis_script_render(nsis_script_writer_t* w, const nsis_entry_t* e, const nsis_extract_state_t* x) {
    if (!w || !e || !x || !x->nsis) return ARCERR_BAD_HANDLE;
    if (w->status) return w->status;
    Line l{w, e, x};
    int rc;
    if (e->opcode >= 1 && e->opcode < kRuleCount) rc = opcodes_1_to_62(l);
    else rc = late_opcodes(l);
    return rc ? rc : w->status;
}
