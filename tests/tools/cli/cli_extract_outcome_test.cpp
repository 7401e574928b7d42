// What `ulm extract` says each member came to: bytes that do not match their
// listed size or stored CRC are kept and counted as damaged, a link is never
// written, each name of a hard-link set gets the set's bytes, a
// member that ends early says how many bytes it kept, a path too long for the
// module says how long, a full disk says so, a member written whole with a
// warning is kept and fails the command;
// and a summary that says only what happened.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tools/cli/cli_support.h"
#include "tools/cli/json_lines.h"
#include "util/crc.h"

namespace ulmtest::cli {
namespace {

class CliExtractOutcome : public CliInFolder {
protected:
    // A copy of `from` with the low bit of one byte flipped: the byte where
    // `text` first stands, or else the one `back` bytes before the end.
    std::string damaged_copy(const std::string& from, const std::string& text, size_t back = 0) {
        std::vector<uint8_t> b = read_file(from);
        size_t at = b.size() - back;
        if (!text.empty()) at = std::search(b.begin(), b.end(), text.begin(), text.end()) - b.begin();
        EXPECT_LT(at, b.size()) << from;
        if (at < b.size()) b[at] ^= 1;
        std::string to = dir_ + "/damaged-" + std::to_string(++copies_) + "-" + from.substr(from.rfind('/') + 1);
        write_file(to, b);
        return to;
    }
    int copies_ = 0;
};

std::string hex(uint32_t v, int digits) {
    char b[16];
    std::snprintf(b, sizeof b, "%0*x", digits, v);
    return b;
}

// What the line of a damaged member says the archive holds.
enum class Listed {
    kCrc32,
    kCrc32Register,  // ACE keeps the CRC-32's register, not inverted
    kCrc16,          // LZH and ZOO
    kSize,           // a size that is not the bytes' (their CRC agrees)
};

// "its bytes have the CRC-32 X, the archive stores Y" for the file's bytes.
std::string mismatch_line(Listed form, const std::vector<uint8_t>& b, uint64_t size, uint32_t stored) {
    switch (form) {
        case Listed::kSize:
            return std::to_string(b.size()) + " bytes written, the archive lists " + std::to_string(size);
        case Listed::kCrc16:
            return "its bytes have the CRC-16 " + hex(crc16_update(0, b.data(), b.size()), 4) +
                   ", the archive stores " + hex(stored, 4);
        case Listed::kCrc32:
        case Listed::kCrc32Register: break;
    }
    uint32_t crc = static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), b.data(), static_cast<uInt>(b.size())));
    if (form == Listed::kCrc32Register) crc = ~crc;
    return "its bytes have the CRC-32 " + hex(crc, 8) + ", the archive stores " + hex(stored, 8);
}

TEST_F(CliExtractOutcome, BytesAtOddsWithTheirListedValuesAreKeptAndCountedDamaged) {
    struct Case {
        std::string archive;
        std::string listed;   // the member's name as listed
        std::string written;  // its path below the folder
        Listed form;
    };
    std::vector<Case> cases = {
        {fixture("cli/damaged-stored.zip"), "note.txt", "note.txt", Listed::kCrc32},
        {fixture("cli/damaged-copy.7z"), "note.txt", "note.txt", Listed::kCrc32},
        {fixture("cli/damaged-stored.arj"), "note.txt", "note.txt", Listed::kCrc32},
        {fixture("cli/damaged-stored.lzh"), "note.txt", "note.txt", Listed::kCrc16},
        {fixture("cli/damaged-size.zip"), "four.txt", "four.txt", Listed::kSize},
    };
    // No free tool writes RAR, ACE or ZOO: their own programs' samples,
    // damaged here in a member's data; intact, they must raise no alarm.
    struct Sample {
        const char* path;
        std::string text;
        size_t back;
        Case c;
    };
    const Sample samples[] = {
        {"samples/rarfile/rar3-readonly-unix.rar", "readonly\n", 0,
         {"", "ro_dir\\ro_file.txt", "ro_dir/ro_file.txt", Listed::kCrc32}},
        {"samples/rarfile/rar5-crc.rar", "", 100, {"", "stest2.txt", "stest2.txt", Listed::kCrc32}},
        {"samples/patool/t.ace", "", 2, {"", "t\\t.txt", "t/t.txt", Listed::kCrc32Register}},
        {"samples/patool/t.zoo", "42", 0, {"", "t.txt", "t.txt", Listed::kCrc16}},
    };
    for (const Sample& s : samples) {
        const std::string path = cached(s.path);
        if (path.empty()) {
            std::printf("%s is not in the cache: not checked\n", s.path);
            continue;
        }
        RunResult intact = run_cli({"extract", path, dir_ + "/intact-" + std::to_string(++copies_)});
        EXPECT_EQ(intact.status, 0) << s.path << "\n" << intact.out << intact.err;
        EXPECT_EQ(intact.err.find("damaged"), std::string::npos) << intact.err;
        Case c = s.c;
        c.archive = damaged_copy(path, s.text, s.back);
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        RunResult l = run_cli({"list", "--json", c.archive});
        std::string error;
        std::vector<Json> rows = json_lines(l.out, &error);
        ASSERT_EQ(error, "") << l.out;
        uint64_t stored = ~0ull, size = ~0ull;
        for (const Json& row : rows)
            if (row["record"].text == "member" && row["name"].text == c.listed) {
                stored = row["crc"].u64();
                size = row["size"].u64();
            }
        ASSERT_NE(stored, ~0ull) << l.out;
        const std::string out = dir_ + "/out-" + std::to_string(++copies_);
        RunResult r = run_cli({"extract", c.archive, out});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(" 0 failed, 1 damaged (written whole, but not of the size or checksum the archive "
                             "lists)"),
                  std::string::npos)
            << r.out;
        // The bytes are kept whole; the line names the member and both values.
        const std::vector<uint8_t> written = read_file(out + "/" + c.written);
        if (c.form != Listed::kSize) EXPECT_EQ(written.size(), size);
        EXPECT_NE(r.err.find("ulm: " + c.listed + ": damaged: " +
                             mismatch_line(c.form, written, size, static_cast<uint32_t>(stored)) +
                             "; the bytes are kept\n"),
                  std::string::npos)
            << r.err;
    }
}

// Where the stored checksum is a field of every member's header (ZIP, ARJ,
// LZH, ZOO), 0 is a value like any other: a member whose CRC was set to 0 by
// hand in an archive the format's tool wrote (its header checks, where there
// are any, made to hold again) is damaged, as unzip -t and arj t say;
// the command line took it for "no checksum" and wrote the member, exit 0.
TEST_F(CliExtractOutcome, AStoredChecksumOfZeroIsComparedLikeAnyOther) {
    auto u16 = [](const std::vector<uint8_t>& b, size_t at) { return size_t{b.at(at)} | size_t{b.at(at + 1)} << 8; };
    auto u32 = [&](const std::vector<uint8_t>& b, size_t at) { return u16(b, at) | u16(b, at + 2) << 16; };
    auto zero = [](std::vector<uint8_t>& b, size_t at, size_t n) { std::fill_n(b.begin() + at, n, 0); };
    auto named = [](const std::vector<uint8_t>& b, size_t at, const std::string& name) {
        return at + name.size() <= b.size() && std::equal(name.begin(), name.end(), b.begin() + at);
    };
    // ZIP: the central entry's CRC-32 (at 16) and its local header's (at 14).
    auto zip_zeroed = [&](std::vector<uint8_t>& b, const std::string& name) {
        for (size_t p = 0; p + 46 <= b.size(); ++p)
            if (u32(b, p) == 0x02014B50 && u16(b, p + 28) == name.size() && named(b, p + 46, name)) {
                zero(b, p + 16, 4);
                zero(b, u32(b, p + 42) + 14, 4);
                return true;
            }
        return false;
    };
    // ARJ: the file header's CRC-32 of the data (at 20 of the basic header),
    // and the header's own CRC-32 behind it made to hold again.
    auto arj_zeroed = [&](std::vector<uint8_t>& b, const std::string& name) {
        for (size_t p = 0; p + 4 <= b.size(); ++p) {
            const size_t size = u16(b, p + 2), basic = p + 4;
            if (b[p] != 0x60 || b[p + 1] != 0xEA || size < 24 || basic + size + 4 > b.size() ||
                !named(b, basic + b[basic], name + '\0'))
                continue;
            zero(b, basic + 20, 4);
            const uint32_t crc = ~crc32_update(0xFFFFFFFFu, b.data() + basic, size);
            for (int k = 0; k < 4; ++k) b[basic + size + k] = static_cast<uint8_t>(crc >> (8 * k));
            return true;
        }
        return false;
    };
    // LZH level 0: the CRC-16 after the name, and the header's byte sum
    // (at 1, over the header from 2) made to hold again.
    auto lzh_zeroed = [&](std::vector<uint8_t>& b, const std::string& name) {
        for (size_t p = 0; p + 22 <= b.size() && b[p] != 0; p += 2 + b[p] + u32(b, p + 7)) {
            if (b[p + 21] != name.size() || !named(b, p + 22, name)) continue;
            zero(b, p + 22 + name.size(), 2);
            uint8_t sum = 0;
            for (size_t k = 0; k < b[p]; ++k) sum = static_cast<uint8_t>(sum + b[p + 2 + k]);
            b[p + 1] = sum;
            return true;
        }
        return false;
    };
    // ZOO: the entry's CRC-16 (at 18; the name at 38).
    auto zoo_zeroed = [&](std::vector<uint8_t>& b, const std::string& name) {
        for (size_t p = 34; p + 51 <= b.size(); ++p)
            if (u32(b, p) == 0xFDC4A7DC && named(b, p + 38, name + '\0')) {
                zero(b, p + 18, 2);
                return true;
            }
        return false;
    };
    const struct {
        std::string archive, member;
        Listed form;
        std::function<bool(std::vector<uint8_t>&, const std::string&)> zeroed;
        const char* tool;
        const char* test;  // the tool's test command, which fails on the copy
    } cases[] = {
        {fixture("zip/deflate.zip"), "docs/readme.txt", Listed::kCrc32, zip_zeroed, "unzip", "unzip -tqq"},
        {fixture("arj/m1.arj"), "a.txt", Listed::kCrc32, arj_zeroed, "arj", "arj t"},
        // (jlha's t, Debian's lha, compares no CRC-16, of any value.)
        {fixture("lzh/l0_lh5.lzh"), "a.txt", Listed::kCrc16, lzh_zeroed, nullptr, nullptr},
        {cached("samples/patool/t.zoo"), "t.txt", Listed::kCrc16, zoo_zeroed, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        if (c.archive.empty()) {
            std::printf("samples/patool/t.zoo is not in the cache: not checked\n");
            continue;
        }
        SCOPED_TRACE(c.archive);
        std::vector<uint8_t> b = read_file(c.archive);
        ASSERT_TRUE(c.zeroed(b, c.member));
        const std::string copy = dir_ + "/zero-crc-" + std::to_string(++copies_) + "-" +
                                 c.archive.substr(c.archive.rfind('/') + 1);
        write_file(copy, b);
        if (c.tool && run_tool(std::string("command -v ") + c.tool + " >/dev/null"))
            EXPECT_FALSE(run_tool("cd '" + dir_ + "' && " + c.test + " '" + copy + "' >/dev/null 2>&1 </dev/null"))
                << c.test;
        const std::string out = dir_ + "/out-" + std::to_string(++copies_);
        RunResult r = run_cli({"extract", copy, out});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(", 1 damaged (written whole, but not of the size or checksum the archive lists)"),
                  std::string::npos)
            << r.out;
        const std::vector<uint8_t> written = read_file(out + "/" + c.member);
        EXPECT_NE(r.err.find("ulm: " + c.member + ": damaged: " + mismatch_line(c.form, written, 0, 0) +
                             "; the bytes are kept\n"),
                  std::string::npos)
            << r.err;
    }
}

TEST_F(CliExtractOutcome, ALinkIsNeverWritten) {
    // cpio keeps a symbolic link's target as the member's bytes.
    RunResult l = run_cli({"list", fixture("cpio/newc.cpio")});
    ASSERT_NE(l.out.find(" link "), std::string::npos) << l.out;
    RunResult r = run_cli({"extract", fixture("cpio/newc.cpio"), dir_ + "/out"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("tree/link: not written: a link (its bytes name its target)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(", 1 not written (1 link); "), std::string::npos) << r.out;
    EXPECT_FALSE(exists(dir_ + "/out/tree/link"));
}

TEST_F(CliExtractOutcome, EveryNameOfAHardLinkSetGetsTheSetsBytes) {
    // GNU cpio's new layouts keep a file's bytes with the last of its names
    // only; an empty file's names are all empty.
    for (const char* form : {"newc", "crc"}) {
        SCOPED_TRACE(form);
        const std::string out = dir_ + "/" + form;
        RunResult r = run_cli({"extract", fixture(std::string("cli/hardlinks-") + form + ".cpio"), out});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.rfind("6 extracted, 0 failed; output in ", 0), 0u) << r.out;
        for (const char* name : {"same-1", "same-2", "same-3"})
            EXPECT_EQ(text_of(out + "/" + name), "the bytes of the set\n") << name;
        EXPECT_EQ(size_of(out + "/empty-1"), 0);
        EXPECT_EQ(size_of(out + "/empty-2"), 0);
        EXPECT_EQ(text_of(out + "/single"), "alone\n");
    }
}

TEST_F(CliExtractOutcome, AMemberThatEndsEarlySaysHowManyBytesItKept) {
    std::vector<uint8_t> zip = read_file(fixture("cli/limit.zip"));
    zip.resize(zip.size() / 2);
    write_file(dir_ + "/cut.zip", zip);
    std::string data(300000, 'x');
    std::vector<uint8_t> tar = make_tar({{"big.bin", data}});
    tar.resize(200000);
    write_file(dir_ + "/cut.tar", tar);
    struct Case {
        std::string archive, member;
        std::string after;  // what the summary says after the member (a TAR cut short ends its listing too)
    };
    const std::string tar_after = "; the listing stopped (19 Unexpected end of file.); output in ";
    for (const Case& c :
         {Case{dir_ + "/cut.zip", "limit.txt", "; output in "}, Case{dir_ + "/cut.tar", "big.bin", tar_after}}) {
        SCOPED_TRACE(c.archive);
        const std::string out = dir_ + "/out-" + std::to_string(++copies_);
        RunResult r = run_cli({"extract", c.archive, out});
        EXPECT_EQ(r.status, 1);
        const int64_t kept = size_of(out + "/" + c.member);
        ASSERT_GT(kept, 0);
        EXPECT_NE(r.err.find(" (the first " + std::to_string(kept) + " bytes kept)"), std::string::npos) << r.err;
        EXPECT_NE(r.out.find(", 1 of them ended early (the first bytes kept)" + c.after), std::string::npos) << r.out;
    }
    // Cut at --limit: the count of bytes on the member's line too.
    RunResult r = run_cli({"extract", fixture("cli/limit.zip"), dir_ + "/limit", "--limit", "1000"});
    EXPECT_NE(r.err.find("limit.txt: 29 File size limit reached. (the first 1000 bytes kept)\n"), std::string::npos)
        << r.err;
}

TEST_F(CliExtractOutcome, APathTooLongForTheModuleSaysHowLong) {
    // A folder of about 1,010 bytes and a name of 20: together past the
    // module's 1,023.
    std::string out = dir_;
    while (out.size() < 1010) out += "/" + std::string(std::min<size_t>(200, 1010 - out.size()), 'd');
    ASSERT_TRUE(run_tool("mkdir -p '" + out + "'"));
    char real[PATH_MAX];
    ASSERT_NE(::realpath(out.c_str(), real), nullptr);
    const std::string name(20, 'n');
    std::string tar = write_tar(dir_, "long.tar", {{name, "x"}});
    RunResult r = run_cli({"extract", tar, out});
    EXPECT_EQ(r.status, 1);
    const size_t total = std::string(real).size() + 1 + name.size();
    ASSERT_GT(total, 1023u);
    EXPECT_NE(r.err.find(name + ": 5 Error file create. (the folder and the name together are " +
                         std::to_string(total) + " bytes, too long: the module's path holds 1023)\n"),
              std::string::npos)
        << r.err;

    // A name longer than the module lists (it keeps 1,023 bytes of one):
    // only the least the path's length can be is known.
    const std::string long_name(1211, 'n');
    tar = write_tar(dir_, "longer.tar", {{"././@LongLink", long_name + '\0', 'L'}, {"short", "x"}});
    r = run_cli({"extract", tar, dir_ + "/at-least"});
    EXPECT_EQ(r.status, 1);
    char real_dir[PATH_MAX];
    ASSERT_NE(::realpath(dir_.c_str(), real_dir), nullptr);
    EXPECT_NE(r.err.find(": 5 Error file create. (the folder and the name together are at least " +
                         std::to_string(std::string(real_dir).size() + std::string("/at-least/").size() + 1023) +
                         " bytes (the module lists no more than 1023 bytes of a name), too long: the module's path "
                         "holds 1023)\n"),
              std::string::npos)
        << r.err;
}

TEST_F(CliExtractOutcome, AFullDiskSaysSo) {
    // decompress into /dev/full; extract into a file system of 64 KiB,
    // which only root can mount (skipped without).
    RunResult r = run_cli({"decompress", "gzip", fixture("cli/limit.txt.gz"), "/dev/full"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ulm: /dev/full: cannot write: no space left on device\n");

    const std::string small = dir_ + "/small";
    ASSERT_EQ(::mkdir(small.c_str(), 0755), 0);
    if (!run_tool("mount -t tmpfs -o size=64k ulm-small '" + small + "' 2>/dev/null"))
        GTEST_SKIP() << "cannot mount a small file system here";
    r = run_cli({"extract", fixture("cli/limit.zip"), small});
    run_tool("umount '" + small + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("limit.txt: 4 Error file write. (" + small + "/limit.txt: no space left on device)"),
              std::string::npos)
        << r.err;
}

TEST_F(CliExtractOutcome, AMemberWrittenWholeWithAWarningIsKeptAndFailsTheCommand) {
    // Its local header names it otherwise than the central directory: 100.
    const std::string zip = fixture("cli/local-name-differs.zip");
    RunResult r = run_cli({"extract", zip, dir_ + "/out"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "ulm: note.txt: extracted with a warning: 100 Header of archive is malformed. (the bytes are "
                     "kept)\n");
    EXPECT_EQ(r.out.rfind("1 extracted (1 with a warning, the first: 100 Header of archive is malformed.), 0 failed; "
                          "output in ",
                          0),
              0u)
        << r.out;
    // Byte for byte what 7-Zip extracts.
    if (!run_tool("command -v 7zz >/dev/null")) GTEST_SKIP() << "no 7zz to compare with";
    std::vector<uint8_t> peer = tool_output("7zz x -so '" + zip + "' 2>/dev/null");
    ASSERT_FALSE(peer.empty());
    EXPECT_TRUE(read_file(dir_ + "/out/note.txt") == peer);
}

TEST_F(CliExtractOutcome, TheSummarySaysOnlyWhatHappened) {
    // A listing that stopped: its code and text in parentheses, no ".;".
    std::vector<uint8_t> arj = read_file(fixture("arj/m0.arj"));
    arj.resize(arj.size() * 70 / 100);
    write_file(dir_ + "/cut.arj", arj);
    RunResult r = run_cli({"extract", dir_ + "/cut.arj", dir_ + "/a"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("; the listing stopped (19 Unexpected end of file.); output in "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(".;"), std::string::npos) << r.out;

    // A member that would have been renamed but was not written is not
    // counted as written under another name.
    ASSERT_EQ(::mkdir((dir_ + "/b").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(dir_.c_str(), (dir_ + "/b/w").c_str()), 0);
    std::string tar = write_tar(dir_, "renamed.tar", {{"w\\v.txt", "v\n"}});
    r = run_cli({"extract", tar, dir_ + "/b"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "0 extracted, 1 failed (first failure: 5 Error file create.); nothing written\n");

    // Every member failing in a folder that was there: nothing written, and
    // no "output in" it.
    ASSERT_EQ(::mkdir((dir_ + "/c").c_str(), 0755), 0);
    r = run_cli({"extract", fixture("zip/encrypted.zip"), dir_ + "/c"});
    EXPECT_EQ(r.out, "0 extracted, 2 failed (first failure: 9 File is encrypted.); nothing written\n");
    EXPECT_TRUE(exists(dir_ + "/c"));

    // A folder that cannot be made: the host's words for why.
    write_file(dir_ + "/file", {'x'});
    r = run_cli({"extract", tar, dir_ + "/file/sub"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ulm: " + dir_ + "/file/sub: cannot make the folder: a part of the path is not a directory\n");
    r = run_cli({"list", dir_ + "/file/x"});
    EXPECT_EQ(r.err, "ulm: " + dir_ + "/file/x: a part of the path is not a directory\n");

    // A forced type the file is not: said whatever the type's lister answered.
    const std::string zip = fixture("cli/limit.zip");
    r = run_cli({"extract", zip, dir_ + "/d", "--type", "7z"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ulm: " + zip + ": not of type 34 7-Zip: 26 Format of the archive is unknown.\n");
}

}  // namespace
}  // namespace ulmtest::cli
