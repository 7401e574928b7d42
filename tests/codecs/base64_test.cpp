/*
 * Feeds short texts to the streaming base64 decoder and compares bytes, status and the running
 * totals. The fixture owns one stream, and its helper makes a single decode call, so a test can
 * hand over a text whole, in parts or with little output room while the stream carries its state
 * between calls. Tests that need a clean state free the stream and create it again. After each
 * test the stream is freed and the host must report no live allocations.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/test_host.h"
#include "codecs/base64.h"

namespace {

class Base64Test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(host_ctx_init(&ctx_, host_.core(), host_.handle()), 0);
        ASSERT_EQ(b64_create(&s_, &ctx_), PumpStatus::Ok);
    }
    void TearDown() override {
        b64_free(s_, &ctx_);
        EXPECT_EQ(host_.live_allocations(), 0u);
    }

    // One b64_decode call over `in` with `cap` bytes of output room.
    PumpStatus feed(const std::string& in, std::string* out, uint64_t cap = 256) {
        uint8_t buf[256];
        s_->next_in = reinterpret_cast<const uint8_t*>(in.data());
        s_->avail_in = in.size();
        s_->next_out = buf;
        s_->avail_out = cap;
        PumpStatus rc = b64_decode(s_);
        out->append(reinterpret_cast<char*>(buf), cap - s_->avail_out);
        return rc;
    }

    ulmhost::TestHost host_;
    host_ctx_t ctx_{};
    b64_stream_t* s_ = nullptr;
};

TEST_F(Base64Test, GroupsPartialGroupsAndPadding) {
    struct Case {
        const char* in;
        const char* out;
        PumpStatus rc;
        uint64_t consumed;
    };
    // T and W carry the bits 010011 010110, enough for 'M' (01001101) with four bits left over.
    // The literal "\xC6" "Fu" is split because a hex escape would otherwise take the F as another
    // digit.
    const Case cases[] = {
        {"TWFu", "Man", PumpStatus::Ok, 4},
        {"TW", "M", PumpStatus::NeedsInput, 2},        // the byte comes as soon as it can
        {"TQ==", "M", PumpStatus::End, 4},          // ends at the second '='
        {"TQ==TWFu", "M", PumpStatus::End, 4},      // nothing after the end is read
        {"TWE=", "Ma", PumpStatus::End, 4},
        {"TWE=TWFu", "Ma", PumpStatus::End, 4},
        {"=TWFu", "Man", PumpStatus::Ok, 5},        // '=' before two symbols means nothing
        {"T=WFu", "Man", PumpStatus::Ok, 5},
        {"T W\r\nF\tu\n", "Man", PumpStatus::Ok, 9},  // anything outside the alphabet is skipped
        {"TW\xC6" "Fu", "Man", PumpStatus::Ok, 5},
        {"+/+/", "\xFB\xFF\xBF", PumpStatus::Ok, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        // A stream that has reached End or holds part of a group would affect the next case, so
        // each one starts fresh.
        b64_free(s_, &ctx_);
        ASSERT_EQ(b64_create(&s_, &ctx_), PumpStatus::Ok);
        std::string out;
        EXPECT_EQ(feed(c.in, &out), c.rc);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(s_->total_in, c.consumed);
        EXPECT_EQ(s_->total_out, out.size());
    }
}

TEST_F(Base64Test, AnySplitGivesTheSameBytes) {
    // Whole groups go four bytes at a time; these texts put line breaks,
    // stray bytes, padding and armour lines at every place of a group and
    // between runs of whole groups.
    struct Case {
        const char* text;
        uint32_t pad_line;
        const char* decoded;
        PumpStatus rc;
    };
    const Case cases[] = {
        {"VGhlIHF1aWNr\r\nIGJyb3duIGZv\r\neCBqdW1wcw==", 0, "The quick brown fox jumps", PumpStatus::End},
        {"VGhlIHF1aWNrIGJyb3du\nIGZveA", 0, "The quick brown fox", PumpStatus::NeedsInput},
        {"VGhl\xC6IHF1a\x01WNrIG=Jy b3duIGZv", 0, "The quick brown fo", PumpStatus::Ok},
        {"VGhlIHF1aWNrIGJyb3duIGZveCBq\n====\nVGhl", 1, "The quick brown fox j", PumpStatus::End},
        {"VGhlIHF1aWNrIGJyb3duIGZveCBq\n=VGhl", 0, "The quick brown fox jThe", PumpStatus::Ok},
        {"VGhlIHF1aWNrIGJy=b3du", 0, "The quick brown", PumpStatus::Ok},
        {"VGhlIHF1aWNrIG=Jyb3=du", 0, "The quick brown", PumpStatus::Ok},
        {"VGhlIHF1aWNrIGJy\nIG==TWFu", 0, "The quick br ", PumpStatus::End},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = c.text;
        // The pad-line option belongs to the stream, so it has to be set again after every create.
        auto fresh = [&] {
            b64_free(s_, &ctx_);
            ASSERT_EQ(b64_create(&s_, &ctx_), PumpStatus::Ok);
            ASSERT_EQ(b64_set_pad_line_end(s_, c.pad_line), PumpStatus::Ok);
        };
        fresh();
        std::string whole;
        ASSERT_EQ(feed(text, &whole), c.rc);
        EXPECT_EQ(whole, c.decoded);
        const uint64_t used = s_->total_in;
        // The cuts include both ends, so an empty call comes before or after the whole text. The
        // expected status must therefore follow from the stream's state, not from the input of the
        // last call.
        for (size_t cut = 0; cut <= text.size(); ++cut) {
            fresh();
            std::string out;
            PumpStatus rc = feed(text.substr(0, cut), &out);
            if (rc != PumpStatus::End) rc = feed(text.substr(cut), &out);
            EXPECT_EQ(rc, c.rc) << cut;
            EXPECT_EQ(out, whole) << cut;
            EXPECT_EQ(s_->total_in, used) << cut;
        }
        // Output room of every size, the input handed on where it stopped.
        for (uint64_t cap = 1; cap <= whole.size(); ++cap) {
            fresh();
            std::string out;
            size_t at = 0;
            PumpStatus rc = PumpStatus::Ok;
            for (int calls = 0; calls < 100 && at < text.size(); ++calls) {
                rc = feed(text.substr(at), &out, cap);
                // total_in counts from the creation of the stream, so it is also the offset in
                // `text` where the next call has to go on.
                at = s_->total_in;
                if (rc == PumpStatus::End) break;
            }
            EXPECT_EQ(rc, c.rc) << cap;
            EXPECT_EQ(out, whole) << cap;
            EXPECT_EQ(s_->total_in, used) << cap;
        }
        // One byte at a time.
        fresh();
        std::string out;
        PumpStatus rc = PumpStatus::Ok;
        for (char ch : text)
            if ((rc = feed(std::string(1, ch), &out)) == PumpStatus::End) break;
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(out, whole);
    }
}

TEST_F(Base64Test, FullOutputStopsBeforeTheNextByte) {
    std::string out;
    // T and W fill the single byte of room. F would complete the second byte, so it stays unread
    // and the count stops at 2; the caller passes "Fu" again.
    EXPECT_EQ(feed("TWFu", &out, 1), PumpStatus::NeedsInput);
    EXPECT_EQ(out, "M");
    EXPECT_EQ(s_->total_in, 2u);
    EXPECT_EQ(feed("Fu", &out), PumpStatus::Ok);
    EXPECT_EQ(out, "Man");
}

TEST_F(Base64Test, PadLineOptionEndsAtAnEqualsSignStartingALine) {
    const std::string armoured = "TWFu\n=TWFu";
    std::string out;
    ASSERT_EQ(b64_set_pad_line_end(s_, 1), PumpStatus::Ok);
    EXPECT_EQ(feed(armoured, &out), PumpStatus::End);
    EXPECT_EQ(out, "Man");
    // Four symbols, the line feed and the '=' itself are consumed; the text after it is left
    // unread.
    EXPECT_EQ(s_->total_in, 6u);

    // Without the option that '=' is ignored between groups.
    b64_free(s_, &ctx_);
    ASSERT_EQ(b64_create(&s_, &ctx_), PumpStatus::Ok);
    out.clear();
    EXPECT_EQ(feed(armoured, &out), PumpStatus::Ok);
    EXPECT_EQ(out, "ManMan");

    // With it, also inside a group.
    b64_free(s_, &ctx_);
    ASSERT_EQ(b64_create(&s_, &ctx_), PumpStatus::Ok);
    ASSERT_EQ(b64_set_pad_line_end(s_, 1), PumpStatus::Ok);
    out.clear();
    // The open group has already given its 'M'. A single '=' at the start of a line is enough to
    // end here, whereas normal padding after two symbols takes two.
    EXPECT_EQ(feed("TWFuTW\r\n=xyz", &out), PumpStatus::End);
    EXPECT_EQ(out, "ManM");
}

TEST_F(Base64Test, Arguments) {
    EXPECT_EQ(b64_set_pad_line_end(s_, 2), PumpStatus::Misuse);
    EXPECT_EQ(b64_set_pad_line_end(nullptr, 0), PumpStatus::Misuse);
    EXPECT_EQ(b64_decode(nullptr), PumpStatus::Misuse);
    s_->next_in = nullptr;
    // A null input pointer on a valid stream is reported as Stalled, while a null stream is
    // Misuse.
    EXPECT_EQ(b64_decode(s_), PumpStatus::Stalled);
    EXPECT_EQ(b64_create(nullptr, &ctx_), PumpStatus::Misuse);
    b64_free(nullptr, &ctx_);

    // Either allocation failing leaves nothing behind.
    for (uint64_t n = 1; n <= 2; ++n) {
        // The fault is set by absolute allocation number, so adding n to the count so far makes
        // the n-th allocation from here fail.
        host_.faults().fail_alloc_at = host_.allocations() + n;
        // The non-null start value shows that a failing create itself sets the pointer to null. A
        // block left over from the second round would show up in the TearDown count.
        b64_stream_t* s = reinterpret_cast<b64_stream_t*>(1);
        EXPECT_EQ(b64_create(&s, &ctx_), PumpStatus::NoMemory);
        EXPECT_EQ(s, nullptr);
    }
    // Clears the fault so that it does not reach any later allocation.
    host_.faults().fail_alloc_at = 0;
}

}  // namespace
