// Real RAR archives (the cached samples; skipped when set-up has not linked
// them), flipped and cut: no damaged copy may list as a whole archive, list a
// member from a header that fails its CRC as whole, or hand out a member's
// bytes as whole when they are not the original's.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "abi.h"
#include "support/damage_judge.h"

namespace ulmtest {
namespace {

class RarDamage : public DamageTest {};

TEST_F(RarDamage, NoDamagedCopyIsCalledWhole) {
    const char* const samples[] = {
        "samples/rarfile/rar3-solid.rar",    "samples/rarfile/rar5-solid.rar", "samples/rarfile/seektest.rar",
        "samples/rarfile/rar3-subdirs.rar",  "samples/rarfile/rar5-crc.rar",   "samples/rarfile/rar2-unix-owner.rar",
        "samples/rarfile/rar5-solid-qo.rar", "samples/patool/t.rar",
        // Members that carry BLAKE2sp in place of a CRC-32; RAR 2.0 archive
        // and file comments inside their headers; larger RAR 3 and 5 files
        // with a recovery record.
        "samples/rarfile/rar5-blake.rar", "samples/rarfile/rar202-comment-nopsw.rar",
        "samples/rarfile/rar5-subdirs.rar", "samples/rarfile/unicode.rar",
        "samples/rar-test-files/build/testfile.rar3.rr.rar", "samples/rar-test-files/build/testfile.rar5.rr.rar",
    };
    // Every header is checked: a member listed under a damaged name, or one
    // that is missing, is damage called whole too.
    ulmtest::DamagePlan plan;
    plan.headers_checked = true;
    // What no reader can tell: the cut falls exactly behind the first
    // member's data, and archives of this format may end there without an
    // end block (rar2-unix-owner.rar does); lsar -t takes the copy as whole.
    const std::string at_block_boundary[] = {"t.rar cut to 70:", "unicode.rar cut to 91:"};
    int judged = 0;
    for (const char* rel : samples) {
        const std::string path = cached(rel);
        if (path.empty()) continue;
        ++judged;
        const std::string name = path.substr(path.find_last_of('/') + 1);
        DamageTally t = judge_damage_bytes(read_file(path), ARCTYPE_RAR, name, plan);
        std::erase_if(t.called_whole, [&](const std::string& w) {
            return std::any_of(std::begin(at_block_boundary), std::end(at_block_boundary),
                               [&](const std::string& b) { return w.rfind(b, 0) == 0; });
        });
        EXPECT_GT(t.told, 0) << name;
        expect_none_called_whole(t, name);
    }
    if (!judged) GTEST_SKIP() << "no RAR samples in the cache (set-up links them when ../shared/samples is there)";
}

}  // namespace
}  // namespace ulmtest
