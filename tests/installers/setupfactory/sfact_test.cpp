#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "abi.h"
#include "installers/setupfactory/sfact.h"
#include "support/direct_host.h"
#include "support/fuzz_seeds.h"
#include "support/module_env.h"
#include "support/pe_builder.h"
#include "support/shell.h"

namespace ulmtest {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes installer(const std::string& overlay) {
    PeSpec spec;
    spec.sections = {PeSection{".text", 0x1000, 0x200, 0x200, 0x200}, PeSection{".data", 0x2000, 0x200, 0x400, 0x200}};
    Bytes b = make_pe(spec);
    Bytes o = fixture_bytes("setupfactory/" + overlay);
    b.insert(b.end(), o.begin(), o.end());
    return b;
}

size_t find(const Bytes& b, const std::string& s) {
    auto it = std::search(b.begin(), b.end(), s.begin(), s.end());
    return it == b.end() ? 0 : size_t(it - b.begin());
}

struct Want {
    const char* name;
    uint32_t flags;
    int rc;
};

class SetupFactory : public ModuleTest {
protected:
    void check(const Extracted& e, const Want& w) {
        SCOPED_TRACE(w.name);
        EXPECT_EQ(e.member.name, w.name);
        EXPECT_EQ(e.member.flags, w.flags);
        EXPECT_EQ(e.rc, w.rc);
        if (w.rc == 0) EXPECT_TRUE(e.bytes == fixture_bytes(std::string("setupfactory/expected/") + w.name));
    }
};

// The installer whole, and the same with a last record whose data the file
// does not hold: the walk lists the records before it and ends with 19.
TEST_F(SetupFactory, ListsEngineLibraryItemsAndScriptFiles) {
    for (const auto& [overlay, want_end] : {std::pair{"whole.bin", 0}, std::pair{"full.bin", int(ARCERR_UNEXPECTED_EOF)}}) {
        SCOPED_TRACE(overlay);
        const Bytes file = installer(overlay);
        EXPECT_EQ(detect_bytes(file), int(ARCTYPE_SETUP_FACTORY));
        arc_handle_t* h = open_bytes(file);
        ASSERT_NE(h, nullptr);
        int end = -1;
        auto all = extract_all(h, &end);
        EXPECT_EQ(end, want_end);
        const Want want[] = {
            {"irsetup.exe", ARCFLAG_ENCRYPTED | ARCFLAG_STORED, ARCERR_ENCRYPTED},
            {"lua.dll", ARCFLAG_STORED, 0},
            {"logo.png", 0, 0},
            {"extra.dll", 0, 0},
            {"readme.txt", 0, 0},
            {"notes.txt", ARCFLAG_STORED, 0},
            {"data.bin", 0, 0},
        };
        ASSERT_EQ(all.size(), std::size(want));
        for (size_t i = 0; i < all.size(); ++i) check(all[i], want[i]);
        EXPECT_TRUE(all[0].bytes.empty());
        EXPECT_EQ(all[2].member.size, 0u);  // items with a 280-byte header tell no size
        EXPECT_EQ(all[4].member.size, 5000u);
        // A second listing reuses the items, and ends as the first did.
        end = -1;
        EXPECT_EQ(list(h, &end).size(), std::size(want));
        EXPECT_EQ(end, want_end);
        close(h);
    }
}

// The installer cut short: the listing gives the members whose data the cut
// left whole, and ends with 19; no cut is called whole.
TEST_F(SetupFactory, CutInstallersEndShort) {
    const Bytes whole = installer("whole.bin");
    const size_t notes = find(whole, "stored without compression");
    ASSERT_NE(notes, 0u);
    struct Case {
        const char* what;
        size_t at;
        size_t members;
    } cases[] = {
        {"inside the engine", find(whole, "MZ the setup engine") + 10, 0},
        {"inside the Lua library", find(whole, "lua runtime library") + 10, 1},
        {"inside an item's header", find(whole, "extra.dll") + 100, 3},
        {"inside the first script file", notes - 5, 4},
        {"where the second script file begins", notes, 5},
        {"inside the second script file", notes + 10, 5},
        {"inside the last script file", whole.size() - 1, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        arc_handle_t* h = open_bytes(Bytes(whole.begin(), whole.begin() + long(c.at)), ARCTYPE_SETUP_FACTORY);
        ASSERT_NE(h, nullptr);
        int end = -1;
        auto all = extract_all(h, &end);
        EXPECT_EQ(all.size(), c.members);
        for (size_t i = 1; i < all.size(); ++i) EXPECT_EQ(all[i].rc, 0) << all[i].member.name;
        EXPECT_EQ(end, ARCERR_UNEXPECTED_EOF);
        close(h);
    }
    std::vector<size_t> cuts;
    for (size_t k = 1; k < 40; ++k) cuts.push_back(whole.size() * k / 40);
    for (size_t k = 1; k <= 16; ++k) cuts.push_back(whole.size() - k);
    for (size_t at : cuts) {
        arc_handle_t* h = open_bytes(Bytes(whole.begin(), whole.begin() + long(at)), ARCTYPE_SETUP_FACTORY);
        if (!h) continue;  // cut inside the program image
        int end = -1;
        (void)list(h, &end);
        EXPECT_NE(end, 0) << "cut to " << at;
        close(h);
    }
}

TEST_F(SetupFactory, ScriptVariants) {
    {
        arc_handle_t* h = open_bytes(installer("noscript.bin"));
        ASSERT_NE(h, nullptr);
        int end = -1;
        auto all = extract_all(h, &end);
        ASSERT_EQ(all.size(), 3u);
        check(all[2], {"a.txt", 0, 0});
        EXPECT_EQ(end, 0);
        close(h);
    }
    {
        // Many records: 0xFFFF and a u32 count; a pin option adds a byte to
        // each. The script holds one of the 70,000 records its count gives:
        // the listing ends with 19 after it.
        arc_handle_t* h = open_bytes(installer("pin.bin"));
        ASSERT_NE(h, nullptr);
        int end = -1;
        auto all = extract_all(h, &end);
        ASSERT_EQ(all.size(), 3u);
        check(all[2], {"readme.txt", 0, 0});
        EXPECT_EQ(end, ARCERR_UNEXPECTED_EOF);
        close(h);
    }
    {
        arc_handle_t* h = open_bytes(installer("dependency.bin"));
        ASSERT_NE(h, nullptr);
        int end = -1;
        EXPECT_TRUE(list(h, &end).empty());
        EXPECT_EQ(end, ARCERR_UNSUPPORTED_TYPE);
        close(h);
    }
}

TEST_F(SetupFactory, DamagedMembersAndLimits) {
    const Bytes full = installer("full.bin");
    // extra.dll's data cut short, the item's size and the layout kept consistent.
    {
        Bytes f = full;
        const size_t hd = find(f, "extra.dll");
        ASSERT_NE(hd, 0u);
        uint64_t size = 0;
        std::memcpy(&size, f.data() + hd + 264, 8);
        const uint64_t keep = size / 2;
        pe_put(f, hd + 264, keep, 8);
        f.erase(f.begin() + long(hd + 280 + keep), f.begin() + long(hd + 280 + size));
        arc_handle_t* h = open_bytes(f);
        ASSERT_NE(h, nullptr);
        auto all = extract_all(h);
        ASSERT_GE(all.size(), 4u);
        EXPECT_EQ(all[3].member.name, "extra.dll");
        EXPECT_EQ(all[3].rc, ARCERR_UNEXPECTED_EOF);
        const Bytes want = fixture_bytes("setupfactory/expected/extra.dll");
        EXPECT_LT(all[3].bytes.size(), want.size());
        EXPECT_TRUE(std::equal(all[3].bytes.begin(), all[3].bytes.end(), want.begin()));
        close(h);
    }
    // A packed size below the header length.
    {
        Bytes f = full;
        const size_t hd = find(f, "extra.dll");
        uint64_t size = 0;
        std::memcpy(&size, f.data() + hd + 264, 8);
        pe_put(f, hd + 264, 12, 8);
        f.erase(f.begin() + long(hd + 280 + 12), f.begin() + long(hd + 280 + size));
        arc_handle_t* h = open_bytes(f);
        ASSERT_NE(h, nullptr);
        auto all = extract_all(h);
        ASSERT_GE(all.size(), 4u);
        EXPECT_EQ(all[3].rc, ARCERR_BAD_DATA);
        close(h);
    }
    // The size limit cuts exactly.
    {
        arc_open_opts_t opts{};
        opts.version = 1;
        opts.size_limit = 1000;
        arc_handle_t* h = open_bytes(full, 0, nullptr, "input", &opts);
        ASSERT_NE(h, nullptr);
        Bytes out;
        EXPECT_EQ(extract(h, 6, &out), ARCERR_SIZE_LIMIT);
        const Bytes want = fixture_bytes("setupfactory/expected/data.bin");
        EXPECT_TRUE(out == Bytes(want.begin(), want.begin() + 1000));
        close(h);
    }
    // Not a program: read as a DOS image, where no overlay of this kind stands.
    {
        Bytes f = fixture_bytes("setupfactory/full.bin");
        arc_handle_t* h = open_bytes(f, ARCTYPE_SETUP_FACTORY);
        ASSERT_NE(h, nullptr);
        int end = 0;
        EXPECT_TRUE(list(h, &end).empty());
        EXPECT_NE(end, 0);
        close(h);
    }
    // An overlay cut inside the engine's size.
    {
        Bytes f = installer("full.bin");
        f.resize(find(f, "MZ the setup engine") + 100);
        arc_handle_t* h = open_bytes(f, ARCTYPE_SETUP_FACTORY);
        ASSERT_NE(h, nullptr);
        int end = -1;
        EXPECT_TRUE(list(h, &end).empty());
        EXPECT_EQ(end, ARCERR_UNEXPECTED_EOF);
        close(h);
    }
}

TEST(SetupFactoryParts, MemberHeaders) {
    sfact_header_t h;
    // A zero u32 at byte 5 means LZMA2, even behind a valid LZMA property byte.
    const uint8_t lzma2[15] = {0x10, 0x10, 0, 0, 0, 0, 0, 0, 0, 0xAA, 0, 0, 0, 0, 0};
    ASSERT_EQ(sfact_read_member_header(&h, lzma2, 15), 0);
    EXPECT_EQ(h.lzma2, 1);
    EXPECT_EQ(h.length, 9u);
    const uint8_t lzma[15] = {0x5D, 0, 0, 1, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0x41};
    ASSERT_EQ(sfact_read_member_header(&h, lzma, 15), 0);
    EXPECT_EQ(h.lzma2, 0);
    EXPECT_EQ(h.unpacked, 0x10u);
    EXPECT_EQ(sfact_read_member_header(&h, lzma, 14), ARCERR_BAD_DATA);
    const uint8_t bad_dict[15] = {41, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(sfact_read_member_header(&h, bad_dict, 15), ARCERR_BAD_DATA);

    // A dictionary of 1 GiB for a member of 1 GiB is beyond the cap.
    DirectHost host;
    uint8_t out[16];
    uint64_t produced = 0;
    const uint8_t huge[20] = {0x5D, 0, 0, 0, 0x40, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(sfact_unpack_buffer(out, UINT64_MAX, huge, 20, &produced, host.ctx()), ARCERR_BAD_DATA);
    EXPECT_EQ(sfact_unpack_buffer(out, 15, lzma, 15, &produced, host.ctx()), ARCERR_SIZE_LIMIT);

}

// The script's strings in each of their length forms (a byte; 0xFF and a
// u16; 0xFF, FFFF and a u32), read as the name of a file record; a length
// that runs past the script ends the walk as a cut one.
TEST(SetupFactoryScript, NamesInEveryLengthForm) {
    // One file record of 1 byte, stored, with every other field empty: the
    // fields before the name, the name, and after it four strings, two
    // bytes, the size (u64) and 129 bytes of fields the reader passes over.
    auto script = [](const Bytes& name) {
        Bytes b(13, 0);
        b[5] = 1;  // the record count, a u16 eight bytes before the class name
        for (char c : std::string("CSetupFileData")) b.push_back(static_cast<uint8_t>(c));
        b.insert(b.end(), {0, 0, 0, 0, 0, 0});
        b.insert(b.end(), name.begin(), name.end());
        b.insert(b.end(), 6, 0);
        b.insert(b.end(), {1, 0, 0, 0, 0, 0, 0, 0});
        b.insert(b.end(), 129, 0);
        return b;
    };
    struct Case {
        Bytes name;
        int rc;
        const char* want;  // null: no record
    };
    const Case cases[] = {
        {{3, 'a', 'b', 'c'}, ARCERR_OK, "abc"},
        {{0xFF, 2, 0, 'h', 'i'}, ARCERR_OK, "hi"},
        {{0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 'z'}, ARCERR_OK, "z"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F},
         ARCERR_UNEXPECTED_EOF, nullptr},
    };
    for (const Case& c : cases) {
        DirectHost host;
        sfact_state_t st{};
        st.ctx = host.ctx();
        st.file_size = 1000;
        const Bytes b = script(c.name);
        EXPECT_EQ(sfact_read_script(&st, b.data(), b.size(), 0), c.rc) << c.want;
        ASSERT_EQ(st.count, c.want ? 1u : 0u) << c.want;
        if (c.want) EXPECT_STREQ(st.items[0].name, c.want);
        host_free(st.items, host.ctx());
    }
}

// The fuzz seeds of the scripts family: whole installers around the
// overlays make.sh wrote, read as the ones built now are.
TEST_F(SetupFactory, FuzzSeedsReadAsBuilt) {
    for (const char* overlay : {"full", "pin", "noscript"}) {
        SCOPED_TRACE(overlay);
        const Bytes built = installer(std::string(overlay) + ".bin");
        const Bytes seed = fuzz_seed("scripts", std::string("setupfactory-") + overlay + ".exe", built);
        EXPECT_EQ(detect_bytes(seed), int(ARCTYPE_SETUP_FACTORY));
        arc_handle_t* a = open_bytes(seed);
        arc_handle_t* b = open_bytes(built);
        ASSERT_TRUE(a && b);
        auto got = extract_all(a), want = extract_all(b);
        ASSERT_FALSE(got.empty());
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_TRUE(got[i].member.name == want[i].member.name && got[i].rc == want[i].rc &&
                        got[i].bytes == want[i].bytes)
                << i;
    }
}

TEST_F(SetupFactory, CommandLineReachesTheFormat) {
    if (cli_path().empty()) GTEST_SKIP() << "ulm-cli not built";
    const std::string dir = temp_dir();
    write_file(dir + "/setup.exe", installer("full.bin"));
    RunResult l = run_cli({"list", dir + "/setup.exe"});
    EXPECT_NE(l.out.find("readme.txt"), std::string::npos) << l.out;
    run_cli({"extract", dir + "/setup.exe", dir + "/out"});
    EXPECT_EQ(read_file(dir + "/out/data.bin"), fixture_bytes("setupfactory/expected/data.bin"));
}

}  // namespace
}  // namespace ulmtest
