// The scanner's Pegasus test: a header block behind the folder header (or
// the 1A mark that opens a file without one), and the 1A mark that ends the
// file; the header block itself is the MIME test's to judge.
#include <string>

#include "abi.h"
#include "mail/mime/mime_probe_support.h"

namespace ulmtest {
namespace {

class PegasusProbe : public MailProbeTest {};

TEST_F(PegasusProbe, FolderAndMarks) {
    const arc_type_filter_t peg = filter_for({ARCTYPE_PEGASUS});
    // No 1A at the end, or a header start that is no header name: no.
    EXPECT_EQ(scan(fixture_bytes("text/no-mark.pmm"), peg), 0);
    Bytes odd = fixture_bytes("text/folder.pmm");
    odd[128] = 'X';
    EXPECT_EQ(scan(odd, peg), 0);
    // Control bytes in the record need the 1A start.
    Bytes ctl = fixture_bytes("text/folder.pmm");
    ctl[3] = '\t';
    EXPECT_EQ(scan(ctl, peg), 0);
    if (!header_detector_known()) GTEST_SKIP() << "mime_detect is not built yet";
    EXPECT_EQ(scan(fixture_bytes("text/folder.pmm"), peg), int(ARCTYPE_PEGASUS));
    Bytes marked = concat(Bytes{0x1A}, bytes_of("From: a@example.invalid\r\nTo: b@example.invalid\r\nDate: Mon, 1 "
                                                "Jan 2024 00:00:00 +0000\r\nSubject: s\r\n\r\nbody\r\n\x1A\r\n"));
    marked.resize(60, 'x');
    marked.insert(marked.end(), {0x1A, '\n'});
    EXPECT_EQ(scan(marked, peg), int(ARCTYPE_PEGASUS));
}

}  // namespace
}  // namespace ulmtest
