// The scanner's mail header test: a known field name at a line start (or a
// first line that is a field), then the header-block test at the window's
// start.
#include <string>

#include "abi.h"
#include "mail/mime/mime_probe_support.h"

namespace ulmtest {
namespace {

class MimeProbe : public MailProbeTest {};

TEST_F(MimeProbe, HeaderBlock) {
    const arc_type_filter_t mime = filter_for({ARCTYPE_MIME});
    EXPECT_EQ(scan(fixture_bytes("text/prose.txt"), mime), 0);
    EXPECT_EQ(scan(bytes_of("from a@b\nFrom: a@example.invalid\nTo: b@example.invalid\n\n"), mime), 0);
    if (!header_detector_known()) GTEST_SKIP() << "mime_detect is not built yet";
    EXPECT_EQ(scan(fixture_bytes("text/message.eml"), mime), int(ARCTYPE_MIME));
    EXPECT_EQ(scan(fixture_bytes("text/later-header.eml"), mime), int(ARCTYPE_MIME));
}

// A file whose first line is a "From " line without a date (Python's email
// wrote them, with the envelope lines delivery agents leave; RFC 2822's
// example of the obsolete syntax starts "From  :") is a message; one with a
// date separates the messages of a mailbox, which is tested first.
TEST_F(MimeProbe, MessageBehindAnEnvelopeLine) {
    if (!header_detector_known()) GTEST_SKIP() << "mime_detect is not built yet";
    const arc_type_filter_t mail = filter_for({ARCTYPE_MBOX, ARCTYPE_MBOX_NETSCAPE, ARCTYPE_MIME});
    for (const char* f :
         {"mime/envelope-0.eml", "mime/envelope-1.eml", "mime/envelope-2.eml", "mime/obsolete-syntax.eml"})
        EXPECT_EQ(scan(fixture_bytes(f), mail), int(ARCTYPE_MIME)) << f;
    const Bytes dated = bytes_of("From alice@example.org Mon Jan  1 12:00:00 2024\nFrom: alice@example.org\n"
                                 "To: bob@example.org\nSubject: s\n\nbody\n");
    EXPECT_EQ(scan(dated, mail), int(ARCTYPE_MBOX));
}

}  // namespace
}  // namespace ulmtest
