// Installers written by a small builder from the record layouts: the loader
// table at 0x30, the version string, two header blocks of stored sub-blocks,
// and zlib file data; then listed and extracted through the module.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "abi.h"
#include "installers/inno/inno_layouts.h"
#include "support/module_env.h"

namespace ulmtest {
namespace {

using Bytes = std::vector<uint8_t>;

void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void set32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
void set64(Bytes& b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
void put_string(Bytes& b, const Bytes& s) {
    put32(b, uint32_t(s.size()));
    b.insert(b.end(), s.begin(), s.end());
}
Bytes utf16(const std::string& s) {
    Bytes out;
    for (char c : s) out.push_back(uint8_t(c)), out.push_back(0);
    return out;
}
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A header block of the 9-byte form holding `data` stored in sub-blocks.
Bytes stored_block(const Bytes& data) {
    Bytes body;
    for (size_t at = 0; at < data.size() || at == 0; at += 4096) {
        put32(body, 0);
        size_t n = std::min<size_t>(4096, data.size() - at);
        body.insert(body.end(), data.begin() + long(at), data.begin() + long(at + n));
        if (data.empty()) break;
    }
    Bytes out;
    put32(out, 0);
    put32(out, uint32_t(body.size()));
    out.push_back(0);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes zlib_of(const Bytes& in) {
    uLongf n = compressBound(uLong(in.size()));
    Bytes out(n);
    EXPECT_EQ(compress(out.data(), &n, in.data(), uLong(in.size())), Z_OK);
    out.resize(n);
    return out;
}

struct File {
    std::string name;
    Bytes data;
};

struct Builder {
    uint32_t version = 111;  // 5.5.7 (u)
    std::string version_text = "Inno Setup Setup Data (5.5.7) (u)";
    std::vector<File> files;
    Bytes compiled_code = text("CODE");
    uint32_t file_count_override = 0xFFFFFFFF;
    bool corrupt_chunk = false;

    Bytes build() const {
        uint32_t s, a;
        uint64_t fx;
        EXPECT_EQ(inno_layout_k0(version, &s, &a, &fx), 0);
        // Setup header: strings empty, 8-bit string 3 the compiled code.
        Bytes b1;
        for (uint32_t i = 0; i < s; ++i) put32(b1, 0);
        for (uint32_t i = 0; i < a; ++i) put_string(b1, i == 3 ? compiled_code : Bytes{});
        Bytes fixed(fx, 0);
        set32(fixed, 28, file_count_override != 0xFFFFFFFF ? file_count_override : uint32_t(files.size()));
        set32(fixed, 32, uint32_t(files.size()));
        fixed[138] = 1;  // zlib
        b1.insert(b1.end(), fixed.begin(), fixed.end());
        // File entries.
        EXPECT_EQ(inno_layout_k8(version, &s, &a, &fx), 0);
        for (size_t i = 0; i < files.size(); ++i) {
            for (uint32_t k = 0; k < s + a; ++k) put_string(b1, k == 1 ? utf16(files[i].name) : Bytes{});
            Bytes f(fx, 0);
            set32(f, 20, uint32_t(i));
            b1.insert(b1.end(), f.begin(), f.end());
        }
        // Two empty blob lists, then the zlib blob of 5 bytes.
        put32(b1, 0);
        put32(b1, 0);
        put32(b1, 5);
        Bytes blob = text("BLOB!");
        b1.insert(b1.end(), blob.begin(), blob.end());
        // Data locations: one solid zlib chunk holding every file.
        Bytes all;
        for (const File& f : files) all.insert(all.end(), f.data.begin(), f.data.end());
        Bytes chunk = zlib_of(all);
        if (corrupt_chunk) chunk[0] ^= 0xFF;  // a zlib header no decoder takes
        EXPECT_EQ(inno_layout_k9(version, &s, &a, &fx), 0);
        Bytes b2;
        uint64_t at = 0;
        for (const File& f : files) {
            Bytes d(fx, 0);
            set32(d, 8, 0);
            set64(d, 12, at);
            set64(d, 20, f.data.size());
            set64(d, 28, chunk.size());
            d[72] = 0x80;  // compressed
            at += f.data.size();
            b2.insert(b2.end(), d.begin(), d.end());
        }
        Bytes program = text("PROGRAM BYTES");
        Bytes out(0x80, 0);
        std::memcpy(out.data() + 0x30, "Inno", 4);
        set32(out, 0x34, 0x40);
        set32(out, 0x38, ~0x40u);
        const uint8_t sig[12] = {'r', 'D', 'l', 'P', 't', 'S', '0', '7', 0x87, 0x65, 0x56, 0x78};
        std::memcpy(out.data() + 0x40, sig, 12);
        Bytes prog_block = stored_block(program);
        set32(out, 0x40 + 16, uint32_t(out.size()));
        set32(out, 0x40 + 20, uint32_t(program.size()));
        out.insert(out.end(), prog_block.begin(), prog_block.end());
        set32(out, 0x40 + 28, uint32_t(out.size()));
        Bytes vs(64, 0);
        std::memcpy(vs.data(), version_text.data(), version_text.size());
        out.insert(out.end(), vs.begin(), vs.end());
        Bytes h1 = stored_block(b1), h2 = stored_block(b2);
        out.insert(out.end(), h1.begin(), h1.end());
        out.insert(out.end(), h2.begin(), h2.end());
        set32(out, 0x40 + 32, uint32_t(out.size()));
        out.insert(out.end(), {'z', 'l', 'b', 0x1A});
        out.insert(out.end(), chunk.begin(), chunk.end());
        return out;
    }
};

Bytes sample(size_t n, uint32_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t((i * seed + i / 7) % 253);
    return b;
}

class InnoInstaller : public ModuleTest {};

TEST_F(InnoInstaller, ListsAndExtractsFilesBlobProgramAndCode) {
    Builder bld;
    bld.files = {{"a.txt", sample(5000, 3)}, {"b.bin", sample(70000, 11)}};
    arc_handle_t* h = open_bytes(bld.build(), ARCTYPE_INNO);
    ASSERT_NE(h, nullptr);
    int end = -1;
    auto got = extract_all(h, &end);
    EXPECT_EQ(end, 0);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].member.name, "a.txt");
    EXPECT_EQ(got[0].rc, 0);
    EXPECT_EQ(got[0].bytes, bld.files[0].data);
    EXPECT_EQ(got[1].member.name, "b.bin");
    EXPECT_EQ(got[1].rc, 0);
    EXPECT_EQ(got[1].bytes, bld.files[1].data);
    EXPECT_EQ(got[1].member.flags & ARCFLAG_CACHE, uint32_t(ARCFLAG_CACHE));
    EXPECT_EQ(got[2].bytes, text("BLOB!"));  // the blob of the first header block
    EXPECT_EQ(got[3].bytes, text("PROGRAM BYTES"));
    EXPECT_EQ(got[4].member.name, "{embedded}\\CompiledCode.bin");
    EXPECT_EQ(got[4].bytes, text("CODE"));
    EXPECT_EQ(got[4].member.kind, uint32_t(ARCKIND_SCRIPT));
}

TEST_F(InnoInstaller, VersionsOutsideTheTable) {
    Builder bld;
    bld.files = {{"a.txt", sample(10, 3)}};
    bld.version_text = "Inno Setup Setup Data (6.9.0)";
    arc_handle_t* h = open_bytes(bld.build(), ARCTYPE_INNO);
    ASSERT_NE(h, nullptr);
    int end = -1;
    EXPECT_TRUE(list(h, &end).empty());
    EXPECT_EQ(end, 0);
    bld.version_text = "Inno Setup Setup Data (6.4.0)";
    h = open_bytes(bld.build(), ARCTYPE_INNO);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(list(h, &end).empty());
    EXPECT_EQ(end, ARCERR_UNSUPPORTED_VERSION);
}

TEST_F(InnoInstaller, HostileInputs) {
    Builder bld;
    bld.files = {{"a.txt", sample(100, 3)}};
    // A file-entry count far above the records present: the block runs out,
    // and an open that ends short counts as an empty installer.
    bld.file_count_override = 0x7FFFFFFF;
    arc_handle_t* h = open_bytes(bld.build(), ARCTYPE_INNO);
    ASSERT_NE(h, nullptr);
    int end = -1;
    EXPECT_TRUE(list(h, &end).empty());
    EXPECT_EQ(end, 0);
    // Spanned volume.
    Bytes vol = text("idska32\x1A");
    vol.resize(200, 0);
    h = open_bytes(vol, ARCTYPE_INNO);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(list(h, &end).empty());
    EXPECT_EQ(end, ARCERR_MULTI_VOLUME);
    // Bad complement at 0x34/0x38.
    Bytes bad = Builder{}.build();
    bad[0x38] ^= 1;
    h = open_bytes(bad, ARCTYPE_INNO);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(list(h, &end).empty());
    EXPECT_EQ(end, ARCERR_BAD_FORMAT);
    // Too short to hold a table: an empty installer.
    h = open_bytes(Bytes(20, 0), ARCTYPE_INNO);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(list(h, &end).empty());
    EXPECT_EQ(end, 0);
    // Every truncation ends with a code, never a crash.
    Bytes whole = bld.build();
    bld.file_count_override = 0xFFFFFFFF;
    whole = bld.build();
    for (size_t cut = 0; cut < whole.size(); cut += 37) {
        h = open_bytes(Bytes(whole.begin(), whole.begin() + long(cut)), ARCTYPE_INNO);
        if (!h) continue;
        (void)extract_all(h, &end);
        close(h);
    }
}

TEST_F(InnoInstaller, DamagedSolidChunkBreaksTheRun) {
    Builder bld;
    bld.files = {{"a.txt", sample(40000, 3)}, {"b.bin", sample(4000, 11)}};
    bld.corrupt_chunk = true;
    arc_handle_t* h = open_bytes(bld.build(), ARCTYPE_INNO);
    ASSERT_NE(h, nullptr);
    auto got = extract_all(h);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0].rc, ARCERR_BAD_DATA);
    // The next member of the run is refused without decoding.
    EXPECT_EQ(got[1].rc, ARCERR_BAD_DATA);
}

}  // namespace
}  // namespace ulmtest
