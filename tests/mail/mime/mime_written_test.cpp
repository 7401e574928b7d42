// Mail as senders write it (tests/fixtures/mime/make.sh): folded fields at
// every depth, RFC 2231 names and boundaries, encoded-word names in five
// charsets and mixed with text or with each other, headers of any size (also
// in a mailbox), header lines only, bodies that quote header lines or start
// with empty lines, and parts with no body or no type. Each file is read as a scanner reads
// it: every member that is a message again is opened again, and the leaves
// (their names in UTF-8, as the command line decodes them from their
// charset, and their bytes) must be those Python's email finds, which
// leaves.txt holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/name_text.h"
#include "support/bytes.h"
#include "support/module_env.h"
#include "support/table_rows.h"

namespace {

using ulmtest::Bytes;

class MimeAsWritten : public ulmtest::ModuleTest {
protected:
    std::vector<Extracted> all_of(const Bytes& file, uint32_t type, int* end) {
        int err = 0;
        arc_handle_t* h = open_bytes(file, type, &err, "message.eml");
        if (!h) {
            *end = err ? err : -1;
            return {};
        }
        auto all = extract_all(h, end);
        close(h);
        return all;
    }

    // "name-hex/bytes-hex" per leaf, in order; members that are messages
    // again are opened again when reopen.
    // A message opened again whose listing ends with 19 (a multipart that
    // lacks its closing delimiter line) is counted in cut_ rather than told.
    void leaves_of(const Bytes& file, int depth, bool reopen, std::vector<std::string>* out, std::string* trouble) {
        if (depth > 8) {
            *trouble += "nested too deep; ";
            return;
        }
        int end = -1;
        for (const auto& e : all_of(file, ARCTYPE_MIME, &end)) {
            if (e.rc != 0) *trouble += "member " + e.member.name + " rc " + std::to_string(e.rc) + "; ";
            if (reopen && detect_bytes(e.bytes, "part.eml") == static_cast<int>(ARCTYPE_MIME)) {
                leaves_of(e.bytes, depth + 1, reopen, out, trouble);
                continue;
            }
            const std::string& n = e.member.name;
            const std::string utf8 = ulmcli::file_name_bytes(n.data(), n.size(), e.member.charset.c_str());
            out->push_back((utf8.empty() ? "-" : ulmtest::hex_of(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size())) + "/" +
                           ulmtest::hex_of(e.bytes.data(), e.bytes.size()));
        }
        if (depth > 0 && end == ARCERR_UNEXPECTED_EOF) ++cut_;
        else if (end != 0) *trouble += "listing ends " + std::to_string(end) + "; ";
    }
    int cut_ = 0;

    // The file a leaves.txt entry names: a fixture, or FILE:N, the Nth
    // message of a mailbox as the mailbox reader hands it out.
    Bytes input(const std::string& entry, std::string* trouble) {
        const size_t colon = entry.find(':');
        if (colon == std::string::npos) return ulmtest::fixture_bytes("mime/" + entry);
        int end = -1;
        auto all = all_of(ulmtest::fixture_bytes("mime/" + entry.substr(0, colon)), ARCTYPE_MBOX, &end);
        const size_t k = std::stoul(entry.substr(colon + 1));
        if (end != 0) *trouble += "mailbox listing ends " + std::to_string(end) + "; ";
        if (k >= all.size()) {
            *trouble += "no such message; ";
            return {};
        }
        return all[k].bytes;
    }

    // Every entry of a table made by make.sh against what it lists.
    void check_table(const char* name, bool reopen) {
        int entries = 0;
        for (const auto& row : ulmtest::table_rows(ulmtest::fixture_bytes(name))) {
            const std::string& entry = row[0];
            const std::vector<std::string> want(row.begin() + 1, row.end());
            std::string trouble;
            const Bytes file = input(entry, &trouble);
            std::vector<std::string> got;
            cut_ = 0;
            if (!file.empty()) leaves_of(file, 0, reopen, &got, &trouble);
            EXPECT_EQ(got, want) << entry;
            EXPECT_EQ(trouble, "") << entry;
            // Forwarded multiparts whose closing lines were left out are handed
            // out up to the outer delimiter: opened again, each says it is cut.
            EXPECT_EQ(cut_, entry == "forwarded-open.eml" ? 2 : 0) << entry;
            ++entries;
        }
        EXPECT_GT(entries, 0);
    }
};

TEST_F(MimeAsWritten, LeavesAreThosePythonFinds) { check_table("mime/leaves.txt", true); }

// Text, then lines that look like a header (an inline forward, or a quote)
// in a message's body: the header of the message ended at its first empty
// line, so all of it is body, and a quoted block is no header to hide what
// stands before it. The members, put together, are the body Python's email
// finds (bodies.txt) but for a forward separator line, which parts the
// pieces as a delimiter line parts a multipart; and the uuencoded file
// written in the text comes out of the member that holds it, opened again,
// as munpack and uudecode give it.
TEST_F(MimeAsWritten, TextBeforeHeaderLinesIsKept) {
    const std::string separator = "-----Original Message-----\n";
    const std::string sep_hex = ulmtest::hex_of(reinterpret_cast<const uint8_t*>(separator.data()), separator.size());
    int entries = 0;
    for (const auto& row : ulmtest::table_rows(ulmtest::fixture_bytes("mime/bodies.txt"))) {
        ASSERT_EQ(row.size(), 2u);
        std::string want = row[1];
        for (size_t at = want.find(sep_hex); at != std::string::npos && at % 2 == 0; at = want.find(sep_hex))
            want.erase(at, sep_hex.size());
        std::string trouble;
        const Bytes file = input(row[0], &trouble);
        int end = -1;
        std::string members;
        for (const auto& e : all_of(file, ARCTYPE_MIME, &end)) {
            EXPECT_EQ(e.rc, 0) << row[0];
            members += ulmtest::hex_of(e.bytes.data(), e.bytes.size());
        }
        EXPECT_EQ(end, 0) << row[0];
        EXPECT_EQ(trouble, "") << row[0];
        EXPECT_EQ(members, want) << row[0];
        ++entries;
    }
    EXPECT_EQ(entries, 6);

    int end = -1;
    std::vector<Bytes> decoded;
    for (const auto& e : all_of(ulmtest::fixture_bytes("mime/header-lines-in-body.eml"), ARCTYPE_MIME, &end)) {
        if (detect_bytes(e.bytes, "part.txt") != static_cast<int>(ARCTYPE_UUE)) continue;
        int inner = -1;
        for (const auto& u : all_of(e.bytes, ARCTYPE_UUE, &inner)) {
            EXPECT_EQ(u.member.name, "evil.txt");
            EXPECT_EQ(u.rc, 0);
            decoded.push_back(u.bytes);
        }
        EXPECT_EQ(inner, 0);
    }
    EXPECT_EQ(end, 0);
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_TRUE(decoded[0] == ulmtest::fixture_bytes("mime/header-lines-in-body.txt"));
}

// A body that quotes header lines (an inline forward) behind a short header:
// the header ends at its first empty line, and all that follows is body.
TEST_F(MimeAsWritten, BodyThatQuotesHeaderLinesIsBody) { check_table("mime/quoting.txt", false); }

}  // namespace
