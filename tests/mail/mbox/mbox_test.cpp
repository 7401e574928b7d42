#include "mail/mbox/mbox.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mail/mbox/mbox_probe.h"
#include "support/bytes.h"
#include "support/damage_judge.h"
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

// formail splits where the module does; it keeps the empty line in front of
// each separator (and at the end) with the message before it, where Python's
// mailbox and a message's Content-Length give it to the separator, as the
// module does.
TEST_F(Mailboxes, BsdMailboxSplitsLikeFormail) {
    if (!ulmtest::run_tool("command -v formail >/dev/null")) GTEST_SKIP() << "formail is not installed";
    auto split = [&](const char* file, size_t count) {
        SCOPED_TRACE(file);
        const std::string box = ulmtest::fixture(std::string("mbox/") + file);
        const std::string dir = ulmtest::temp_dir();
        EXPECT_TRUE(ulmtest::run_tool("cd '" + dir + "' && formail -s sh -c 'cat > m.$FILENO' < '" + box + "'"));
        EXPECT_EQ(detect_path(box), int(ARCTYPE_MBOX));
        auto all = all_of(ulmtest::read_file(box), ARCTYPE_MBOX);
        EXPECT_EQ(all.size(), count);
        for (size_t k = 0; k < all.size(); ++k) {
            char name[16];
            snprintf(name, sizeof name, "/m.%03zu", k);
            std::string want = text_of(ulmtest::read_file(dir + name));
            want.erase(0, want.find('\n') + 1);  // formail keeps the separator line
            EXPECT_GE(want.size(), 2u) << k;
            if (want.size() < 2) continue;
            EXPECT_EQ(want.substr(want.size() - 2), "\n\n") << k;
            want.pop_back();  // and the separator's empty line
            EXPECT_EQ(text_of(all[k].bytes), want) << k;
            EXPECT_EQ(all[k].rc, 0);
        }
        return all;
    };
    // Separators whose date is the message's own Date field, as older KMail
    // wrote them (make.sh): each message is one, its attachment in it.
    auto dated = split("kmail.mbox", 3);
    if (dated.size() == 3) {
        EXPECT_EQ(dated[1].member.name, "Mailbox_[From: kmail1@example.org][Subject: dated 1]2.mim");
        EXPECT_NE(text_of(dated[1].bytes).find("filename=\"table.bin\""), std::string::npos);
        EXPECT_EQ(text_of(dated[2].bytes).find("From: kmail2@example.org"), 0u);
    }
    // The same date without its weekday, which RFC 2822 allows.
    auto plain = split("no-weekday.mbox", 3);
    if (plain.size() == 3) {
        EXPECT_EQ(plain[1].member.name, "Mailbox_[From: plain1@example.org][Subject: no weekday 1]2.mim");
        EXPECT_NE(text_of(plain[1].bytes).find("filename=\"table.bin\""), std::string::npos);
    }
    auto all = split("classic.mbox", 4);
    ASSERT_EQ(all.size(), 4u);
    // Named by subject (a '/' and a TAB become blanks, 48 bytes at most),
    // sender and message id; numbered 0, 2, 4, ...
    EXPECT_EQ(all[0].member.name, "Mailbox_[From: user0@example.org][Subject: report 0 weekly][Message-ID: <msg0@example.org>]0.mim");
    EXPECT_EQ(all[2].member.name,
              "Mailbox_[From: user2@example.org][Subject: report 2 weekly and a subject that runs well pa]"
              "[Message-ID: <msg2@example.org>]4.mim");
    EXPECT_EQ(all[3].member.name, "Mailbox_[From: user3@example.org][Subject: quoting]6.mim");
    EXPECT_NE(text_of(all[3].bytes).find("From what I hear"), std::string::npos);
}

// Each byte of every separator line of a five-message mailbox, changed to
// bytes of 0x80 and above and to ASCII ones, beside Python's mailbox, which
// starts a message at every line that begins "From ": a line that is no
// separator here (a date whose blank became 0x80, say) stays in the message
// before it, and every separator after it is still found. No byte of the
// mailbox is lost: the messages run from separator to separator, to the end,
// but for the one empty line in front of a separator (or the end), which
// belongs to it.
TEST_F(Mailboxes, OddSeparatorHidesNoLaterMessage) {
    if (!ulmtest::run_tool("python3 -c 'import mailbox' 2>/dev/null")) GTEST_SKIP() << "python3 is not installed";
    const std::string path = ulmtest::fixture("mbox/five.mbox");
    const Bytes good = ulmtest::read_file(path);
    const std::vector<uint8_t> values = {0x80, 0xA0, 0xC3, 0xFF, 0x00, '\t', '\n', '\r', ' ', '0', ':', 'A'};
    std::string list;
    for (uint8_t v : values) list += std::to_string(v) + ",";
    // Python's messages of every copy, one line each: the offsets where its
    // separator lines start. The copies are made in the same order below.
    const std::string script =
        "import mailbox, os, sys, tempfile\n"
        "good = open(sys.argv[1], 'rb').read()\n"
        "values = [int(v) for v in sys.argv[2].split(',') if v]\n"
        "starts = [i for i in range(len(good)) if good.startswith(b'From ', i) and (i == 0 or good[i - 1] == 10)]\n"
        "fd, tmp = tempfile.mkstemp()\n"
        "os.close(fd)\n"
        "for s in starts:\n"
        "    for at in range(s, good.index(b'\\n', s) + 1):\n"
        "        for v in values:\n"
        "            b = bytearray(good); b[at] = v\n"
        "            open(tmp, 'wb').write(b)\n"
        "            box = mailbox.mbox(tmp, create=False)\n"
        "            box._generate_toc()\n"
        "            print(' '.join(str(box._toc[k][0]) for k in sorted(box._toc)))\n"
        "            box.close()\n"
        "os.remove(tmp)\n";
    const std::string dir = ulmtest::temp_dir();
    ulmtest::write_file(dir + "/oracle.py", bytes_of(script));
    const Bytes out = ulmtest::tool_output("python3 '" + dir + "/oracle.py' '" + path + "' " + list);
    std::istringstream oracle(text_of(out));

    std::vector<size_t> starts;
    for (size_t i = 0; i + 5 <= good.size(); ++i)
        if ((i == 0 || good[i - 1] == '\n') && std::equal(good.begin() + i, good.begin() + i + 5, "From "))
            starts.push_back(i);
    ASSERT_EQ(starts.size(), 5u);
    int copies = 0;
    for (size_t s : starts) {
        const size_t line_end = text_of(good).find('\n', s);
        for (size_t at = s; at <= line_end; ++at) {
            for (uint8_t v : values) {
                Bytes copy = good;
                copy[at] = v;
                std::string py_line;
                ASSERT_TRUE(std::getline(oracle, py_line)) << "Python gave no line for copy " << copies;
                std::set<size_t> python;
                std::istringstream nums(py_line);
                for (size_t n; nums >> n;) python.insert(n);
                const std::string what = "byte " + std::to_string(at) + " = " + std::to_string(v);
                int end = -1;
                auto all = all_of(copy, ARCTYPE_MBOX, &end);
                EXPECT_EQ(end, 0) << what;
                ASSERT_FALSE(all.empty()) << what;
                EXPECT_GE(all.size() + 1, python.size()) << what;
                // Each message starts behind a line where Python starts one too,
                // and ends where the next separator starts, the last at the end.
                size_t sep = *python.begin();
                const std::string text = text_of(copy);
                for (const auto& e : all) {
                    EXPECT_TRUE(python.count(sep)) << what << ": a message where Python starts none, at " << sep;
                    // Behind the separator line and its break (LF, CR or CR LF).
                    size_t body = text.find_first_of("\r\n", sep) + 1;
                    if (text[body - 1] == '\r' && body < text.size() && text[body] == '\n') ++body;
                    EXPECT_EQ(text.compare(body, e.bytes.size(), text_of(e.bytes)), 0) << what;
                    EXPECT_EQ(e.rc, 0) << what;
                    sep = body + e.bytes.size();
                    if (sep < text.size() && text[sep] == '\n') ++sep;
                }
                EXPECT_EQ(sep, copy.size()) << what << ": " << all.size() << " messages end at " << sep;
                ++copies;
            }
        }
    }
    EXPECT_GT(copies, 1000);
}

// Damaged copies of the mailboxes: a mailbox keeps no check and ends where
// its bytes end, so a changed or cut message is only other text; what must
// never be is a copy that lists nothing, or loses what the original held.
class MailboxDamage : public ulmtest::DamageTest {};

TEST_F(MailboxDamage, NoCopyListsNothing) {
    for (const char* f : {"five.mbox", "classic.mbox"}) {
        ulmtest::DamagePlan plan;
        plan.flips = 96;
        plan.bytes_unchecked = true;
        plan.cut_must_be_told = false;
        expect_none_called_whole(judge_damage(std::string("mbox/") + f, ARCTYPE_MBOX, plan), f);
    }
}

// A message that carries the length of its body (Content-Length, as mutt
// and Solaris mail write it) ends where that length ends, as Python's
// mailbox ends it (make.sh checks): a body with an empty line of its own at
// its end keeps that one.
TEST_F(Mailboxes, MessageEndsWhereItsContentLengthSays) {
    int end = -1;
    auto all = all_of(ulmtest::fixture_bytes("mbox/content-length.mbox"), ARCTYPE_MBOX, &end);
    EXPECT_EQ(end, 0);
    ASSERT_EQ(all.size(), 4u);
    for (const auto& e : all) {
        const std::string text = text_of(e.bytes);
        const size_t field = text.find("\nContent-Length: ");
        const size_t body = text.find("\n\n");
        ASSERT_NE(field, std::string::npos) << text;
        ASSERT_NE(body, std::string::npos) << text;
        EXPECT_EQ(text.size() - (body + 2), std::stoul(text.substr(field + 17))) << text;
        EXPECT_EQ(e.member.size, e.bytes.size());
        EXPECT_EQ(e.rc, 0);
    }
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
        // The date as a Date field writes it (RFC 2822; older KMail put the
        // message's own there): the seconds and the zone may be left out,
        // the year may have two digits, the names any case.
        {"From kmail@example.org Sat, 1 Jan 2000 10:00:00 +0000\n", 1},
        {"From kmail@example.org Sun, 02 Jan 2000 11:30 +0100\r\n", 1},
        {"From kmail@example.org\tmon,\t3 JAN 00 12:00:00 GMT\n", 1},
        {"From - Tue, 4 Jan 2000 08:00:00 -0500\n", 1},
        // The weekday is optional there: the date may stand without it, and
        // behind a word that is none.
        {"From a@example.org 1 Jan 2000 10:00:00 +0000\n", 1},
        {"From a@example.org 01 Jan 2000 10:00\n", 1},
        {"From kmail@example.org Sat 1 Jan 2000 10:00:00 +0000\n", 1},
        {"From kmail@example.org Xyz, 1 Jan 2000 10:00:00 +0000\n", 1},
        // Short of that form: no time, a word that is no weekday or month, a
        // day or year of too many digits.
        {"From a@example.org 1 Jan 2000\n", 0},
        {"From now on, Sat, 1 Jan 2000, we are closed\n", 0},
        {"From kmail@example.org Sat, 1 Jun. 2000 10:00:00 +0000\n", 0},
        {"From kmail@example.org Sat, 1 Jab 2000 10:00:00 +0000\n", 0},
        {"From kmail@example.org Sat, 123 Jan 2000 10:00:00 +0000\n", 0},
        {"From kmail@example.org Sat, 1 Jan 20000 10:00:00 +0000\n", 0},
        {"From kmail@example.org Sat, 1 Jan 2000 1:00:00 +0000\n", 0},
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
