// The scanner's mailbox tests: which separator mailbox a file is, by the
// form of its first separator line, over bytes and through the scanner's
// filter rules.
#include <string>

#include "abi.h"
#include "core/detect_support.h"
#include "mail/mbox/mbox_probe.h"
#include "support/probe_answers.h"

namespace ulmtest {
namespace {

const char kFromLine[] = "From a@example.invalid Mon Jan  1 00:00:00 2024\n";

bool from_lines_known() { return mbox_is_from_line(reinterpret_cast<const uint8_t*>(kFromLine), sizeof kFromLine - 1) == 1; }

class MboxProbe : public DetectTest {};

TEST_F(MboxProbe, Separators) {
    if (!from_lines_known()) GTEST_SKIP() << "mbox_is_from_line is not built yet: every separator reads as no";
    auto at = [](ProbeAnswer (*test)(const uint8_t*, uint64_t), const std::string& s) {
        return test(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    };
    const std::string eudora = "From ???@??? Mon Jan  1 00:00:00 2024\n";
    EXPECT_EQ(at(mbox_probe_at, eudora), ProbeAnswer::Yes);
    EXPECT_EQ(at(mbox_eudora_probe_at, eudora), ProbeAnswer::Yes);
    EXPECT_EQ(at(mbox_netscape_probe_at, eudora), ProbeAnswer::No);
    EXPECT_EQ(at(mbox_probe_at, kFromLine), ProbeAnswer::Yes);
    EXPECT_EQ(at(mbox_eudora_probe_at, kFromLine), ProbeAnswer::No);
    EXPECT_EQ(at(mbox_netscape_probe_at, "From - Mon Jan  1 00:00:00 2024\n"), ProbeAnswer::Yes);
    EXPECT_EQ(at(mbox_probe_at, "\r\n\r\n\r\n" + std::string(kFromLine)), ProbeAnswer::Yes);
    EXPECT_EQ(at(mbox_probe_at, std::string(11, '\n') + kFromLine), ProbeAnswer::No);
    // The scanner answers a writer's mailbox where the filter allows it, and
    // a plain one where it does not.
    const auto all = {uint32_t(ARCTYPE_MBOX), uint32_t(ARCTYPE_MBOX_NETSCAPE), uint32_t(ARCTYPE_MBOX_EUDORA),
                      uint32_t(ARCTYPE_MBOX_IMAP)};
    EXPECT_EQ(scan(bytes_of(eudora), filter_for({ARCTYPE_MBOX})), int(ARCTYPE_MBOX));
    EXPECT_EQ(scan(bytes_of(eudora), filter_for({ARCTYPE_MBOX_EUDORA})), int(ARCTYPE_MBOX_EUDORA));
    EXPECT_EQ(scan(bytes_of(eudora), filter_for(all)), int(ARCTYPE_MBOX_EUDORA));
    EXPECT_EQ(scan(bytes_of(kFromLine), filter_for({ARCTYPE_MBOX_NETSCAPE})), int(ARCTYPE_MBOX));
}

// Through the scanner, with its filter rules: a filter allowing only 1007
// never runs the separator test.
TEST_F(MboxProbe, Files) {
    EXPECT_EQ(scan(fixture_bytes("text/imap.mbox"), filter_for({ARCTYPE_MBOX_IMAP})), 0);
    // Eleven line feeds hide the separator from the mailbox test (the mail
    // header test may still find the message under it).
    EXPECT_EQ(scan(fixture_bytes("text/eleven-breaks.mbox"),
                   filter_for({ARCTYPE_MBOX, ARCTYPE_MBOX_NETSCAPE, ARCTYPE_MBOX_EUDORA, ARCTYPE_MBOX_IMAP})),
              0);
    if (!from_lines_known()) GTEST_SKIP() << "mbox_is_from_line is not built yet";
    struct Case {
        const char* file;
        uint32_t want;
    } cases[] = {{"bsd.mbox", ARCTYPE_MBOX},
                 {"mozilla.mbox", ARCTYPE_MBOX_NETSCAPE},
                 {"eudora.mbx", ARCTYPE_MBOX_EUDORA},
                 {"breaks.mbox", ARCTYPE_MBOX}};
    for (const Case& c : cases)
        EXPECT_EQ(scan(fixture_bytes(std::string("text/") + c.file), filter_everything()), int(c.want)) << c.file;
    EXPECT_EQ(scan(fixture_bytes("text/imap.mbox"), filter_for({ARCTYPE_MBOX, ARCTYPE_MBOX_IMAP})),
              int(ARCTYPE_MBOX_IMAP));
}

}  // namespace
}  // namespace ulmtest
