// Real RAR archives (kept outside the repository; set-up links them into the
// cache): every sample lists as its expected listing says, and the members
// this reader can decode come out with the CRC-32 the archive stores.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "abi.h"
#include "support/module_env.h"
#include "support/shell.h"
#include "util/crc.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copied out of the member info so that names and numbers can be compared after the walk has moved
// on; list_named fills it.
struct Listed {
    std::string name;  // UTF-8, '\' turned to '/'
    uint32_t kind = 0, flags = 0, crc = 0;
    uint64_t size = 0, packed = 0;
};

// One entry of an expected listing.
struct Expected {
    bool v5 = false;
    std::string name;
    char is = 'F';  // F file, D directory, L link
    // Holds block_flags for format 5.0 and flags for older formats, both read as hex. The tests
    // use it only to tell members split across volumes.
    uint64_t flags = 0;
    uint64_t packed = 0, size = 0;
    // Stays 0 when the listing gives no crc= line, which the CRC test relies on for format 5.0
    // members.
    uint32_t crc = 0;
    bool encrypted = false;
    bool dir_flag = false;  // format 5.0 directory flag (also on junctions)
    int ver = 0, meth = 0;
};

// Encodes one code point as one to four UTF-8 bytes: the first byte carries the top bits and each
// later one the next six. U+1D400 takes the last branch: 0xF0, then 0x1D, 0x10 and 0x00 each with
// 0x80 added, giving F0 9D 90 80.
std::string utf8_of(uint32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

std::string name_of(const arc_member_info_t* mi) {
    // The length must be given: in UTF-32LE an ASCII letter carries three zero bytes, so a copy
    // that stops at the first zero would keep one letter.
    std::string raw(mi->name, mi->name_len), out;
    if (mi->charset && std::strcmp(mi->charset, "UTF-32LE") == 0) {
        // Takes whole four-byte units only; one to three bytes left at the end are dropped rather
        // than read past.
        for (size_t i = 0; i + 3 < raw.size(); i += 4) {
            auto* p = reinterpret_cast<const uint8_t*>(raw.data() + i);
            // The cast keeps the top byte's shift by 24 out of signed int arithmetic.
            out += utf8_of(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24);
        }
    } else {
        out = raw;
    }
    // Runs after the conversion and byte by byte, which UTF-8 allows: 0x5C never occurs inside a
    // multi-byte sequence.
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

// Reads a listing line by line: a FILE: or R5_FILE: line starts an entry, and the lines after it
// fill in that same entry until the next one starts. A file with no such line, or one that cannot
// be opened, gives an empty result.
std::vector<Expected> parse_expected(const std::string& path) {
    std::vector<Expected> out;
    std::ifstream in(path);
    std::string line;
    auto field = [](const std::string& l, const std::string& key) -> std::string {
        // The key must follow a space or open the line, so asking for "meth" does not hit
        // "cmp_meth=" and "flags" does not hit "block_flags=". The value runs to the next space; a
        // missing key gives an empty string.
        size_t at = l.find(" " + key + "=");
        if (at == std::string::npos) at = l.rfind(key + "=", 0) == 0 ? 0 : std::string::npos;
        else ++at;
        if (at == std::string::npos) return "";
        size_t from = at + key.size() + 1, to = l.find(' ', from);
        return l.substr(from, to == std::string::npos ? std::string::npos : to - from);
    };
    while (std::getline(in, line)) {
        if (line.rfind("FILE: ", 0) == 0 || line.rfind("R5_FILE: ", 0) == 0) {
            Expected e;
            e.v5 = line[0] == 'R';
            std::string is = field(line, "is");
            // D wins when both letters are present, and neither letter means a plain file.
            e.is = is.find('D') != std::string::npos ? 'D' : is.find('L') != std::string::npos ? 'L' : 'F';
            out.push_back(e);
            continue;
        }
        // Lines ahead of the first entry describe the archive itself and have no entry to go into.
        if (out.empty()) continue;
        Expected& e = out.back();
        std::string t = line;
        t.erase(0, t.find_first_not_of(' '));
        // Takes the rest of the line instead of using field(), which would cut a name at its first
        // space.
        if (t.rfind("name=", 0) == 0) e.name = t.substr(5);
        if (t.rfind("block_flags=", 0) == 0) e.flags = std::stoull(field(t, "block_flags"), nullptr, 16);
        if (t.rfind("file_flags=", 0) == 0 && t.find("DIR") != std::string::npos) e.dir_flag = true;
        if (t.rfind("flags=", 0) == 0) {
            e.flags = std::stoull(field(t, "flags"), nullptr, 16);
            if (t.find("PASSWORD") != std::string::npos) e.encrypted = true;
        }
        if (t.rfind("algo=", 0) == 0) e.encrypted = true;
        if (t.rfind("redir:", 0) == 0) e.is = 'L';  // symlinks, hard links and file copies alike
        // Each number is tested for presence first, because std::stoull and std::stoi throw on an
        // empty string.
        if (!field(t, "cmp").empty()) e.packed = std::stoull(field(t, "cmp"));
        if (!field(t, "dec").empty()) e.size = std::stoull(field(t, "dec"));
        if (!field(t, "ver").empty()) e.ver = std::stoi(field(t, "ver"));
        if (!field(t, "meth").empty()) e.meth = std::stoi(field(t, "meth"));
        if (!field(t, "cmp_meth").empty()) e.meth = std::stoi(field(t, "cmp_meth"));
        if (t.rfind("crc=", 0) == 0) e.crc = static_cast<uint32_t>(std::stoul(field(t, "crc"), nullptr, 16));
    }
    return out;
}

// Returns bare file names ending in ext, without the directory; a name that is nothing but the
// extension is left out. A directory that cannot be opened gives an empty list.
std::vector<std::string> samples(const std::string& dir, const char* ext) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > std::strlen(ext) && n.compare(n.size() - std::strlen(ext), std::string::npos, ext) == 0)
                out.push_back(n);
        }
        closedir(d);
    }
    // readdir promises no order; sorting makes the runs and their traces repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

// crc32_update works on the raw register, so the usual start value of all ones and the final
// inversion are supplied here.
uint32_t crc_of(const Bytes& b) { return ~crc32_update(0xFFFFFFFF, b.data(), b.size()); }

class RarSamples : public ulmtest::ModuleTest {
protected:
    std::string dir_;
    // The base fixture is set up first. A skip raised here also keeps the test body from running,
    // so the tests can use dir_ without checking it.
    void SetUp() override {
        ModuleTest::SetUp();
        dir_ = ulmtest::cached("samples/rarfile");
        if (dir_.empty()) GTEST_SKIP() << "the RAR samples (samples/rarfile) are not in the cache";
    }

    // Lists with the charset of each name; the listing's end status goes to *end.
    std::vector<Listed> list_named(arc_handle_t* h, int* end) {
        std::vector<Listed> out;
        int err = 0;
        // The cap of 10000 members ends the test even if the walk would never return null.
        for (arc_member_t* m = api()->first_member(h, &err); m && out.size() < 10000; m = api()->next_member(h, &err)) {
            arc_member_info_t* mi = api()->get_member_info(m);
            Listed l;
            l.name = name_of(mi);
            l.kind = mi->kind;
            l.flags = mi->flags;
            l.crc = mi->crc;
            l.size = mi->size;
            l.packed = mi->packed;
            out.push_back(l);
        }
        *end = err;
        return out;
    }
};

// Decodable here: every format 5.0 member, and stored, RAR 2.0 and RAR 2.9
// members (unpack versions 20 to 36); not RAR 1.5 data.
bool decodable(const Expected& e) {
    if (e.encrypted || e.is != 'F') return false;
    if (e.v5) return true;
    // The listing's method is read as decimal, so 0x30 matches the text "48".
    return e.meth == 0x30 || e.meth == 0 || (e.ver >= 20 && e.ver <= 36);
}

TEST_F(RarSamples, EveryArchiveListsAsExpected) {
    auto names = samples(dir_, ".exp");
    // Without a floor on the count, an empty or half-linked directory would pass with nothing
    // compared.
    ASSERT_GT(names.size(), 40u);
    for (const std::string& expname : names) {
        SCOPED_TRACE(expname);
        // Drops the four characters of ".exp": "rar3-solid.rar.exp" describes "rar3-solid.rar".
        std::string archive = dir_ + "/" + expname.substr(0, expname.size() - 4);
        std::vector<Expected> want = parse_expected(dir_ + "/" + expname);
        int err = -1;
        arc_handle_t* h = open_path(archive, 0, &err);
        ASSERT_NE(h, nullptr) << err;
        int end = 0;
        std::vector<Listed> got = list_named(h, &end);
        // Archive comments and stream headers are members here, not in the listing.
        // Older versions of a file ("name;1", kept by -ver) are members of their own.
        bool expects_versions = false;
        for (const Expected& e : want) expects_versions |= e.name.find(';') != std::string::npos;
        std::vector<Listed> files;
        for (const Listed& l : got) {
            if (l.kind == ARCKIND_COMMENT || l.name.rfind("STM:", 0) == 0) continue;
            size_t semi = l.name.rfind(';');
            // Skips only a suffix made wholly of digits: "a.txt;1" goes, while "a;b" and a name
            // ending in ';' stay. When the listing itself has a ';' in some name, nothing is
            // skipped.
            if (!expects_versions && semi != std::string::npos && semi + 1 < l.name.size() &&
                l.name.find_first_not_of("0123456789", semi + 1) == std::string::npos)
                continue;
            // Format 5.0 keeps the version number outside the name: the
            // expected listing shows the newest of equal names, stored last.
            for (auto it = files.begin(); it != files.end(); ++it)
                if (it->name == l.name) {
                    // The break is needed because erase invalidates the iterator, and it is enough
                    // because each push removes the earlier namesake. Members a, b, a end up as b,
                    // a, with the later a in last place.
                    files.erase(it);
                    break;
                }
            files.push_back(l);
        }
        if (want.empty()) {
            // A middle volume: the expected listing has nothing to say about it.
            close(h);
            continue;
        }
        const bool encrypted_headers = expname.find("hpsw") != std::string::npos;
        // With its headers encrypted the archive still opens, but the walk yields no files and
        // ends with its own code, so there is nothing to compare with the listing's entries.
        if (encrypted_headers) {
            EXPECT_EQ(end, ARCERR_ALL_ENCRYPTED);
            EXPECT_TRUE(files.empty());
            close(h);
            continue;
        }
        EXPECT_EQ(end, 0);
        // The expected listing of a volume set goes on into the next volumes
        // and gives split members their whole packed size and CRC; this
        // volume holds the first piece.
        bool volumes = false;
        // One split entry is enough to treat the whole archive as part of a set: either bit of
        // 0x18 in format 5.0, either bit of 3 in older ones.
        for (const Expected& e : want) volumes |= e.v5 ? (e.flags & 0x18) != 0 : (e.flags & 3) != 0;
        // Both forms keep want[i] in range below; entries are paired purely by position.
        if (volumes)
            ASSERT_LE(files.size(), want.size());
        else
            ASSERT_EQ(files.size(), want.size());
        for (size_t i = 0; i < files.size(); ++i) {
            const Expected& e = want[i];
            const Listed& l = files[i];
            SCOPED_TRACE(e.name);
            std::string name = e.name;
            // The listing writes directories as "dir/", while the reader names them "dir".
            if (e.is == 'D' && !name.empty() && name.back() == '/') name.pop_back();
            EXPECT_EQ(l.name, name);
            EXPECT_EQ(l.size, e.size);
            // Only name and size are compared for a volume; this leaves out packed size, CRC, kind
            // and the encryption flag for all its members, split or not.
            if (volumes) continue;
            EXPECT_EQ(l.packed, e.packed);
            EXPECT_EQ(l.crc, e.crc);
            // Format 1.5-4.x links are known by their Unix mode and keep the
            // file's kind: their bytes are the target.
            uint32_t kind = (e.is == 'D' || (e.dir_flag && e.size == 0)) ? ARCKIND_DIR
                            : e.is == 'L' ? (e.v5 ? ARCKIND_LINK : ARCKIND_FILE | ARCKIND_LINK)
                                          : ARCKIND_FILE;
            // The directory test comes first, so an empty format 5.0 link with the directory flag,
            // such as a junction, is expected as a directory and not as a link.
            EXPECT_EQ(l.kind, kind);
            EXPECT_EQ((l.flags & ARCFLAG_ENCRYPTED) != 0, e.encrypted);
        }
        close(h);
    }
}

TEST_F(RarSamples, DecodableMembersMatchTheirCrc) {
    int checked = 0;
    for (const std::string& expname : samples(dir_, ".exp")) {
        SCOPED_TRACE(expname);
        // Encrypted headers give no members to pair with the listing.
        if (expname.find("hpsw") != std::string::npos) continue;
        std::string archive = dir_ + "/" + expname.substr(0, expname.size() - 4);
        std::vector<Expected> want = parse_expected(dir_ + "/" + expname);
        arc_handle_t* h = open_path(archive);
        ASSERT_NE(h, nullptr);
        auto all = extract_all(h);
        // As in the listing: no comments or streams, only the newest version of a file.
        std::vector<const Extracted*> members;
        // The members vector points into all, which must therefore stay unchanged while the loop
        // runs.
        for (const auto& x : all) {
            if (x.member.kind == ARCKIND_COMMENT || x.member.name.rfind("STM:", 0) == 0) continue;
            if (x.member.name.find(';') != std::string::npos) continue;
            for (auto it = members.begin(); it != members.end(); ++it)
                if ((*it)->member.name == x.member.name) {
                    members.erase(it);
                    break;
                }
            members.push_back(&x);
        }
        size_t i = 0;
        for (const Extracted* px : members) {
            const Extracted& x = *px;
            if (i == want.size()) break;  // the rest of a volume set is in the next volumes
            // The index moves on before any of the skips below, so a member that is not checked
            // still uses up its entry and the later pairs stay aligned.
            const Expected& e = want[i++];
            if (!decodable(e)) continue;
            const bool split = e.v5 ? (e.flags & 0x18) != 0 : (e.flags & 3) != 0;
            if (split) {
                EXPECT_EQ(x.rc, ARCERR_MULTI_VOLUME) << e.name;
                continue;
            }
            // An entry whose stored CRC-32 really is 0 is passed over here as well.
            if (e.v5 && e.crc == 0) continue;  // a BLAKE2 hash in place of the CRC-32
            EXPECT_EQ(x.rc, 0) << e.name;
            EXPECT_EQ(x.bytes.size(), e.size) << e.name;
            EXPECT_EQ(crc_of(x.bytes), e.crc) << e.name;
            ++checked;
        }
        close(h);
    }
    // Guards against a run in which the skips above leave nearly nothing checked.
    EXPECT_GT(checked, 20);
}

TEST_F(RarSamples, CodesWhereDue) {
    struct {
        const char* archive;
        size_t index;
        int rc;
    } cases[] = {
        {"rar3-comment-psw.rar", 1, ARCERR_ENCRYPTED},          // password-protected member
        {"rar5-psw.rar", 1, ARCERR_ENCRYPTED},
        {"rar3-vols.part1.rar", 0, ARCERR_MULTI_VOLUME},        // continued in the next volume
        {"rar5-vols.part1.rar", 0, ARCERR_MULTI_VOLUME},
        {"rar15-comment.rar", 0, ARCERR_UNSUPPORTED_METHOD},    // RAR 1.5 data
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        arc_handle_t* h = open_path(dir_ + "/" + c.archive);
        ASSERT_NE(h, nullptr);
        // No output is asked for; only the return code matters. The index counts every member the
        // reader lists, archive comments included.
        EXPECT_EQ(extract(h, c.index, nullptr), c.rc);
        close(h);
    }
}

TEST_F(RarSamples, ASolidEntryAfterADamagedOneIsLost) {
    Bytes bytes = ulmtest::read_file(dir_ + "/rar3-solid.rar");
    // The first entry's data opens with a PPMd block of order 1, which no
    // encoder writes: the entry fails as damaged.
    const size_t first_header = 7 + 13;
    ASSERT_GT(bytes.size(), first_header + 32);
    const size_t data = first_header + (bytes[first_header + 5] | bytes[first_header + 6] << 8);
    // Checked before the copy, which overwrites six bytes in place and leaves the archive's length
    // and headers as they were.
    ASSERT_LT(data + 6, bytes.size());
    const uint8_t ppmd_order1[6] = {0xA0, 0x00, 0x00, 0x00, 0x00, 0x00};
    std::copy(ppmd_order1, ppmd_order1 + 6, bytes.begin() + data);
    arc_handle_t* h = open_bytes(bytes);
    ASSERT_NE(h, nullptr);
    auto all = extract_all(h);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_TRUE(all[0].member.flags & ARCFLAG_CACHE);
    EXPECT_EQ(all[0].rc, ARCERR_BAD_DATA);
    // The second entry's own bytes are untouched. It is lost because a solid entry is decoded with
    // the history left by the one before it.
    EXPECT_EQ(all[1].rc, ARCERR_TOTAL_LOSS);
    // Also after the listing starts over: each answers for what it is.
    EXPECT_EQ(extract(h, 1, nullptr), ARCERR_TOTAL_LOSS);
    // Going back from entry 1 to entry 0 must give the first entry's own error, not the loss that
    // it caused.
    EXPECT_EQ(extract(h, 0, nullptr), ARCERR_BAD_DATA);
    close(h);
}

TEST_F(RarSamples, EncryptedHeadersAnswerAllEncrypted) {
    for (const char* name : {"rar3-comment-hpsw.rar", "rar5-hpsw.rar"}) {
        SCOPED_TRACE(name);
        arc_handle_t* h = open_path(dir_ + "/" + name);
        ASSERT_NE(h, nullptr);
        int end = 0;
        EXPECT_TRUE(list(h, &end).empty());
        EXPECT_EQ(end, ARCERR_ALL_ENCRYPTED);
        close(h);
    }
}

// A fixture of its own, because these samples live elsewhere in the cache: deriving from
// RarSamples would skip them whenever samples/rarfile is absent.
class RarSfxSamples : public ulmtest::ModuleTest {};

TEST_F(RarSfxSamples, SelfExtractorsDetectAsSfxAndList) {
    struct {
        const char* path;
        uint32_t type;
        size_t members;
    } cases[] = {
        {"samples/rar-test-files/build/testfile.rar3.wingui.sfx.exe", ARCTYPE_RAR_SFX, 2},
        {"samples/rar-test-files/build/testfile.rar3.wincon.sfx.exe", ARCTYPE_RAR_SFX, 2},
        {"samples/rar-test-files/build/testfile.rar5.wingui.sfx.exe", ARCTYPE_RAR_SFX, 2},
        {"samples/rar-test-files/build/testfile.rar5.wincon.sfx.exe", ARCTYPE_RAR_SFX, 2},
        {"samples/rar-test-files/build/testfile.rar3.rar", ARCTYPE_RAR, 1},
        {"samples/rar-test-files/build/testfile.rar5.rar", ARCTYPE_RAR, 1},
        {"samples/patool/t.rar", ARCTYPE_RAR, 2},
    };
    int seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string path = ulmtest::cached(c.path);
        // Each sample may be missing by itself; the test is skipped only when none was found.
        if (path.empty()) continue;
        ++seen;
        EXPECT_EQ(detect_path(path), static_cast<int>(c.type));
        uint32_t type = 0;
        int err = 0;
        arc_handle_t* h = open_path(path, 0, &err);
        ASSERT_NE(h, nullptr) << err;
        // Starts at -1 so that the check for 0 also proves that list() wrote the end status.
        int end = -1;
        auto members = list(h, &end);
        EXPECT_EQ(end, 0);
        size_t files = 0;
        for (const auto& m : members)
            if (m.kind == ARCKIND_FILE && m.name.find("testfile.txt") != std::string::npos) ++files;
        if (std::string(c.path).find("testfile") != std::string::npos) EXPECT_EQ(files, 1u);
        // The count is a lower bound, so further members such as comments do not fail the test.
        EXPECT_GE(members.size(), c.members);
        (void)type;
        close(h);
    }
    if (!seen) GTEST_SKIP() << "the RAR self-extractor samples are not in the cache";
}

// Goes through the built command-line tool instead of the module interface. The CRC that the
// listing prints is the one the extracted file must have, which ties the two commands together.
TEST_F(RarSamples, CommandLineListsAndExtracts) {
    std::string cli = ulmtest::cli_path();
    if (cli.empty()) GTEST_SKIP() << "ulm-cli is not built";
    std::string archive = dir_ + "/rar2-unix-owner.rar";
    Bytes listing = ulmtest::tool_output(cli + " list '" + archive + "'");
    std::string text(listing.begin(), listing.end());
    EXPECT_NE(text.find("file.txt"), std::string::npos) << text;
    EXPECT_NE(text.find("7e3265a8"), std::string::npos) << text;
    std::string out = ulmtest::temp_dir();
    ASSERT_TRUE(ulmtest::run_tool(cli + " extract '" + archive + "' '" + out + "' >/dev/null"));
    EXPECT_EQ(crc_of(ulmtest::read_file(out + "/file.txt")), 0x7e3265a8u);

    Bytes wide = ulmtest::tool_output(cli + " list '" + dir_ + "/unicode.rar'");
    std::string wtext(wide.begin(), wide.end());
    // Four characters beyond U+FFFF (U+1D400, U+1D401 twice, U+1D402), each four bytes in UTF-8.
    // Converting UTF-16 halves separately would print six bytes for each and miss this match.
    EXPECT_NE(wtext.find("\xF0\x9D\x90\x80\xF0\x9D\x90\x81\xF0\x9D\x90\x81\xF0\x9D\x90\x82.txt"), std::string::npos)
        << wtext;
}

}  // namespace
