// Damaged copies of the MIME fixtures, as a scanner is told of them.
//
// A message holds no checksum and no lengths: a changed byte in a body, or a
// cut inside the last part, gives other bytes that no reader can tell from
// the sender's. What can be told is a header or a structure that does not
// read: a copy that still detects as a message never lists as "0 members,
// 0". A message whose parts a damaged header swallowed whole ends with 27,
// one cut inside a part's header with 19.
#include <gtest/gtest.h>

#include <string>

#include "support/damage_judge.h"

namespace {

class MimeDamage : public ulmtest::DamageTest {};

TEST_F(MimeDamage, NoCopyListsNothingAsWhole) {
    // Flips dense over the headers; plain.eml, a message without structure,
    // is left out: cut after its header it is a valid message of no body.
    ulmtest::DamagePlan plan;
    plan.flips = 96;
    plan.cut_must_be_told = false;
    for (const char* f : {"nested.eml", "mpack.eml", "padded.eml", "encodings.eml"}) {
        const auto tally = judge_damage(std::string("mime/") + f, ARCTYPE_MIME, plan);
        EXPECT_GT(tally.tried, 0) << f;
        for (const std::string& line : tally.called_whole)
            EXPECT_EQ(line.find("0 members"), std::string::npos) << line;
    }
}

// The blank line that ends the part header of mpack.eml, changed: the header
// runs on through the base64 body to the closing delimiter, and no part is
// left. The same message cut inside the part header.
TEST_F(MimeDamage, SwallowedOrCutPartHeaderIsAnError) {
    const ulmtest::Bytes good = ulmtest::fixture_bytes("mime/mpack.eml");
    const std::string text(good.begin(), good.end());
    const size_t blank = text.find("==\n\n") + 3;
    ulmtest::Bytes swallowed = good;
    swallowed[blank] = '\v';
    const ulmtest::Bytes cut(good.begin(), good.begin() + static_cast<long>(text.find("Content-Transfer")));
    struct {
        const char* what;
        ulmtest::Bytes file;
        int status;
    } cases[] = {
        {"header runs into the body", swallowed, ARCERR_NO_FILES},
        {"cut inside the part header", cut, ARCERR_UNEXPECTED_EOF},
    };
    for (const auto& c : cases) {
        int err = 0;
        arc_handle_t* h = open_bytes(c.file, ARCTYPE_MIME, &err, "message.eml");
        ASSERT_NE(h, nullptr) << c.what;
        int end = -1;
        EXPECT_TRUE(list(h, &end).empty()) << c.what;
        EXPECT_EQ(end, c.status) << c.what;
        close(h);
    }
}

}  // namespace
