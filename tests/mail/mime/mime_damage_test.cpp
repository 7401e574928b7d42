// Damaged copies of the MIME fixtures, as a scanner is told of them.
//
// A message holds no lengths, and a checksum only where a part carries
// Content-MD5 (mpack writes it): a changed byte in any other body, or a cut
// inside the last part, gives other bytes that no reader can tell from the
// sender's. What can be told there is a header or a structure that does not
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

// mpack's part carries the MD5 of its bytes: no damaged copy of its body
// (or of the digest) extracts as whole.
TEST_F(MimeDamage, ContentMd5TellsEveryChangedByte) {
    ulmtest::DamagePlan plan;
    plan.flips = 96;
    plan.cut_must_be_told = false;
    expect_damage_told("mime/mpack.eml", ARCTYPE_MIME, plan);
}

// One byte of mpack.eml's base64 body, changed by make.sh: the part decodes
// to 5,000 bytes whose MD5 is not the one its header gives (munpack says the
// file was corrupted in transit). The digest is compared where the bytes
// are a part's whole body: a text whose header names a digest but whose
// transfer encoding is not base64 is left unchecked.
TEST_F(MimeDamage, ContentMd5IsCompared) {
    const std::string other_text =
        "From: a@example.org\nSubject: s\nMIME-Version: 1.0\nContent-Type: text/plain\n"
        "Content-MD5: AAAAAAAAAAAAAAAAAAAAAA==\n\nplain text\n";
    struct {
        const char* what;
        ulmtest::Bytes file;
        int rc;
        size_t size;
    } cases[] = {
        {"mpack.eml", ulmtest::fixture_bytes("mime/mpack.eml"), ARCERR_OK, 5000},
        {"mpack-md5.eml", ulmtest::fixture_bytes("mime/mpack-md5.eml"), ARCERR_BAD_DATA, 5000},
        {"a text part", ulmtest::bytes_of(other_text), ARCERR_OK, 11},
    };
    for (const auto& c : cases) {
        int err = 0;
        arc_handle_t* h = open_bytes(c.file, ARCTYPE_MIME, &err, "message.eml");
        ASSERT_NE(h, nullptr) << c.what;
        auto all = extract_all(h);
        ASSERT_EQ(all.size(), 1u) << c.what;
        EXPECT_EQ(all[0].rc, c.rc) << c.what;
        EXPECT_EQ(all[0].bytes.size(), c.size) << c.what;
        close(h);
    }
}

}  // namespace
