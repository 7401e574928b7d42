// The scanner's Word 2003 XML test (wordxml_probe.h).
#include "documents/wordxml/wordxml_probe.h"

#include <cstring>

// Recognises a Word 2003 XML document by matching three strings in order over its first bytes,
// without parsing XML.
const char wordxml_declaration[] = "<?xml";
const char wordxml_instruction[] = "<?mso-application";
const char wordxml_program_id[] = "\"Word.Document\"";

ProbeAnswer wordxml_probe_at(const uint8_t* p, uint64_t rem) {
    const uint64_t declaration = std::strlen(wordxml_declaration), instruction = std::strlen(wordxml_instruction),
                   program = std::strlen(wordxml_program_id);
    // Must precede the compares: the last start, 99, plus the 17-byte instruction reaches 116,
    // within rem.
    if (rem < WORDXML_TEST_LEN) return ProbeAnswer::NeedMore;
    if (std::memcmp(p, wordxml_declaration, declaration) != 0) return ProbeAnswer::No;
    bool pi = false;
    for (uint64_t k = 0; k < WORDXML_STARTS_WITHIN; ++k) {
        // The id counts only after the instruction: with that found at 22, the id is sought from
        // 23 on.
        if (!pi)
            pi = std::memcmp(p + k, wordxml_instruction, instruction) == 0;
        else if (std::memcmp(p + k, wordxml_program_id, program) == 0)
            return ProbeAnswer::Yes;
    }
    return ProbeAnswer::No;
}
