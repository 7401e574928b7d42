#include "mail/mbox/mbox.h"

#include <gtest/gtest.h>

#include <string>

#include "core/probes.h"
#include "support/bytes.h"
#include "support/module_env.h"
#include "support/shell.h"

namespace {

using ulmtest::Bytes;
using ulmtest::bytes_of;

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

class Mailboxes : public ulmtest::ModuleTest {
protected:
    std::vector<Extracted> all_of(const Bytes& file, uint32_t type, int* end = nullptr) {
        int err = 0;
        arc_handle_t* h = open_bytes(file, type, &err, "mailbox");
        EXPECT_NE(h, nullptr) << err;
        if (!h) return {};
        auto all = extract_all(h, end);
        close(h);
        return all;
    }
};

TEST_F(Mailboxes, BsdMailboxSplitsLikeFormail) {
    if (!ulmtest::run_tool("command -v formail >/dev/null")) GTEST_SKIP() << "formail is not installed";
    const std::string box = ulmtest::fixture("mbox/classic.mbox");
    const std::string dir = ulmtest::temp_dir();
    ASSERT_TRUE(ulmtest::run_tool("cd '" + dir + "' && formail -s sh -c 'cat > m.$FILENO' < '" + box + "'"));
    auto all = all_of(ulmtest::read_file(box), ARCTYPE_MBOX);
    ASSERT_EQ(all.size(), 4u);
    for (size_t k = 0; k < all.size(); ++k) {
        char name[16];
        snprintf(name, sizeof name, "/m.%03zu", k);
        std::string want = text_of(ulmtest::read_file(dir + name));
        want.erase(0, want.find('\n') + 1);  // formail keeps the separator line
        EXPECT_EQ(text_of(all[k].bytes), want) << k;
        EXPECT_EQ(all[k].rc, 0);
    }
    // Named by subject (a '/' and a TAB become blanks, 48 bytes at most),
    // sender and message id; numbered 0, 2, 4, ...
    EXPECT_EQ(all[0].member.name, "Mailbox_[From: user0@example.org][Subject: report 0 weekly][Message-ID: <msg0@example.org>]0.mim");
    EXPECT_EQ(all[2].member.name,
              "Mailbox_[From: user2@example.org][Subject: report 2 weekly and a subject that runs well pa]"
              "[Message-ID: <msg2@example.org>]4.mim");
    EXPECT_EQ(all[3].member.name, "Mailbox_[From: user3@example.org][Subject: quoting]6.mim");
    EXPECT_NE(text_of(all[3].bytes).find("From what I hear"), std::string::npos);
}

TEST_F(Mailboxes, OtherSeparatorKinds) {
    struct Case {
        const char* file;
        uint32_t type;
        size_t count;
        const char* first;
    } cases[] = {
        {"mbox/netscape.mbox", ARCTYPE_MBOX_NETSCAPE, 2, "From: p0@example.org\nSubject: part 0\n\ntext 0\n"},
        {"mbox/eudora.mbx", ARCTYPE_MBOX_EUDORA, 2, "From: p0@example.org\r\nSubject: part 0\r\n\r\ntext 0\r\n"},
        {"mbox/imap.mbox", ARCTYPE_MBOX_IMAP, 3, "From: p0@example.org\r\nSubject: part 0\r\n\r\ntext 0\r\n"},
    };
    for (const auto& c : cases) {
        auto all = all_of(ulmtest::fixture_bytes(c.file), c.type);
        ASSERT_EQ(all.size(), c.count) << c.file;
        EXPECT_EQ(text_of(all[0].bytes), c.first) << c.file;
        EXPECT_EQ(all.back().member.name,
                  "Mailbox_[From: p" + std::to_string(c.count - 1) + "@example.org][Subject: part " +
                      std::to_string(c.count - 1) + "]" + std::to_string(2 * (c.count - 1)) + ".mim");
    }
}

TEST_F(Mailboxes, HtmlWrappedMailboxIsTwoMembers) {
    const Bytes file = ulmtest::fixture_bytes("mbox/html.mbox");
    auto all = all_of(file, ARCTYPE_MBOX);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].member.name, "Mailbox_1.mim");
    EXPECT_EQ(all[1].member.name, "Mailbox_2.mim");
    const std::string s = text_of(file);
    const size_t sep = s.find("From a@example.org");
    EXPECT_EQ(text_of(all[0].bytes), s.substr(0, sep));
    EXPECT_EQ(text_of(all[1].bytes), s.substr(sep));
}

TEST_F(Mailboxes, NoSeparatorAtAll) {
    int end = -1;
    auto all = all_of(bytes_of("just text\nno separator here\n"), ARCTYPE_MBOX, &end);
    EXPECT_TRUE(all.empty());
    EXPECT_EQ(end, ARCERR_BAD_HEADER);
}

TEST(MboxLines, SeparatorTests) {
    struct Case {
        const char* line;
        int want;
    } cases[] = {
        {"From someone@example.org Mon Jan  1 12:00:00 2024\n", 1},
        {"From ???@??? Mon Jan 01 12:00:00 2024\r\n", 1},
        {"From someone@example.org  Sat, Jan 6 10:00:00 2024\n", 1},
        {"From \n", 1},
        {"From \r\n", 1},
        {"From - Mon, 01 Jan 2024 12:00:00\n      ", 1},
        {"From what I hear, this is no separator at all.\n", 0},
        {"From the start of the day on we were there\n", 0},
        {"From  \n", 0},
        {"From:a@b Mon Jan  1 12:00:00 2024\n", 0},
    };
    for (const auto& c : cases) {
        const std::string s = c.line;
        EXPECT_EQ(mbox_is_from_line(reinterpret_cast<const uint8_t*>(s.data()), s.size()), c.want) << s;
    }
}

TEST(MboxLines, HtmlHead) {
    const std::string good = "<html>\n<head>\n<title>t</title>\n<base href=\"https://mail.example/\">\n</head>\n"
                             "From a@b Mon Jan  1 12:00:00 2024\n";
    const auto* p = reinterpret_cast<const uint8_t*>(good.data());
    EXPECT_EQ(mbox_detect_html(p, good.size()), good.find("From a@b"));
    const std::string other = "<html>\n<head>\n<title>t</title>\n<base href=\"https://www.example/\">\n"
                              "From a@b Mon Jan  1 12:00:00 2024\n";
    EXPECT_EQ(mbox_detect_html(reinterpret_cast<const uint8_t*>(other.data()), other.size()), 0u);
    const std::string broken = "<html>\n<head>\n<title>t\n</title>";
    EXPECT_EQ(mbox_detect_html(reinterpret_cast<const uint8_t*>(broken.data()), broken.size()), 0u);
}

class Pegasus : public Mailboxes {};

TEST_F(Pegasus, MessagesEndAtTheirMark) {
    const Bytes file = ulmtest::fixture_bytes("mbox/folder.pmm");
    auto all = all_of(file, ARCTYPE_PEGASUS);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].member.name, "Mailbox_[From: a@example.org][Subject: first one]0.mim");
    EXPECT_EQ(all[1].member.name, "Mailbox_[From: b@example.org][Subject: second]1.mim");
    EXPECT_EQ(all[2].member.name, "Mailbox_[From: c@example.org][Subject: third]2.mim");
    // A 0x1A inside a line is data; sizes are the bytes written.
    EXPECT_NE(text_of(all[0].bytes).find("\x1a inline"), std::string::npos);
    for (const auto& e : all) {
        EXPECT_EQ(e.member.size, e.bytes.size());
        EXPECT_EQ(e.rc, 0);
    }
    // The last message has no mark and keeps its last byte.
    EXPECT_EQ(text_of(all[2].bytes).substr(all[2].bytes.size() - 5), "kept!");
}

TEST_F(Pegasus, FolderWithoutMessages) {
    Bytes file(128, 0);
    const Bytes tail = bytes_of("nothing that starts a message\n");
    file.insert(file.end(), tail.begin(), tail.end());
    int end = -1;
    auto all = all_of(file, ARCTYPE_PEGASUS, &end);
    EXPECT_TRUE(all.empty());
    EXPECT_EQ(end, ARCERR_NO_FILES);
    // The first message found further on, past some folder data.
    Bytes later(128, 0);
    const Bytes junk = bytes_of("xx\nyy From: a@b\r\nSubject: s\r\nDate: d\r\n\r\nbody\r\n");
    later.insert(later.end(), junk.begin(), junk.end());
    auto found = all_of(later, ARCTYPE_PEGASUS);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(text_of(found[0].bytes).rfind("From: a@b", 0), 0u);
}

TEST(MailboxCli, ListsAndExtracts) {
    const std::string cli = ulmtest::cli_path();
    if (cli.empty()) GTEST_SKIP() << "ulm-cli is not built";
    const std::string dir = ulmtest::temp_dir();
    auto listing = ulmtest::run_cli({"list", ulmtest::fixture("mbox/folder.pmm"), "--type", "1004"});
    EXPECT_NE(listing.out.find("Mailbox_[From: b@example.org][Subject: second]1.mim"), std::string::npos) << listing.out;
    auto ex = ulmtest::run_cli({"extract", ulmtest::fixture("mbox/imap.mbox"), dir, "--type", "1007"});
    EXPECT_EQ(ex.status, 0) << ex.err;
    EXPECT_EQ(text_of(ulmtest::read_file(dir + "/Mailbox_[From: p1@example.org][Subject: part 1]2.mim")),
              "From: p1@example.org\r\nSubject: part 1\r\n\r\ntext 1\r\n");
}

}  // namespace
