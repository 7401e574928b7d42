#include <gtest/gtest.h>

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
    // No URL record, records that overrun, a reply header that is none.
    EXPECT_TRUE(all_of(object("", "x", false)).empty());
    Bytes overrun = object("http://example.org/a", "x");
    overrun[5 + 1] = 0xFF;  // the key's length
    EXPECT_TRUE(all_of(overrun).empty());
    EXPECT_TRUE(all_of(object("http://example.org/a", "x", true, "garbage without fields\r\n\r\n")).empty());
    Bytes bad_marker = object("http://example.org/a", "x");
    bad_marker[0] = 4;
    EXPECT_TRUE(all_of(bad_marker).empty());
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

}  // namespace
