// Every one-member stream reader over many damaged copies of its fixtures:
// bytes changed, cut short, stretched. Each must end with some code, keep no
// allocation live, and stay within what the sanitizers accept.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "archives/bzip2/bz2_format.h"
#include "archives/gzip/gz_format.h"
#include "support/hand_handle.h"
#include "archives/szdd/szdd.h"
#include "archives/xz/xz.h"
#include "support/module_env.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes damage(Bytes b, std::mt19937& rng) {
    if (b.empty()) return b;
    switch (rng() % 4) {
        case 0:  // a few bytes changed
            for (int i = 0, n = 1 + rng() % 4; i < n; ++i) b[rng() % b.size()] = static_cast<uint8_t>(rng());
            break;
        case 1:  // cut short
            b.resize(rng() % b.size());
            break;
        case 2: {  // a run of bytes repeated in place
            const size_t at = rng() % b.size(), n = std::min<size_t>(1 + rng() % 64, b.size() - at);
            b.insert(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at),
                     b.begin() + static_cast<long>(at + n));
            break;
        }
        default:  // one bit flipped in the first bytes, where the headers are
            b[rng() % std::min<size_t>(b.size(), 64)] ^= static_cast<uint8_t>(1u << (rng() % 8));
            break;
    }
    return b;
}

void run(const arc_format_t& fmt, uint32_t type, const char* name, const Bytes& input) {
    ulmtest::HandHandle t(input, name);
    t.h.type = type;
    t.h.ctx.progress.limit = 64 << 20;
    if (fmt.create) ASSERT_EQ(fmt.create(&t.h), 0);
    t.clear_member();
    if (fmt.next_entry(&t.h, &t.m, 1) == 1) {
        ulmhost::HostFile* sink = t.host.open_sink();
        const int rc = fmt.extract(&t.h, &t.m, sink);
        EXPECT_TRUE(ulmtest::IsModuleCode(rc));
        t.host.close(sink);
    }
    if (fmt.free) fmt.free(&t.h);
}

TEST(DamagedInputs, EndWithACode) {
    struct {
        const arc_format_t* fmt;
        uint32_t type;
        const char* name;
        std::vector<const char*> files;
    } readers[] = {
        {&arc_format_xz, ARCTYPE_XZ, "x.xz",
         {"xz/filter-x86.xz", "xz/filter-chain.xz", "xz/filter-ia64.xz", "xz/blocks-sized.xz",
          "xz/streams-padded.xz", "xz/empty.xz"}},
        {&arc_format_gz, ARCTYPE_GZ, "x.gz", {"gzip/named.gz", "gzip/concat.gz"}},
        {&arc_format_bz2, ARCTYPE_BZ2, "x.bz2", {"bzip2/concat.bz2"}},
        {&arc_format_szdd, ARCTYPE_MSCOMPRESS, "x.tx_", {"szdd/readme.tx_"}},
    };
    std::mt19937 rng(20240611);
    for (const auto& r : readers) {
        for (const char* f : r.files) {
            const Bytes good = ulmtest::read_file(ulmtest::fixture(f));
            ASSERT_FALSE(good.empty()) << f;
            for (int i = 0; i < 150; ++i) {
                SCOPED_TRACE(std::string(f) + " #" + std::to_string(i));
                run(*r.fmt, r.type, r.name, damage(good, rng));
            }
        }
    }
}

}  // namespace
