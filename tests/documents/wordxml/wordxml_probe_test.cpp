// The scanner's Word 2003 XML test: an XML declaration, then the processing
// instruction and the program id, both in the first 100 bytes.
#include <string>

#include <gtest/gtest.h>

#include "documents/wordxml/wordxml_probe.h"
#include "support/probe_answers.h"

namespace ulmtest {
namespace {

int office(const std::string& s) {
    return wordxml_probe_at(reinterpret_cast<const uint8_t*>(s.data()), s.size()) == ProbeAnswer::Yes;
}

TEST(WordXmlProbe, DeclarationAndProgramId) {
    const std::string head = "<?xml version=\"1.0\"?>\n";
    const std::string pi = "<?mso-application progid=\"Word.Document\"?>\n";
    std::string doc = head + pi + std::string(80, ' ');
    EXPECT_EQ(office(doc), 1);
    EXPECT_EQ(wordxml_probe_at(reinterpret_cast<const uint8_t*>(doc.data()), 117),
              ProbeAnswer::NeedMore);  // 118 bytes are needed
    std::string excel = doc;
    excel.replace(excel.find("Word.Document"), 13, "Excel.Sheets1");
    EXPECT_EQ(office(excel), 0);
    // The program id before the processing instruction does not count.
    EXPECT_EQ(office("<?xml \"Word.Document\" <?mso-application?>" + std::string(100, ' ')), 0);
    // Both must start within the first 100 bytes.
    EXPECT_EQ(office(head + std::string(60, ' ') + pi + std::string(80, ' ')), 0);
    EXPECT_EQ(office("<?XML" + doc.substr(5)), 0);  // exact case
}

}  // namespace
}  // namespace ulmtest
