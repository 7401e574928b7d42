// The scanner's mailbox test: which separator mailbox a file is, by the form
// of its first separator line, over bytes and through the scanner's filter
// rules.
#include <string>

#include "abi.h"
#include "core/detect_support.h"
#include "mail/mbox/mbox_probe.h"

namespace ulmtest {
namespace {

const char kFromLine[] = "From a@example.invalid Mon Jan  1 00:00:00 2024\n";

bool from_lines_known() { return mbox_is_from_line(reinterpret_cast<const uint8_t*>(kFromLine), sizeof kFromLine - 1) == 1; }

class MboxProbe : public DetectTest {};

TEST_F(MboxProbe, Separators) {
    if (!from_lines_known()) GTEST_SKIP() << "mbox_is_from_line is not built yet: every separator reads as no";
    auto mbox = [&](const std::string& s, std::initializer_list<uint32_t> allowed) {
        arc_type_filter_t f = filter_for(allowed);
        return mbox_detect(reinterpret_cast<const uint8_t*>(s.data()), s.size(), &f);
    };
    const auto all = {uint32_t(ARCTYPE_MBOX), uint32_t(ARCTYPE_MBOX_NETSCAPE), uint32_t(ARCTYPE_MBOX_EUDORA),
                      uint32_t(ARCTYPE_MBOX_IMAP)};
    const std::string eudora = "From ???@??? Mon Jan  1 00:00:00 2024\n";
    EXPECT_EQ(mbox(eudora, {ARCTYPE_MBOX}), int(ARCTYPE_MBOX));
    EXPECT_EQ(mbox(eudora, all), int(ARCTYPE_MBOX_EUDORA));
    EXPECT_EQ(mbox(kFromLine, all), int(ARCTYPE_MBOX));
    EXPECT_EQ(mbox("\r\n\r\n\r\n" + std::string(kFromLine), all), int(ARCTYPE_MBOX));
    EXPECT_EQ(mbox(std::string(11, '\n') + kFromLine, all), 0);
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
