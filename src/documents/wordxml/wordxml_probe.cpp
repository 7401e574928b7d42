// The scanner's Word 2003 XML test (wordxml_probe.h).
#include "documents/wordxml/wordxml_probe.h"

#include <cstring>

namespace {

constexpr char kDeclaration[] = "<?xml";
// The processing instruction and then the program id, both starting in the
// first 100 bytes (the longer one ends by byte 116).
constexpr char kPi[] = "<?mso-application";
constexpr char kProgId[] = "\"Word.Document\"";
constexpr uint64_t kStarts = 100;
constexpr uint64_t kLeast = 118;

}  // namespace

int officexml_detect(const uint8_t* p, uint64_t rem) {
    if (!p || rem < kLeast || std::memcmp(p, kDeclaration, sizeof kDeclaration - 1) != 0) return 0;
    bool pi = false;
    for (uint64_t k = 0; k < kStarts; ++k) {
        if (!pi)
            pi = std::memcmp(p + k, kPi, sizeof kPi - 1) == 0;
        else if (std::memcmp(p + k, kProgId, sizeof kProgId - 1) == 0)
            return 1;
    }
    return 0;
}
