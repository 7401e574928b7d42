/*
 * Checks that the quoted-printable decoder gives the same text however its input is cut. The
 * helper feeds pieces through one state, drains each until no more output room is wanted, then
 * appends what the finish call releases. Each table case runs in large pieces and again byte by
 * byte.
 */
#include "codecs/qp/qp.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Decodes s fed in pieces of `step` bytes into an output of `room` bytes per call.
std::string decode(const std::string& s, size_t step = 1000, size_t room = 64) {
    // One state serves all pieces, so an escape split between two of them can still complete.
    qp_state_t st{};
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        const size_t n = std::min(step, s.size() - i);
        uint64_t used = 0;
        // Until the decoder has taken the whole piece.
        for (PumpStatus rc = PumpStatus::NeedsOutput; rc == PumpStatus::NeedsOutput;) {
            uint8_t buf[256];
            // Rebuilt each round to resume after the bytes already used; room must not exceed the
            // 256 of buf.
            PumpSpan span{reinterpret_cast<const uint8_t*>(s.data()) + i + used, n - used, buf, room, 0, 0};
            rc = qp_decode(&st, &span);
            used += span.used;
            out.append(reinterpret_cast<char*>(buf), span.made);
        }
        i += n;
    }
    uint8_t tail[QP_MAX_EXPANSION];
    out.append(reinterpret_cast<char*>(tail), qp_finish(&st, tail));
    return out;
}

TEST(Qp, DecodesEscapesAndSoftBreaks) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"caf=C3=A9", "caf\xC3\xA9"},
        {"soft=\nbreak", "softbreak"},
        {"soft=\r\nbreak", "softbreak"},
        {"lower=e9", "lower\xE9"},
        {"bad=4Gescape", "bad=4Gescape"},  // kept as written
        {"a = b", "a = b"},
        {"=4=41", "=4A"},
        {"ends=", "ends"},
        {"ends=4", "ends=4"},
        {"cr=\rAB", "cr\xAB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode(c.in), c.out) << c.in;
        EXPECT_EQ(decode(c.in, 1, 4), c.out) << c.in << " byte by byte";
    }
}

}  // namespace
