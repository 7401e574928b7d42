// The installer script writer, reached through installers opened by the
// reader: every rule and table value of a hand-built entry table, the raw
// form, the flushing of long scripts and its failures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "abi.h"
#include "core/format.h"
#include "installers/nsis/nsis.h"
#include "installers/nsis/nsis_builder.h"
#include "installers/nsis/nsis_script.h"
#include "packages/harness.h"
#include "support/module_env.h"

// Compares the text nsis_script_write produces with literal NSIS script lines. An image, either
// built by Installer or read from a makensis fixture, goes to Scripted, which creates the reader
// on it and lists it; that listing comes before any write, since the writer works on the nsis
// state the reader keeps in the handle. Scripted::write then runs the writer into a memory file
// and hands back its text and return code. Several tests go on to change that shared state (table
// offset, entry count, size limit) between writes on one Scripted, so the order of their steps
// matters.
extern const arc_format_t arc_format_nsis;

namespace {

using nsistest::Bytes;
using nsistest::Installer;

// One entry and the line it must give. Parameters left out of p are zero, and a zero read as a
// string offset names "str0", which is why the Sleep case expects that text. flag only selects
// cases of opcode 63 and up; lower opcodes run under both numberings whatever it holds.
struct Case {
    uint32_t op;
    std::vector<uint32_t> p;
    const char* line;
    uint32_t flag = 0;
};

// These follow from the order of the str() calls in with_entries, each string taking its length
// plus a NUL: "str0" fills 0 to 4, "x" 5 and 6, "y" 7 and 8. A string added before them there
// would shift every expectation in the table.
constexpr uint32_t X = 5, Y = 7, Q = 9;  // string offsets: "x", "y", "q\"$\t"
// Stands for -1 where a parameter is signed, and for every bit set where it is a mask, as in the
// SetFileAttributes case that expects all the names.
constexpr uint32_t M = 0xFFFFFFFF;

// Entries are written in this order and the script is compared in the same order. Negative jump
// targets name variables, counted down from -1: 0xFFFFFFF6 is -10 and gives $9, 0xFFFFFFEC is -20
// and gives $R9, while -21 is past the last of these and comes out as the plain number 4294967275.
// The string at Q shows the escapes: a quote becomes $\", a dollar $$ and a tab $\t.
const Case kCases[] = {
    {1, {}, "Return"},
    {2, {0}, "Nop"},
    {2, {M}, "Goto \"$0\""},
    {2, {0xFFFFFFF6}, "Goto \"$9\""},
    {2, {0xFFFFFFEC}, "Goto \"$R9\""},
    {2, {0xFFFFFFEB}, "Goto \"4294967275\""},
    {3, {0}, "Abort"},
    {3, {X}, "Abort \"x\""},
    {4, {}, "Quit"},
    {5, {0}, "Call \"0\""},
    {6, {Q}, "DetailPrint \"q$\\\"$$$\\t\""},
    {7, {0}, "Sleep \"str0\""},
    {8, {}, "BringToFront"},
    {9, {1}, "SetDetailsView \"show\""},
    {9, {0}, "SetDetailsView \"hide\""},
    {10, {X, 0}, "SetFileAttributes \"x\" \"0\""},
    {10, {X, 8}, "SetFileAttributes \"x\" \"8\""},
    {10, {X, 0x23}, "SetFileAttributes \"x\" \"READONLY|HIDDEN|ARCHIVE\""},
    {10, {X, M}, "SetFileAttributes \"x\" \"NORMAL|READONLY|HIDDEN|SYSTEM|ARCHIVE|TEMPORARY|OFFLINE\""},
    {11, {X, 0}, "CreateDirectory \"x\""},
    {11, {X, 1}, "SetOutPath \"x\""},
    {11, {X, 2}, "OP_11 \"5\" \"2\" \"0\" \"0\" \"0\" \"0\""},
    {12, {X, 3, 4}, "IfFileExists \"x\" \"3\" \"4\""},
    {13, {3, 0}, "SetFlag \"3\" \"0\""},
    {13, {3, Y}, "SetFlag \"3\" \"y\""},
    {14, {1, 2, 3}, "IfFlag \"3\" \"1\" \"2\""},
    {15, {1}, "OP_15 \"1\" \"0\" \"0\" \"0\" \"0\" \"0\""},
    {16, {X, Y, 1}, "Rename \"/REBOOTOK\" \"x\" \"y\""},
    {16, {X, Y, 0}, "Rename \"\" \"x\" \"y\""},
    {17, {X, 2, 0}, "GetFullPathName \"/SHORT\" \"$2\" \"x\""},
    {17, {X, 2, 1}, "GetFullPathName \"\" \"$2\" \"x\""},
    {18, {10, X}, "SearchPath \"$R0\" \"x\""},
    {19, {25, X}, "GetTempFileName \"$TEMP\" \"x\""},
    {20, {0, X}, "File \"x\""},
    {21, {X, 4}, "Delete \"/REBOOTOK\" \"x\""},
    {21, {X, 5}, "Delete \"\" \"x\""},
    {21, {X, 12}, "Delete \"\" \"x\""},
    {22, {0x24, X, 3, 4, 0, 0}, "MessageBox \"MB_YESNO|MB_ICONQUESTION\" \"x\" \"IDABORT\" \"4\""},
    {22, {6, X, 0, 0, 7, 6}, "MessageBox \"\" \"x\" \"IDNO\" \"6\""},
    {22, {0x16, X}, "MessageBox \"|MB_ICONSTOP\" \"x\""},
    {22, {0x10000, X}, "MessageBox \"MB_OK|MB_SETFOREGROUND\" \"x\""},
    {22, {0, X, 0, 2, 9, 1}, "MessageBox \"MB_OK\" \"x\" \"0\" \"2\" \"9\" \"1\""},
    {22, {0x80331, X}, "MessageBox \"MB_OKCANCEL|MB_ICONEXCLAMATION|MB_RIGHT|MB_DEFBUTTON4\" \"x\""},
    {23, {X, 6}, "RMDir \"/r\" \"/REBOOTOK\" \"x\""},
    {23, {X, 4}, "RMDir \"\" \"/REBOOTOK\" \"x\""},
    {24, {20, X}, "StrLen \"$CMDLINE\" \"x\""},
    {25, {1, X, 0, Y}, "AssignVar \"$1\" \"x\" \"\" \"y\""},
    {25, {1, X, 0, 0}, "AssignVar \"$1\" \"x\""},
    {26, {X, Y, 1, 2, 0}, "StrCmp \"x\" \"y\" \"1\" \"2\""},
    {26, {X, Y, 1, 2, 1}, "StrCmpS \"x\" \"y\" \"1\" \"2\""},
    {26, {X, Y, 1, 2, 2}, "OP_26 \"5\" \"7\" \"1\" \"2\" \"2\" \"0\""},
    {27, {1, X, 0}, "ExpandEnvStrings \"$1\" \"x\""},
    {27, {1, X, 1}, "ReadEnvStr \"$1\" \"x\""},
    {27, {1, X, 2}, "OP_27 \"1\" \"5\" \"2\" \"0\" \"0\" \"0\""},
    {28, {X, Y, 2, 0, 0, 1}, "IntCmp \"U\" \"x\" \"y\" \"2\""},
    {28, {X, Y, 2, 0, 5, 0}, "IntCmp \"x\" \"y\" \"2\" \"0\" \"5\""},
    {28, {X, Y, 2, 0, 0, 2}, "IntCmpOP_28 \"5\" \"7\" \"2\" \"0\" \"0\" \"2\""},
    {29, {1, X, Y, 7}, "IntOp \"$1\" \"x\" \"!\""},
    {29, {1, X, Y, 13}, "IntOp \"$1\" \"x\" \"13\" \"y\""},
    {29, {1, X, Y, 11}, "IntOp \"$1\" \"x\" \"<<\" \"y\""},
    {30, {1, X, Y}, "IntFmt \"$1\" \"x\" \"y\""},
    {31, {X, 0, 0}, "Push \"x\""},
    {31, {0, 0, 1}, "Exch"},
    {31, {0, 0, 3}, "Exch \"3\""},
    {31, {21, 1}, "Pop \"$INSTDIR\""},
    {32, {1, X, 0, 0, Y}, "FindWindow \"$1\" \"x\" \"\" \"\" \"y\""},
    {33, {M, X, Y, X, Y, 4}, "SendMessage \"x\" \"y\" \"x\" \"y\" \"\" \"/TIMEOUT=1\""},
    {33, {M, X, Y, X, Y, 3}, "SendMessage \"x\" \"y\" \"x\" \"y\""},
    {33, {0x7FFFFFFF, X, Y, X, Y, 0}, "SendMessage \"x\" \"y\" \"x\" \"y\" \"$[2147483647]\""},
    {34, {X, 1, 2}, "IsWindow \"x\" \"1\" \"2\""},
    {35, {1, X, Y}, "GetDlgItem \"$1\" \"x\" \"y\""},
    {36, {X}, "SetCtlColors \"x\""},
    {37, {X}, "SetBrandingImage \"x\""},
    {38, {1, X}, "CreateFont \"$1\" \"x\""},
    {39, {X, Y}, "ShowWindow \"x\" \"y\""},
    {40, {X, Y, 0}, "ExecShell \"x\" \"y\""},
    {40, {X, Y, X}, "ExecShell \"x\" \"y\" \"x\""},
    {41, {X}, "Exec \"x\""},
    {42, {1, 2, X}, "GetFileTime \"x\" \"$1\" \"$2\""},
    {43, {1, 2, X}, "GetDLLVersion \"x\" \"$1\" \"$2\""},
    {44, {X, Y, 0xFFFFFFD9}, "RegDLL \"x\" \"y\""},
    {44, {X, Y, 0xFFFFFFD8}, "UnRegDLL \"x\""},
    {44, {X, Y, 0}, "UnRegDLL \"x\""},
    {45, {X, Y}, "CreateShortCut \"x\" \"y\""},
    {46, {X, Y}, "CopyFiles \"x\" \"y\""},
    {47, {}, "Reboot"},
    {48, {X, Y, X, Q}, "WriteINIStr \"q$\\\"$$$\\t\" \"x\" \"y\" \"x\""},
    {49, {1, X, Y, Q}, "ReadINIStr \"$1\" \"q$\\\"$$$\\t\" \"x\" \"y\""},
    {50, {0, 0x80000002, X, Y, 0}, "DeleteRegValue \"HKLM\" \"x\" \"y\""},
    {50, {0, 0x80000002, X, Y, 1}, "DeleteRegKey \"\" \"HKLM\" \"x\""},
    {50, {0, 0x80000002, X, Y, 2}, "DeleteRegKey \"/ifempty\" \"HKLM\" \"x\""},
    {51, {0x80000001, X, Y, X, 1}, "WriteRegStr \"HKCU\" \"x\" \"y\" \"x\""},
    {51, {0x80000000, X, Y, X, 2}, "WriteRegExpandStr \"HKCR\" \"x\" \"y\" \"x\""},
    {51, {0x80000003, X, Y, X, 3}, "WriteRegBin \"HKU\" \"x\" \"y\" \"x\""},
    {51, {0x80000004, X, Y, X, 4}, "WriteRegDWORD \"HKPD\" \"x\" \"y\" \"x\""},
    {51, {0, X, Y, X, 5}, "WriteRegOP_51 \"0\" \"5\" \"7\" \"5\" \"5\" \"0\""},
    {52, {1, 0x80000005, X, Y, 0}, "ReadRegStr \"$1\" \"HKCC\" \"x\" \"y\""},
    {52, {1, 0x80000006, X, Y, 1}, "ReadRegDWORD \"$1\" \"HKDD\" \"x\" \"y\""},
    {52, {1, 0, X, Y, 2}, "ReadRegOP_52 \"1\" \"0\" \"5\" \"7\" \"2\" \"0\""},
    {53, {1, 0x80000060, X, Y, 0}, "EnumRegValue \"$1\" \"HKPN\" \"x\" \"y\""},
    {53, {1, 0x80000050, X, Y, 1}, "EnumRegKey \"$1\" \"HKPT\" \"x\" \"y\""},
    {53, {1, 0, X, Y, 1}, "EnumRegKey \"$1\" \"SHCTX\" \"x\" \"y\""},
    {53, {1, 0x80000007, X, Y, 1}, "EnumRegKey \"$1\" \"2147483655\" \"x\" \"y\""},
    {53, {1, 1, X, Y, 1}, "EnumRegKey \"$1\" \"1\" \"x\" \"y\""},
    {54, {3}, "FileClose \"$3\""},
    {55, {1, 0, 2, X}, "FileOpen \"$1\" \"x\" \"w\""},
    {55, {1, 0, 3, X}, "FileOpen \"$1\" \"x\" \"r\""},
    {55, {1, 0, 4, X}, "FileOpen \"$1\" \"x\" \"a\""},
    {55, {1, 0, 0x80000000, X}, "FileOpen \"$1\" \"x\" \"2147483648\""},
    {55, {1, 0, 1, X}, "FileOpen \"$1\" \"x\" \"1\""},
    {56, {1, X, 0}, "FileWrite \"$1\" \"x\""},
    {56, {1, X, 1}, "FileWriteByte \"$1\" \"x\""},
    {56, {1, X, 2}, "OP_56 \"1\" \"5\" \"2\" \"0\" \"0\" \"0\""},
    {57, {1, 2, 0, 0}, "FileRead \"$1\" \"$2\""},
    {57, {1, 2, 0, 1}, "FileReadByte \"$1\" \"$2\""},
    {57, {1, 2, 0, 2}, "OP_57 \"1\" \"2\" \"0\" \"2\" \"0\" \"0\""},
    {58, {1, M, X, 0}, "FileSeek \"$1\" \"x\" \"SET\""},
    {58, {1, 0xFFFFFFFE, X, 1}, "FileSeek \"$1\" \"x\" \"CUR\" \"$[4294967294]\""},
    {58, {1, M, X, 2}, "FileSeek \"$1\" \"x\" \"END\""},
    {58, {1, M, X, 3}, "FileSeek \"$1\" \"x\" \"3\""},
    {59, {4}, "FindClose \"$4\""},
    {60, {1, 2}, "FindNext \"$2\" \"$1\""},
    {61, {1, 2, X}, "FindFirst \"$2\" \"$1\" \"x\""},
    {62, {X}, "WriteUninstaller \"x\""},
    {0, {1, 2, 3, 4, 5, 6}, "OP_0 \"1\" \"2\" \"3\" \"4\" \"5\" \"6\""},
    {0, {1, 2, 3, 4, 5, 6}, "OP_0 \"1\" \"2\" \"3\" \"4\" \"5\" \"6\"", 1},
    // The plain numbering: the log text does not exist, later opcodes are one lower.
    {63, {X, 0, M, 0, Y}, "SectionSetText \"x\" \"y\""},
    {63, {X, Y, 0xFFFFFFFA}, "SectionSetSize \"x\" \"y\""},
    {63, {X, Y, 0xFFFFFFFD}, "SectionSetFlags \"x\" \"y\""},
    {63, {X, Y, 0xFFFFFFFE}, "SectionSetInstTypes \"x\" \"y\""},
    {63, {X, 1, 0}, "SectionGetText \"x\" \"$1\""},
    {63, {X, 1, 1}, "SectionGetInstTypes \"x\" \"$1\""},
    {63, {X, 1, 5}, "SectionGetSize \"x\" \"$1\""},
    {63, {X, 1, 3}, "OP_63 \"5\" \"1\" \"3\" \"0\" \"0\" \"0\""},
    {63, {X, 1, 0xFFFFFFFB}, "OP_63 \"5\" \"1\" \"4294967291\" \"0\" \"0\" \"0\""},
    {64, {}, "OP_64 \"0\" \"0\" \"0\" \"0\" \"0\" \"0\""},
    {65, {}, "OP_65 \"0\" \"0\" \"0\" \"0\" \"0\" \"0\""},
    {66, {}, "GetFunctionAddressOP_66 \"0\" \"0\" \"0\" \"0\" \"0\" \"0\""},
    {67, {0}, "LockWindow \"on\""},
    {67, {1}, "LockWindow \"off\""},
    {68, {}, "OP_68 \"0\" \"0\" \"0\" \"0\" \"0\" \"0\""},
    // The numbering of installers built with logging.
    {63, {X, Y}, "LogText \"y\"", 1},
    {64, {X, 1, 2}, "SectionGetFlags \"x\" \"$1\"", 1},
    {65, {}, "OP_65 \"0\" \"0\" \"0\" \"0\" \"0\" \"0\"", 1},
    {66, {}, "OP_66 \"0\" \"0\" \"0\" \"0\" \"0\" \"0\"", 1},
    {67, {}, "GetFunctionAddressOP_67 \"0\" \"0\" \"0\" \"0\" \"0\" \"0\"", 1},
    {68, {0}, "LockWindow \"on\"", 1},
    {69, {}, "OP_69 \"0\" \"0\" \"0\" \"0\" \"0\" \"0\"", 1},
};

// An installer whose entry table holds the given entries; strings at fixed
// offsets: "str0" at 0, "x" at 5, "y" at 7, "q\"$\t" at 9.
Installer with_entries(const std::vector<nsistest::Entry>& entries) {
    // The four strings must stay first and in this order, as X, Y and Q are fixed offsets. Strings
    // a test adds later start at 14.
    Installer in;
    in.str("str0");
    in.str("x");
    in.str("y");
    in.str("q\"$\t");
    // The first item lies at offset 0, so a File entry whose third parameter is left zero refers
    // to it.
    in.item({'d'});  // what "File" entries point at
    // Set directly rather than through dir() and file(), which would add their own strings to the
    // table.
    in.entries = entries;
    return in;
}

// Opens an installer with the reader and writes its script.
struct Scripted {
    // EXPECT is used because an ASSERT cannot return from a constructor. A failed listing
    // therefore does not stop here: each test checks end itself before it relies on the state.
    explicit Scripted(const Bytes& image) : hx(&arc_format_nsis, image) {
        EXPECT_EQ(arc_format_nsis.create(hx.handle()), 0);
        listed = hx.list(&end);
    }
    // The state belongs to the handle inside hx, so the pointer is good only while this Scripted
    // lives.
    nsis_extract_state_t* x() { return static_cast<nsis_extract_state_t*>(hx.handle()->state); }
    // Replaces *out on failure too, so a test can see exactly which bytes reached the file before
    // the error.
    int write(std::string* out, uint32_t flag = 0) {
        // Set on each call, so a write without a flag goes back to 0 instead of keeping the
        // numbering of the write before.
        x()->nsis->op_table_flag = flag;
        ulmhost::HostFile* f = hx.host().open_memory_out();
        int rc = nsis_script_write(x(), f);
        *out = std::string(f->mem->begin(), f->mem->end());
        hx.host().close(f);
        return rc;
    }
    pkgtest::Harness hx;
    std::vector<pkgtest::Listed> listed;
    // Stays -1, which no test accepts, unless the listing stores its own end code.
    int end = -1;
};

// Builds one installer per numbering from the whole table and compares the complete script, so a
// wrong line also shows when it disturbs its neighbours.
TEST(NsisScript, EveryRuleAndTableValue) {
    for (uint32_t flag : {0u, 1u}) {
        std::vector<nsistest::Entry> entries;
        std::string want;
        for (const Case& c : kCases) {
            // Only opcodes from 63 on change meaning with the flag: 63 is SectionSetText and its
            // kin under 0, but LogText under 1.
            if (c.flag != flag && c.op >= 63) continue;
            nsistest::Entry e{c.op, {}};
            // An entry has six parameter words and nothing here checks the bound, so a case must
            // not list more than six.
            for (size_t i = 0; i < c.p.size(); ++i) e.p[i] = c.p[i];
            entries.push_back(e);
            want += c.line;
            want += '\n';
        }
        Scripted s(with_entries(entries).stored());
        ASSERT_EQ(s.end, 0);
        std::string got;
        EXPECT_EQ(s.write(&got, flag), ARCERR_OK);
        // Line by line, for readable failures.
        size_t a = 0, b = 0;
        while (a < want.size() && b < got.size()) {
            // Every expected line ends in a newline, so ea is always found. eb may be npos when
            // the output lacks its last newline; substr then takes the rest of the text.
            size_t ea = want.find('\n', a), eb = got.find('\n', b);
            EXPECT_EQ(got.substr(b, eb - b), want.substr(a, ea - a)) << "flag " << flag;
            a = ea + 1;
            // Without the npos case, eb + 1 would wrap to 0 and the comparison would start over at
            // the first line of the output.
            b = eb == std::string::npos ? got.size() : eb + 1;
        }
        // The loop stops at the shorter text, so this is what catches missing or extra lines at
        // the end.
        EXPECT_EQ(got.size(), want.size());
    }
}

TEST(NsisScript, MakensisInstallers) {
    for (const char* f : {"zlib.exe", "lzma-solid.exe", "unicode.exe"}) {
        Scripted s(ulmtest::fixture_bytes(std::string("nsis/") + f));
        ASSERT_EQ(s.end, 0) << f;
        std::string got;
        EXPECT_EQ(s.write(&got), ARCERR_OK) << f;
        EXPECT_NE(got.find("\nReturn\n"), std::string::npos) << f;
        // Searching for both lines as one string proves that the directory is set right before the
        // file it applies to.
        EXPECT_NE(got.find("SetOutPath \"$INSTDIR\"\nFile \"a.txt\"\n"), std::string::npos) << f;
        EXPECT_NE(got.find("SetOutPath \"$INSTDIR\\sub\"\nFile \"nums.txt\"\n"), std::string::npos) << f;
        // The writer leaves the reader as it was: members still extract.
        std::vector<uint8_t> bytes;
        // The first listed member is a.txt, as items are listed in data order.
        EXPECT_EQ(s.hx.extract(s.listed[0], &bytes), 0) << f;
        EXPECT_EQ(bytes, ulmtest::fixture_bytes("nsis/src/a.txt")) << f;
    }
}

// Strings in UTF-16 become UTF-8 in the script; NSIS 3's codes in either
// width become variables and folders.
TEST(NsisScript, NsisThreeNamesInBothWidths) {
    for (const char* f : {"names-ansi.exe", "names-unicode-solid.exe"}) {
        Scripted s(ulmtest::fixture_bytes(std::string("nsis/") + f));
        ASSERT_EQ(s.end, 0) << f;
        std::string got;
        EXPECT_EQ(s.write(&got), ARCERR_OK) << f;
        const bool wide = std::string(f) == "names-unicode-solid.exe";
        for (std::string line : {"SetOutPath \"$INSTDIR\\one\\two\\three\"\nFile \"M\xFCller.txt\"\n",
                                 "SetOutPath \"$PLUGINSDIR\"\nFile \"plug.dll\"\n",
                                 "SetOutPath \"$SYSDIR\"\nFile \"sys.dll\"\n"}) {
            const size_t u = line.find('\xFC');
            // U+00FC is the single byte FC in the 8-bit installer. In UTF-8 it takes two: 0xC0 |
            // 252 >> 6 is C3, and 0x80 | (252 & 0x3F) is BC. The loop variable is a copy, so the
            // replacement does not reach the list.
            if (wide && u != std::string::npos) line.replace(u, 1, "\xC3\xBC");
            EXPECT_NE(got.find(line), std::string::npos) << f << ": " << line;
        }
        // Three characters of three bytes each, then U+1F600 in four bytes: its UTF-16 surrogate
        // pair must be joined, not encoded as two separate units.
        const std::string cjk_and_emoji = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xF0\x9F\x98\x80";
        if (wide) EXPECT_NE(got.find("File \"" + cjk_and_emoji + ".txt\"\n"), std::string::npos);
    }
}

TEST(NsisScript, LongScriptsFlushInChunks) {
    // 5,000 lines of 40 bytes: 200,000 bytes, flushed as the text passes 64 KiB.
    std::vector<nsistest::Entry> entries(5000, nsistest::Entry{6, {200, 0, 0, 0, 0, 0}});
    Installer big = with_entries(entries);
    uint32_t at = big.str(std::string(25, 'l'));
    // The offset is known only once the string is in the table, so the 200 given above is a
    // placeholder overwritten before any header is built.
    for (auto& e : big.entries) e.p[0] = at;
    Scripted s(big.stored());
    ASSERT_EQ(s.end, 0);
    std::string line = "DetailPrint \"" + std::string(25, 'l') + "\"\n";
    std::string got;
    // The counter runs on over the handle's life, so only the difference belongs to this write.
    const uint64_t before = s.hx.handle()->ctx.progress.written;
    EXPECT_EQ(s.write(&got), ARCERR_OK);
    // Must hold before the substr calls below, which would throw on a text shorter than one line.
    ASSERT_EQ(got.size(), line.size() * 5000);
    EXPECT_EQ(got.substr(0, line.size()), line);
    EXPECT_EQ(got.substr(got.size() - line.size()), line);
    EXPECT_EQ(s.hx.handle()->ctx.progress.written - before, got.size());

    // The size limit during a flush, and a failing host write.
    s.hx.handle()->ctx.progress.limit = s.hx.handle()->ctx.progress.written + 1000;
    EXPECT_EQ(s.write(&got), ARCERR_SIZE_LIMIT);
    EXPECT_EQ(got.size(), 1000u);
    Scripted w(big.stored());  // a fresh host: its first write is the script's
    w.hx.host().faults().fail_write_at = 1;
    EXPECT_EQ(w.write(&got), ARCERR_WRITE);
    EXPECT_EQ(got, "");
}

TEST(NsisScript, EntryTableEdges) {
    // The last entry ends exactly where the header ends: 5, nothing written.
    Installer in;
    in.entries = {{1, {}}, {1, {}}};
    // With no strings and no tail the header is 36 + 2 * 28 = 92 bytes, so the table ends on its
    // last byte. stored() cannot build this, as it takes the default 8 bytes of tail.
    Bytes h = in.header(0);
    Scripted s(Installer::image(in.plain_block(h), h.size()));
    ASSERT_EQ(s.end, ARCERR_UNEXPECTED_EOF);  // the reader refuses such a table too
    // So take a readable installer and move its table to the header's end.
    Scripted t(with_entries({{1, {}}, {4, {}}}).stored());
    ASSERT_EQ(t.end, 0);
    std::string got;
    nsis_state_t* st = t.x()->nsis;
    const uint32_t keep_offset = st->entries_offset;
    // The header is 36 + 56 + 14 + 8 = 114 bytes, so the two entries now start at 58 and end
    // exactly at 114.
    st->entries_offset = st->header_length - 2 * 28;
    EXPECT_EQ(t.write(&got), ARCERR_UNEXPECTED_EOF);
    EXPECT_EQ(got, "");
    st->entries_offset = keep_offset;
    // An empty table is no error: the write succeeds and leaves an empty file.
    st->entry_count = 0;
    EXPECT_EQ(t.write(&got), ARCERR_OK);
    EXPECT_EQ(got, "");
    // With offset and count restored the same state gives the full script, so the failed write
    // left nothing behind that spoils a later one.
    st->entry_count = 2;
    EXPECT_EQ(t.write(&got), ARCERR_OK);
    EXPECT_EQ(got, "Return\nQuit\n");
    // A string within the last bytes of the header fails the walk; what is
    // pending is dropped.
    Scripted u(with_entries({{1, {}}, {6, {0}}}).stored());
    ASSERT_EQ(u.end, 0);
    nsis_state_t* su = u.x()->nsis;
    // Offsets count from the string table, so this one points two bytes before the end of the
    // header: 114 - 92 - 2 = 20.
    const uint32_t near_end = su->header_length - su->strings_offset - 2;
    // 28 skips the first entry and 4 the opcode of the second, which lands on the string offset of
    // DetailPrint. The first entry stays valid, so its line is already pending when the second
    // fails.
    std::memcpy(su->header + su->entries_offset + 28 + 4, &near_end, 4);
    EXPECT_EQ(u.write(&got), ARCERR_BAD_DATA);
    EXPECT_EQ(got, "");
    EXPECT_EQ(nsis_script_write(nullptr, nullptr), ARCERR_BAD_HANDLE);
}

}  // namespace
