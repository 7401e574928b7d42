// Extraction into a host file: argument checks, directories, the framing by
// output accounting (begin, extractor, end) with the size limit and the
// host's abort, and types that have no extractor.
#include <string>
#include <vector>

#include "core/handle_rig.h"

namespace {

using rig::HandleRig;

// Records the progress reports and answers nonzero at the chosen one.
struct Reports {
    // Holds one entry per callback call in call order, so front() is the first report of an
    // extraction and back() the last.
    std::vector<uint8_t> states;
    uint8_t abort_on = 0;  // PROGRESS_BEGIN, PROGRESS_END or 0
};
// The host's user value carries a Reports pointer as an integer, so the record must outlive every
// extraction that can report to it. A nonzero return asks for the abort that the tests see as
// ARCERR_ABORTED.
int on_progress(int, progress_info_t* info, uint64_t user) {
    auto* r = reinterpret_cast<Reports*>(user);
    // Other bits of the state are masked off, which lets the tests compare entries with the bare
    // PROGRESS constants.
    uint8_t kind = info->state & (PROGRESS_BEGIN | PROGRESS_RUNNING | PROGRESS_END);
    r->states.push_back(kind);
    return r->abort_on && (kind & r->abort_on) ? 1 : 0;
}

// With a null r the callback and user fields stay zero, so the limit can be tested with no
// callback at all. A limit of 0 lets the whole member through. The options keep r as a plain
// address and do not own it.
arc_open_opts_t opts_with(Reports* r, uint64_t limit) {
    arc_open_opts_t o{};
    o.version = 1;
    o.size_limit = limit;
    if (r) {
        o.callback = reinterpret_cast<uint64_t>(&on_progress);
        o.user = reinterpret_cast<uint64_t>(r);
        o.step = 1;
    }
    return o;
}

const auto trec = rig::only<&rig::kTrec>;
// Tests address these by position: index 0 is the ten-byte file, index 1 the directory with no
// bytes.
const std::vector<uint8_t> kArchive = rig::trec({{"data", "0123456789", 0}, {"dir", "", rig::REC_DIR}});

TEST_F(HandleRig, ExtractsTheMemberFramedByBeginAndEnd) {
    Reports r;
    arc_open_opts_t o = opts_with(&r, 0);
    arc_handle_t* h = open(kArchive, 1, trec, nullptr, nullptr, &o);
    ASSERT_NE(h, nullptr);
    std::string got;
    EXPECT_EQ(extract(h, 0, &got), 0);
    EXPECT_EQ(got, "0123456789");
    // Begin, end and at least one report besides them.
    ASSERT_GE(r.states.size(), 3u);
    EXPECT_EQ(r.states.front(), PROGRESS_BEGIN);
    EXPECT_EQ(r.states.back(), PROGRESS_END);
    uint64_t total = h->ctx.progress.info.total;  // a packed field: copy, do not bind
    EXPECT_EQ(total, 10u);
}

TEST_F(HandleRig, DirectoryIsSkippedWithoutAnyReport) {
    Reports r;
    arc_open_opts_t o = opts_with(&r, 0);
    arc_handle_t* h = open(kArchive, 1, trec, nullptr, nullptr, &o);
    ASSERT_NE(h, nullptr);
    // Starts non-empty, so the check below shows that the output was replaced by nothing rather
    // than left alone.
    std::string got = "x";
    EXPECT_EQ(extract(h, 1, &got), 0);
    EXPECT_TRUE(got.empty());
    EXPECT_TRUE(r.states.empty());
}

// Only the begin report is answered with 1; the end report shares no bit with abort_on and gets 0.
// Comparing the whole vector also proves that no running report came between the two, which an
// extractor that had started could have sent.
TEST_F(HandleRig, AbortAtBeginRunsNoExtractorButStillEnds) {
    Reports r;
    r.abort_on = PROGRESS_BEGIN;
    arc_open_opts_t o = opts_with(&r, 0);
    arc_handle_t* h = open(kArchive, 1, trec, nullptr, nullptr, &o);
    ASSERT_NE(h, nullptr);
    std::string got;
    EXPECT_EQ(extract(h, 0, &got), ARCERR_ABORTED);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(r.states, (std::vector<uint8_t>{PROGRESS_BEGIN, PROGRESS_END}));
}

// By the time the end report is refused all ten bytes are written. The abort changes the return
// code and takes nothing back from the output, so a caller has to go by the code and not by the
// bytes.
TEST_F(HandleRig, AbortAtEndReplacesTheExtractorsAnswer) {
    Reports r;
    r.abort_on = PROGRESS_END;
    arc_open_opts_t o = opts_with(&r, 0);
    arc_handle_t* h = open(kArchive, 1, trec, nullptr, nullptr, &o);
    ASSERT_NE(h, nullptr);
    std::string got;
    EXPECT_EQ(extract(h, 0, &got), ARCERR_ABORTED);
    EXPECT_EQ(got, "0123456789");
}

// The limit is no exact cap on the output length: with 6 set, eight of the ten bytes come out and
// "89" does not. Passing no Reports shows that the limit works without a callback.
TEST_F(HandleRig, SizeLimitStopsTheMember) {
    arc_open_opts_t o = opts_with(nullptr, 6);
    arc_handle_t* h = open(kArchive, 1, trec, nullptr, nullptr, &o);
    ASSERT_NE(h, nullptr);
    std::string got;
    EXPECT_EQ(extract(h, 0, &got), ARCERR_SIZE_LIMIT);
    EXPECT_EQ(got, "01234567");  // the chunk that crossed the limit, and no more
    // The limit counts per member: a later extraction starts from zero again.
    EXPECT_EQ(extract(h, 0, &got), ARCERR_SIZE_LIMIT);
}

TEST_F(HandleRig, TypeWithoutExtractorAnswersUnsupported) {
    arc_handle_t* h = open(kArchive, 4, rig::none);
    ASSERT_NE(h, nullptr);
    // Nothing was listed, so the record is filled by hand. It is marked as a file because a
    // directory is answered with 0, as the directory test shows.
    h->member->kind = ARCKIND_FILE;
    EXPECT_EQ(extract_current(h, h->member, nullptr), ARCERR_UNSUPPORTED_TYPE);
    // A lister without an extractor answers the same.
    arc_handle_t* counted = open({0}, 2, rig::only<&rig::kCounted>);
    ASSERT_NE(counted, nullptr);
    EXPECT_EQ(extract(counted, 0, nullptr), ARCERR_UNSUPPORTED_TYPE);
}

// Both handles are opened over the same bytes, so the member passed to the wrong one differs in
// its owner and not in its content.
TEST_F(HandleRig, MissingOrForeignArgumentsGiveBadHandle) {
    arc_handle_t* h = open(kArchive, 1, trec);
    arc_handle_t* other = open(kArchive, 1, trec);
    ASSERT_NE(h, nullptr);
    ASSERT_NE(other, nullptr);
    int err = 0;
    arc_member_t* m = arc_first_member(h, &err);
    ASSERT_NE(m, nullptr);
    ulmhost::HostFile* out = host_.open_memory_out();
    EXPECT_EQ(arc_extract_to_file(nullptr, m, out), ARCERR_BAD_HANDLE);
    EXPECT_EQ(arc_extract_to_file(h, nullptr, out), ARCERR_BAD_HANDLE);
    EXPECT_EQ(arc_extract_to_file(h, m, nullptr), ARCERR_BAD_HANDLE);
    EXPECT_EQ(arc_extract_to_file(other, m, out), ARCERR_BAD_HANDLE);  // a member of another handle
    EXPECT_EQ(arc_extract_to_path(nullptr, m, "d", "n"), ARCERR_BAD_HANDLE);
    EXPECT_EQ(arc_extract_to_path(h, nullptr, "d", "n"), ARCERR_BAD_HANDLE);
    EXPECT_EQ(arc_extract_to_path(h, m, "d", nullptr), ARCERR_BAD_HANDLE);
    // The same output went into the refused calls, so one check at the end shows that none of them
    // wrote to it.
    EXPECT_TRUE(out->mem->empty());
    host_.close(out);
}

TEST_F(HandleRig, FailedWriteIsTheExtractorsAnswer) {
    arc_handle_t* h = open(kArchive, 1, trec);
    ASSERT_NE(h, nullptr);
    int err = 0;
    arc_member_t* m = arc_first_member(h, &err);
    ASSERT_NE(m, nullptr);
    // The fault position is an absolute write count, hence the offset from the writes made so far:
    // the next write succeeds and the one after it fails. This needs an extractor that writes the
    // ten bytes in more than one piece.
    host_.faults().fail_write_at = host_.writes_ + 2;
    EXPECT_EQ(extract_current(h, m, nullptr), ARCERR_WRITE);
    host_.faults() = {};
}

}  // namespace
