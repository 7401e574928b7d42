// Member names on the command line: hostile bytes never reach the terminal
// raw, --json is strict UTF-8 whatever the name holds, and names that end on
// the same path once confined do not overwrite each other.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tools/cli/cli_support.h"

namespace ulmtest::cli {
namespace {

struct HostileName {
    const char* what;
    std::string raw;    // the bytes in the archive
    std::string shown;  // what the listing prints
};

const std::vector<HostileName>& hostile_names() {
    static const std::vector<HostileName> kNames = {
        {"window title and clear screen", "\x1b]0;owned\x07\x1b[2J.txt", "\\x1B]0;owned\\x07\\x1B[2J.txt"},
        {"right-to-left override", "evil\xe2\x80\xaetxt.exe", "evil\\u202Etxt.exe"},
        {"isolates", "iso\xe2\x81\xa6x\xe2\x81\xa9.txt", "iso\\u2066x\\u2069.txt"},
        {"C1 control sequence introducer", "c1\xc2\x9b" "2J.txt", "c1\\u009B2J.txt"},
        {"DEL and a tab", "del\x7f\tx.txt", "del\\x7F\\x09x.txt"},
        {"overlong NUL", "bad-c0\xc0\x80.txt", "bad-c0\\xC0\\x80.txt"},
        {"surrogate", "bad-ed\xed\xa0\x80.txt", "bad-ed\\xED\\xA0\\x80.txt"},
        {"past U+10FFFF", "bad-f5\xf5\x80\x80\x80.txt", "bad-f5\\xF5\\x80\\x80\\x80.txt"},
        {"sequence cut by the end", "cut\xe2\x82", "cut\\xE2\\x82"},
        {"lone continuation byte", "lone\x80.txt", "lone\\x80.txt"},
        {"valid UTF-8 stays", "caf\xc3\xa9-\xf0\x9f\x98\x80.txt", "caf\xc3\xa9-\xf0\x9f\x98\x80.txt"},
        // Look-alikes: each name is shown one way, told from the name
        // without the character, or with another byte in its place.
        {"U+0085 in UTF-8", "nel\xc2\x85.txt", "nel\\u0085.txt"},
        {"a lone byte 0x85", "nel\x85.txt", "nel\\x85.txt"},
        {"zero-width space", "zw\xe2\x80\x8bsp.txt", "zw\\u200Bsp.txt"},
        {"zero-width joiner and byte order mark", "z\xe2\x80\x8dj\xef\xbb\xbf.txt", "z\\u200Dj\\uFEFF.txt"},
        {"no-break space", "no\xc2\xa0" "break.txt", "no\\u00A0break.txt"},
        {"soft hyphen", "soft\xc2\xad" "hyphen.txt", "soft\\u00ADhyphen.txt"},
        {"line separator", "line\xe2\x80\xa8sep.txt", "line\\u2028sep.txt"},
        {"language tag", "tag\xf3\xa0\x80\x81.txt", "tag\\U000E0001.txt"},
        {"variation selector", "vs\xef\xb8\x8f.txt", "vs\\uFE0F.txt"},
        {"plain space stays", "plain space.txt", "plain space.txt"},
    };
    return kNames;
}

// Bytes a terminal acts on: C0 controls but the line feed, DEL, C1 controls
// as UTF-8, and the UTF-8 of the bidirectional overrides and isolates.
std::string first_unsafe(const std::string& s) {
    for (size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if ((c < 0x20 && c != '\n') || c == 0x7f) return "byte " + std::to_string(c) + " at " + std::to_string(i);
        if (i + 1 < s.size() && c == 0xc2 && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(s[i + 1]) <= 0x9f)
            return "C1 control at " + std::to_string(i);
        if (i + 2 < s.size() && c == 0xe2) {
            auto b = static_cast<unsigned char>(s[i + 1]), d = static_cast<unsigned char>(s[i + 2]);
            if ((b == 0x80 && d >= 0xaa && d <= 0xae) || (b == 0x81 && d >= 0xa6 && d <= 0xa9))
                return "bidirectional control at " + std::to_string(i);
        }
    }
    return "";
}

std::vector<TarMember> hostile_members() {
    std::vector<TarMember> m;
    for (const HostileName& n : hostile_names()) m.push_back({n.raw, "data of " + std::string(n.what) + "\n"});
    return m;
}

class CliNames : public CliInFolder {};

TEST_F(CliNames, ListingEscapesEveryHostileName) {
    // The archive's own path is a name the command line prints, too.
    std::string tar = write_tar(dir_, "arch\x1b[2J.tar", hostile_members());
    RunResult r = run_cli({"list", tar});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(first_unsafe(r.out), "") << r.out;
    EXPECT_NE(r.out.find("arch\\x1B[2J.tar: "), std::string::npos) << r.out;
    for (const HostileName& n : hostile_names()) {
        SCOPED_TRACE(n.what);
        EXPECT_NE(r.out.find(" " + n.shown + "\n"), std::string::npos) << r.out;
    }
}

TEST_F(CliNames, EveryShownNameStandsForOneByteString) {
    // A backslash stays as it is but where it could be read as the start of
    // an escape: there it is doubled. (TAR takes '\' as a character of the
    // name.)
    struct Case {
        std::string raw, shown;
    };
    const std::vector<Case> cases = {
        {"dir\\name.txt", "dir\\name.txt"},
        {"lit\\x85.txt", "lit\\\\x85.txt"},
        {"lit\\u0085.txt", "lit\\\\u0085.txt"},
        {"lit\\U000E0001.txt", "lit\\\\U000E0001.txt"},
        {"before-byte\\\x85.txt", "before-byte\\\\\\x85.txt"},
        {"before-zwsp\\\xe2\x80\x8b.txt", "before-zwsp\\\\\\u200B.txt"},
        {"end\\", "end\\"},
    };
    std::vector<TarMember> members;
    for (const HostileName& n : hostile_names()) members.push_back({n.raw, ""});
    for (const Case& c : cases) members.push_back({c.raw, ""});
    RunResult r = run_cli({"list", write_tar(dir_, "alike.tar", members)});
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::string> shown;
    for (size_t at = r.out.find('\n') + 1; at < r.out.size();) {
        const size_t end = r.out.find('\n', at);
        const std::string line = r.out.substr(at, end - at);
        at = end + 1;
        if (line.empty() || line[0] != ' ') break;  // the count at the end
        EXPECT_TRUE(shown.insert(line.substr(line.rfind("  ") + 2)).second) << line;
    }
    EXPECT_EQ(shown.size(), members.size()) << r.out;
    for (const Case& c : cases) EXPECT_NE(r.out.find(" " + c.shown + "\n"), std::string::npos) << c.shown << "\n" << r.out;
}

TEST_F(CliNames, ExtractionKeepsTheBytesAndEscapesEveryLine) {
    std::string tar = write_tar(dir_, "arch\x1b[2J.tar", hostile_members());
    RunResult r = run_cli({"extract", tar, dir_ + "/out"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(first_unsafe(r.out + r.err), "") << r.out << r.err;
    // The files carry the names' own bytes: escaping is for display only.
    for (const HostileName& n : hostile_names()) {
        SCOPED_TRACE(n.what);
        EXPECT_EQ(text_of(dir_ + "/out/" + n.raw), "data of " + std::string(n.what) + "\n");
    }

    // Error lines name the member: every member fails at a 1-byte limit.
    r = run_cli({"extract", tar, dir_ + "/limited", "--limit", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(first_unsafe(r.out + r.err), "") << r.out << r.err;
    for (const HostileName& n : hostile_names()) {
        SCOPED_TRACE(n.what);
        EXPECT_NE(r.err.find("ulm: " + n.shown + ": 29 "), std::string::npos) << r.err;
    }
}

TEST_F(CliNames, JsonIsStrictUtf8WithTheExactBytesBeside) {
    if (!run_tool("command -v python3 >/dev/null")) GTEST_SKIP() << "no python3";
    std::string tar = write_tar(dir_, "names.tar", hostile_members());
    RunResult r = run_cli({"list", "--json", tar});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(first_unsafe(r.out), "") << r.out;
    std::string lines = dir_ + "/list.json";
    write_file(lines, std::vector<uint8_t>(r.out.begin(), r.out.end()));
    // A strict parser reads every line, and each name is its bytes decoded
    // with U+FFFD for what is no UTF-8 (Python splits invalid runs the same way).
    const std::string check =
        "python3 -c 'import json,sys\n"
        "rows = [json.loads(l) for l in open(sys.argv[1], encoding=\"utf-8\", errors=\"strict\")]\n"
        "assert rows[-1][\"record\"] == \"summary\", rows[-1]\n"
        "for r in rows[:-1]:\n"
        "    raw = bytes.fromhex(r[\"name_hex\"])\n"
        "    assert r[\"name\"] == raw.decode(\"utf-8\", \"replace\"), (r[\"name\"], raw)\n"
        "    print(r[\"name_hex\"])' '" + lines + "'";
    std::vector<uint8_t> hex = tool_output(check);
    std::string expected;
    for (const HostileName& n : hostile_names()) {
        for (char c : n.raw) {
            char b[4];
            std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(c));
            expected += b;
        }
        expected += "\n";
    }
    EXPECT_EQ(std::string(hex.begin(), hex.end()), expected);
}

TEST_F(CliNames, NamesThatMeetOnOnePathGetTheirIndex) {
    std::string tar = write_tar(dir_, "collide.tar",
                                {
                                    {"report.txt", "first\n"},
                                    {"./report.txt", "second\n"},
                                    {"sub/x", "third\n"},
                                    {"sub\\x", "fourth\n"},
                                    {"...", "fifth\n"},
                                    {"/report.txt", "sixth\n"},
                                    {"report.txt.1", "seventh\n"},
                                    {"sub", "eighth\n"},
                                });
    RunResult r = run_cli({"extract", tar, dir_ + "/out"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(files_below(dir_ + "/out"),
              "./member-4\n./report.txt\n./report.txt.1\n./report.txt.1.6\n./report.txt.5\n./sub.7\n./sub/x\n"
              "./sub/x.3\n");
    EXPECT_EQ(text_of(dir_ + "/out/report.txt"), "first\n");
    EXPECT_EQ(text_of(dir_ + "/out/report.txt.1"), "second\n");
    EXPECT_EQ(text_of(dir_ + "/out/sub/x"), "third\n");
    EXPECT_EQ(text_of(dir_ + "/out/sub/x.3"), "fourth\n");
    EXPECT_EQ(text_of(dir_ + "/out/member-4"), "fifth\n");
    EXPECT_EQ(text_of(dir_ + "/out/report.txt.5"), "sixth\n");
    EXPECT_EQ(text_of(dir_ + "/out/report.txt.1.6"), "seventh\n");
    EXPECT_EQ(text_of(dir_ + "/out/sub.7"), "eighth\n");
    EXPECT_NE(r.out.find("8 extracted, 0 failed"), std::string::npos) << r.out;
}

TEST_F(CliNames, PathsStayTakenAcrossManyMembers) {
    // Enough members that the paths taken outgrow their first table many
    // times over: every repeat, whenever it comes, still finds its path taken.
    constexpr int kNames = 300;
    std::vector<TarMember> members;
    for (int i = 0; i < kNames; ++i) members.push_back({"d" + std::to_string(i % 7) + "/f" + std::to_string(i), "a"});
    for (int i = kNames - 1; i >= 0; --i)
        members.push_back({"./d" + std::to_string(i % 7) + "/./f" + std::to_string(i), std::to_string(i)});
    std::string tar = write_tar(dir_, "many.tar", members);
    RunResult r = run_cli({"extract", tar, dir_ + "/out"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (int i : {0, 1, 63, 64, 150, 299}) {
        const std::string path = dir_ + "/out/d" + std::to_string(i % 7) + "/f" + std::to_string(i);
        EXPECT_EQ(text_of(path), "a") << i;
        EXPECT_EQ(text_of(path + "." + std::to_string(2 * kNames - 1 - i)), std::to_string(i)) << i;
    }
    EXPECT_NE(r.out.find("600 extracted, 0 failed, 300 written under another name"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace ulmtest::cli
