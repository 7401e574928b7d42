// PDF documents through the module: members in walk order, their bytes, the
// listing's ends and limits, and the verdict handed to the host.
#include <gtest/gtest.h>

#include <pthread.h>
#include <zlib.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "pdf_support.h"
#include "support/asan.h"
#include "support/damage_judge.h"
#include "support/shell.h"

namespace {

std::vector<uint8_t> fx(const std::string& name) { return ulmtest::fixture_bytes("pdf/" + name); }
std::string text(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

class PdfMembers : public ulmtest::ModuleTest {
protected:
    std::vector<Extracted> all_of(const std::vector<uint8_t>& file, int* end = nullptr) {
        arc_handle_t* h = open_bytes(file, 0, nullptr, "doc.pdf");
        EXPECT_NE(h, nullptr);
        if (!h) return {};
        auto all = extract_all(h, end);
        close(h);
        return all;
    }
    std::vector<std::string> names_of(const std::vector<Extracted>& all) {
        std::vector<std::string> n;
        for (auto& e : all) n.push_back(e.member.name);
        return n;
    }
    // Members in walk order as "name bytes", each listed and read whole.
    std::vector<std::string> listed(const std::vector<Extracted>& all) {
        std::vector<std::string> out;
        for (const auto& e : all) {
            EXPECT_EQ(e.member.status, ARCERR_OK) << e.member.name;
            EXPECT_EQ(e.rc, ARCERR_OK) << e.member.name;
            out.push_back(e.member.name + " " + std::string(e.bytes.begin(), e.bytes.end()));
        }
        return out;
    }
    // A file listed whole: its members in walk order ("name bytes"), and
    // the verdict the host was told (level, score).
    void expect_whole(const char* file, const std::vector<std::string>& members, uint32_t level, uint32_t score) {
        SCOPED_TRACE(file);
        host().properties().clear();
        int end = -1;
        EXPECT_EQ(listed(all_of(fx(file), &end)), members);
        EXPECT_EQ(end, ARCERR_OK);
        EXPECT_EQ(host().properties()[22], level);
        EXPECT_EQ(host().properties()[21], score);
    }
    // Each member as its kind and bytes, whatever its number.
    std::multiset<std::string> contents_of(const std::vector<Extracted>& all) {
        std::multiset<std::string> c;
        for (const auto& e : all)
            c.insert(e.member.name.substr(0, e.member.name.rfind('_')) + ":" +
                     std::string(e.bytes.begin(), e.bytes.end()));
        return c;
    }
};

const std::vector<std::string> kMembersOrder = {
    "pdf_form_0.kvx",  "pdf_js_1.kvx",  "pdf_js_2.kvx",   "pdf_uri_3.kvx",  "pdf_js_4.kvx",
    "pdf_uri_5.kvx",   "pdf_action_6.kvx", "pdf_form_7.kvx", "pdf_img_8.kvx", "pdf_3DD_9.kvx",
    "pdf_file_10.kvx", "pdf_file_11.kvx", "pdf_img_12.kvx",
};

TEST_F(PdfMembers, WalkOrderNamesAndBytes) {
    int end = -1;
    auto all = all_of(fx("members.pdf"), &end);
    EXPECT_EQ(end, 0);
    ASSERT_EQ(names_of(all), kMembersOrder);
    for (auto& e : all) EXPECT_EQ(e.rc, 0) << e.member.name;
    // Strings as stored, parentheses and escapes included.
    EXPECT_EQ(text(all[2].bytes), "(app.alert\\(\"open\"\\);)");
    EXPECT_EQ(all[2].member.packed, all[2].bytes.size());
    EXPECT_EQ(text(all[3].bytes), "(http://example.invalid/b)");
    EXPECT_EQ(text(all[5].bytes), "(http://example.invalid/a)");
    EXPECT_EQ(text(all[6].bytes), "(this.play\\(\\);)");
    // Streams decoded; DL gives the unpacked size.
    std::string js;
    for (int i = 0; i < 20; ++i) js += "app.alert('from the name tree');\n";
    EXPECT_EQ(text(all[1].bytes), js);
    EXPECT_EQ(all[1].member.size, js.size());
    std::string attached;
    for (int i = 0; i < 50; ++i) attached += "an attached file\n";
    EXPECT_EQ(text(all[10].bytes), attached);
    EXPECT_EQ(all[10].member.kind, ARCKIND_FILE);
    EXPECT_EQ(all[11].member.kind, ARCKIND_LINK);  // data in an external file
    EXPECT_LE(all[11].bytes.size(), 2u);            // measured up to "endstream": a line end
    EXPECT_EQ(text(all[0].bytes), "<xdp:xdp xmlns:xdp='http://ns.adobe.com/xdp/'/>\n");
}

TEST_F(PdfMembers, SameMembersFromEveryWriterAndCipher) {
    auto plain = all_of(fx("members.pdf"));
    // RC4 under V 2 (revisions 2 and 3) and under a V 4 crypt filter
    // (revision 4, from qpdf and pikepdf).
    for (const char* name : {"members-qdf.pdf", "members-objstm.pdf", "members-r2.pdf", "members-r3.pdf",
                             "members-r4.pdf", "members-r4-objstm.pdf"}) {
        SCOPED_TRACE(name);
        auto all = all_of(fx(name));
        ASSERT_EQ(names_of(all), kMembersOrder);
        for (size_t i = 0; i < all.size(); ++i) {
            const auto& m = all[i];
            EXPECT_EQ(m.rc, 0) << m.member.name;
            if (plain[i].bytes.size() && plain[i].bytes[0] == '(') {
                // In an encrypted copy a string is written unescaped and decrypted.
                uint8_t buf[256];
                const auto& p = plain[i].bytes;
                uint64_t n = pdf_unescape_string(buf, sizeof buf, reinterpret_cast<const char*>(p.data()), p.size());
                std::string want(reinterpret_cast<char*>(buf), n);
                // Read out of an object stream (decrypted with it), as stored.
                const bool objstm = std::string(name).find("objstm") != std::string::npos;
                if (std::string(name).find("-r") != std::string::npos && !objstm)
                    EXPECT_EQ(text(m.bytes), want) << m.member.name;
                continue;
            }
            if (std::string(name) == "members-qdf.pdf") continue;  // QDF rewrites stream data
            if (m.member.kind == ARCKIND_LINK) continue;          // only a line end, as written
            EXPECT_TRUE(m.bytes == plain[i].bytes) << m.member.name;
        }
    }
}

TEST_F(PdfMembers, AttachmentsAddedByQpdf) {
    std::string numbers;
    for (int i = 1; i <= 3000; ++i) numbers += std::to_string(i) + "\n";
    // The second is encrypted, its identifier respelled as literal strings.
    for (const char* name : {"attached.pdf", "attached-r3-literal-id.pdf"}) {
        int end = -1;
        auto all = all_of(fx(name), &end);
        EXPECT_EQ(end, 0) << name;
        bool found = false;
        for (auto& e : all)
            if (e.member.name.rfind("pdf_file_", 0) == 0 && text(e.bytes) == numbers) found = true;
        EXPECT_TRUE(found) << name;
    }
}

TEST_F(PdfMembers, VerdictFollowsTheCounts) {
    struct Case {
        uint64_t js, uri;
        uint32_t level, score;
    } cases[] = {{2, 0, 5, 90}, {2, 1, 4, 80}, {0, 3, 3, 50}, {0, 100, 3, 50}, {0, 145, 3, 50},
                 {0, 4, 2, 30}, {0, 99, 2, 30}, {0, 146, 2, 30}, {0, 0, 2, 30}};
    for (const auto& c : cases) {
        uint32_t level = 0, score = 0;
        pdf_verdict_for(c.js, c.uri, &level, &score);
        EXPECT_EQ(level, c.level) << c.js << " " << c.uri;
        EXPECT_EQ(score, c.score) << c.js << " " << c.uri;
    }
}

TEST_F(PdfMembers, VerdictReachesTheHost) {
    auto all = all_of(fx("members.pdf"));
    ASSERT_FALSE(all.empty());
    auto& props = host().properties();
    EXPECT_EQ(props[20], 1u);
    EXPECT_EQ(props[21], 80u);
    EXPECT_EQ(props[22], 4u);
    std::vector<std::pair<uint32_t, uint32_t>> order = {{21, 80}, {22, 4}, {20, 1}};
    ASSERT_GE(host().property_writes().size(), 3u);
    EXPECT_TRUE(std::equal(order.begin(), order.end(), host().property_writes().begin()));
    auto call = ulmhost::TestHost::last_gate_call();
    EXPECT_EQ(call.a, 9u);
    EXPECT_EQ(call.b, 0xFFFFFFu);
    EXPECT_NE(call.value, 0u);
}

TEST_F(PdfMembers, NothingIsWrittenWhenTheHostRefuses) {
    ulmhost::TestHost::set_gate_answer(1);
    all_of(fx("members.pdf"));
    EXPECT_TRUE(host().property_writes().empty());
    ulmhost::TestHost::set_gate_answer(0);

    host().fail_property_get(20);
    all_of(fx("members.pdf"));
    EXPECT_TRUE(host().property_writes().empty());
}

TEST_F(PdfMembers, HigherVerdictsStand) {
    struct Case {
        uint32_t old_level, old_score;
        bool written;
    } cases[] = {{4, 80, false}, {4, 79, true}, {3, 99, true}, {5, 0, false}};
    for (const auto& c : cases) {
        host().properties() = {{20, 1}, {21, c.old_score}, {22, c.old_level}};
        auto before = host().property_writes().size();
        all_of(fx("members.pdf"));  // level 4, score 80
        EXPECT_EQ(host().property_writes().size() > before, c.written) << c.old_level << " " << c.old_score;
    }
    // A failing write of the score stops the report before the level.
    host().properties().clear();
    host().fail_property_set(21);
    auto before = host().property_writes().size();
    all_of(fx("members.pdf"));
    EXPECT_EQ(host().property_writes().size(), before);
}

TEST_F(PdfMembers, RichMediaParametersAreUnsupported) {
    int end = -1;
    auto all = all_of(fx("richmedia.pdf"), &end);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].member.name, "pdf_uri_0.kvx");
    EXPECT_EQ(end, ARCERR_MALFORMED_HEADER);  // passed over, as the last thing met
}

TEST_F(PdfMembers, HybridReferenceFilesListTheirCompressedObjects) {
    // The script and the link stand in an object stream that only the
    // XRefStm stream lists.
    const std::vector<std::string> want = {"pdf_js_0.kvx", "pdf_uri_1.kvx"};
    for (const char* name : {"hybrid-openaction.pdf", "hybrid-openaction-update.pdf", "hybrid-openaction-prev.pdf"}) {
        SCOPED_TRACE(name);
        int end = -1;
        auto all = all_of(fx(name), &end);
        ASSERT_EQ(names_of(all), want);
        EXPECT_EQ(text(all[0].bytes), "(app.alert\\('hybrid'\\);)");
        EXPECT_EQ(text(all[1].bytes), "(http://example.invalid/hybrid)");
        EXPECT_EQ(end, 0);
        EXPECT_EQ(host().properties()[22], 4u);
    }
}

TEST_F(PdfMembers, ManyObjectsInObjectStreams) {
    // 14,000 objects beside the script: the cross-reference stream that
    // lists them is larger than a small document's, and is read whole.
    int end = -1;
    auto all = all_of(fx("many-objects.pdf"), &end);
    ASSERT_EQ(names_of(all), std::vector<std::string>{"pdf_js_0.kvx"});
    EXPECT_EQ(text(all[0].bytes), "(app.alert\\('many objects'\\);)");
    EXPECT_EQ(end, 0);
}

TEST_F(PdfMembers, ScriptsInLargeObjectStreams) {
    // qpdf wrote each script into an object stream: one of more than 64 KiB
    // raw, one that decodes to more than 512 KiB from a small file.
    struct Case {
        const char* file;
        size_t more_than;
    } cases[] = {{"large-script-objstm.pdf", 90000}, {"long-script-objstm.pdf", 600000}};
    const std::string tail = "app.alert\\('script in an object stream'\\);)";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        int end = -1;
        auto all = all_of(fx(c.file), &end);
        ASSERT_EQ(names_of(all), std::vector<std::string>{"pdf_js_0.kvx"});
        const std::string script = text(all[0].bytes);
        EXPECT_GT(script.size(), c.more_than);
        EXPECT_EQ(script.substr(0, 12), "(var pad = '");
        ASSERT_GE(script.size(), tail.size());
        EXPECT_EQ(script.substr(script.size() - tail.size()), tail);
        EXPECT_EQ(all[0].rc, 0);
        EXPECT_EQ(end, 0);
    }
}

TEST_F(PdfMembers, ScriptHeldAsIndirectString) {
    // The OpenAction's JS is an object of its own; a link on the next page
    // follows it. Encrypted, the string is decrypted with its own object's key.
    struct Case {
        const char* file;
        const char* script;
        const char* link;
    } cases[] = {
        {"indirect-js.pdf", "(app.alert\\(\"indirect\"\\);)", "(http://example.invalid/next-page)"},
        {"indirect-js-r3.pdf", "app.alert(\"indirect\");", "http://example.invalid/next-page"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        int end = -1;
        auto all = all_of(fx(c.file), &end);
        ASSERT_EQ(names_of(all), (std::vector<std::string>{"pdf_js_0.kvx", "pdf_uri_1.kvx"}));
        EXPECT_EQ(text(all[0].bytes), c.script);
        EXPECT_EQ(text(all[1].bytes), c.link);
        EXPECT_EQ(all[0].member.status, 0);
        EXPECT_EQ(end, 0);
        EXPECT_EQ(host().properties()[22], 4u);
    }
}

TEST_F(PdfMembers, DeepChainsAndCyclesEndWithinTheLimits) {
    int end = -1;
    auto all = all_of(fx("deep.pdf"), &end);
    EXPECT_TRUE(all.empty());  // the script lies beyond the depth the walk follows
    EXPECT_EQ(end, ARCERR_NO_FILES);
}

TEST_F(PdfMembers, EncryptionRefused) {
    // AES of 256 bits (V 5), AES of 128 bits in a V 4 crypt filter (AESV2),
    // and RC4 under a crypt filter whose file key the document's U value
    // does not accept (members-r4.pdf with one byte of U changed).
    auto bad_u = fx("members-r4.pdf");
    const std::string t(bad_u.begin(), bad_u.end());
    const size_t u = t.find("/U <");
    ASSERT_NE(u, std::string::npos);
    bad_u[u + 4] = bad_u[u + 4] == '0' ? '1' : '0';
    const std::pair<const char*, std::vector<uint8_t>> cases[] = {
        {"aes256.pdf", fx("aes256.pdf")}, {"aes128.pdf", fx("aes128.pdf")}, {"members-r4.pdf, U changed", bad_u}};
    for (const auto& [what, bytes] : cases) {
        int err = 0;
        arc_handle_t* h = open_bytes(bytes, 0, &err, "doc.pdf");
        ASSERT_NE(h, nullptr) << what;
        int end = -1;
        EXPECT_TRUE(list(h, &end).empty()) << what;
        EXPECT_EQ(end, ARCERR_ENCRYPTED) << what;
        close(h);
    }
}

// A document assembled here.
struct Builder {
    std::string s = "%PDF-1.7\n";
    std::vector<size_t> offs;
    void obj(int num, const std::string& body) {
        if (offs.size() <= size_t(num)) offs.resize(num + 1);
        offs[num] = s.size();
        s += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
    }
    std::vector<uint8_t> finish() {
        size_t x = s.size();
        s += "xref\n0 " + std::to_string(offs.size()) + "\n0000000000 65535 f \n";
        for (size_t i = 1; i < offs.size(); ++i) {
            char e[24];
            std::snprintf(e, sizeof e, "%010zu 00000 n \n", offs[i] ? offs[i] : 0);
            s += e;
        }
        s += "trailer\n<< /Size " + std::to_string(offs.size()) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(x) +
             "\n%%EOF\n";
        return {s.begin(), s.end()};
    }
};

TEST_F(PdfMembers, OnlyActionsNothingElse) {
    Builder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.obj(3, "<< /Type /Page /Annots [<< /A << /S /URI /URI (x) >> >>] >>");
    int end = -1;
    auto all = all_of(b.finish(), &end);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].member.name, "pdf_uri_0.kvx");
    EXPECT_EQ(text(all[0].bytes), "(x)");
    EXPECT_EQ(host().properties()[22], 3u);
    EXPECT_EQ(end, 0);
}

TEST_F(PdfMembers, EmptyCatalogListsNothing) {
    Builder b;
    b.obj(1, "<< /Type /Catalog /Lang (en) >>");
    int end = -1;
    EXPECT_TRUE(all_of(b.finish(), &end).empty());
    EXPECT_EQ(end, ARCERR_NO_FILES);
    EXPECT_EQ(host().properties()[22], 2u);
}

// A reference to an object no section of a sound table holds is the null
// object: nothing to list, nothing wrong. One whose entry leads where no
// object is, or in a table with an entry of no type, is damage told on the
// next member.
TEST_F(PdfMembers, DanglingReferenceDoesNotHideLaterMembers) {
    const struct {
        const char* open;
        int status;
        bool bad_type;  // object 4's entry typed x, neither n nor f
    } cases[] = {
        {"9 0 R", ARCERR_OK, false},               // beyond the table
        {"3 0 R", ARCERR_MALFORMED_HEADER, false},  // an entry at the file's first byte
        {"9 0 R", ARCERR_MALFORMED_HEADER, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.open) + (c.bad_type ? ", a bad type" : ""));
        Builder b;
        b.obj(1, std::string("<< /Type /Catalog /OpenAction ") + c.open + " /Outlines 2 0 R >>");
        b.obj(2, "<< /First << /A << /S /URI /URI (later) >> >> >>");
        b.obj(4, "null");
        auto file = b.finish();
        if (c.bad_type) {
            const size_t at = text(file).find(" 00000 n \ntrailer");
            ASSERT_NE(at, std::string::npos);
            file[at + 7] = 'x';
        }
        int end = -1;
        auto all = all_of(file, &end);
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].member.name, "pdf_uri_0.kvx");
        EXPECT_EQ(all[0].member.status, c.status);
        EXPECT_EQ(end, ARCERR_OK);
    }
}

TEST_F(PdfMembers, AnObjectThatCannotBeUsedIsPassedOver) {
    // Each unusable object is passed over; the member after it, or else the
    // end, carries the soft status.
    const std::string link = "<< /A << /S /URI /URI (later) >> >>";
    // Object 5's entry leads to the file's first byte, where no object is.
    const std::string dangling = "/OpenAction << /S /JavaScript /JS 5 0 R >> ";
    const std::string rich_media =
        "<< /Subtype /RichMedia /RichMediaContent << /Configurations [<< /Instances [<< /Params << /FlashVars "
        "<< /V (1) >> >> >>] >>] >> >> ";
    struct Case {
        const char* what;
        std::string catalog, page;
        std::vector<std::string> names;
        int first_status, end;
    } cases[] = {
        {"a script whose entry leads nowhere", dangling + "/Pages 2 0 R", "/Annots [" + link + "]",
         {"pdf_uri_0.kvx"}, ARCERR_MALFORMED_HEADER, 0},
        {"an image that is no stream", "/Pages 2 0 R", "/Resources << /XObject << /Im0 4 0 R >> >> /Annots [" + link + "]",
         {"pdf_uri_0.kvx"}, ARCERR_MALFORMED_HEADER, 0},
        {"rich-media parameters", "/Pages 2 0 R", "/Annots [" + rich_media + link + "]", {"pdf_uri_0.kvx"},
         ARCERR_MALFORMED_HEADER, 0},
        {"after the last member", "/Pages 2 0 R " + dangling, "/Annots [" + link + "]", {"pdf_uri_0.kvx"}, 0,
         ARCERR_MALFORMED_HEADER},
        {"alone", dangling, "", {}, 0, ARCERR_MALFORMED_HEADER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Builder b;
        b.obj(1, "<< /Type /Catalog " + c.catalog + " >>");
        b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        b.obj(3, "<< /Type /Page " + c.page + " >>");
        b.obj(4, "<< /Subtype /Image /Width 1 /Height 1 >>");
        b.obj(6, "null");
        int end = -1;
        auto all = all_of(b.finish(), &end);
        ASSERT_EQ(names_of(all), c.names);
        if (!all.empty()) EXPECT_EQ(all[0].member.status, c.first_status);
        if (!all.empty()) EXPECT_EQ(text(all[0].bytes), "(later)");
        EXPECT_EQ(end, c.end);
    }
}

// AcroForms as PDFBox, pikepdf and qpdf write them: an appearance (N, R or
// D of a widget's AP) is a stream, or a dictionary of states (a check box's
// Yes and Off, a radio button's own state and Off), each state a stream of
// its own, direct or indirect, in the file or in an object stream. Every
// appearance stream is a form member, whole, with the bytes qpdf decodes.
TEST_F(PdfMembers, AppearanceStatesAreFormsOfTheirOwn) {
    struct Case {
        const char* file;
        const char* expect;  // qpdf's reading of the document (expect/)
        size_t forms;
    } cases[] = {
        {"pdfbox-basic-fields.pdf", "pdfbox-basic-fields", 15},
        {"pdfbox-basic-fields-objstm.pdf", "pdfbox-basic-fields", 15},
        {"pdfbox-legacy-merge.pdf", "pdfbox-legacy-merge", 30},
        {"form-states.pdf", "form-states", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        int end = -1;
        auto all = all_of(fx(c.file), &end);
        EXPECT_EQ(end, 0);
        ASSERT_EQ(all.size(), c.forms);
        std::multiset<std::vector<uint8_t>> got, want;
        for (const auto& e : all) {
            EXPECT_EQ(e.member.name.rfind("pdf_form_", 0), 0u) << e.member.name;
            EXPECT_EQ(e.member.status, 0) << e.member.name;
            EXPECT_EQ(e.rc, 0) << e.member.name;
            got.insert(e.bytes);
        }
        // Every form XObject (a stream with a BBox) of qpdf's listing.
        std::ifstream list(ulmtest::fixture(std::string("pdf/expect/") + c.expect + ".objects"));
        ASSERT_TRUE(list.good());
        std::string line;
        while (std::getline(list, line)) {
            std::istringstream ls(line);
            std::string num, gen, kind, keys;
            ls >> num >> gen >> kind >> keys;
            if (kind == "stream" && ("," + keys + ",").find(",BBox,") != std::string::npos)
                want.insert(fx(std::string("expect/") + c.expect + "." + num + ".bin"));
        }
        EXPECT_EQ(want.size(), c.forms);
        EXPECT_TRUE(got == want);
    }
}

// A state that is no stream (a plain dictionary where the Off appearance
// belongs) is passed over and told; the states beside it are still listed.
TEST_F(PdfMembers, AStateThatIsNoStreamIsTold) {
    int end = -1;
    auto all = all_of(fx("form-state-not-stream.pdf"), &end);
    ASSERT_EQ(names_of(all), (std::vector<std::string>{"pdf_form_0.kvx", "pdf_form_1.kvx", "pdf_form_2.kvx"}));
    // D's states, then N's: Off (passed over), Yes.
    EXPECT_EQ(text(all[1].bytes), "0.5 g 2 2 12 12 re f");
    EXPECT_EQ(text(all[2].bytes), "0 0 1 rg 2 2 12 12 re f");
    EXPECT_EQ(all[1].member.status, 0);
    EXPECT_EQ(all[2].member.status, ARCERR_MALFORMED_HEADER);  // the first after it
    EXPECT_EQ(end, 0);
}

// members.pdf with one byte of its Pages object changed so that the object
// no longer reads (its header, its "<<", its Kids array): the page tree is
// lost, but its two pages are found among the document's objects, and every
// member is listed with its bytes, the first from the pages with the warning.
TEST_F(PdfMembers, APagesObjectThatDoesNotReadIsTold) {
    const auto good = fx("members.pdf");
    const auto plain = all_of(good);
    const std::string s = text(good);
    const size_t pages = s.find("<< /Count 2 /Kids") - std::string("6 0 obj\n").size();
    ASSERT_EQ(s.compare(pages, 7, "6 0 obj"), 0);
    struct Case {
        size_t at;
        uint8_t to;
    } cases[] = {
        {0, 'X'}, {2, '#'}, {4, 'x'}, {8, '='}, {9, 0xC3}, {26, 'X'}, {28, ')'}, {33, 'S'},
        {26, '('},  // a string that runs to the end of the file
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        auto bad = good;
        bad[pages + c.at] = c.to;
        int end = -1;
        auto all = all_of(bad, &end);
        ASSERT_EQ(names_of(all), kMembersOrder);
        for (size_t i = 0; i < all.size(); ++i) {
            EXPECT_EQ(all[i].rc, 0) << all[i].member.name;
            EXPECT_TRUE(all[i].bytes == plain[i].bytes) << all[i].member.name;
            EXPECT_EQ(all[i].member.status, i == 4 ? ARCERR_MALFORMED_HEADER : 0) << all[i].member.name;
        }
        EXPECT_EQ(end, 0);
    }
}

TEST_F(PdfMembers, AfterTheEndNothingIsListedAgain) {
    arc_handle_t* h = open_bytes(fx("members.pdf"), 0, nullptr, "doc.pdf");
    ASSERT_NE(h, nullptr);
    int err = 0;
    size_t n = 0;
    for (auto* m = api()->first_member(h, &err); m; m = api()->next_member(h, &err)) ++n;
    EXPECT_EQ(n, kMembersOrder.size());
    EXPECT_EQ(api()->next_member(h, &err), nullptr);
    EXPECT_EQ(api()->next_member(h, &err), nullptr);
    // A new listing starts over from member 0.
    auto* m = api()->first_member(h, &err);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(std::string(api()->get_member_info(m)->name), kMembersOrder[0]);
    close(h);
}

TEST_F(PdfMembers, VerdictIsReportedAgainByAStepAfterTheEnd) {
    arc_handle_t* h = open_bytes(fx("members.pdf"), 0, nullptr, "doc.pdf");
    ASSERT_NE(h, nullptr);
    int err = 0;
    for (auto* m = api()->first_member(h, &err); m; m = api()->next_member(h, &err)) {
    }
    ASSERT_FALSE(host().property_writes().empty());
    // The host forgets what it held; the next step after the end reports the
    // same counts again.
    host().properties().clear();
    const auto before = host().property_writes().size();
    EXPECT_EQ(api()->next_member(h, &err), nullptr);
    using Writes = std::vector<std::pair<uint32_t, uint32_t>>;
    const Writes again = {{21, 80}, {22, 4}, {20, 1}};
    const Writes& writes = host().property_writes();
    EXPECT_EQ(Writes(writes.begin() + static_cast<long>(before), writes.end()), again);
    close(h);
}

TEST_F(PdfMembers, ActionsWithoutAMemberDoNotEndTheListing) {
    // However many objects yield no member before it, the link is listed.
    Builder b;
    std::string annots;
    for (int i = 0; i < 130; ++i) annots += "<< /A << /S /JavaScript /JS /NotAString >> >> ";
    annots += "<< /A << /S /URI /URI (after) >> >>";
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.obj(3, "<< /Type /Page /Annots [" + annots + "] >>");
    int end = -1;
    auto all = all_of(b.finish(), &end);
    ASSERT_EQ(names_of(all), std::vector<std::string>{"pdf_uri_0.kvx"});
    EXPECT_EQ(text(all[0].bytes), "(after)");
    EXPECT_EQ(end, 0);
}

TEST_F(PdfMembers, CutFlateStreamKeepsItsBytes) {
    std::string data;
    for (int i = 0; i < 2000; ++i) data += "line " + std::to_string(i) + "\n";
    std::vector<uint8_t> z(compressBound(data.size()));
    uLongf zlen = z.size();
    ASSERT_EQ(compress2(z.data(), &zlen, reinterpret_cast<const Bytef*>(data.data()), data.size(), 6), Z_OK);
    z.resize(zlen);
    std::string cut(z.begin(), z.begin() + z.size() / 2);
    Builder b;
    b.obj(1, "<< /Type /Catalog /Names << /EmbeddedFiles << /Names [(a) 2 0 R] >> >> >>");
    b.obj(2, "<< /Type /Filespec /F (a) /EF << /F 3 0 R >> >>");
    b.obj(3, "<< /Type /EmbeddedFile /Filter /FlateDecode /Length " + std::to_string(cut.size()) + " >>\nstream\n" +
                 cut + "\nendstream");
    auto all = all_of(b.finish());
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].rc, ARCERR_UNEXPECTED_EOF);
    ASSERT_FALSE(all[0].bytes.empty());
    EXPECT_EQ(text(all[0].bytes), data.substr(0, all[0].bytes.size()));
}

// The classic table's entry for object num, moved by bytes.
std::vector<uint8_t> entry_moved(std::vector<uint8_t> file, uint64_t num, int by) {
    const std::string s = text(file);
    const size_t table = s.find('\n', s.rfind("\nxref\n") + 6) + 1;  // past "xref" and "0 N"
    const size_t at = table + 20 * num;
    const long off = std::stol(s.substr(at, 10)) + by;
    char digits[11];
    std::snprintf(digits, sizeof digits, "%010ld", off);
    std::copy(digits, digits + 10, file.begin() + static_cast<long>(at));
    return file;
}

// An object whose entry leads elsewhere is found by scanning, whichever
// lookup needs it (here a stream's Length), and the member it was met for
// says so. attachments-lengths-moved.pdf has each of 130 attached files'
// Length so moved (make.sh): every one is listed, as qpdf lists them.
TEST_F(PdfMembers, ObjectsFoundByScanningAreTold) {
    int end = -1;
    auto all = all_of(fx("attachments-lengths-moved.pdf"), &end);
    ASSERT_EQ(all.size(), 130u);
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].member.name, "pdf_file_" + std::to_string(i) + ".kvx");
        EXPECT_EQ(text(all[i].bytes), "file " + std::to_string(i) + "\n");
        EXPECT_EQ(all[i].rc, 0);
        EXPECT_EQ(all[i].member.status, ARCERR_MALFORMED_HEADER) << i;
    }
    EXPECT_EQ(end, 0);

    // One Length moved in members-qdf.pdf, the attached file's: only that
    // member warns, and every member keeps its bytes.
    const auto good = fx("members-qdf.pdf");
    const auto plain = all_of(good);
    const std::string s = text(good);
    const size_t length = s.find("/Length ", s.find("/Type /EmbeddedFile")) + 8;
    auto moved = all_of(entry_moved(good, std::stoul(s.substr(length)), 7), &end);
    ASSERT_EQ(names_of(moved), names_of(plain));
    for (size_t i = 0; i < moved.size(); ++i) {
        SCOPED_TRACE(moved[i].member.name);
        EXPECT_TRUE(moved[i].bytes == plain[i].bytes);
        EXPECT_EQ(moved[i].member.status, moved[i].member.name == "pdf_file_10.kvx" ? ARCERR_MALFORMED_HEADER : 0);
    }
    EXPECT_EQ(end, 0);
}

// Streams whose Length is an object that is nowhere (make.sh blanked all
// 131 of attachments-lengths-missing.pdf): no length can be known, so each
// stream ends at its own "endstream", keeping the line end before it, and
// says so, however many scans for the missing objects came first. What the
// document writes stays below its own size.
TEST_F(PdfMembers, StreamsOfUnknownLengthEndAtTheirEndstream) {
    const auto file = fx("attachments-lengths-missing.pdf");
    int end = -1;
    auto all = all_of(file, &end);
    ASSERT_EQ(all.size(), 130u);
    uint64_t written = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(text(all[i].bytes), "file " + std::to_string(i) + "\n\n");
        EXPECT_EQ(all[i].rc, 0);
        EXPECT_EQ(all[i].member.status, ARCERR_MALFORMED_HEADER);
        written += all[i].bytes.size();
    }
    EXPECT_LT(written, file.size());
}

// Streams without a Length whose data runs on over each other to the one
// "endstream" at the end (built here: no writer makes them): each measured
// stream gives what its measuring read, and the measuring reads the file at
// most PDF_SEARCH_PASSES times over, so the document writes a bounded
// multiple of itself, and the streams measured no more say so.
TEST_F(PdfMembers, OverlappingStreamsWriteABoundedMultipleOfTheFile) {
    constexpr int kFiles = 400;
    Builder b;
    std::string names;
    for (int i = 0; i < kFiles; ++i) names += "(f" + std::to_string(i) + ") " + std::to_string(3 + 2 * i) + " 0 R ";
    b.obj(1, "<< /Type /Catalog /Names << /EmbeddedFiles << /Names [" + names + "] >> >> >>");
    b.obj(2, "<< >>");
    for (int i = 0; i < kFiles; ++i) {
        b.obj(3 + 2 * i, "<< /Type /Filespec /F (f" + std::to_string(i) + ") /EF << /F " + std::to_string(4 + 2 * i) +
                             " 0 R >> >>");
        b.obj(4 + 2 * i, "<< /Type /EmbeddedFile >>\nstream\n" + std::string(200, 'x') +
                             (i + 1 == kFiles ? "\nendstream" : ""));
    }
    const auto file = b.finish();
    int end = -1;
    auto all = all_of(file, &end);
    ASSERT_EQ(all.size(), size_t{kFiles});
    uint64_t written = 0;
    for (const auto& e : all) written += e.bytes.size();
    EXPECT_LE(written, (PDF_SEARCH_PASSES + 1) * file.size());
    EXPECT_GT(written, file.size());  // the first ones run on to the end
    EXPECT_TRUE(all.back().bytes.empty());
    EXPECT_EQ(all.back().member.status, ARCERR_MALFORMED_HEADER);
}

// A reference the walk does not follow, for its depth, is told on the next
// member: outline items nested 2,100 deep, each the First of the one before.
TEST_F(PdfMembers, ReferencesBeyondTheDepthAreTold) {
    Builder b;
    b.obj(1, "<< /Type /Catalog /Outlines 2 0 R /Pages 4 0 R >>");
    b.obj(2, "<< /First 10 0 R >>");
    b.obj(4, "<< /Type /Pages /Kids [5 0 R] /Count 1 >>");
    b.obj(5, "<< /Type /Page /Annots [<< /A << /S /URI /URI (after) >> >>] >>");
    const int items = 2100;
    for (int i = 0; i < items; ++i) b.obj(10 + i, i + 1 < items ? "<< /First " + std::to_string(11 + i) + " 0 R >>" : "<< >>");
    int end = -1;
    auto all = all_of(b.finish(), &end);
    ASSERT_EQ(names_of(all), std::vector<std::string>{"pdf_uri_0.kvx"});
    EXPECT_EQ(all[0].member.status, ARCERR_MALFORMED_HEADER);
    EXPECT_EQ(end, 0);
}

// References whose entries lead nowhere and whose objects are nowhere: each
// is looked for through the whole file until the searches' budget is spent,
// then no more. The walk goes on, and what it still reaches is listed, told.
TEST_F(PdfMembers, SearchesForLostObjectsEndAndAreTold) {
    Builder b;
    std::string lost;
    for (int i = 0; i < 300; ++i) lost += std::to_string(100 + i) + " 0 R ";
    b.obj(1, "<< /Type /Catalog /OpenAction [" + lost + "] /Outlines 2 0 R >>");
    b.obj(2, "<< /First << /A << /S /URI /URI (found) >> >> >>");
    b.offs.resize(400);  // objects 3 to 399 listed at offset 0
    int end = -1;
    auto all = all_of(b.finish(), &end);
    ASSERT_EQ(names_of(all), std::vector<std::string>{"pdf_uri_0.kvx"});
    EXPECT_EQ(text(all[0].bytes), "(found)");
    EXPECT_EQ(all[0].member.status, ARCERR_MALFORMED_HEADER);
    EXPECT_EQ(end, 0);
}

// A page tree that repeats a kid, or whose leaves do not reach its Count, is
// told. A page it hides is found among the document's objects and walked
// after the rest: its members come last, the first of them with the warning;
// with no page hidden, the listing's end carries it. four-pages.pdf holds 14
// members on its four pages and beside them (make.sh); a page the tree leaves
// out while its Count agrees is no damage (a page deleted, its object left).
TEST_F(PdfMembers, APageTreeThatHidesPagesIsToldAndItsPagesFound) {
    const auto sound = fx("four-pages.pdf");
    int end = -1;
    const auto plain = all_of(sound, &end);
    ASSERT_EQ(plain.size(), 14u);
    for (const auto& e : plain) EXPECT_EQ(e.member.status, 0) << e.member.name;
    EXPECT_EQ(end, 0);
    auto edited = [&](const std::string& from, const std::string& to) {
        std::string s = text(sound);
        const size_t at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        EXPECT_EQ(from.size(), to.size());
        if (at != std::string::npos) s.replace(at, from.size(), to);
        return std::vector<uint8_t>(s.begin(), s.end());
    };
    const std::string tree = "/Count 4 /Kids [ 6 0 R 7 0 R 8 0 R 9 0 R ]";
    enum Shape { kHidden, kCountOnly, kOrphan };
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        Shape shape;
    } cases[] = {
        {"6 7 8 9 edited to 6 7 7 9", fx("four-pages-kid-repeated.pdf"), kHidden},
        {"a kid repeated, in object streams", fx("four-pages-kid-repeated-objstm.pdf"), kHidden},
        {"a kid left out", edited(tree, "/Count 4 /Kids [ 6 0 R 7 0 R 9 0 R       ]"), kHidden},
        {"a Count its leaves do not reach", edited(tree, "/Count 5 /Kids [ 6 0 R 7 0 R 8 0 R 9 0 R ]"), kCountOnly},
        {"a kid left out, the Count agreeing", edited(tree, "/Count 3 /Kids [ 6 0 R 7 0 R 9 0 R       ]"), kOrphan},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto all = all_of(c.file, &end);
        switch (c.shape) {
            case kHidden:
                EXPECT_EQ(contents_of(all), contents_of(plain));
                ASSERT_EQ(all.size(), plain.size());
                for (size_t i = 0; i < all.size(); ++i)
                    EXPECT_EQ(all[i].member.status, i == 11 ? ARCERR_MALFORMED_HEADER : 0) << all[i].member.name;
                EXPECT_EQ(end, 0);
                break;
            case kCountOnly:
                EXPECT_EQ(names_of(all), names_of(plain));
                for (const auto& e : all) EXPECT_EQ(e.member.status, 0) << e.member.name;
                EXPECT_EQ(end, ARCERR_MALFORMED_HEADER);
                break;
            case kOrphan:
                EXPECT_EQ(all.size(), 11u);
                for (const auto& e : all) EXPECT_EQ(e.member.status, 0) << e.member.name;
                EXPECT_EQ(end, 0);
                break;
        }
    }
}

// A page the catalog reaches before its Pages, as the destination of its
// OpenAction or through a Pages name tree (make-reach.sh: pikepdf and qpdf
// write the keys sorted, xdvipdfmx in that order), is walked as a page when
// the tree reaches it: its links, scripts, attachments and images are listed.
TEST_F(PdfMembers, PagesMetBeforeThePageTreeAreWalkedAsPages) {
    const std::multiset<std::string> first_page = {
        "pdf_js:(app.alert\\('first page, one'\\);)", "pdf_js:(app.alert\\('first page, two'\\);)",
        "pdf_file:" + [] {
            std::string s;
            for (int i = 0; i < 10; ++i) s += "attached to the first page\n";
            return s;
        }(),
    };
    struct Case {
        const char* file;
        size_t members;
        uint32_t level;
    } cases[] = {
        // The host keeps the highest verdict: the lower one first.
        {"named-pages.pdf", 3, 3},       // a Pages name tree naming page 2
        {"opened-page-fit.pdf", 4, 5},   // OpenAction [page /Fit]
        {"opened-page-xyz.pdf", 4, 5},   // [page /XYZ null null 0], in object streams
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        int end = -1;
        auto all = all_of(fx(c.file), &end);
        EXPECT_EQ(end, 0);
        ASSERT_EQ(all.size(), c.members);
        for (const auto& e : all) {
            EXPECT_EQ(e.member.status, 0) << e.member.name;
            EXPECT_EQ(e.rc, 0) << e.member.name;
        }
        EXPECT_EQ(host().properties()[22], c.level);
        auto got = contents_of(all);
        if (c.members == 4) {
            for (const auto& m : first_page) EXPECT_EQ(got.count(m), 1u) << m;
            EXPECT_EQ(all[3].member.name, "pdf_img_3.kvx");
        } else {
            EXPECT_EQ(got.count("pdf_uri:(http://example.invalid/named)"), 1u);
            EXPECT_EQ(names_of(all), (std::vector<std::string>{"pdf_uri_0.kvx", "pdf_img_1.kvx", "pdf_img_2.kvx"}));
        }
    }
}

// A page met first as a destination is walked once as a page, and what it
// holds is listed once, however often the tree and the destinations name it.
TEST_F(PdfMembers, EachPageIsWalkedOnceWhateverReachedItFirst) {
    Builder b;
    b.obj(1, "<< /Type /Catalog /OpenAction [3 0 R /Fit] /Names << /Pages << /Names [(a) 3 0 R (b) 3 0 R] >> >> "
             "/Pages 2 0 R /Outlines << /First << /A << /S /GoTo /D [3 0 R /Fit] >> >> >> >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R 3 0 R] /Count 2 >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /Annots [<< /A << /S /URI /URI (once) >> >>] /AA << /O [3 0 R /Fit] >> >>");
    int end = -1;
    auto all = all_of(b.finish(), &end);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(text(all[0].bytes), "(once)");
    EXPECT_EQ(all[0].member.status, 0);
    // The tree names page 3 twice: told at the end, as before.
    EXPECT_EQ(end, ARCERR_MALFORMED_HEADER);
}

// Images a page draws only through form XObjects, nested or not, are members
// (pdfimages -list shows them), each image once (make-reach.sh); a form that
// draws itself ends where it was met.
TEST_F(PdfMembers, ImagesDrawnThroughFormsAreMembers) {
    int end = -1;
    auto all = all_of(fx("forms-draw-images.pdf"), &end);
    EXPECT_EQ(end, 0);
    ASSERT_EQ(all.size(), 2u);
    std::string a, b;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) a += {char((x * 40) % 256), char((y * 50) % 256), char(90)};
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 21; ++x) b += char((x * 30 + y * 5) % 256);
    EXPECT_EQ(text(all[0].bytes), a);
    EXPECT_EQ(text(all[1].bytes), b);
    for (const auto& e : all) EXPECT_EQ(e.member.status, 0);

    Builder self;
    self.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    self.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    self.obj(3, "<< /Type /Page /Parent 2 0 R /Resources << /XObject << /Fm 4 0 R >> >> >>");
    self.obj(4, "<< /Type /XObject /Subtype /Form /Resources << /XObject << /Fm 4 0 R /Im 5 0 R >> >> /Length 0 >>\n"
                "stream\n\nendstream");
    self.obj(5, "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /Length 3 >>\nstream\nabc\nendstream");
    all = all_of(self.finish(), &end);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(text(all[0].bytes), "abc");
    EXPECT_EQ(end, 0);
}

// A JPEG, a JPEG 2000 image and CCITT fax data (make-reach.sh: img2pdf and
// tiff2pdf wrote them) are handed out as they stand: the bytes pdfimages -all
// writes.
TEST_F(PdfMembers, ImageCodecsAreHandedOutAsTheyStand) {
    int end = -1;
    auto all = all_of(fx("image-codecs.pdf"), &end);
    EXPECT_EQ(end, 0);
    ASSERT_EQ(all.size(), 3u);
    const char* expected[] = {"expect/image-codecs-000.jpg", "expect/image-codecs-001.jp2",
                              "expect/image-codecs-002.ccitt"};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i]);
        EXPECT_EQ(all[i].rc, 0);
        EXPECT_EQ(all[i].bytes, fx(expected[i]));
    }
}

// A document whose object 3 lies compressed in object stream 2; catalog is
// the catalog's text.
std::vector<uint8_t> objstm_doc(const std::string& catalog, const std::string& object3) {
    std::string body = "3 0 " + object3 + " ";
    body += std::string(16, ' ');
    std::string s = "%PDF-1.5\n";
    size_t o1 = s.size();
    s += "1 0 obj\n" + catalog + "\nendobj\n";
    size_t o2 = s.size();
    s += "2 0 obj\n<< /Type /ObjStm /N 1 /First 4 /Length " + std::to_string(body.size()) + " >>\nstream\n" + body +
         "\nendstream\nendobj\n";
    size_t x = s.size();
    std::string rec;
    auto entry = [&](int type, size_t off, int gen) {
        rec += char(type);
        rec += char(off >> 8);
        rec += char(off & 255);
        rec += char(gen);
    };
    entry(0, 0, 255);
    entry(1, o1, 0);
    entry(1, o2, 0);
    entry(2, 2, 0);
    s += "5 0 obj\n<< /Type /XRef /Size 4 /W [1 2 1] /Root 1 0 R /Length " + std::to_string(rec.size()) +
         " >>\nstream\n" + rec + "\nendstream\nendobj\nstartxref\n" + std::to_string(x) + "\n%%EOF\n";
    return {s.begin(), s.end()};
}

TEST_F(PdfMembers, DictionaryInAnObjectStreamIsNoFileStream) {
    int end = -1;
    auto all = all_of(objstm_doc("<< /Type /Catalog /AcroForm << /XFA 3 0 R >> >>", "<< /Length 5 >>"), &end);
    EXPECT_TRUE(all.empty());
    EXPECT_EQ(end, ARCERR_NO_FILES);
}

TEST_F(PdfMembers, GenerationsOfACompressedObjectAreOneVisit) {
    // Lookup of a compressed object ignores the generation, so each of these
    // references reaches the same dictionary: it is reported once.
    std::string refs;
    for (int g = 0; g < 700; ++g) refs += "3 " + std::to_string(g) + " R ";
    int end = -1;
    auto all = all_of(objstm_doc("<< /Type /Catalog /OpenAction [" + refs + "] >>", "<< /S /URI /URI (u) >>"), &end);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].member.name, "pdf_uri_0.kvx");
    EXPECT_EQ(text(all[0].bytes), "(u)");
}

TEST_F(PdfMembers, CliShowsTheVerdict) {
    auto r = ulmtest::run_cli({"list", ulmtest::fixture("pdf/members.pdf")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("pdf_js_1.kvx"), std::string::npos);
    EXPECT_NE(r.out.find("verdict: level 4, score 80"), std::string::npos) << r.out;
}

}  // namespace

namespace {

// attached-cut.pdf: cut by make.sh nine tenths into the compressed data of
// the attached file. Its member keeps what the data decode to up to the
// cut, then answers 19.
TEST_F(PdfMembers, AttachmentCutShortAnswersTheCut) {
    std::string numbers;
    for (int i = 1; i <= 3000; ++i) numbers += std::to_string(i) + "\n";
    bool found = false;
    for (auto& e : all_of(fx("attached-cut.pdf"))) {
        if (e.member.name.rfind("pdf_file_", 0) != 0) continue;
        found = true;
        EXPECT_EQ(e.rc, ARCERR_UNEXPECTED_EOF);
        EXPECT_GT(e.bytes.size(), numbers.size() / 2);
        EXPECT_EQ(numbers.compare(0, e.bytes.size(), text(e.bytes)), 0);
    }
    EXPECT_TRUE(found);
}

// Copies cut inside an object the walk reaches (a widget of the form, cut
// into its dictionary): the file ending there is a cut, 19, never a read
// the host failed, 3, which the host did not.
TEST_F(PdfMembers, AnObjectTheFileEndsInsideEndsTheListingAsACut) {
    const struct {
        const char* file;
        size_t cut;
    } cases[] = {{"form-states.pdf", 184}, {"form-state-not-stream.pdf", 583}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto bytes = fx(c.file);
        ASSERT_GT(bytes.size(), c.cut);
        bytes.resize(c.cut);
        int end = -1;
        all_of(bytes, &end);
        EXPECT_EQ(end, ARCERR_UNEXPECTED_EOF);
    }
}

// Copies of img2pdf's images whose predictor cannot be undone: the
// parameters describe no row (BitsPerComponent 3), a row's type is none of
// PNG's, the data ends inside a row. Each is told; the whole one is not.
TEST_F(PdfMembers, PredictorDamageIsTold) {
    int end = -1;
    auto all = all_of(fx("predictors-damaged.pdf"), &end);
    EXPECT_EQ(end, 0);
    ASSERT_EQ(all.size(), 4u);
    const auto whole = ulmtest::fixture_bytes("pdf/expect/predictors-png.2.bin");
    EXPECT_EQ(all[0].rc, ARCERR_BAD_DATA);
    EXPECT_TRUE(all[0].bytes.empty());
    EXPECT_EQ(all[1].rc, ARCERR_OK);
    EXPECT_TRUE(all[1].bytes == whole) << all[1].bytes.size();
    EXPECT_EQ(all[2].rc, ARCERR_BAD_DATA);
    EXPECT_EQ(all[2].bytes.size(), 2u * 37);  // the two rows before the bad one
    // RGB rows of 111 bytes; the last ends 4 bytes into its pixels.
    EXPECT_EQ(all[3].rc, ARCERR_UNEXPECTED_EOF);
    EXPECT_EQ(all[3].bytes.size(), 10u * 111 + 4);
    for (const auto& e : all) EXPECT_EQ(e.member.status, ARCERR_OK) << e.member.name;
}

// Actions run after the first one a document names, each the Next of the
// one before (one action, or an array of them whose actions have Next
// arrays of their own): every action of a chain is a member, listed after
// the first as the first is, and counted in the verdict, wherever the first
// stands (an OpenAction, a link's A, the catalog's and a page's AA, an
// outline item, the JavaScript name tree), each once however the chains
// name each other (make-actions.sh). Those first actions that are no script
// or link (GoTo, Named) make no member.
TEST_F(PdfMembers, EveryActionOfAChainIsListed) {
    struct Case {
        const char* file;
        std::vector<std::string> members;
        uint32_t level, score;
    } cases[] = {
        {"chain-open-goto-js.pdf", {"pdf_js_0.kvx (app.alert\\('after the jump'\\);)"}, 5, 90},
        {"chain-open-three-scripts.pdf",
         {"pdf_js_0.kvx (var step = 1;)", "pdf_js_1.kvx (var step = 2;)", "pdf_js_2.kvx (var step = 3;)"}, 5, 90},
        {"chain-link-uri-uri.pdf",
         {"pdf_uri_0.kvx (http://example.invalid/first)", "pdf_uri_1.kvx (http://example.invalid/second)"}, 3, 50},
        {"chain-everywhere.pdf",
         {
             // The catalog's AA, then its two actions that name each other.
             "pdf_js_0.kvx (var loop = 'a';)", "pdf_js_1.kvx (var loop = 'b';)",
             "pdf_uri_2.kvx (http://example.invalid/catalog)",
             // The name tree's, the last its own Next.
             "pdf_js_3.kvx (var named = 1;)", "pdf_js_4.kvx (var named = 2;)", "pdf_js_5.kvx (var named = 3;)",
             "pdf_js_6.kvx (var outline = 1;)",
             // The first page's link, then the second page's AA, whose chain
             // names the catalog's again.
             "pdf_uri_7.kvx (http://example.invalid/link)", "pdf_js_8.kvx (var link = 'after';)",
             "pdf_js_9.kvx (var page = 'open';)", "pdf_js_10.kvx (var page = 'deeper';)",
             "pdf_uri_11.kvx (http://example.invalid/deepest)",
         },
         4, 80},
    };
    for (const auto& c : cases) expect_whole(c.file, c.members, c.level, c.score);
}

// A chain is followed to any length: chain-long.pdf's opening script is the
// first of 2,100 actions, each the Next of the one before (qpdf's object
// streams), more than the walk's nesting allows; the scripts halfway and at
// its end are members.
TEST_F(PdfMembers, AChainIsFollowedToItsEnd) {
    int end = -1;
    EXPECT_EQ(listed(all_of(fx("chain-long.pdf"), &end)),
              (std::vector<std::string>{"pdf_js_0.kvx (var n = 0;)", "pdf_js_1.kvx (var n = 1050;)",
                                        "pdf_js_2.kvx (var n = 2099;)"}));
    EXPECT_EQ(end, ARCERR_OK);
}

// A form field's own actions (AA: keystroke, format, validate, calculate;
// A) are members, each once, whether the field is merged with its widget or
// above its widgets, above other fields, or named only by its widget's
// Parent (make-actions.sh). What the pages hold comes first, in the order
// it always had; the fields' actions the pages do not reach follow.
TEST_F(PdfMembers, FormFieldsActionsAreListedOnce) {
    const std::string look = "0 0 1 rg 0 0 40 12 re f";
    struct Case {
        const char* file;
        std::vector<std::string> members;
        uint32_t level, score;
    } cases[] = {
        // One field, a widget on each of two pages.
        {"form-two-widgets.pdf",
         {"pdf_form_0.kvx " + look, "pdf_form_1.kvx " + look, "pdf_js_2.kvx (AFSimple_Calculate\\('total'\\);)",
          "pdf_js_3.kvx (AFNumber_Format\\('total'\\);)", "pdf_js_4.kvx (AFNumber_Keystroke\\('total'\\);)",
          "pdf_js_5.kvx (validate\\('total'\\);)"},
         5, 90},
        // person above name (above its widget) and above age (merged with
        // its widget: its script listed with the page's annotations, once);
        // send, a button of two widgets with mouse-up links of their own.
        {"form-hierarchy.pdf",
         {"pdf_form_0.kvx " + look, "pdf_js_1.kvx (AFNumber_Format\\('age'\\);)", "pdf_form_2.kvx " + look,
          "pdf_uri_3.kvx (http://example.invalid/up-0)", "pdf_form_4.kvx " + look,
          "pdf_uri_5.kvx (http://example.invalid/up-1)", "pdf_form_6.kvx " + look,
          "pdf_js_7.kvx (AFSimple_Calculate\\('person'\\);)", "pdf_js_8.kvx (AFSpecial_Keystroke\\('name'\\);)",
          "pdf_js_9.kvx (validate\\('name'\\);)", "pdf_js_10.kvx (this.submitForm\\('http://example.invalid/send'\\);)"},
         4, 80},
        // A field the form's Fields leaves out, its widget's Parent.
        {"form-parent-only.pdf", {"pdf_form_0.kvx " + look, "pdf_js_1.kvx (app.alert\\('keystroke'\\);)"}, 5, 90},
    };
    for (const auto& c : cases) expect_whole(c.file, c.members, c.level, c.score);
}

// Fields whose Kids and Parent name each other, or name a field twice, or
// whose widget names the catalog as its Parent: each field's actions once,
// and the catalog's not again.
TEST_F(PdfMembers, FieldLoopsEnd) {
    Builder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R 4 0 R] >> "
             "/AA << /WC << /S /JavaScript /JS (closing) >> >> >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.obj(3, "<< /Type /Page /Annots [6 0 R 7 0 R] >>");
    b.obj(4, "<< /T (a) /Kids [5 0 R 4 0 R] /Parent 5 0 R /AA << /K << /S /JavaScript /JS (a) >> >> >>");
    b.obj(5, "<< /T (b) /Kids [4 0 R 6 0 R] /Parent 4 0 R /AA << /K << /S /JavaScript /JS (b) >> >> >>");
    b.obj(6, "<< /Subtype /Widget /Parent 5 0 R >>");
    b.obj(7, "<< /Subtype /Widget /Parent 1 0 R >>");
    int end = -1;
    EXPECT_EQ(listed(all_of(b.finish(), &end)),
              (std::vector<std::string>{"pdf_js_0.kvx (closing)", "pdf_js_1.kvx (a)", "pdf_js_2.kvx (b)"}));
    EXPECT_EQ(end, ARCERR_OK);
}

// An outline of 4,200 items at one level is read whole and sound (qpdf
// --check and pikepdf read every item, make-actions.sh): its siblings are no
// nesting, and the link of the 2,101st item, halfway, is a member too. The
// first item's own two items come in their place. Siblings that loop back
// end where they were met.
TEST_F(PdfMembers, LongOutlinesAreReadWhole) {
    int end = -1;
    EXPECT_EQ(listed(all_of(fx("outline-long.pdf"), &end)),
              (std::vector<std::string>{
                  "pdf_uri_0.kvx (http://example.invalid/0)", "pdf_uri_1.kvx (http://example.invalid/below/0)",
                  "pdf_uri_2.kvx (http://example.invalid/below/1)", "pdf_uri_3.kvx (http://example.invalid/2100)",
                  "pdf_uri_4.kvx (http://example.invalid/4199)"}));
    EXPECT_EQ(end, ARCERR_OK);

    Builder b;
    b.obj(1, "<< /Type /Catalog /Outlines 2 0 R >>");
    b.obj(2, "<< /First 3 0 R /Last 5 0 R >>");
    b.obj(3, "<< /A << /S /URI /URI (3) >> /Next 4 0 R >>");
    b.obj(4, "<< /A << /S /URI /URI (4) >> /Next 5 0 R /Prev 3 0 R >>");
    b.obj(5, "<< /A << /S /URI /URI (5) >> /Next 3 0 R /Prev 4 0 R >>");
    end = -1;
    EXPECT_EQ(listed(all_of(b.finish(), &end)),
              (std::vector<std::string>{"pdf_uri_0.kvx (3)", "pdf_uri_1.kvx (4)", "pdf_uri_2.kvx (5)"}));
    EXPECT_EQ(end, ARCERR_OK);
}

// An update appended as its writer writes sections, over a file whose last
// section is of the other kind (make-objects.sh): a table whose Prev is a
// cross-reference stream (the older part's objects in object streams), and a
// stream whose Prev is a table. The older part's script, link and attached
// file are members beside the update's script.
TEST_F(PdfMembers, SectionsOfEitherKindInOneChain) {
    for (const char* file : {"update-table-over-objstm.pdf", "update-stream-over-table.pdf"})
        expect_whole(file,
                     {"pdf_js_0.kvx (app.alert\\('older part'\\);)", "pdf_uri_1.kvx (http://example.invalid/older)",
                      "pdf_file_2.kvx attached in the older part\n", "pdf_js_3.kvx (app.alert\\('newer part'\\);)"},
                     4, 80);
}

// PyMuPDF's incremental save over object streams writes the new version of
// an object with another generation in its header than its references
// carry; the entry that locates it makes it the object they name, as mutool
// reads it (make-objects.sh).
TEST_F(PdfMembers, AnObjectItsEntryLocatesIsThatObject) {
    const struct {
        const char* file;
        std::vector<std::string> members;
    } cases[] = {
        {"pymupdf-update-script.pdf",
         {"pdf_file_0.kvx first attached file\n", "pdf_js_1.kvx (app.alert\\('after'\\);)",
          "pdf_uri_2.kvx (http://example.invalid/before)"}},
        {"pymupdf-update-link.pdf",
         {"pdf_file_0.kvx first attached file\n", "pdf_js_1.kvx (app.alert\\('before'\\);)",
          "pdf_uri_2.kvx (http://example.invalid/after)"}},
        {"pymupdf-update-names.pdf",
         {"pdf_file_0.kvx first attached file\n", "pdf_file_1.kvx second attached file\n",
          "pdf_js_2.kvx (app.alert\\('before'\\);)", "pdf_uri_3.kvx (http://example.invalid/before)"}},
    };
    for (const auto& c : cases) expect_whole(c.file, c.members, 4, 80);
    // Encrypted: the new version's string decrypts under its header's generation.
    expect_whole("pymupdf-update-script-rc4.pdf", {"pdf_js_0.kvx app.alert('after');"}, 5, 90);
}

// One object reached by two paths, first by one that lists nothing (page 1's
// XObject, thumbnail, presentation steps or appearance, the first outline
// item, a name tree's value, the XFA; page 1's contents or XObject for an
// attached file's stream), then by page 2's link or file attachment: it is
// listed, once (make-objects.sh; the -objstm copies in object streams).
TEST_F(PdfMembers, AnObjectMetFirstByAPathThatListsNothingIsListed) {
    for (const char* shape : {"xobject", "thumb", "pressteps", "appearance", "outline", "embedded-files",
                              "names-pages", "xfa"}) {
        const std::string script = "pdf_js_0.kvx (app.alert\\('" + std::string(shape) + "'\\);)";
        for (const char* copy : {"", "-objstm"})
            expect_whole(("shared-" + std::string(shape) + copy + ".pdf").c_str(), {script}, 5, 90);
    }
    for (const char* file : {"shared-file-contents.pdf", "shared-file-xobject.pdf"})
        expect_whole(file, {"pdf_file_0.kvx attached and drawn\n"}, 2, 30);
}

// The action's S decides what it carries, whatever else it holds and in
// whatever order its keys stand; an S written as a reference is resolved
// (make-objects.sh).
TEST_F(PdfMembers, AnActionIsWhatItsTypeSays) {
    const std::string script = "pdf_js_0.kvx (app.alert\\('the script'\\);)";
    const struct {
        const char* file;
        std::string member;
        uint32_t level, score;
    } cases[] = {
        {"action-js-with-uri.pdf", script, 5, 90},
        {"action-js-with-uri-null.pdf", script, 5, 90},
        {"action-js-with-uri-empty.pdf", script, 5, 90},
        {"action-s-by-reference.pdf", script, 5, 90},
        {"action-uri-with-js.pdf", "pdf_uri_0.kvx (http://example.invalid/link)", 3, 50},
    };
    for (const auto& c : cases) expect_whole(c.file, {c.member}, c.level, c.score);
}

// References to objects the file never wrote, where pdfTeX leaves them (the
// form's Fields) and everywhere else the walk follows (annotations, a
// field's Parent, an action's Next, the catalog's Names, Outlines and AA, a
// page's AA), in a file whose table reads whole: the null object, no damage
// (make-objects.sh).
TEST_F(PdfMembers, ReferencesToObjectsNeverWrittenAreNull) {
    expect_whole("dangling-references.pdf",
                 {"pdf_uri_0.kvx (http://example.invalid/kept)", "pdf_js_1.kvx (var field = 1;)",
                  "pdf_js_2.kvx (app.alert\\('kept'\\);)"},
                 4, 80);
}

#if !ULM_TEST_ASAN
// What the walk resolved of a long chain (each outline item, each action,
// inside the one before) is freed without recursion: a document is listed
// and closed on a thread of 256 KiB (hosts scan on small thread stacks).
void* list_and_close(void* arg) {
    auto* listed = static_cast<int*>(arg);
    for (const char* name : {"outline-long.pdf", "chain-long.pdf"}) {
        ulmtest::DirectHost host;
        const auto file = fx(name);
        pdf_doc_t* doc = nullptr;
        if (pdf_open(&doc, host.input(file), file.size(), true, host.ctx())) return nullptr;
        for (pdf_object_t* o = nullptr; pdf_walk_next(&o, doc) == ARCERR_OK && o;) ++*listed;
        pdf_close(&doc, host.ctx());
    }
    return nullptr;
}

TEST_F(PdfMembers, LongChainsAreFreedOnASmallStack) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t t;
    int walked = 0;
    ASSERT_EQ(pthread_create(&t, &attr, list_and_close, &walked), 0);
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    // The outline's five links, the chain's 2,100 actions, each document's
    // one page's contents.
    EXPECT_EQ(walked, 5 + 2100 + 2);
}
#endif

class PdfDamage : public ulmtest::DamageTest {};

// The judge's own changes aimed at the Pages object's header, its "<<" and
// the brackets and keywords of its Kids: each is told (a warning at the
// least), or lists every member whole.
TEST_F(PdfDamage, APagesObjectThatDoesNotReadIsNeverWhole) {
    const auto good = ulmtest::fixture_bytes("pdf/members.pdf");
    const std::string s(good.begin(), good.end());
    const size_t pages = s.find("6 0 obj\n<< /Count 2 /Kids");
    ASSERT_NE(pages, std::string::npos);
    ulmtest::DamagePlan plan;
    plan.bytes_unchecked = true;
    plan.headers_checked = true;  // fewer members than the file holds, with 0, is called whole
    plan.cuts = 0;
    for (size_t at : {0, 1, 2, 3, 4, 5, 6, 8, 9, 26, 33, 40, 42}) plan.flips_at.push_back(pages + at);
    const auto t = judge_damage_bytes(good, ARCTYPE_PDF, "members.pdf", plan);
    EXPECT_GE(t.told, 9);
    ulmtest::expect_none_called_whole(t, "members.pdf, its Pages object");
}

// The scripts, links and forms of a document are text that no check covers,
// so only an empty member or listing counts as called whole: a stream cut
// short by the end of the file (qpdf's attachment) must say so.
TEST_F(PdfDamage, NoCopyGivesAnEmptyMemberAsWhole) {
    ulmtest::DamagePlan plan;
    plan.bytes_unchecked = true;
    plan.cut_must_be_told = false;
    expect_damage_told("pdf/attached.pdf", ARCTYPE_PDF, plan);
}

}  // namespace
