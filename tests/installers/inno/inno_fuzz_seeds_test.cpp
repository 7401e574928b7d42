// Seeds of the inno fuzz family (tests/fixtures/fuzz-seeds/inno/): small
// installers of the test builder across loader forms, versions and
// compressions, so that the fuzzer starts past the loader, in the setup
// header, the records and the file data of each era. Each is read back as
// built and extracts whole, its setup program in the form of its version.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "abi.h"
#include "support/fuzz_seeds.h"
#include "support/inno_builder.h"
#include "support/inno_loaders.h"
#include "support/module_env.h"

namespace ulmtest {
namespace {

using namespace inno;

struct Seed {
    const char* name;
    uint32_t index;
    uint32_t method;
    bool solid;
    // The loader: an old table ("rDlPtS02" to "rDlPtS07") reached from 0x30
    // of a program image, a table of 40 or 64 bytes in the image's resource
    // ("rc40", "rc64"), or, when empty, the table of the version's era at
    // 0x30 of a file with no image, read only when forced as Inno Setup.
    std::string loader;
};

const Seed kSeeds[] = {
    {"inno-3.0.4-bzip2.exe", 8, kBzip2, false, "rDlPtS02"},
    {"inno-4.0.8-zlib.exe", 21, kZlib, true, "rDlPtS05"},
    {"inno-4.0.8-zlib-bare.exe", 21, kZlib, true, ""},
    {"inno-4.1.5-lzma.exe", 30, kLzma, true, "rDlPtS06"},
    {"inno-4.2.4-lzma.exe", 38, kLzma, true, "rDlPtS07"},
    {"inno-4.2.5-stored.exe", 39, kStored, false, "rDlPtS07"},
    {"inno-5.1.13-lzma.exe", 64, kLzma, true, "rc40"},
    {"inno-5.3.9-lzma2.exe", 89, kLzma2, true, "rc40"},
    {"inno-5.5.7u-zlib.exe", 111, kZlib, true, "rc40"},
    {"inno-6.7.0-lzma2.exe", 124, kLzma2, true, "rc64"},
};

Bytes wrapped(const Seed& s, const Installer& i) {
    if (s.loader.empty()) return i.build();
    if (s.loader == "rc40") return wrap_rc40(i.parts());
    if (s.loader == "rc64") return wrap_rc64(i.parts());
    return wrap_old(i.parts(), old_form(s.loader));
}

// A few small files: call-converted program bytes where the version has the
// filter, a second solid run and a chunk stored as is from 5.1.13 on.
Installer installer(const Seed& s) {
    Installer i{.index = s.index,
                .method = s.method,
                .solid = s.solid,
                .program = sample(1500, 77),
                .texts = {text("LICENSE TEXT")}};
    i.entries.push_back({"readme.txt", sample(2000, s.index)});
    Entry tool{"bin\\tool.exe", sample(4000, 33)};
    tool.filter = s.index >= 33;
    i.entries.push_back(tool);
    i.entries.push_back({"data\\one.bin", Bytes{0x42}});
    i.entries.push_back({"data\\empty.dat", Bytes{}});
    Entry more{"data\\more.txt", sample(3000, s.index + 1)};
    more.new_chunk = s.solid && s.index >= 64;
    i.entries.push_back(more);
    if (s.index >= 64) {
        Entry raw{"raw.bin", sample(1000, 3)};
        raw.stored = true;
        i.entries.push_back(raw);
    }
    return i;
}

class InnoFuzzSeeds : public ModuleTest {};

TEST_F(InnoFuzzSeeds, ReadAsBuilt) {
    for (const Seed& s : kSeeds) {
        SCOPED_TRACE(s.name);
        const Installer i = installer(s);
        const Bytes seed = fuzz_seed("inno", s.name, [&] { return wrapped(s, i); });
        const bool bare = s.loader.empty();
        EXPECT_EQ(detect_bytes(seed), bare ? 0 : int(ARCTYPE_INNO));
        arc_handle_t* h = open_bytes(seed, bare ? ARCTYPE_INNO : 0);
        ASSERT_NE(h, nullptr);
        int end = -1;
        const auto got = extract_all(h, &end);
        EXPECT_EQ(end, 0);
        // Whole: every member, the unnamed setup program and texts too,
        // answers 0, and the program comes out as the loader was given it.
        std::map<std::string, const Extracted*> by_name;
        bool program_seen = false;
        for (const auto& g : got) {
            by_name[g.member.name] = &g;
            EXPECT_EQ(g.rc, 0) << "member " << g.member.name << " of " << got.size();
            program_seen |= g.bytes == i.program;
        }
        EXPECT_TRUE(program_seen);
        for (const Entry& e : i.entries) {
            auto it = by_name.find(e.name);
            ASSERT_NE(it, by_name.end()) << e.name;
            EXPECT_TRUE(it->second->rc == 0 && it->second->bytes == e.data) << e.name;
        }
        close(h);
    }
}

}  // namespace
}  // namespace ulmtest
