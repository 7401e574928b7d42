// The one-member stream formats end to end: detected, listed and extracted
// through the module's operations, compared with what their own tools made.
#include <gtest/gtest.h>

#include <string>

#include "support/module_env.h"

namespace {

using Bytes = std::vector<uint8_t>;
using ulmtest::fixture;
using ulmtest::read_file;

class StreamsModule : public ulmtest::ModuleTest {};

TEST_F(StreamsModule, DetectListAndExtract) {
    const Bytes xz_text = read_file(fixture("xz/text.txt"));
    Bytes gz_two = read_file(fixture("gzip/part1.txt"));
    const Bytes p2 = read_file(fixture("gzip/part2.txt"));
    // A gzip file may hold several members back to back, and they unpack to one stream, so the
    // expected bytes are the two parts joined in the order they were packed.
    gz_two.insert(gz_two.end(), p2.begin(), p2.end());
    Bytes bz_two = read_file(fixture("bzip2/part1.txt"));
    const Bytes b2 = read_file(fixture("bzip2/part2.txt"));
    bz_two.insert(bz_two.end(), b2.begin(), b2.end());
    struct {
        const char* file;
        uint32_t type;
        // A name stored in the gzip header wins, so named.gz lists part1.txt; the other rows
        // expect the archive's own name less its suffix, or less just the underscore for
        // readme.tx_.
        const char* name;
        int rc;
        Bytes want;
        int end = 0;  // the listing's: an .xz file's index and footer say where it ends
    } cases[] = {
        {"xz/streams-padded.xz", ARCTYPE_XZ, "streams-padded", ARCERR_OK, xz_text},
        {"xz/truncated.xz", ARCTYPE_XZ, "truncated", ARCERR_UNEXPECTED_EOF, {}, ARCERR_UNEXPECTED_EOF},
        {"gzip/named.gz", ARCTYPE_GZ, "part1.txt", ARCERR_OK, read_file(fixture("gzip/part1.txt"))},
        {"gzip/concat.gz", ARCTYPE_GZ, "concat", ARCERR_OK, gz_two},
        {"gzip/truncated.gz", ARCTYPE_GZ, "truncated", ARCERR_UNEXPECTED_EOF, {}},
        {"bzip2/concat.bz2", ARCTYPE_BZ2, "concat", ARCERR_OK, bz_two},
        {"bzip2/truncated.bz2", ARCTYPE_BZ2, "truncated", ARCERR_UNEXPECTED_EOF, {}},
        {"szdd/readme.tx_", ARCTYPE_MSCOMPRESS, "readme.tx", ARCERR_OK, read_file(fixture("szdd/readme.txt"))},
        {"szdd/truncated.tx_", ARCTYPE_MSCOMPRESS, "truncated.tx", ARCERR_UNEXPECTED_EOF, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = fixture(c.file);
        EXPECT_EQ(detect_path(path), static_cast<int>(c.type));
        int err = 0;
        arc_handle_t* h = open_path(path, 0, &err);
        ASSERT_NE(h, nullptr) << err;
        // Starts at a value other than 0, so a listing result that was not filled in cannot pass
        // for a clean end.
        int end = -1;
        const auto all = extract_all(h, &end);
        EXPECT_EQ(end, c.end);
        // Must stop the test here, since all[0] is read next.
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].member.name, c.name);
        EXPECT_EQ(all[0].rc, c.rc);
        // Rows with no expected bytes, here the truncated ones, are judged by their result codes
        // alone; partial output is not compared.
        if (!c.want.empty()) EXPECT_TRUE(all[0].bytes == c.want);
        close(h);
    }
}

TEST_F(StreamsModule, StoredNameIsMadeSafe) {
    // A stored gzip name that climbs out of the folder.
    const Bytes part1 = read_file(fixture("gzip/part1.txt"));
    Bytes g = read_file(fixture("gzip/noname.gz"));
    const std::string evil = "../../evil.txt";
    // Bit 3 of the gzip flag byte announces a stored file name.
    g[3] |= 8;
    // The fixed gzip header is 10 bytes and the name follows it directly when there is no extra
    // field.
    g.insert(g.begin() + 10, evil.begin(), evil.end());
    // The name ends at a zero byte: 14 characters from offset 10 put it at offset 24.
    g.insert(g.begin() + 10 + static_cast<long>(evil.size()), 0);
    arc_handle_t* h = open_bytes(g, 0, nullptr, "x.gz");
    ASSERT_NE(h, nullptr);
    const auto members = list(h);
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].name, "evil.txt");
}

}  // namespace
