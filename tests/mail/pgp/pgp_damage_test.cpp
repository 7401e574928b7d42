// Damaged copies of the OpenPGP fixtures, as a scanner is told of them.
//
// What a message keeps to check itself: zlib's Adler-32 and bzip2's block
// and stream CRCs inside a compressed packet, the armour's CRC-24. Raw
// deflate, a literal packet stored as it is and the text of a clear-signed
// message keep none (the signature is not checked): a changed byte there
// gives other bytes that no reader can tell from the sender's.
#include <gtest/gtest.h>

#include <string>

#include "support/damage_judge.h"

namespace {

class PgpDamage : public ulmtest::DamageTest {};

TEST_F(PgpDamage, NoCopyIsCalledWhole) {
    struct {
        const char* file;
        bool checked;
    } cases[] = {
        {"zlib.gpg", true},       {"bzip2.gpg", true},      {"armoured.asc", true},  {"pgpy-zlib.gpg", true},
        {"pgpy-bzip2.gpg", true}, {"sq-bzip2.pgp", true},   {"long-zlib.gpg", true}, {"zip.gpg", false},
        {"clearsigned.asc", false},
    };
    for (const auto& c : cases) {
        ulmtest::DamagePlan plan;
        plan.bytes_unchecked = !c.checked;
        // One message, which ends where its bytes end: a cut one that lists
        // its member is told by the member, not by the count.
        plan.cut_must_be_told = false;
        expect_damage_told(std::string("pgp/") + c.file, ARCTYPE_PGP, plan);
    }
}

}  // namespace
