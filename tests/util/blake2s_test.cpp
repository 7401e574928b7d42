// BLAKE2s against RFC 7693's test vector, and BLAKE2sp against a digest a
// RAR 5.0 archiver stored for a member's bytes (the cached rarfile sample),
// each fed whole and in pieces across block and stripe boundaries.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "abi.h"
#include "support/module_env.h"
#include "support/bytes.h"
#include "util/blake2s.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The input fed in pieces of `piece` bytes (0: all at once).
template <class Ctx, class Update>
void feed(Ctx* c, Update update, const Bytes& in, size_t piece) {
    if (!piece) piece = in.size() ? in.size() : 1;
    for (size_t at = 0; at < in.size(); at += piece) update(c, in.data() + at, std::min(piece, in.size() - at));
}

std::string blake2s_hex(const Bytes& in, size_t piece) {
    blake2s_ctx_t c;
    blake2s_params_t plain{};  // a plain unkeyed hash, as RFC 7693 gives it
    plain.digest_length = BLAKE2S_DIGEST;
    plain.fanout = 1;
    plain.depth = 1;
    blake2s_init_params(&c, plain, false);
    feed(&c, blake2s_update, in, piece);
    uint8_t d[BLAKE2S_DIGEST];
    blake2s_final(&c, d);
    return ulmtest::hex_of(d, sizeof d);
}

std::string blake2sp_hex(const Bytes& in, size_t piece) {
    blake2sp_ctx_t c;
    blake2sp_init(&c);
    feed(&c, blake2sp_update, in, piece);
    uint8_t d[BLAKE2S_DIGEST];
    blake2sp_final(&c, d);
    return ulmtest::hex_of(d, sizeof d);
}

constexpr size_t kPieces[] = {0, 1, 3, 63, 64, 65, 448, 449, 511, 512, 513, 1000};

TEST(Blake2s, Rfc7693Vectors) {
    const struct {
        const char* in;
        const char* digest;
    } cases[] = {
        {"abc", "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982"},  // appendix B
        {"", "69217a3079908094e11121d042354a7c1f55b6482ca1a51e1b250dfd1ed0eef9"},
    };
    for (const auto& c : cases) {
        const std::string s = c.in;
        for (size_t piece : {0, 1, 2}) EXPECT_EQ(blake2s_hex(Bytes(s.begin(), s.end()), piece), c.digest) << s;
    }
}

// Whatever the pieces, the same digest: the last block of every leaf, which
// the leaves hold back, is the same at any length around a stripe's edges.
TEST(Blake2s, ParallelFormIsTheSameInAnyPieces) {
    for (size_t length : {0, 1, 64, 65, 448, 449, 512, 513, 1024, 4113}) {
        Bytes in(length);
        for (size_t i = 0; i < length; ++i) in[i] = static_cast<uint8_t>(i * 131 + (i >> 8));
        const std::string whole = blake2sp_hex(in, 0);
        for (size_t piece : kPieces) EXPECT_EQ(blake2sp_hex(in, piece), whole) << length << " in " << piece;
    }
}

class Blake2spSample : public ulmtest::ModuleTest {};

// rar5-blake.rar stores the BLAKE2sp digest of its 2048-byte members (its
// listing beside it gives the digest as the archiver wrote it).
TEST_F(Blake2spSample, MatchesWhatRar5Stored) {
    const std::string path = ulmtest::cached("samples/rarfile/rar5-blake.rar");
    if (path.empty()) GTEST_SKIP() << "no RAR samples in the cache (set-up links them when ../shared/samples is there)";
    std::ifstream exp(path + ".exp");
    std::string line, stored;
    while (std::getline(exp, line))
        if (line.find("blake2sp=") != std::string::npos) stored = line.substr(line.find('=') + 1);
    ASSERT_EQ(stored.size(), 2 * BLAKE2S_DIGEST);
    int err = 0;
    arc_handle_t* h = open_path(path, ARCTYPE_RAR, &err);
    ASSERT_NE(h, nullptr) << err;
    Bytes bytes;
    ASSERT_EQ(extract(h, 1, &bytes), 0);
    ASSERT_EQ(bytes.size(), 2048u);
    for (size_t piece : kPieces) EXPECT_EQ(blake2sp_hex(bytes, piece), stored) << piece;
    close(h);
}

}  // namespace
