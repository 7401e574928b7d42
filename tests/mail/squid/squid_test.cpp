#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "mail/squid/squid_probe.h"
#include "support/probe_answers.h"
#include "mail/squid/squid_writer.h"
#include "support/bytes.h"
#include "support/fuzz_seeds.h"
#include "support/module_env.h"
#include "support/shell.h"

namespace {

using ulmtest::Bytes;
using ulmtest::bytes_of;
using ulmtest::squid::object;

class SquidObjects : public ulmtest::ModuleTest {
protected:
    std::vector<Extracted> all_of(const Bytes& file, int* end = nullptr) {
        int err = 0;
        arc_handle_t* h = open_bytes(file, ARCTYPE_SQUID, &err, "00000A1B");
        EXPECT_NE(h, nullptr) << err;
        if (!h) return {};
        auto all = extract_all(h, end);
        close(h);
        return all;
    }
};

TEST_F(SquidObjects, BodyNamedByTheUrl) {
    const std::string body(3000, 'z');
    auto all = all_of(object("http://example.org/downloads/setup.exe", body));
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].member.name, "setup.exe");
    EXPECT_EQ(std::string(all[0].bytes.begin(), all[0].bytes.end()), body);
    EXPECT_EQ(all[0].member.size, body.size());
    EXPECT_EQ(all[0].rc, 0);
}

TEST_F(SquidObjects, EdgeCases) {
    // A directory URL: an empty name.
    auto dir = all_of(object("http://example.org/dir/", "index"));
    ASSERT_EQ(dir.size(), 1u);
    EXPECT_EQ(dir[0].member.name, "");
    // No body at all.
    auto empty = all_of(object("http://example.org/a", ""));
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0].member.size, 0u);
    EXPECT_TRUE(empty[0].bytes.empty());
    EXPECT_EQ(empty[0].rc, 0);
    // No URL record, records that overrun, a reply header that is none: no
    // member, and the damage told. A file that opens with no cache object's
    // marker is none, and has nothing to tell.
    Bytes overrun = object("http://example.org/a", "x");
    overrun[5 + 1] = 0xFF;  // the key's length
    Bytes bad_marker = object("http://example.org/a", "x");
    bad_marker[0] = 4;
    const struct {
        const char* what;
        Bytes file;
        int end;
    } nothing[] = {
        {"no URL", object("", "x", false), ARCERR_BAD_HEADER},
        {"records overrun", overrun, ARCERR_BAD_HEADER},
        {"no reply header", object("http://example.org/a", "x", true, "garbage without fields\r\n\r\n"),
         ARCERR_BAD_HEADER},
        {"another marker", bad_marker, 0},
    };
    for (const auto& c : nothing) {
        int end = -1;
        EXPECT_TRUE(all_of(c.file, &end).empty()) << c.what;
        EXPECT_EQ(end, c.end) << c.what;
    }
}

// The stored reply header is HTTP's: a status line, any fields in any number,
// the empty line. What ends it short of that empty line is damage.
TEST_F(SquidObjects, ReplyHeaderAsHttpWritesIt) {
    std::string padded = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 40; ++i) padded += "X-Pad-" + std::to_string(i) + ": " + std::string(1000, 'p') + "\r\n";
    const struct {
        const char* what;
        std::string reply;
        int end;
    } cases[] = {
        {"HTTP/1.0, no type", "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\n", 0},
        {"a status line alone", "HTTP/1.1 204 No Content\r\n\r\n", 0},
        {"LF line ends", "HTTP/1.1 200 OK\nServer: x\n\n", 0},
        {"a folded field", "HTTP/1.1 200 OK\r\nX-A: a\r\n b\r\n\r\n", 0},
        {"a blank before the colon", "HTTP/1.1 200 OK\r\nX-A : a\r\n\r\n", 0},
        {"a name byte above ASCII", "HTTP/1.1 200 OK\r\nX-\xe9t\xe9: a\r\n\r\n", 0},
        {"40 KB of fields", padded + "\r\n", 0},
        {"a line of text", "HTTP/1.1 200 OK\r\nnot a field\r\n\r\n", ARCERR_BAD_HEADER},
        {"a fold after the status line", "HTTP/1.1 200 OK\r\n x: y\r\n\r\n", ARCERR_BAD_HEADER},
        {"a lone CR", "HTTP/1.1 200 OK\r\n\rX: y\r\n\r\n", ARCERR_BAD_HEADER},
    };
    for (const auto& c : cases) {
        int end = -1;
        auto all = all_of(object("http://example.org/f.bin", "body", true, c.reply), &end);
        EXPECT_EQ(end, c.end) << c.what;
        if (c.end) {
            EXPECT_TRUE(all.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(all.size(), 1u) << c.what;
        EXPECT_EQ(std::string(all[0].bytes.begin(), all[0].bytes.end()), "body") << c.what;
    }
}

// Objects Squid itself wrote (tests/fixtures/squid/make.sh): each lists its
// body, named by the URL's last segment, and extracts it whole.
TEST_F(SquidObjects, ObjectsSquidWrote) {
    const struct {
        const char* file;
        const char* name;
        std::string body;  // empty with a size: only the size is known here
        size_t size;
    } cases[] = {
        {"page", "page.html", "<html><body>a cached page</body></html>\n", 0},
        {"big", "big.bin", "", 3000},
        {"dir", "", "index of a folder\n", 0},
        {"vary-marker", "vary.txt", "", 0},  // Squid's marker for a reply with Vary: no body
        {"vary", "vary.txt", "a reply that varies\n", 0},
        // A value given twice once hid the body: the header still ends where
        // its empty line stands.
        {"twice", "twice.txt", "its encoding named twice\n", 0},
        // Replies without a Content-Type (or any MIME field), from each kind
        // of cache, and one whose Content-Type stands past 16 KiB of header.
        {"ufs-http10", "http10.txt", "an HTTP/1.0 reply without a type\n", 0},
        {"aufs-http10", "http10.txt", "an HTTP/1.0 reply without a type\n", 0},
        {"diskd-http10", "http10.txt", "an HTTP/1.0 reply without a type\n", 0},
        {"ufs-moved", "moved", "moved to /page.html\n", 0},
        {"aufs-moved", "moved", "moved to /page.html\n", 0},
        {"diskd-moved", "moved", "moved to /page.html\n", 0},
        {"ufs-late-type", "late-type.txt", "a type after a long header\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes file = ulmtest::fixture_bytes(std::string("squid/") + c.file + ".obj");
        EXPECT_EQ(detect_bytes(file, "00000A1B"), int(ARCTYPE_SQUID));
        int end = -1;
        auto all = all_of(file, &end);
        EXPECT_EQ(end, 0);
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].member.name, c.name);
        EXPECT_EQ(all[0].rc, 0);
        const size_t size = c.body.empty() ? c.size : c.body.size();
        ASSERT_EQ(all[0].bytes.size(), size);
        EXPECT_EQ(all[0].bytes, Bytes(file.end() - long(size), file.end()));
        if (!c.body.empty()) EXPECT_EQ(std::string(all[0].bytes.begin(), all[0].bytes.end()), c.body);
    }
}

// Damaged copies of Squid's objects: the metadata records must account for
// every byte before the stored reply, and the reply's header must end in its
// empty line. A record walk that cannot get through (a length changed, a
// type no Squid writes, the URL record's type changed) ends with 8, as does
// a header that stops at a line of text; a file cut inside the reply header
// ends with 19; none lists a member. A type newer
// than any Squid's own is passed over, as Squid passes it over.
TEST_F(SquidObjects, DamagedObjectsAreTold) {
    auto le32 = [](const Bytes& b, size_t at) {
        return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
    };
    for (const char* name : {"page", "vary", "vary-marker", "dir", "ufs-http10", "ufs-moved", "ufs-late-type"}) {
        SCOPED_TRACE(name);
        const Bytes good = ulmtest::fixture_bytes(std::string("squid/") + name + ".obj");
        const size_t meta = le32(good, 1);
        std::vector<size_t> records;
        for (size_t p = 5; p < meta; p += 5 + le32(good, p + 1)) records.push_back(p);
        ASSERT_GE(records.size(), 4u);
        struct Case {
            std::string what;
            Bytes file;
            int end;
        };
        std::vector<Case> cases;
        for (size_t i = 0; i < records.size(); ++i) {
            const size_t r = records[i];
            for (int delta : {1, -1}) {
                Bytes f = good;
                const uint32_t len = le32(f, r + 1) + uint32_t(delta);
                for (int k = 0; k < 4; ++k) f[r + 1 + k] = uint8_t(len >> (8 * k));
                cases.push_back({"record " + std::to_string(i) + " length " + std::to_string(delta), f,
                                 ARCERR_BAD_HEADER});
            }
            for (uint8_t type : {0x00, 0x17, 0xFF}) {
                Bytes f = good;
                f[r] = type;
                cases.push_back({"record " + std::to_string(i) + " type " + std::to_string(type), f,
                                 f[r] == good[r] ? 0 : ARCERR_BAD_HEADER});
            }
            if (good[r] == 4) {
                Bytes f = good;
                f[r] = 3;  // the URL record made a second key
                cases.push_back({"no URL record", f, ARCERR_BAD_HEADER});
            }
        }
        const size_t body = size_t(std::search(good.begin() + long(meta), good.end(), std::begin("\r\n\r\n"),
                                               std::end("\r\n\r\n") - 1) -
                                   good.begin()) + 4;
        for (size_t cut : {meta + 8, meta + 20, (meta + body) / 2, body - 3, body - 2, body - 1})
            cases.push_back({"cut at " + std::to_string(cut), Bytes(good.begin(), good.begin() + long(cut)),
                             ARCERR_UNEXPECTED_EOF});
        Bytes no_empty_line = good;
        no_empty_line[body - 2] = 'x';  // the header's last line a line of text
        cases.push_back({"no empty line", no_empty_line, ARCERR_BAD_HEADER});
        for (const Case& c : cases) {
            int end = -1;
            auto all = all_of(c.file, &end);
            EXPECT_EQ(end, c.end) << c.what;
            EXPECT_EQ(all.size(), c.end ? 0u : 1u) << c.what;
        }
        // A type newer than Squid's own (13) in place of the size record's.
        Bytes newer = good;
        newer[records.back()] = 13;
        int end = -1;
        EXPECT_EQ(all_of(newer, &end).size(), 1u);
        EXPECT_EQ(end, 0);
    }
}

// The fuzz seed of the mail family: one object with a body.
TEST_F(SquidObjects, FuzzSeedListsAsBuilt) {
    const std::string body = "<html><body>cached page</body></html>\n";
    const Bytes seed = ulmtest::fuzz_seed("mail", "squid-object", object("http://example.org/a/page.html", body));
    EXPECT_EQ(detect_bytes(seed, "00000A1B"), int(ARCTYPE_SQUID));
    auto all = all_of(seed);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].member.name, "page.html");
    EXPECT_EQ(std::string(all[0].bytes.begin(), all[0].bytes.end()), body);
}

TEST(SquidDetect, ReadsTheWholeMetadataLength) {
    // A long URL makes the metadata longer than 255 bytes.
    const Bytes longurl = object("http://example.org/" + std::string(400, 'p') + "/file.bin", "body");
    ASSERT_GT(longurl[2], 0);
    EXPECT_EQ(squid_probe_at(longurl.data(), longurl.size()), ProbeAnswer::Yes);
    const Bytes shorturl = object("http://example.org/f", "body");
    EXPECT_EQ(squid_probe_at(shorturl.data(), shorturl.size()), ProbeAnswer::Yes);
    EXPECT_EQ(squid_probe_at(shorturl.data(), 20), ProbeAnswer::NeedMore);  // the reply lies past the bytes shown
    EXPECT_EQ(squid_probe_at(shorturl.data(), 1), ProbeAnswer::NeedMore);
    EXPECT_EQ(squid_probe_at(bytes_of("x").data(), 1), ProbeAnswer::No);
}

TEST(SquidCli, ListsAndExtracts) {
    const std::string cli = ulmtest::cli_path();
    if (cli.empty()) GTEST_SKIP() << "ulm-cli is not built";
    const std::string dir = ulmtest::temp_dir();
    const std::string file = dir + "/obj";
    ulmtest::write_file(file, object("http://example.org/x/page.html", "<p>hi</p>"));
    auto listing = ulmtest::run_cli({"list", file, "--type", "1003"});
    EXPECT_NE(listing.out.find("page.html"), std::string::npos) << listing.out;
    auto ex = ulmtest::run_cli({"extract", file, dir + "/out", "--type", "1003"});
    EXPECT_EQ(ex.status, 0) << ex.err;
    const Bytes got = ulmtest::read_file(dir + "/out/page.html");
    EXPECT_EQ(std::string(got.begin(), got.end()), "<p>hi</p>");
}

// A damaged object fails the command instead of writing nothing with 0.
TEST(SquidCli, DamagedObjectFailsTheCommand) {
    if (ulmtest::cli_path().empty()) GTEST_SKIP() << "ulm-cli is not built";
    const std::string dir = ulmtest::temp_dir();
    Bytes obj = ulmtest::fixture_bytes("squid/page.obj");
    obj[5 + 1] += 1;  // the key's length, plus one
    ulmtest::write_file(dir + "/obj", obj);
    auto ex = ulmtest::run_cli({"extract", dir + "/obj", dir + "/out", "--type", "1003"});
    EXPECT_NE(ex.status, 0);
    EXPECT_NE(ex.err.find("8 "), std::string::npos) << ex.err;
}

}  // namespace
