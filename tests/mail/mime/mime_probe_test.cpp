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

}  // namespace
}  // namespace ulmtest
