// The window, the lexer and the object model, driven directly.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstring>
#include <string>

#include "pdf_support.h"
#include "support/asan.h"

namespace {

using pdftest::Parsed;

// Drives the PDF lexer, object parser and input window directly, checking return codes, object
// kinds and decoded bytes. The parsing cases go through Parsed, which copies the text into a
// memory window, classifies the value at offset 0 and parses it only if that succeeded, so its rc
// can come from either step. Its destructor clears the object before closing the window, and the
// DirectHost is declared first so that it outlives both. The window test at the end reads a host
// file instead.
TEST(PdfLexer, NamesWithEscapes) {
    ulmtest::DirectHost host;
    struct Case {
        const char* text;
        int rc;
        const char* name;
    } cases[] = {
        {"/A#42C ", 0, "ABC"},
        {"/A#2FB ", 0, "A/B"},  // an escaped delimiter stays in the name
        {"/A#4 x", ARCERR_BAD_DATA, ""},
        {"/Plain/Next", 0, "Plain"},
    };
    for (const auto& c : cases) {
        Parsed p(host, c.text);
        EXPECT_EQ(p.rc, c.rc) << c.text;
        if (!c.rc) {
            EXPECT_EQ(p.obj.kind, PDF_OBJ_NAME);
            EXPECT_STREQ(p.obj.v.name, c.name) << c.text;
        }
    }
    // The trailing space ends the token, so the 128 characters after the slash are what gets it
    // refused.
    std::string long_name = "/" + std::string(128, 'n') + " ";
    Parsed p(host, long_name);
    EXPECT_EQ(p.rc, ARCERR_BAD_DATA);
}

TEST(PdfLexer, ReferencesIntegersAndHeaders) {
    ulmtest::DirectHost host;
    struct Case {
        const char* text;
        uint32_t kind;
    } cases[] = {
        {"12 0 R", PDF_OBJ_REF},   {"12 0  R", PDF_OBJ_INT},   {"12  0 R", PDF_OBJ_REF},
        {"7 0 obj", PDF_OBJ_HEADER}, {"3.25 ", PDF_OBJ_REAL}, {"-17 ", PDF_OBJ_INT},
        {"true ", PDF_OBJ_BOOL},   {"null ", PDF_OBJ_NULL},    {"<414243>", PDF_OBJ_HEXSTRING},
        {"<< >>", PDF_OBJ_DICT},   {"[1 2]", PDF_OBJ_ARRAY},   {"(s)", PDF_OBJ_STRING},
        // A real that starts at its point, as pdfTeX writes colours.
        {".5 ", PDF_OBJ_REAL},     {"-.002 ", PDF_OBJ_REAL},   {"4. ", PDF_OBJ_REAL},
    };
    // These texts are only classified, not parsed. Each is copied without its terminating zero, so
    // the window ends exactly at the last character.
    for (const auto& c : cases) {
        ulmtest::DirectHost h;
        pdf_input_t* in;
        auto* buf = static_cast<uint8_t*>(host_malloc(std::strlen(c.text), h.ctx()));
        std::memcpy(buf, c.text, std::strlen(c.text));
        ASSERT_EQ(pdf_input_open_memory(&in, buf, std::strlen(c.text), h.ctx()), 0);
        pdf_object_t o{};
        EXPECT_EQ(pdf_object_kind_at(&o, 0, in), 0) << c.text;
        EXPECT_EQ(o.kind, c.kind) << c.text;
        pdf_input_close(&in, h.ctx());
    }
    Parsed ref(host, "12  0 R");
    ASSERT_EQ(ref.rc, 0);
    EXPECT_EQ(ref.obj.v.ref.num, 12u);
    Parsed neg(host, "-5 ");
    EXPECT_EQ(neg.obj.v.i, -5);
    // 4294967296 is 2^32, one more than 32 bits hold; it is refused rather than wrapped to 0.
    Parsed big(host, "4294967296 ");
    EXPECT_EQ(big.rc, ARCERR_BAD_DATA);
}

TEST(PdfLexer, LiteralAndHexStrings) {
    ulmtest::DirectHost host;
    struct Case {
        const char* text;
        size_t text_len;
        std::string decoded;
    } cases[] = {
        {"(a(b)c\\)d) tail", 10, "a(b)c)d"},
        {"(\\101\\0)", 8, std::string("A\0", 2)},
        {"(\\n\\r\\t\\b\\f\\\\\\q)", 16, "\n\r\t\b\f\\"},
        {"(no end", 7, "(no end"},  // no closing parenthesis: nothing is dropped
    };
    for (const auto& c : cases) {
        Parsed p(host, c.text);
        ASSERT_EQ(p.rc, 0) << c.text;
        // text_len counts the raw token, parentheses and escapes included: (\101\0) is 1 + 4 + 2 +
        // 1 = 8 bytes but decodes to two, the second a zero byte. Hence the comparison by length
        // below.
        EXPECT_EQ(p.obj.text_len, c.text_len) << c.text;
        uint8_t out[64];
        uint64_t n = pdf_unescape_string(out, sizeof out, p.obj.v.text, p.obj.text_len);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), c.decoded) << c.text;
    }
    struct Hex {
        const char* text;
        std::string decoded;
    } hex[] = {{"<4142 43>", "ABC"}, {"<414>", "A@"}, {"<61\n62>", "ab"}};
    // White space between digits is skipped, and a missing last digit counts as 0: <414> gives
    // 0x41 0x40, "A@".
    for (const auto& c : hex) {
        Parsed p(host, c.text);
        ASSERT_EQ(p.rc, 0);
        uint8_t out[16];
        uint64_t n = pdf_decode_hex_string(out, sizeof out, p.obj.v.text, p.obj.text_len);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), c.decoded) << c.text;
    }
}

TEST(PdfObjects, DictionaryDropsBrokenKeysAndValues) {
    ulmtest::DirectHost host;
    Parsed good(host, "<< /A 1 /2 3 /B 4 >>");
    ASSERT_EQ(good.rc, 0);
    ASSERT_EQ(good.obj.v.cont->count, 3u);
    EXPECT_NE(pdf_dict_find(good.obj.v.cont, "2"), nullptr);

    Parsed dropped(host, "<< /A 1 (x) /B 4 >>");
    // The code reports the loss, but the dictionary is filled all the same: (x) stands where a key
    // belongs, is skipped, and parsing goes on at /B.
    EXPECT_EQ(dropped.rc, ARCERR_MALFORMED_HEADER);
    ASSERT_EQ(dropped.obj.v.cont->count, 2u);
    EXPECT_NE(pdf_dict_find(dropped.obj.v.cont, "A"), nullptr);
    EXPECT_NE(pdf_dict_find(dropped.obj.v.cont, "B"), nullptr);

    Parsed bad_value(host, "<< /A 1 /C #zz /B 4 >>");
    EXPECT_EQ(bad_value.rc, ARCERR_MALFORMED_HEADER);
    EXPECT_NE(pdf_dict_find(bad_value.obj.v.cont, "B"), nullptr);

    // What pdfTeX and xdvipdfmx write (qpdf --check finds nothing): reals
    // without a leading zero, a number right before a name.
    Parsed tex(host, "<</C[0 .5 .5]/ca .6/D[0/Fit]/TransGs0.6<</ca .6>>>>");
    ASSERT_EQ(tex.rc, 0);
    // The keys are C, ca, D and TransGs0.6, a name that ends at the << of its value. The ca inside
    // that value belongs to the nested dictionary.
    EXPECT_EQ(tex.obj.v.cont->count, 4u);
    Parsed not_real(host, "<</A .x /B 4>>");
    EXPECT_EQ(not_real.rc, ARCERR_MALFORMED_HEADER);

    Parsed dup(host, "<</K 1/K 2>>");
    ASSERT_EQ(dup.rc, 0);
    EXPECT_EQ(dup.obj.v.cont->count, 2u);  // duplicates stay, in file order
}

// For example, depth 2 with "<</K ", ">>" and "1" gives <</K <</K 1>>>>.
std::string nested(int depth, const char* open, const char* close, const char* inner) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += open;
    s += inner;
    for (int i = 0; i < depth; ++i) s += close;
    return s;
}

TEST(PdfObjects, NestingLimit) {
    ulmtest::DirectHost host;
    // Refused as damaged data, and told apart from a syntax error.
    Parsed deep(host, nested(1025, "[", "]", "1"));
    EXPECT_EQ(deep.rc, ARCERR_BAD_DATA);
    EXPECT_TRUE(deep.in->too_deep);
    Parsed ok(host, nested(1023, "[", "]", "1"));
    EXPECT_EQ(ok.rc, 0);
    EXPECT_FALSE(ok.in->too_deep);
    Parsed dicts(host, nested(1100, "<</K ", ">>", "1"));
    EXPECT_EQ(dicts.rc, ARCERR_BAD_DATA);
    EXPECT_TRUE(dicts.in->too_deep);
    // Ten levels are far below the limit, so the same return code comes with too_deep unset.
    Parsed syntax(host, nested(10, "[", "]", "#zz"));
    EXPECT_EQ(syntax.rc, ARCERR_BAD_DATA);
    EXPECT_FALSE(syntax.in->too_deep);
}

#if !ULM_TEST_ASAN
// The deepest nesting the parser takes fits the stack of a thread of 256 KiB
// (hosts scan on small thread stacks).
void* parse_deep(void* arg) {
    auto* rc = static_cast<int*>(arg);
    ulmtest::DirectHost host;
    // The inner dictionary adds a level: 1023 + 1 = 1024 containers here, 1022 + 1 = 1023 below.
    // Both objects are also released on this thread, so their cleanup has to fit its stack too.
    Parsed arrays(host, nested(1023, "[", "]", "<</A 1>>"));
    Parsed dicts(host, nested(1022, "<</K ", ">>", "[1]"));
    *rc = arrays.rc * 100 + dicts.rc;
    return nullptr;
}

TEST(PdfObjects, DeepestNestingFitsA256KiBStack) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t t;
    int rc = -1;
    ASSERT_EQ(pthread_create(&t, &attr, parse_deep, &rc), 0);
    // The thread writes through a pointer to the local rc, so it must be joined before rc is read.
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(rc, 0);
}
#endif

TEST(PdfInput, WindowNearTheEnd) {
    ulmtest::DirectHost host;
    std::vector<uint8_t> file(70000);
    for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 7);
    pdf_input_t* in;
    ASSERT_EQ(pdf_input_open(&in, host.input(file), file.size(), true, host.ctx()), 0);
    const uint8_t* p;
    uint32_t n;
    ASSERT_EQ(pdf_input_at(&p, &n, 69990, in), 0);
    // Near the end the window moves back to finish with the file, starting at 70000 - 65536 =
    // 4464, while n counts only the bytes from the requested offset: 70000 - 69990 = 10.
    EXPECT_EQ(in->start, 70000 - 65536);
    EXPECT_EQ(n, 10u);
    EXPECT_EQ(*p, static_cast<uint8_t>(69990 * 7));
    // Offset 5 lies before that window, so it is refilled, this time starting at the offset
    // itself.
    ASSERT_EQ(pdf_input_at(&p, &n, 5, in), 0);
    EXPECT_EQ(in->start, 5);
    // The offset equal to the file size is already out of range and gives an error, not an empty
    // window.
    EXPECT_EQ(pdf_input_at(&p, &n, 70000, in), ARCERR_READ);
    pdf_input_close(&in, host.ctx());
    EXPECT_EQ(host.live(), 0u);
}

}  // namespace
