/*
 * Checks MD5, SHA-1, SHA-256, RC4 and MT19937 code against known answers. The digest tests loop
 * over pairs of input and hex digest; helpers run init, update and final over the input, whole or
 * in pieces, so that the handling of part-filled blocks is tested too. SHA-1 is also run by each
 * way the machine offers, and those ways are compared with one another on random data. The RC4 and
 * MT19937 tests check that state carries over from call to call, RC4 by splitting a message and
 * MT19937 by running beside the standard library's generator.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "util/md5.h"
#include "util/mt19937.h"
#include "util/rc4.h"
#include "util/sha1.h"
#include "util/sha256.h"

namespace {

// Feeds the input in pieces of the given size (0: all at once).
std::string md5_hex(const std::string& in, size_t piece = 0) {
    md5_ctx_t c;
    md5_init(&c);
    // A step of 0 would never advance the loop. An empty input gets step 1, but its loop body does
    // not run, so final follows init directly.
    if (!piece) piece = in.size() ? in.size() : 1;
    for (size_t at = 0; at < in.size(); at += piece)
        md5_update(&c, in.data() + at, static_cast<uint32_t>(std::min(piece, in.size() - at)));
    uint8_t d[16];
    md5_final(d, &c);
    return ulmtest::hex_of(d, 16);
}

// The digest of `in` fed in pieces of the given size (0: all at once), by a
// digest of the init, update and final shape.
template <class Ctx, size_t Bytes, class Init, class Update, class Final>
std::string digest_hex(Init init, Update update, Final final, const std::string& in, size_t piece) {
    Ctx c;
    init(&c);
    if (!piece) piece = in.size() ? in.size() : 1;
    for (size_t at = 0; at < in.size(); at += piece)
        update(&c, in.data() + at, static_cast<uint32_t>(std::min(piece, in.size() - at)));
    // Bytes must be the size final writes: 32 for SHA-256, 20 for SHA-1.
    uint8_t d[Bytes];
    final(d, &c);
    return ulmtest::hex_of(d, Bytes);
}

std::string sha256_hex(const std::string& in, size_t piece = 0) {
    return digest_hex<sha256_ctx_t, 32>(sha256_init, sha256_update, sha256_final, in, piece);
}

std::string sha1_hex(const std::string& in, size_t piece = 0) {
    return digest_hex<sha1_ctx_t, 20>(sha1_init, sha1_update, sha1_final, in, piece);
}

// The ways of SHA-1 this build and machine have: the portable one always.
std::vector<Sha1Way> sha1_ways() {
    std::vector<Sha1Way> ways;
    for (Sha1Way w : {Sha1Way::Portable, Sha1Way::ShaInstructions}) {
        sha1_ctx_t c;
        // The init call itself tells whether a way can be used here; its context is then thrown
        // away.
        if (sha1_init_using(&c, w)) ways.push_back(w);
    }
    return ways;
}

std::string sha1_hex_by(Sha1Way way, const std::string& in, size_t piece = 0) {
    // digest_hex calls init with the context alone, so the lambda carries the way. Its result is
    // dropped, so a caller must pass a way that sha1_ways() has reported.
    return digest_hex<sha1_ctx_t, 20>([way](sha1_ctx_t* c) { (void)sha1_init_using(c, way); }, sha1_update,
                                      sha1_final, in, piece);
}

struct Vector {
    std::string in, digest;
};

TEST(Md5, Rfc1321Suite) {
    // The last three lengths stand around the padding limit: one marker byte and an 8-byte length
    // must fit behind the data. 55 + 9 = 64 fills one block, 56 + 9 = 65 needs a second, and 64
    // leaves a block of padding alone.
    const Vector v[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
        {std::string(55, 'x'), "04364420e25c512fd958a70738aa8f72"},
        {std::string(56, 'x'), "668a72d5ba17f08e62dabcafad6db14b"},
        {std::string(64, 'x'), "c1bb4f81d892b2d57947682aeb252456"},
    };
    for (const auto& t : v) {
        EXPECT_EQ(md5_hex(t.in), t.digest) << t.in.size();
        // 63, 64 and 65 end just before, on and just after a block edge. The million-byte input is
        // fed whole only, which spares a million one-byte calls.
        for (size_t piece : {1, 3, 63, 64, 65})
            if (t.in.size() < 5000) EXPECT_EQ(md5_hex(t.in, piece), t.digest) << t.in.size() << "/" << piece;
    }
    // Final leaves the context as it was, so it can be asked twice.
    md5_ctx_t c;
    md5_init(&c);
    md5_update(&c, "ab", 2);
    uint8_t d1[16], d2[16];
    md5_final(d1, &c);
    md5_final(d2, &c);
    EXPECT_EQ(ulmtest::hex_of(d1, 16), ulmtest::hex_of(d2, 16));
}

TEST(Sha256, Fips180Examples) {
    // The 56-byte message needs two blocks (56 + 9 = 65). The 112-byte one also takes two: 48
    // bytes remain after the first, and 48 + 9 = 57 still fits.
    const Vector v[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& t : v) {
        EXPECT_EQ(sha256_hex(t.in), t.digest) << t.in.size();
        // 7 does not divide 64, so the tenth piece is split: 63 bytes are held, one completes the
        // block and six start the next. A piece of 100 holds a whole block and 36 bytes over.
        for (size_t piece : {1, 7, 64, 100})
            if (t.in.size() < 5000) EXPECT_EQ(sha256_hex(t.in, piece), t.digest) << t.in.size() << "/" << piece;
    }
}

TEST(Sha1, Fips180Examples) {
    const Vector v[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        // Around the end of a block: the length goes into this one or the next.
        {std::string(55, 'x'), "cef734ba81a024479e09eb5a75b6ddae62e6abf1"},
        {std::string(56, 'x'), "901305367c259952f4e7af8323f480d59f81335b"},
        {std::string(64, 'x'), "bb2fa3ee7afb9f54c6dfb5d021f14b1ffe40c163"},
    };
    for (const auto& t : v) {
        EXPECT_EQ(sha1_hex(t.in), t.digest) << t.in.size();
        for (size_t piece : {1, 7, 64, 100})
            if (t.in.size() < 5000) EXPECT_EQ(sha1_hex(t.in, piece), t.digest) << t.in.size() << "/" << piece;
        // Each way the machine has, by itself.
        for (Sha1Way way : sha1_ways()) {
            EXPECT_EQ(sha1_hex_by(way, t.in), t.digest) << t.in.size() << " way " << int(way);
            if (t.in.size() < 5000) EXPECT_EQ(sha1_hex_by(way, t.in, 7), t.digest) << t.in.size() << " way " << int(way);
        }
    }
}

// The SHA instructions give the portable digests: random bytes of every
// length around the block edges and random longer ones, fed whole and in
// random pieces (runs of whole blocks and part-filled blocks alike).
TEST(Sha1, WaysAgreeOnRandomInputs) {
    const std::vector<Sha1Way> ways = sha1_ways();
    ASSERT_FALSE(ways.empty());
    if (ways.size() < 2) GTEST_SKIP() << "this machine has no SHA instructions";
    // The seed is fixed, so each run tests the same inputs and a failure can be repeated.
    std::mt19937 rng(180);
    std::vector<size_t> lengths;
    // Up to 300 bytes this passes the block edges 64, 128, 192 and 256, and the padding limits
    // before them, such as 55/56 and 119/120.
    for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
    for (int i = 0; i < 60; ++i) lengths.push_back(rng() % 70000);
    for (size_t n : lengths) {
        std::string in(n, '\0');
        for (char& ch : in) ch = static_cast<char>(rng());
        // From 1 to 200 bytes, drawn once for each input: a piece may be less than a block or span
        // three of them.
        const size_t piece = 1 + rng() % 200;
        const std::string want = sha1_hex_by(Sha1Way::Portable, in);
        EXPECT_EQ(sha1_hex_by(Sha1Way::ShaInstructions, in), want) << n;
        EXPECT_EQ(sha1_hex_by(Sha1Way::ShaInstructions, in, piece), want) << n << "/" << piece;
    }
}

TEST(Rc4, PublishedVectorsAndContinuation) {
    struct Case {
        std::string key, plain;
        std::string cipher;
    };
    const Case cases[] = {
        {"Key", "Plaintext", "bbf316e8d940af0ad3"},
        {"Wiki", "pedia", "1021bf0420"},
        {"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"},
    };
    for (const auto& c : cases) {
        rc4_ctx_t ctx;
        ASSERT_EQ(rc4_init(reinterpret_cast<const uint8_t*>(c.key.data()), c.key.size(), &ctx), 0);
        std::vector<uint8_t> buf(c.plain.begin(), c.plain.end());
        // The buffer is encrypted in place, so plain keeps the text and buf becomes the cipher.
        ASSERT_EQ(rc4_crypt(buf.data(), buf.size(), &ctx), 0);
        EXPECT_EQ(ulmtest::hex_of(buf.data(), buf.size()), c.cipher);
    }
    // 4 then 5 bytes continue the stream of one 9-byte call.
    rc4_ctx_t a, b;
    const uint8_t key[] = {'K', 'e', 'y'};
    ASSERT_EQ(rc4_init(key, 3, &a), 0);
    ASSERT_EQ(rc4_init(key, 3, &b), 0);
    // Eight letters and the terminator fill the nine bytes; the full word would need ten and not
    // compile. The next line puts the last letter over the terminator.
    uint8_t one[9] = "Plaintex", two[9] = "Plaintex";
    one[8] = two[8] = 't';
    ASSERT_EQ(rc4_crypt(one, 9, &a), 0);
    // The second context is needed because the first has already moved nine bytes along the
    // stream.
    ASSERT_EQ(rc4_crypt(two, 4, &b), 0);
    ASSERT_EQ(rc4_crypt(two + 4, 5, &b), 0);
    EXPECT_EQ(ulmtest::hex_of(one, 9), ulmtest::hex_of(two, 9));

    EXPECT_EQ(rc4_init(nullptr, 3, &a), -1);
    // The RC4 key schedule takes key bytes modulo the key length, so a length of 0 cannot work.
    EXPECT_EQ(rc4_init(key, 0, &a), -1);
    EXPECT_EQ(rc4_init(key, 3, nullptr), -1);
    // Zero bytes count as an error, not as an empty success, so a caller with no data must expect
    // -1.
    EXPECT_EQ(rc4_crypt(one, 0, &a), -1);
    EXPECT_EQ(rc4_crypt(nullptr, 1, &a), -1);
}

TEST(Mt19937, ReferenceOutputs) {
    // The braces matter: fresh never goes through mt_seed, so it must start zeroed to be taken as
    // unseeded.
    mt_ctx_t seeded{}, fresh{};
    ASSERT_EQ(mt_seed(&seeded, 5489), 0);
    const uint32_t first[] = {3499211612u, 581869302u, 3890346734u, 3586334585u, 545404204u};
    for (uint32_t want : first) {
        EXPECT_EQ(mt_next32(&seeded), want);
        EXPECT_EQ(mt_next32(&fresh), want);  // never seeded: 5489
    }
    // The standard library's generator is the same reference algorithm.
    std::mt19937 peer(0xC0FFEE);
    mt_ctx_t ours{};
    ASSERT_EQ(mt_seed(&ours, 0xC0FFEE), 0);
    // The generator renews its 624-word state as a block, so 2,000 outputs cross that renewal
    // several times.
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(mt_next32(&ours), peer()) << i;
    // Both generators stand at the same position here; the 31-bit form is the 32-bit output
    // without its lowest bit.
    EXPECT_EQ(mt_next31(&ours), peer() >> 1);
    std::mt19937 ten;
    ten.discard(9999);
    mt_ctx_t t{};
    // After 9,999 outputs the next is the 10,000th, for which the C++ standard gives this value
    // under the default seed.
    for (int i = 0; i < 9999; ++i) (void)mt_next32(&t);
    EXPECT_EQ(mt_next32(&t), 4123659995u);
    EXPECT_EQ(mt_seed(nullptr, 1), -1);
}

}  // namespace
