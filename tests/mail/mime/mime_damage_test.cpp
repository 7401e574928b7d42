// Damaged copies of the MIME fixtures, as a scanner is told of them.
//
// A message holds no lengths, and a checksum only where a part carries
// Content-MD5 (mpack writes it): a changed byte in any other body, or a cut
// inside the last part, gives other bytes that no reader can tell from the
// sender's. What can be told there is a header or a structure that does not
// read: a copy that still detects as a message never lists as "0 members,
// 0". A message cut inside a part's header ends with 19.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/bytes.h"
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

// The blank line that ends the part header of mpack.eml, changed: the line
// is no header field, so the header ends there and the body starts with it,
// as Python's email reads it; the base64 behind it decodes to the bytes its
// Content-MD5 digests. The same message cut inside the part header lists
// nothing and tells the cut.
TEST_F(MimeDamage, ChangedOrCutPartHeader) {
    const ulmtest::Bytes good = ulmtest::fixture_bytes("mime/mpack.eml");
    const std::string text(good.begin(), good.end());
    const size_t blank = text.find("==\n\n") + 3;
    ulmtest::Bytes changed = good;
    changed[blank] = '\v';
    const ulmtest::Bytes cut(good.begin(), good.begin() + static_cast<long>(text.find("Content-Transfer")));
    struct {
        const char* what;
        ulmtest::Bytes file;
        size_t members;
        int status;
    } cases[] = {
        {"blank line changed", changed, 1, ARCERR_OK},
        {"cut inside the part header", cut, 0, ARCERR_UNEXPECTED_EOF},
    };
    for (const auto& c : cases) {
        int err = 0;
        arc_handle_t* h = open_bytes(c.file, ARCTYPE_MIME, &err, "message.eml");
        ASSERT_NE(h, nullptr) << c.what;
        int end = -1;
        auto all = extract_all(h, &end);
        ASSERT_EQ(all.size(), c.members) << c.what;
        EXPECT_EQ(end, c.status) << c.what;
        if (c.members) {
            EXPECT_EQ(all[0].rc, ARCERR_OK) << c.what;
            EXPECT_TRUE(all[0].bytes == ulmtest::fixture_bytes("mime/binary.dat")) << c.what;
        }
        close(h);
    }
}

// mpack's part carries the MD5 of its bytes: no damaged copy of its body
// (or of the digest) extracts as whole. A change in the message's own header
// leaves a message of one text part (its Content-Type field renamed or no
// field at all): its body then holds the part, as Python's email reads it,
// and the peer says so.
TEST_F(MimeDamage, ContentMd5TellsEveryChangedByte) {
    ulmtest::DamagePlan plan;
    plan.flips = 96;
    plan.cut_must_be_told = false;
    plan.peer = "python3 -c 'import email, sys; m = email.message_from_bytes(open(sys.argv[1], \"rb\").read()); "
                "sys.exit(0 if not m.is_multipart() else 1)'";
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

// A part's header fields are a set: Content-MD5 is compared wherever it
// stands among them. mime-construct writes it first; each of the 24 orders
// of md5-first.eml's four part fields gives the attachment whole (munpack
// agrees), and with one symbol of its body changed, 11 after its bytes
// (munpack: "corrupted in transit").
TEST_F(MimeDamage, ContentMd5InEveryPlaceAmongThePartFields) {
    const ulmtest::Bytes good = ulmtest::fixture_bytes("mime/md5-first.eml");
    const std::string text(good.begin(), good.end());
    const size_t first = text.find("Content-MD5:");
    ASSERT_NE(first, std::string::npos);
    const size_t blank = text.find("\n\n", first);
    std::vector<std::string> fields;
    for (size_t at = first; at <= blank;) {
        const size_t nl = text.find('\n', at);
        fields.push_back(text.substr(at, nl + 1 - at));
        at = nl + 1;
    }
    ASSERT_EQ(fields.size(), 4u);
    std::vector<size_t> order = {0, 1, 2, 3};
    int orders = 0;
    do {
        std::string reordered = text.substr(0, first);
        std::string where;
        for (size_t k : order) {
            reordered += fields[k];
            where += std::to_string(k);
        }
        reordered += text.substr(blank + 1);
        std::string changed = reordered;
        const size_t body = changed.find("\n\n", first) + 2 + 40;
        changed[body] = changed[body] == 'B' ? 'C' : 'B';
        for (const bool damaged : {false, true}) {
            int err = 0;
            arc_handle_t* h = open_bytes(ulmtest::bytes_of(damaged ? changed : reordered), ARCTYPE_MIME, &err, "m.eml");
            ASSERT_NE(h, nullptr) << where;
            auto all = extract_all(h);
            close(h);
            ASSERT_EQ(all.size(), 2u) << where;
            EXPECT_EQ(all[1].member.name, "blob.bin") << where;
            EXPECT_EQ(all[1].bytes.size(), 700u) << where;
            EXPECT_EQ(all[1].rc, damaged ? ARCERR_BAD_DATA : ARCERR_OK) << "fields in order " << where;
        }
        ++orders;
    } while (std::next_permutation(order.begin(), order.end()));
    EXPECT_EQ(orders, 24);
}

}  // namespace
