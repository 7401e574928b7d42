#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "abi.h"
#include "support/module_env.h"
#include "support/shell.h"

namespace ulmtest {
namespace {

using Bytes = std::vector<uint8_t>;

void put_be32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}
uint32_t be32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// Where the 88-byte cookie's table lies in the fixture.
struct Layout {
    size_t cookie, package_start, table;
    uint32_t table_len;
};
Layout layout_of(const Bytes& f) {
    Layout l{};
    l.cookie = f.size() - 88;
    l.package_start = f.size() - be32(f, l.cookie + 8);
    l.table = l.package_start + be32(f, l.cookie + 12);
    l.table_len = be32(f, l.cookie + 16);
    return l;
}
// The file offset of the table entry named `name`.
size_t entry_at(const Bytes& f, const std::string& name) {
    Layout l = layout_of(f);
    for (size_t p = l.table; p < l.table + l.table_len; p += be32(f, p))
        if (std::memcmp(f.data() + p + 18, name.data(), name.size()) == 0) return p;
    ADD_FAILURE() << name;
    return 0;
}

class PyInstaller : public ModuleTest {};

TEST_F(PyInstaller, ListsTableAndPyzModules) {
    const Bytes file = fixture_bytes("pyinstaller/pkg88.exe");
    EXPECT_EQ(detect_bytes(file), int(ARCTYPE_PYTHON_INSTALLER));
    arc_handle_t* h = open_bytes(file);
    ASSERT_NE(h, nullptr);
    int end = -1;
    auto all = extract_all(h, &end);
    EXPECT_EQ(end, 0);
    struct Want {
        const char* name;
        int status, rc;
    };
    // plain.txt is stored without compression: its stored bytes are handed
    // out as they stand (it was once refused with 10, which hid content the
    // package holds plainly).
    const Want want[] = {
        {"main", 0, 0},  {"lib/data.bin", 0, 0}, {"mod_a.pyc", 0, 0},   {"pkg.mod_b.pyc", 0, 0},
        {"c.pyc", 0, 0}, {"abc.pyc", 0, 0},      {"big.txt", 0, 0},     {"plain.txt", 0, 0},
        {"odd", ARCERR_MALFORMED_HEADER, 0},
    };
    ASSERT_EQ(all.size(), std::size(want));
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(all[i].member.name, want[i].name);
        EXPECT_EQ(all[i].member.status, want[i].status);
        EXPECT_EQ(all[i].rc, want[i].rc);
        std::string expected = want[i].name;
        std::replace(expected.begin(), expected.end(), '/', '_');
        if (want[i].rc == 0) EXPECT_TRUE(all[i].bytes == fixture_bytes("pyinstaller/expected/" + expected));
        if (std::string(want[i].name).find(".pyc") != std::string::npos)
            EXPECT_EQ(all[i].member.size, all[i].member.packed);  // the stored length stands for both
    }
    // A second listing of the same handle starts over.
    EXPECT_EQ(list(h).size(), std::size(want));
}

TEST_F(PyInstaller, CookieFoundBehindOtherData) {
    const Bytes file = fixture_bytes("pyinstaller/pkg24.exe");
    EXPECT_EQ(detect_bytes(file), int(ARCTYPE_PYTHON_INSTALLER));
    arc_handle_t* h = open_bytes(file);
    ASSERT_NE(h, nullptr);
    auto all = extract_all(h);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].member.name, "main");
    EXPECT_EQ(all[0].bytes, (Bytes{'p', 'r', 'i', 'n', 't', '(', '"', 's', 'm', 'a', 'l', 'l', '"', ')', '\n'}));
}

TEST_F(PyInstaller, HostileCookiesAndTables) {
    const Bytes base = fixture_bytes("pyinstaller/pkg88.exe");
    const Layout l = layout_of(base);
    struct Case {
        const char* name;
        size_t at;
        uint32_t value;
        int end;
        size_t members;
    };
    const size_t main_entry = entry_at(base, "main"), data_entry = entry_at(base, "lib/data.bin");
    const size_t last_entry = entry_at(base, "odd");
    // An entry length that runs past the table's end by `over` bytes.
    auto past_end = [&](size_t entry, uint32_t over) { return uint32_t(l.table + l.table_len - entry + over); };
    const Case cases[] = {
        {"package longer than the file", l.cookie + 8, 0xFFFFFF00u, ARCERR_BAD_HEADER, 0},
        {"table beyond the file", l.cookie + 12, 0x7FFFFFF0u, ARCERR_BAD_HEADER, 0},
        {"table length beyond the file", l.cookie + 16, 0x7FFFFFF0u, ARCERR_BAD_HEADER, 0},
        {"entry shorter than its head", data_entry, 4, ARCERR_BAD_HEADER, 1},
        {"entry length of zero", main_entry, 0, ARCERR_BAD_HEADER, 0},
        {"entry longer than the file", data_entry, 0x7FFFFFFFu, ARCERR_BAD_HEADER, 1},
        {"data offset beyond the file", data_entry + 4, 0x7FFFFFFFu, ARCERR_BAD_HEADER, 1},
        // The entries behind such an entry are not stepped over in silence:
        // the walk ends with the damage after the members before it.
        {"first entry past the table's end", main_entry, past_end(main_entry, 1), ARCERR_BAD_HEADER, 0},
        {"entry far past the table's end", data_entry, past_end(data_entry, 40), ARCERR_BAD_HEADER, 1},
        {"last entry past the table's end", last_entry, past_end(last_entry, 1), ARCERR_BAD_HEADER, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes f = base;
        put_be32(f, c.at, c.value);
        arc_handle_t* h = open_bytes(f, ARCTYPE_PYTHON_INSTALLER);
        ASSERT_NE(h, nullptr);
        int end = -1;
        auto members = list(h, &end);
        EXPECT_EQ(end, c.end);
        EXPECT_EQ(members.size(), c.members);
        close(h);
    }
    // An upper-case type code is listed with 100; 'd' and 'o' never are.
    {
        Bytes f = base;
        f[main_entry + 17] = 'S';
        arc_handle_t* h = open_bytes(f, ARCTYPE_PYTHON_INSTALLER);
        ASSERT_NE(h, nullptr);
        auto members = list(h);
        ASSERT_FALSE(members.empty());
        EXPECT_EQ(members[0].status, ARCERR_MALFORMED_HEADER);
        for (const auto& m : members) EXPECT_TRUE(m.name != "skipped" && m.name != "option") << m.name;
        close(h);
    }
    // A damaged PYZ table ends the listing without an error.
    {
        Bytes f = base;
        const size_t pyz = entry_at(base, "PYZ-00.pyz");
        const size_t pyz_data = l.package_start + be32(base, pyz + 4);
        const size_t toc = pyz_data + be32(base, pyz_data + 8);
        f[toc + 5] = 'x';  // the first tuple's type byte
        arc_handle_t* h = open_bytes(f, ARCTYPE_PYTHON_INSTALLER);
        ASSERT_NE(h, nullptr);
        int end = -1;
        EXPECT_EQ(list(h, &end).size(), 2u);
        EXPECT_EQ(end, 0);
        close(h);
    }
    // No cookie: nothing found.
    {
        Bytes f = base;
        f[l.cookie] = 'X';
        EXPECT_NE(detect_bytes(f), int(ARCTYPE_PYTHON_INSTALLER));
        arc_handle_t* h = open_bytes(f, ARCTYPE_PYTHON_INSTALLER);
        ASSERT_NE(h, nullptr);
        int end = -1;
        EXPECT_TRUE(list(h, &end).empty());
        EXPECT_EQ(end, ARCERR_UNSUPPORTED_VERSION);
        close(h);
    }
}

TEST_F(PyInstaller, DamagedAndLimitedMembers) {
    const Bytes base = fixture_bytes("pyinstaller/pkg88.exe");
    const Bytes big = fixture_bytes("pyinstaller/expected/big.txt");
    const size_t big_entry = entry_at(base, "big.txt");
    const Layout l = layout_of(base);
    const size_t big_data = l.package_start + be32(base, big_entry + 4);
    auto extract_big = [&](const Bytes& f, const arc_open_opts_t* opts, Bytes* out) {
        arc_handle_t* h = open_bytes(f, ARCTYPE_PYTHON_INSTALLER, nullptr, "input", opts);
        EXPECT_NE(h, nullptr);
        if (!h) return -1;
        int rc = extract(h, 6, out);
        close(h);
        return rc;
    };
    // The size limit stops at exactly the limit.
    {
        arc_open_opts_t opts{};
        opts.version = 1;
        opts.size_limit = 1000;
        Bytes out;
        EXPECT_EQ(extract_big(base, &opts, &out), ARCERR_SIZE_LIMIT);
        EXPECT_TRUE(out == Bytes(big.begin(), big.begin() + 1000));
    }
    // Damaged zlib data: what decoded, then bad data.
    {
        Bytes f = base;
        for (size_t k = 200; k < 260; ++k) f[big_data + k] ^= 0x5A;
        Bytes out;
        EXPECT_EQ(extract_big(f, nullptr, &out), ARCERR_BAD_DATA);
        EXPECT_LT(out.size(), big.size());
    }
    // A stored length reaching past the file: the bytes there, then short.
    {
        Bytes f = base;
        put_be32(f, big_entry + 8, uint32_t(f.size() - big_data + 1000));
        Bytes out;
        int rc = extract_big(f, nullptr, &out);
        EXPECT_TRUE(rc == ARCERR_UNEXPECTED_EOF || rc == ARCERR_BAD_DATA) << rc;
    }
}

// An entry stored without compression is its stored bytes. Its two lengths
// are equal as the writer sets them; a pair that differs is told after the
// bytes both cover, as an inflated entry is judged: stored bytes beyond the
// unpacked length are none of the member (11), fewer leave it short (19),
// and so does a file that ends inside them. The size limit cuts it exactly.
TEST_F(PyInstaller, StoredEntriesAreTheirBytes) {
    const Bytes base = fixture_bytes("pyinstaller/pkg88.exe");
    const Bytes plain = fixture_bytes("pyinstaller/expected/plain.txt");
    const Layout l = layout_of(base);
    const size_t entry = entry_at(base, "plain.txt");
    const size_t data = l.package_start + be32(base, entry + 4);
    const size_t to_end = base.size() - data;
    struct Case {
        const char* what;
        int64_t stored_change, unpacked_change;
        uint64_t size_limit;
        int rc;
        Bytes bytes;  // empty: the copy's bytes from the entry's data to the file's end
    } cases[] = {
        {"lengths equal", 0, 0, 0, 0, plain},
        {"one stored byte more", 1, 0, 0, ARCERR_BAD_DATA, plain},
        {"one stored byte fewer", -1, 0, 0, ARCERR_UNEXPECTED_EOF, Bytes(plain.begin(), plain.end() - 1)},
        {"unpacked length one more", 0, 1, 0, ARCERR_UNEXPECTED_EOF, plain},
        {"both past the file's end", int64_t(to_end + 100 - plain.size()), int64_t(to_end + 100 - plain.size()), 0,
         ARCERR_UNEXPECTED_EOF, {}},
        {"size limit inside", 0, 0, 5, ARCERR_SIZE_LIMIT, Bytes(plain.begin(), plain.begin() + 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes f = base;
        put_be32(f, entry + 8, uint32_t(int64_t(be32(f, entry + 8)) + c.stored_change));
        put_be32(f, entry + 12, uint32_t(int64_t(be32(f, entry + 12)) + c.unpacked_change));
        arc_open_opts_t opts{};
        opts.version = 1;
        opts.size_limit = c.size_limit;
        arc_handle_t* h = open_bytes(f, ARCTYPE_PYTHON_INSTALLER, nullptr, "input", &opts);
        ASSERT_NE(h, nullptr);
        const auto listed = list(h);
        ASSERT_GT(listed.size(), 7u);
        ASSERT_EQ(listed[7].name, "plain.txt");
        Bytes out;
        EXPECT_EQ(extract(h, 7, &out), c.rc);
        EXPECT_EQ(out, c.bytes.empty() ? Bytes(f.begin() + long(data), f.end()) : c.bytes);
        close(h);
    }
}

// A member's zlib stream damaged in the package: its Adler-32, its end cut
// off by a stored length too short, or bytes behind it. The stream's own
// check and its end are verified: each answers 11 after the bytes that
// decoded (none past the entry's unpacked length), as Python's zlib refuses
// the stream (a stream of fewer bytes than its entry's length: 19).
TEST_F(PyInstaller, DamagedZlibStreamsAreTold) {
    const Bytes base = fixture_bytes("pyinstaller/pkg88.exe");
    const Layout l = layout_of(base);
    const size_t pyz_entry = entry_at(base, "PYZ-00.pyz");
    const size_t pyz = l.package_start + be32(base, pyz_entry + 4);
    struct Case {
        const char* what;
        const char* entry;    // the table entry damaged, or null for the PYZ's last module
        uint64_t index;       // the member's place in the listing
        const char* expected;
        int flip_from_end;    // a byte of the stored stream, from its end (0: none)
        int stored_change;    // added to the entry's stored length
        int unpacked_change;  // added to the entry's unpacked length
        int rc;
        size_t kept;  // bytes written, of the expected ones (SIZE_MAX: all)
    } cases[] = {
        {"Adler-32 of a small entry", "main", 0, "main", 1, 0, 0, ARCERR_BAD_DATA, SIZE_MAX},
        {"Adler-32 of a large entry", "big.txt", 6, "big.txt", 2, 0, 0, ARCERR_BAD_DATA, SIZE_MAX},
        {"Adler-32 of a PYZ module", nullptr, 5, "abc.pyc", 1, 0, 0, ARCERR_BAD_DATA, SIZE_MAX},
        {"stored length short of the Adler-32", "lib/data.bin", 1, "lib_data.bin", 0, -4, 0, ARCERR_BAD_DATA, SIZE_MAX},
        {"stored length short of the last block", "big.txt", 6, "big.txt", 0, -20, 0, ARCERR_BAD_DATA, 0},
        {"a byte behind the stream", "main", 0, "main", 0, 1, 0, ARCERR_BAD_DATA, SIZE_MAX},
        {"a stream longer than its entry", "big.txt", 6, "big.txt", 0, 0, -1, ARCERR_BAD_DATA, SIZE_MAX - 1},
        {"a stream shorter than its entry", "big.txt", 6, "big.txt", 0, 0, 1, ARCERR_UNEXPECTED_EOF, SIZE_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes f = base;
        size_t data = 0, stored = 0;
        if (c.entry) {
            const size_t e = entry_at(f, c.entry);
            data = l.package_start + be32(f, e + 4);
            stored = be32(f, e + 8);
            put_be32(f, e + 8, uint32_t(int64_t(stored) + c.stored_change));
            put_be32(f, e + 12, uint32_t(int64_t(be32(f, e + 12)) + c.unpacked_change));
        } else {
            data = pyz;
            stored = be32(f, pyz + 8);  // the last module ends where the PYZ's table begins
        }
        if (c.flip_from_end) f[data + stored - size_t(c.flip_from_end)] ^= 0x01;
        arc_handle_t* h = open_bytes(f, ARCTYPE_PYTHON_INSTALLER);
        ASSERT_NE(h, nullptr);
        int end = -1;
        const auto listed = list(h, &end);
        ASSERT_GT(listed.size(), c.index);
        EXPECT_EQ(listed[c.index].name, std::string(c.expected) == "lib_data.bin" ? "lib/data.bin" : c.expected);
        Bytes out;
        EXPECT_EQ(extract(h, c.index, &out), c.rc);
        const Bytes want = fixture_bytes(std::string("pyinstaller/expected/") + c.expected);
        const size_t kept = c.kept == SIZE_MAX ? want.size() : c.kept == SIZE_MAX - 1 ? want.size() - 1 : c.kept;
        if (c.kept)
            EXPECT_TRUE(out == Bytes(want.begin(), want.begin() + long(kept)));
        else
            EXPECT_TRUE(out.size() < want.size() && std::equal(out.begin(), out.end(), want.begin()));
        close(h);
    }
}

TEST_F(PyInstaller, CommandLineReachesTheFormat) {
    if (cli_path().empty()) GTEST_SKIP() << "ulm-cli not built";
    const std::string dir = temp_dir();
    RunResult l = run_cli({"list", fixture("pyinstaller/pkg88.exe")});
    EXPECT_NE(l.out.find("pkg.mod_b.pyc"), std::string::npos) << l.out;
    RunResult x = run_cli({"extract", fixture("pyinstaller/pkg88.exe"), dir});
    EXPECT_EQ(read_file(dir + "/big.txt"), fixture_bytes("pyinstaller/expected/big.txt"));
}

}  // namespace
}  // namespace ulmtest
