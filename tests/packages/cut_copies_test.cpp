// Files whose own header or index says how long they are, cut short: the
// listing tells a copy exactly when the format's own lister refuses it, and a
// listing it calls whole hides no member nor any extraction that fails; the
// whole file is told by none. The copies are cut from files the formats' own
// tools wrote: at every length from one to sixteen bytes short, and at
// spread lengths down to the first few dozen bytes.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "abi.h"
#include "support/module_env.h"
#include "support/shell.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct CutCase {
    const char* fixture;
    uint32_t type;
    // The format's lister or tester (the copy's path appended; exit 0 takes
    // the file as whole), and the program it runs.
    const char* peer;
    const char* peer_program;
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.fixture; }

const CutCase kCases[] = {
    // cabextract -l only warns of a cut ("possibly truncated"); -t refuses it.
    {"cab/stored.cab", ARCTYPE_CAB, "cabextract -q -t", "cabextract"},
    {"cab/mszip.cab", ARCTYPE_CAB, "cabextract -q -t", "cabextract"},
    {"cab/big-first.cab", ARCTYPE_CAB, "cabextract -q -t", "cabextract"},
    {"xar/none.xar", ARCTYPE_XAR, "bsdtar -tf", "bsdtar"},
    {"xar/gzip.xar", ARCTYPE_XAR, "bsdtar -tf", "bsdtar"},
    {"xar/sha1-bzip2.xar", ARCTYPE_XAR, "bsdtar -tf", "bsdtar"},
    {"xar/md5-gzip.xar", ARCTYPE_XAR, "bsdtar -tf", "bsdtar"},
    {"chm/pages.chm", ARCTYPE_CHM, "7zz l", "7zz"},
    {"xz/blocks.xz", ARCTYPE_XZ, "xz -l", "xz"},
    {"xz/streams-padded.xz", ARCTYPE_XZ, "xz -l", "xz"},
    {"xz/check-sha256.xz", ARCTYPE_XZ, "xz -l", "xz"},
    {"deb/sample-xz.deb", ARCTYPE_DEB, "dpkg-deb -c", "dpkg-deb"},
    {"rpm/sample-gz.rpm", ARCTYPE_RPM, "rpmkeys -K", "rpmkeys"},
};

std::vector<size_t> cut_lengths(size_t size) {
    std::vector<size_t> out;
    for (size_t short_by = 1; short_by <= 16 && short_by < size; ++short_by) out.push_back(size - short_by);
    for (size_t k = 1; k < 10; ++k) out.push_back(size * k / 10);
    for (size_t n : {24, 40, 64}) out.push_back(n);
    return out;
}

// What the module says of a file: whether the listing is whole (it ends with
// 0 and no member carries a warning) and whether every member extracts
// whole (0, and its listed size where it lists one).
struct Verdict {
    bool opened = false;
    bool list_whole = false;
    bool extract_whole = false;
    size_t members = 0;
    std::string why;
};

class CutCopies : public ulmtest::ModuleTest, public ::testing::WithParamInterface<CutCase> {
protected:
    Verdict judge(const Bytes& bytes, const char* name) {
        Verdict v;
        int err = 0;
        arc_handle_t* h = open_bytes(bytes, GetParam().type, &err, name);
        if (!h) {
            v.why = "not opened: " + std::to_string(err);
            return v;
        }
        v.opened = true;
        int end = -1;
        const auto all = extract_all(h, &end);
        close(h);
        v.members = all.size();
        v.list_whole = end == 0;
        v.extract_whole = true;
        v.why = "listing ends with " + std::to_string(end);
        for (const auto& e : all) {
            if (e.member.status != 0) v.list_whole = false;
            const bool sized = e.member.kind == ARCKIND_FILE && e.member.size != 0;
            if (e.rc != 0 || (sized && e.bytes.size() != e.member.size)) {
                v.extract_whole = false;
                v.why += "; " + e.member.name + " extracts with " + std::to_string(e.rc);
            }
        }
        return v;
    }

    bool peer_takes(const Bytes& bytes, const std::string& name) {
        const std::string path = dir_ + "/" + name;
        ulmtest::write_file(path, bytes);
        return ulmtest::run_tool(std::string(GetParam().peer) + " '" + path + "' >/dev/null 2>&1");
    }

    std::string dir_ = ulmtest::temp_dir();
};

TEST_P(CutCopies, ListingAndExtractionTellEveryCut) {
    const CutCase& c = GetParam();
    const Bytes whole = ulmtest::fixture_bytes(c.fixture);
    const std::string name = std::string(c.fixture).substr(std::string(c.fixture).find('/') + 1);
    const bool peer = ulmtest::run_tool(std::string("command -v ") + c.peer_program + " >/dev/null");
    if (!peer) std::printf("%s is not installed: the copies are not shown to it\n", c.peer_program);

    const Verdict sound = judge(whole, name.c_str());
    ASSERT_TRUE(sound.opened) << sound.why;
    EXPECT_TRUE(sound.list_whole) << sound.why;
    EXPECT_TRUE(sound.extract_whole) << sound.why;
    if (peer) EXPECT_TRUE(peer_takes(whole, name)) << c.peer << " refuses the whole file";

    int told = 0, taken = 0;
    for (size_t len : cut_lengths(whole.size())) {
        SCOPED_TRACE("cut to " + std::to_string(len) + " of " + std::to_string(whole.size()) + " bytes");
        const Bytes cut(whole.begin(), whole.begin() + static_cast<long>(len));
        const Verdict v = judge(cut, name.c_str());
        const bool list_whole = v.opened && v.list_whole;
        (list_whole ? taken : told)++;
        // A listing called whole hides nothing: every member it gives
        // extracts whole, and it gives every member of the whole file.
        if (list_whole) {
            EXPECT_TRUE(v.extract_whole) << v.why;
            EXPECT_EQ(v.members, sound.members) << v.why;
        }
        // Bytes behind what the file describes (bsdtar's XAR heap may end in
        // some) can go without a trace: the format's lister judges.
        if (peer) EXPECT_EQ(list_whole, peer_takes(cut, name)) << v.why;
    }
    std::printf("%s: %d cut copies told, %d taken as whole\n", c.fixture, told, taken);
}

INSTANTIATE_TEST_SUITE_P(ToolMade, CutCopies, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string n = info.param.fixture;
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

}  // namespace
