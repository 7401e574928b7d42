// The RAR 2.9 and 5.0 decoders on real archives: the RAR files of
// libarchive's test suite (fetched into the cache at set-up; PPMd blocks,
// filters, large dictionaries, solid runs, and fuzzed damage), compared with
// the CRC-32 each archive stores and, where unar or bsdtar is installed and
// extracts a member, with the peer's bytes.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "abi.h"
#include "support/module_env.h"
#include "support/shell.h"
#include "util/crc.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t crc_of(const Bytes& b) { return ~crc32_update(0xFFFFFFFF, b.data(), b.size()); }

std::vector<std::string> rar_files(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".rar") == 0) out.push_back(n);
        }
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The archives that are whole and single-volume: every member decodes to its CRC.
const std::set<std::string> kWhole = {
    "test_read_format_rar.rar",
    "test_read_format_rar_binary_data.rar",
    "test_read_format_rar_compress_best.rar",
    "test_read_format_rar_compress_normal.rar",
    "test_read_format_rar_filter.rar",
    "test_read_format_rar_multi_lzss_blocks.rar",
    "test_read_format_rar_noeof.rar",
    "test_read_format_rar_subblock.rar",
    "test_read_format_rar_unicode.rar",
    "test_read_format_rar_windows.rar",
    "test_read_format_rar5_arm.rar",
    "test_read_format_rar5_blake2.rar",
    "test_read_format_rar5_compressed.rar",
    "test_read_format_rar5_extra_field_version.rar",
    "test_read_format_rar5_fileattr.rar",
    "test_read_format_rar5_hardlink.rar",
    "test_read_format_rar5_multiple_files.rar",
    "test_read_format_rar5_multiple_files_solid.rar",
    "test_read_format_rar5_owner.rar",
    "test_read_format_rar5_solid.rar",
    "test_read_format_rar5_stored.rar",
    "test_read_format_rar5_stored_manyfiles.rar",
    "test_read_format_rar5_symlink.rar",
    "test_read_format_rar5_win32.rar",
};

// Decoded in the bench, not here: 230 MiB of output (PPMd blocks that turn
// into LZ blocks inside one member).
const std::set<std::string> kLarge = {"test_read_format_rar_ppmd_lzss_conversion.rar"};

// What the peers are compared on: LZ, PPMd, filters, solid runs of both formats.
const char* const kPeerSamples[] = {
    "test_read_format_rar_binary_data.rar",    "test_read_format_rar_compress_best.rar",
    "test_read_format_rar_filter.rar",         "test_read_format_rar_multi_lzss_blocks.rar",
    "test_read_format_rar5_arm.rar",           "test_read_format_rar5_compressed.rar",
    "test_read_format_rar5_multiple_files_solid.rar", "test_read_format_rar5_win32.rar",
};

class RarDecoderSamples : public ulmtest::ModuleTest {
protected:
    std::string dir_;
    void SetUp() override {
        ModuleTest::SetUp();
        dir_ = ulmtest::cached("libarchive-tests");
        if (dir_.empty()) GTEST_SKIP() << "libarchive's RAR test files (libarchive-tests) are not in the cache";
    }
};

// Every member of a whole archive comes out with its CRC; the damaged and
// hostile ones end with a code, without a crash, a hang or memory left.
TEST_F(RarDecoderSamples, EveryArchiveDecodesOrFailsCleanly) {
    int whole = 0;
    for (const std::string& name : rar_files(dir_)) {
        SCOPED_TRACE(name);
        if (kLarge.count(name)) continue;
        int err = 0;
        arc_handle_t* h = open_path(dir_ + "/" + name, 0, &err);
        const bool must = kWhole.count(name) > 0;
        whole += must;
        if (must) EXPECT_NE(h, nullptr) << err;
        if (!h) continue;
        auto all = extract_all(h);
        if (must) ASSERT_FALSE(all.empty());
        for (const auto& x : all) {
            if (x.member.kind != ARCKIND_FILE) continue;
            SCOPED_TRACE(x.member.name);
            if (must) {
                EXPECT_EQ(x.rc, 0);
                EXPECT_EQ(x.bytes.size(), x.member.size);
            }
            // A format 5.0 member with a BLAKE2 hash lists CRC 0.
            if (x.rc == 0 && x.member.crc != 0) EXPECT_EQ(crc_of(x.bytes), x.member.crc);
        }
        close(h);
    }
    EXPECT_EQ(whole, static_cast<int>(kWhole.size()));
}

// A solid run extracted from the last member back to the first: each
// extraction decodes the run up to its member again.
TEST_F(RarDecoderSamples, SolidRunsInAnyOrder) {
    for (const char* name : {"test_read_format_rar5_multiple_files_solid.rar", "test_read_format_rar5_solid.rar",
                             "test_read_format_rar_compress_best.rar"}) {
        SCOPED_TRACE(name);
        arc_handle_t* h = open_path(dir_ + "/" + name);
        ASSERT_NE(h, nullptr);
        auto members = list(h);
        ASSERT_GT(members.size(), 1u);
        for (size_t i = members.size(); i-- > 0;) {
            if (members[i].kind != ARCKIND_FILE) continue;
            Bytes out;
            ASSERT_EQ(extract(h, i, &out), 0) << members[i].name;
            EXPECT_EQ(crc_of(out), members[i].crc) << members[i].name;
        }
        close(h);
    }
}

// What a peer tool extracts from an archive: relative path -> bytes.
std::map<std::string, Bytes> peer_extract(const std::string& command, const std::string& archive) {
    std::map<std::string, Bytes> out;
    std::string dir = ulmtest::temp_dir();
    std::string cmd = command;
    for (size_t at; (at = cmd.find("%A")) != std::string::npos;) cmd.replace(at, 2, "'" + archive + "'");
    for (size_t at; (at = cmd.find("%D")) != std::string::npos;) cmd.replace(at, 2, "'" + dir + "'");
    ulmtest::run_tool(cmd + " >/dev/null 2>&1");
    Bytes listing = ulmtest::tool_output("cd '" + dir + "' && find . -type f");
    std::string text(listing.begin(), listing.end());
    for (size_t from = 0; from < text.size();) {
        size_t nl = text.find('\n', from);
        std::string rel = text.substr(from + 2, (nl == std::string::npos ? text.size() : nl) - from - 2);
        from = nl == std::string::npos ? text.size() : nl + 1;
        if (!rel.empty()) out[rel] = ulmtest::read_file(dir + "/" + rel);
    }
    return out;
}

TEST_F(RarDecoderSamples, MatchBsdtarAndUnar) {
    struct Peer {
        const char* probe;
        const char* command;
    } peers[] = {
        {"command -v bsdtar", "cd %D && bsdtar -xf %A"},
        {"command -v unar", "unar -q -f -D -o %D %A"},
    };
    int compared = 0;
    for (const Peer& p : peers) {
        if (!ulmtest::run_tool(std::string(p.probe) + " >/dev/null 2>&1")) continue;
        for (const std::string name : kPeerSamples) {
            SCOPED_TRACE(std::string(p.probe) + " " + name);
            std::string archive = dir_ + "/" + name;
            auto theirs = peer_extract(p.command, archive);
            arc_handle_t* h = open_path(archive);
            ASSERT_NE(h, nullptr);
            for (const auto& x : extract_all(h)) {
                if (x.member.kind != ARCKIND_FILE || x.rc != 0) continue;
                std::string rel = x.member.name;
                std::replace(rel.begin(), rel.end(), '\\', '/');
                auto it = theirs.find(rel);
                // A peer that fails on a member leaves it out or short; the
                // stored CRC decides those (see above).
                if (it == theirs.end() || crc_of(it->second) != x.member.crc) continue;
                EXPECT_EQ(x.bytes, it->second) << rel;
                ++compared;
            }
            close(h);
        }
    }
    if (!compared) GTEST_SKIP() << "neither bsdtar nor unar is installed";
}

TEST_F(RarDecoderSamples, CommandLineExtractsRar29AndRar50) {
    std::string cli = ulmtest::cli_path();
    if (cli.empty()) GTEST_SKIP() << "ulm-cli is not built";
    for (const char* name : {"test_read_format_rar_compress_best.rar", "test_read_format_rar5_arm.rar"}) {
        SCOPED_TRACE(name);
        std::string archive = dir_ + "/" + name;
        std::string out = ulmtest::temp_dir();
        ASSERT_TRUE(ulmtest::run_tool(cli + " extract '" + archive + "' '" + out + "' >/dev/null"));
        arc_handle_t* h = open_path(archive);
        ASSERT_NE(h, nullptr);
        for (const auto& m : list(h)) {
            if (m.kind != ARCKIND_FILE) continue;
            std::string rel = m.name;
            std::replace(rel.begin(), rel.end(), '\\', '/');
            EXPECT_EQ(crc_of(ulmtest::read_file(out + "/" + rel)), m.crc) << rel;
        }
        close(h);
    }
}

}  // namespace
