// Whole documents made by pikepdf and qpdf: every object resolves as qpdf
// lists it, every stream decodes to qpdf's filtered data, encrypted copies
// decrypt, and damaged copies are repaired or fail within their codes.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "pdf_support.h"

namespace {

using pdftest::Doc;

std::vector<uint8_t> fx(const std::string& name) { return ulmtest::fixture_bytes("pdf/" + name); }

std::string keys_of(const pdf_container_t* c) {
    std::vector<std::string> k;
    for (auto* n = c->head; n; n = n->next) k.push_back(n->item->key);
    std::sort(k.begin(), k.end());
    k.erase(std::unique(k.begin(), k.end()), k.end());
    std::string s;
    for (auto& x : k) s += (s.empty() ? "" : ",") + x;
    return s;
}

const char* kind_name(uint32_t kind) {
    switch (kind) {
        case PDF_OBJ_DICT: return "dict";
        case PDF_OBJ_ARRAY: return "array";
        case PDF_OBJ_INT: return "int";
        case PDF_OBJ_REAL: return "real";
        case PDF_OBJ_NAME: return "name";
        case PDF_OBJ_BOOL: return "bool";
        case PDF_OBJ_NULL: return "null";
        case PDF_OBJ_STRING:
        case PDF_OBJ_HEXSTRING: return "string";
        default: return "?";
    }
}

// Each object of qpdf's listing (of expect, when it is another copy of the
// same document) resolves to the same kind and keys, and each stream decodes
// to qpdf's filtered bytes.
void check_against_qpdf(const std::string& name, std::string expect = {}) {
    SCOPED_TRACE(name);
    if (expect.empty()) expect = name;
    ulmtest::DirectHost host;
    {
        Doc d(host, fx(name + ".pdf"));
        ASSERT_FALSE(pdf_is_error(d.rc)) << d.rc;
        std::ifstream list(ulmtest::fixture("pdf/expect/" + expect + ".objects"));
        ASSERT_TRUE(list.good());
        std::string line;
        int objects = 0, streams = 0;
        while (std::getline(list, line)) {
            std::istringstream ls(line);
            uint64_t num;
            unsigned gen;
            std::string kind, detail;
            ls >> num >> gen >> kind;
            std::getline(ls, detail);
            if (!detail.empty() && detail[0] == ' ') detail.erase(0, 1);
            SCOPED_TRACE(line);
            pdf_object_t* o = nullptr;
            int rc = d.resolve(num, static_cast<uint16_t>(gen), &o);
            EXPECT_FALSE(pdf_is_error(rc)) << rc;
            ++objects;
            if (kind == "stream") {
                ASSERT_EQ(o->kind, PDF_OBJ_DICT);
                EXPECT_EQ(keys_of(o->v.cont), detail);
                d.free(o);
                int code = 0;
                auto got = d.stream(num, static_cast<uint16_t>(gen), &code);
                EXPECT_EQ(code, 0);
                // A stream whose data lies in an external file ("F") is
                // measured up to "endstream": a line end, where qpdf has none.
                if (("," + detail + ",").find(",F,") != std::string::npos) {
                    EXPECT_LE(got.size(), 2u);
                    ++streams;
                    continue;
                }
                auto want = ulmtest::fixture_bytes("pdf/expect/" + expect + "." + std::to_string(num) + ".bin");
                EXPECT_TRUE(got == want) << "stream " << num << ": " << got.size() << " vs " << want.size();
                ++streams;
                continue;
            }
            EXPECT_EQ(kind_name(o->kind), kind);
            if (kind == "dict") EXPECT_EQ(keys_of(o->v.cont), detail);
            if (kind == "array") EXPECT_EQ(std::to_string(o->v.cont->count), detail);
            if (kind == "int") EXPECT_EQ(std::to_string(o->v.i), detail);
            if (kind == "name") EXPECT_EQ(std::string(o->v.name), detail);
            d.free(o);
        }
        EXPECT_GT(objects, 5);
        EXPECT_GT(streams, 0);
    }
    EXPECT_EQ(host.live(), 0u);
}

TEST(PdfDocuments, ObjectsAndStreamsAsQpdfReadsThem) {
    for (const char* name : {"reading", "reading-objstm", "members", "members-objstm", "members-qdf", "attached"})
        check_against_qpdf(name);
}

// Images whose Flate data carries a predictor, as img2pdf (PNG predictors
// over 1- to 16-bit samples, rows of 6,001 bytes) and tiff2pdf (TIFF's
// predictor 2) write them.
TEST(PdfDocuments, PredictorsAsTheToolsWriteThem) {
    for (const char* name : {"predictors-png", "predictors-tiff"}) check_against_qpdf(name);
}

TEST(PdfDocuments, EncryptedCopiesDecrypt) {
    for (const char* name : {"members-r2", "members-r3", "members-r3-objstm"}) check_against_qpdf(name);
}

TEST(PdfDocuments, IdentifiersAreTheirBytesHoweverWritten) {
    // Respelled as literal strings with escapes, the identifier is the same
    // bytes qpdf derived the key from.
    check_against_qpdf("attached-r3-literal-id", "attached");
    // An identifier of 8 bytes is hashed whole, not padded to 16.
    ulmtest::DirectHost host;
    Doc d(host, fx("reading-r3.pdf"));
    EXPECT_EQ(d.rc, 0);
    int code = -5;
    EXPECT_TRUE(d.stream(4, 0, &code) == ulmtest::fixture_bytes("pdf/expect/reading.4.bin"));
    EXPECT_EQ(code, 0);
}

TEST(PdfDocuments, RefusedSecurity) {
    for (const char* name : {"aes256.pdf", "aes128.pdf", "user-password.pdf"}) {
        ulmtest::DirectHost host;
        Doc d(host, fx(name));
        EXPECT_EQ(d.rc, ARCERR_ENCRYPTED) << name;
    }
}

// A document opened while the host refused a block is opened with its
// encryption or not at all: a trailer read without its /Encrypt would hand
// out ciphertext as the members' bytes.
TEST(PdfDocuments, AnOpenWithoutMemoryKeepsTheEncryption) {
    for (const char* name : {"members-r3.pdf", "members-r4-objstm.pdf", "members-r2.pdf"}) {
        const std::vector<uint8_t> file = fx(name);
        uint64_t allocs = 0;
        {
            ulmtest::DirectHost host;
            Doc d(host, file);
            ASSERT_EQ(d.rc, ARCERR_OK) << name;
            ASSERT_TRUE(d.doc->xref.encrypted) << name;
            allocs = host.host().allocations();
        }
        for (uint64_t n = 1; n <= allocs; ++n) {
            ulmtest::DirectHost host;
            host.host().faults().fail_alloc_at = host.host().allocations() + n;
            Doc d(host, file);
            if (!pdf_is_error(d.rc)) EXPECT_TRUE(d.doc->xref.encrypted) << name << ", allocation " << n;
        }
    }
}

// A string of an encrypted document that cannot have the block its
// decryption needs answers the want of memory, not a cipher refused.
TEST(PdfDocuments, AStringDecryptedWithoutMemoryAnswersIt) {
    ulmtest::DirectHost host;
    Doc d(host, fx("members-r3.pdf"));
    ASSERT_EQ(d.rc, ARCERR_OK);
    ASSERT_EQ(d.doc->xref.crypt_strings, PDF_CRYPT_RC4);
    pdftest::Parsed text(host, "(app.alert)");
    ASSERT_EQ(text.rc, ARCERR_OK);
    text.obj.num = 7;
    host_file_t* out = host.output();
    ASSERT_EQ(pdf_extract_string(out, &text.obj, d.doc, nullptr), ARCERR_OK);
    host.host().faults().fail_alloc_at = host.host().allocations() + 1;
    EXPECT_EQ(pdf_extract_string(out, &text.obj, d.doc, nullptr), ARCERR_NO_MEMORY);
    host.host().faults() = {};
}

TEST(PdfDocuments, HeaderAndVersion) {
    ulmtest::DirectHost host;
    auto file = fx("members.pdf");
    {
        Doc d(host, file);
        EXPECT_EQ(d.rc, 0);
        EXPECT_EQ(d.doc->major, 1u);
        ASSERT_NE(d.doc->root, nullptr);
        EXPECT_NE(pdf_dict_find(d.doc->root, "Pages"), nullptr);
    }
    std::vector<uint8_t> no_header = file;
    std::memcpy(no_header.data(), "%XYZ-", 5);
    {
        Doc d(host, no_header);
        EXPECT_EQ(d.rc, ARCERR_BAD_HEADER);
    }
    std::vector<uint8_t> no_minor = file;
    no_minor[7] = 'x';  // "%PDF-1.x"
    {
        Doc d(host, no_minor);
        EXPECT_EQ(d.rc, ARCERR_MALFORMED_HEADER);
    }
}

struct Damaged {
    const char* file;
    int open_rc;
    bool xref_read;  // cross-reference data was found (else objects are found by scanning)
};

TEST(PdfDocuments, DamagedCopiesOpenAndResolve) {
    const Damaged cases[] = {
        {"damaged-bad-startxref.pdf", 0, true},
        {"damaged-shifted.pdf", 0, true},
        {"damaged-bad-length.pdf", 0, true},
        {"damaged-prev-loop.pdf", ARCERR_MALFORMED_HEADER, true},
        {"damaged-no-xref.pdf", ARCERR_MALFORMED_HEADER, false},
    };
    ulmtest::DirectHost ref_host;
    Doc good(ref_host, fx("members.pdf"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ulmtest::DirectHost host;
        Doc d(host, fx(c.file));
        EXPECT_EQ(d.rc, c.open_rc);
        EXPECT_EQ(d.doc->xref.mode != 0, c.xref_read);
        ASSERT_NE(d.doc->root, nullptr);
        // Every stream of the intact copy decodes to the same bytes here.
        std::ifstream list(ulmtest::fixture("pdf/expect/members.objects"));
        std::string line;
        while (std::getline(list, line)) {
            std::istringstream ls(line);
            uint64_t num;
            unsigned gen;
            std::string kind;
            ls >> num >> gen >> kind;
            if (kind != "stream") continue;
            int code = 0;
            auto got = d.stream(num, static_cast<uint16_t>(gen), &code);
            EXPECT_FALSE(pdf_is_error(code)) << num;
            auto want = ulmtest::fixture_bytes("pdf/expect/members." + std::to_string(num) + ".bin");
            // A measured stream ends at "endstream" and keeps the line end
            // before it; unfiltered data shows it.
            bool prefix = got.size() >= want.size() && got.size() <= want.size() + 2 &&
                          std::equal(want.begin(), want.end(), got.begin());
            EXPECT_TRUE(prefix) << num << ": " << got.size() << " vs " << want.size();
        }
    }
}

TEST(PdfDocuments, ShiftedObjectsAreFoundByScanningOnce) {
    ulmtest::DirectHost host;
    Doc d(host, fx("damaged-shifted.pdf"));
    ASSERT_EQ(d.rc, 0);
    const pdf_xref_t& x = d.doc->xref;
    const uint32_t found = x.found_by_scan;
    const uint64_t opened = x.searched;
    pdf_object_t* o = nullptr;
    EXPECT_EQ(d.resolve(3, 0, &o), ARCERR_MALFORMED_HEADER);
    d.free(o);
    EXPECT_EQ(x.found_by_scan, found + 1);
    // Found 100 bytes on, a little before where the entry says: the scan
    // read a few hundred bytes, not the file.
    EXPECT_LT(x.searched - opened, 1024u);
    const uint64_t searched = x.searched;
    EXPECT_EQ(d.resolve(3, 0, &o), 0);  // through the entry the scan added
    d.free(o);
    EXPECT_EQ(x.found_by_scan, found + 1);
    EXPECT_EQ(x.searched, searched);
    EXPECT_EQ(d.resolve(999, 0, &o), ARCERR_NOT_FOUND);
    d.free(o);
    const uint64_t whole = x.searched;
    EXPECT_EQ(whole - searched, static_cast<uint64_t>(d.doc->in->size));  // looked for everywhere
    EXPECT_EQ(d.resolve(999, 0, &o), ARCERR_NOT_FOUND);  // remembered as lost: no second scan
    d.free(o);
    EXPECT_EQ(x.searched, whole);
    EXPECT_EQ(x.found_by_scan, found + 1);
    EXPECT_EQ(x.searches_refused, 0u);
}

TEST(PdfDocuments, HybridReferenceFilesReadTheirHiddenStream) {
    // The table of hybrid.pdf lists only the uncompressed objects (the
    // catalog is compressed too); its XRefStm stream lists the others.
    check_against_qpdf("hybrid", "reading-objstm");
    for (const char* name : {"hybrid-openaction.pdf", "hybrid-openaction-update.pdf", "hybrid-openaction-prev.pdf"}) {
        SCOPED_TRACE(name);
        ulmtest::DirectHost host;
        Doc d(host, fx(name));
        EXPECT_EQ(d.rc, 0);
        for (uint64_t num : {5, 6}) {
            pdf_object_t* o = nullptr;
            EXPECT_EQ(d.resolve(num, 0, &o), 0) << num;
            EXPECT_EQ(o->kind, PDF_OBJ_DICT) << num;
            EXPECT_TRUE(o->in_objstm) << num;
            d.free(o);
        }
    }
}

// A small document assembled here, with offsets worked out as it is built.
struct Builder {
    std::string s = "%PDF-1.7\n";
    std::vector<size_t> offs;
    void obj(int num, const std::string& body) {
        if (offs.size() <= size_t(num)) offs.resize(num + 1);
        offs[num] = s.size();
        s += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
    }
    std::string finish(const std::string& trailer_extra = "") {
        size_t x = s.size();
        s += "xref\n0 " + std::to_string(offs.size()) + "\n0000000000 65535 f \n";
        for (size_t i = 1; i < offs.size(); ++i) {
            char e[24];
            std::snprintf(e, sizeof e, "%010zu 00000 n \n", offs[i]);
            s += e;
        }
        s += "trailer\n<< /Size " + std::to_string(offs.size()) + " /Root 1 0 R " + trailer_extra + ">>\nstartxref\n" +
             std::to_string(x) + "\n%%EOF\n";
        return s;
    }
};

TEST(PdfDocuments, SearchesStayWithinTheirBudget) {
    // 300 objects listed at offset 0 and found nowhere: each is looked for
    // through the whole file, until the searches have read the file
    // PDF_SEARCH_PASSES times over; then they are refused, and an object
    // whose entry is right is still read.
    Builder b;
    b.obj(1, "<< /Type /Catalog >>");
    b.obj(2, "<< /Which (right) >>");
    b.offs.resize(400);
    ulmtest::DirectHost host;
    Doc d(host, pdftest::bytes(b.finish()));
    ASSERT_EQ(d.rc, 0);
    uint32_t lost = 0;
    for (uint64_t num = 100; num < 400; ++num) {
        pdf_object_t* o = nullptr;
        lost += d.resolve(num, 0, &o) == ARCERR_NOT_FOUND;
        d.free(o);
    }
    EXPECT_EQ(lost, 300u);
    const uint64_t size = static_cast<uint64_t>(d.doc->in->size);
    EXPECT_GE(d.doc->xref.searched, PDF_SEARCH_PASSES * size);
    EXPECT_LE(d.doc->xref.searched, (PDF_SEARCH_PASSES + 1) * size);
    EXPECT_GT(d.doc->xref.searches_refused, 0u);
    pdf_object_t* o = nullptr;
    EXPECT_EQ(d.resolve(2, 0, &o), 0);
    d.free(o);
}

TEST(PdfDocuments, CatalogFallbacks) {
    // The trailer's Root names a page: the catalog is found by its Type.
    Builder b;
    b.obj(1, "<< /Type /Page >>");
    b.obj(2, "<< /Type /Catalog /Pages 3 0 R >>");
    b.obj(3, "<< /Type /Pages /Kids [] /Count 0 >>");
    ulmtest::DirectHost host;
    {
        Doc d(host, pdftest::bytes(b.finish()));
        ASSERT_EQ(d.rc, 0);
        EXPECT_EQ(d.doc->catalog.num, 2u);
    }
    // No Root at all and no catalog by Type: the last "/Root " reference.
    std::string s = "%PDF-1.4\n1 0 obj\n<< /Pages 2 0 R >>\nendobj\n2 0 obj\n<< /Kids [] >>\nendobj\n% /Root 1 0 R\n";
    {
        Doc d(host, pdftest::bytes(s));
        EXPECT_EQ(d.rc, ARCERR_MALFORMED_HEADER);
        EXPECT_EQ(d.doc->catalog.num, 1u);
    }
    std::string none = "%PDF-1.4\n1 0 obj\n<< /Kids [] >>\nendobj\n";
    {
        Doc d(host, pdftest::bytes(none));
        EXPECT_EQ(d.rc, ARCERR_BAD_HEADER);
    }
}

TEST(PdfDocuments, HiddenStreamFillsOnlyWhatTheTableLeaves) {
    // Object 2 stands in the table and, differently, in object stream 3;
    // object 4 only in the stream. XRefStm names the stream (object 5), or
    // something that is none. With `free_after`, the stream lists that many
    // free entries more, from object 100 on.
    auto hybrid = [](int which, uint32_t free_after = 0) {
        Builder b;
        b.obj(1, "<< /Type /Catalog >>");
        b.obj(2, "<< /Which (table) >>");
        const std::string objs = "2 0 4 22 << /Which (stream) >> << /Which (only) >>";
        b.obj(3, "<< /Type /ObjStm /N 2 /First 9 /Length " + std::to_string(objs.size()) + " >>\nstream\n" + objs +
                     "\nendstream");
        const std::string rows = std::string("\x02\x00\x03\x00\x02\x00\x03\x01", 8) + std::string(4 * free_after, '\0');
        const std::string index = free_after ? "[2 1 4 1 100 " + std::to_string(free_after) + "]" : "[2 1 4 1]";
        b.obj(5, "<< /Type /XRef /Size " + std::to_string(free_after ? 100 + free_after : 6) + " /Index " + index +
                     " /W [1 2 1] /Length " + std::to_string(rows.size()) + " >>\nstream\n" + rows + "\nendstream");
        const size_t at[] = {b.offs[5], b.offs[1], 999999};
        return pdftest::bytes(b.finish("/XRefStm " + std::to_string(at[which]) + " "));
    };
    auto which_of = [](Doc& d, uint64_t num) {
        pdf_object_t* o = nullptr;
        std::string got = "?";
        if (!pdf_is_error(d.resolve(num, 0, &o)) && o->kind == PDF_OBJ_DICT) {
            const pdf_object_t* w = pdf_dict_find(o->v.cont, "Which");
            if (w && w->kind == PDF_OBJ_STRING) got = w->v.text;
        }
        d.free(o);
        return got;
    };
    ulmtest::DirectHost host;
    // A stream of 20,000 entries more decodes past 64 KiB: a file of that
    // many objects is read as a small one.
    for (uint32_t free_after : {0u, 20000u}) {
        Doc d(host, hybrid(0, free_after));
        EXPECT_EQ(d.rc, 0) << free_after;
        EXPECT_EQ(which_of(d, 2), "(table)");
        EXPECT_EQ(which_of(d, 4), "(only)") << free_after;
    }
    // No stream where XRefStm points: the table alone, with a warning.
    for (int bad : {1, 2}) {
        Doc d(host, hybrid(bad));
        EXPECT_EQ(d.rc, ARCERR_MALFORMED_HEADER) << bad;
        EXPECT_EQ(which_of(d, 2), "(table)");
        EXPECT_EQ(which_of(d, 4), "?");
    }
}

TEST(PdfDocuments, StreamLengthRepair) {
    Builder b;
    b.obj(1, "<< /Type /Catalog >>");
    b.obj(2, "<< /Length 10 >>\nstream\n0123456789AB\nendstream");
    ulmtest::DirectHost host;
    Doc d(host, pdftest::bytes(b.finish()));
    ASSERT_EQ(d.rc, 0);
    int code = -5;
    auto got = d.stream(2, 0, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(std::string(got.begin(), got.end()), "0123456789AB\n");
}

TEST(PdfDocuments, CrossReferenceStreamLimits) {
    // W [1 2 1] with Index [0 5 10 3]: entries for 0..4 and 10..12.
    auto xref_doc = [](const std::string& w, const std::string& index, std::string data) {
        std::string s = "%PDF-1.5\n";
        size_t o1 = s.size();
        s += "1 0 obj\n<< /Type /Catalog >>\nendobj\n";
        size_t x = s.size();
        s += "9 0 obj\n<< /Type /XRef /Size 13 /W " + w + " /Index " + index + " /Root 1 0 R /Length " +
             std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\nstartxref\n" +
             std::to_string(x) + "\n%%EOF\n";
        (void)o1;
        return s;
    };
    std::string rec;
    auto entry = [&](int type, int off, int gen) {
        rec += char(type);
        rec += char(off >> 8);
        rec += char(off & 255);
        rec += char(gen);
    };
    entry(0, 0, 255);
    entry(1, 9, 0);  // object 1 at offset 9
    for (int i = 2; i < 5; ++i) entry(0, 0, 0);
    for (int i = 0; i < 3; ++i) entry(1, 100 + i, 0);
    ulmtest::DirectHost host;
    {
        Doc d(host, pdftest::bytes(xref_doc("[1 2 1]", "[0 5 10 3]", rec)));
        EXPECT_FALSE(pdf_is_error(d.rc)) << d.rc;
        EXPECT_EQ(d.doc->xref.mode, 2u);
        ASSERT_NE(pdf_xref_entry(&d.doc->xref, 1), nullptr);
        EXPECT_EQ(pdf_xref_entry(&d.doc->xref, 1)->offset, 9u);
        ASSERT_NE(pdf_xref_entry(&d.doc->xref, 12), nullptr);
        EXPECT_EQ(pdf_xref_entry(&d.doc->xref, 12)->offset, 102u);
    }
    // W [3 4 1] is refused: with no classic table to fall back on, opening fails.
    {
        Doc d(host, pdftest::bytes(xref_doc("[3 4 1]", "[0 5 10 3]", rec)));
        EXPECT_EQ(d.rc, ARCERR_UNSUPPORTED_VERSION);
    }
    // Entries beyond what the file's bytes can decode to are refused before
    // anything is allocated for them: counts whose product with W passes
    // 2^32 (judged in 64 bits), and 16 million entries in a small file.
    for (const char* index : {"[0 390451573 0 390451573]", "[0 16000000]"}) {
        ulmtest::DirectHost small;
        Doc d(small, pdftest::bytes(xref_doc("[1 2 1]", index, rec)));
        EXPECT_EQ(d.rc, ARCERR_MEMORY_LIMIT) << index;
        EXPECT_LT(small.host().peak_bytes(), 8u << 20) << index;
    }
}

TEST(PdfDocuments, HostileTableCountsStayBounded) {
    // A subsection that claims four billion entries allocates only for the
    // entries that can stand in the file.
    std::string s = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\n";
    size_t x = s.size();
    s += "xref\n0 4294967295\n0000000000 65535 f \n0000000009 00000 n \ntrailer\n<< /Root 1 0 R >>\nstartxref\n" +
         std::to_string(x) + "\n%%EOF\n";
    ulmtest::DirectHost host;
    Doc d(host, pdftest::bytes(s));
    EXPECT_FALSE(pdf_is_error(d.rc)) << d.rc;
    EXPECT_LT(host.host().peak_bytes(), 8u << 20);
}

TEST(PdfDocuments, ObjectStreamHeaderChecks) {
    auto objstm_doc = [](const std::string& header_and_body, int n, int first, const std::string& filter = "") {
        std::string s = "%PDF-1.5\n";
        std::vector<size_t> offs(4);
        offs[1] = s.size();
        s += "1 0 obj\n<< /Type /Catalog /X 3 0 R >>\nendobj\n";
        offs[2] = s.size();
        s += "2 0 obj\n<< /Type /ObjStm /N " + std::to_string(n) + " /First " + std::to_string(first) + filter +
             " /Length " + std::to_string(header_and_body.size()) + " >>\nstream\n" + header_and_body +
             "\nendstream\nendobj\n";
        size_t x = s.size();
        // Object 3 is compressed in 2, index 0.
        std::string rec;
        auto entry = [&](int type, int off, int gen) {
            rec += char(type);
            rec += char(off >> 8);
            rec += char(off & 255);
            rec += char(gen);
        };
        entry(0, 0, 255);
        entry(1, int(offs[1]), 0);
        entry(1, int(offs[2]), 0);
        entry(2, 2, 0);
        s += "5 0 obj\n<< /Type /XRef /Size 4 /W [1 2 1] /Root 1 0 R /Length " + std::to_string(rec.size()) +
             " >>\nstream\n" + rec + "\nendstream\nendobj\nstartxref\n" + std::to_string(x) + "\n%%EOF\n";
        return s;
    };
    ulmtest::DirectHost host;
    const std::string body = "3 0 << /Hello (world) /Pad (..........) >>";
    {
        Doc d(host, pdftest::bytes(objstm_doc(body, 1, 4)));
        ASSERT_EQ(d.rc, 0);
        pdf_object_t* o;
        EXPECT_EQ(d.resolve(3, 0, &o), 0);
        EXPECT_EQ(o->kind, PDF_OBJ_DICT);
        EXPECT_TRUE(o->in_objstm);
        d.free(o);
    }
    {
        Doc d(host, pdftest::bytes(objstm_doc("4 0 << /Hello (world) /Pad (..........) >>", 1, 4)));
        pdf_object_t* o;
        EXPECT_EQ(d.resolve(3, 0, &o), ARCERR_BAD_HEADER);  // the pair names another object
        d.free(o);
    }
    // Damaged data answers ARCERR_BAD_DATA: an object whose text does not
    // read is told apart (its reference stays, and the walk and a stream's
    // Filter pass it over as unread) from data that does not decode and
    // nesting past the limit, which end what asked for them.
    const struct {
        const char* what;
        std::string body, filter;
        bool unparsed;
    } damaged[] = {
        {"text that reads as no value", "3 0 #zz (..........)", "", true},
        {"data Flate does not decode", "not zlib at all", " /Filter /FlateDecode", false},
        {"nesting past the limit", "3 0 " + std::string(1100, '['), "", false},
    };
    for (const auto& c : damaged) {
        SCOPED_TRACE(c.what);
        Doc d(host, pdftest::bytes(objstm_doc(c.body, 1, 4, c.filter)));
        pdf_object_t* o;
        bool unparsed = !c.unparsed;
        EXPECT_EQ(d.resolve(3, 0, &o, &unparsed), ARCERR_BAD_DATA);
        EXPECT_EQ(unparsed, c.unparsed);
        d.free(o);
    }
    {
        // N far beyond what the decoded data can hold is refused before
        // anything is allocated for it.
        Doc d(host, pdftest::bytes(objstm_doc(body, 2000000000, 4)));
        pdf_object_t* o;
        EXPECT_EQ(d.resolve(3, 0, &o), ARCERR_BAD_HEADER);
        d.free(o);
        EXPECT_LT(host.host().peak_bytes(), 8u << 20);
    }
    {
        // Deflated twice, 2 MiB of data fit in a file of a few hundred bytes,
        // which may decode to 1032 times its size and no more: refused, and
        // not decoded whole on the way.
        std::string big = body.substr(0, body.size() - 2) + std::string(2u << 20, '.') + ") >>";
        for (int round = 0; round < 2; ++round) {
            std::string z(compressBound(big.size()), '\0');
            uLongf zlen = z.size();
            ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(z.data()), &zlen, reinterpret_cast<const Bytef*>(big.data()),
                                big.size(), 9), Z_OK);
            big = z.substr(0, zlen);
        }
        const std::string doc = objstm_doc(big, 1, 4, " /Filter [/FlateDecode /FlateDecode]");
        ASSERT_LT(doc.size() * 1032, 2u << 20);
        Doc d(host, pdftest::bytes(doc));
        pdf_object_t* o;
        EXPECT_EQ(d.resolve(3, 0, &o), ARCERR_MEMORY_LIMIT);
        d.free(o);
        EXPECT_LT(host.host().peak_bytes(), 2u << 20);
    }
}

}  // namespace
