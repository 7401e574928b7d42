// The size limit inside runs that one decoder produces for several members
// (cabinet folders, solid streams and chunks, help-file sections): a member
// cut at the limit keeps its first bytes and answers the limit, and every
// member after it in the run comes out as the format's own tool (or a peer)
// extracts it. A size limit is the host's choice, not damage.
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "abi.h"
#include "archives/ace/ace_builder.h"
#include "archives/ace/ace_oracle.h"
#include "archives/rar/rar_builder.h"
#include "codecs/quantum_encoder.h"
#include "packages/cab/cab_builder.h"
#include "support/inno_builder.h"
#include "support/module_env.h"
#include "support/shell.h"

namespace ulmtest {
namespace limit_runs {

using Bytes = std::vector<uint8_t>;

std::string written(const std::string& dir, const char* name, const Bytes& bytes) {
    std::string path = dir + "/" + name;
    write_file(path, bytes);
    return path;
}

// Inputs no tool here writes, from the project's writers.

// One Quantum folder of three data blocks: a file of 45,000 bytes, then two
// small ones (f0, f1, f2), which it also writes below dir/expected: cabextract
// does not read this writer's streams of several blocks, so the writer's own
// bytes are what the members must match.
std::string quantum_cab(const std::string& dir) {
    qtmtest::Encoder enc(16);
    cabtest::BFolder folder{uint16_t(16 << 8 | 2), {}};
    Bytes data;
    for (uint32_t b = 0; b < 3; ++b) {
        const size_t before = data.size();
        qtmtest::make_stream(enc, data, 20000, 0x11 + b);
        folder.blocks.push_back({enc.end_block(), uint16_t(data.size() - before)});
    }
    const std::vector<uint32_t> sizes = {45000, 5000, 10000};
    run_tool("mkdir -p '" + dir + "/expected'");
    for (size_t i = 0, at = 0; i < sizes.size(); at += sizes[i++]) {
        const auto from = data.begin() + long(at);
        write_file(dir + "/expected/f" + std::to_string(i), Bytes(from, from + sizes[i]));
    }
    return written(dir, "quantum.cab", cabtest::build_cab({folder}, cabtest::files_over(sizes)));
}

// A solid RAR 2.0 run: a large entry, then a small one reaching back into it.
std::string rar20_solid(const std::string& dir) {
    rartest::Rar20Writer w;
    std::vector<rartest::Rar3Entry> entries;
    auto add = [&](const char* name, uint16_t flags) {
        rartest::Rar3Entry e;
        e.name = name;
        e.packed = w.finish();
        e.unpacked = w.plain().size();
        e.crc = rartest::crc32_of(w.plain());
        e.method = '3';
        e.unpack_version = 20;
        e.flags = flags;
        entries.push_back(e);
    };
    w.lz_tables();
    for (uint8_t b : inno::sample(5000, 1)) w.literal(b);
    add("big.txt", 0x8000);
    w.next_entry();
    for (uint8_t b : inno::sample(300, 2)) w.literal(b);
    w.match(40, 4000);  // bytes of the first entry
    add("small.txt", 0x8010);
    return written(dir, "solid20.rar", rartest::rar3_archive(entries, 0x08));
}

// A solid ACE run: compressed, stored, and compressed again, each going on
// with the dictionary of the ones before.
std::string ace_solid(const std::string& dir) {
    std::vector<acetest::Entry> entries;
    Bytes dict;
    auto add = [&](const char* name, const Bytes& data, bool stored) {
        acetest::Entry e;
        e.name = name;
        e.data = data;
        e.flags = 0x8001;
        if (stored) {
            dict.insert(dict.end(), data.begin(), data.end());
        } else {
            acetest::MemberStream ms = acetest::encode_plain(data, dict);
            e.packed = ms.packed;
            e.compression = 1;
            dict.insert(dict.end(), ms.raw.begin(), ms.raw.end());
        }
        entries.push_back(e);
    };
    add("big.txt", inno::sample(30000, 3), false);
    add("mid.txt", inno::sample(600, 4), true);
    add("end.txt", inno::sample(900, 5), false);
    return written(dir, "solid.ace", acetest::archive(entries, 0x8000));
}

// A solid Inno Setup installer (LZMA): one chunk for a large file and two
// small ones.
std::string inno_solid(const std::string& dir) {
    inno::Installer s;
    s.method = inno::kLzma;
    s.entries.push_back({"big.txt", inno::sample(70000, 6)});
    s.entries.push_back({"b.txt", inno::sample(700, 7)});
    s.entries.push_back({"c.txt", inno::sample(900, 8)});
    return written(dir, "setup.exe", s.build());
}

struct SolidRun {
    const char* label;
    // The input's path (dir is a scratch folder for built inputs); empty when
    // a sample is absent.
    std::string (*input)(const std::string& dir);
    uint32_t type;  // 0: detected
    uint64_t limit;
    // Extracts {in} into the folder {out}; its program is the first word.
    // Null: the input's writer put the members below dir/expected.
    const char* peer;
    // Members (by listing index) and where the peer puts each; the first is
    // cut at the limit, later ones follow it in the same run.
    std::vector<std::pair<uint32_t, const char*>> members;
};

void PrintTo(const SolidRun& r, std::ostream* os) { *os << r.label; }

const char* const kCabextract = "cabextract -q -d {out} {in}";
const char* const kUnar = "unar -q -D -o {out} {in}";
const char* const k7zz = "7zz x -y -bd -o{out} {in}";

const SolidRun kRuns[] = {
    {"CabMszip", [](const std::string&) { return fixture("cab/big-first.cab"); }, 0, 1000, kCabextract,
     {{0, "big.txt"}, {1, "b.txt"}, {2, "c.txt"}}},
    {"CabLzx", [](const std::string&) { return fixture("cab/lzx.cab"); }, 0, 50000, kCabextract,
     {{1, "big.txt"}, {3, "calls.bin"}}},
    {"CabQuantum", quantum_cab, 0, 6000, nullptr, {{0, "f0"}, {1, "f1"}, {2, "f2"}}},
    {"Chm", [](const std::string&) { return fixture("chm/pages.chm"); }, 0, 34500, k7zz,
     {{4, "page00.htm"}, {5, "page01.htm"}, {6, "page02.htm"}, {9, "page05.htm"}, {10, "page06.htm"},
      {16, "rand.bin"}, {17, "#IDXHDR"}}},
    // Both entries are 2,048 bytes: the second, cut as well, still decodes.
    {"Rar29Solid", [](const std::string&) { return cached("samples/rarfile/rar3-solid.rar"); }, 0, 1000, kUnar,
     {{0, "stest1.txt"}, {1, "stest2.txt"}}},
    {"Rar50Solid",
     [](const std::string&) { return cached("samples/rar-test-files/build/testfile.rar5.solid.cbr"); }, 0, 100,
     kUnar, {{0, "testfile.jpg"}, {1, "testfile.png"}}},
    {"Rar20Solid", rar20_solid, 0, 1000, kUnar, {{0, "big.txt"}, {1, "small.txt"}}},
    {"AceSolid", ace_solid, 0, 1000, "python3 {ace} -x -b -d {out} {in}",
     {{0, "big.txt"}, {1, "mid.txt"}, {2, "end.txt"}}},
    {"SevenZipSolid", [](const std::string&) { return fixture("sevenz/solid.7z"); }, 0, 20000, k7zz,
     {{3, "big.txt"}, {4, "docs/notes.txt"}, {5, "docs/random.bin"}, {6, "docs/repeat.txt"}, {7, "hello.txt"}}},
    // big.bin (7 MiB) runs past the reader's window before nums.txt.
    {"NsisZlibSolid", [](const std::string&) { return fixture("nsis/zlib-solid.exe"); }, 0, 30000, k7zz,
     {{2, "mixed.bin"}, {3, "big.bin"}, {4, "sub/nums.txt"}}},
    {"NsisBzip2Solid", [](const std::string&) { return fixture("nsis/bzip2-solid.exe"); }, 0, 30000, k7zz,
     {{2, "mixed.bin"}, {3, "big.bin"}, {4, "sub/nums.txt"}}},
    {"NsisLzmaSolid", [](const std::string&) { return fixture("nsis/lzma-solid.exe"); }, 0, 30000, k7zz,
     {{2, "mixed.bin"}, {3, "big.bin"}, {4, "sub/nums.txt"}}},
    {"InnoSolid", inno_solid, ARCTYPE_INNO, 1000, "innoextract -e -q -d {out} {in}",
     {{0, "big.txt"}, {1, "b.txt"}, {2, "c.txt"}}},
    // Resources are decoded one by one (solid ones are refused).
    {"Wim", [](const std::string&) { return fixture("wim/lzx.wim"); }, ARCTYPE_WIM, 1000,
     "wimlib-imagex apply {in} 1 {out}",
     {{0, "notes.txt"}, {1, "random.bin"}, {2, "sub/copy-of-hello.txt"}, {3, "sub/hello.txt"},
      {4, "sub/deeper/deep.txt"}}},
};

std::string replaced(std::string s, const std::string& key, const std::string& value) {
    for (size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, key.size(), value);
    return s;
}

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The folder the peer extracted the input into, or empty after a failure
// (reported) or a skip (*skip says why).
std::string peer_output(const SolidRun& r, const std::string& dir, const std::string& in, std::string* skip) {
    if (!r.peer) return dir + "/expected";
    const std::string peer(r.peer);
    const std::string program = peer.substr(0, peer.find(' '));
    if (!run_tool("command -v " + program + " >/dev/null 2>&1")) {
        *skip = program + " is not installed";
        return "";
    }
    std::string ace;
    if (peer.find("{ace}") != std::string::npos && (ace = acetest::oracle()).empty()) {
        *skip = "the outside ACE reader is not present";
        return "";
    }
    const std::string out = dir + "/peer";
    const std::string cmd =
        replaced(replaced(replaced(peer, "{ace}", ace), "{in}", "'" + in + "'"), "{out}", "'" + out + "'");
    RunResult run = run_program({"sh", "-c", "mkdir -p '" + out + "' && " + cmd});
    if (run.status == 0) return out;
    ADD_FAILURE() << cmd << "\n" << run.out << run.err;
    return "";
}

class LimitInRuns : public ModuleTest, public ::testing::WithParamInterface<SolidRun> {};

TEST_P(LimitInRuns, LaterMembersComeOutWhole) {
    const SolidRun& r = GetParam();
    const std::string dir = temp_dir();
    const std::string in = r.input(dir);
    if (in.empty()) GTEST_SKIP() << "the sample is not in the cache (set-up links ../shared/samples)";
    std::string skip;
    const std::string out = peer_output(r, dir, in, &skip);
    if (!skip.empty()) GTEST_SKIP() << skip;
    ASSERT_FALSE(out.empty());

    arc_open_opts_t opts{};
    opts.version = 1;
    opts.size_limit = r.limit;
    arc_handle_t* h = open_path(in, r.type, nullptr, &opts);
    ASSERT_NE(h, nullptr);
    auto got = extract_all(h);
    close(h);
    for (size_t k = 0; k < r.members.size(); ++k) {
        const auto& [index, name] = r.members[k];
        SCOPED_TRACE(name);
        ASSERT_LT(index, got.size());
        ASSERT_TRUE(exists(out + "/" + name)) << "no " << name << " to compare with";
        Bytes want = read_file(out + "/" + name);
        if (k == 0) ASSERT_GE(want.size(), r.limit) << "the first member must reach the limit";
        if (want.size() >= r.limit) {
            EXPECT_EQ(got[index].rc, ARCERR_SIZE_LIMIT);
            want.resize(r.limit);
        } else {
            EXPECT_EQ(got[index].rc, 0);
        }
        EXPECT_TRUE(got[index].bytes == want) << got[index].bytes.size() << " bytes against " << want.size();
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, LimitInRuns, ::testing::ValuesIn(kRuns),
                         [](const ::testing::TestParamInfo<SolidRun>& i) { return std::string(i.param.label); });

}  // namespace limit_runs
}  // namespace ulmtest
