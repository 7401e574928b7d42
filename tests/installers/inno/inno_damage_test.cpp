// Installers the test builder writes, flipped and cut: no damaged copy may
// list as a whole installer or hand out a member's bytes as whole when they
// are not the original's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "abi.h"
#include "support/damage_judge.h"
#include "support/inno_builder.h"
#include "support/inno_loaders.h"
#include "support/shell.h"

namespace ulmtest {
namespace {

using namespace inno;

class InnoDamage : public DamageTest {};

TEST_F(InnoDamage, NoDamagedCopyIsCalledWhole) {
    struct Case {
        const char* name;
        uint32_t method;
        bool compress_headers;
    };
    // Compressed and stored header blocks and file data: a flip lands in a
    // decoder's input or in bytes kept as they are.
    const Case cases[] = {
        {"lzma.exe", kLzma, true},
        {"zlib-stored-headers.exe", kZlib, false},
        {"stored.exe", kStored, false},
    };
    DamagePlan plan;
    plan.flips = 64;
    for (const Case& c : cases) {
        Installer ins;
        ins.method = c.method;
        ins.compress_headers = c.compress_headers;
        ins.entries = {{"a.txt", sample(3000, 3)}, {"b.bin", sample(9000, 11)}};
        const DamageTally t = judge_damage_bytes(wrap_rc40(ins.parts()), ARCTYPE_INNO, c.name, plan);
        EXPECT_GT(t.told, 0) << c.name;
        expect_none_called_whole(t, c.name);
    }
}

// Setup refuses a file whose bytes do not match the checksum its data
// location keeps: such a file comes out as it decodes and answers 16, with
// each kind of checksum, and the next file of the solid run is judged by its
// own; 6.4 on keep a digest this reader does not check.
TEST_F(InnoDamage, AFileThatFailsItsChecksumIsTold) {
    struct Case {
        uint32_t index;
        const char* kind;
        int rc;
    } cases[] = {
        {12, "Adler-32", ARCERR_FILE_CRC}, {13, "Adler-32 behind 64-bit sizes", ARCERR_FILE_CRC},
        {25, "CRC-32", ARCERR_FILE_CRC},   {50, "MD5", ARCERR_FILE_CRC},
        {111, "SHA-1", ARCERR_FILE_CRC},   {118, "not checked", ARCERR_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + " " + c.kind);
        Installer ins;
        ins.index = c.index;
        ins.entries = {{"a.txt", sample(3000, 3)}, {"b.bin", sample(9000, 11)}};
        ins.wrong_checksums = true;
        arc_handle_t* h = open_bytes(ins.build(), ARCTYPE_INNO);
        ASSERT_NE(h, nullptr);
        const auto got = extract_all(h);
        ASSERT_GE(got.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(got[i].rc, c.rc) << got[i].member.name;
            EXPECT_EQ(got[i].bytes, ins.entries[i].data) << got[i].member.name;
        }
        close(h);
    }
}

// A chunk whose signature ("zlb" and 0x1A) is damaged: Setup and
// innoextract -t refuse it, and every member of it answers 13, nothing
// decoded from it.
TEST_F(InnoDamage, AChunkWithoutItsSignatureIsTold) {
    Installer ins;
    ins.entries = {{"a.txt", sample(3000, 3)}, {"b.bin", sample(9000, 11)}};
    const Bytes good = ins.build();
    // The file data, one solid chunk, closes the installer.
    const size_t chunk = good.size() - ins.parts().file_data.size();
    ASSERT_EQ(good[chunk], 'z');
    const bool peer = ulmtest::run_tool("innoextract --version >/dev/null 2>&1");
    struct Case {
        const char* what;
        size_t at;
        uint8_t value;
    } cases[] = {
        {"first byte", 0, 'Z'}, {"second byte", 1, 'k'}, {"third byte", 2, 'c'},
        {"fourth byte", 3, 0x1B}, {"fourth byte '&'", 3, '&'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes copy = good;
        copy[chunk + c.at] = c.value;
        arc_handle_t* h = open_bytes(copy, ARCTYPE_INNO);
        ASSERT_NE(h, nullptr);
        const auto got = extract_all(h);
        ASSERT_GE(got.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(got[i].rc, ARCERR_BAD_FORMAT) << got[i].member.name;
            EXPECT_TRUE(got[i].bytes.empty()) << got[i].member.name;
        }
        close(h);
        if (!peer) continue;
        const std::string path = temp_dir() + "/setup.exe";
        write_file(path, copy);
        EXPECT_NE(run_program({"innoextract", "-t", "-q", path}).status, 0);
    }
}

}  // namespace
}  // namespace ulmtest
