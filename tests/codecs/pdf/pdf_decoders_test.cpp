// The PDF stream filters, their names and the chain that runs them.
#include "codecs/pdf/pdf_decoders.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <string>
#include <vector>

#include "documents/pdf/pdf_filters.h"
#include "documents/pdf/pdf_security.h"
#include "documents/pdf/pdf_stream.h"
#include "support/direct_host.h"

namespace {

// Runs a chain of the given filters over in, all at once.
int decode(const std::vector<pdf_filter_spec_t>& specs, const std::string& in, std::string* out,
           size_t space = 1 << 20) {
    ulmtest::DirectHost host;
    pdf_filter_node_t* chain = nullptr;
    int rc = pdf_filter_chain_create(&chain, static_cast<uint32_t>(specs.size()), specs.data(), host.ctx());
    if (!rc) {
        std::vector<uint8_t> buf(space);
        uint64_t in_len = in.size(), left = space;
        rc = pdf_filter_chain_run(reinterpret_cast<const uint8_t*>(in.data()), &in_len, buf.data(), &left, chain);
        out->assign(reinterpret_cast<char*>(buf.data()), space - left);
    }
    pdf_filter_chain_free(chain, host.ctx());
    EXPECT_EQ(host.live(), 0u);
    return rc;
}

pdf_filter_spec_t spec(uint32_t id, pdf_filter_params_t* p = nullptr) { return {id, p}; }

TEST(PdfFilters, AsciiHex) {
    std::string out;
    EXPECT_EQ(decode({spec(PDF_FILTER_ASCIIHEX)}, "48656C6C6F>", &out), 0);
    EXPECT_EQ(out, "Hello");
    EXPECT_EQ(decode({spec(PDF_FILTER_ASCIIHEX)}, "4>", &out), 0);
    EXPECT_EQ(out, "\x40");
    EXPECT_EQ(decode({spec(PDF_FILTER_ASCIIHEX)}, "6 1\n6\t2>ignored", &out), 0);
    EXPECT_EQ(out, "ab");
    EXPECT_EQ(decode({spec(PDF_FILTER_ASCIIHEX)}, "41G2>", &out), ARCERR_BAD_DATA);
}

TEST(PdfFilters, Ascii85) {
    std::string out;
    EXPECT_EQ(decode({spec(PDF_FILTER_ASCII85)}, "z~>", &out), 0);
    EXPECT_EQ(out, std::string(4, '\0'));
    EXPECT_EQ(decode({spec(PDF_FILTER_ASCII85)}, "9jqo^~>", &out), 0);
    EXPECT_EQ(out, "Man ");
    EXPECT_EQ(decode({spec(PDF_FILTER_ASCII85)}, "9`~>", &out), 0);  // two digits: one byte
    EXPECT_EQ(out, "M");
    EXPECT_EQ(decode({spec(PDF_FILTER_ASCII85)}, "9jqzo~>", &out), ARCERR_BAD_DATA);  // z inside a group
    EXPECT_EQ(decode({spec(PDF_FILTER_ASCII85)}, "uuuuu~>", &out), ARCERR_BAD_DATA);  // beyond 32 bits
}

TEST(PdfFilters, RunLength) {
    std::string out;
    std::string in = std::string("\x02" "abc") + "\xFD" "z" + "\x80" + "\x00" "q";
    EXPECT_EQ(decode({spec(PDF_FILTER_RUNLENGTH)}, in, &out), 0);
    EXPECT_EQ(out, "abczzzz");  // 128 ends the data even when more follows
}

std::string zlib_of(const std::string& s) {
    std::vector<uint8_t> z(compressBound(s.size()));
    uLongf n = z.size();
    compress2(z.data(), &n, reinterpret_cast<const Bytef*>(s.data()), s.size(), 6);
    return std::string(reinterpret_cast<char*>(z.data()), n);
}

std::string bytes_of(std::initializer_list<int> v) {
    std::string s;
    for (int c : v) s += static_cast<char>(c);
    return s;
}

// Predictor, Colors, BitsPerComponent, Columns as a DecodeParms dictionary
// gives them.
pdf_filter_params_t params(uint32_t predictor, uint32_t colors, uint32_t bits, uint32_t columns) {
    return {predictor, colors, bits, columns, 1};
}

TEST(PdfFilters, FlateWithPredictors) {
    struct Case {
        const char* what;
        pdf_filter_params_t p;
        std::string rows;  // as stored, before Flate
        std::string want;
    } cases[] = {
        {"PNG Up", params(12, 1, 8, 4), bytes_of({2, 1, 2, 3, 4, 2, 1, 1, 1, 1}), bytes_of({1, 2, 3, 4, 2, 3, 4, 5})},
        // Sub takes the byte a whole pixel (three bytes) back.
        {"PNG Sub, RGB", params(15, 3, 8, 2), bytes_of({1, 10, 20, 30, 1, 2, 3}), bytes_of({10, 20, 30, 11, 22, 33})},
        // Twelve 1-bit pixels make a row of two bytes (and the type).
        {"PNG, 1 bit", params(15, 1, 1, 12), bytes_of({1, 0x0F, 0x01, 2, 0x01, 0x01}),
         bytes_of({0x0F, 0x10, 0x10, 0x11})},
        // 16-bit samples: a pixel is two bytes.
        {"PNG, 16 bits", params(10, 1, 16, 2), bytes_of({1, 1, 2, 1, 1}), bytes_of({1, 2, 2, 3})},
        // TIFF predictor 2: each component less the one a pixel before it,
        // row by row, no type byte.
        {"TIFF, RGB", params(2, 3, 8, 2), bytes_of({10, 20, 30, 1, 2, 3, 5, 5, 5, 1, 1, 1}),
         bytes_of({10, 20, 30, 11, 22, 33, 5, 5, 5, 6, 6, 6})},
        {"TIFF, 16 bits", params(2, 1, 16, 3), bytes_of({0x00, 0xFF, 0x00, 0x02, 0xFF, 0xFF}),
         bytes_of({0x00, 0xFF, 0x01, 0x01, 0x01, 0x00})},
        // Samples packed from the high bit; a row's padding is left alone.
        {"TIFF, 4 bits", params(2, 1, 4, 3), bytes_of({0x12, 0x3F}), bytes_of({0x13, 0x6F})},
        {"TIFF, 2 bits, 2 colors", params(2, 2, 2, 2), bytes_of({0x6F}), bytes_of({0x61})},
        // Predictor 1: none.
        {"none", params(1, 3, 8, 1), "as it is", "as it is"},
    };
    for (const Case& c : cases) {
        pdf_filter_params_t p = c.p;
        std::string out;
        EXPECT_EQ(decode({spec(PDF_FILTER_FLATE, &p)}, zlib_of(c.rows), &out), 0) << c.what;
        EXPECT_EQ(out, c.want) << c.what;
    }
    // A row type above 4 is damage.
    pdf_filter_params_t png = params(12, 1, 8, 4);
    std::string out;
    EXPECT_EQ(decode({spec(PDF_FILTER_FLATE, &png)}, zlib_of("\x07" "abcd"), &out), ARCERR_BAD_DATA);
    // Data that ends inside a row: what it holds comes out, undone.
    EXPECT_EQ(decode({spec(PDF_FILTER_FLATE, &png)}, zlib_of(bytes_of({2, 1, 2, 3, 4, 2, 1, 1})), &out), 0);
    EXPECT_EQ(out, bytes_of({1, 2, 3, 4, 2, 3}));
    // Corrupt data.
    EXPECT_EQ(decode({spec(PDF_FILTER_FLATE)}, "not zlib at all", &out), ARCERR_BAD_DATA);
}

// Parameters that describe no row are damage; a row beyond the cap is
// refused as a limit.
TEST(PdfFilters, PredictorParametersAreChecked) {
    struct Case {
        const char* what;
        pdf_filter_params_t p;
        int rc;
    } cases[] = {
        {"Predictor 3", params(3, 1, 8, 4), ARCERR_BAD_DATA},
        {"Predictor 16", params(16, 1, 8, 4), ARCERR_BAD_DATA},
        {"BitsPerComponent 3", params(15, 1, 3, 4), ARCERR_BAD_DATA},
        {"BitsPerComponent 0", params(2, 1, 0, 4), ARCERR_BAD_DATA},
        {"Columns 0", params(12, 1, 8, 0), ARCERR_BAD_DATA},
        {"Colors 0", params(2, 0, 8, 4), ARCERR_BAD_DATA},
        {"a row above 16 MiB", params(12, 1, 8, 1u << 24), ARCERR_MEMORY_LIMIT},
        // Colors × Columns that wraps in 32 bits must not pass as a short row.
        {"wrapping", params(12, 0x80000000u, 16, 2), ARCERR_MEMORY_LIMIT},
        {"wrapping wider", params(2, 0xFFFFFFFFu, 8, 0xFFFFFFFFu), ARCERR_MEMORY_LIMIT},
        {"a row of 16 MiB, less its type byte", params(15, 1, 8, (1u << 24) - 1), 0},
    };
    for (const Case& c : cases) {
        pdf_filter_params_t p = c.p;
        std::string out;
        EXPECT_EQ(decode({spec(PDF_FILTER_FLATE, &p)}, zlib_of(std::string(3, '\0')), &out), c.rc) << c.what;
    }
    // The row buffers follow the bytes a row has taken, not what it claims.
    ulmtest::DirectHost host;
    pdf_predictor_t* p = nullptr;
    ASSERT_EQ(pdf_predictor_create(&p, 15, 3, 8, 4000000, host.ctx()), PumpStatus::Ok);
    EXPECT_EQ(p->row_len, 12000001u);
    uint8_t in[100] = {}, out[100];
    pdf_codec_io_t io{in, sizeof in, out, sizeof out};
    EXPECT_EQ(pdf_predictor_decode(p, &io, false), PumpStatus::Ok);
    EXPECT_LE(host.host().peak_bytes(), 64u * 1024);
    pdf_predictor_free(p, host.ctx());
    EXPECT_EQ(host.live(), 0u);
}

// Each node state is made and freed through the host, and a refused
// allocation is answered, not crashed on.
TEST(PdfFilters, NodeStatesComeAndGoThroughTheHost) {
    struct Case {
        const char* name;
        int (*make)(void** out, host_ctx_t* ctx);
        void (*drop)(void* s, host_ctx_t* ctx);
    };
    const Case cases[] = {
        {"ahx", [](void** o, host_ctx_t* c) { return pdf_ahx_create(reinterpret_cast<pdf_ahx_t**>(o), c); },
         [](void* s, host_ctx_t* c) { pdf_ahx_free(static_cast<pdf_ahx_t*>(s), c); }},
        {"a85", [](void** o, host_ctx_t* c) { return pdf_a85_create(reinterpret_cast<pdf_a85_t**>(o), c); },
         [](void* s, host_ctx_t* c) { pdf_a85_free(static_cast<pdf_a85_t*>(s), c); }},
        {"rl", [](void** o, host_ctx_t* c) { return pdf_rl_create(reinterpret_cast<pdf_rl_t**>(o), c); },
         [](void* s, host_ctx_t* c) { pdf_rl_free(static_cast<pdf_rl_t*>(s), c); }},
        {"flate", [](void** o, host_ctx_t* c) { return pdf_flate_create(reinterpret_cast<ZlibPump**>(o), c); },
         [](void* s, host_ctx_t* c) { pdf_flate_free(static_cast<ZlibPump*>(s), c); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ulmtest::DirectHost host;
        void* s = nullptr;
        ASSERT_EQ(k.make(&s, host.ctx()), ARCERR_OK);
        ASSERT_NE(s, nullptr);
        EXPECT_GT(host.live(), 0u);
        k.drop(s, host.ctx());
        k.drop(nullptr, host.ctx());
        EXPECT_EQ(host.live(), 0u);
        host.host().faults().fail_alloc_at = host.host().allocations() + 1;
        s = nullptr;
        EXPECT_EQ(k.make(&s, host.ctx()), ARCERR_NO_MEMORY);
        EXPECT_EQ(s, nullptr);
        EXPECT_EQ(host.live(), 0u);
    }
}

TEST(PdfFilters, Names) {
    struct Case {
        const char* name;
        uint32_t id;
    } cases[] = {
        {"FlateDecode", PDF_FILTER_FLATE}, {"Fl", PDF_FILTER_FLATE},        {"FlateDecodx", PDF_FILTER_FLATE},
        {"FlatxDecodx", PDF_FILTER_FLATE}, {"FxxxeDecode", PDF_FILTER_NONE}, {"AHx", PDF_FILTER_ASCIIHEX},
        {"A85", PDF_FILTER_ASCII85},       {"RL", PDF_FILTER_RUNLENGTH},    {"LZWDecode", PDF_FILTER_LZW},
        {"DCT", PDF_FILTER_DCT},           {"JPXDecode", PDF_FILTER_JPX},   {"Crypt", PDF_FILTER_CRYPT},
        {"Other", PDF_FILTER_NONE},
    };
    for (const auto& c : cases) {
        uint32_t id = 99;
        EXPECT_EQ(pdf_filter_id(&id, c.name), 0);
        EXPECT_EQ(id, c.id) << c.name;
    }
}

TEST(PdfFilters, ChainsRefuseWhatTheyCannotDecode) {
    std::string out;
    EXPECT_EQ(decode({spec(PDF_FILTER_LZW)}, "x", &out), ARCERR_UNSUPPORTED_METHOD);
    EXPECT_EQ(decode({spec(PDF_FILTER_CRYPT)}, "x", &out), ARCERR_UNSUPPORTED_METHOD);
    // The image codecs' data is handed out as it stands.
    for (uint32_t image : {PDF_FILTER_DCT, PDF_FILTER_JPX, PDF_FILTER_JBIG2, PDF_FILTER_CCITTFAX}) {
        EXPECT_EQ(decode({spec(image)}, "an image", &out), 0) << image;
        EXPECT_EQ(out, "an image") << image;
    }
    EXPECT_EQ(decode({spec(PDF_FILTER_NONE)}, "x", &out), ARCERR_UNSUPPORTED_METHOD);
    EXPECT_EQ(decode(std::vector<pdf_filter_spec_t>(20, spec(PDF_FILTER_DCT)), "x", &out), ARCERR_BAD_DATA);
    EXPECT_EQ(decode({}, "as it is", &out), 0);
    EXPECT_EQ(out, "as it is");
    EXPECT_EQ(decode({spec(PDF_FILTER_ASCII85), spec(PDF_FILTER_ASCIIHEX)}, "1bggB1c%;~>", &out), 0);
    EXPECT_EQ(out, "ABC");
}

TEST(PdfFilters, OutputThatDoesNotFitWaits) {
    std::string big(200000, 'q');
    std::string out;
    EXPECT_EQ(decode({spec(PDF_FILTER_FLATE)}, zlib_of(big), &out, 1000), ARCERR_BAD_DATA);
    EXPECT_EQ(out, std::string(1000, 'q'));
    EXPECT_EQ(decode({spec(PDF_FILTER_FLATE)}, zlib_of(big), &out), 0);
    EXPECT_EQ(out, big);
}

TEST(PdfSecurity, KeysThatCannotBeScheduledFail) {
    uint8_t buf[4] = {1, 2, 3, 4};
    uint8_t key[1] = {0};
    EXPECT_NE(pdf_rc4_crypt(buf, sizeof buf, key, 0), 0);
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(pdf_rc4_crypt(buf, sizeof buf, key, 1), 0);
    ulmtest::DirectHost host;
    pdf_rc4_stream_t* s = nullptr;
    pdf_file_key_t empty{};
    EXPECT_EQ(pdf_rc4_stream_create(&s, 1, &empty, host.ctx()), 0);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(pdf_rc4_stream_crypt(buf, 4, s), ARCERR_BAD_HANDLE);
}

TEST(PdfSecurity, RevisionsAndKeyLengths) {
    pdf_security_t sec{};
    sec.filter = 1;
    sec.v = 4;
    sec.r = 4;
    pdf_file_key_t k;
    // Crypt filters other than RC4 or none, wherever they are used.
    for (uint8_t m : {PDF_CRYPT_AES, PDF_CRYPT_UNKNOWN}) {
        sec.stm = sec.str = sec.eff = PDF_CRYPT_RC4;
        for (uint8_t* use : {&sec.stm, &sec.str, &sec.eff}) {
            *use = m;
            EXPECT_EQ(pdf_std_security_init(&k, &sec, nullptr, 0), ARCERR_ENCRYPTED);
            *use = PDF_CRYPT_RC4;
        }
    }
    sec.v = 5;
    sec.r = 5;
    EXPECT_EQ(pdf_std_security_init(&k, &sec, nullptr, 0), ARCERR_ENCRYPTED);
    sec.v = 2;
    sec.r = 3;
    sec.length = 256;
    EXPECT_EQ(pdf_std_security_init(&k, &sec, nullptr, 0), ARCERR_ENCRYPTED);
    sec.length = 0;
    EXPECT_EQ(pdf_std_security_init(&k, &sec, nullptr, 0), ARCERR_ENCRYPTED);
    // Object keys: n + 5 bytes of digest, at most 16.
    pdf_file_key_t file{{1, 2, 3, 4, 5}, 5}, obj;
    ASSERT_EQ(pdf_object_key(&obj, &file, 7, 0), 0);
    EXPECT_EQ(obj.len, 10u);
    file.len = 16;
    ASSERT_EQ(pdf_object_key(&obj, &file, 7, 0), 0);
    EXPECT_EQ(obj.len, 16u);
}

}  // namespace
